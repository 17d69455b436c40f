#pragma once
// File-database handlers: one class per BBS package reads (and writes) the
// file database of an area, and a registry maps each BBSType (0-255) to the
// class that serves it. A user asks the registry for a handler of the loaded
// BBS type and an area, opens it, walks its entries with FindFirst and
// FindNext (Status 0 while an entry was found, 255 when none is left),
// closes and frees it. The FileFind answer pass is that user.
//
// No handler class is registered in this build, so every request yields no
// handler and FileFind reports the area as one it cannot open. The base
// class carries what every handler shares: the entry being written, the
// description lines, the dates and short names of the old databases, and the
// description clean-up.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reports/filesbbs.h"

namespace veldra {

inline constexpr std::uint8_t kFdbFound = 0;
inline constexpr std::uint8_t kFdbNone = 255;
inline constexpr std::size_t kFdbMaxDescLines = 100;

class TFDBHandler {
 public:
  TFDBHandler(std::string areaPath, std::uint8_t option1, std::uint8_t option2, std::uint8_t option3);
  virtual ~TFDBHandler();
  TFDBHandler(const TFDBHandler&) = delete;
  TFDBHandler& operator=(const TFDBHandler&) = delete;

  // True when the area's file database can be read.
  virtual bool Open() = 0;
  virtual void Close() = 0;
  // The entry to write is rec under name; its file name is a description
  // line only while WriteEntry runs.
  virtual void AddEntry(std::string_view name, std::uint8_t flag, const filerecord& rec);
  // The next entry matching mask (the second text is the handler's own).
  virtual bool Find(std::string_view mask, std::string_view text, filerecord& rec) = 0;
  virtual void FindFirst(std::string_view mask, filerecord& rec);
  // Status 255 without asking Find when no FindFirst mask is kept.
  virtual void FindNext(filerecord& rec);
  virtual void WriteEntry(std::uint8_t flag) = 0;
  virtual void Notify(std::string_view text, std::int32_t number, std::uint8_t b, std::uint16_t w);

  // ---- Shared services ----
  // A copy of the first 255 characters while fewer than 100 lines are held.
  void AddDescLine(std::string_view text);
  void FreeDescLines();
  // True when no description line equals text.
  bool DescLineMissing(std::string_view text) const;
  std::size_t DescLineCount() const { return DescLines.size(); }

  // The local date of a file time as mm, sep, dd, sep, yy.
  static std::string DateText(std::int64_t fileTime, char separator);
  // "mm-dd-yy" (or a longer year) as the file time of that day at 00:00;
  // 0 when the text is no date.
  static std::int64_t ParseDateText(std::string_view text);
  static std::int64_t FdbTimeToUnix(std::int64_t fileTime, std::int8_t hourOffset);
  // Whole days from 1985-01-01 to the file time's date; 0 before it.
  static std::int32_t DaysSince1985(std::int64_t fileTime);
  static bool ShortNameCheck(std::string_view name);
  // True when the name holds one of * + , . / : ; < = > ? [ \ ] | or a
  // lower-case letter.
  static bool NameCharScan(std::string_view name);
  // By the setup's uploader choice: "VELDRA", the sysop's name or the
  // current fileecho's tag.
  static std::string UploaderName();

  // ---- State ----
  std::uint8_t Status = kFdbFound;
  std::string AreaPath;
  std::uint8_t Option1 = 0, Option2 = 0, Option3 = 0;
  std::string EntryName;
  std::uint8_t SpareFlag = 0;
  std::vector<std::string> DescLines;
  filerecord ReadBuffer;
  filerecord WriteRecord;
  std::string SearchMask;
};

// Makes a handler of one class for an area path and the three options.
using TFDBHandlerClass = std::function<std::unique_ptr<TFDBHandler>(const std::string& areaPath,
                                                                    std::uint8_t option1, std::uint8_t option2,
                                                                    std::uint8_t option3)>;

// A new handler of the class registered for the type; none when there is no
// class.
std::unique_ptr<TFDBHandler> CreateFdbHandler(std::uint8_t bbsType, const std::string& areaPath,
                                              std::uint8_t option1, std::uint8_t option2, std::uint8_t option3);

// ---- Module functions ----
// The description clean-up of the BBS file lists, with the loaded BBS type.
void CleanFdbDescription(StringRecord& description);

// ---- For tests ----

// Stores the class under the type; a later registration replaces it and an
// empty class removes it.
void RegisterFdbHandler(std::uint8_t bbsType, TFDBHandlerClass handlerClass);
void ResetFdbRegistryForTests();
// At most 12 characters; a name longer than 8 whose 9th character is not
// "." gets one there (3 characters kept after it); blanks removed; with
// dropDot a last "." goes too. "FILE    ZIP " gives "FILE.ZIP".
std::string CompactName(std::string_view name, bool dropDot);
// The name part padded to 8 before its ".", the whole to 12; mode 1 puts a
// "." at position 9, mode 2 removes position 9. "FILE.ZIP" gives
// "FILE    .ZIP".
std::string PadName83(std::string_view name, std::uint8_t mode);
// The file time of seconds since 1970, without an hour offset.
std::int64_t FdbTimeFromUnix(std::int64_t seconds);
// The receiver-name hash of the Squish message base.
std::uint32_t SquishNameHash(std::string_view text);

}  // namespace veldra
