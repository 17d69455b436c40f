// Opens each keyed-file class on arbitrary NAME.VDR, NAME.IDX and NAME.$$$
// bytes and walks every entry: reads, keys, finds, then rebuilds and packs.
// Input: one class byte, two 16-bit lengths (data, index), then the data
// bytes, the index bytes and the rest as the journal (when not empty).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "datafiles/keyed_files.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace veldra;
using fuzzing::WriteFuzzFile;

// Writes the three files for class F, opens them and drives each entry through reading, updating
// and the caller's walk, which adds the lookups that differ by class. The results go unchecked:
// the run only has to end without a fault.
template <class F, class Walk>
void Exercise(const char* name, const std::uint8_t* d, std::size_t vdr, std::size_t idx, std::size_t jnl, Walk walk) {
  const std::string& dir = fuzzing::FuzzWorkDir();
  std::error_code ec;
  // Clears what the previous input left. Without this an old journal would still be there when jnl
  // is 0, and the outcome would depend on earlier runs.
  for (auto& e : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove(e.path(), ec);
  WriteFuzzFile(dir + name + ".VDR", d, vdr);
  WriteFuzzFile(dir + name + ".IDX", d + vdr, idx);
  if (jnl) WriteFuzzFile(dir + name + ".$$$", d + vdr + idx, jnl);
  auto f = std::make_unique<F>();
  if (!f->Open(dir)) return;
  auto rec = std::make_unique<typename F::RecordType>();
  for (int i = 0; i < f->Count(); ++i) {
    // Only a record that was really read is written back, so the buffer's content from an earlier
    // entry never lands in this one.
    if (f->Read(i, *rec)) f->Update(i, *rec);
    f->GetRecNo(i);
    walk(*f, i);
  }
  f->RebuildIndex();
  if (f->Count()) f->Delete(0);
  f->Pack();
  for (int i = 0; i < f->Count(); ++i) f->Read(i, *rec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  // The remainder 0 to 8 matches the nine cases below; byte 13, for example, picks case 4.
  std::uint8_t which = data[0] % 9;
  const std::size_t vdr = fuzzing::FuzzLength(data + 1, size - 5);
  // Each length is cut to what remains, so jnl cannot wrap below zero. With 20 bytes after the
  // prefix and stored lengths 12 and 30, vdr is 12, idx 8 and jnl 0.
  const std::size_t idx = fuzzing::FuzzLength(data + 3, size - 5 - vdr);
  data += 5;
  size -= 5;
  std::size_t jnl = size - vdr - idx;
  auto textFind = [](auto& f, int i) { f.Find(f.GetKey(i)); };
  switch (which) {
    case 0: Exercise<TMagicFile>("MGICFILE", data, vdr, idx, jnl, [&](auto& f, int i) { textFind(f, i); f.GetKeyByte(i); }); break;
    case 1: Exercise<TReportFile>("REPORTS", data, vdr, idx, jnl, [](auto& f, int i) { f.Find(f.GetKey(i)); }); break;
    case 2: Exercise<THatchFile>("HATCH", data, vdr, idx, jnl, textFind); break;
    case 3: Exercise<TFAreasFile>("FAREAS", data, vdr, idx, jnl, textFind); break;
    case 4: Exercise<TMAreasFile>("MAREAS", data, vdr, idx, jnl, [&](auto& f, int i) {
      textFind(f, i);
      // Flips the setting after each lookup, so that neighbouring entries are looked up under
      // alternating values.
      f.SetGroupFirst(!f.GroupFirst());
    }); break;
    case 5: Exercise<TNodeFile>("NODEFILE", data, vdr, idx, jnl, [](auto& f, int i) { f.Find(f.GetKey(i)); }); break;
    case 6: Exercise<TGroupFile>("GRPFILE", data, vdr, idx, jnl, [](auto& f, int i) {
      GrpFileMgrIdx e;
      f.GetEntry(i, e);
      f.FindBestMatch(e.Masks.view(), e.Uplink);
      f.FindByGroup(e.Group);
    }); break;
    case 7: Exercise<TBBSAreasFile>("BBSAREAS", data, vdr, idx, jnl, textFind); break;
    case 8: Exercise<TAreasFile>("AREAS", data, vdr, idx, jnl, textFind); break;
  }
  return 0;
}
