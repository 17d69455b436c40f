#pragma once
// Two processors with binkd between them. Each system of the pair is
// 2:5020/<own> in a directory of its own, with a Binkley-style outbound and
// the fileecho LINUX (its files in areas/LINUX/) linking the systems given;
// the processor program runs on it as a mailer's batch file would run it,
// and tests/peers/binkd-pair.sh carries what 2:5020/1 queued for 2:5020/2.
// Header only: the program and script paths are the test program's own.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/keyed_files.h"
#include "foundation/setup_file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/crashmail_peer.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/foundation/system_paths.h"
#include "tests/support/tempdir.h"
#include "tests/support/tic/processor_program.h"
#include "tic/mailer_mode.h"

namespace veldra::testing {

// A system the fileecho links: its node record has the TIC password, the
// link entry the flags.
struct PairLink {
  std::uint16_t node;
  const char* password;
  std::uint8_t flags;
};

inline void WritePairSystem(const std::string& dir, std::uint16_t own, const std::vector<PairLink>& links,
                            std::uint16_t echoOptions = 0) {
  for (const char* sub : kSystemDirs) ASSERT_EQ(platform::MakeDirPath(dir + sub), 0);
  for (const char* sub : {"hatch", "areas/LINUX"}) ASSERT_EQ(platform::MakeDirPath(dir + sub), 0);
  TSetupFile setup;
  setup.SetDefaults();
  VELDRAcfg& s = setup.Record();
  s.SysopName = "Pair Sysop";
  s.Akas[0] = MakeNetAddress(2, 5020, own);
  SetSystemPaths(s, dir);
  s.MailerMode = static_cast<std::uint8_t>(MailerModeType::BinkleyMode);
  ASSERT_TRUE(setup.SaveToFile(dir + "setup.vdr"));
  TNodeFile nodes;
  ASSERT_TRUE(nodes.CreateNew(dir));
  FileMGRrec echo = Echo("LINUX", 0, "Linux programs");
  echo.DestDir = dir + "areas/LINUX/";
  echo.UseAka = -1;
  echo.Options.set(echoOptions);
  for (std::size_t i = 0; i < links.size(); ++i) {
    NodeMGRrec n = Node(2, 5020, links[i].node, "Sysop " + std::to_string(links[i].node));
    n.EchoPassword = links[i].password;
    n.TicMode = kTicNormal;
    n.AuthGroups.add(0);
    ASSERT_TRUE(nodes.Add(n));
    echo.Links.entries[i] = ExportEntry{MakeNetAddress(2, 5020, links[i].node), links[i].flags};
  }
  nodes.Close();
  TFAreasFile echoes;
  ASSERT_TRUE(echoes.CreateNew(dir));
  ASSERT_TRUE(echoes.Add(echo));
  echoes.Close();
}

// The setup of the system in dir, changed and saved again.
template <typename Change>
void EditPairSetup(const std::string& dir, Change change) {
  TSetupFile setup;
  ASSERT_EQ(setup.LoadFromFile(dir + "setup.vdr"), slOK);
  change(setup.Record());
  ASSERT_TRUE(setup.SaveToFile(dir + "setup.vdr"));
}

// "veldra FILE" on the system in dir: its exit code (-1 when it did not
// start) and its console output.
inline int RunPairProcessor(const std::string& dir, std::string& output) {
  return RunProcessorProgram(dir, "FILE", output);
}

// binkd-pair.sh with tmpDir as its TMPDIR: system a sends its outbound (in
// place) to system b; every name of expects must arrive. With carried, both
// ends, their inbounds and logs, are copied there.
inline PeerRun CarryOverBinkd(const std::string& tmpDir, const std::string& outbound,
                              const std::vector<std::string>& expects, const std::string& carried = {},
                              const std::string& a = "2:5020/1", const std::string& b = "2:5020/2") {
  std::vector<std::string> argv = {"env", "TMPDIR=" + tmpDir, "bash", VELDRA_SOURCE_DIR "/tests/peers/binkd-pair.sh",
                                   "--outbound", outbound, "--a-addr", a, "--b-addr", b};
  for (const std::string& e : expects) argv.insert(argv.end(), {"--expect", e});
  if (!carried.empty()) argv.insert(argv.end(), {"--out", carried});
  return RunPeer(argv);
}

// What system b received in a carry, copied into an inbound.
inline void TakeCarriedInto(const std::string& carried, const std::string& inbound) {
  std::vector<std::string> arrived;
  platform::ListDirectory(carried + "/b/inb", arrived);
  for (const std::string& name : arrived) WriteFile(inbound + name, ReadFile(carried + "/b/inb/" + name));
}

}  // namespace veldra::testing
