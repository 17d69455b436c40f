/*
 * Follows FileFind requests from the queue to the posted reply. Requests wait in FindRequests;
 * AnswerFileFindRequests parses their terms, scans the file areas through a registered database
 * handler, fills a template with the results and hands the text to the writer for the reply's base
 * type. Some tests catch the post with a writer of their own, others read the real message base
 * afterwards, and two run the whole command from the processor's table. Tests that call
 * ScanFileBaseForRequests directly must call ParseSearchTerms on each request first. Areas,
 * handlers, writers and counters are global, so the order of setting up and resetting them
 * matters.
 */
#include "robots/filefind_answer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/keyed_files.h"
#include "foundation/address_file_code.h"
#include "foundation/strings.h"
#include "msgbase/msg_msg.h"
#include "msgbase/msg_pkt.h"
#include "platform/fs.h"
#include "robots/robot_commands.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/msgbase/jam_fixture.h"
#include "tests/support/robots/fdb_list_handler.h"
#include "tests/support/robots/filefind_fixture.h"
#include "tic/command_line.h"
#include "tic/processor_run.h"
#include "tic/tic_hooks.h"

namespace veldra {
namespace {

using testing::BbsArea;
using testing::FdbEntry;
using testing::FdbListEntries;
using testing::FileFindTest;
using testing::FindAreaRec;
using testing::RegisterFdbListHandler;

// The file areas carry this type number and RegisterFdbListHandler must be given the same one;
// until a test does so, the areas cannot be opened.
constexpr std::uint8_t kListBbs = 200;
// Not zero, because an entry with date 0 is looked up in the directory instead of being taken from
// the list.
constexpr std::int64_t kFileDate = 1709000000;

// What a writer was handed: the record and the text of the part.
struct Posted {
  PacketRecord rec;
  std::string text;
};

// Sets up three file areas, of which the first two have real directories, and a default template.
// No handler is registered here, so that a test can also see what happens without one. Tests fill
// FdbListEntries, keyed by the area's directory, to say which files an area lists.
class FindAnswer : public FileFindTest {
 protected:
  void SetUp() override {
    FileFindTest::SetUp();
    ResetFdbRegistryForTests();
    FdbListEntries().clear();
    files1 = dir.dir() + "files1/";
    files2 = dir.dir() + "files2/";
    platform::MakeDir(files1);
    platform::MakeDir(files2);
    InstallBbsAreas(kListBbs, {{1, files1, "Utilities"}, {2, files2, "Archivers"}, {3, dir.dir() + "x/", "Other"}});
    WriteTemplate("@FILEBEGIN\n@FILENAME @FILESIZE\n@END\n");
  }
  // An area's ReplyTemplate is given without the extension: MINE is read from MINE.apl. Areas that
  // set none in these tests use the default name here.
  void WriteTemplate(const std::string& text, const std::string& name = "FILEFIND.apl") {
    testing::WriteFile(dir.file(name), text);
  }
  // A request of area index 1 from 2:280/9, with these search terms.
  FindRequestOBJ& Request(const std::string& terms, std::uint16_t area = 1) {
    auto r = std::make_unique<FindRequestOBJ>();
    r->FromName = "Joe User";
    r->SearchText = terms;
    r->AreaIndex = area;
    r->Origin = MakeNetAddress(2, 280, 9);
    r->MsgId = "2:280/9 0000abcd";
    FindRequests.push_back(std::move(r));
    // The request lives on the heap, so the reference stays good when later requests make the
    // vector grow. It dies when AnswerFileFindRequests empties the list, so a test must not use it
    // after that.
    return *FindRequests.back();
  }
  // Posts of one base type land in posted instead of the base.
  void CatchPosts(MsgBaseKind kind) {
    // The writer keeps a pointer to this fixture and must not be called once the fixture is gone.
    // Passing nullptr for the same kind takes it out again.
    SetMsgWriterForTests(kind, [this](PacketRecord& rec, TextFile& work, const MsgWriterCall&) {
      // The record comes by reference, so a copy is kept for the checks made after the run.
      Posted p{rec, {}};
      bool more = false;
      ReadPartText(p.text, work, more);
      posted.push_back(p);
      // True reports a successful post. A writer that returns false makes the answerer log an
      // error and leave the reply uncounted.
      return true;
    });
  }
  static std::vector<filerecord> Files(const std::string& prefix, int n, std::int32_t size = 1000) {
    std::vector<filerecord> out;
    for (int i = 1; i <= n; ++i) {
      char name[16];
      // Numbers start at 01, so 90 files of FILE run from FILE01.ZIP to FILE90.ZIP. The buffer
      // holds a prefix of up to nine characters with two digits; a longer one would be cut.
      std::snprintf(name, sizeof name, "%s%02d.ZIP", prefix.c_str(), i);
      out.push_back(FdbEntry(name, size, kFileDate, "A file"));
    }
    return out;
  }
  void TearDown() override {
    ResetFdbRegistryForTests();
    FdbListEntries().clear();
    FileFindTest::TearDown();
  }
  std::string files1, files2;
  std::vector<Posted> posted;
};

TEST_F(FindAnswer, WithoutAHandlerEachSearchedAreaIsLoggedOnceAndNothingIsPosted) {
  InstallFindAreas({FindAreaRec("Msgs", MsgBaseKind::Null, "", {1, 2})});
  Request("FILE*");
  Request("TOOL");
  AnswerFileFindRequests();
  // Two requests search the same two areas, yet there are two lines and not four: the file base is
  // scanned once for all requests together, not once for each.
  EXPECT_EQ(Logged('?'), (std::vector<std::string>{"Unable to open FDB : Utilities", "Unable to open FDB : Archivers"}));
  for (const LoggedLine& l : logged) EXPECT_EQ(l.level, 512u);
  EXPECT_EQ(RunCounters.FileFindReplies, 0u);
  // Requests leave the queue even when nothing was found and no reply was made.
  EXPECT_TRUE(FindRequests.empty());
  EXPECT_NE(console.find("Scanning FILE BASE  "), std::string::npos);
}

TEST_F(FindAnswer, ResultsStopAtTheAreaMaximumAndAtAHundred) {
  RegisterFdbListHandler(kListBbs);
  // Two areas of 90 make 180 matches, enough to pass both limits: the area's own maximum, 15 where
  // none is given, and the hundred results a request can hold.
  FdbListEntries()[files1] = Files("FILE", 90);
  FdbListEntries()[files2] = Files("FILE", 90);
  InstallFindAreas({FindAreaRec("A fifteen", MsgBaseKind::Null, "", {1, 2}),
                    FindAreaRec("B many", MsgBaseKind::Null, "", {1, 2}, 200)});
  FindRequestOBJ& fifteen = Request("FILE*", 1);
  FindRequestOBJ& many = Request("FILE*", 2);
  ParseSearchTerms(fifteen);
  ParseSearchTerms(many);
  ScanFileBaseForRequests();
  EXPECT_EQ(fifteen.FoundCount, 15);
  EXPECT_EQ(fifteen.ResultCount, 15);
  // With a maximum of 200 the count goes on to 180 while the stored results stop at 100, so
  // FoundCount may be larger than ResultCount and must not be used as the bound for ReadResult.
  EXPECT_EQ(many.FoundCount, 180);
  EXPECT_EQ(many.ResultCount, 100);
  FindResultRec r;
  // Results are numbered from 1. The first 90 come from area 1, so number 100 is the tenth file of
  // area 2.
  ASSERT_TRUE(many.ReadResult(r, 100));
  EXPECT_EQ(r.AreaNumber.get(), 2);
  EXPECT_EQ(r.FileName.str(), "FILE10.ZIP");
  EXPECT_EQ(r.AreaDescription.str(), "Archivers");
}

TEST_F(FindAnswer, EntriesWithoutSizeOrDateCountOnlyWhenTheDirectoryHasTheFile) {
  RegisterFdbListHandler(kListBbs);
  testing::WriteFile(files1 + "THERE.ZIP", "12345");
  testing::WriteFile(files1 + "EMPTY.ZIP", "");
  // Of the six entries two count. MISSING.ZIP has no size and no file; THERE.ZIP takes both values
  // from the disk; EMPTY.ZIP lacks a date and its file has 0 bytes; the entry with a path is
  // refused although the path leads to a real file; LISTED.ZIP has both values and needs no file;
  // the last has no name.
  FdbListEntries()[files1] = {FdbEntry("MISSING.ZIP", 0, kFileDate, "tool"), FdbEntry("THERE.ZIP", 0, 0, "tool"),
                              FdbEntry("EMPTY.ZIP", 10, 0, "tool"),      FdbEntry("../files1/THERE.ZIP", 0, 0, "tool"),
                              FdbEntry("LISTED.ZIP", 7, kFileDate, "tool"), FdbEntry("", 7, kFileDate, "tool")};
  InstallFindAreas({FindAreaRec("Area", MsgBaseKind::Null, "")});
  // The slash makes the term search the descriptions, and case does not matter: none of the names
  // contains TOOL.
  FindRequestOBJ& r = Request("/TOOL");
  ParseSearchTerms(r);
  ScanFileBaseForRequests();
  ASSERT_EQ(r.FoundCount, 2);
  FindResultRec a, b;
  ASSERT_TRUE(r.ReadResult(a, 1));
  ASSERT_TRUE(r.ReadResult(b, 2));
  EXPECT_EQ(a.FileName.str(), "THERE.ZIP");
  // Five bytes were written to the file, so the size is the one on disk and not the 0 of the list.
  EXPECT_EQ(a.Size.get(), 5);
  EXPECT_NE(a.FileTime.get(), 0);
  EXPECT_EQ(b.FileName.str(), "LISTED.ZIP");
  EXPECT_EQ(b.FileTime.get(), kFileDate);
}

TEST_F(FindAnswer, GroupsAndTermsAndCleanedDescriptions) {
  RegisterFdbListHandler(kListBbs);
  FdbListEntries()[files1] = {FdbEntry("ARC1.ZIP", 1, kFileDate, "/B[3] Docs for ARC"),
                              FdbEntry("ARC2.ZIP", 1, kFileDate, "no docs here"),
                              FdbEntry("LHA1.LZH", 1, kFileDate, "A packer"),
                              FdbEntry("ZIP1.ZIP", 1, kFileDate, "zip docs")};
  InstallFindAreas({FindAreaRec("Area", MsgBaseKind::Null, "")});
  // AND binds before OR: ARC* with /DOCS is one group and LHA1 another. ZIP1.ZIP has docs in its
  // description but fails the name term, so it matches neither group.
  FindRequestOBJ& r = Request("ARC* AND /DOCS OR LHA1");
  ParseSearchTerms(r);
  ScanFileBaseForRequests();
  ASSERT_EQ(r.ResultCount, 3);
  std::vector<std::string> names;
  FindResultRec res;
  for (std::size_t n = 1; n <= r.ResultCount; ++n) {
    ASSERT_TRUE(r.ReadResult(res, n));
    names.push_back(res.FileName.str());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ARC1.ZIP", "ARC2.ZIP", "LHA1.LZH"}));
  ASSERT_TRUE(r.ReadResult(res, 1));
  // The stored description has already lost its leading /B[3] code, so a template prints it
  // without further work.
  EXPECT_EQ(std::string(res.Description.view()), "Docs for ARC");
}

TEST_F(FindAnswer, AreaAndFileBlocksListTheResultsByArea) {
  RegisterFdbListHandler(kListBbs);
  FdbListEntries()[files1] = {FdbEntry("TOOLA.ZIP", 10, kFileDate, "x"), FdbEntry("TOOLB.ZIP", 20, kFileDate, "x")};
  FdbListEntries()[files2] = {FdbEntry("TOOLC.ZIP", 30, kFileDate, "x")};
  FdbListEntries()[dir.dir() + "x/"] = {FdbEntry("TOOLD.ZIP", 40, kFileDate, "x")};  // not searched
  InstallFindAreas({FindAreaRec("Find here", MsgBaseKind::Null, "", {1, 2})});
  CatchPosts(MsgBaseKind::Null);
  // An @AREABEGIN block is repeated for each file area that has results, and the @FILEBEGIN block
  // inside it lists that area's files. Without the outer block, as in the second case, one
  // @FILEBEGIN runs through all results and @AREANR follows each file. Template line ends become
  // \r, and lines holding just a block macro leave nothing behind.
  const std::string areaTemplate =
      "Hello @MSGTO\n@AREABEGIN\nArea @AREANR @FILEECHO (@ECHODESC)\n@FILEBEGIN\n @FILENAME @FILESIZE\n@END\n@END\nBye\n";
  const std::pair<std::string, std::string> cases[] = {
      {areaTemplate,
       "Hello Joe User\rArea 1 Utilities (Find here)\r TOOLA.ZIP 10\r TOOLB.ZIP 20\rArea 2 Archivers (Find here)\r"
       " TOOLC.ZIP 30\rBye\r"},
      {"List\n@FILEBEGIN\n@AREANR @FILENAME\n@END\nEnd\n", "List\r1 TOOLA.ZIP\r1 TOOLB.ZIP\r2 TOOLC.ZIP\rEnd\r"},
  };
  for (const auto& [text, want] : cases) {
    posted.clear();
    WriteTemplate(text);
    // Queued again on every pass, because answering empties the list.
    Request("TOOL*");
    AnswerFileFindRequests();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].text, want);
  }
  EXPECT_EQ(RunCounters.FileFindReplies, 2u);
  // The result files went with the replies.
  std::vector<std::string> names;
  platform::ListDirectory(SetupDir, names);
  for (const std::string& n : names) EXPECT_EQ(n.find(".TMP"), std::string::npos) << n;
}

TEST_F(FindAnswer, NoMsgOutputPostsNothingAndSaysSo) {
  RegisterFdbListHandler(kListBbs);
  FdbListEntries()[files1] = {FdbEntry("TOOLA.ZIP", 10, kFileDate, "x")};
  // A real *.MSG area whose folder exists, so that an empty folder afterwards is the template's
  // doing and not that of an unusable base.
  InstallFindAreas({FindAreaRec("Msgs", MsgBaseKind::Msg, dir.dir() + "msg")});
  platform::MakeDir(dir.dir() + "msg");
  WriteTemplate("@NOMSGOUTPUT\n@FILEBEGIN\n@FILENAME\n@END\n");
  Request("TOOL*");
  AnswerFileFindRequests();
  EXPECT_EQ(Logged('$'), std::vector<std::string>{"FileFind reply for Joe User <no message output>"});
  std::vector<std::string> names;
  platform::ListDirectory(dir.dir() + "msg", names);
  EXPECT_TRUE(names.empty());
}

TEST_F(FindAnswer, ReplyTargetsByKind) {
  RegisterFdbListHandler(kListBbs);
  FdbListEntries()[files1] = {FdbEntry("TOOLA.ZIP", 10, kFileDate, "x")};
  // The reply fields go into the area record; posted is the kind whose writer must receive the
  // reply, and title is the end of the log line. In the second row they differ: a JAM reply base
  // without a path cannot be used, so the reply goes to the request area's own *.MSG folder.
  struct Case {
    MsgBaseKind replyKind;
    std::string replyTag, replyPath;
    std::uint16_t replyBoard;
    MsgBaseKind posted;
    std::string title;
  } cases[] = {
      {MsgBaseKind::Jam, "FF.REPLY", "/bases/reply", 0, MsgBaseKind::Jam, " JAM base : /bases/reply"},
      {MsgBaseKind::Jam, "FF.REPLY", "", 0, MsgBaseKind::Msg, " *.MSG path : /msg/req"},
      {MsgBaseKind::Squish, "", "/bases/sq", 0, MsgBaseKind::Squish, " Squish base : /bases/sq.SQD"},
      {MsgBaseKind::PCBoard, "", "/bases/pcb", 0, MsgBaseKind::PCBoard, " PCBoard base : /bases/pcb"},
      {MsgBaseKind::Hudson, "", "", 12, MsgBaseKind::Hudson, " HMB board  : 12"},
      {MsgBaseKind::GoldBase, "", "", 13, MsgBaseKind::GoldBase, " GoldBase board : 13"},
      {MsgBaseKind::EzyCom, "", "", 14, MsgBaseKind::EzyCom, " EzyCom board : 14"},
      {MsgBaseKind::Pkt, "FF.REPLY", "", 0, MsgBaseKind::Pkt, " EchoTag : FF.REPLY"},
      {MsgBaseKind::Internet, "", "joe@example.org", 0, MsgBaseKind::Internet, " Internet : joe@example.org"},
      {MsgBaseKind::Netmail, "", "", 0, MsgBaseKind::Netmail, " Netmail folder"},
  };
  for (const Case& c : cases) {
    AreaMGRRec a = FindAreaRec("Area", MsgBaseKind::Msg, "/msg/req");
    a.EchoTag.assign("FF.REQ");
    a.ReplyKind = static_cast<std::uint8_t>(c.replyKind);
    a.ReplyTag.assign(c.replyTag);
    a.ReplyPath.assign(c.replyPath);
    a.ReplyBoard = c.replyBoard;
    a.AkaIndex = 1;
    a.PostOption = 3;
    InstallFindAreas({a});
    // Both lists are compared whole, so what the previous case left would make this one fail.
    posted.clear();
    logged.clear();
    CatchPosts(c.posted);
    Request("TOOL*");
    AnswerFileFindRequests();
    const std::string what = "reply kind " + std::to_string(static_cast<int>(c.replyKind));
    ASSERT_EQ(posted.size(), 1u) << what;
    const PacketRecord& rec = posted[0].rec;
    EXPECT_EQ(Logged('$'), std::vector<std::string>{"FileFind reply for Joe User" + c.title}) << what;
    EXPECT_EQ(rec.ToName.str(), "Joe User");
    EXPECT_EQ(rec.FromName.str(), "VELDRA 2:280/5");
    // The subject repeats the search terms, the reply ID is the request's message ID, and the
    // destination is the address the request came from, whatever the base type.
    EXPECT_EQ(rec.Subject.str(), "TOOL*");
    EXPECT_EQ(rec.ReplyId.str(), "2:280/9 0000abcd");
    EXPECT_TRUE(rec.Flavours.Has(FlavourType::Pvt) && rec.Flavours.Has(FlavourType::Lcl));
    EXPECT_TRUE(CompareNetAddress(RecordOrigAddress(rec), MakeNetAddress(2, 280, 5))) << what;
    EXPECT_TRUE(CompareNetAddress(RecordDestAddress(rec), MakeNetAddress(2, 280, 9))) << what;
    // Taken out before the next case; otherwise a reply sent to the wrong base could still land in
    // posted and pass for a right one.
    SetMsgWriterForTests(c.posted, nullptr);
  }
  // WildCat has a board but no writer here: its title names no target.
  AreaMGRRec w = FindAreaRec("Area", MsgBaseKind::WildCat, "");
  w.ReplyBoard = 3;
  InstallFindAreas({w});
  logged.clear();
  Request("TOOL*");
  AnswerFileFindRequests();
  EXPECT_EQ(Logged('?'), std::vector<std::string>{"Unable to create FileFind reply for Joe User"});
}

TEST_F(FindAnswer, PktAreaWithoutTargetAnswersIntoTheLocalPacket) {
  RegisterFdbListHandler(kListBbs);
  FdbListEntries()[files1] = {FdbEntry("TOOLA.ZIP", 10, kFileDate, "x")};
  AreaMGRRec a = FindAreaRec("Pkt", MsgBaseKind::Pkt, "");
  a.EchoTag.assign("FILEFIND");
  InstallFindAreas({a});
  // Made by the test, since the packet is written into this directory.
  platform::MakeDir(dir.dir() + "out");
  Request("TOOL*");
  AnswerFileFindRequests();
  // The file is named after the hexadecimal code of the address 2:280/1.99.
  const std::string qqq = dir.dir() + "out/" + HexLong(AddressFileCode(MakeNetAddress(2, 280, 1, 99))) + ".QQQ";
  EXPECT_EQ(Logged('$'), std::vector<std::string>{"FileFind reply for Joe User EchoTag : FILEFIND"});
  int result = 0;
  std::string error;
  auto pkt = TPktFile::OpenReadOnly(qqq, result, error);
  ASSERT_NE(pkt, nullptr) << qqq << ": " << error;
  TPktMessage m;
  ASSERT_TRUE(pkt->ReadMessage(m));
  EXPECT_EQ(m.ToName, "Joe User");
  // The AREA line must be the very first thing in the text, as it is what marks a packed message
  // as echomail; rfind from position 0 tests just the beginning.
  EXPECT_EQ(m.Text.rfind("AREA:FILEFIND\r", 0), 0u);
  EXPECT_NE(m.Text.find("TOOLA.ZIP 10"), std::string::npos);
}

TEST_F(FindAnswer, NetmailNeedsAnOriginAndFollowsTheNodesInternetChoice) {
  RegisterFdbListHandler(kListBbs);
  FdbListEntries()[files1] = {FdbEntry("TOOLA.ZIP", 10, kFileDate, "x")};
  InstallFindAreas({FindAreaRec("Net", MsgBaseKind::Msg, "/m/")});
  // Changed in the loaded record after installing. FindAreas counts from 1, like the AreaIndex of
  // a request.
  FindAreas[1]->ReplyKind = static_cast<std::uint8_t>(MsgBaseKind::Netmail);
  {
    TNodeFile nodes;
    // The block closes this file object before OpenNodeList opens the node list for the run.
    ASSERT_TRUE(nodes.CreateNew(SetupDir));
    NodeMGRrec n = testing::Node(2, 280, 9, "Joe", "joe@example.org");
    // This choice turns the netmail reply into Internet mail to the node's address, which is why
    // the writer caught below is the Internet one and not the netmail one.
    n.InetSend = kInetMail;
    n.InetGateway = kGatewayBoth;
    ASSERT_TRUE(nodes.Add(n));
  }
  OpenNodeList();
  CatchPosts(MsgBaseKind::Internet);
  FindRequestOBJ& unknown = Request("TOOL*");
  unknown.FromName = "Nobody";
  // Netmail has nowhere to go without an address, so this request is dropped with a warning. It
  // stands first in the queue, which shows that the one after it is still answered.
  unknown.Origin = netaddress{};
  Request("TOOL*");
  AnswerFileFindRequests();
  EXPECT_EQ(Logged('!'), std::vector<std::string>{"Ignoring FileFind request from Nobody; unknown origin address"});
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].rec.EmailAddr.str(), "joe@example.org");
  EXPECT_TRUE(posted[0].rec.TaggedMail);
  EXPECT_EQ(RunCounters.FileFindReplies, 1u);
  CloseNodeList();
}

