/*
 * Checks file requests from the incoming names to the response list, first as whole requests and
 * then through single FreqContext steps. The tests lay out areas of real files, set limits and
 * groups in the global Setup, and call Request, which gives back the response lines, the work list
 * records and the entries as they ended. Hooks stand in for the service, command, magic and TIC
 * steps and show when each is reached. Setup, CurNode, NodeFound and the test clock are shared
 * state, so a test that runs several requests puts them back between rounds.
 */
#include "robots/freq.h"

#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/data_access.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "robots/freq_request.h"
#include "tests/support/robots/freq_fixture.h"
#include "tests/support/tempdir.h"
#include "tic/run_stats.h"

namespace veldra {
namespace {

using Names = std::vector<std::string>;
using testing::FreqFixture;
using testing::FreqResult;

class FileRequest : public FreqFixture {
 protected:
  void SetUp() override {
    FreqFixture::SetUp();
    veldra::Setup.FileRequests.Groups1.add(1);
    files = Dir("files");
  }
  // The requester as a known node of the node file.
  void KnownNode(const GroupArray& groups, bool ticWithFreq = false) {
    // The node goes straight into the globals and no node file is written, so a test can change
    // CurNode between two requests.
    CurNode = std::make_unique<NodeMGRrec>();
    ZeroRecord(*CurNode);
    CurNode->Address = MakeNetAddress(2, 280, 5);
    CurNode->AuthGroups = groups;
    CurNode->TicWithFreq = ticWithFreq;
    NodeFound = true;
  }
  // Lists the work lists still present in the temporary directory. A request has to remove its
  // own, whether it succeeds or fails.
  std::vector<std::string> WorkListsLeft() {
    std::vector<std::string> names, left;
    platform::ListDirectory(tmp.path(), names);
    for (const std::string& n : names)
      if (n.starts_with("RP") && n.ends_with(".$$$")) left.push_back(n);
    return left;
  }
  std::string files;
};

// ---- Limits and the send step ----

TEST_F(FileRequest, LimitsRefuseAtTheLimitAndAcceptBelowIt) {
  struct Case {
    const char* what;
    std::function<void()> limit;
    std::int32_t baud;
    std::vector<std::size_t> sizes;  // F0.ZIP, F1.ZIP, ... requested in this order
    std::vector<bool> sent;
    std::string refusal;  // the line of the first file refused
  };
  const Case cases[] = {
      // The total in whole kilobytes must stay below the limit.
      {"size", [] { veldra::Setup.FileRequests.MaxKB1.set(100); }, 0, {102400, 102399}, {false, true}, "  Size limit: "},
      // At 9000 bps a minute carries 60000 bytes.
      {"time", [] { veldra::Setup.FileRequests.MaxMinutes1 = 1; }, 9000, {60000, 59999}, {false, true}, "  Time limit: "},
      {"count", [] { veldra::Setup.FileRequests.MaxFiles1.set(2); }, 0, {10, 10, 10}, {true, true, false}, "  Number limit: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh options drop the limit of the previous case, but the group set goes with them and has
    // to be added again.
    veldra::Setup.FileRequests = FreqOptions{};
    veldra::Setup.FileRequests.Groups1.add(1);
    c.limit();
    // File names repeat from case to case with other sizes, so each case has its own directory.
    const std::string dir = Dir(std::string("limit-") + c.what);
    Names names, expected;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      names.push_back("F" + std::to_string(i) + ".ZIP");
      File(dir, names.back(), c.sizes[i]);
      if (c.sent[i]) expected.push_back(names.back());
    }
    Areas({Area("LIMITS", 1, dir)});
    FreqInfoRec info = Unlisted();
    info.Baud = c.baud;
    ClearLog();
    const FreqResult r = Request(names, info);
    EXPECT_EQ(SentNames(r), expected);
    for (std::size_t i = 0; i < c.sent.size(); ++i) {
      EXPECT_EQ(r.entries[i].Found, c.sent[i]) << i;
      if (c.sent[i]) continue;
      // The number limit line gives the name alone, while the size and time lines give the full
      // path of the file.
      const std::string where = c.refusal == "  Number limit: " ? names[i] : dir + names[i];
      EXPECT_TRUE(HasLine(c.refusal + where, '#')) << i;
      EXPECT_FALSE(HasLine("  Not found: " + names[i])) << "a refused entry is reported by its limit";
    }
  }
}

TEST_F(FileRequest, NameGoesOnceMaskKeepsCollectingPlainNameStops) {
  const std::string a = Dir("a"), b = Dir("b");
  File(a, "SAME.ZIP");
  File(b, "SAME.ZIP");
  File(b, "OTHER.ZIP");
  Areas({Area("AREA_A", 1, a), Area("AREA_B", 1, b)});
  const FreqResult r = Request(Names{"SAME.ZIP", "*.ZIP"}, Unlisted());
  // The plain name was sent from the first directory and became complete;
  // the mask found it again (already sent: found, nothing sent twice) and
  // went on collecting.
  EXPECT_EQ(r.response.size(), 3u);
  // The SAME.ZIP in the second directory is a different file, but sent files are remembered by
  // name without the path, so it is left out.
  EXPECT_EQ(r.response[1], "+" + a + "SAME.ZIP");
  EXPECT_EQ(r.response[2], "+" + b + "OTHER.ZIP");
  EXPECT_TRUE(r.entries[0].Complete);
  EXPECT_TRUE(r.entries[1].Found);
  EXPECT_FALSE(r.entries[1].Complete);
  EXPECT_EQ(RunCounters.RequestFilesSent, 2u);
  // One report covers the whole request, however many names it has.
  EXPECT_EQ(reportsToRequester, 1);
}

TEST_F(FileRequest, RequestedNamesFindOnDiskNamesWhateverTheirCase) {
  File(files, "File1.Zip");
  File(files, "readme.txt");
  Areas({Area("FILES", 1, files)});
  const FreqResult r = Request(Names{"file1.zip", "README.*"}, Unlisted());
  // The spelling found on disk must go into the response list, because on a case-sensitive file
  // system the mailer could not open the requested spelling.
  EXPECT_EQ(SentNames(r), (Names{"File1.Zip", "readme.txt"}));
  ASSERT_EQ(r.sent.size(), 2u);
  EXPECT_EQ(r.sent[0].FileName.view(), "File1.Zip");
  EXPECT_TRUE(HasLine("  Send: " + files + "File1.Zip", '#'));
}

TEST_F(FileRequest, EmailRequestHasNoTimeLimitAndNoReportPacket) {
  File(files, "ONE.ZIP", 50000);
  File(files, "TWO.ZIP", 50000);
  Areas({Area("FILES", 1, files)});
  veldra::Setup.FileRequests.MaxMinutes1 = 1;
  // E-mail requests have a count limit of their own, which the second file runs into.
  veldra::Setup.FileRequests.MailMaxFiles.set(1);
  // Forty minutes pass before the searches: a mailer session has used its
  // time, an e-mail request has none to use.
  hooks.ProcessServiceRequest = [](FreqContext&) { platform::SetClockForTests(testing::kFreqNow + 40 * 60); };
  FreqInfoRec email = ByEmail();
  // At 300 / 9 bytes a second, 50000 bytes take 1500 seconds or 25 minutes, far over the one
  // minute set above, which must not matter here.
  email.Baud = 300;
  const FreqResult byMail = Request(Names{"ONE.ZIP", "TWO.ZIP"}, email);
  EXPECT_EQ(byMail.response, Names{"+" + files + "ONE.ZIP"});
  EXPECT_TRUE(byMail.entries[1].CountExceeded);

  // The hook moved the clock forward during the first request. It goes back so that the session
  // starts its own forty minutes.
  platform::SetClockForTests(testing::kFreqNow);
  const FreqResult bySession = Request(Names{"ONE.ZIP"}, Unlisted());
  // Forty minutes are past the 36 a session has, so the searches do not run and only the report
  // packet is listed.
  ASSERT_EQ(bySession.response.size(), 1u);
  EXPECT_TRUE(bySession.response[0].ends_with(".pkt"));
  EXPECT_FALSE(bySession.entries[0].Found);
  EXPECT_TRUE(HasLine("  Not found: ONE.ZIP", '?'));
}

TEST_F(FileRequest, WorkListRecordHoldsTheDocumentedFields) {
  File(files, "File1.Zip", 4321);
  platform::SetModTime(files + "File1.Zip", 1700000000);
  // The description is matched although FILES.BBS spells the name in another case than the disk.
  testing::WriteFile(files + "FILES.BBS", "FILE1.ZIP  A fine file\n");
  FileMGRrec area = Area("FILES", 1, files);
  area.FileCost.set(1.5);
  area.CostUnit = 1;
  Areas({area});
  FreqInfoRec info = Unlisted();
  info.Baud = 9600;
  const FreqResult r = Request(Names{"FILE1.ZIP"}, info);
  ASSERT_EQ(r.sent.size(), 1u);
  // A copy, because the checked ranges are overwritten with zeros at the end.
  ToBeRepRec rec = r.sent[0];
  auto* b = reinterpret_cast<std::uint8_t*>(&rec);
  // The fields lie at fixed byte offsets that need not be aligned, so values are copied out
  // instead of read through a cast pointer.
  auto i32 = [&](std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, b + at, 4);
    return v;
  };
  auto f64 = [&](std::size_t at) {
    double v;
    std::memcpy(&v, b + at, 8);
    return v;
  };
  // Strings in the record start with a length byte, and the characters follow it without a
  // terminator.
  auto str = [&](std::size_t at) { return std::string(reinterpret_cast<char*>(b + at + 1), b[at]); };
  EXPECT_EQ(str(0), "File1.Zip");
  EXPECT_EQ(i32(256), 4321);
  EXPECT_EQ(i32(260), 1700000000);
  // Four 16-bit words, low byte first: 2, then 24 + 1 * 256 = 280, then 1, then 0.
  const std::uint8_t aka[8] = {2, 0, 24, 1, 1, 0, 0, 0};  // 2:280/1
  EXPECT_EQ(std::memcmp(b + 264, aka, 8), 0);
  EXPECT_EQ(std::memcmp(b + 272, aka, 8), 0);
  EXPECT_EQ(b[280], 1);
  EXPECT_EQ(str(281), "FILES");
  EXPECT_EQ(str(362), "Files of FILES");
  EXPECT_EQ(f64(694), 0.0);
  EXPECT_EQ(f64(702), 1.5);
  EXPECT_EQ(b[710], 1);
  // Minutes to send at 9 bits a byte: 9600 / 9 is about 1066.7 bytes a second, so 4321 bytes take
  // about 4.05 seconds, or 0.0675 minutes.
  EXPECT_DOUBLE_EQ(f64(714), 4321 / (9600 / 9.0) / 60);
  // Unlike the other texts, the description has no length byte and ends with a zero.
  EXPECT_STREQ(reinterpret_cast<char*>(b + 748), "A fine file");
  // Every other byte is 0.
  for (auto [at, n] : {std::pair<std::size_t, std::size_t>{0, 256}, {256, 8}, {264, 16}, {280, 1}, {281, 81},
                       {362, 51}, {702, 8}, {710, 1}, {714, 8}, {748, 2001}})
    std::memset(b + at, 0, n);
  // The double at 694 was not cleared above because 0.0 is already all zero bytes. A stray byte in
  // an unused area or behind the end of a string fails the count.
  EXPECT_EQ(std::count(b, b + sizeof rec, 0), static_cast<long>(sizeof rec));
}

TEST_F(FileRequest, ResponseListStyles) {
  File(files, "File1.Zip");
  Areas({Area("FILES", 1, files)});
  struct Case {
    std::uint8_t style;
    const char* packet;  // prefix of the report packet (send and delete)
    const char* file;    // prefix of a found file (send)
  };
  // Styles 0 and 3 give the same prefixes. They differ only in how backslashes in a path are
  // written, which these paths do not contain, hence the direct calls below.
  for (const Case& c : {Case{0, "-", "+"}, Case{1, "^", ""}, Case{2, "-", ""}, Case{3, "-", "+"}}) {
    SCOPED_TRACE(int(c.style));
    veldra::Setup.FileRequests.ResponseListStyle = c.style;
    const FreqResult r = Request(Names{"FILE1.ZIP"}, Unlisted());
    ASSERT_EQ(r.response.size(), 2u);
    EXPECT_TRUE(r.response[0].starts_with(c.packet + outbound)) << r.response[0];
    EXPECT_TRUE(r.response[0].ends_with(".pkt"));
    EXPECT_EQ(r.response[1], c.file + files + "File1.Zip");
  }
  FreqContext ctx;
  veldra::Setup.FileRequests.ResponseListStyle = 3;
  // Only the separators change; the drive letter and the closing slash stay.
  EXPECT_EQ(ctx.ResponsePath("c:\\files\\new\\"), "c:/files/new/");
  veldra::Setup.FileRequests.ResponseListStyle = 0;
  EXPECT_EQ(ctx.ResponsePath("c:\\files\\"), "c:\\files\\");
}

TEST_F(FileRequest, OutsideNamesAreRefusedAndSendNothing) {
  // setup.vdr lies one level above the area, x in a directory below it.
  testing::WriteFile(tmp.file("setup.vdr"), "the setup");
  Dir("files/sub");
  File(files + "sub/", "x");
  File(files, "KEEP.ZIP");
  Areas({Area("FILES", 1, files)});
  // The index names two of the outside files next to the proper one, so being listed there must
  // not get a name past the refusal.
  testing::WriteFile(tmp.file("REQUEST.IDX"), std::string("\x0c") + files + " 0\n\x06../setup.vdr\n\x06sub/x\n\x06KEEP.ZIP\n");
  // One name for each way out of the area: up, absolute, down, with a backslash, the parent itself
  // and a drive letter.
  const Names refused{"../setup.vdr", "/etc/passwd", "sub/x", "a\\b", "..", "C:SETUP.VDR"};
  // The one file the mask finds fills the count: a refused name is still
  // answered as not found, not as over the limit.
  veldra::Setup.FileRequests.MaxFiles1.set(1);
  Names names = refused;
  names.push_back("*");
  const FreqResult r = Request(names, Unlisted());
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_TRUE(HasLine("  Refused: " + refused[i], '?')) << refused[i];
    EXPECT_TRUE(r.entries[i].Refused);
    EXPECT_FALSE(r.entries[i].Found);
  }
  // The refusal line above keeps the name as typed, while this one has it in capitals: names are
  // refused before they are upper-cased and reported afterwards.
  EXPECT_TRUE(HasLine("  Not found: ../SETUP.VDR", '?'));
  EXPECT_FALSE(r.entries[0].CountExceeded);
  // The mask takes what the directory holds, never what lies beside or below.
  EXPECT_EQ(SentNames(r), Names{"KEEP.ZIP"});
}

