/*
 * Adds an area record to FILES.RA and, when FILES.RDX could be opened, enters its position there.
 * The indexOpen_ flag set by Open decides how the template is recognised and where the new number
 * comes from: the index itself, or the highest number gathered by Scanned. Append writes the area
 * before the index entry, because the entry needs the position that the area received.
 */
#include "reports/bbs_ra.h"

#include <string>

#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "platform/dos_error.h"

namespace veldra {

namespace {

constexpr BinaryAreaLayout kLayout{"FILES.RA", sizeof(RaFileArea), offsetof(RaFileArea, Path), 40,
                                   PathField::LengthByte, 40, ""};

std::uint16_t NumberOf(const std::uint8_t* record) { return WordAt(record, offsetof(RaFileArea, AreaNumber)); }

}  // namespace

TAutoAdder_RA::TAutoAdder_RA() : TBinaryAreaAdder(kLayout, &rec_, sizeof rec_) {}

bool TAutoAdder_RA::Open() {
  if (!TBinaryAreaAdder::Open()) return false;
  // The index is optional: without it, areas are found by position.
  indexOpen_ = OpenFileRetry(index_, BbsFileName("FILES.RDX"), false) == platform::kDosOk;
  return true;
}

void TAutoAdder_RA::Close() {
  index_.Close();
  indexOpen_ = false;
  TBinaryAreaAdder::Close();
}

std::string TAutoAdder_RA::FileNames() { return BbsDirectory() + "FILES.RA,FILES.RDX"; }

void TAutoAdder_RA::InitRecord() {
  TBinaryAreaAdder::InitRecord();
  // Has to be reset before each scan, or numbers seen in an earlier one would raise the next
  // area's number.
  highest_ = 0;
}

bool TAutoAdder_RA::IsTemplate(const std::uint8_t* record, std::uint32_t position, std::uint16_t t) const {
  return indexOpen_ ? NumberOf(record) == t : position == t;
}

void TAutoAdder_RA::Scanned(const std::uint8_t* record) {
  const std::uint16_t n = NumberOf(record);
  if (n > highest_) highest_ = n;
}

void TAutoAdder_RA::SetFields() {
  rec_.Name.overwrite(FileEcho.Comment.view());
  rec_.Path.overwrite(FileEcho.DestDir.view());
}

bool TAutoAdder_RA::Append() {
  constexpr std::uint32_t kMaxWord = 65535;
  std::string index;
  if (indexOpen_) {
    std::uint64_t size = 0;
    CheckResult(index_.Size(size), "Size " + index_.path());
    index.resize(static_cast<std::size_t>(size));
    CheckResult(index_.ReadAt(0, index.data(), index.size()), "Read " + index_.path());
  }
  // An odd last byte is no entry: 7 bytes give 3 entries.
  const std::uint32_t entries = static_cast<std::uint32_t>(index.size() / 2);
  std::uint32_t number = entries + 1;
  if (indexOpen_) {
    for (std::uint32_t i = 0; i < entries; ++i)
      if (index[2 * i] == 0 && index[2 * i + 1] == 0) {
        // Entries are numbered from 1. An index holding 3, 0, 1 gives number 2; with no zero among
        // its three entries the number stays 4.
        number = i + 1;
        break;
      }
  } else {
    // The sum is wider than 16 bits, so 65535 gives 65536 and is refused below, not wrapped to 0.
    number = highest_ + 1u;
  }
  // An index entry holds the record's position counted from 1. With 65534 records the new one is
  // 65535 and still fits; with 65535 records it would not.
  std::uint64_t areaSize = 0;
  CheckResult(area_.Size(areaSize), "Size " + area_.path());
  // Numbers and index entries are 16-bit: a wrapped one would name another area.
  if (number > kMaxWord || (indexOpen_ && areaSize / sizeof(RaFileArea) >= kMaxWord)) {
    LogAddLine("Msg  " + area_.path() + " holds no free area number");
    return false;
  }
  // The number must be in rec_ before AppendRecord writes the record.
  rec_.AreaNumber.set(static_cast<std::uint16_t>(number));

  std::uint64_t position = 0;
  if (!AppendRecord(position)) return false;
  if (!indexOpen_) return true;

  U16le entry;
  // AppendRecord counts positions from 0 and the index from 1, so the first area is stored as 1
  // and not as 0, the mark of a free number.
  entry.set(static_cast<std::uint16_t>(position + 1));
  // Number 4 goes to byte 6; one past the last entry makes the file longer.
  const int r = index_.WriteAt(2ull * (number - 1), &entry, sizeof entry);
  if (r != platform::kDosOk) {
    // An area the index does not know would be lost to the BBS: undo both.
    index_.TruncateTo(index.size());
    area_.TruncateTo(position * sizeof(RaFileArea));
    CheckResult(r, "Write " + index_.path());
  }
  return true;
}

void RegisterAutoAdders_RA() {
  for (std::uint8_t type : {6, 15, 34}) RegisterAutoAdder(type, &MakeAutoAdder<TAutoAdder_RA>);
}

}  // namespace veldra
