/*
 * Checks the three uses of the request index: parsing one line, walking the lines for a requester,
 * and appending a file to it. A line's first byte is its kind: a header sets the directory, and
 * the file lines after it belong to that directory until the next header. The reader asks the
 * requester's group sets, flags and callbacks whether a file may be offered. The append tests work
 * on a real index in a temporary directory and share global setup and record buffers, which the
 * fixture resets around each test.
 */
#include "robots/request_idx.h"

#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/data_access.h"
#include "foundation/errors.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using Lines = std::vector<std::string>;

// The kind is the byte's value and not a digit: L(4, "x") starts with the byte 0x04, not with the
// character '4'.
std::string L(char kind, const std::string& rest) { return std::string(1, kind) + rest; }

// What a pass offers: "dir name size date [tag] {password}" per file line.
Lines Offered(const Lines& index, RequestIdxRequester requester) {
  RequestIdxReader reader(std::move(requester));
  Lines out;
  for (const std::string& line : index) {
    // Take is true only for a file line that may be offered. Headers, junk and refused files give
    // false, though a header still changes the reader's state. The accessors describe the current
    // line, so they are read before the next Take.
    if (!reader.Take(line)) continue;
    const RequestIdxLine& f = reader.file();
    out.push_back(reader.dir() + " " + f.name + " " + std::to_string(f.size) + " " + std::to_string(f.date) + " [" +
                  reader.tag() + "] {" + reader.dirPassword() + "}");
  }
  return out;
}

RequestIdxRequester Everyone(std::set<std::string>* searched = nullptr) {
  RequestIdxRequester r;
  // The counter is an int because an eight-bit one would wrap from 255 to 0 and never reach 256.
  for (int g = 0; g < 256; ++g) r.groups[0].add(static_cast<std::uint8_t>(g));
  // The callback answers whether the directory was searched before, and records it in the same
  // step. insert().second is true for a new entry, hence the negation. Upper case makes two
  // spellings of a directory count as one.
  if (searched)
    r.pathSearched = [searched](const std::string& dir) { return !searched->insert(UpperStr(dir)).second; };
  return r;
}

TEST(RequestIdxLine, FieldsOfEachKind) {
  struct Case {
    std::string line;
    IdxLineKind kind;
    std::string path, tag;
    int group;
    char level;
    std::string name;
    std::int32_t size, date;
  };
  // Numbers fail in different ways. A group above 255 becomes -1, while a missing or unreadable
  // one becomes 0. A size of 3000000000 is capped at 0x7FFFFFFF, but 99999999999 gives 0. A date
  // of 4000000000 keeps its 32 bits and so reads as -294967296, whereas -4 gives 0.
  const Case cases[] = {
      {L(4, "/srv/files/linux/ LINUX 12"), IdxLineKind::CompiledHeader, "/srv/files/linux/", "LINUX", 12, 0, "", 0, 0},
      {L(5, "/srv/Files/ Mixed.Tag   7  "), IdxLineKind::ImportHeader, "/srv/Files/", "Mixed.Tag", 7, 0, "", 0, 0},
      {L(4, "/x/ TAG 256"), IdxLineKind::CompiledHeader, "/x/", "TAG", -1, 0, "", 0, 0},
      {L(4, "/x/ TAG many"), IdxLineKind::CompiledHeader, "/x/", "TAG", 0, 0, "", 0, 0},
      {L(4, "/x/"), IdxLineKind::CompiledHeader, "/x/", "", 0, 0, "", 0, 0},
      {L(12, "/srv/protected/   2"), IdxLineKind::DirHeader, "/srv/protected/", "", -1, '2', "", 0, 0},
      {L(12, "/srv/open/"), IdxLineKind::DirHeader, "/srv/open/", "", -1, 0, "", 0, 0},
      {L(6, "file1.zip 4321 1700000000"), IdxLineKind::File, "", "", -1, 0, "file1.zip", 4321, 1700000000},
      {L(6, "NEW.ZIP"), IdxLineKind::File, "", "", -1, 0, "NEW.ZIP", 0, 0},  // appended: the name alone
      {L(6, "A.ZIP size 12"), IdxLineKind::File, "", "", -1, 0, "A.ZIP", 0, 12},
      {L(6, "B.ZIP 99999999999 -4"), IdxLineKind::File, "", "", -1, 0, "B.ZIP", 0, 0},
      {L(6, "C.ZIP 3000000000 4000000000"), IdxLineKind::File, "", "", -1, 0, "C.ZIP", 0x7FFFFFFF,
       static_cast<std::int32_t>(4000000000u)},
      {"plain text", IdxLineKind::Other, "", "", -1, 0, "", 0, 0},
      {"", IdxLineKind::Other, "", "", -1, 0, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const RequestIdxLine got = ParseRequestIdxLine(c.line);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.tag, c.tag);
    EXPECT_EQ(got.group, c.group);
    EXPECT_EQ(got.level, c.level);
    EXPECT_EQ(got.name, c.name);
    EXPECT_EQ(got.size, c.size);
    EXPECT_EQ(got.date, c.date);
  }
}

