#pragma once
// The setup file "setup.vdr": exactly one VELDRAcfg record of 17884 bytes,
// no header, byte 0 the layout version. TSetupFile loads, saves, fills with
// defaults and upgrades one record; the loaders of the configuration program
// and of the processor copy the result into Setup, through which every module
// reads its settings.
#include <cstdint>
#include <string>

#include "foundation/setup_record.h"

namespace veldra {

// The version marks stamped into every record the class fills or upgrades.
inline constexpr std::uint16_t kSetupProgramVersion = 0x0106;  // ProductVersion: 6, 1
inline constexpr std::uint8_t kSetupProgramRevision = 7;

enum TSetupLoadResult : std::uint8_t {
  slOK = 0,
  slFileNotFound = 1,
  slFileError = 2,
  slCorrupt = 3,
  slVersionTooNew = 4,
};

class TSetupFile {
 public:
  // A zero-filled record, not loaded, no file name.
  TSetupFile();

  // Loads the record from fileName, found whatever the case of its name. The
  // file is held with deny-write sharing while it is read, so a program that
  // is writing it makes the load fail (slFileError). A file of any size but
  // 17884 is slCorrupt with a zeroed record; a version above 18 is
  // slVersionTooNew with the file's bytes kept but the record not loaded.
  TSetupLoadResult LoadFromFile(const std::string& fileName);

  // Writes the whole record; true only when all 17884 bytes were written.
  // An existing file of that name in another case is written back under the
  // name it has. The existing file is locked before anything changes: a save
  // that meets another program's lock fails and leaves the file as it was.
  // The record is written to a new file that replaces the old one in one
  // rename, so the name holds the whole old or the whole new record at every
  // moment (a kill, a full disk or a file-size limit leave the old one); a
  // link under the name is replaced, never written through; the work files
  // of saves that were killed are removed under the lock. A new file has
  // mode 0600 (it holds passwords), a rewritten one keeps its mode; a missing
  // directory is created. Nothing is reported; SaveError tells why a save
  // failed.
  bool SaveToFile(const std::string& fileName);
  // The result code of the last SaveToFile: 0 after a save, else the DOS code
  // of the step that failed (5 for a lock or a directory that may not be
  // written, 39 for a full disk, ...).
  int SaveError() const { return saveError_; }

  // Replaces the record by the defaults of a new setup.
  void SetDefaults();

  // A loaded record of a layout older than 18.
  bool NeedsUpgrade() const;

  // A loaded record is brought to layout 18 and its version marks stamped
  // (even when it already was 18). Does nothing when not loaded.
  void Upgrade();

  bool Loaded() const { return loaded_; }
  // The name last given to LoadFromFile (as found on disk) or SaveToFile.
  const std::string& FileName() const { return fileName_; }
  VELDRAcfg& Record() { return rec_; }
  const VELDRAcfg& Record() const { return rec_; }

 private:
  bool loaded_ = false;
  int saveError_ = 0;
  std::string fileName_;
  VELDRAcfg rec_;
};

// The loaded setup record that the whole system reads. It belongs to the
// loaders, which copy a loaded TSetupFile record into it.
extern VELDRAcfg Setup;

// ---- For tests ----

void ResetSetupForTests();  // zero-fills Setup

}  // namespace veldra