TEST_F(FindAnswer, TemplateAndPostFailuresAreLogged) {
  RegisterFdbListHandler(kListBbs);
  FdbListEntries()[files1] = {FdbEntry("TOOLA.ZIP", 10, kFileDate, "x")};
  AreaMGRRec a = FindAreaRec("Msgs", MsgBaseKind::Null, "");
  // Three failures follow in the order the work is done: the template cannot be opened, its blocks
  // do not balance, and at last the writer refuses the post.
  a.ReplyTemplate.assign("MINE");
  InstallFindAreas({a});
  Request("TOOL*");
  AnswerFileFindRequests();
  EXPECT_EQ(Logged('!'), std::vector<std::string>{"Unable to open template: MINE"});
  EXPECT_TRUE(Logged('$').empty());

  // One block is opened and none closed; the number of @END macros is compared before anything is
  // posted.
  WriteTemplate("@FILEBEGIN\n@FILENAME\n", "MINE.apl");
  logged.clear();
  Request("TOOL*");
  AnswerFileFindRequests();
  EXPECT_EQ(Logged('!'), std::vector<std::string>{"Syntax error: invalid number of @end macros in template: MINE"});

  WriteTemplate("@FILEBEGIN\n@FILENAME\n@END\n", "MINE.apl");
  SetMsgWriterForTests(MsgBaseKind::Null, [](PacketRecord&, TextFile&, const MsgWriterCall&) { return false; });
  logged.clear();
  Request("TOOL*");
  AnswerFileFindRequests();
  // For a Null area the target is called <no message output>, so those words appear here although
  // a writer was asked.
  EXPECT_EQ(Logged('?'), std::vector<std::string>{"Unable to create FileFind reply for Joe User <no message output>"});
  EXPECT_EQ(RunCounters.FileFindReplies, 0u);
  std::vector<std::string> names;
  platform::ListDirectory(SetupDir, names);
  // The temporary result files must go after a failed post as well, or each failed run would leave
  // some in the setup directory.
  for (const std::string& n : names) EXPECT_EQ(n.find(".TMP"), std::string::npos) << n;
}