TEST(RequestIdxReader, SharedDirectoriesAreOfferedOnceButAppendedHeadersAlways) {
  std::set<std::string> searched;
  // Kind 4 headers ask whether the directory was searched, so THREE.ZIP is dropped with the
  // repeated directory. Kind 5 headers do not ask, so NEW.ZIP is offered. The junk line does not
  // end the header before it: TWO.ZIP still belongs to AREA_A.
  const Lines index = {
      L(6, "ORPHAN.ZIP 1 1"),  // before the first header: belongs to none
      L(4, "/srv/a/ AREA_A 1"), L(6, "ONE.ZIP 10 100"), "junk between", L(6, "TWO.ZIP 20 200"),
      L(4, "/SRV/A/ AREA_B 1"), L(6, "THREE.ZIP 30 300"),  // the same directory, written in another case
      L(5, "/srv/a/ AREA_A 1"), L(6, "NEW.ZIP"),
      L(4, "/srv/b ALONE 1"), L(6, "FOUR.ZIP 40 400"),  // a directory without its "/"
  };
  EXPECT_EQ(Offered(index, Everyone(&searched)),
            (Lines{"/srv/a/ ONE.ZIP 10 100 [AREA_A] {}", "/srv/a/ TWO.ZIP 20 200 [AREA_A] {}",
                   "/srv/a/ NEW.ZIP 0 0 [AREA_A] {}", "/srv/b/ FOUR.ZIP 40 400 [ALONE] {}"}));
  // The directory written without its slash is recorded with one, so the slash is added before the
  // callback is asked.
  EXPECT_EQ(searched, (std::set<std::string>{"/SRV/A/", "/SRV/B/"}));
}

TEST(RequestIdxReader, GroupsOutsideTheRequestersSetsHideTheirFiles) {
  std::set<std::string> searched;
  RequestIdxRequester r;
  // The allowed groups are spread over two sets to show that membership in any one is enough.
  // Group 3 comes from the second set and group 9 from the third; 5, 250 and the out-of-range 999
  // are in none. LATE.ZIP shows that an appended header skips the searched check but not the group
  // check.
  r.groups[1].add(3);
  r.groups[2].add(9);
  r.pathSearched = [&](const std::string& dir) { return !searched.insert(dir).second; };
  const Lines index = {
      L(4, "/srv/a/ HIDDEN 5"), L(6, "SECRET.ZIP 1 1"),
      // Hidden above, so the directory was not recorded as searched.
      L(4, "/srv/a/ SHOWN 3"), L(6, "OPEN.ZIP 1 1"),
      L(5, "/srv/c/ LATE 250"), L(6, "LATE.ZIP"),
      L(4, "/srv/d/ NINE 9"), L(6, "NINE.ZIP 1 1"),
      L(4, "/srv/e/ WILD 999"), L(6, "WILD.ZIP 1 1"),
  };
  EXPECT_EQ(Offered(index, r), (Lines{"/srv/a/ OPEN.ZIP 1 1 [SHOWN] {}", "/srv/d/ NINE.ZIP 1 1 [NINE] {}"}));
}

