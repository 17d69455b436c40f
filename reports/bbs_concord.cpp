/*
 * Fills a Concord area record from the fileecho and, in Finish, raises the area count kept in
 * CONFIG.DAT. The record and the file-list name both take the file base from BaseName, so they
 * agree. FileListName also looks at the flags in the record buffer, so its answer holds only once
 * the scan has copied the template.
 */
#include "reports/bbs_concord.h"

#include "datafiles/filearea_list.h"
#include "foundation/crc32.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/strings.h"
#include "platform/dos_error.h"

namespace veldra {

namespace {

// The path goes into FILEAREA.VDR's String[60] whole; the 79 characters of
// the file list take it with "FILES.BBS".
constexpr BinaryAreaLayout kLayout{"FAREAS.DAT", 0, offsetof(ConcordFileArea, Path), 67,
                                   PathField::LengthByte, 60, ""};

}  // namespace

TAutoAdder_Concord::TAutoAdder_Concord() : TBinaryAreaAdder(kLayout, &rec_, sizeof rec_) {}

std::string TAutoAdder_Concord::SettingsRefusal() const {
  const std::size_t size = FileAreaHdr.AreaRecSize.get();
  // The base class only returns false for such a size; this check puts the reason into words.
  if (size == 0 || size > sizeof(ConcordFileArea))
    return "Msg  Area record size " + std::to_string(size) + " in FILEAREA.VDR is not 1 to " +
           std::to_string(sizeof(ConcordFileArea));
  return {};
}

std::string TAutoAdder_Concord::BaseName() const {
  return HexLong(~StrCrc32(UpperStr(FileEcho.Tag.view())));
}

void TAutoAdder_Concord::SetFields() {
  rec_.Name.overwrite(FileEcho.Tag.view());
  rec_.Path.overwrite(FileEcho.DestDir.view());
  rec_.BaseName.overwrite(BaseName());
  rec_.FileList.overwrite(FileEcho.DestDir.str() + "FILES.BBS");
}

std::string TAutoAdder_Concord::FileListName() {
  // SetFields leaves Flags alone: they come from the template, or are 0 after InitRecord when none
  // was copied, and then a name is given.
  if (rec_.Flags.get() & kConcordNoFileList) return {};
  return FileAreaHdr.FileBaseDir.str() + BaseName();
}

void TAutoAdder_Concord::Finish() {
  platform::File config;
  if (OpenFileRetry(config, BbsFileName("CONFIG.DAT"), false) != platform::kDosOk) return;
  std::uint64_t size = 0;
  CheckResult(config.Size(size), "Size " + config.path());
  U32le count;
  // The count takes bytes 34 to 37, so the file must have at least 38.
  if (size < kConcordAreaCountOffset + sizeof count) {
    config.Close();
    LogAddLine("Msg  " + config.path() + " is damaged: it holds no area count");
    return;
  }
  CheckResult(config.ReadAt(kConcordAreaCountOffset, &count, sizeof count), "Read " + config.path());
  count.set(count.get() + 1);
  CheckResult(config.WriteAt(kConcordAreaCountOffset, &count, sizeof count), "Write " + config.path());
  CheckResult(config.Close(), "Close " + config.path());
}

void RegisterAutoAdders_Concord() { RegisterAutoAdder(23, &MakeAutoAdder<TAutoAdder_Concord>); }

}  // namespace veldra
