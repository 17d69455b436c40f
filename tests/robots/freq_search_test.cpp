/*
 * Exercises the search that turns requested names into files to send, over its sources: alias
 * files, the REQUEST.IDX index, the file areas scanned when there is no index, and directories
 * named in a password list. A test builds directories and list files, runs Request, and compares
 * the sent names, the flags left in the entries and the log. The stages share the entries, so a
 * name settled by an alias no longer reaches the index. Log lines of several requests in one test
 * pile up until ClearLog.
 */
#include "robots/freq_search.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/data_access.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/clock.h"
#include "robots/request_idx.h"
#include "tests/support/robots/freq_fixture.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using Names = std::vector<std::string>;
using testing::FreqFixture;
using testing::FreqResult;

// In an alias file a single slash starts the password, so a slash within a path is written twice:
// "/t/x/" becomes "//t//x//", and ParseAliasLine folds the pairs back.
std::string Doubled(const std::string& path) {
  std::string out;
  for (char c : path) out += c == '/' ? std::string("//") : std::string(1, c);
  return out;
}

// Builds one index line. The kind is a number that becomes the first byte itself, so L(4, "x")
// starts with the control character 4 and not with the digit.
std::string L(char kind, const std::string& rest) { return std::string(1, kind) + rest + "\n"; }

class RequestSearch : public FreqFixture {
 protected:
  void SetUp() override {
    FreqFixture::SetUp();
    veldra::Setup.FileRequests.Groups1.add(1);
  }
  void PasswordList(const std::string& text) {
    veldra::Setup.FileRequests.PasswordList1.assign(Text("paths.pw", text));
  }
  void AliasFile(const std::string& text) { veldra::Setup.FreqAliasFile.assign(Text("alias.lst", text)); }
  // A test that does not call this has no REQUEST.IDX, so entries still open after the aliases
  // lead to the area scan and its extra log line.
  void Index(const std::string& text) { testing::WriteFile(tmp.file("REQUEST.IDX"), text); }
};

// ---- Path-password lists ----

