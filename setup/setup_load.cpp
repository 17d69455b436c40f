#include "setup/setup_load.h"

#include <cstring>
#include <optional>
#include <string>

#include "foundation/dos_calls.h"
#include "foundation/pathrules.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_dates.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "setup/setup_screen.h"
#include "tic/processor_setup.h"
#include "ui/boxes.h"
#include "ui/text_editor.h"

namespace veldra {

TSetupLoadResult LastSetupLoadResult = slFileNotFound;

namespace {

// The record as the file holds it (as far as this program knows).
VELDRAcfg SavedSetup{};

// The file's bytes as this program last read or wrote them (nullopt: there
// was no file). The processor saves its counters into the file while this
// program runs; a save first checks that nobody did.
std::optional<std::string> SeenFileBytes;

std::string SetupFileName() { return SetupDir + "setup.vdr"; }

// nullopt for a missing file; unknown when it cannot be read (the check is
// left to the save, which then fails with its own error).
struct FileBytes {
  bool known = true;
  std::optional<std::string> bytes;
};
FileBytes ReadSetupFileBytes() {
  FileBytes result;
  std::string bytes;
  const int r = platform::ReadWholeFile(SetupFileName(), bytes);
  if (r == platform::kDosOk)
    result.bytes = std::move(bytes);
  else if (r != platform::kDosFileNotFound && r != platform::kDosPathNotFound)
    result.known = false;
  return result;
}

// Another program changed the file since it was read: "Overwrite" goes on
// with the save, "Reload" takes the file as it is now and drops the changes
// made here, Esc saves nothing.
enum class ChangedAnswer { Overwrite, Reload, Cancel };
ChangedAnswer AskFileChanged() {
  const char answer =
      RunLinesBox({SetupFileName(), "has been changed by another program since it was loaded.", "",
                   "Overwrite it with the changes made here, or reload it?"},
                  {"Overwrite", "Reload"});
  if (answer == 'O' || answer == '\r') return ChangedAnswer::Overwrite;
  if (answer == 'R') return ChangedAnswer::Reload;
  return ChangedAnswer::Cancel;
}

// Values a load fills in itself are no change of the sysop's: they are put
// into the saved copy too, and go to the file with the next save.
template <typename Apply>
void FillInLoaded(Apply apply) {
  apply(Setup);
  apply(SavedSetup);
}

std::int32_t CurrentDosDateTime();

void NewSetupDefaults(TSetupFile& file) {
  file.SetDefaults();
  Setup = file.Record();
  Setup.Colours.assign(std::string_view(reinterpret_cast<const char*>(kDefaultColourString.data()),
                                        kDefaultColourString.size()));
  // Setup offsets 14887 to 14889.
  Setup.NewNodeDefaults.TicFileMode = 1;
  Setup.NewNodeDefaults.IncludeTemplate = true;
  Setup.NewNodeDefaults.SendNotifyList = true;
  Setup.CreatedDate.set(CurrentDosDateTime());
}

// A loaded record: an older layout is upgraded, a record of another program
// version gets this version's stamp; either is saved at once.
void TakeLoaded(TSetupFile& file, bool reportUpgrade) {
  Setup = file.Record();
  SavedSetup = Setup;
  if (file.NeedsUpgrade()) {
    file.Record() = Setup;
    file.Upgrade();
    Setup = file.Record();
    if (reportUpgrade) ShowInfoBox("setup.vdr file updated to new version level");
    SaveSetup();
  } else if (Setup.ProgramVersion.get() != kSetupProgramVersion || Setup.ProgramRevision != kSetupStampRevision) {
    Setup.ProgramVersion.set(kSetupProgramVersion);
    Setup.ProgramRevision = kSetupStampRevision;
    SaveSetup();
  }
  if (Setup.CreatedDate.get() == 0) {
    const std::int32_t today = CurrentDosDateTime();
    FillInLoaded([&](VELDRAcfg& r) {
      if (r.CreatedDate.get() == 0) r.CreatedDate.set(today);
    });
  }
}

// Today at 00:00:00 as a packed DOS date-time.
std::int32_t CurrentDosDateTime() {
  std::uint16_t year = 0, month = 0, day = 0, weekday = 0;
  GetDateParts(year, month, day, weekday);
  return static_cast<std::int32_t>(PackDosDateTime(year, month, day, 0, 0, 0).packed.get());
}

bool AskCreateSetup();
void ShowSetupTooNew();
void ShowSetupCorrupt();
}  // namespace

bool LoadSetup(bool offerCreate, bool reportUpgrade) {
  ZeroRecord(Setup);
  ZeroRecord(SavedSetup);
  bool loaded = false;
  {
    TSetupFile file;
    SeenFileBytes = ReadSetupFileBytes().bytes;
    LastSetupLoadResult = file.LoadFromFile(SetupFileName());
    switch (LastSetupLoadResult) {
      case slOK:
        TakeLoaded(file, reportUpgrade);
        loaded = true;
        break;
      case slFileNotFound:
        if (offerCreate && AskCreateSetup()) {
          NewSetupDefaults(file);
          SaveSetup();
          loaded = true;
        }
        break;
      case slFileError:
      case slCorrupt:
        ShowSetupCorrupt();
        return false;
      case slVersionTooNew:
        ShowSetupTooNew();
        return false;
    }
  }
  LoadPathRules(SetupDir);
  FillInLoaded([](VELDRAcfg& r) {
    if (r.MaxLinksPerArea == 0) r.MaxLinksPerArea = 255;
  });
  ArchiverTable = &Setup.Programs;
  ExternalEditorCommand = Setup.Programs.EditorProgram.str();
  return loaded;
}

bool SaveSetup() {
  const FileBytes now = ReadSetupFileBytes();
  if (now.known && now.bytes != SeenFileBytes) {
    switch (AskFileChanged()) {
      case ChangedAnswer::Overwrite: break;
      case ChangedAnswer::Reload:
        LoadSetup(false, false);
        return false;
      case ChangedAnswer::Cancel: return false;
    }
  }
  TSetupFile file;
  file.Record() = Setup;
  if (file.SaveToFile(SetupFileName())) {
    SavedSetup = Setup;
    SeenFileBytes = ReadSetupFileBytes().bytes;
    return true;
  }
  ShowOkBox({"ERROR!", "", "Unable to save " + SetupFileName(), platform::DosErrorText(file.SaveError()), "",
             "The changes have not been saved."});
  return false;
}

bool SetupChanged() { return std::memcmp(&Setup, &SavedSetup, sizeof Setup) != 0; }

namespace {

// The three boxes of the load; AskCreateSetup is true for "Yes".
void ShowSetupTooNew() {
  ShowOkBox({"These configuration files were made with a newer version of VELDRA",
             "which is not compatible with this version of VELDRA.", "", "Please update your copy of VELDRA."});
}

void ShowSetupCorrupt() {
  ApplySetupColours();
  ShowOkBox({SetupFileName(), "file corrupt or incorrect format.", " ", "Please use the accompanying UPDATE utility",
             "when upgrading to a newer version"});
}

bool AskCreateSetup() {
  ApplySetupColours();
  const char answer = RunLinesBox({SetupFileName(), "", "File not found, create a new one?"}, {"Yes", "No "});
  return answer == 'Y' || answer == '\r';
}

}  // namespace

void ResetSetupLoadForTests() {
  ZeroRecord(Setup);
  ZeroRecord(SavedSetup);
  SeenFileBytes.reset();
  LastSetupLoadResult = slFileNotFound;
  ArchiverTable = nullptr;
  ExternalEditorCommand.clear();
}

}  // namespace veldra