TEST_F(FindAnswer, TheFileFindCommandRunsFromTheProcessorsTable) {
  // The table of commands is global; emptying it first makes sure that the entry found below comes
  // from RegisterRobotCommands.
  ResetProcessorEntriesForTests();
  RegisterRobotCommands();
  EXPECT_TRUE(ProcessorEntryRegistered(ProcessorEntry::FileFind));
  // The TIC run's imports reach the request index through the robots.
  EXPECT_TRUE(TicHooks.AddToRequestIdx);
  RegisterFdbListHandler(kListBbs);
  FdbListEntries()[files1] = {FdbEntry("TOOLA.ZIP", 10, kFileDate, "A tool")};
  const std::string req = dir.dir() + "req/", rep = dir.dir() + "rep/";
  platform::MakeDir(req);
  platform::MakeDir(rep);
  AreaMGRRec a = FindAreaRec("Msgs", MsgBaseKind::Msg, req);
  a.ReplyPath.assign(rep);
  InstallFindAreas({a});
  // Drops just the loaded list. The command has to read the areas itself from what
  // InstallFindAreas stored, as it does in a real run.
  FreeFindAreas();
  TMsgDir d;
  d.Create(req);
  TMsgMessage m;
  m.ToName = "VELDRA";
  m.FromName = "Joe User";
  m.Subject = "TOOL*";
  m.DateTime = "05 Mar 24  10:00:00";
  m.Text = "\x01MSGID: 2:280/9 0000abcd\rfind\r";
  // Numbering in the new folder begins at 2, since 1.msg is by custom kept for the high-water
  // mark. The reply, in a new folder of its own, is therefore 2.msg too.
  ASSERT_EQ(d.AddMessage(m), 2);
  CloseFileAreaFile();  // the command opens it

  ResetCommandLineForTests();
  // Set after the reset, which would clear it again.
  OptFileFind = true;
  EXPECT_EQ(RunSelectedCommands(), 0);
  ResetCommandLineForTests();
  // The command frees the areas it loaded and closes the file area list it opened, so a command
  // run after it starts from nothing.
  EXPECT_EQ(FindAreaCount, 0);
  EXPECT_FALSE(FileAreaListOpen);
  EXPECT_EQ(RunCounters.FileFindRequests, 1u);
  EXPECT_EQ(RunCounters.FileFindReplies, 1u);
  int result = 0;
  std::string error;
  auto reply = TMsgFile::OpenReadOnly(rep + "2.msg", result, error);
  ASSERT_NE(reply, nullptr) << error;
  EXPECT_EQ(reply->ToName(), "Joe User");
  EXPECT_EQ(reply->Subject(), "TOOL*");
  EXPECT_NE(reply->Text().find("\x01REPLY: 2:280/9 0000abcd"), std::string::npos);
  EXPECT_NE(reply->Text().find("TOOLA.ZIP 10"), std::string::npos);
  ResetProcessorEntriesForTests();
}

