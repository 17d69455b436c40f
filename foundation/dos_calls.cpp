/*
 * Maps DOS-style calls onto the platform layer: clock parts, file times, path splitting, file
 * search and temporary names. Time conversions pass through platform::LocalTime and VDDateTime.
 * Temporary names share TempNameCounter, which is seeded from the clock on first use and then
 * counts up. Calls such as the keyboard and cursor ones have no effect or give a fixed answer.
 */
#include "foundation/dos_calls.h"

#include "foundation/paths.h"
#include "foundation/strings.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

// Negative means not seeded yet; MakeTempFileName then seeds it before use.
std::int32_t TempNameCounter = -1;

namespace {
// Keeps the number to at most eight digits, so the names fit the 8.3 form.
constexpr std::int32_t kTempNameModulus = 100000000;
}

// ---- DosCalls ----

void GetTimeParts(std::uint16_t& hour, std::uint16_t& minute, std::uint16_t& second,
                  std::uint16_t& millisecond) {
  // One clock reading supplies all four parts, so they belong to the same instant.
  platform::LocalTime now = platform::NowLocal();
  hour = static_cast<std::uint16_t>(now.hour);
  minute = static_cast<std::uint16_t>(now.minute);
  second = static_cast<std::uint16_t>(now.second);
  millisecond = static_cast<std::uint16_t>(now.millisecond);
}

void GetDateParts(std::uint16_t& year, std::uint16_t& month, std::uint16_t& day,
                  std::uint16_t& weekday) {
  platform::LocalTime now = platform::NowLocal();
  year = static_cast<std::uint16_t>(now.year);
  month = static_cast<std::uint16_t>(now.month);
  day = static_cast<std::uint16_t>(now.day);
  // Shifted by one so that Sunday is 1, as in GetWeekday.
  weekday = static_cast<std::uint16_t>(now.weekday + 1);
}

// dir keeps its slash and ext its dot, so the three joined give the path again: '/a/b.tar.gz'
// splits into '/a/', 'b.tar' and '.gz'. A name such as '.profile' is all extension. The outputs
// must not be the string that path views, because dir is assigned before the rest is read.
void SplitFilePath(std::string_view path, std::string& dir, std::string& name, std::string& ext) {
  std::size_t slash = path.rfind('/');
  std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  dir = std::string(path.substr(0, nameStart));
  std::string_view file = path.substr(nameStart);
  std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) {
    name = std::string(file);
    ext.clear();
  } else {
    name = std::string(file.substr(0, dot));
    ext = std::string(file.substr(dot));
  }
}

void FileTimeToCalendar(std::int64_t fileTime, VDDateTime& dt) {
  platform::LocalTime lt = platform::ToLocal(fileTime);
  dt = MakeDateTime(static_cast<std::uint16_t>(lt.year), static_cast<std::uint16_t>(lt.month),
                    static_cast<std::uint16_t>(lt.day), static_cast<std::uint16_t>(lt.hour),
                    static_cast<std::uint16_t>(lt.minute), static_cast<std::uint16_t>(lt.second));
}

void CalendarToFileTime(const VDDateTime& dt, std::int64_t& fileTime) {
  // An impossible date is normalised by the platform (day 32 is the 1st of
  // the next month); callers pass dates from the clock or checked input.
  fileTime = platform::FromLocal(dt.Year.get(), dt.Month.get(), dt.Day.get(), dt.Hour.get(),
                                 dt.Min.get(), dt.Sec.get());
}

int GetFileRecTime(const platform::File& file, std::int64_t& fileTime) {
  return file.ModTime(fileTime);
}

void SetFileRecTime(platform::File&, std::int64_t) {}
void SetFileRecAttr(platform::File&, std::uint16_t) {}

std::string EnvValueStub(std::string_view) { return {}; }

// Tries the name as given first, then each directory in list order; the first regular file wins.
// Both ':' and ';' separate entries, and empty ones, as in '/a::/b', are skipped. An empty result
// means not found.
std::string SearchDirList(const std::string& name, const std::string& dirList) {
  if (name.empty()) return {};
  if (platform::IsRegularFile(name)) return name;
  std::size_t start = 0;
  while (start <= dirList.size()) {
    std::size_t end = dirList.find_first_of(":;", start);
    if (end == std::string::npos) end = dirList.size();
    const std::string dir = dirList.substr(start, end - start);
    const std::string path = JoinPath(dir, name);
    if (!dir.empty() && platform::IsRegularFile(path)) return path;
    start = end + 1;
  }
  return {};
}

bool FileExistsByOpen(const std::string& name) { return FileExists(name); }

// ---- DosStubs ----

bool FileExists(const std::string& name) {
  // Checked before the open: opening a FIFO for reading would wait for a
  // writer, and a directory is no file.
  if (name.empty() || !platform::IsRegularFile(name)) return false;
  // The trial open makes the answer mean readable: a regular file that cannot be opened for
  // reading gives false.
  platform::File f;
  if (f.Open(name, platform::OpenMode{platform::Access::Read, platform::Share::DenyNone}) != 0)
    return false;
  f.Close();
  return true;
}

// Only makes up a name; it creates no file and does not look for an existing one. After
// 99999999.TMP the next name is 0.TMP.
std::string MakeTempFileName() {
  if (TempNameCounter < 0) SeedTempCounter();
  // The counter is visible outside this file, so a larger value set elsewhere is brought into
  // range before use.
  TempNameCounter %= kTempNameModulus;
  std::string name = NumToStr(TempNameCounter) + ".TMP";
  TempNameCounter = (TempNameCounter + 1) % kTempNameModulus;
  return name;
}

// Starts from the local time in seconds, cut to eight digits: 1709644029 gives 9644029. Runs begun
// at different seconds thus start at different names, until the range repeats.
void SeedTempCounter() {
  VDDateTime now;
  platform::LocalTime lt = platform::NowLocal();
  now = MakeDateTime(static_cast<std::uint16_t>(lt.year), static_cast<std::uint16_t>(lt.month),
                     static_cast<std::uint16_t>(lt.day), static_cast<std::uint16_t>(lt.hour),
                     static_cast<std::uint16_t>(lt.minute), static_cast<std::uint16_t>(lt.second));
  std::int64_t seconds = CalendarToUnixTime(now, 0) % kTempNameModulus;
  // A remainder takes the sign of the dividend, and a negative counter would read as unseeded.
  if (seconds < 0) seconds += kTempNameModulus;
  TempNameCounter = static_cast<std::int32_t>(seconds);
}

void ResetTempCounterForTests() { TempNameCounter = -1; }

// The largest signed 32-bit value, so a check for any smaller amount passes.
std::int32_t GetMemAvail() { return 2147483647; }
std::int32_t GetMaxAvail() { return 2147483647; }

void SetCursorShape(std::uint16_t) {}
void StuffKey(char, std::uint8_t) {}
std::string PrinterError(std::uint16_t) { return {}; }
bool LeftShiftDown() { return false; }
bool RightShiftDown() { return false; }
bool CtrlDown() { return false; }
bool AltDown() { return false; }

}  // namespace veldra
