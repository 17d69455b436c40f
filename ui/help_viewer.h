#pragma once
// Help and the text viewer (module OopTils): numbered help topics shown from
// a help text file through the viewer, the viewer itself (a full-screen
// read-only pager with find, find-again and print), and the kit's small
// keyboard operations.
//
// The help is a pair of files in one directory: the help index, whose first
// 802 bytes are the header below, and the help text, a plain text file that
// the viewer shows from a topic's offset on. A topic runs to the end of the
// file.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/packed.h"
#include "foundation/textfile.h"

namespace veldra {

inline constexpr std::uint16_t HelpFileVersion = 9;
inline constexpr int kHelpTopics = 200;

// The help index header, little-endian. Bytes after it are not read.
struct HelpHeader {
  U16le version;                // must equal HelpFileVersion
  I32le offsets[kHelpTopics];   // topic n (1..200) starts at offsets[n - 1]
};
VELDRA_RECORD(HelpHeader, 802);
VELDRA_OFFSET(HelpHeader, offsets, 2);

enum class HelpIndexResult : std::uint8_t { Ok, Corrupt, WrongVersion };

// ---- module state ----
extern bool HelpOpen;  // both files open and the header accepted
extern std::uint8_t ViewerFrameColour;  // 30
extern std::uint8_t ViewerTitleColour;  // 30
extern std::uint8_t ViewerTextColour;   // 31
extern std::uint8_t ViewerFoundColour;  // 113
// Text rows of the viewer window and lines held in memory (five pages),
// set anew by each ViewTextFile. On a screen where five pages exceed a byte
// the block still holds five pages; ViewerBlockLines then shows 255.
extern std::uint8_t ViewerPageHeight;
extern std::uint8_t ViewerBlockLines;

// ---- help ----
// Opens the help pair; the index is also looked for in the program's own
// directory. HelpOpen tells the outcome. Installs ShowHelp as the kit's F1.
void OpenHelpFile(std::string_view indexName, std::string_view textName);
void CloseHelpFile();
// Topic 0 is CurrentHelpTopic. Nothing without an open help.
void ShowHelp(std::uint8_t topic);

// ---- the viewer ----
void SetViewerColours(std::uint8_t frame, std::uint8_t title, std::uint8_t text, std::uint8_t found);
// Pages through f (open for reading; it stays open) from offset on, in a
// framed window titled title. Help mode takes the help text's layout marks:
// a line that begins with four blanks and holds no character 178 loses them.
void ViewTextFile(TextFile& f, std::int32_t offset, std::string_view title, bool helpMode);
// The file the viewer prints to, in the current directory.
inline constexpr const char* kPrintFileName = "LPT1";

// ---- For tests ----

// Checks the first bytes of a help index and copies the header out.
HelpIndexResult ParseHelpIndex(const void* data, std::size_t size, HelpHeader& header);
// Where a topic starts: topics 1..200 from the header, any other from 0.
std::int32_t HelpTopicOffset(const HelpHeader& header, std::uint8_t topic);
// Writes text at (x, y) padded to width; an empty text blanks as many
// columns as "<Press SPACE bar>" has. Always true.
bool ConfirmToggle(std::uint8_t x, std::uint8_t y, std::uint8_t colour, std::string_view text,
                   std::uint8_t width);
// Called each time the viewer waits for a key, so that tests can read the
// screen it shows; nullptr for none.
void SetViewerKeyProbeForTests(std::function<void()> probe);
// Help closed, colours and sizes as at start, no probe.
void ResetHelpViewerForTests();

}  // namespace veldra
