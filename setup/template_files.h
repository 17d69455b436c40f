#pragma once
// The template file manager: the report templates NAME.APL of the setup's
// template directory in a pick list with their sizes, created, deleted,
// edited (the configured external editor first, Alt-E the kit's own) and
// previewed from there. In pick mode the same list serves a form field that
// names a template, with a first line "(None)" for no template.
//
// A line is the name (the file name without ".APL"), blanks, and the size in
// bytes, 20 columns together. Templates are found whatever the case of their
// names ("*.APL" lists news.apl), and a name is matched whole, without regard
// to case: "NEW" is a name of its own beside "NEWS". A new template is made
// as NAME.APL.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/pick_list.h"

namespace veldra {

// Lines of the list, "(None)" included, and the longest file name listed.
inline constexpr std::uint16_t kTemplateListLimit = 256;
inline constexpr std::size_t kTemplateFileNameMax = 12;
inline constexpr std::size_t kTemplateLineWidth = 20;
inline constexpr const char* kNoTemplateLine = "(None)";

class TemplateFileList : public ViewMgrOBJ {
 public:
  // E, V, Alt-E, Ins, Del and (manage mode) Enter; every key is used up
  // here, so the list stays open. Enter in pick mode never arrives: it picks.
  void KeyAction(std::uint16_t& row, std::uint16_t& top, char& key) override;
  // An empty list is shown too, so that Ins can add a file.
  bool HasLines() override;

  // The steps of the keys; row and top are the list's cursor.
  // Edits the cursor line's file, or (isNew) asks for a name and creates one.
  void EditTemplate(std::uint16_t& row, std::uint16_t& top, bool isNew, bool external);
  // Runs the editor on the cursor line's file and brings the line up to
  // date: a file that is not there afterwards (a new one that was not saved)
  // loses its line, and the cursor of a new one goes back to (backRow, backTop).
  void EditTemplateFile(std::uint16_t& row, std::uint16_t& top, bool isNew, bool external, std::uint16_t backRow,
                        std::uint16_t backTop);
  // Erases the cursor line's file and removes the line; asks first unless
  // confirmed. A file that is there and cannot be erased keeps its line.
  void DeleteTemplate(std::uint16_t& row, std::uint16_t& top, bool confirmed);
  bool IsTemplateListed(std::string_view name);
  // The "Type" window, then the preview of the cursor line's template.
  void ViewTemplateFile(std::uint16_t row, std::uint16_t top);

  bool PickMode = false;

 private:
  std::int32_t CursorLine(std::uint16_t row, std::uint16_t top) const { return top + row - 1; }
  bool IsNoneLine(std::int32_t line) const { return PickMode && line == 1; }
  void MoveCursorTo(std::int32_t line, std::uint16_t& row, std::uint16_t& top) const;
  // After a step: the window fitted to the lines again and redrawn.
  void Refresh(std::uint16_t& row, std::uint16_t& top, std::uint16_t countBefore);
};

// The line of a template in the list.
std::string TemplateLine(std::string_view name, std::uint64_t size);

// The "Templates" screen of the main menu.
void ManageTemplateFiles();

// ---- For tests ----
// The list in manage or pick mode. chosen: in pick mode the picked template
// ("" for "(None)"); after Esc, in either mode, current.
void EditTemplateFiles(std::string& chosen, const std::string& current, bool pickMode, std::uint8_t helpTopic);

}  // namespace veldra
