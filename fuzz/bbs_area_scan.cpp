// Arbitrary bytes as the area file of every BBS auto-adder (and as the
// conference names and directory list of PCBoard), scanned for the
// template area and a fileecho's path: no scan may crash or read beyond a
// buffer, whatever the record sizes and field lengths claim.
//
// Input: a 16-bit template area number, a 16-bit area record size for the
// list header (Concord), one byte of which bit 0 says whether a FILES.RDX
// exists, then the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "datafiles/filearea_list.h"
#include "foundation/logging.h"
#include "foundation/packed.h"
#include "platform/fs.h"
#include "reports/bbs_maximus.h"
#include "reports/bbsautoadd.h"
#include "fuzz/fuzz_support.h"

using namespace veldra;

namespace {

struct Target {
  std::uint8_t type;
  const char* file;
};

constexpr Target kTargets[] = {
    {6, "FILES.RA"},     {23, "FAREAS.DAT"},   {7, "FBASES.DAT"},   {5, "FILECFG.PRO"},
    {9, "SFFAREA.DAT"},  {13, "FBOARDS.DAT"},  {24, "FILECFG.DAT"}, {22, "FILEAREA.CTL"},
    {8, "CNAMES.@@@"},   {20, "FAREA.DAT"},    {25, "FA000000.DAT"},
};

void Write(const std::string& path, const std::string& bytes) {
  fuzzing::WriteFuzzFile(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = [] {
    RegisterBbsAutoAdders();
    // PCBoard opens the lists a conference names: relative names only, here.
    if (platform::ChangeDir(fuzzing::FuzzWorkDir()) != 0) std::abort();
    return true;
  }();
  (void)started;
  LogEcho = false;
  if (size < 5) return 0;
  const std::string& dir = fuzzing::FuzzWorkDir();
  const auto templ = static_cast<std::uint16_t>(data[0] | data[1] << 8);
  const auto recordSize = static_cast<std::uint16_t>(data[2] | data[3] << 8);
  const bool index = data[4] & 1;
  const std::string bytes(reinterpret_cast<const char*>(data + 5), size - 5);

  ZeroRecord(FileAreaHdr);
  FileAreaHdr.SecondDir.assign(dir);
  FileAreaHdr.FileBaseDir.assign(dir);
  FileAreaHdr.AreaRecSize.set(recordSize);
  platform::RemoveFile(dir + "FILES.RDX");
  if (index) Write(dir + "FILES.RDX", bytes.substr(0, 64));

  FileMGRrec echo;
  ZeroRecord(echo);
  echo.Tag.assign("FUZZ");
  echo.DestDir.assign("/files/new/");
  echo.SpareWords[3].set(templ);

  for (const Target& t : kTargets) {
    std::string content = bytes;
    if (t.type == 8) {
      for (char& c : content)
        if (c == '/') c = '_';
      Write(dir + "DIR.LST", bytes);
    }
    Write(dir + t.file, content);
    FileAreaHdr.BBSType = t.type;
    auto made = CreateAutoAdder(t.type);
    auto* adder = dynamic_cast<TBBSAutoAdderBase*>(made.get());
    if (!adder) std::abort();
    adder->FileEcho = echo;
    if (!adder->Open()) std::abort();
    adder->InitRecord();
    adder->SamePathExists();
    adder->Close();
  }
  const FileAreaCtlScan scan = ScanFileAreaCtl(bytes, templ, "/files/new/");
  if (scan.insertAfter > bytes.size()) __builtin_trap();
  return 0;
}