TEST_F(FileRequest, OnlyPlainFilesOfAnAreaAreSent) {
  // A link in an area would hand the mailer whatever it names.
  testing::WriteFile(tmp.file("secret"), "not for requesters");
  // The link has a matching name and a readable target, so only the check of the file type can
  // stop it.
  ASSERT_EQ(::symlink(tmp.file("secret").c_str(), (files + "LINK.ZIP").c_str()), 0);
  File(files, "KEEP.ZIP");
  Areas({Area("FILES", 1, files)});
  const FreqResult r = Request(Names{"LINK.ZIP", "*.ZIP"}, Unlisted());
  EXPECT_TRUE(HasLine("  Not sending " + files + "LINK.ZIP: not a plain file", '!'));
  // The entry stays unfound, and the mask skips the link as well but goes on to KEEP.ZIP.
  EXPECT_FALSE(r.entries[0].Found);
  EXPECT_EQ(SentNames(r), Names{"KEEP.ZIP"});
}

// ---- The request and its work files ----

TEST_F(FileRequest, TwoRequestsAtOnceHaveTwoWorkLists) {
  File(files, "A.ZIP");
  File(files, "B.ZIP");
  Areas({Area("FILES", 1, files)});
  bool inner = false;
  std::string outerName, innerName;
  // This hook is entered twice: the outer request starts a second one from inside it, and that one
  // comes back here with inner set, notes its list name and returns. Without the flag the requests
  // would nest without end.
  hooks.SendMagicRequestFiles = [&](FreqContext& ctx) {
    if (inner) {
      innerName = ctx.WorkListName;
      return;
    }
    inner = true;
    outerName = ctx.WorkListName;
    platform::FileInfo info;
    ASSERT_EQ(platform::StatPath(outerName, info), 0);
    // The work list exists while the request runs and is readable and writable by its owner only.
    EXPECT_EQ(info.mode & 0777, 0600u);
    // A second session asks while this one is still being answered.
    std::vector<FreqEntryRec> second{Entry("B.ZIP")};
    FreqInfoRec other = Unlisted();
    // With the same response list the inner request would write into the file of the outer one.
    other.ResponseList = tmp.file("second.lst");
    ProcessFileRequest(second, 0, "", other);
    EXPECT_TRUE(second[0].Found);
    // When the inner request cleans up, it must not take the list the outer one is still using.
    EXPECT_TRUE(testing::Exists(outerName));
  };
  const FreqResult r = Request(Names{"A.ZIP"}, Unlisted());
  EXPECT_NE(outerName, innerName);
  EXPECT_FALSE(innerName.empty());
  // Each list held its own request's file (the watcher read both).
  ASSERT_EQ(r.sent.size(), 2u);
  EXPECT_EQ(r.sent[0].FileName.view(), "A.ZIP");
  EXPECT_EQ(r.sent[1].FileName.view(), "B.ZIP");
  EXPECT_TRUE(WorkListsLeft().empty());
}

