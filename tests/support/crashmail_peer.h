#pragma once
// crashmail (CrashMail II) as the oracle of the *.MSG and packet tests: the
// repository's peer script run with a fresh TMPDIR, and crashmail itself run
// on a system a test sets up. A missing peer fails the test.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/tempdir.h"

namespace veldra::testing {

struct PeerRun {
  int exitCode = -1;
  std::string output;

  // The script's last line "crashmail-roundtrip: N failed check(s), T s".
  bool Passed() const {
    return exitCode == 0 && output.find("crashmail-roundtrip: 0 failed check(s)") != std::string::npos;
  }
};

inline PeerRun RunPeer(const std::vector<std::string>& argv) {
  platform::ProcessOptions options;
  options.captureOutput = true;
  platform::ProcessResult result;
  PeerRun run;
  if (platform::RunProcess(argv, options, result) == 0 && result.started) {
    run.exitCode = result.exitCode;
    run.output = result.output;
  }
  return run;
}

// Runs tests/peers/crashmail-roundtrip.sh with the arguments, its temporary
// folder under tmpDir.
inline PeerRun RunCrashmailRoundtrip(const std::vector<std::string>& args, const std::string& tmpDir) {
  std::vector<std::string> argv = {"env", "TMPDIR=" + tmpDir, "bash",
                                   std::string(VELDRA_SOURCE_DIR) + "/tests/peers/crashmail-roundtrip.sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunPeer(argv);
}

inline void ExpectPeerInstalled(const std::string& program) {
  ASSERT_EQ(std::system(("command -v " + program + " >/dev/null").c_str()), 0)
      << program << " is missing: run tests/peers/setup.sh (scripts/install-deps.sh installs it)";
}

// One crashmail system in root: address aka, one linked system, a netmail
// area, the echo area PEERS.TEST and a BAD area, all *.MSG; with route set,
// all netmail is routed to the link; with a password, packets from the
// link must carry it. Its inbound, outbound and areas are the folders named
// below.
class CrashmailSystem {
 public:
  CrashmailSystem(const std::string& root, const std::string& aka, const std::string& link, bool route = false,
                  const std::string& password = "")
      : in(root + "/in"), out(root + "/out"), netmail(root + "/netmail"), echo(root + "/echo"), bad(root + "/bad"),
        config(root + "/crashmail.prefs"), log_(root + "/crashmail.log") {
    for (const std::string& d : {in, out, netmail, echo, bad, root + "/tmp"}) platform::MakeDirPath(d);
    std::string c = "SYSOP \"Peers Sysop\"\nLOGFILE \"" + log_ + "\"\nLOGLEVEL 5\n";
    c += "DUPEFILE \"" + root + "/crashmail.dupes\" 1000\nDUPEMODE BAD\nLOOPMODE LOG\nDEFAULTZONE 2\n";
    c += "INBOUND \"" + in + "\"\nOUTBOUND \"" + out + "\"\nTEMPDIR \"" + root + "/tmp\"\n";
    c += "CREATEPKTDIR \"" + root + "/tmp\"\nPACKETDIR \"" + out + "\"\nIMPORTSEENBY\n";
    c += "AKA " + aka + "\nDOMAIN \"fidonet\"\nNODE " + link + " \"\" \"" + password + "\"\n";
    if (route) c += "ROUTE \"*:*/*.*\" \"" + link + "\" " + aka + "\n";
    c += "NETMAIL \"NETMAIL\" " + aka + " MSG \"" + netmail + "\"\n";
    c += "AREA \"BAD\" " + aka + " MSG \"" + bad + "\"\n";
    c += "AREA \"PEERS.TEST\" " + aka + " MSG \"" + echo + "\"\nEXPORT " + link + "\n";
    WriteFile(config, c);
  }

  // Runs "crashmail SETTINGS <config> <args>"; the log lines it added are
  // in newLog afterwards.
  PeerRun Run(const std::vector<std::string>& args) {
    const std::size_t before = ReadFile(log_).size();
    std::vector<std::string> argv = {"crashmail", "SETTINGS", config};
    argv.insert(argv.end(), args.begin(), args.end());
    PeerRun run = RunPeer(argv);
    newLog = ReadFile(log_).substr(before);
    return run;
  }
  // The error lines ("!" in column 1) of the last run.
  std::string Errors() const {
    std::string errors;
    for (std::size_t start = 0; start < newLog.size();) {
      std::size_t end = newLog.find('\n', start);
      if (end == std::string::npos) end = newLog.size();
      if (newLog[start] == '!') errors += newLog.substr(start, end - start + 1);
      start = end + 1;
    }
    return errors;
  }

  std::string in, out, netmail, echo, bad, config, newLog;

 private:
  std::string log_;
};

}  // namespace veldra::testing
