#pragma once
// What the BBS file-list targets share: the one-area FILEAREA.VDR that names
// the list under test, and the walk over it. Header-only, as fuzz_support.h.
#include <cstdint>
#include <string>

#include "datafiles/filearea_list.h"
#include "foundation/crc32.h"
#include "foundation/vdtypes.h"
#include "fuzz/fuzz_support.h"
#include "reports/filesbbs.h"

namespace veldra::fuzzing {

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