TEST_F(FileRequest, WorkFilesThatCannotBeMadeStopTheRequest) {
  File(files, "A.ZIP");
  Areas({Area("FILES", 1, files)});
  {  // The response list names a directory.
    FreqInfoRec info = Unlisted();
    // A directory cannot be opened for writing as a file, so creating the response list fails.
    info.ResponseList = outbound;
    const FreqResult r = Request(Names{"A.ZIP"}, info);
    const Names errors = Logged('?');
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Unable to create response file: " + outbound + ", IO error ")) << errors[0];
    // The request ends before any search, although A.ZIP is there to be found.
    EXPECT_FALSE(r.entries[0].Found);
    EXPECT_TRUE(WorkListsLeft().empty());
  }
  ClearLog();
  {  // The setup directory is gone.
    // The work list is created in the setup directory, so a missing directory makes that step
    // fail.
    SetupDir = tmp.dir() + "gone/";
    const FreqResult r = Request(Names{"A.ZIP"}, Unlisted());
    EXPECT_EQ(Logged(), Names{"Unable to create temporary file list, IO error 3"});
    EXPECT_TRUE(r.response.empty());
    EXPECT_TRUE(testing::Exists(tmp.file("response.lst")) || r.response.empty());
  }
  // Neither failure gets as far as writing a report.
  EXPECT_EQ(reportsToRequester, 0);
}

