/*
 * Builds a complete small system on disk and in the process-wide setup, then opens it as the TIC
 * run would find it. Rebuild resets the modules, makes directories, fills Setup, writes the node
 * and fileecho files and finally opens them and starts ctx. Tests then chain PutFile, TicFor,
 * PutTic and Read to bring a TIC into CurTic, and compare Tree and LogTexts with what they expect.
 */
#include "tests/support/tic/tic_fixture.h"

#include <filesystem>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/crc32.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "tests/support/datafiles/records.h"
#include "tic/command_line.h"
#include "tic/processor_setup.h"
#include "tic/run_stats.h"
#include "tic/tic_dupes.h"
#include "tic/tic_hooks.h"
#include "tic/tic_reader.h"

namespace veldra::testing {

std::string TicText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// Undoes process-wide state, so it runs before a system is built as well as after the test. The
// null arguments take out doubles a test may have installed, and the empty clock value ends the
// fixed time.
void TicFixture::ResetTicModules() {
  ResetTicStateForTests();
  ResetTicHooksForTests();
  SetDiskFreeForTests(nullptr);
  SetTicDupeDataBaseForTests(nullptr);
  SetBadTicStepHookForTests(nullptr);
  ResetDataAccessForTests();
  ResetCommandLineForTests();
  ResetProcessorSetupForTests();
  ResetRunStatsForTests();
  ResetLastMoveErrorForTests();
  ResetMgrRecLensForTests();
  ResetSetupForTests();
  ResetSetupDirForTests();
  SetConsoleSinkForTests(nullptr);
  platform::SetClockForTests(std::nullopt);
}

void TicFixture::SetUp() { Rebuild(); }

void TicFixture::Rebuild() {
  // Has to come before the assignments to SetupDir and Setup below, which it would wipe.
  ResetTicModules();
  log.lines.clear();
  platform::SetClockForTests(kTicTestNow);
  // Static because the sink is given its address and goes on using it after this function returns;
  // cleared so that each system starts with an empty console.
  static std::string console;
  console.clear();
  SetConsoleSinkForTests(&console);
  // Counts up within one root: the first case works in system1/, the next in system2/, and neither
  // sees the other's files.
  base = root.dir() + "system" + std::to_string(++systems) + "/";
  for (const char* sub : {"inbound", "inbound2", "bad", "dupes", "queue", "rcvd", "files/linux"})
    ASSERT_EQ(platform::MakeDirPath(base + sub), 0);
  SetupDir = base;
  veldra::Setup.Version = kSetupVersion;
  veldra::Setup.Akas[0] = MakeNetAddress(2, 280, 1);
  veldra::Setup.Akas[1] = MakeNetAddress(21, 1, 100);
  veldra::Setup.InboundPath = Dir("inbound");
  veldra::Setup.SecondInboundPath = Dir("inbound2");
  veldra::Setup.BadTicPath = Dir("bad");
  veldra::Setup.DupeTicPath = Dir("dupes");
  veldra::Setup.QueuePath = Dir("queue");
  veldra::Setup.RcvdPath = Dir("rcvd");
  veldra::Setup.Uplinks[0].Address = MakeNetAddress(2, 280, 2);
  veldra::Setup.DupeKeyMode = 5;
  veldra::Setup.MinFreeSpaceKB = 100;

  TNodeFile nodes;
  ASSERT_TRUE(nodes.CreateNew(base));
  NodeMGRrec up = Node(2, 280, 2, "Uplink Sysop");
  // The same as TicFor's default password, so a TIC from node 2 passes with defaults, while one
  // from node 3 must be given "DOWNLINK".
  up.EchoPassword = "UPLINK";
  up.AllowAutoAdd = true;
  NodeMGRrec down = Node(2, 280, 3, "Downlink Sysop");
  down.EchoPassword = "DOWNLINK";
  ASSERT_TRUE(nodes.Add(up));
  ASSERT_TRUE(nodes.Add(down));
  // Closed before OpenNodeList opens the list again, so the records are written out and this
  // handle is gone by then; the same holds for echoes below.
  nodes.Close();
  TFAreasFile echoes;
  ASSERT_TRUE(echoes.CreateNew(base));
  FileMGRrec linux = Echo("LINUX", 0, "Linux programs");
  linux.DestDir = Dir("files/linux");
  // Assigned rather than added, so the dupe check is the only option set, whatever Echo filled in.
  linux.Options = kFoDupeCheck;
  linux.Links.entries[0] = ExportEntry{MakeNetAddress(2, 280, 2), 3};
  linux.Links.entries[1] = ExportEntry{MakeNetAddress(2, 280, 3), 1};
  ASSERT_TRUE(echoes.Add(linux));
  echoes.Close();

  // The open calls take no path, so they depend on the globals set above and on the files already
  // existing. The run context starts last, on the finished system.
  AllocRecordBuffers();
  OpenFileEchoList();
  OpenNodeList();
  StartTicRunContext(ctx);
}

void TicFixture::TearDown() { ResetTicModules(); }

// The CRC comes from content, not from the file on disk, and fits TicFor's crc argument. A test of
// a wrong CRC passes some other string there.
std::string TicFixture::PutFile(const std::string& dir, const std::string& name, const std::string& content) {
  WriteFile(dir + name, content);
  return HexLong(StrCrc32(content));
}

void TicFixture::PutTic(const std::string& dir, const std::string& name, const std::vector<std::string>& lines) {
  WriteFile(dir + name, TicText(lines));
}

// The sender appears as origin, sender, path and seen-by alike: from = 3 gives "2:280/3" in all
// four. The path time equals kTicTestNow. There is no Size line; a test that needs one appends it.
std::vector<std::string> TicFixture::TicFor(const std::string& file, const std::string& crc, int from,
                                            const std::string& password, const std::string& area) {
  const std::string sender = "2:280/" + std::to_string(from);
  return {"Area " + area, "Origin " + sender, "From " + sender, "File " + file, "Desc A file", "Crc " + crc,
          "Path " + sender + " 1709640000 Tue Mar 05 12:00:00 2024 UTC+0000", "Seenby " + sender,
          "Pw " + password};
}

void TicFixture::Read(const std::string& dir, const std::string& name) { ASSERT_TRUE(ReadTicFile(ctx, dir + name)); }

std::map<std::string, std::string> TicFixture::Tree() const {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(base, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = std::filesystem::relative(it->path(), base, ec).string();
    const std::string upper = UpperStr(rel);
    // Compared in upper case, so the case of a data file's name doesn't matter. rel includes the
    // directory, so only files at the top are left out: "fareas.x" is skipped, "inbound/fareas.x"
    // is kept.
    if (upper.starts_with("NODEFILE.") || upper.starts_with("FAREAS.") || upper == "FILEDUPE.VDR" ||
        upper == "HATCHSEC.KEY" || upper == "ATTRCLR.VDR")
      continue;
    // Directories get an entry too, so an empty one that was made or removed shows in a
    // comparison.
    out[rel] = it->is_directory(ec) ? std::string("<dir>") : ReadFile(it->path().string());
  }
  return out;
}

std::vector<std::string> TicFixture::LogTexts() const {
  std::vector<std::string> out;
  for (const LoggedLine& l : log.lines) out.push_back(std::string(1, l.mark) + " " + l.text);
  return out;
}

}  // namespace veldra::testing