// Mail for this system that its own flow file lists goes to the packet
// scanner while the collection takes mail; the bundle and the flow file go.
TEST_F(FindAnswer, TheFileFindCommandScansTheBundlesOfTheOwnFlowFiles) {
  ResetProcessorEntriesForTests();
  RegisterRobotCommands();
  InstallFindAreas({FindAreaRec("Pkt", MsgBaseKind::Pkt, "")});
  FreeFindAreas();
  // The packet in the outbound mail directory, the flow file in the mailer's.
  const std::string out = dir.dir() + "out/", bso = dir.dir() + "bso/";
  platform::MakeDir(dir.dir() + "out");
  platform::MakeDir(dir.dir() + "bso");
  veldra::Setup.MailerOutboundPath.assign(dir.dir() + "bso");
  // The packet holds one request, addressed to VELDRA with the search terms as its subject.
  auto writePkt = [&](const std::string& name) { testing::WriteFindPacket(out + name, {{"VELDRA", "TOOL*", ""}}); };
  writePkt("0000abcd.pkt");
  // The name is the net and node in hexadecimal: 0118 is 280 and 0001 is 1, this system's own
  // address. The ^ before the path asks for the file to be deleted once it has been handled.
  testing::WriteFile(bso + "01180001.flo", "^" + out + "0000abcd.pkt\n");

  ResetCommandLineForTests();
  OptFileFind = true;
  RunSelectedCommands();
  ResetCommandLineForTests();
  EXPECT_EQ(RunCounters.FileFindRequests, 1u);
  EXPECT_FALSE(testing::Exists(out + "0000abcd.pkt"));
  EXPECT_FALSE(testing::Exists(bso + "01180001.flo"));
  EXPECT_NE(console.find("Reading .?LO file: " + bso + "01180001.flo"), std::string::npos) << console;

  // No area takes mail and the mailer reads no flow files: the bundle stays.
  InstallFindAreas({FindAreaRec("Msgs", MsgBaseKind::Msg, dir.dir() + "none/")});
  FreeFindAreas();
  writePkt("0000abce.pkt");
  testing::WriteFile(bso + "01180001.flo", "^" + out + "0000abce.pkt\n");
  OptFileFind = true;
  RunSelectedCommands();
  ResetCommandLineForTests();
  // Both must stay together: a bundle deleted without being scanned would lose its mail, and a
  // flow file deleted alone would leave the bundle with nothing pointing to it.
  EXPECT_TRUE(testing::Exists(out + "0000abce.pkt"));
  EXPECT_TRUE(testing::Exists(bso + "01180001.flo"));
  ResetProcessorEntriesForTests();
}

