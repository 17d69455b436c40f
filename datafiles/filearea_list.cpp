#include "datafiles/filearea_list.h"

#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "foundation/errors.h"
#include "foundation/exec_program.h"
#include "foundation/fileutil.h"
#include "foundation/vdtypes.h"
#include "platform/dos_error.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

FileAreaHeader FileAreaHdr{};
FileAreaRecord FileAreaRec{};
bool FileAreaListOpen = false;
std::uint16_t FileAreaCount = 0;
std::uint16_t FileAreaBlockLast = 0;
std::uint16_t FileAreaBlockCount = 0;
std::uint16_t FileAreaCurrent = 0;

namespace {

constexpr std::uint64_t kHeaderSize = sizeof(FileAreaHeader);
constexpr std::uint64_t kRecSize = sizeof(FileAreaRecord);
constexpr std::size_t kBlockBytes = kFileAreaBlockRecords * kRecSize;  // 23000
constexpr std::uint64_t kMaxRecords = 65535;

std::unique_ptr<std::uint8_t[]> FileAreaBlock;
// Record number (1-based) of the first record with each area number; 0: none.
std::vector<std::uint16_t> RecordOfNumber;
std::unordered_map<std::int32_t, std::uint16_t> RecordOfPathCrc;

std::string ListFileName() { return ResolveFileName(SetupDir + "FILEAREA.VDR"); }

int OpenList(p::File& f) { return OpenFileRetry(f, ListFileName(), false); }

std::uint64_t SizeOf(const p::File& f) {
  std::uint64_t size = 0;
  CheckResult(f.Size(size), "Size " + f.path());
  return size;
}

bool WholeRecords(std::uint64_t size) { return size >= kHeaderSize && (size - kHeaderSize) % kRecSize == 0; }

void Remember(const FileAreaRecord& rec, std::uint16_t n) {
  auto& slot = RecordOfNumber[rec.AreaNumber.get()];
  if (slot == 0) slot = n;
  RecordOfPathCrc.try_emplace(rec.PathCrc.get(), n);
}

// Each whole record of the open list f, of the count it holds, in chunks;
// visit(record, its number).
template <typename Visit>
void ReadRecords(p::File& f, std::uint32_t count, Visit visit) {
  constexpr std::size_t kChunk = 1000;
  std::vector<FileAreaRecord> chunk(kChunk);
  std::uint32_t n = 0;
  while (n < count) {
    const std::size_t want = std::min<std::size_t>(kChunk, count - n);
    std::size_t got = 0;
    CheckResult(f.ReadAt(kHeaderSize + n * kRecSize, chunk.data(), want * kRecSize, &got), "Read " + f.path());
    const std::size_t whole = got / kRecSize;
    for (std::size_t k = 0; k < whole; ++k) visit(chunk[k], static_cast<std::uint16_t>(n + k + 1));
    if (whole < want) break;  // the file shrank under us: take what is there
    n += static_cast<std::uint32_t>(want);
  }
}

// Reads every record once to map numbers and path CRCs to their first records.
void BuildMaps(p::File& f) {
  RecordOfNumber.assign(65536, 0);
  RecordOfPathCrc.clear();
  RecordOfPathCrc.reserve(FileAreaCount);
  ReadRecords(f, FileAreaCount, Remember);
}

void DropMaps() {
  RecordOfNumber.clear();
  RecordOfNumber.shrink_to_fit();
  RecordOfPathCrc.clear();
}

bool IsCurrent(const FileAreaHeader& hdr) {
  const std::int32_t recorded = hdr.SourceSize.get();
  if (recorded != 0 && GetFileSize(hdr.SourceFile.str()) == recorded) return true;
  return hdr.SourceFile.empty();
}

// A plain walk of the whole list, record by record, for when the map points
// at a record that no longer holds the value it was found by.
template <typename Field>
bool ScanFor(Field field) {
  if (FileAreaBlockLast == 0) ReadFileAreaRecord(1);
  for (std::uint32_t i = 1; i <= FileAreaCount; ++i)
    if (ReadFileAreaRecord(static_cast<std::uint16_t>(i)) && field(FileAreaRec)) return true;
  return false;
}

template <typename Field>
bool FindBy(std::uint16_t mapped, Field field) {
  if (!FileAreaListOpen) return false;
  // Only a record made current since the list was opened answers at once: the
  // buffer of a list just opened holds zeros or a record of the list before.
  if (FileAreaCurrent != 0 && field(FileAreaRec)) return true;
  if (mapped != 0) {
    if (ReadFileAreaRecord(mapped) && field(FileAreaRec)) return true;
    return ScanFor(field);
  }
  // A scan that finds nothing leaves the last record it read current.
  if (FileAreaCount) ReadFileAreaRecord(FileAreaCount);
  return false;
}

bool ExecFileAreaCompiler();
}  // namespace