TEST(PathPasswordLine, Forms) {
  struct Case {
    const char* line;
    bool taken;
    const char* dir;
    const char* password;
  };
  // The directory keeps its case and gains a closing slash if it has none; Key is its upper-case
  // form for comparing. The password is what follows the first blank or tab, without a leading
  // slash or comment, in upper case and cut to 20 characters. It may contain a blank, as in "WORDS
  // HERE".
  const Case cases[] = {
      {"/srv/Secret/ Hush", true, "/srv/Secret/", "HUSH"},
      {"  /srv/secret   /hush  ; the archive", true, "/srv/secret/", "HUSH"},
      {"/srv/open", true, "/srv/open/", ""},
      {"/srv/tab\tTabbed", true, "/srv/tab/", "TABBED"},
      {"c:\\files\\ pw", true, "c:\\files\\", "PW"},
      {"/srv/long averyveryverylongpassword1234", true, "/srv/long/", "AVERYVERYVERYLONGPAS"},
      {"/srv/two words here", true, "/srv/two/", "WORDS HERE"},
      {"; only a comment", false, "", ""},
      {"   ", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FreqPathPwRec e;
    ASSERT_EQ(ParsePathPasswordLine(c.line, e), c.taken);
    if (!c.taken) continue;
    EXPECT_EQ(e.Directory, c.dir);
    EXPECT_EQ(e.Key, UpperStr(c.dir));
    EXPECT_EQ(e.Password, c.password);
  }
}

// The limit holds over the lists together. The first file gives 2000 entries, its comments and
// blank lines not counting, so 48 of the second file's 49 fit: d2047 is the last and d2048 is
// dropped. A missing file or an empty name adds nothing and does not stop later loads.
TEST_F(RequestSearch, PathPasswordListsLoadAtMost2048Entries) {
  std::string first, second;
  for (int i = 0; i < 2000; ++i) first += "/srv/d" + std::to_string(i) + " P" + std::to_string(i) + "\n; comment\n\n";
  for (int i = 2000; i < 2049; ++i) second += "/srv/d" + std::to_string(i) + "/\n";
  FreqContext ctx;
  LoadPathPasswords(ctx, Text("first.pw", first));
  LoadPathPasswords(ctx, tmp.file("missing.pw"));
  LoadPathPasswords(ctx, "");
  LoadPathPasswords(ctx, Text("second.pw", second));
  ASSERT_EQ(ctx.PathPasswords.size(), kMaxPathPasswords);
  EXPECT_EQ(ctx.PathPasswords.back().Directory, "/srv/d2047/");
  // The lookup ignores case and a missing closing slash. An empty result means either an entry
  // without a password or no entry at all.
  EXPECT_EQ(PathPassword(ctx, "/SRV/D7"), "P7");
  EXPECT_EQ(PathPassword(ctx, "/srv/d2047/"), "");
  EXPECT_EQ(PathPassword(ctx, "/srv/d2048/"), "");
  EXPECT_EQ(PathPassword(ctx, "/srv/elsewhere/"), "");
}

// ---- Alias files ----

TEST(AliasLineForm, Parts) {
  struct Case {
    const char* line;
    bool taken;
    const char* name;
    Names paths;
    const char* password;
  };
  // Names and passwords become upper case, paths keep theirs, and names are cut to 20 characters.
  // In "///srv//a.txt" the first two slashes form the path "/", the third starts the password, and
  // the rest is taken as it stands, doubled slash included. A name without a path is refused, even
  // with a password.
  const Case cases[] = {
      {"@news //srv//a.txt //srv//b.zip /secret", true, "@NEWS", {"/srv/a.txt", "/srv/b.zip"}, "SECRET"},
      {"NEWS\t//srv//Mixed//*.TXT  ; comment /not", true, "NEWS", {"/srv/Mixed/*.TXT"}, ""},
      {"x ///srv//a.txt", true, "X", {"/"}, "SRV//A.TXT"},
      {"END //srv//a.txt /", true, "END", {"/srv/a.txt"}, ""},
      {"A_VERY_LONG_ALIAS_NAME_OVER_TWENTY c.txt", true, "A_VERY_LONG_ALIAS_NA", {"c.txt"}, ""},
      {"LONELY", false, "", {}, ""},
      {"LONELY /pw", false, "", {}, ""},
      {"   ; nothing", false, "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    AliasLine a;
    ASSERT_EQ(ParseAliasLine(c.line, a), c.taken);
    if (!c.taken) continue;
    EXPECT_EQ(a.Name, c.name);
    EXPECT_EQ(a.Paths, c.paths);
    EXPECT_EQ(a.Password, c.password);
  }
}

// The password is compared without regard to case. Sent names are spelled as on disk, while the
// refusals show the path as the alias file writes it. The entry's name is emptied once the alias
// has answered it, which keeps it out of the later searches.
TEST_F(RequestSearch, AliasWithDoubledSlashesAndPasswordSendsBothFiles) {
  const std::string docs = Dir("docs");
  File(docs, "Read.Me");
  File(docs, "guide.zip");
  AliasFile("@DOCS " + Doubled(docs) + "read.me " + Doubled(docs) + "GUIDE.ZIP /" + Secret("Hush42") + "\n");
  const FreqResult right = Request({Entry("@docs", "hush42")}, Unlisted());
  EXPECT_EQ(SentNames(right), (Names{"Read.Me", "guide.zip"}));
  EXPECT_TRUE(right.entries[0].Found);
  EXPECT_TRUE(right.entries[0].Name.empty());
  ASSERT_EQ(right.sent.size(), 2u);
  EXPECT_EQ(right.sent[0].Area.view(), "");  // alias files carry no area

  const FreqResult none = Request(Names{"@DOCS"}, Unlisted());
  EXPECT_TRUE(SentNames(none).empty());
  EXPECT_TRUE(none.entries[0].PasswordError);
  // Answered (or refused) by the alias, no entry is left for the index.
  EXPECT_EQ(Logged('#'), (Names{"  Send: " + docs + "Read.Me", "  Send: " + docs + "guide.zip",
                                "  Perr: " + docs + "read.me wrong password",
                                "  Perr: " + docs + "GUIDE.ZIP wrong password"}));
}

TEST_F(RequestSearch, AliasTakesThePasswordOfItsDirectoryAndTheListsOfItsRequester) {
  const std::string locked = Dir("locked"), open = Dir("open");
  File(locked, "A.TXT");
  File(open, "B.TXT");
  PasswordList(locked + " " + Secret("Lock99") + "\n");
  // B.TXT stands on both sides of the locked path on purpose. With a wrong password the first is
  // sent, then A.TXT and the second B.TXT are refused, because the locked directory's password
  // carries on to the paths after it.
  AliasFile("PAIR " + Doubled(open) + "B.TXT " + Doubled(locked) + "A.TXT " + Doubled(open) + "B.TXT\n");
  Text("listed.lst", "LISTED " + Doubled(open) + "*\n");
  veldra::Setup.FileRequests.AliasList2.assign(tmp.file("listed.lst"));
  // The first path has no password; the second's holds for it and the rest.
  const FreqResult wrong = Request({Entry("PAIR", "nope"), Entry("LISTED")}, Unlisted());
  EXPECT_EQ(SentNames(wrong), Names{"B.TXT"});
  EXPECT_TRUE(wrong.entries[0].PasswordError);
  EXPECT_EQ(Logged('#').size(), 4u);  // a send, two "  Perr: " lines and the missing index
  EXPECT_TRUE(HasLine("  Perr: " + locked + "A.TXT wrong password", '#'));
  EXPECT_TRUE(HasLine("  Not found: LISTED", '?'));  // the second alias file is for listed systems

  // LISTED matches just B.TXT, which PAIR has already sent. The file is not sent again, but the
  // entry still counts as found.
  const FreqResult right = Request({Entry("PAIR", "lock99"), Entry("LISTED")}, Listed());
  EXPECT_EQ(SentNames(right), (Names{"B.TXT", "A.TXT"}));  // B.TXT once
  EXPECT_TRUE(right.entries[1].Found);
}

// Three files match and the limit is two, so the third is left out. The limit then marks the
// unanswered entries, including BEFORE, which stands ahead of the alias in the request.
TEST_F(RequestSearch, AliasAtTheCountLimitLeavesTheOthersOverTheLimit) {
  const std::string dir = Dir("many");
  for (const char* n : {"1.TXT", "2.TXT", "3.TXT"}) File(dir, n);
  AliasFile("ALL " + Doubled(dir) + "*.TXT\n");
  veldra::Setup.FileRequests.MaxFiles1.set(2);
  const FreqResult r = Request(Names{"BEFORE", "ALL", "AFTER"}, Unlisted());
  EXPECT_EQ(SentNames(r), (Names{"1.TXT", "2.TXT"}));
  EXPECT_TRUE(r.entries[0].CountExceeded);
  EXPECT_FALSE(r.entries[1].CountExceeded);  // it found files
  EXPECT_TRUE(r.entries[2].CountExceeded);
  EXPECT_EQ(Logged('#'), (Names{"  Send: " + dir + "1.TXT", "  Send: " + dir + "2.TXT",
                                "Unable to open REQUEST.IDX file, scanning areas instead", "  Number limit: BEFORE",
                                "  Number limit: AFTER"}));
}

// ---- REQUEST.IDX ----

TEST_F(RequestSearch, WithoutAnIndexTheAreasAreScanned) {
  const std::string dir = Dir("area");
  File(dir, "A.ZIP");
  Areas({Area("AREA", 1, dir)});
  const FreqResult r = Request(Names{"A.ZIP"}, Unlisted());
  EXPECT_TRUE(HasLine("Unable to open REQUEST.IDX file, scanning areas instead", '#'));
  EXPECT_EQ(SentNames(r), Names{"A.ZIP"});
}

// No files are created in these directories, so names, sizes and dates can come from the index
// alone. The final "*.ZIP" also matches names already sent, which are not sent twice, and
// SAFE.ZIP, which is refused.
TEST_F(RequestSearch, IndexLinesAreOfferedByTheReadingRules) {
  const std::string a = Dir("a"), b = Dir("b"), locked = Dir("locked");
  Areas({Area("AREA_A", 1, a), Area("AREA_B", 1, a)});
  PasswordList(locked + " " + Secret("Zipper7") + "\n");
  std::string index = L(4, a + " AREA_A 1") + L(6, "Mixed.Zip 1000 1700000000") + L(6, "other.txt 5 6") +
                      // The same directory again under a compiled header: not offered twice.
                      L(4, a + " AREA_B 1") + L(6, "TWICE.ZIP 7 8") +
                      L(4, b + " GONE 1") + L(6, "GHOST.ZIP 1 1") + L(12, locked + " 0") + L(6, "SAFE.ZIP 1 1");
  Index(index);
  // The import appends what it brought in; the appended header counts again.
  CurFileEcho = std::make_unique<FileMGRrec>(Area("AREA_B", 1, a));
  ASSERT_TRUE(AddToRequestIdx("Fresh.Zip"));
  const FreqResult r = Request(Names{"MIXED.ZIP", "FRESH.ZIP", "TWICE.ZIP", "*.ZIP"}, Unlisted());
  // Names keep the index's case; the unknown tag sends nothing; the locked
  // directory wants a password.
  EXPECT_EQ(SentNames(r), (Names{"Mixed.Zip", "Fresh.Zip"}));
  ASSERT_EQ(r.sent.size(), 2u);
  EXPECT_EQ(r.sent[0].Size.get(), 1000);
  EXPECT_EQ(r.sent[0].FileDate.get(), 1700000000);
  EXPECT_EQ(r.sent[0].Area.view(), "AREA_A");
  EXPECT_EQ(r.sent[1].Size.get(), 0);
  EXPECT_EQ(r.sent[1].FileDate.get(), 0);
  EXPECT_EQ(r.sent[1].Area.view(), "AREA_B");
  EXPECT_FALSE(r.entries[2].Found);
  EXPECT_TRUE(HasLine("Unknown fileecho in REQUEST.IDX. Run VDRUTIL CompileRequestIdx to correct.", '!'));
  EXPECT_TRUE(HasLine("  Perr: " + locked + "SAFE.ZIP wrong password", '#'));
  EXPECT_FALSE(HasLine("Unable to open REQUEST.IDX file, scanning areas instead"));
}

// Being listed is not enough: the same index line refuses Listed() and serves Listed(true).
TEST_F(RequestSearch, ProtectedIndexDirectoryOnlyForListedSystemsWithAPassword) {
  const std::string dir = Dir("prot");
  Index(L(12, dir + " 2") + L(6, "P.ZIP 1 1"));
  struct Case {
    const char* who;
    FreqInfoRec info;
    bool sent;
  };
  for (const Case& c : {Case{"unlisted", Unlisted(), false}, Case{"listed", Listed(), false},
                        Case{"protected", Listed(true), true}}) {
    SCOPED_TRACE(c.who);
    EXPECT_EQ(SentNames(Request(Names{"P.ZIP"}, c.info)), c.sent ? Names{"P.ZIP"} : Names{});
  }
}

TEST_F(RequestSearch, IndexLooksAtTheClockEveryTenthLine) {
  const std::string dir = Dir("idx");
  Areas({Area("IDX", 1, dir)});
  std::string index = L(4, dir + " IDX 1");
  for (int i = 0; i < 30; ++i) index += L(6, "F" + std::to_string(i) + ".ZIP 1 1");
  Index(index);
  CurNode = std::make_unique<NodeMGRrec>();
  // This clears the whole record, so it has to come before the fields below are set.
  ZeroRecord(*CurNode);
  CurNode->AuthGroups.add(1);
  CurNode->TicWithFreq = true;
  NodeFound = true;
  // The first file sent takes forty minutes.
  hooks.SendRequestedFile = [](FreqContext&, const ToBeRepRec&, const FileMGRrec&) {
    platform::SetClockForTests(testing::kFreqNow + 40 * 60);
  };
  const FreqResult r = Request(Names{"*.ZIP"}, Listed());
  // Lines 2 to 9 were taken before the clock was looked at on line 10.
  EXPECT_EQ(r.sent.size(), 8u);
}

// ---- Fileecho areas and protected directories ----

TEST_F(RequestSearch, AreasAreSearchedOncePerDirectoryAndNeverPassingThrough) {
  const std::string shared = Dir("shared"), through = Dir("through"), locked = Dir("locked");
  File(shared, "S.ZIP");
  File(through, "T.ZIP");
  File(locked, "L1.ZIP");
  File(locked, "L2.ZIP");
  File(locked, "OTHER.TXT");
  testing::WriteFile(shared + "FILES.BBS", "S.ZIP  Shared file\n");
  // FIRST and SECOND share a directory, so S.ZIP is offered once, under the earlier area. T.ZIP
  // lies in a pass-through area and is not offered, and the area without a directory is passed
  // over without an error line.
  Areas({Area("FIRST", 1, shared), Area("SECOND", 1, shared, kFoBit14), Area("PASS", 1, through, kFoPassThrough),
         Area("LOCKED", 1, locked), Area("NODIR", 1, "")});
  PasswordList(locked + " " + Secret("Area51") + "\n");
  const FreqResult r = Request(Names{"*.ZIP"}, Unlisted());
  EXPECT_EQ(SentNames(r), Names{"S.ZIP"});
  ASSERT_EQ(r.sent.size(), 1u);
  EXPECT_EQ(r.sent[0].Area.view(), "FIRST");
  EXPECT_STREQ(r.sent[0].Description, "Shared file");
  // Every matching file of the locked area is refused on its own line; the
  // locked directory is not searched again as a protected one.
  EXPECT_EQ(Logged('#'), (Names{"Unable to open REQUEST.IDX file, scanning areas instead", "  Send: " + shared + "S.ZIP",
                                "  Perr: " + locked + "L1.ZIP wrong password",
                                "  Perr: " + locked + "L2.ZIP wrong password"}));
  // Refusals in an area are logged with '#', those in a protected directory with '!', so an empty
  // '!' list shows that the locked directory was not searched a second time.
  EXPECT_TRUE(Logged('!').empty());
}

// No areas exist here, so the files are reached through the password list alone. A wrong password
// gives one line for the whole directory, naming the first match, unlike an area, where each file
// is refused separately. GOLD2.ZIP comes before Gold.Zip because upper-case letters have lower
// byte values. A directory listed without a password is open to anyone.
TEST_F(RequestSearch, ProtectedDirectoriesWantTheirPassword) {
  const std::string vault = Dir("vault"), open = Dir("open");
  File(vault, "Gold.Zip");
  File(vault, "GOLD2.ZIP");
  File(open, "FREE.ZIP");
  PasswordList(vault + " /" + Secret("Bullion") + "\n" + open + "\n");
  const FreqResult wrong = Request({Entry("GOLD*.ZIP", "brass"), Entry("FREE.ZIP")}, Unlisted());
  EXPECT_EQ(SentNames(wrong), Names{"FREE.ZIP"});
  EXPECT_EQ(Logged('!'), Names{"  Perr: " + vault + "GOLD2.ZIP wrong password"});
  EXPECT_TRUE(wrong.entries[0].PasswordError);

  ClearLog();
  const FreqResult right = Request({Entry("gold*.zip", "bullion")}, Unlisted());
  EXPECT_EQ(SentNames(right), (Names{"GOLD2.ZIP", "Gold.Zip"}));
  ASSERT_EQ(right.sent.size(), 2u);
  EXPECT_EQ(right.sent[0].Area.view(), "");
  EXPECT_EQ(right.sent[0].Group, 0);
  EXPECT_TRUE(Logged('!').empty());
}

}  // namespace
}  // namespace veldra