TEST_F(FileRequest, ReportAndItsCopyByCcMode) {
  File(files, "A.ZIP");
  Areas({Area("FILES", 1, files)});
  struct Case {
    std::uint8_t cc;
    Names names;
    int copies;
  };
  // Mode 0 makes no copy, 1 makes one each time, 2 only when a name was not found. An unknown mode
  // such as 7 makes none, even with a missing file.
  for (const Case& c : {Case{0, {"A.ZIP"}, 0}, Case{1, {"A.ZIP"}, 1}, Case{2, {"A.ZIP"}, 0}, Case{2, {"A.ZIP", "NONE.ZIP"}, 1},
                        Case{7, {"NONE.ZIP"}, 0}}) {
    SCOPED_TRACE(int(c.cc));
    veldra::Setup.FileRequests.ReportCopyMode = c.cc;
    reportsToRequester = reportCopies = 0;
    Request(c.names, Unlisted());
    EXPECT_EQ(reportsToRequester, 1);
    EXPECT_EQ(reportCopies, c.copies);
  }
  // Entries that request commands answered need no report.
  KnownNode(GroupArray{});
  hooks.ProcessRequestCommand = [](FreqContext& ctx) {
    for (FreqEntryRec* e : ctx.Entries) {
      // An emptied name takes the entry out of the searches, and Answered keeps it out of the
      // report. With no other entry left, even copy mode 1 produces nothing.
      e->Name.clear();
      e->Found = e->Answered = true;
    }
  };
  reportsToRequester = reportCopies = 0;
  veldra::Setup.FileRequests.ReportCopyMode = 1;
  Request(Names{"%LIST"}, Listed());
  EXPECT_EQ(reportsToRequester, 0);
  EXPECT_EQ(reportCopies, 0);
}

