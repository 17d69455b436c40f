// The Internet spool of arbitrary bytes (its parts come from other systems by
// e-mail): a scan, a purge and a second scan. Nothing may fault, nothing may
// be written outside the spool and inbound directories, the inbound may get
// only regular files under bare names, and what the purge leaves must be a
// consistent pair: whole records, none done, each with its data inside
// INTSPOOL.VDR, or no spool files at all.
// Input: one byte, the keep days of the purge (0: no age limit); a 16-bit
// length of the INTSPOOL.IDX bytes; those bytes; the rest is INTSPOOL.VDR.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/bare_name.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/mail_spool.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/fs.h"

using namespace veldra;

namespace {

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (platform::ListDirectory(dir, names) != 0) std::abort();
  return names;
}

void Empty(const std::string& dir) {
  for (const std::string& n : Names(dir))
    if (platform::RemoveFile(dir + n) != 0) std::abort();
}

void CheckPurgedPair(const std::string& spool) {
  std::vector<std::string> names = Names(spool);
  // The spool directory is the setup directory: a rebuilt message's MSGID
  // serial is kept there.
  std::erase(names, "MSGID.VDR");
  if (names.empty()) return;
  if (names != std::vector<std::string>{"INTSPOOL.IDX", "INTSPOOL.VDR"}) __builtin_trap();
  std::string idx, data;
  if (platform::ReadWholeFile(spool + "INTSPOOL.IDX", idx) != 0 ||
      platform::ReadWholeFile(spool + "INTSPOOL.VDR", data) != 0)
    std::abort();
  if (idx.empty() || idx.size() % sizeof(InternetFileRecord) != 0) __builtin_trap();
  for (std::size_t at = 0; at < idx.size(); at += sizeof(InternetFileRecord)) {
    InternetFileRecord r;
    std::memcpy(&r, idx.data() + at, sizeof r);
    const std::int64_t off = r.DataOffset.get(), len = r.DataLength.get();
    if (r.Done || off < 0 || len < 0 || static_cast<std::uint64_t>(off + len) > data.size()) __builtin_trap();
  }
}

void CheckInbound(const std::string& in) {
  for (const std::string& n : Names(in)) {
    platform::FileInfo info;
    if (!IsBareFileName(n) || platform::LinkStatPath(in + n, info) != 0 || !info.isRegular) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::string work = fuzzing::FuzzWorkDir();
  const std::string spool = work + "spool/", in = work + "in/";
  platform::MakeDir(spool);
  platform::MakeDir(in);
  Empty(spool);
  Empty(in);

  LogEcho = false;
  ResetSetupForTests();
  ResetMsgUnitForTests();
  ResetIntSpoolForTests();
  platform::SetClockForTests(1709647629);
  SetupDir = spool;
  Setup.WorkPath = spool;  // message work files
  Setup.Akas[0] = MakeNetAddress(2, 280, 5);
  Setup.Mail.SpoolKeepDays = data[0];
  // Rebuilt messages are taken by a writer that stores nothing.
  SetMsgWriterForTests(MsgBaseType::Netmail, [](PacketRecord&, TextFile& w, const MsgWriterCall&) {
    std::string text;
    bool more = false;
    ReadPartText(text, w, more);
    return true;
  });

  const std::size_t idxLen = fuzzing::FuzzLength(data + 1, size - 3);
  fuzzing::WriteFuzzFile(spool + "INTSPOOL.IDX", data + 3, idxLen);
  fuzzing::WriteFuzzFile(spool + "INTSPOOL.VDR", data + 3 + idxLen, size - 3 - idxLen);

  ScanSpool(spool, in);
  CheckInbound(in);
  PurgeSpool(spool);
  CheckPurgedPair(spool);
  ScanSpool(spool, in);
  CheckInbound(in);
  if (Names(work) != std::vector<std::string>{"in", "spool"}) __builtin_trap();
  return 0;
}