TEST(RequestIdxReader, DirectoryLevelsByKindOfRequester) {
  struct Case {
    char level;
    bool listed, isProtected, offered;
  };
  // Level '0' is open to everyone, '1' needs a listed requester, and '2' needs one that is both
  // listed and protected. Anything else, a blank included, is refused even to a requester with
  // both flags.
  const Case cases[] = {
      {'0', false, false, true}, {'1', false, false, false}, {'1', true, false, true},
      {'2', true, false, false}, {'2', false, true, false},  {'2', true, true, true},
      {'3', true, true, false},  {' ', true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.level) + (c.listed ? " listed" : "") + (c.isProtected ? " protected" : ""));
    RequestIdxRequester r;  // no group at all: directory headers do not ask for one
    r.listed = c.listed;
    r.isProtected = c.isProtected;
    const Lines got = Offered({L(12, std::string("/srv/dir/ ") + c.level), L(6, "F.ZIP 1 2")}, r);
    EXPECT_EQ(got, c.offered ? Lines{"/srv/dir/ F.ZIP 1 2 [] {}"} : Lines{});
  }
}

TEST(RequestIdxReader, HeadersTakeTheirPasswordAndNamesStayInTheirDirectory) {
  RequestIdxRequester r = Everyone();
  Lines asked;
  // Records the calls as well as answering them, so the test can check how often the password is
  // asked for and in what form the directory is passed.
  r.pathPassword = [&](const std::string& dir) {
    asked.push_back(dir);
    return dir == "/srv/locked/" ? std::string("HUSH") : std::string();
  };
  // Names containing a slash or backslash are dropped, since they could lead out of the directory.
  // The header without a directory must also end the one before it, or NOWHERE.ZIP would be
  // offered from /srv/free/.
  const Lines index = {
      L(12, "/srv/locked 0"), L(6, "IN.ZIP 1 1"), L(6, "../../etc/passwd 1 1"), L(6, "sub/x.zip 1 1"),
      L(6, "a\\b 1 1"), L(4, "/srv/free/ FREE 0"), L(6, "lower.zip 5 6"),
      L(12, " 0"), L(6, "NOWHERE.ZIP 1 1"),  // a header without a directory
      L(12, "/srv/dos\\ 0"), L(6, "DOS.ZIP 1 1"),  // a backslash ends no directory
  };
  EXPECT_EQ(Offered(index, r), (Lines{"/srv/locked/ IN.ZIP 1 1 [] {HUSH}", "/srv/free/ lower.zip 5 6 [FREE] {}",
                                      "/srv/dos\\/ DOS.ZIP 1 1 [] {}"}));
  // One question for each header that has a directory, with the slash already added; the empty
  // header asks nothing.
  EXPECT_EQ(asked, (Lines{"/srv/locked/", "/srv/free/", "/srv/dos\\/"}));
}

// ---- The append of the TIC import ----

class RequestIdxAppend : public ::testing::Test {
 protected:
  // The setup directory points into the temporary one, which is where the index and its lock file
  // are expected. The record buffers must be allocated before CurFileEcho is filled through its
  // pointer.
  void SetUp() override {
    ResetSetupForTests();
    ResetDataAccessForTests();
    SetupDir = tmp.dir();
    platform::SetClockForTests(1709647629);
    AllocRecordBuffers();
    *CurFileEcho = testing::Echo("LINUX", 12);
    CurFileEcho->DestDir.assign("/srv/files/linux/");
  }
  // Setup, data access and clock are global. Left as they are, later tests would use a directory
  // that no longer exists and a clock that stands still.
  void TearDown() override {
    ResetDataAccessForTests();
    ResetSetupDirForTests();
    ResetSetupForTests();
    platform::SetClockForTests(std::nullopt);
  }
  std::string Index() const { return tmp.file("REQUEST.IDX"); }
  testing::TempDir tmp;
};

