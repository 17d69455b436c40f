/*
 * Runs the vdrutil program as a child process on temporary directories and checks the database of
 * file-name keys it leaves in FILES.VDR. The keys are read back through a copy of the database, by
 * looking up FileNameKey for names that should and should not be there. The last test kills builds
 * at staggered moments and compares the database byte for byte with its contents before and after
 * a full build, so there the directory must hold the same files throughout.
 */
#include "tic/file_name_db.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "foundation/crc32.h"
#include "foundation/keydb.h"
#include "platform/process.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

const std::string kVdrutil = VELDRA_BIN_DIR "/vdrutil";

class FileNameDb : public ::testing::Test {
 protected:
  // A program that cannot be run fails the test here through the result of RunProcess, while the
  // program's own exit code is returned for the caller to compare.
  static int Vdrutil(const std::vector<std::string>& args, std::string* output = nullptr) {
    std::vector<std::string> argv{kVdrutil};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ProcessOptions o;
    o.captureOutput = true;
    platform::ProcessResult r;
    EXPECT_EQ(platform::RunProcess(argv, o, r), 0);
    if (output) *output = r.output;
    return r.exitCode;
  }
  // What the database holds of the keys of names.
  static std::vector<bool> Holds(const std::string& db, const std::vector<std::string>& names) {
    // A copy: opening a database may repair it, and the original is evidence.
    const std::string copy = db + ".check";
    fs::copy_file(db, copy, fs::copy_options::overwrite_existing);
    vdDataBase d;
    EXPECT_TRUE(d.Open(copy));
    std::vector<bool> found;
    for (const std::string& n : names) found.push_back(d.Find(FileNameKey(n)));
    d.Close();
    // The copy lies in the directory that gets built. Left there, it would be one more regular
    // file for the next build to key, and the byte comparisons of the kill test would no longer
    // hold.
    fs::remove(copy);
    return found;
  }
  testing::TempDir dir;
  testing::LogCapture log;
};

TEST(FileNameKeys, AreTheCrcOfTheUpperCasedName) {
  // The key is the 32-bit CRC taken as a signed number, hence the cast before comparing.
  EXPECT_EQ(FileNameKey("file.zip"), static_cast<std::int32_t>(StrCrc32("FILE.ZIP")));
  EXPECT_EQ(FileNameKey("File.Zip"), FileNameKey("FILE.ZIP"));
  EXPECT_NE(FileNameKey("FILE1.ZIP"), FileNameKey("FILE2.ZIP"));
  // The byte 0x84 stays as it is and only "rger.txt" is raised. The hex escape ends before the r,
  // which is no hex digit.
  EXPECT_EQ(FileNameKey("\x84rger.txt"), static_cast<std::int32_t>(StrCrc32("\x84RGER.TXT"))) << "ASCII letters only";
}

TEST_F(FileNameDb, VdrutilKeysEveryRegularFileOfTheDirectory) {
  const std::string area = dir.file("area");
  fs::create_directories(area + "/SUB");
  for (const char* f : {"A.ZIP", "b.txt", "SUB/INNER.TXT"}) WriteFile(area + "/" + f, f);
  fs::create_symlink(area + "/A.ZIP", area + "/LINK.ZIP");
  EXPECT_EQ(Vdrutil({"/SILENT", "BuildDataBase", area}), 0);
  const std::string db = area + "/FILES.VDR";
  // B.TXT and b.txt are found through one key. SUB is a directory, INNER.TXT lies below it and
  // LINK.ZIP is a symbolic link, so none of these has a key; C.ZIP does not exist yet.
  EXPECT_EQ(Holds(db, {"A.ZIP", "B.TXT", "b.txt", "SUB", "INNER.TXT", "LINK.ZIP", "C.ZIP"}),
            (std::vector<bool>{true, true, true, false, false, false, false}));

  // A second build starts afresh from what is there now.
  fs::remove(area + "/A.ZIP");
  WriteFile(area + "/C.ZIP", "c");
  std::string out;
  // The command is taken in lower case too, and without /SILENT the program reports the directory
  // as it was given, closing slash included.
  EXPECT_EQ(Vdrutil({"builddatabase", area + "/"}, &out), 0);
  EXPECT_EQ(out, "FILES.VDR built for " + area + "/\n");
  EXPECT_EQ(Holds(db, {"A.ZIP", "B.TXT", "C.ZIP"}), (std::vector<bool>{false, true, true}));
}

