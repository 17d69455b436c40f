/*
 * Extends the TIC test system with what an import needs and drives one import from TIC to result.
 * SetUp lets TicFixture build the system, then adds directories, archivers and two hooks, one of
 * which records each forwarded file. A test puts a file in the inbound, then passes its name and
 * CRC to ImportNow, which has Accept write, read and validate a TIC before the import runs on the
 * shared ctx. The outcome is read from forwarded, the archive listings and the work directory.
 */
#include "tests/support/tic/import_fixture.h"

#include <algorithm>

#include "datafiles/data_access.h"
#include "datafiles/filearea_list.h"
#include "foundation/crc32.h"
#include "foundation/fileutil.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "platform/fs.h"
#include "reports/filesbbs.h"
#include "reports/template_engine.h"
#include "tests/support/tic/archive_fixture.h"
#include "tic/import.h"
#include "tic/tic_hooks.h"
#include "tic/tic_reader.h"

namespace veldra::testing {

// Called at both ends of a test, since these settings are process-wide and would otherwise carry
// over into the next test.
void ImportFixture::ResetImportModules() {
  SetPlacementForTests(false, nullptr);
  SetBbsFileReplacerForTests(nullptr);
  ResetFileAreaListForTests();
  ResetTemplateStateForTests();
  DescLineWidth = 45;
}

void ImportFixture::SetUp() {
  // The base class goes first: it chooses base and resets Setup, so anything set before it would
  // be lost. For the same reason a test that calls Rebuild later starts on a system without the
  // directories and settings added below.
  TicFixture::SetUp();
  ResetImportModules();
  forwarded.clear();
  for (const char* sub : {"work", "templates", "bin"}) ASSERT_EQ(platform::MakeDirPath(base + sub), 0);
  veldra::Setup.WorkPath = Dir("work");
  veldra::Setup.TemplatePath = Dir("templates");
  veldra::Setup.CaptureProgramOutput = true;
  veldra::Setup.DescContinuationChar = '|';
  veldra::Setup.DescIndent = 2;
  InstallTestArchivers();
  // Must follow InstallTestArchivers, which zeroes each archiver record before filling it. kZip is
  // 5, so this is entry 4.
  veldra::Setup.Programs.Archivers[kZip - 1].CommentParams = "-z @1 <@2";
  TicHooks.ComputeOutgoingCost = [](TicRunContext&, bool, bool) { return true; };
  // Captures this, so the hook must not outlive the fixture; TearDown resets the hooks through the
  // base class. Size and CRC are taken during the call, because the file may be moved or changed
  // afterwards.
  TicHooks.ForwardFileToLinks = [this](ExportArray_type2&, bool, const std::string&, int, bool,
                                       const std::string& fileDir, const std::string& fileName) {
    ForwardedFile f;
    f.dir = fileDir;
    f.name = fileName;
    f.size = GetFileSize(fileDir + fileName);
    f.crc = HexLong(FileCrc32(fileDir + fileName));
    f.ticName = CurTic->FileName.str();
    f.ticSize = CurTic->Size.get();
    f.ticCrc = CurTic->Crc.str();
    forwarded.push_back(f);
  };
}

void ImportFixture::TearDown() {
  ResetImportModules();
  TicFixture::TearDown();
}

std::string ImportFixture::Zip(const std::string& dir, const std::string& name,
                               const std::map<std::string, std::string>& members) {
  // A new source directory for each archive (src1/, src2/ and so on), so that members of an
  // earlier one don't get packed again.
  const std::string src = base + "src" + std::to_string(++srcDirs) + "/";
  for (const auto& [member, data] : members) {
    platform::MakeDirPath(platform::DirPart(src + member));
    WriteFile(src + member, data);
  }
  // Running in src with "." keeps member names relative to it. dir must be absolute, as zip would
  // resolve a relative one from src, and zip adds to an archive that already exists under the
  // name.
  EXPECT_EQ(RunTool({"zip", "-q", "-r", "-X", dir + name, "."}, src), 0);
  return HexLong(FileCrc32(dir + name));
}

namespace {

// Splits at LF, with or without one at the end: "a\nb" and "a\nb\n" both give "a" and "b", and
// empty output gives no lines.
std::vector<std::string> OutputLines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = std::min(out.find('\n', at), out.size());
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string> ImportFixture::ZipMembers(const std::string& path) {
  std::string out;
  EXPECT_EQ(RunTool({"unzip", "-Z1", path}, "", &out), 0) << path;
  std::vector<std::string> names;
  for (const std::string& line : OutputLines(out))
    if (!line.empty()) names.push_back(line);
  return names;
}

std::vector<std::string> ImportFixture::ArjMembers(const std::string& path) {
  std::string out;
  EXPECT_EQ(RunTool({"arj", "l", path}, "", &out), 0) << path;
  // The listing names each member at the start of its line, between the
  // rule lines.
  std::vector<std::string> names;
  // The first rule line opens the list and the second ends it, which keeps the heading and the
  // totals out.
  bool inList = false;
  for (const std::string& line : OutputLines(out)) {
    if (line.starts_with("------------")) {
      if (inList) break;
      inList = true;
      continue;
    }
    // The name ends at the first space, so members must have names without spaces.
    if (inList && !line.empty()) names.push_back(line.substr(0, line.find(' ')));
  }
  return names;
}

void ImportFixture::ChangeEcho(const std::function<void(FileMGRrec&)>& change) {
  ASSERT_TRUE(FindFileEcho("LINUX"));
  change(*CurFileEcho);
  ASSERT_TRUE(UpdateFileEcho());
}

void ImportFixture::Accept(const std::string& name, const std::string& crc, const std::vector<std::string>& extra) {
  std::vector<std::string> lines = TicFor(name, crc);
  lines.insert(lines.end(), extra.begin(), extra.end());
  PutTic(Dir("inbound"), "T.TIC", lines);
  Read(Dir("inbound"), "T.TIC");
  ASSERT_EQ(ValidateTic(ctx, Dir("inbound"), false, false, true), tcAccepted) << ctx.Reason;
}


bool ImportFixture::ImportNow(const std::string& name, const std::string& crc, const std::vector<std::string>& extra) {
  Accept(name, crc, extra);
  // An ASSERT in Accept leaves only Accept, so the failure has to be asked for here, or a rejected
  // TIC would be imported. A fatal failure earlier in the test stops the import too.
  if (::testing::Test::HasFatalFailure()) return false;
  return ImportWithoutMagic(ctx, true, false, true);
}

std::string ImportFixture::Script(const std::string& name, const std::string& body) {
  const std::string path = Dir("bin") + name;
  WriteScript(path, body);
  return path;
}

std::vector<std::string> ImportFixture::WorkLeft() const {
  std::vector<std::string> names;
  platform::ListDirectory(Dir("work"), names);
  return names;
}

}  // namespace veldra::testing
