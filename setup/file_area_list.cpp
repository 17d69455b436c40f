/*
 * Builds the numbered lines of the file areas in a work file, one fixed-size record per area
 * number. WriteFileAreaList opens the area file first, because the highest number is taken from
 * FileAreaHdr, and WriteLines then fills all lines in memory and writes them in one go.
 * CloseFileAreaList releases both files.
 */
#include "setup/file_area_list.h"

#include <cstring>
#include <vector>

#include "datafiles/filearea_list.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "setup/setup_screen.h"
#include "ui/pick_list.h"

namespace veldra {

WorkFile FileAreaListWork;

namespace {

bool WriteLines(std::uint16_t highest) {
  std::vector<WorkLineRecord> lines(highest);
  auto put = [&](std::uint16_t number, const std::string& name) {
    WorkLineRecord& line = lines[number - 1u];
    ZeroRecord(line);
    line.text.assign(FileAreaListLine(number, name));
  };
  // Every number starts as "(empty)", and the second loop replaces those that have an area. The
  // counter is wider than highest because a 16-bit one would wrap at 65535 and never end.
  for (std::uint32_t n = 1; n <= highest; ++n) put(static_cast<std::uint16_t>(n), "");
  for (std::uint32_t i = 1; i <= FileAreaCount; ++i) {
    // After a failed read the numbers not yet reached keep "(empty)".
    if (!ReadFileAreaRecord(static_cast<std::uint16_t>(i))) break;
    const std::uint16_t number = FileAreaRec.AreaNumber.get();
    // The number is an index into lines, so 0 or one above highest would write outside the vector.
    // If two records share a number, the later one stays.
    if (FileAreaRec.AreaDescription.empty() || number == 0 || number > highest) continue;
    put(number, FileAreaRec.AreaDescription.str());
  }
  // A highest area of 0 leaves nothing to write and counts as success.
  if (lines.empty()) return true;
  return FileAreaListWork.file.WriteAt(0, lines.data(), lines.size() * sizeof(WorkLineRecord)) == 0;
}

}  // namespace

std::string FileAreaListLine(std::uint16_t number, const std::string& name) {
  const std::string n = NumToStr(number);
  // Number 42 gets four blanks, so names line up after six characters. A 16-bit number has at most
  // five digits, which leaves at least one blank.
  const std::size_t pad = n.size() < 6 ? 6 - n.size() : 0;
  return n + std::string(pad, ' ') + (name.empty() ? "(empty)" : name);
}

namespace {
void ShowFileAreaError(std::uint8_t kind);
}  // namespace

bool WriteFileAreaList(bool showErrors, bool buildList) {
  const FileErrorType r = OpenFileAreaFile(true);
  if (showErrors) {
    if (r == FileErrorType::Corrupt) ShowFileAreaError(2);
    if (r == FileErrorType::NotFound) ShowFileAreaError(1);
    if (r == FileErrorType::Recompiled) ShowFileAreaError(6);
  }
  // A recompiled list is usable, so it goes on after its message. Any other result fails, even one
  // that has no message above.
  if (r != FileErrorType::Ok && r != FileErrorType::Recompiled) return false;
  if (!buildList) return true;
  // Drops the lines of an earlier call before the work file is created anew.
  CloseWorkFile(FileAreaListWork);
  if (!CreateWorkFile(FileAreaListWork)) return false;
  if (!WriteLines(FileAreaHdr.HighestArea.get())) {
    ShowOkBox({"Unable to write the list of file areas to", FileAreaListWork.name});
    CloseWorkFile(FileAreaListWork);
    return false;
  }
  return true;
}

namespace {

// Kind 1 missing, 2 corrupt, 6 recompiled.
void ShowFileAreaError(std::uint8_t kind) {
  switch (kind) {
    case 6: ShowOkBox({"Unreliable FILEAREA.VDR has been recompiled with KESTRIX"}); break;
    case 1: ShowOkBox({SetupDir + "FILEAREA.VDR file not found", "", "Use KESTRIX.EXE to create a new one"}); break;
    case 2:
      ShowOkBox({SetupDir + "FILEAREA.VDR file is corrupt", "or has not been properly updated", "",
                 "Use KESTRIX.EXE to create a new one"});
      break;
    default: break;
  }
}

}  // namespace

void CloseFileAreaList() {
  if (FileAreaListOpen) CloseFileAreaFile();
  // The work file goes in any case: a temporary file must not outlive the list.
  CloseWorkFile(FileAreaListWork);
}

}  // namespace veldra
