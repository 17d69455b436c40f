#pragma once
// The five conversions of data files written by releases 4.33 to 6.x into the
// 6.01 record layouts. Each keeps the old data under a backup name and
// rewrites the data file crash-safely: at every moment the data file's name
// holds either the whole old file or the whole new one.
#include <cstdint>
#include <span>
#include <string>

namespace veldra {

enum class CopyKind : std::uint8_t { Text, AsIs, Real6, Zero };

// One row of a byte map from an old record to a new one. For Text rows the
// old capacity is width - 1 and newCap is the new field's capacity.
struct FieldMap {
  std::uint16_t oldOff;
  std::uint16_t width;
  std::uint16_t newOff;
  CopyKind kind;
  std::uint8_t newCap;
};

struct ConversionSpec {
  const char* fileName;    // as opened, case matters
  const char* shownName;   // as shown in boxes and the status line
  const char* backupName;  // first backup name (".BAK" / ".bak" form)
  const char* backupStem;  // digit forms: stem + '1'..'9'
  std::uint16_t oldSize;
  std::uint16_t newSize;
  std::span<const FieldMap> map;
};

enum class ConversionKind { Magic, Hatch, FileEcho, Group, Node };

// What a conversion reports to the user; the update utility shows boxes.
class ConversionUi {
 public:
  virtual ~ConversionUi() = default;
  virtual void NotFound(const std::string& shown) = 0;
  virtual void AlreadyUpdated(const std::string& shown) = 0;
  virtual void Corrupt(const std::string& shown) = 0;
  virtual void ShareViolation(const std::string& shown) = 0;
  virtual void TooManyBackups(const std::string& shown) = 0;
  virtual void BackupFailed(const std::string& shown, const std::string& errorText) = 0;
  virtual void Status(const std::string& text) = 0;
  virtual void Completed() = 0;
};

// Shows nothing: for runs without a screen (tests, benchmarks).
class SilentConversionUi : public ConversionUi {
 public:
  void NotFound(const std::string&) override {}
  void AlreadyUpdated(const std::string&) override {}
  void Corrupt(const std::string&) override {}
  void ShareViolation(const std::string&) override {}
  void TooManyBackups(const std::string&) override {}
  void BackupFailed(const std::string&, const std::string&) override {}
  void Status(const std::string&) override {}
  void Completed() override {}
};

enum class ConversionOutcome { NotFound, AlreadyUpdated, Corrupt, ShareViolation, TooManyBackups, BackupFailed, Converted };
// A file that is there but was left unconverted: corrupt, or no backup could
// be made. A missing file, one already converted and a converted one are not.
bool IsRefusal(ConversionOutcome outcome);

// Directory prefix of every data-file name, used unchanged.
extern std::string DataDir;
// Set as soon as one data file has its backup; asks for the closing steps.
extern bool ConversionDone;

// Runs one conversion. The file is read and written a block of records at a
// time, so memory stays the same whatever its length. Under the file's lock
// the work files of an earlier run that was killed are removed first, and a
// backup name that already is a hard link to the data file is used again. A
// read or write error while copying throws RunTimeError after the unfinished
// new file and the backup name made by this run are removed (the data file is
// then exactly as it was).
ConversionOutcome ConvertDataFile(ConversionKind kind, ConversionUi& ui);

// ---- For tests ----

const ConversionSpec& ConversionSpecFor(ConversionKind kind);
void ResetConversionsForTests();
// Tests: make the n-th record write fail (0 = never).
void SetConversionWriteFaultForTests(unsigned failAtRecord);

}  // namespace veldra
