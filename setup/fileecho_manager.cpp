/*
 * Describes the fileecho records to the record editor and runs it. Keys, form fields and browse
 * columns are given as offsets into FileMGRrec, while the check and the connected systems are
 * callbacks that get the raw record bytes. The two Add functions hold the rows that the group form
 * uses as well. The record file extensions and LinksHelpTopic are shared state, set while a form
 * is being built.
 */
#include "setup/fileecho_manager.h"

#include <cstddef>
#include <memory>
#include <string>

#include "datafiles/fileecho_rec.h"
#include "foundation/exports.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "setup/connected_systems.h"
#include "setup/node_fileechos.h"
#include "setup/node_picker.h"
#include "ui/boxes.h"
#include "ui/record_editor.h"
#include "ui/screen.h"

namespace veldra {

namespace {

constexpr std::uint8_t kLabelColumn = 2;
constexpr std::uint8_t kFieldColumn = 21;
constexpr std::uint8_t kTagLength = 40;

// Holds only for a record that begins with a FileMGRrec. The group form's records do too, so the
// callbacks below serve both.
FileMGRrec& AsFileEcho(std::uint8_t* record) { return *reinterpret_cast<FileMGRrec*>(record); }

std::string ConnectedCountText(const ExportArray& links) {
  const std::uint16_t n = CountExportEntries(links, 0);
  return std::to_string(n) + (n == 1 ? " system" : " systems");
}

void ShowLinks(std::uint8_t* record, std::uint8_t x, std::uint8_t y, std::uint8_t) {
  WriteColoredAt(x, y, FieldColour, ConnectedCountText(AsFileEcho(record).Links), 20);
  // Takes x from the field column back to the label column: x 23 becomes 23 - 21 + 2 = 4. The
  // summary starts two rows below the count.
  ShowConnectedSystemsSummary(AsFileEcho(record).Links, static_cast<std::uint8_t>(x - kFieldColumn + kLabelColumn),
                              static_cast<std::uint8_t>(y + 2), LinksPerArea(), true);
}

// The callbacks have no parameter for a help topic, so it is kept here. The form built last sets
// it for both, which is why each form passes its own topic.
std::uint8_t LinksHelpTopic = kFileEchoHelpTopic;

void EditLinks(std::uint8_t* record, std::uint8_t x, std::uint8_t y, std::uint8_t a) {
  // The list edits the record's Links in place, so the count and the summary have to be painted
  // again afterwards.
  NodeList(AsFileEcho(record).Links, "Connected systems", LinksPerArea(), true, LinksHelpTopic, false);
  ShowLinks(record, x, y, a);
}

void CheckFileEcho(std::uint8_t* record, std::uint8_t& field) {
  // 0 lets the record be saved; 1 is the tag, the first form field added. The number must follow
  // if the order of the fields changes.
  field = 0;
  if (AsFileEcho(record).Tag.empty()) {
    ShowErrorBox("A fileecho needs a tag");
    field = 1;
  }
}

}  // namespace

// Adds two items and two fields in the same order, which keeps item n the label of form field n in
// both forms.
void AddFileEchoDescriptionFields(ManagerOBJ& ed, std::uint8_t row) {
  ed.AddItem(kLabelColumn, row, "Description", "What the fileecho carries", 0);
  ed.AddItem(kLabelColumn, static_cast<std::uint8_t>(row + 1), "Destination path",
             "Directory where the files of this fileecho are placed", 0);
  ed.AddField(SortType::Str, kFieldColumn, row, offsetof(FileMGRrec, Comment), 55, "");
  ed.AddField(SortType::Path, kFieldColumn, static_cast<std::uint8_t>(row + 1), offsetof(FileMGRrec, DestDir), 60, "");
  // FormFieldCount is the path field just added. A path may have 60 characters, but from column 21
  // that many would pass the window's right edge at 79, so only 55 are shown.
  ed.FormField(ed.FormFieldCount).DisplayWidth = 55;
}

void AddFileEchoLinksField(ManagerOBJ& ed, std::uint8_t linksRow, std::uint8_t helpTopic) {
  LinksHelpTopic = helpTopic;
  ed.AddItem(kLabelColumn, linksRow, "Connected systems", "The systems this fileecho is exchanged with", 0);
  ed.AddCustomField(kFieldColumn, linksRow, EditLinks, ShowLinks, true);
}

void EditFileEchos() {
  WorkFile work;
  CreateWorkFile(work);
  // SetRecordFileExtensions changes these globals, so copies are taken first for Cleanup to put
  // back.
  const std::string dataExtension = DataFileExtension, indexExtension = IndexFileExtension;
  SetRecordFileExtensions("VDR", "IDX");

  auto ed = std::make_unique<ManagerOBJ>();
  ed->Init(SetupDir, "FAREAS", sizeof(FileMGRrec), 2, 5, 79, 19, "Fileecho manager");
  // Tag and group make the 44-byte entries of FAREAS.IDX.
  ed->AddKeyField(SortType::Str, offsetof(FileMGRrec, Tag), sizeof(FileMGRrec::Tag), "tag");
  // With the tag (40 characters and a length byte) and a 2-byte record number, this byte completes
  // the 44 bytes: 41 + 1 + 2.
  ed->AddKeyField(SortType::Int, offsetof(FileMGRrec, Group), 1, "group");
  ed->SetHelpTopic(kFileEchoHelpTopic);
  ed->SetBrowseHelpTopic(kFileEchoHelpTopic);
  // Items and fields go in pairs: item n labels form field n.
  ed->AddItem(kLabelColumn, 2, "Tag", "The name of the fileecho", 0);
  ed->AddField(SortType::Str, kFieldColumn, 2, offsetof(FileMGRrec, Tag), kTagLength, std::string(kTagLength, 'U'));
  AddFileEchoDescriptionFields(*ed, 3);
  ed->AddItem(kLabelColumn, 5, "Group", "The group of the fileecho (0: none)", 0);
  ed->AddField(SortType::Int, kFieldColumn, 5, offsetof(FileMGRrec, Group), 255, "");
  AddFileEchoLinksField(*ed, 6, kFileEchoHelpTopic);
  ed->SetCheckFieldsProc(CheckFileEcho);
  auto fresh = std::make_unique<FileMGRrec>();
  // Fields that are not on the form start as zero in a new fileecho, apart from UseAka below.
  ZeroRecord(*fresh);
  fresh->UseAka = -1;  // chosen automatically
  ed->SetDefaultRecord(fresh.get());
  ed->AddColumn(SortType::Str, offsetof(FileMGRrec, Tag), sizeof(FileMGRrec::Tag), 20, "Fileecho");
  ed->AddColumn(SortType::Str, offsetof(FileMGRrec, Comment), sizeof(FileMGRrec::Comment), 40, "Description");

  // Restores the extensions and closes the work file however Browse is left, even by an exception.
  // Being declared after ed, it runs before the editor is destroyed.
  struct Cleanup {
    WorkFile& work;
    std::string data, index;
    ~Cleanup() {
      CloseWorkFile(work);
      SetRecordFileExtensions(data, index);
    }
  } cleanup{work, dataExtension, indexExtension};
  ed->Browse(work);
}

}  // namespace veldra
