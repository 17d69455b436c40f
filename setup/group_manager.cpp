/*
 * Describes the group records to the record editor and runs it, borrowing the description, path
 * and connected-systems rows of the fileecho form. That works because a group record begins with a
 * whole fileecho record, so the borrowed offsets and callbacks fit it unchanged. CheckGroup holds
 * back a record that lacks its number, name or tag masks.
 */
#include "setup/group_manager.h"

#include <cstddef>
#include <memory>
#include <string>

#include "datafiles/fileecho_rec.h"
#include "datafiles/keyed_files.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "setup/fileecho_manager.h"
#include "ui/boxes.h"
#include "ui/record_editor.h"

namespace veldra {

namespace {

constexpr std::uint8_t kLabelColumn = 2;
constexpr std::uint8_t kFieldColumn = 21;
constexpr std::uint8_t kMaskLength = 40;
constexpr std::uint16_t kGroupOffset = offsetof(GrpFileMgrRec, Template) + offsetof(FileMGRrec, Group);
constexpr std::uint16_t kMasksOffset = offsetof(GrpFileMgrRec, Template) + offsetof(FileMGRrec, Tag);
constexpr std::uint16_t kUplinkOffset = offsetof(GrpFileMgrRec, Template) + offsetof(FileMGRrec, Uplink);
constexpr std::uint16_t kNameOffset = offsetof(GrpFileMgrRec, GrpName);
// The borrowed rows use plain FileMGRrec offsets, without the Template offset added above. If
// Template began at 8, they would read and write 8 bytes too early.
static_assert(offsetof(GrpFileMgrRec, Template) == 0, "the fileecho form's fields lie at their own offsets");

GrpFileMgrRec& AsGroup(std::uint8_t* record) { return *reinterpret_cast<GrpFileMgrRec*>(record); }

// 0 when the record may be saved, else the field to go back to.
void CheckGroup(std::uint8_t* record, std::uint8_t& field) {
  const GrpFileMgrRec& g = AsGroup(record);
  // The numbers below are the order in which EditGroups adds the form fields: group, name, tag
  // masks. The first one missing wins: group 5 without name and masks goes back to field 2.
  field = 0;
  // MinValue limits what is typed, but a new record starts with group 0, so the number is tested
  // here too.
  if (g.Template.Group == 0) {
    ShowErrorBox("A group needs a number from 1 to 255");
    field = 1;
  } else if (g.GrpName.empty()) {
    ShowErrorBox("A group needs a name");
    field = 2;
  } else if (g.Template.Tag.empty()) {
    ShowErrorBox("A group needs its tag masks (\"*\": every fileecho)");
    field = 3;
  }
}

}  // namespace

void EditGroups() {
  WorkFile work;
  CreateWorkFile(work);
  // Copied before the change so that Cleanup can put the program-wide extensions back.
  const std::string dataExtension = DataFileExtension, indexExtension = IndexFileExtension;
  SetRecordFileExtensions("VDR", "IDX");

  auto ed = std::make_unique<ManagerOBJ>();
  ed->Init(SetupDir, TGroupFile::kName, sizeof(GrpFileMgrRec), 2, 4, 79, 19, "Groups");
  // The parts of the data files' group index, in its order: the number first.
  ed->AddKeyField(SortType::Int, kGroupOffset, 1, "group");
  // The sizes must add up to the shared index entry: 1 for the group, 41 for the masks, 26 for the
  // name, 1 for the uplink and 2 for the record number make 71.
  ed->AddKeyField(SortType::Str, kMasksOffset, sizeof(FileMGRrec::Tag), "tag masks");
  ed->AddKeyField(SortType::Str, kNameOffset, sizeof(GrpFileMgrRec::GrpName), "name");
  ed->AddKeyField(SortType::Int, kUplinkOffset, 1, "uplink");
  ed->SetHelpTopic(kGroupHelpTopic);
  ed->SetBrowseHelpTopic(kGroupHelpTopic);
  ed->AddItem(kLabelColumn, 2, "Group", "The number of the group (1-255)", 0);
  ed->AddField(SortType::Int, kFieldColumn, 2, kGroupOffset, 255, "");
  // Field 1 is the group number only because it is added first.
  ed->FormField(1).MinValue = 1;
  ed->AddItem(kLabelColumn, 3, "Name", "The name of the group", 0);
  ed->AddField(SortType::Str, kFieldColumn, 3, kNameOffset, 25, "");
  ed->AddItem(kLabelColumn, 4, "Tag masks", "Tags of the fileechos of the group (\"*\" and \"?\"; several split by \";\")",
              0);
  ed->AddField(SortType::Str, kFieldColumn, 4, kMasksOffset, kMaskLength, std::string(kMaskLength, 'U'));
  AddFileEchoDescriptionFields(*ed, 5);
  // Row 7 follows the two rows added at 5 and 6. The topic also replaces the fileecho one for the
  // connected-systems list opened from this form.
  AddFileEchoLinksField(*ed, 7, kGroupHelpTopic);
  ed->SetCheckFieldsProc(CheckGroup);
  auto fresh = std::make_unique<GrpFileMgrRec>();
  // A zeroed record has no number, name or masks, so CheckGroup refuses a new group until all
  // three are filled in.
  ZeroRecord(*fresh);
  fresh->Template.UseAka = -1;  // chosen automatically
  ed->SetDefaultRecord(fresh.get());
  ed->AddColumn(SortType::Int, kGroupOffset, 1, -5, "Group");
  ed->AddColumn(SortType::Str, kNameOffset, sizeof(GrpFileMgrRec::GrpName), 26, "Name");
  ed->AddColumn(SortType::Str, kMasksOffset, sizeof(FileMGRrec::Tag), 40, "Tag masks");

  // Runs when Browse returns or throws, so the fileecho extensions set above do not stay in force
  // for other screens.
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
