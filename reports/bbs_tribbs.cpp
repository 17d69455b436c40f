/*
 * Adds a TriBBS area and widens each USERS.SPF record by one byte in the same operation. Append
 * derives the area count from FAREA.DAT, checks that USERS.SPF divides by it, and lets
 * WriteWidened fill the replacement file while the old one is still in place. The new area record
 * is written inside the replacement callback, so an error at either step stops the rename, and a
 * failed rename takes the area back.
 */
#include "reports/bbs_tribbs.h"

#include <algorithm>
#include <vector>

#include "foundation/errors.h"
#include "foundation/logging.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace {

// The path with "FILES.LST" goes into FILEAREA.VDR's String[60] list name.
constexpr BinaryAreaLayout kLayout{"FAREA.DAT", sizeof(TriBbsFileArea), offsetof(TriBbsFileArea, Directory), 80,
                                   PathField::NulEnded, 51, "FILES.LST"};

// Copies the user records of width bytes from in to out, each followed by a 0.
int WriteWidened(platform::File& in, platform::File& out, std::uint64_t size, std::uint64_t width) {
  // Pieces hold whole user records within 1 MB, or a single record when it is wider. A width of 3
  // gives 349525 users, read as 1048575 bytes and written as 1398100.
  const std::uint64_t usersPerPiece = std::max<std::uint64_t>(1, (1u << 20) / width);
  std::vector<char> piece(static_cast<std::size_t>(usersPerPiece * width));
  std::vector<char> widened(static_cast<std::size_t>(usersPerPiece * (width + 1)));
  for (std::uint64_t at = 0; at < size;) {
    const std::uint64_t users = std::min(usersPerPiece, (size - at) / width);
    const std::size_t n = static_cast<std::size_t>(users * width);
    int r = in.ReadAt(at, piece.data(), n);
    if (r != platform::kDosOk) return r;
    for (std::uint64_t u = 0; u < users; ++u) {
      std::copy_n(piece.data() + u * width, width, widened.data() + u * (width + 1));
      widened[static_cast<std::size_t>(u * (width + 1) + width)] = 0;
    }
    if ((r = out.Write(widened.data(), static_cast<std::size_t>(users * (width + 1)))) != platform::kDosOk) return r;
    at += n;
  }
  return platform::kDosOk;
}

}  // namespace

TAutoAdder_TriBBS::TAutoAdder_TriBBS() : TBinaryAreaAdder(kLayout, &rec_, sizeof rec_) {}

void TAutoAdder_TriBBS::SetFields() {
  const std::string path = FileEcho.DestDir.str();
  SetNulEnded(rec_.Name, FileEcho.Comment.view().substr(0, 40));
  SetNulEnded(rec_.Directory, path);
  SetNulEnded(rec_.FileList, path + "FILES.LST");
}

void TAutoAdder_TriBBS::WarnUsersNotUpdated(const std::string& reason) {
  LogLine(4, LogSet::Main, '?', "Warn " + reason);
  LogLine(4, LogSet::Main, '!', "Warn USERS.SPF file not updated.");
}

bool TAutoAdder_TriBBS::Append() {
  std::uint64_t areaEnd = 0;
  if (!WholeRecordsSize(area_, sizeof rec_, areaEnd)) return false;
  const std::uint64_t areas = areaEnd / sizeof rec_;
  const std::string usersName = BbsDirectory() + "USERS.SPF";
  platform::File users;
  int r = users.Open(BbsFileName("USERS.SPF"), {platform::Access::Read, platform::Share::DenyNone});
  if (r != platform::kDosOk) {
    WarnUsersNotUpdated("Unable to open " + usersName + " file. IO error " + std::to_string(r));
    return false;
  }
  std::uint64_t usersSize = 0;
  CheckResult(users.Size(usersSize), "Size " + users.path());
  // The zero test comes first because the remainder by 0 is undefined. With 10 areas, 250 bytes
  // are 25 users and pass, while 255 bytes are refused.
  if (areas == 0 || usersSize % areas != 0) {
    users.Close();
    WarnUsersNotUpdated("Unable to widen " + usersName + " file of " + std::to_string(usersSize) +
                        " bytes: its records are not one byte for each of the " + std::to_string(areas) + " areas");
    return false;
  }

  SetFields();
  // Kept apart from r so that a failed area write can be told from a failure with USERS.SPF once
  // the replacement returns.
  int areaResult = platform::kDosOk;
  bool appended = false;
  r = platform::ReplaceFileAtomically(users.path(), [&](platform::File& out) {
    int w = WriteWidened(users, out, usersSize, areas);
    if (w != platform::kDosOk) return w;
    // The area is appended before the widened users take their place, so a
    // USERS.SPF never has more areas than FAREA.DAT.
    areaResult = AppendRecordAt(area_, areaEnd, &rec_, sizeof rec_);
    appended = areaResult == platform::kDosOk;
    return areaResult;
  });
  users.Close();
  if (r == platform::kDosOk) return true;
  if (appended) area_.TruncateTo(areaEnd);  // the rename failed: take the area back
  // A failed area write ends here as a run-time error, so the warning below speaks of USERS.SPF
  // alone.
  CheckResult(areaResult, "Write " + area_.path());
  WarnUsersNotUpdated("Unable to rewrite " + usersName + " file. IO error " + std::to_string(r));
  return false;
}

void RegisterAutoAdders_TriBBS() { RegisterAutoAdder(20, &MakeAutoAdder<TAutoAdder_TriBBS>); }

}  // namespace veldra
