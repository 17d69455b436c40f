/*
 * Lists the fileecho areas, marks those a node is linked to, and lets the user change or remove
 * the link. EditNodeFileEchos reads the areas once to build the lines and marks, then runs the
 * list, which calls back into ShowLine and KeyAction. IndexOfLine leads from a list line to the
 * area's position in the file, counted from 1, and Marks is kept by that position. Changes go
 * straight to the area's record, and a mark changes only after its record has been written.
 */
#include "setup/node_fileechos.h"

#include <memory>

#include "datafiles/keyed_files.h"
#include "foundation/exports.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/keys.h"
#include "platform/terminal.h"
#include "setup/connection_pieces.h"
#include "ui/boxes.h"
#include "ui/screen.h"

namespace veldra {

namespace {

// KeyAction puts this into key for keys it ignores and after an edit begun with a letter; after
// Enter or Del it leaves a blank instead.
constexpr char kHandled = static_cast<char>(255);

std::string FileEchoLine(const FileMGRrec& rec) {
  // The tag takes 20 columns and the comment 40; longer texts are cut so that the columns stay
  // aligned.
  return PadRight(rec.Tag.str().substr(0, 20), 20, ' ') + PadRight(rec.Comment.str().substr(0, 40), 40, ' ');
}

// The flags of the connection form; false when the form was left unchanged.
std::uint8_t EditConnectionFlags(std::uint8_t flags, std::uint8_t helpTopic) {
  WindowBox window;
  window.Init(15, 8, 67, 17, "Edit");
  window.ExitKeys.clear();
  window.SetHelpTopic(helpTopic);
  ConnectionFlagRows rows;
  rows.Add(window, 2, 1, true, false);
  window.Show();
  rows.Start(flags, static_cast<std::uint8_t>(window.x1 + 16));
  rows.Show();
  std::uint8_t current = 1;
  for (;;) {
    window.Run(current);
    if (current == 0) break;
    rows.Choose(current);
  }
  window.Done();
  // The flags are returned as they stand when the window closes, and the caller compares them with
  // the old ones to see a change.
  return rows.Flags();
}

void ShowWriteError() { ShowErrorBox("Unable to write FAREAS.VDR"); }

}  // namespace

// A setting of 0 stands for the highest count the byte can hold, 255.
std::uint8_t LinksPerArea() { return Setup.MaxLinksPerArea == 0 ? 255 : Setup.MaxLinksPerArea; }

void NodeFileEchoList::Clear() {
  ViewMgrOBJ::Clear();
  Marks.Resize(0);
  // Lines count from 1, so entry 0 is only a filler.
  IndexOfLine.assign(1, 0);
}

void NodeFileEchoList::ShowLine(std::uint16_t row, std::uint16_t top, bool current, char& key) {
  const int n = top + row - 1;
  if (Count > 0 && row >= 1 && n >= 1 && n <= Count) {
    const int position = n < static_cast<int>(IndexOfLine.size()) ? IndexOfLine[static_cast<std::size_t>(n)] : 0;
    std::string text = " ";
    text += Marks.Test(static_cast<std::uint32_t>(position)) ? kEntryMarkChar : ' ';
    text += " " + LineText(n);
    PaintListRow(*this, row, current, text);
  }
  // The list waits for its next key here, so only the current row may read one.
  if (current) key = platform::ReadKey();
}

void NodeFileEchoList::KeyAction(std::uint16_t& row, std::uint16_t& top, char& key) {
  const int n = top + row - 1;
  const bool del = ExtendedKey && static_cast<std::uint8_t>(key) == scan::Del;
  const bool edit = !ExtendedKey && (key == key::Enter || UpCase(key) == 'E');
  const bool letter = !ExtendedKey && key != key::Enter;
  if ((!del && !edit) || n < 1 || n > Count || n >= static_cast<int>(IndexOfLine.size())) {
    key = kHandled;
    return;
  }
  const int position = IndexOfLine[static_cast<std::size_t>(n)];
  auto rec = std::make_unique<FileMGRrec>();
  TFAreasFile areas;
  if (del) {
    // The record is written only if the node really had an entry, so Del on an unconnected area
    // changes nothing.
    if (areas.Open(SetupDir) && areas.Read(position - 1, *rec) && RemoveExportEntry(rec->Links, Node)) {
      if (areas.Update(position - 1, *rec))
        Marks.Set(static_cast<std::uint32_t>(position), false);
      else
        ShowWriteError();
    }
    areas.Close();
    key = ' ';
    return;
  }
  Draw(false);
  std::uint8_t flags = 0;
  if (areas.Open(SetupDir) && areas.Read(position - 1, *rec)) {
    FindExportEntry(rec->Links, Node, flags);
    // Closed so that the area file is not held open while the user is in the form.
    areas.Close();
    const std::uint8_t edited = EditConnectionFlags(flags, HelpTopicNo);
    // Read again: the record may have changed while the form was open.
    if (edited != flags && areas.Open(SetupDir) && areas.Read(position - 1, *rec)) {
      std::uint8_t current = 0;
      bool write = true;
      // The entry is looked up again in the fresh record, as the link may have been added or
      // removed meanwhile.
      if (FindExportEntry(rec->Links, Node, current)) {
        SetExportFlags(rec->Links, Node, edited);
      } else if (CountExportEntries(rec->Links, 0) >= LinksPerArea()) {
        ShowWarningBox("It is not possible to enter more than " + std::to_string(LinksPerArea()) + " systems");
        write = false;
      } else {
        AddExportEntry(rec->Links, Node, edited);
      }
      if (write) {
        if (areas.Update(position - 1, *rec))
          Marks.Set(static_cast<std::uint32_t>(position), true);
        else
          ShowWriteError();
      }
    }
  }
  areas.Close();
  Draw(true);
  key = letter ? kHandled : ' ';
}

void EditNodeFileEchos(const netaddress& node, std::uint8_t helpTopic) {
  // The list works on this file, so it is created before the list starts and closed only after the
  // list is cleared.
  WorkFile work;
  CreateWorkFile(work);
  NodeFileEchoList list;
  list.Init(&work, "Connected fileechos", 65);
  list.NoNumbers = true;
  list.Header = "   " + PadRight("Fileecho", 20, ' ') + "Comment";
  list.Legend = "~ENTER~-edit ~Del~-disconnect";
  list.ActionKeys = MakeCharSet("\rE");
  list.SetHelpTopic(helpTopic);
  list.HelpTopicNo = helpTopic;
  list.Node = node;
  {
    TFAreasFile areas;
    if (areas.Open(SetupDir)) {
      list.Marks.Resize(areas.Count());
      auto rec = std::make_unique<FileMGRrec>();
      for (int i = 0; i < areas.Count(); ++i) {
        if (!areas.Read(i, *rec)) continue;
        std::uint8_t flags = 0;
        if (FindExportEntry(rec->Links, node, flags)) list.Marks.Set(static_cast<std::uint32_t>(i + 1), true);
        list.AddLine(FileEchoLine(*rec));
        // Added together with the line, so that entry n always belongs to line n.
        list.IndexOfLine.push_back(i + 1);
      }
    }
  }
  list.WidestLabel = 65;
  std::uint16_t line = 1;
  list.Run(line);
  list.Clear();
  CloseWorkFile(work);
}

}  // namespace veldra