TEST_F(FileNameDb, UsageErrorsAndAMissingDirectory) {
  const struct {
    std::vector<std::string> args;
    // Code 1 goes with the usage text, for a wrong command line; code 2 means that the arguments
    // were understood but name no directory.
    int code;
  } cases[] = {
      {{}, 1},
      {{"/SILENT"}, 1},
      {{"BuildDataBase"}, 1},
      {{"Rebuild", dir.path()}, 1},
      {{"BuildDataBase", dir.path(), "extra"}, 1},
      {{"/SILENT", "BuildDataBase", dir.file("missing")}, 2},
      {{"BuildDataBase", dir.file("plain")}, 2},
  };
  WriteFile(dir.file("plain"), "a file, not a directory");
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(Vdrutil(c.args, &out), c.code) << ::testing::PrintToString(c.args);
    if (c.code == 1) {
      EXPECT_NE(out.find("Usage: vdrutil"), std::string::npos) << out;
    }
  }
  EXPECT_FALSE(testing::Exists(dir.file("FILES.VDR")));
  // The function reports a missing directory as 3, where the program's exit code is 2.
  EXPECT_EQ(BuildFileNameDatabase(dir.file("missing")), 3);
}

TEST_F(FileNameDb, AKilledBuildLeavesTheOldOrTheNewDatabaseWhole) {
  const std::string area = dir.file("area");
  fs::create_directories(area);
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    names.push_back("FILE" + std::to_string(i) + ".ZIP");
    WriteFile(area + "/" + names.back(), "");
  }
  const std::string db = area + "/FILES.VDR";
  {
    vdDataBase old;
    ASSERT_TRUE(old.Open(db));
    // No file of the directory has these names, so a finished build holds none of their keys.
    for (int i = 0; i < 50; ++i) old.Add(FileNameKey("OLD" + std::to_string(i) + ".ZIP"));
    old.Close();
  }
  const std::string oldBytes = ReadFile(db);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Vdrutil({"/SILENT", "BuildDataBase", area}), 0);
  const auto took = std::chrono::steady_clock::now() - started;
  const std::string newBytes = ReadFile(db);
  ASSERT_NE(newBytes, oldBytes);
  EXPECT_EQ(Holds(db, {names.front(), names.back(), "OLD1.ZIP"}), (std::vector<bool>{true, true, false}));

  // Kills spread over the time a whole build takes, and a little beyond.
  constexpr int kAttempts = 20;
  int sawOld = 0, sawNew = 0, sawWorkFile = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    WriteFile(db, oldBytes);
    // The kill times are sixteenths of the measured build: attempt 0 at once, attempt 8 halfway,
    // attempt 16 at the full time and attempt 19 at 19/16 of it.
    const auto deadline = std::chrono::steady_clock::now() + took * attempt / (kAttempts - 4);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child either becomes vdrutil or leaves through _exit, so it never runs on into the
    // test's own code.
    if (pid == 0) {
      ::execl(kVdrutil.c_str(), kVdrutil.c_str(), "/SILENT", "BuildDataBase", area.c_str(), nullptr);
      ::_exit(127);
    }
    int status = 0;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) ended = ::waitpid(pid, &status, WNOHANG) == pid;
    // A child that the polling loop has already reaped is neither signalled nor waited for again.
    // The blocking wait makes sure that a killed one is gone before the database is read.
    if (!ended) {
      ::kill(pid, SIGKILL);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    const std::string now = ReadFile(db);
    EXPECT_TRUE(now == oldBytes || now == newBytes) << "attempt " << attempt << ": " << now.size() << " bytes";
    sawOld += now == oldBytes;
    sawNew += now == newBytes;
    for (const auto& e : fs::directory_iterator(area)) sawWorkFile += e.path().extension() == ".new";
  }
  // Only the old state is required: whether a build finishes before its kill depends on the
  // machine, so the other counts are just recorded.
  EXPECT_GT(sawOld, 0) << "the first kill comes at once";
  // The next build removes the work files that killed builds left.
  ASSERT_EQ(Vdrutil({"/SILENT", "BuildDataBase", area}), 0);
  EXPECT_EQ(ReadFile(db), newBytes);
  for (const auto& e : fs::directory_iterator(area))
    EXPECT_EQ(e.path().filename().string().find(".new"), std::string::npos) << e.path();
  ::testing::Test::RecordProperty("killed_old", sawOld);
  ::testing::Test::RecordProperty("killed_new", sawNew);
  ::testing::Test::RecordProperty("killed_while_writing", sawWorkFile);
}

}  // namespace
}  // namespace veldra
