/*
 * Scans a BBS area file for the fileecho's path and appends a record for a new area. The scan also
 * copies the template record into the shared record buffer, so it has to run after InitRecord,
 * which would wipe that copy, and before Append, which sets the new fields on top of it. Scan and
 * append use one record size, from the layout or, when that is 0, from the list header.
 */
#include "reports/bbs_binary.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "datafiles/filearea_list.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "platform/dos_error.h"

namespace veldra {

void SetNulEnded(char* field, std::size_t width, std::string_view text) {
  std::memset(field, 0, width);
  // The last byte stays zero: width 5 stores "ABCDEF" as "ABCD". With width 0 the subtraction
  // would wrap, hence the test.
  if (width) std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

std::size_t TBinaryAreaAdder::RecordSize() const {
  return layout_.recordSize ? layout_.recordSize : FileAreaHdr.AreaRecSize.get();
}

bool TBinaryAreaAdder::Open() { return OpenFileRetry(area_, BbsFileName(layout_.fileName), false) == platform::kDosOk; }

void TBinaryAreaAdder::InitRecord() { std::memset(record_, 0, capacity_); }

void TBinaryAreaAdder::Close() { area_.Close(); }

std::string TBinaryAreaAdder::FileNames() { return BbsDirectory() + std::string(layout_.fileName); }

std::string TBinaryAreaAdder::FileListName() { return FileEcho.DestDir.str() + std::string(layout_.listSuffix); }

bool TBinaryAreaAdder::IsTemplate(const std::uint8_t*, std::uint32_t position, std::uint16_t t) const {
  return position == t;
}

std::string_view TBinaryAreaAdder::PathOf(const std::uint8_t* record) const {
  // Only the bytes of the record: a record may be shorter than the field.
  const std::size_t size = RecordSize();
  if (layout_.pathOffset >= size) return {};
  const std::uint8_t* field = record + layout_.pathOffset;
  const std::size_t room = size - layout_.pathOffset;
  std::size_t start = 0, len = 0;
  if (layout_.pathField == PathField::NulEnded) {
    len = std::min(layout_.pathWidth, room);
  } else {
    start = 1;
    // A length byte of 200 with a pathWidth of 67 gives 67 characters, or fewer if the record ends
    // sooner. room is at least 1 here, so room - 1 cannot wrap.
    len = std::min<std::size_t>({field[0], layout_.pathWidth, room - 1});
  }
  std::string_view text(reinterpret_cast<const char*>(field + start), len);
  if (layout_.pathField != PathField::LengthByte) text = text.substr(0, text.find('\0'));
  return text;
}

bool TBinaryAreaAdder::SamePathExists() {
  const std::size_t size = RecordSize();
  if (size == 0 || size > capacity_) return false;  // refused before; never read past the record
  const std::uint16_t t = TemplateAreaNumber(FileEcho);
  const std::string_view dest = FileEcho.DestDir.view();
  // Many records a read: a scan of ten thousand areas stays one pass.
  constexpr std::size_t kRecordsPerRead = 512;
  std::vector<std::uint8_t> chunk(size * kRecordsPerRead);
  std::uint64_t offset = 0;
  std::uint32_t position = 0;
  for (;;) {
    std::size_t got = 0;
    CheckResult(area_.ReadAt(offset, chunk.data(), chunk.size(), &got), "Read " + area_.path());
    const std::size_t whole = got / size;
    for (std::size_t i = 0; i < whole; ++i) {
      const std::uint8_t* rec = chunk.data() + i * size;
      ++position;
      // With t 0 nothing is copied and the new record stays as InitRecord left it.
      if (t != 0 && IsTemplate(rec, position, t)) std::memcpy(record_, rec, size);
      if (IsSameAreaPath(PathOf(rec), dest)) return true;
      Scanned(rec);
    }
    // A chunk that is not filled counts as the end of the file. A full one holds exactly 512
    // records, so the next offset is again a record start.
    if (got < chunk.size()) return false;
    offset += got;
  }
}

bool TBinaryAreaAdder::AppendRecord(std::uint64_t& position) {
  const std::size_t size = RecordSize();
  if (size == 0 || size > capacity_) return false;
  SetFields();
  return AppendAreaRecord(area_, record_, size, &position);
}

bool TBinaryAreaAdder::Append() {
  std::uint64_t position = 0;
  return AppendRecord(position);
}

}  // namespace veldra