TEST_F(RequestIdxAppend, AppendsHeaderAndNameOnlyToAnExistingIndex) {
  // The append does not create an index: without one it reports false and leaves the directory as
  // it was.
  EXPECT_FALSE(AddToRequestIdx("NEW.ZIP"));
  EXPECT_FALSE(testing::Exists(Index()));

  const std::string compiled = L(4, "/srv/files/linux/ LINUX 12\n") + L(6, "OLD.ZIP 10 20\n");
  testing::WriteFile(Index(), compiled);
  EXPECT_TRUE(AddToRequestIdx("New-1.0.tar.gz"));
  EXPECT_FALSE(AddToRequestIdx("bad\nname"));  // would forge a line
  EXPECT_FALSE(AddToRequestIdx("../up.zip"));
  EXPECT_EQ(testing::ReadFile(Index()),
            compiled + L(5, "/srv/files/linux/ LINUX 12\n") + L(6, "New-1.0.tar.gz\n"));

  // The compiled header recorded the directory; the appended one still offers
  // its file, with size and date 0, so no limit ever refuses it.
  std::set<std::string> searched;
  Lines index;
  const std::string text = testing::ReadFile(Index());
  // The end found inside the substr call also drives the step to the next line. This relies on the
  // text ending in a newline: without one, end would be npos, and end + 1 would wrap to 0 and
  // start over.
  for (std::size_t i = 0, end; i < text.size(); i = end + 1) index.push_back(text.substr(i, (end = text.find('\n', i)) - i));
  EXPECT_EQ(Offered(index, Everyone(&searched)),
            (Lines{"/srv/files/linux/ OLD.ZIP 10 20 [LINUX] {}", "/srv/files/linux/ New-1.0.tar.gz 0 0 [LINUX] {}"}));
  // Without a current file echo there is no directory or tag for the header, so the append refuses
  // although the index exists.
  CurFileEcho.reset();
  EXPECT_FALSE(AddToRequestIdx("NEXT.ZIP"));
}

TEST_F(RequestIdxAppend, WaitsForTheLockAndGivesUpWhenItStaysTaken) {
  testing::WriteFile(Index(), "");
  RequestIdxLock rewrite;
  ASSERT_TRUE(rewrite.Acquire(0));
  EXPECT_TRUE(testing::Exists(tmp.file("REQUEST.LCK")));
  // The clock is fixed, so the 30 seconds of waiting pass at once.
  EXPECT_FALSE(AddToRequestIdx("WAITED.ZIP"));
  // The refused append has written nothing, not even its header line.
  EXPECT_EQ(testing::ReadFile(Index()), "");
  rewrite.Release();
  EXPECT_TRUE(AddToRequestIdx("WAITED.ZIP"));
}

TEST_F(RequestIdxAppend, NoAppendIsLostToARewriteUnderTheLock) {
  testing::WriteFile(Index(), L(4, "/srv/files/linux/ LINUX 12\n"));
  // The child returns its count of failures as its exit status, which holds eight bits. With at
  // most 200 failures the count cannot wrap to 0 and pass for success.
  constexpr int kAppends = 200;
  platform::SetClockForTests(std::nullopt);  // the child really waits for the lock
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it neither returns into the test runner nor runs the
  // parent's cleanup, which would remove the shared temporary directory.
  if (child == 0) {
    int failed = 0;
    for (int i = 0; i < kAppends; ++i) failed += AddToRequestIdx("F" + std::to_string(i) + ".ZIP") ? 0 : 1;
    ::_exit(failed);
  }
  // Meanwhile the index is compiled again and again: read, then replaced
  // whole through a new file renamed over the name, under the lock.
  for (int round = 0; round < 100; ++round) {
    // The lock lasts for one round and is given up at the end of the scope. That leaves the child
    // its chance to append between rounds.
    RequestIdxLock lock;
    ASSERT_TRUE(lock.Acquire());
    std::string content;
    // Reading and replacing must happen under the same lock. A line appended between the two would
    // go into the old file and vanish when the new one takes its name.
    ASSERT_EQ(platform::ReadWholeFile(Index(), content), 0);
    ASSERT_EQ(platform::ReplaceFileContents(Index(), content), 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string text = testing::ReadFile(Index());
  // Looks for the whole line, from kind byte to newline, so a line cut short or mixed with another
  // counts as lost too.
  for (int i = 0; i < kAppends; ++i)
    EXPECT_NE(text.find(L(6, "F" + std::to_string(i) + ".ZIP\n")), std::string::npos) << i;
}

}  // namespace
}  // namespace veldra