FileErrorType OpenFileAreaFile(bool recompileAllowed) {
  FileAreaListOpen = false;
  FileAreaBlock.reset();
  DropMaps();
  FileAreaBlockLast = 0;
  FileAreaBlockCount = 0;
  FileAreaCurrent = 0;
  FileAreaCount = 0;

  p::File f;
  if (OpenList(f) != p::kDosOk) return FileErrorType::NotFound;
  const std::uint64_t size = SizeOf(f);
  if (!WholeRecords(size) || (size - kHeaderSize) / kRecSize > kMaxRecords) {
    f.Close();
    return FileErrorType::Corrupt;
  }
  FileAreaCount = static_cast<std::uint16_t>((size - kHeaderSize) / kRecSize);
  CheckResult(f.ReadAt(0, &FileAreaHdr, kHeaderSize), "Read " + f.path());

  if (IsCurrent(FileAreaHdr)) {
    BuildMaps(f);
    FileAreaBlock = std::make_unique<std::uint8_t[]>(kBlockBytes);
    FileAreaListOpen = true;
    CheckResult(f.Close(), "Close " + f.path());
    return FileErrorType::Ok;
  }

  f.Close();
  if (!recompileAllowed || FileAreaHdr.SystemDir.empty() || !ExecFileAreaCompiler()) return FileErrorType::Corrupt;
  const FileErrorType again = OpenFileAreaFile(false);
  return again == FileErrorType::Ok ? FileErrorType::Recompiled : again;
}

bool ReadFileAreaRecord(std::uint16_t n) {
  if (!FileAreaListOpen || n == 0) return false;
  const std::uint16_t index = static_cast<std::uint16_t>((n - 1) % kFileAreaBlockRecords);
  if (FileAreaBlockLast != 0) {
    const std::uint32_t first = kFileAreaBlockRecords * ((FileAreaBlockLast - 1u) / kFileAreaBlockRecords) + 1;
    if (n >= first && n <= FileAreaBlockLast && n <= FileAreaCount) {
      std::memcpy(&FileAreaRec, FileAreaBlock.get() + index * kRecSize, kRecSize);
      FileAreaCurrent = n;
      return true;
    }
  }
  if (n > FileAreaCount) {
    FileAreaCurrent = 0;
    return false;
  }

  p::File f;
  if (OpenList(f) != p::kDosOk) return false;
  const std::uint32_t block = (n - 1u) / kFileAreaBlockRecords;
  std::size_t got = 0;
  CheckResult(f.ReadAt(kHeaderSize + std::uint64_t{block} * kBlockBytes, FileAreaBlock.get(), kBlockBytes, &got),
              "Read " + f.path());
  CheckResult(f.Close(), "Close " + f.path());

  // Only whole records count as held: a block that came back short (the file
  // shrank) must not serve the stale bytes behind what was read.
  const std::uint16_t whole = static_cast<std::uint16_t>(got / kRecSize);
  FileAreaBlockCount = whole;
  FileAreaBlockLast = whole ? static_cast<std::uint16_t>(kFileAreaBlockRecords * block + whole) : 0;
  if (index >= whole) {
    FileAreaCurrent = 0;
    return false;
  }
  std::memcpy(&FileAreaRec, FileAreaBlock.get() + index * kRecSize, kRecSize);
  FileAreaCurrent = n;
  return true;
}

bool FindFileAreaByNumber(std::uint16_t number) {
  const std::uint16_t mapped = RecordOfNumber.empty() ? 0 : RecordOfNumber[number];
  return FindBy(mapped, [number](const FileAreaRecord& r) { return r.AreaNumber.get() == number; });
}

