#pragma once
// What the BBS file-list benchmarks share: a Renegade area and a FILES.BBS
// area of the same entries in the run's directory, with the FILEAREA.VDR that
// names the Renegade one, opened. Header-only, as each benchmark is a program
// of its own.
#include <cstdint>
#include <string>

#include "datafiles/filearea_list.h"
#include "foundation/crc32.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "reports/filesbbs.h"
#include "harness/work_dir.h"

namespace veldra::benchmarks {

inline std::string EntryName(int i) { return "F" + std::to_string(i) + ".ZIP"; }

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  platform::File f;
  f.Create(path);
  f.Write(bytes.data(), bytes.size());
  f.Close();
}

inline std::uint64_t FileSize(const std::string& path) {
  platform::FileInfo info;
  platform::StatPath(path, info);
  return info.size;
}

struct BbsBenchAreas {
  std::string dir, renegadeArea, listArea, renegadeFile, listFile;
};

// entries files F0.ZIP, F1.ZIP ... in both areas; every continuationEvery-th
// entry of FILES.BBS has a continuation line.
inline BbsBenchAreas MakeBbsBenchAreas(int entries, int continuationEvery) {
  BbsBenchAreas b;
  LogEcho = false;
  b.dir = harness::RunWorkDir();
  b.renegadeArea = b.dir + "renegade/";
  b.listArea = b.dir + "list/";
  b.renegadeFile = b.dir + "RENEGADE.DIR";
  b.listFile = b.listArea + "FILES.BBS";
  platform::MakeDir(b.renegadeArea);
  platform::MakeDir(b.listArea);

  FileAreaHeader h;
  ZeroRecord(h);
  h.BBSType = bkRenegade;
  h.SystemDir.assign(b.dir);
  FileAreaRecord a;
  ZeroRecord(a);
  a.AreaPath.assign(b.renegadeArea);
  a.ListName.assign(b.renegadeFile);
  a.AreaNumber.set(1);
  a.PathCrc.set(static_cast<std::int32_t>(StrCrc32(b.renegadeArea)));
  std::string area(reinterpret_cast<const char*>(&h), sizeof h);
  area.append(reinterpret_cast<const char*>(&a), sizeof a);
  WriteBytes(b.dir + "FILEAREA.VDR", area);
  WriteBytes(b.dir + "EXTENDED.DAT", "");

  std::string records(sizeof(RenegadeRec), '\0');  // the header record
  std::string list;
  for (int i = 0; i < entries; ++i) {
    RenegadeRec r;
    ZeroRecord(r);
    r.Name.assign(PadFileName83(EntryName(i), PadForm::Dotted));
    r.Description.assign("Description of file number " + std::to_string(i) + ", a useful tool");
    r.Blocks.set(static_cast<std::uint16_t>(i % 1000 + 1));
    r.UploadDateText.assign("03/" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1) + "/05");
    r.ExtBlock.set(-1);
    records.append(reinterpret_cast<const char*>(&r), sizeof r);
    list += TextEntryLead(bkPlainList, EntryName(i), 0, 0, "") + "Description of file number " + std::to_string(i) +
            ", a useful tool\r\n";
    if (i % continuationEvery == 0) list += "  | a second line\r\n";
  }
  WriteBytes(b.renegadeFile, records);
  WriteBytes(b.listFile, list);

  SetupDir = b.dir;
  ResetSetupForTests();
  Setup.DescContinuationChar = '|';
  Setup.DescIndent = 2;
  ResetFileAreaListForTests();
  OpenFileAreaFile(false);
  return b;
}

}  // namespace veldra::benchmarks
