// Links planted under the names that the foundation's helpers create or
// rewrite: text files, untyped files, the setup file and key databases never
// write through one.
#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/keydb.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/textfile.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "tests/support/bytes.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/planted_link.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::PlantedLink;
using testing::ReadFile;
using testing::TempDir;
using Target = PlantedLink::Target;

// One row for each helper; the name goes into the trace, so a failure tells which of them it was.
struct Call {
  const char* name;
  std::function<bool(const std::string& path)> run;  // true: the call succeeded
  bool succeeds;  // with a link under the name: a new regular file replaces it
};

// Gives the file its name only; the opening is left to the helper under test.
TextFile Named(const std::string& path) {
  TextFile tf;
  tf.Assign(path);
  return tf;
}

bool SaveSetup(const std::string& path) {
  TSetupFile f;
  f.SetDefaults();
  return f.SaveToFile(path);
}

// Saving the setup is the one row that succeeds, because it puts a new file in the place of the
// link. The others work on the name as it stands, so they have to fail with a nonzero code.
const Call kCalls[] = {
    {"TextFile::Rewrite", [](const std::string& p) { return Named(p).Rewrite() == 0; }, false},
    {"RewriteTextRetry", [](const std::string& p) { auto tf = Named(p); return RewriteTextRetry(tf) == 0; }, false},
    {"RewriteFileRetry", [](const std::string& p) { platform::File f; return RewriteFileRetry(f, p) == 0; }, false},
    {"OpenFileRetry with create",
     [](const std::string& p) { platform::File f; return OpenFileRetry(f, p, true) == 0; }, false},
    {"TruncateFile", [](const std::string& p) { return TruncateFile(p) == 0; }, false},
    {"AppendTextRetry", [](const std::string& p) { auto tf = Named(p); return AppendTextRetry(tf) == 0; }, false},
    {"TSetupFile::SaveToFile", SaveSetup, true},
};

TEST(HelperLinks, NoHelperWritesThroughALinkUnderTheName) {
  for (const Call& call : kCalls) {
    // A dangling link needs its own pass: opening it with create could make a new file outside the
    // directory, even though there is no content to damage.
    for (const Target target : {Target::File, Target::Missing}) {
      SCOPED_TRACE(std::string(call.name) + (target == Target::File ? " (file)" : " (dangling)"));
      // Each pass gets a new directory, since a successful save leaves no link for the next one.
      TempDir dir;
      PlantedLink link(dir.file("REPORT.TXT"), target);
      EXPECT_EQ(call.run(link.name()), call.succeeds);
      EXPECT_TRUE(link.OutsideUntouched());
      // Either the call succeeded and the name is now a regular file, or it was refused and the
      // link is still in place.
      EXPECT_EQ(link.NameIsRegularFile(), call.succeeds);
      EXPECT_EQ(link.NameIsLink(), !call.succeeds);
    }
  }
}

TEST(HelperLinks, ASetupSavedOverALinkIsAPrivateFileWithTheRecord) {
  TempDir dir;
  PlantedLink link(dir.file("setup.vdr"));
  TSetupFile f;
  f.SetDefaults();
  ASSERT_TRUE(f.SaveToFile(link.name()));
  EXPECT_TRUE(link.OutsideUntouched());
  // The whole record must be there, byte for byte, and not just a file of the right kind.
  EXPECT_EQ(ReadFile(link.name()), testing::Bytes(f.Record()));
  struct stat st;
  ASSERT_EQ(::lstat(link.name().c_str(), &st), 0);
  // The mask removes the file type from the mode and keeps the permission bits together with
  // setuid, setgid and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // passwords: not the mode of the file the link named
}

TEST(HelperLinks, TheLogsOfTheSetupAreAppendedThroughALinkButADanglingOneIsNotFollowed) {
  TempDir dir;
  {
    PlantedLink link(dir.file("veldra.log"));
    TextFile log;
    bool open = false;
    OpenLogFile(log, open, link.name(), "header", LogSet::Main);
    ASSERT_TRUE(open);
    ASSERT_EQ(log.WriteLn("logged"), 0);
    CloseLogFile(log, open);
    // The old bytes still come first and the new lines last, so the log was appended to and not
    // started anew.
    EXPECT_EQ(ReadFile(link.target()).substr(0, PlantedLink::OutsideBytes().size()), PlantedLink::OutsideBytes());
    EXPECT_TRUE(ReadFile(link.target()).ends_with("header\nlogged\n"));
  }
  // Here the target does not exist. The log must stay closed, and nothing may appear where the
  // link points.
  PlantedLink dangling(dir.file("areamgr.log"), Target::Missing);
  TextFile log;
  bool open = false;
  OpenLogFile(log, open, dangling.name(), "header", LogSet::AreaMgr);
  EXPECT_FALSE(open);
  EXPECT_TRUE(dangling.OutsideUntouched());
}

TEST(HelperLinks, AKeyDatabaseUnderALinkIsRefusedAndNeverStartedAfresh) {
  for (const Target target : {Target::File, Target::Missing}) {
    SCOPED_TRACE(target == Target::File ? "file" : "dangling");
    TempDir dir;
    // Must exist before Open is called, so that the refusal is captured.
    testing::LogCapture log;
    PlantedLink link(dir.file("FILEDUPE.VDR"), target);
    vdDataBase db;
    EXPECT_FALSE(db.Open(link.name()));
    // A refusal alone is not enough: the target must keep its bytes, and a missing target must
    // stay missing. The link itself stays as well, so no new database was started under its name.
    EXPECT_TRUE(link.OutsideUntouched());
    EXPECT_TRUE(link.NameIsLink());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, "Msg  Not writing through the symbolic link " + link.name());
    EXPECT_EQ(log.lines[0].mark, '!');
  }
}

}  // namespace
}  // namespace veldra
