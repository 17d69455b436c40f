#pragma once
// The fixture of the archive tests: a zeroed setup whose archivers are the
// real programs of this machine (zip and unzip, arj, lhasa, arc and nomarch,
// 7z), SetupDir and the work directory in a fresh temporary directory,
// program output drained, and the log lines caught. A missing program makes
// the tests that need it fail.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/crc32.h"
#include "foundation/dos_calls.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/tempdir.h"
#include "tic/processor_setup.h"

namespace veldra::testing {

enum TestArchiver : std::uint16_t { kArc = 1, kArj = 2, kLzh = 3, kZip = 5, k7z = 9 };

inline void UseTestUnpacker(std::uint16_t n, const std::string& unpack, const std::string& options) {
  veldra::Setup.Programs.Archivers[n - 1].UnpackProgram = unpack;
  veldra::Setup.Programs.Archivers[n - 1].UnpackParams = options;
}

// Archiver n of the setup, and its extension for the processor.
inline void UseTestArchiver(std::uint16_t n, const std::string& pack, const std::string& packOptions,
                            const std::string& unpack, const std::string& unpackOptions, const std::string& ext,
                            const std::string& signature) {
  ArcRecord& a = veldra::Setup.Programs.Archivers[n - 1];
  ZeroRecord(a);
  a.PackProgram = pack;
  a.PackParams = packOptions;
  UseTestUnpacker(n, unpack, unpackOptions);
  a.Extension = ext;
  a.Signature = signature;
  ArchiverExtensions[n - 1] = ext;
}

// Runs a program of this machine for a fixture; its exit code.
inline int RunTool(const std::vector<std::string>& argv, const std::string& workDir = "",
                   std::string* output = nullptr) {
  platform::ProcessOptions o;
  o.captureOutput = true;
  o.workDir = workDir;
  platform::ProcessResult r;
  EXPECT_EQ(platform::RunProcess(argv, o, r), 0) << argv[0] << " is missing";
  EXPECT_TRUE(r.started) << argv[0] << " is missing";
  if (output) *output = r.output;
  return r.exitCode;
}

// The real archivers of this machine as the setup's archivers, with the
// processor's ArchiverTable pointing at them.
inline void InstallTestArchivers() {
  ArchiverTable = &veldra::Setup.Programs;
  UseTestArchiver(kArc, "arc", "aw", "nomarch", "", "ARC", "1A");
  UseTestArchiver(kArj, "arj", "a -y -e", "arj", "e -y", "ARJ", "60 EA");
  UseTestArchiver(kLzh, "", "", "lhasa", "-xqi", "LZH", "      2D 6C 68");
  UseTestArchiver(kZip, "zip", "-q", "unzip", "-o -q -j", "ZIP", "50 4B 03 04");
  UseTestArchiver(k7z, "7z", "a -y -bd -bso0 -bsp0", "7z", "e -y -bd -bso0 -bsp0", "7Z", "37 7A BC AF 27 1C");
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSetupForTests();
    ResetProcessorSetupForTests();
    SetupDir = dir.dir() + "setup/";
    for (const char* sub : {"setup", "work", "bin", "in", "out"})
      ASSERT_EQ(platform::MakeDir(dir.file(sub)), 0);
    veldra::Setup.WorkPath = dir.file("work");
    veldra::Setup.CaptureProgramOutput = true;
    InstallTestArchivers();
  }
  void TearDown() override {
    ResetProcessorSetupForTests();
    ResetSetupForTests();
    ResetSetupDirForTests();
  }

  void UseArchiver(std::uint16_t n, const std::string& pack, const std::string& packOptions,
                   const std::string& unpack, const std::string& unpackOptions, const std::string& ext,
                   const std::string& signature) {
    UseTestArchiver(n, pack, packOptions, unpack, unpackOptions, ext, signature);
  }
  void UseUnpacker(std::uint16_t n, const std::string& unpack, const std::string& options) {
    UseTestUnpacker(n, unpack, options);
  }

  static int Tool(const std::vector<std::string>& argv, const std::string& workDir = "",
                  std::string* output = nullptr) {
    return RunTool(argv, workDir, output);
  }

  // An executable shell script in the fixture's bin directory.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = dir.file("bin/" + name);
    WriteScript(path, body);
    return path;
  }

  // Text of some size that packs well, different for every seed.
  static std::string Text(int lines, int seed) {
    static const char* const words[] = {"fido", "echo", "net", "mail", "tic", "bundle", "node", "zone"};
    std::string s;
    unsigned v = static_cast<unsigned>(seed) * 2654435761u + 1;
    for (int i = 0; i < lines; ++i) {
      s += "line " + std::to_string(i);
      for (int w = 0; w < 8; ++w) {
        v = v * 1103515245u + 12345u;
        s += std::string(" ") + words[(v >> 16) % 8];
      }
      s += "\n";
    }
    return s;
  }

  // A file's content as a test shows it: short ones as they are.
  static std::string Shown(const std::string& data) {
    if (data.size() <= 40) return data;
    return std::to_string(data.size()) + " bytes, CRC " + std::to_string(Crc32Update(0, data.data(), data.size()));
  }

  // Everything below root: relative name -> "dir", "link:<target>" or the
  // file's content (Shown).
  static std::map<std::string, std::string> Tree(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> t;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const std::string rel = fs::relative(it->path(), root).string();
      if (it->is_symlink()) t[rel] = "link:" + fs::read_symlink(it->path()).string();
      else if (it->is_directory()) t[rel] = "dir";
      else t[rel] = Shown(ReadFile(it->path().string()));
    }
    return t;
  }

  // The temporary directories left in the work directory.
  std::vector<std::string> WorkLeft() const {
    std::vector<std::string> names;
    platform::ListDirectory(dir.file("work"), names);
    return names;
  }

  TempDir dir;
  LogCapture log;
};

}  // namespace veldra::testing
