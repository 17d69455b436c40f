#pragma once
// The adders of the BBS packages that keep their file areas in one binary
// file of fixed-size records from offset 0 (RemoteAccess, Concord, Renegade,
// ProBoard, SpitFire, TAG, QuickBBS). They differ only in a few numbers,
// which a BinaryAreaLayout gives, and in the fields a new area sets:
//
// - Open opens the area file in the BBS configuration directory (read and
//   write, never created).
// - SamePathExists reads the whole records from the first, counted from 1:
//   the template area (by position unless the adder says otherwise) is copied
//   whole into the new record, and each record's path field, with "\" turned
//   into "/" and a "/" at its end, is compared with the fileecho's path
//   exactly. A damaged last record (the size is not whole records) is not
//   read.
// - Append sets the adder's fields in the new record and writes it after the
//   last record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "reports/bbsautoadd.h"

namespace veldra {

enum class PathField : std::uint8_t {
  LengthByte,       // a length byte and the characters
  LengthByteToNul,  // the same, taken only up to a zero byte
  NulEnded,         // characters up to a zero byte
};

struct BinaryAreaLayout {
  std::string_view fileName;  // the area file in the BBS configuration directory
  std::size_t recordSize;     // 0: the list header's area record size
  std::size_t pathOffset;     // the path that is compared
  std::size_t pathWidth;      // its characters at most
  PathField pathField;
  std::size_t maxPath;        // see TBBSAutoAdderBase::MaxPathLength
  std::string_view listSuffix;  // file-list name: the path + this; '' when the adder gives it
};

class TBinaryAreaAdder : public TBBSAutoAdderBase {
 public:
  bool Open() override;
  void InitRecord() override;
  bool SamePathExists() override;
  bool Append() override;
  void Close() override;
  std::string FileNames() override;
  std::string FileListName() override;
  std::size_t MaxPathLength() const override { return layout_.maxPath; }

 protected:
  // record: the adder's new-area record of capacity bytes, which Append
  // writes (the record size's first bytes of it).
  TBinaryAreaAdder(const BinaryAreaLayout& layout, void* record, std::size_t capacity)
      : layout_(layout), record_(static_cast<std::uint8_t*>(record)), capacity_(capacity) {}

  // Sets the fields of the new area in the record.
  virtual void SetFields() = 0;
  // Whether the record at this position (from 1) is the template area T.
  virtual bool IsTemplate(const std::uint8_t* record, std::uint32_t position, std::uint16_t t) const;
  // Sees every record the scan passes without a match.
  virtual void Scanned(const std::uint8_t* record) { (void)record; }

  // SetFields, then the checked write after the last record; position is
  // the new record's number counted from 0.
  bool AppendRecord(std::uint64_t& position);
  std::size_t RecordSize() const;

  platform::File area_;

 private:
  std::string_view PathOf(const std::uint8_t* record) const;

  const BinaryAreaLayout& layout_;
  std::uint8_t* record_;
  std::size_t capacity_;
};

// The little-endian 16-bit value at offset of a record as read.
inline std::uint16_t WordAt(const std::uint8_t* record, std::size_t offset) {
  return static_cast<std::uint16_t>(record[offset] | record[offset + 1] << 8);
}

// Copies text into a zero-terminated field of width bytes: the field is
// cleared and at most width - 1 characters are put in.
void SetNulEnded(char* field, std::size_t width, std::string_view text);
template <std::size_t N>
void SetNulEnded(char (&field)[N], std::string_view text) {
  SetNulEnded(field, N, text);
}

}  // namespace veldra
