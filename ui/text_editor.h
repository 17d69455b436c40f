#pragma once
// The kit's full-screen editor for plain text files (the report templates,
// *.APL, and any file through EditTextFile). A configured external editor is
// tried first; the internal editor is the fallback. The internal editor holds
// the whole file in memory as a list of lines of up to 255 characters, edits
// one line at a time, wraps words at the maximum line length, imports other
// files, offers the template macro keywords in a pick list, has a box-drawing
// mode (Alt-D) and writes the file back only when asked.
//
// A save never truncates the old file first: the new text goes to a new file
// that is renamed over the old name, so a failed save leaves the old file
// whole and the text still in the editor.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace veldra {

// ---- kit variables of the editor (they live for the whole run) ----
extern std::uint8_t EditorCurrentColour;  // 31: the line being edited
extern std::uint8_t EditorBorderColour;   // 63: the frame
extern std::uint8_t EditorTextColour;     // 23: the other lines
extern std::uint8_t EditorInfoColour;     // 62: the information row on the top border
void SetEditorColours(std::uint8_t border, std::uint8_t info, std::uint8_t text,
                      std::uint8_t current);

// The external editor's command line, empty when none is configured (the
// configuration screens copy the setup's editor program into it). It is split
// into words (blanks separate, double quotes group) and the file name is added
// as one more argument; no shell reads any of it.
extern std::string ExternalEditor;
// The same text under the name the configuration screens use.
extern std::string& ExternalEditorCommand;

// True at start; Ins toggles it and it carries over to the next edit.
extern bool InsertMode;

// The draw mode's five sets of line characters (code page 437), one per mode
// 1 to 5, for F1 to F10.
inline constexpr int kBoxCharSetCount = 5;
extern const std::uint8_t BoxCharSets[kBoxCharSetCount][10];

// The macro keywords offered on F2. The type-and-description text is the type
// padded to 9 characters and the description; advance is how far the cursor
// moves after an insertion (0: the keyword's length), which puts it between
// the parentheses of a function.
struct TemplateKeyword {
  const char* keyword;             // up to 15
  const char* typeAndDescription;  // up to 60
  std::uint8_t advance;
};
inline constexpr int kTemplateKeywordCount = 124;
extern const TemplateKeyword TemplateKeywords[kTemplateKeywordCount];

class Editor {
 public:
  // The window's corners include the frame.
  void Init(std::string_view fileName, std::uint8_t x1, std::uint8_t y1, std::uint8_t x2,
            std::uint8_t y2, bool useExternal);
  // The whole edit, from the external editor attempt or the loading to
  // leaving. The file exists afterwards only when it existed before or was
  // saved.
  void Run();

  std::uint8_t CurrentColour = 0;
  std::uint8_t TextColour = 0;
  std::uint8_t BorderColour = 0;
  std::uint8_t InfoColour = 0;
  std::uint8_t Reserved = 0;
  std::uint8_t TextWidth = 0;   // X2 - X1 - 1
  std::uint8_t TextHeight = 0;  // Y2 - Y1 - 1
  std::uint8_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  bool UseExternalEditor = false;
  std::string FileName;  // up to 255
  std::uint8_t MaxLineLength = 255;
};

// Edits any text file in a window of the whole screen, external editor first.
void EditTextFile(std::string_view fileName);

// ---- For tests ----

// The status of an external editor run: the exit code times 128, plus 32768
// when it came back within a second (it most likely never started); 16 bits.
std::uint16_t ExternalEditorStatus(int exitCode, std::uint64_t elapsedMs);
// Called right after the external editor has ended, before its run time is
// taken (tests move the fixed clock here). Empty: nothing.
void SetAfterExternalEditorHookForTests(std::function<void()> hook);
// Colours, external editor, insert mode and the test hook as at start.
void ResetTextEditorForTests();

}  // namespace veldra
