#pragma once
// What the BBS file-list targets share: the one-area FILEAREA.VDR that names
// the list under test, and the walk over it. Header-only, as fuzz_support.h.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "datafiles/filearea_list.h"
#include "foundation/crc32.h"
#include "foundation/vdtypes.h"
#include "fuzz/fuzz_support.h"
#include "reports/filesbbs.h"

namespace veldra::fuzzing {

// Empties the directories an input's files go to: "bbs/", "cfg/", "fdb/"
// (with the RemoteAccess subdirectories), "area/" and "list/" (with the
// EzyCom 1.10 area directories).
inline void ClearFuzzArea(const std::string& dir) {
  std::error_code ec;
  for (const char* sub : {"bbs", "cfg", "fdb", "area", "list"}) std::filesystem::remove_all(dir + sub, ec);
  for (const char* sub : {"bbs", "cfg", "fdb/HDR", "fdb/IDX", "fdb/TXT", "area", "list/LAREA1", "list/LAREA2", "list/LAREA3"})
    std::filesystem::create_directories(dir + sub, ec);
}

// dir + "FILEAREA.VDR" with the kind's header (directories "bbs/", "cfg/"
// and "fdb/" of dir) and the one area dir + "area/", opened with that area
// current; false when it does not open.
inline bool InstallFuzzArea(const std::string& dir, std::uint8_t kind, const std::string& listName,
                            std::uint16_t number) {
  FileAreaHeader h;
  ZeroRecord(h);
  h.BBSType = kind;
  h.SystemDir.assign(dir + "bbs/");
  h.SecondDir.assign(dir + "cfg/");
  h.FileBaseDir.assign(dir + "fdb/");
  FileAreaRecord r;
  ZeroRecord(r);
  r.AreaPath.assign(dir + "area/");
  r.ListName.assign(listName);
  r.AreaNumber.set(number);
  r.BaseNumber.set(number);
  r.PathCrc.set(static_cast<std::int32_t>(StrCrc32(r.AreaPath.view())));
  std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
  bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
  WriteFuzzFile(dir + "FILEAREA.VDR", reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  SetupDir = dir;
  ResetFileAreaListForTests();
  return OpenFileAreaFile(false) == FileErrorType::Ok && ReadFileAreaRecord(1);
}

// The files of the current area's database kind from the input: for each
// file but the last a 16-bit length and its bytes, the rest for the last.
inline void WriteFuzzDatabase(std::uint8_t kind, const std::uint8_t*& data, std::size_t& size) {
  const BbsFileSet files = BbsDatabaseFiles(kind, FileAreaHdr, FileAreaRec);
  std::size_t last = 0;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!files[i].name.empty()) last = i;
  for (std::size_t i = 0; i <= last; ++i) {
    if (files[i].name.empty()) continue;
    std::size_t n = size;
    if (i < last) {
      if (size < 2) {
        n = 0;
      } else {
        n = FuzzLength(data, size - 2);
        data += 2;
        size -= 2;
      }
    }
    WriteFuzzFile(files[i].name, data, n);
    data += n;
    size -= n;
  }
}

// Walks the area's list by "*.*" and by a mask, then asks for the
// description of the first name found.
inline void WalkFuzzArea(const std::string& dir, bool useDatabase) {
  FilesBBSobj obj;
  obj.Init(dir + "area/", true, true, false);
  std::string first;
  if (obj.Open()) {
    filerecord e;
    for (obj.FindFirst("*.*", e); obj.Status == 0; obj.FindNext(e))
      if (first.empty()) first = e.Name;
    for (obj.FindFirst("?*.Z*", e); obj.Status == 0; obj.FindNext(e)) {
    }
  }
  obj.Close();
  if (!first.empty()) {
    StringRecord d;
    GetFileDescription(d, dir + "area", first, false, useDatabase);
  }
  CloseFileAreaFile();
}

}  // namespace veldra::fuzzing