// Replies posted into a *.MSG folder and a JAM base, as the peers read
// them: crashmail exports every *.MSG reply, jamnntpd serves every JAM reply
// with its subject and body.
TEST_F(FindAnswer, RepliesThePeersRead) {
  RegisterFdbListHandler(kListBbs);
  FdbListEntries()[files1] = {FdbEntry("TOOLA.ZIP", 10, kFileDate, "A tool"),
                              FdbEntry("TOOLB.ZIP", 20, kFileDate, "Another tool")};
  const std::string msgReplies = dir.dir() + "replies/", jamReplies = dir.dir() + "jam/replies";
  platform::MakeDir(msgReplies);
  platform::MakeDir(dir.dir() + "jam");
  testing::MakeEmptyJamBase(jamReplies, true);
  AreaMGRRec toMsg = FindAreaRec("A msg", MsgBaseKind::Msg, "/req/");
  toMsg.ReplyPath.assign(msgReplies);
  AreaMGRRec toJam = FindAreaRec("B jam", MsgBaseKind::Jam, "/req/jam");
  toJam.ReplyPath.assign(jamReplies);
  toJam.ReplyTag.assign("PEERS.TEST");
  InstallFindAreas({toMsg, toJam});
  // Two requests for each area give two replies in each base. In the JAM base TOOLA becomes
  // message 1 and TOOL* message 2, the numbers and subjects looked for below.
  Request("TOOLA", 1);
  Request("TOOLB", 1);
  Request("TOOLA", 2);
  Request("TOOL*", 2);
  AnswerFileFindRequests();
  // An assertion, so that the peers are not started on bases that lack a reply.
  ASSERT_EQ(RunCounters.FileFindReplies, 4u);

  const testing::PeerRun cm = testing::RunPeerScript(
      VELDRA_SOURCE_DIR, "crashmail-roundtrip.sh", {"--msgdir", msgReplies});
  EXPECT_TRUE(cm.Passed()) << cm.output;
  EXPECT_NE(cm.output.find("PASS: RESCAN exported 2 of 2 *.MSG messages"), std::string::npos) << cm.output;

  std::string nntp;
  EXPECT_EQ(testing::CheckJamnntpdShows(VELDRA_SOURCE_DIR, jamReplies, 2, {{1, "TOOLA"}, {2, "TOOL*"}}, &nntp), "");
  EXPECT_NE(nntp.find("TOOLA.ZIP 10"), std::string::npos) << nntp;
  // TOOLB.ZIP is found by TOOL* alone among the JAM requests, so seeing it proves that the body of
  // the second message was served as well.
  EXPECT_NE(nntp.find("TOOLB.ZIP 20"), std::string::npos) << nntp;
}

}  // namespace
}  // namespace veldra
