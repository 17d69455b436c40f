#pragma once
// The statistics file: one entry for every file that the TIC import received
// and passed on, kept as a pair in the setup directory.
//
// STATFILE.VDR holds the entries back to back in the order added; each is a
// StatisticRecord followed by AddrCount addresses (8 bytes each) of the
// systems the file went to. STATFILE.IDX holds one StatisticIndex per entry in
// the same order; entry i of the index is entry number i (0-based). An
// entry's data ends where the next entry's data begins, or at the end of the
// data file for the last one.
//
// Add writes the data before the index entry, so a run stopped between the two
// leaves at worst some bytes behind the last entry, which nothing reads: the
// address count of an entry is the smaller of the one stored in its record and
// the one its extent gives.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "datafiles/fileecho_rec.h"
#include "foundation/netaddr.h"
#include "foundation/packed.h"
#include "platform/file.h"

namespace veldra {

struct StatisticRecord {
  FileEchoTagStr AreaTag;
  I32le Added;     // file time at which the entry was made
  Str12 FileName;
  I32le FileSize;
  I32le FileDate;  // file time
  netaddress Aka;  // the system's own address used for the fileecho
  U16le AddrCount; // addresses that follow the record in STATFILE.VDR
};
VELDRA_RECORD(StatisticRecord, 76);
VELDRA_OFFSET(StatisticRecord, AreaTag, 0);
VELDRA_OFFSET(StatisticRecord, Added, 41);
VELDRA_OFFSET(StatisticRecord, FileName, 45);
VELDRA_OFFSET(StatisticRecord, FileSize, 58);
VELDRA_OFFSET(StatisticRecord, FileDate, 62);
VELDRA_OFFSET(StatisticRecord, Aka, 66);
VELDRA_OFFSET(StatisticRecord, AddrCount, 74);

struct StatisticIndex {
  U32le TagCrc;   // StrCrc32 of the characters of AreaTag
  I32le DataPos;  // offset of the entry's record in STATFILE.VDR
};
VELDRA_RECORD(StatisticIndex, 8);
VELDRA_OFFSET(StatisticIndex, TagCrc, 0);
VELDRA_OFFSET(StatisticIndex, DataPos, 4);

struct TStatEntry {
  StatisticIndex Index;
  StatisticRecord Rec;
  std::vector<netaddress> Addresses;
};

// Read, Add, Close and Pack are checked steps: an I/O error (not a short read
// of a damaged file) throws RunTimeError. Open and CreateNew report through
// their results.
class TStatFile {
 public:
  TStatFile() = default;
  ~TStatFile();
  TStatFile(const TStatFile&) = delete;
  TStatFile& operator=(const TStatFile&) = delete;

  // dir gets a "/" when it is not empty and lacks one; the names are resolved
  // without regard to case. True when both files are open.
  bool Open(const std::string& dir);
  // Creates both files empty (an existing pair is emptied).
  bool CreateNew(const std::string& dir);
  void Close();

  std::uint32_t Count() const { return EntryCount; }
  bool IsOpen() const { return Opened; }

  // Entry number i (0-based). False, with entry unchanged, when the pair is
  // not open, i is not below Count() or the entry cannot be read whole.
  bool Read(std::uint32_t i, TStatEntry& entry);
  // Appends an entry; the record's AddrCount is written as the number of
  // addresses given (at most 65535 are kept). False when not open or when the
  // data file has outgrown the 32-bit positions of the index.
  bool Add(const StatisticRecord& rec, std::span<const netaddress> addresses);
  // Drops the oldest entries until the data file holds at most maxKB whole
  // kilobytes. Each file is rewritten through an atomic replacement. False,
  // with nothing changed, when not open or when an entry to keep cannot be
  // read whole.
  bool Pack(std::uint32_t maxKB);

  std::string DataName;
  std::string IndexName;

 private:
  // How many addresses entry i carries, given where its record lies.
  std::uint32_t AddressesOf(std::uint32_t i, std::uint64_t recordEnd, std::uint16_t stored,
                            std::uint64_t dataSize);

  platform::File DataFile;
  platform::File IndexFile;
  bool Opened = false;
  std::uint32_t EntryCount = 0;
};

}  // namespace veldra
