#pragma once
// The DOS-style calls the suite was written against (module DosCalls) and the
// DOS-only services that have no meaning here (module DosStubs), plus the
// file-exists test and the temporary-name counter.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/unixtime.h"
#include "platform/file.h"

namespace veldra {

// ---- DosCalls ----

// The current local date; weekday 1..7 with 1 = Sunday.
void GetDateParts(std::uint16_t& year, std::uint16_t& month, std::uint16_t& day,
                  std::uint16_t& weekday);
// dir keeps its trailing "/" ('' when there is none); ext starts at the last
// dot of the file name and keeps it ('' when there is none).
void SplitFilePath(std::string_view path, std::string& dir, std::string& name, std::string& ext);
// File times are seconds since 1970; only these conversions use the local zone.
void FileTimeToCalendar(std::int64_t fileTime, VDDateTime& dt);
void CalendarToFileTime(const VDDateTime& dt, std::int64_t& fileTime);
// Always '': %NAME% macros expand to nothing.
std::string EnvValueStub(std::string_view name);
bool FileExistsByOpen(const std::string& name);

// ---- DosStubs ----

// True for a regular file that can be opened for reading; never reports.
bool FileExists(const std::string& name);

// The temporary-name counter, 0..99999999, once per process. A negative value
// means "not seeded yet": the first MakeTempFileName seeds it, so no static
// initialiser depends on the clock module being ready.
extern std::int32_t TempNameCounter;
// The counter as decimal text + ".TMP" (no directory); then it advances,
// wrapping to 0 after 99999999. Callers add the directory and create the file
// exclusively.
std::string MakeTempFileName();
// TempNameCounter = calendar seconds of the current local time, offset 0,
// modulo 100000000.
void SeedTempCounter();

// The free memory and the largest free block, as the DOS heap reported them;
// memory is not the limit here, so both are always 2147483647 and every
// memory estimate passes.
std::int32_t GetMemAvail();
std::int32_t GetMaxAvail();

std::string PrinterError(std::uint16_t port);  // always '': no printer error
bool CtrlDown();

// ---- For tests ----

// The current local time of day (millisecond 0..999).
void GetTimeParts(std::uint16_t& hour, std::uint16_t& minute, std::uint16_t& second,
                  std::uint16_t& millisecond);
// The modification time of an open file; a DOS result code.
int GetFileRecTime(const platform::File& file, std::int64_t& fileTime);
// File times and attributes are left as they are.
void SetFileRecTime(platform::File& file, std::int64_t fileTime);
void SetFileRecAttr(platform::File& file, std::uint16_t attributes);
// name as given when it is a regular file, else the first directory of
// dirList (":" or ";" separated) that holds it, as dir + "/" + name; '' when
// none does.
std::string SearchDirList(const std::string& name, const std::string& dirList);
void ResetTempCounterForTests();
void SetCursorShape(std::uint16_t shape);
void StuffKey(char character, std::uint8_t scanCode);
bool LeftShiftDown();
bool RightShiftDown();
bool AltDown();

}  // namespace veldra