bool FindFileAreaByPathCrc(std::int32_t crc) {
  auto it = RecordOfPathCrc.find(crc);
  const std::uint16_t mapped = it == RecordOfPathCrc.end() ? 0 : it->second;
  return FindBy(mapped, [crc](const FileAreaRecord& r) { return r.PathCrc.get() == crc; });
}

bool AppendFileAreaRecord(const FileAreaRecord& rec) {
  p::File f;
  if (OpenList(f) != p::kDosOk) return false;
  const std::uint64_t size = SizeOf(f);
  // A record behind a damaged length would never line up with its number,
  // and a 65536th could never be read.
  if (!WholeRecords(size) || (size - kHeaderSize) / kRecSize >= kMaxRecords) {
    f.Close();
    return false;
  }
  CheckResult(f.WriteAt(size, &rec, kRecSize), "Write " + f.path());
  CheckResult(f.Close(), "Close " + f.path());
  if (FileAreaCount < kMaxRecords) ++FileAreaCount;
  if (FileAreaListOpen) Remember(rec, FileAreaCount);
  return true;
}

std::vector<std::string> ReadFileAreaPaths() {
  std::vector<std::string> paths;
  p::File f;
  if (OpenList(f) != p::kDosOk) return paths;
  const std::uint64_t size = SizeOf(f);
  if (WholeRecords(size) && (size - kHeaderSize) / kRecSize <= kMaxRecords)
    ReadRecords(f, static_cast<std::uint32_t>((size - kHeaderSize) / kRecSize),
                [&paths](const FileAreaRecord& rec, std::uint16_t) { paths.push_back(rec.AreaPath.str()); });
  CheckResult(f.Close(), "Close " + f.path());
  return paths;
}

bool WriteFileAreaHeader() {
  p::File f;
  if (OpenList(f) != p::kDosOk) return false;
  CheckResult(f.WriteAt(0, &FileAreaHdr, kHeaderSize), "Write " + f.path());
  CheckResult(f.Close(), "Close " + f.path());
  return true;
}

void CloseFileAreaFile() {
  FileAreaBlock.reset();
  FileAreaListOpen = false;
  FileAreaBlockLast = 0;
  FileAreaBlockCount = 0;
  DropMaps();
}

bool FileAreaInSet(std::uint16_t n, const FileAreasArray& set) {
  if (n < 1 || n > 64000) return false;
  return (set.bits[(n - 1) / 8] >> ((n - 1) % 8)) & 1;
}

std::string FileAreaSetText(const FileAreasArray& set) {
  std::string text;
  if (!FileAreaListOpen) return text;
  const std::uint32_t highest = FileAreaHdr.HighestArea.get();
  auto in = [&](std::uint32_t v) { return v <= highest && FileAreaInSet(static_cast<std::uint16_t>(v), set); };
  std::uint32_t i = 1;
  while (i <= highest && text.size() < 255) {
    if (!in(i)) {
      ++i;
      continue;
    }
    if (!text.empty()) text += ',';
    text += std::to_string(i);
    std::uint32_t j = i + 1;
    while (in(j)) ++j;
    if (j - 1 >= i + 2) {
      text += ".." + std::to_string(j - 1);
      i = j;
    } else if (j - 1 == i + 1) {
      text += "," + std::to_string(j - 1);
      i = j;
    } else {
      ++i;
    }
  }
  if (text.size() > 255) text.resize(255);
  return text;
}

namespace {

// Runs KESTRIX from the program's own directory with the header's
// CompileType, SystemDir (one argument, whatever it holds) and "/SILENT";
// true when it exists and ends with exit code 0.
bool ExecFileAreaCompiler() {
  // Only the program's own directory: a relative name would be looked up in
  // whatever the current directory happens to be.
  const std::string dir = p::DirPart(p::ProgramPath());
  if (dir.empty() || dir[0] != '/') return false;
  const std::string program = dir + "kestrix";
  if (!p::IsRegularFile(program)) return false;
  const std::vector<std::string> args{std::to_string(FileAreaHdr.CompileType), FileAreaHdr.SystemDir.str(),
                                      "/SILENT"};
  return ExecProgram(program, args, true, false) == 0;
}

}  // namespace

void ResetFileAreaListForTests() {
  CloseFileAreaFile();
  ZeroRecord(FileAreaHdr);
  ZeroRecord(FileAreaRec);
  FileAreaCount = 0;
  FileAreaCurrent = 0;
}

}  // namespace veldra