TEST_F(FileRequest, GroupSetsOfEachKindOfRequester) {
  std::vector<FileMGRrec> areas;
  // Area, directory and file all carry the group number, so the sent names show directly which
  // groups were open.
  for (std::uint8_t g = 1; g <= 4; ++g) {
    const std::string dir = Dir("g" + std::to_string(g));
    File(dir, "G" + std::to_string(g) + ".ZIP");
    areas.push_back(Area("GROUP" + std::to_string(g), g, dir));
  }
  Areas(areas);
  // Together with group 1 from SetUp, the sets add up: a listed system gets 1 and 2, a protected
  // one 1, 2 and 3.
  veldra::Setup.FileRequests.Groups2.add(2);
  veldra::Setup.FileRequests.Groups3.add(3);
  veldra::Setup.PublicGroups.add(4);
  GroupArray nodeGroups{};
  nodeGroups.add(2);
  struct Case {
    const char* who;
    FreqInfoRec info;
    bool known;
    Names sent;
  };
  const Case cases[] = {
      {"unlisted", Unlisted(), false, {"G1.ZIP"}},
      {"listed", Listed(), false, {"G1.ZIP", "G2.ZIP"}},
      {"protected", Listed(true), false, {"G1.ZIP", "G2.ZIP", "G3.ZIP"}},
      {"known node", Unlisted(), true, {"G2.ZIP", "G4.ZIP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    // Clears the node that an earlier case may have set, which would otherwise replace the groups
    // of this one.
    NodeFound = false;
    if (c.known) KnownNode(nodeGroups);
    EXPECT_EQ(SentNames(Request(Names{"*.ZIP"}, c.info)), c.sent);
  }
}

TEST_F(FileRequest, StepsOfTheOtherSideRunInTheirPlaces) {
  File(files, "A.ZIP");
  Areas({Area("FILES", 1, files)});
  Names seenByService;
  int commands = 0, tics = 0;
  hooks.ProcessServiceRequest = [&](FreqContext& ctx) {
    for (FreqEntryRec* e : ctx.Entries) seenByService.push_back(e->Name);
  };
  hooks.ProcessRequestCommand = [&](FreqContext&) { ++commands; };
  // Called with the record of a sent file and the area it came from, and only for a known node
  // with TicWithFreq set.
  hooks.SendRequestedFile = [&](FreqContext&, const ToBeRepRec& sent, const FileMGRrec& area) {
    ++tics;
    EXPECT_EQ(sent.FileName.view(), "A.ZIP");
    EXPECT_EQ(area.Tag.view(), "FILES");
  };
  Request(Names{"a.zip"}, Unlisted());
  EXPECT_EQ(seenByService, Names{"a.zip"});  // before the names are upper-cased
  EXPECT_EQ(commands, 0);                     // unknown systems send no commands
  EXPECT_EQ(tics, 0);
  KnownNode(GroupArray{}, false);
  // Without group 1 the node would be sent no file, and a TIC count of 0 would prove nothing.
  CurNode->AuthGroups.add(1);
  Request(Names{"a.zip"}, Listed());
  EXPECT_EQ(commands, 1);
  EXPECT_EQ(tics, 0);  // the node does not ask for TICs
  CurNode->TicWithFreq = true;
  Request(Names{"a.zip"}, Listed());
  EXPECT_EQ(tics, 1);
}

// ---- The steps one by one ----

TEST_F(FileRequest, LimitsOfEachKindOfRequesterComeFromTheirSetupOffsets) {
  // Writes through raw offsets instead of field names, so a field that moves within the setup
  // record makes the test fail.
  auto* raw = reinterpret_cast<std::uint8_t*>(&veldra::Setup);
  // Stores a word low byte first, the order the setup record uses.
  auto word = [&](std::size_t at, std::uint16_t v) {
    raw[at] = static_cast<std::uint8_t>(v);
    raw[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  // All eleven values differ, so a limit read from the wrong field shows up in the comparison.
  word(17738, 1), word(17740, 2), raw[17866] = 3;  // any other requester
  word(17514, 4), word(17516, 5), raw[17865] = 6;  // listed
  word(17734, 7), word(17736, 8), raw[17867] = 9;  // listed and protected
  word(17869, 10), word(17871, 11);                // by e-mail
  struct Case {
    const char* who;
    FreqInfoRec info;
    std::uint16_t count, kb;
    double minutes;
  };
  // Protected counts only together with listed. On its own it leaves the requester with the lowest
  // set, 1, 2 and 3.
  FreqInfoRec protectedOnly = Unlisted();
  protectedOnly.Protected = true;
  for (const Case& c : {Case{"unlisted", Unlisted(), 1, 2, 3}, Case{"listed", Listed(), 4, 5, 6},
                        Case{"protected", Listed(true), 7, 8, 9}, Case{"password, unlisted", protectedOnly, 1, 2, 3},
                        Case{"e-mail", ByEmail(), 10, 11, 0}}) {
    SCOPED_TRACE(c.who);
    FreqContext ctx;
    ctx.Info = c.info;
    // Picks the limits by the kind of requester in Info, so Info has to be filled in first.
    ctx.SetRequestLimits();
    EXPECT_EQ(ctx.CountLimit, c.count);
    EXPECT_EQ(ctx.SizeLimit, c.kb);
    EXPECT_EQ(ctx.TimeLimit, c.minutes);
  }
}

TEST_F(FileRequest, RequestClockGivesThirtySixMinutesAcrossTheHour) {
  // Takes the 7 minutes and 9 seconds off the fixed test time to reach the full hour, then adds 50
  // minutes.
  const std::int64_t start = testing::kFreqNow - 7 * 60 - 9 + 50 * 60;  // 14:50:00
  platform::SetClockForTests(start);
  FreqContext ctx;
  ctx.Info = Unlisted();
  ctx.StartRequestClock();
  EXPECT_EQ(ctx.StartMinute, 50);
  struct Step {
    int minutesLater;
    bool left;
  };
  // After 20 minutes the clock shows minute 10, which is below StartMinute 50; the elapsed time
  // has to be taken round the hour as 10 - 50 + 60 = 20. Minute 35 is the last one allowed.
  for (const Step& s : {Step{5, true}, Step{20, true}, Step{35, true}, Step{36, false}, Step{50, false}}) {
    platform::SetClockForTests(start + s.minutesLater * 60);
    EXPECT_EQ(ctx.RequestTimeLeft(), s.left) << s.minutesLater;
  }
  ctx.Info = ByEmail();
  // An e-mail request has time left even with the clock 50 minutes past the start.
  EXPECT_TRUE(ctx.RequestTimeLeft());
}

TEST_F(FileRequest, AnEntryIsOpenUntilItIsDone) {
  struct Case {
    const char* what;
    std::function<void(FreqEntryRec&)> make;
    bool searchable, open;
  };
  // An entry can be searchable without keeping the request open. A plain name once found needs no
  // more directories, while a mask may match again, and a file over a limit does not finish its
  // entry.
  const Case cases[] = {
      {"fresh", [](FreqEntryRec&) {}, true, true},
      {"plain name found", [](FreqEntryRec& e) { e.Found = true; }, true, false},
      {"mask found", [](FreqEntryRec& e) { e.Found = true, e.Name = "*.ZIP"; }, true, true},
      {"complete", [](FreqEntryRec& e) { e.Complete = true; }, false, false},
      {"password error", [](FreqEntryRec& e) { e.PasswordError = true; }, false, false},
      {"consumed", [](FreqEntryRec& e) { e.Name.clear(); }, false, false},
      {"refused", [](FreqEntryRec& e) { e.Refused = true; }, false, false},
      {"over a limit", [](FreqEntryRec& e) { e.SizeExceeded = e.TimeExceeded = true; }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreqEntryRec e = Entry("A.ZIP");
    c.make(e);
    FreqContext ctx;
    // The context holds pointers to entries it does not own, so the entry is declared first and
    // outlives it.
    ctx.Entries.push_back(&e);
    EXPECT_EQ(FreqContext::OpenForSearching(e), c.searchable);
    EXPECT_EQ(ctx.AnyRequestOpen(), c.open);
  }
  FreqContext ctx;
  // Asking also records the name: the first call answers false and remembers it, the second finds
  // it whatever the case. A caller must therefore ask once for each file.
  EXPECT_FALSE(ctx.AlreadySent("file.zip"));
  EXPECT_TRUE(ctx.AlreadySent("FILE.ZIP"));
  EXPECT_FALSE(ctx.PathSearched("/srv/Files"));
  // Paths are remembered in the same way, and a closing slash makes no difference.
  EXPECT_TRUE(ctx.PathSearched("/srv/FILES/"));
}

TEST_F(FileRequest, TodayMdCountsTheBytesOfMainDoorSessions) {
  EXPECT_FALSE(AddToTodayMd(10));  // MD unset
  const std::string md = Dir("md");
  platform::SetEnvForTests("MD", tmp.path() + "/md");  // without the "/"
  EXPECT_FALSE(AddToTodayMd(10));                       // no TODAY.MD
  testing::WriteFile(md + "TODAY.MD", std::string(10, 'x'));
  // Ten bytes are too short to hold the counter, which occupies bytes 14 to 17, and the file must
  // be left as it was.
  EXPECT_FALSE(AddToTodayMd(10));
  EXPECT_EQ(testing::ReadFile(md + "TODAY.MD"), std::string(10, 'x'));

  std::string rec = "fourteen bytes";
  // The length is given because the bytes contain zeros, which would end a plain C string. Low
  // byte first, 232 + 3 * 256 = 1000.
  rec += std::string("\xe8\x03\x00\x00", 4);  // 1000
  rec += "tail";
  testing::WriteFile(md + "TODAY.MD", rec);
  EXPECT_TRUE(AddToTodayMd(500));
  // Just the four counter bytes may change; the text before them and the tail after them must come
  // back unaltered.
  std::string after = rec;
  after.replace(14, 4, std::string("\xdc\x05\x00\x00", 4));  // 1500
  EXPECT_EQ(testing::ReadFile(md + "TODAY.MD"), after);

  File(files, "A.ZIP", 300);
  Areas({Area("FILES", 1, files)});
  // In this mode a finished request adds the bytes it sent by itself: 1500 + 300 = 1800.
  veldra::Setup.MailerMode = 6;  // MainDoor
  Request(Names{"A.ZIP"}, Unlisted());
  after.replace(14, 4, std::string("\x08\x07\x00\x00", 4));  // 1800
  EXPECT_EQ(testing::ReadFile(md + "TODAY.MD"), after);
}

}  // namespace
}  // namespace veldra
