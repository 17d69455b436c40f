/*
 * Exercises the parts of FileFind that need no message base: splitting a subject into search
 * terms, recognising the robot as addressee, judging a date, reading an origin from a MSGID,
 * storing results, and the lists of areas and requests. GroupsOf runs the parser on a fresh
 * request and flattens its groups to strings, so whole subjects can be compared in a table.
 * Results live in a file that belongs to one FindRequestOBJ and goes when that object does. Areas,
 * requests, Setup and the captured log are shared state, so a test sets what it needs before the
 * call it checks.
 */
#include "robots/filefind_request.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "tests/support/robots/filefind_fixture.h"

namespace veldra {
namespace {

using testing::FileFindTest;
using testing::FindAreaRec;

class FindRequests_ : public FileFindTest {};

// The groups of a subject, each as "KIND:TEXT" terms joined by "&".
std::vector<std::string> GroupsOf(const std::string& subject) {
  FindRequestOBJ r;
  r.SearchText = subject;
  ParseSearchTerms(r);
  std::vector<std::string> out;
  // GroupCount tells how many groups are in use, so the walk is bounded by it and not by the size
  // of TermGroups.
  for (std::size_t g = 0; g < r.GroupCount; ++g) {
    std::string s;
    for (const FindTermRec& t : r.TermGroups[g]) {
      if (!s.empty()) s += "&";
      s += (t.Kind == ftMask ? "M:" : "D:") + t.Text;
    }
    out.push_back(s);
  }
  return out;
}

TEST_F(FindRequests_, SearchTerms) {
  using G = std::vector<std::string>;
  // The rows fix the limits. A term of two characters is dropped and one of three is kept. A mask
  // needs its three before the first star, so ABC* passes and AB*C does not. Four leading question
  // marks are accepted, five are not. A dropped term leaves its group intact: in ARJ AND AB AND
  // /DOCS the description still joins ARJ.
  struct Case {
    const char* subject;
    G groups;
  } cases[] = {
      {"AND ZIPTOOL", {"M:ZIPTOOL.*"}},
      {"arj or zip", {"M:ARJ.*", "M:ZIP.*"}},
      {"ARC AND /DOCS", {"M:ARC.*&D:DOCS"}},
      {"%AND ARC %AND /DOCS %OR LHA", {"M:ARC.*&D:DOCS", "M:LHA.*"}},
      {"/AB", {}},
      {"/ABC", {"D:ABC"}},
      {"\\ABC", {"D:ABC"}},
      {"\"zip tool\"", {"D:ZIP TOOL"}},
      {"/\"zip tool\"", {"D:ZIP TOOL"}},
      {"'zip tool'", {"D:ZIP TOOL"}},
      {"\"zip, tool\" ARJ", {"D:ZIP, TOOL", "M:ARJ.*"}},
      {"\"ab\"", {}},
      {"\"unclosed phrase", {"D:UNCLOSED PHRASE"}},
      {"AB", {}},
      {"ABC", {"M:ABC.*"}},
      {"*ABC", {}},
      {"A*BC", {}},
      {"AB*C", {}},
      {"ABC*", {"M:ABC*.*"}},
      {"?????", {}},
      {"????ABC", {"M:????ABC.*"}},
      {"?????ABC", {}},
      {"ZIP.ZIP", {"M:ZIP.ZIP"}},
      {"arj,zip;lha:rar", {"M:ARJ.*", "M:ZIP.*", "M:LHA.*", "M:RAR.*"}},
      {"AB AND ZIPTOOL", {"M:ZIPTOOL.*"}},
      {"ARJ AND AB AND /DOCS", {"M:ARJ.*&D:DOCS"}},
      {"  ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(GroupsOf(c.subject), c.groups) << c.subject;
  // Dropping a term that is too short is silent; none of the rows above may leave a log entry.
  EXPECT_TRUE(logged.empty());
}

// A mask is kept cut to 80 characters; it is judged as kept, so letters past
// the cut do not carry it.
TEST_F(FindRequests_, LongMaskIsJudgedAfterItsCut) {
  // The 93 characters are cut to AB and 78 stars. The C is lost with the tail, and the two letters
  // left are too few.
  EXPECT_EQ(GroupsOf("AB" + std::string(90, '*') + "C"), std::vector<std::string>{});
  // Four letters and 76 stars fill the 80 characters exactly, which is why the expected mask has
  // no .* after it.
  const std::string kept = "ABCD" + std::string(76, '*');
  EXPECT_EQ(GroupsOf("ABCD" + std::string(90, '*')), std::vector<std::string>{"M:" + kept});
  // What the fuzzer found: three control bytes before a run of stars.
  const std::string found = std::string("ARC \0\0\0\x03\0\0", 10) + std::string(101, '*') +
                            std::string("\0\0\0\0\0\0C\0\0\0\xAE\0p t2ol\"\0AND N\x04 \xA6\xB6 '", 30);
  // Literals that hold zero bytes need an explicit length, or std::string would stop at the first
  // zero. The 20 here counts the M: prefix and the closing .* too.
  EXPECT_EQ(GroupsOf(found), (std::vector<std::string>{"M:ARC.*", std::string("M:T2OL\"\0AND N\x04 \xA6\xB6 .*", 20)}));
}

TEST_F(FindRequests_, IgnoredExtensionsBecomeAnyExtension) {
  veldra::Setup.FileFindAnyExtension = true;
  EXPECT_EQ(GroupsOf("ZIPTOOL.ZIP ARJ.A"), (std::vector<std::string>{"M:ZIPTOOL.*", "M:ARJ.*"}));
  // Without its extension a name must still have enough characters.
  EXPECT_EQ(GroupsOf("AB.ZIP"), std::vector<std::string>{});
}

TEST_F(FindRequests_, ThirteenAlternativesKeepTwelveAndLogOnce) {
  FindRequestOBJ r;
  r.FromName = "Joe User";
  // MMMM and NNNN both ask for a group past the twelfth, yet one log entry is made. The /XYZ
  // belongs to the refused MMMM, so it must not slip into the group of LLLL, which keeps a single
  // term.
  r.SearchText = "AAAA BBBB CCCC DDDD EEEE FFFF GGGG HHHH IIII JJJJ KKKK LLLL MMMM AND /XYZ NNNN";
  ParseSearchTerms(r);
  ASSERT_EQ(r.GroupCount, 12);
  EXPECT_EQ(r.TermGroups[11].size(), 1u);
  EXPECT_EQ(r.TermGroups[11][0].Text, "LLLL.*");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, 512u);
  EXPECT_EQ(logged[0].mark, '!');
  EXPECT_NE(logged[0].text.find("Joe User"), std::string::npos);

  // An AND after the twelfth group still joins it.
  r.SearchText = "AAAA BBBB CCCC DDDD EEEE FFFF GGGG HHHH IIII JJJJ KKKK LLLL AND /XYZ";
  // The same request is parsed a second time, so the parser has to replace the old groups. Had the
  // earlier LLLL stayed, the last group would hold three terms, not two.
  ParseSearchTerms(r);
  ASSERT_EQ(r.GroupCount, 12);
  EXPECT_EQ(r.TermGroups[11].size(), 2u);
}

TEST_F(FindRequests_, Addressee) {
  // Area 1 answers under the main AKA, 2:280/1, and area 2 under the AKA with index 1, 2:280/5. An
  // address after the robot's name has to be that of the area in question.
  InstallFindAreas({FindAreaRec("A main", MsgBaseKind::Msg, "/m/"),
                    [] {
                      AreaMGRRec a = FindAreaRec("B aka", MsgBaseKind::Msg, "/n/");
                      a.AkaIndex = 1;
                      return a;
                    }()});
  ASSERT_EQ(FindAreaCount, 2);
  // VELDRA may carry an address, AUTOFIND may not. The address has to be written as the robot
  // writes it: 2:280/1.0 is refused although point 0 is the node itself. Area 3 does not exist and
  // yields false.
  struct Case {
    const char* to;
    std::uint16_t area;
    bool robot;
  } cases[] = {
      {"VELDRA", 1, true},          {"VELDRA+", 1, true},          {"AUTOFIND", 1, true},
      {"VELDRAX", 1, false},        {"ALL", 1, false},             {"VELDRA 2:280/1", 1, true},
      {"VELDRA+ 2:280/1", 1, true}, {"VELDRA 2:280/1", 2, false},  {"VELDRA 2:280/5", 2, true},
      {"VELDRA  2:280/5", 2, true}, {"AUTOFIND 2:280/1", 1, false}, {"VELDRA 2:280/1.0", 1, false},
      {"MR VELDRA 2:280/1", 1, false}, {"VELDRA 2:280/1", 3, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsFileFindAddressee(c.to, c.area), c.robot) << c.to << " in " << c.area;
}

// A message is old when its age exceeds the limit: at a limit of 1, 4 March still passes and 3
// March does not. A limit of 0 switches the test off. A date that cannot be read counts as not
// old, so the request is kept.
TEST_F(FindRequests_, AgeOfFidoNetDates) {
  // Today is 2024-03-05.
  struct Case {
    const char* date;
    std::uint8_t maxAge;
    bool old;
  } cases[] = {
      {"05 Mar 24  14:07:09", 1, false}, {"03 Mar 24  14:07:09", 1, true},  {"04 Mar 24  00:00:00", 1, false},
      {"01 Jan 79  00:00:00", 1, false}, {"31 Dec 80  00:00:00", 200, true}, {"01 Jan 80  00:00:00", 0, false},
      {"xx Jan 20  00:00:00", 1, false}, {"01 Foo 20  00:00:00", 1, false}, {"01 Jan yy  00:00:00", 1, false},
      {"Tue  5 Mar 24 14:07", 1, false}, {"  01 jan 2020 10:00:00  ", 30, true}, {"", 5, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsMessageTooOld(2024, 3, 5, c.date, c.maxAge), c.old) << c.date;
}

TEST_F(FindRequests_, MsgIdAndOrigin) {
  EXPECT_EQ(MsgIdFromText("Hi\r\x01MSGID: 2:280/7.3@fidonet 1a2b3c4d\r\x01PID: X\rtext"),
            "2:280/7.3@fidonet 1a2b3c4d");
  // The MSGID may end with the text instead of a carriage return, but without the leading control
  // byte the line is ordinary text.
  EXPECT_EQ(MsgIdFromText("\x01MSGID: 1:2/3 abc"), "1:2/3 abc");
  EXPECT_EQ(MsgIdFromText("MSGID: 1:2/3 abc"), "");

  // Starting from 9:9/9.9 makes leftovers visible: an address without a point must reset the point
  // to 0. The same variable is carried through the calls, since an empty MSGID has to leave the
  // earlier origin as it was.
  netaddress origin = MakeNetAddress(9, 9, 9, 9);
  OriginFromMsgId(origin, "2:280/7.3@fidonet 1a2b3c4d");
  EXPECT_TRUE(CompareNetAddress(origin, MakeNetAddress(2, 280, 7, 3)));
  OriginFromMsgId(origin, " 3:5/6 00000001");
  EXPECT_TRUE(CompareNetAddress(origin, MakeNetAddress(3, 5, 6, 0)));
  OriginFromMsgId(origin, "281/4 1");  // the zone from the main AKA
  EXPECT_TRUE(CompareNetAddress(origin, MakeNetAddress(2, 281, 4, 0)));
  OriginFromMsgId(origin, "");
  EXPECT_TRUE(CompareNetAddress(origin, MakeNetAddress(2, 281, 4, 0)));
}

FindResultRec Result(const std::string& name, std::uint16_t area) {
  FindResultRec r;
  ZeroRecord(r);
  r.FileName.assign(name);
  r.AreaNumber = area;
  r.Size = 100;
  return r;
}

TEST_F(FindRequests_, ResultsAreOrderedByAreaAndStopAtAHundred) {
  std::string path;
  {
    // The inner block ends the life of the request, so that the check after it can see whether the
    // file has gone.
    FindRequestOBJ r;
    EXPECT_EQ(r.OpenResults(), 2);  // no file before the first result
    // The results arrive out of area order. Within one area the order of arrival is kept, so C1
    // stays before C2.
    const std::pair<const char*, std::uint16_t> found[] = {{"C1", 3}, {"A1", 1}, {"C2", 3}, {"B1", 2}, {"A2", 1}};
    for (const auto& [name, area] : found) r.AddResult(Result(name, area));
    path = r.ResultFileName();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(platform::DirPart(path), SetupDir);
    platform::FileInfo info;
    ASSERT_EQ(platform::StatPath(path, info), 0);
    EXPECT_EQ(info.mode & 0777, 0600u);
    // The file holds bare records with no header, so five results make five record sizes.
    EXPECT_EQ(info.size, 5 * sizeof(FindResultRec));
    EXPECT_EQ(r.OpenResults(), 0);
    std::vector<std::string> order;
    FindResultRec got;
    // Results are numbered from 1 to ResultCount; 0 and a number past the end both make ReadResult
    // return false.
    for (std::size_t n = 1; n <= r.ResultCount; ++n) {
      ASSERT_TRUE(r.ReadResult(got, n));
      order.push_back(got.FileName.str());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"A1", "A2", "B1", "C1", "C2"}));
    EXPECT_FALSE(r.ReadResult(got, 6));
    EXPECT_FALSE(r.ReadResult(got, 0));

    // Five results are stored already, so X0 to X94 fill the remaining 95 places and the last five
    // are dropped. Area 9 sorts after the others, which puts X94 at place 100.
    for (int i = 0; i < 100; ++i) r.AddResult(Result("X" + std::to_string(i), 9));
    EXPECT_EQ(r.ResultCount, 100);
    ASSERT_TRUE(r.ReadResult(got, 100));
    EXPECT_EQ(got.FileName.str(), "X94");
  }
  EXPECT_FALSE(testing::Exists(path));  // the request took its file with it
}

TEST_F(FindRequests_, ResultFileNeverTakesAnExistingNameAndGoesInTheWorkDirectory) {
  platform::MakeDirPath(dir.dir() + "work");
  veldra::Setup.WorkPath.assign(dir.dir() + "work");
  // Both requests are alive at once, so their files exist side by side and the names have to
  // differ.
  FindRequestOBJ a, b;
  a.AddResult(Result("A", 1));
  b.AddResult(Result("B", 1));
  ASSERT_NE(a.ResultFileName(), b.ResultFileName());
  EXPECT_EQ(platform::DirPart(a.ResultFileName()), dir.dir() + "work/");
  a.EraseResults();
  EXPECT_FALSE(testing::Exists(a.ResultFileName()));
  EXPECT_NE(a.OpenResults(), 0);

  // Without a work directory to create it in, nothing is stored.
  veldra::Setup.WorkPath.assign(dir.dir() + "missing");
  FindRequestOBJ c;
  c.AddResult(Result("C", 1));
  EXPECT_EQ(c.ResultCount, 0);
  EXPECT_EQ(c.OpenResults(), 3);
}

TEST_F(FindRequests_, LoadFindAreasTakesTheEnabledOnes) {
  // The disabled area gets no number: C is third in the list but becomes area 2. Area numbers
  // start at 1, and a number outside the range gives a null pointer.
  AreaMGRRec off = FindAreaRec("Off", MsgBaseKind::Jam, "/j/");
  off.Disabled = true;
  InstallFindAreas({FindAreaRec("A", MsgBaseKind::Msg, "/m/"), off, FindAreaRec("C", MsgBaseKind::Pkt, "", {1}, 40)});
  ASSERT_EQ(FindAreaCount, 2);
  EXPECT_EQ(FindArea(1)->Name.str(), "A");
  EXPECT_EQ(FindArea(1)->MaxAge, 15);
  EXPECT_EQ(FindArea(2)->Name.str(), "C");
  EXPECT_EQ(FindArea(2)->MaxAge, 40);
  EXPECT_EQ(FindArea(0), nullptr);
  EXPECT_EQ(FindArea(3), nullptr);
  FreeFindAreas();
  EXPECT_EQ(FindAreaCount, 0);

  // No AREAS.VDR: no area.
  platform::RemoveFile(SetupDir + "AREAS.VDR");
  LoadFindAreas();
  EXPECT_EQ(FindAreaCount, 0);
}

TEST_F(FindRequests_, AtMost255AreasAreUsed) {
  std::vector<AreaMGRRec> areas;
  // The names run from A000 to A256. Area 255 is therefore A254, and the two areas left over share
  // one log entry.
  for (int i = 0; i < 257; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "A%03d", i);
    areas.push_back(FindAreaRec(name, MsgBaseKind::Msg, "/m/"));
  }
  InstallFindAreas(areas);
  EXPECT_EQ(FindAreaCount, 255);
  EXPECT_EQ(FindArea(255)->Name.str(), "A254");
  EXPECT_EQ(Logged('!').size(), 1u);
}

TEST_F(FindRequests_, CollectionHoldsAHundred) {
  // The list takes over each request through its unique_ptr. At a hundred it refuses the next one
  // and reports that by returning false.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(InsertFindRequest(std::make_unique<FindRequestOBJ>()));
  EXPECT_TRUE(FindRequestsFull());
  EXPECT_FALSE(InsertFindRequest(std::make_unique<FindRequestOBJ>()));
  EXPECT_EQ(FindRequests.size(), 100u);
  FreeFindRequests();
  EXPECT_TRUE(FindRequests.empty());
}

}  // namespace
}  // namespace veldra
