#include "robots/freq_services.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "datafiles/magic_rec.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/fs.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/robots/freq_fixture.h"
#include "tic/run_stats.h"

namespace veldra {
namespace {

using Names = std::vector<std::string>;

class FreqServices : public testing::FreqFixture {
 protected:
  void SetUp() override {
    FreqFixture::SetUp();
    // The notice sender and the TIC namer are installed through free functions and live outside
    // the fixture, so the reset runs on both sides of a test.
    ResetFreqServicesForTests();
    // Group 1 is the group of the test areas. Without it an unlisted requester would find nothing
    // in them.
    veldra::Setup.FileRequests.Groups1.add(1);
    hooks.ProcessServiceRequest = ProcessServiceRequest;
    hooks.ProcessRequestCommand = ProcessRequestCommand;
    hooks.SendMagicRequestFiles = SendMagicRequestFiles;
    hooks.SendRequestedFile = SendRequestedFile;
    files = Dir("files");
    output = Dir("output");
    File(files, "A1.ZIP");
    File(files, "B1.TXT");
    // The fake service writes its arguments, one a line, into the output
    // directory, under the name its first argument gives.
    service = tmp.file("service.sh");
    testing::WriteScript(service, "name=$1\nshift\nprintf '%s\\n' \"$@\" > \"" + output + "$name\"");
  }
  void TearDown() override {
    ResetFreqServicesForTests();
    FreqFixture::TearDown();
  }
  // A failed ASSERT leaves only this helper, not the test that called it. The file object goes out
  // of scope here, before a request reads the magic records.
  void Magics(const std::vector<MagicFileMgrRec>& magics) {
    TMagicFile file;
    ASSERT_TRUE(file.CreateNew(SetupDir));
    for (const MagicFileMgrRec& m : magics) ASSERT_TRUE(file.Add(m));
  }
  // The password takes the place that holds a file mask in a request magic. Path is the directory
  // where the output is picked up, Path2 the command line with its placeholders.
  MagicFileMgrRec Service(const std::string& name, const std::string& password, const std::string& command) {
    MagicFileMgrRec m = testing::Magic(password, mtService, name);
    m.Path.assign(output);
    m.Path2.assign(command);
    return m;
  }
  // The requester as a known node that asks for TICs in this mode.
  void KnownNode(std::uint8_t ticMode) {
    // Names are collected before anything is removed. An earlier call in the same test may have
    // left a node file, which has to go before a new one is created.
    std::vector<std::string> names;
    platform::ListDirectory(SetupDir, names);
    for (const std::string& n : names)
      if (UpperStr(n).starts_with("NODEFILE")) platform::RemoveFile(SetupDir + n);
    {
      // The inner scope ends the life of this object before OpenNodeList opens the same file.
      TNodeFile nodes;
      ASSERT_TRUE(nodes.CreateNew(SetupDir));
      NodeMGRrec n = testing::Node(2, 280, 5, "Remote Sysop");
      // A known node is served by its own groups and the public ones, not by Groups1, so it needs
      // group 1 itself to reach the areas.
      n.AuthGroups.add(1);
      n.TicWithFreq = true;
      n.TicMode = ticMode;
      n.EchoPassword.assign(Secret("ECHOPW"));
      ASSERT_TRUE(nodes.Add(n));
    }
    OpenNodeList();
    FindNode(MakeNetAddress(2, 280, 5));
    ASSERT_TRUE(NodeFound);
  }
  std::string files, output, service;
};

TEST_F(FreqServices, ServiceGetsExactlyTheNamesAsItsArguments) {
  Areas({Area("FILES", 1, files)});
  // The script takes args.txt off as the output name. %s becomes the sysop name, with an
  // underscore so that it stays one argument, %a the address, and each @ takes one following
  // entry: x.zip, then Y.Txt. With both @ used up, A1.ZIP is left for the file search.
  Magics({Service("NEWS", "RIGHT", service + " args.txt %s %a @ @")});
  testing::WriteFile(output + "old.txt", "left by an earlier requester");
  // Service name and password match in either case, while the arguments keep the case the
  // requester typed.
  std::vector<FreqEntryRec> entries{Entry("news", "right"), Entry("x.zip"), Entry("Y.Txt"), Entry("A1.ZIP")};
  const testing::FreqResult r = Request(std::move(entries), Unlisted());
  EXPECT_EQ(testing::ReadFile(output + "args.txt"), "Remote_Sysop\n2:280/5\nx.zip\nY.Txt\n");
  // The service's output goes, deleted after sending; the leftover stays.
  EXPECT_EQ(r.response.at(1), "-" + output + "args.txt");
  EXPECT_EQ(r.response.at(2), "+" + files + "A1.ZIP");
  EXPECT_EQ(r.response.size(), 3u);
  ASSERT_EQ(r.sent.size(), 2u);
  EXPECT_STREQ(r.sent[0].Description, "Service request");
  // The service entry and the two names it consumed count as found, which keeps them out of the
  // not-found lines.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(r.entries[i].Found) << i;
  EXPECT_TRUE(Logged('?').empty());
  EXPECT_EQ(RunCounters.ServiceRequests, 1u);
  EXPECT_EQ(RunCounters.RequestFilesSent, 2u);
}

TEST_F(FreqServices, ServiceRefusals) {
  Areas({Area("FILES", 1, files)});
  Magics({Service("NEWS", "RIGHT", service + " args.txt @")});
  // The first two cases never match the service, so NEWS falls through to the file search. The
  // last two match it, but one bad argument stops the whole run.
  const struct {
    const char* what;
    std::vector<FreqEntryRec> entries;
    const char* line;
  } cases[] = {
      {"a wrong password sends the name to the searches", {Entry("NEWS", "wrong")}, "  Not found: NEWS"},
      {"no password", {Entry("NEWS")}, "  Not found: NEWS"},
      {"a name with a shell character", {Entry("NEWS", "RIGHT"), Entry("a;b@c")}, "  Refused service argument"},
      {"a name that would be an option", {Entry("NEWS", "RIGHT"), Entry("-rf")}, "  Refused service argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearLog();
    Request(c.entries, Unlisted());
    EXPECT_TRUE(HasLine(c.line, '?'));
    // The script would create args.txt on any run. No case may run it, so nothing has to be
    // removed between rounds.
    EXPECT_FALSE(testing::Exists(output + "args.txt")) << "the service did not run";
  }
  EXPECT_EQ(RunCounters.ServiceRequests, 0u);
}

TEST_F(FreqServices, OutputAlreadySentIsNotSentAgain) {
  Areas({Area("FILES", 1, files)});
  // Both services write the same file, first 4 bytes and then 6. The second is still held back,
  // because a file counts as sent by its name, not by its content.
  Magics({Service("ONE", "PW", service + " out.txt one"), Service("TWO", "PW", service + " out.txt three")});
  const testing::FreqResult r = Request({Entry("ONE", "PW"), Entry("TWO", "PW")}, Unlisted());
  EXPECT_EQ(r.response.size(), 2u);
  EXPECT_TRUE(HasLine("  Warn: " + output + "out.txt already sent", '!'));
}

TEST(ServiceArgument, AllowedNames) {
  for (const char* ok : {"a.zip", "File_1-2.TXT", "x"}) EXPECT_TRUE(IsServiceArgument(ok)) << ok;
  for (const char* bad : {"", "-rf", "a;b@c", "a b", "../x", "$(x)", "a\nb"}) EXPECT_FALSE(IsServiceArgument(bad)) << bad;
  // One character repeated 41 times is refused for its length alone, as the letter itself is
  // allowed.
  EXPECT_FALSE(IsServiceArgument(std::string(41, 'a')));
  // A requested name is refused when it has a bad character, but a sysop name is cleaned: spaces
  // become underscores, other characters and a leading dash are dropped.
  EXPECT_EQ(ServiceSysopArgument("Joe O'Brien; rm"), "Joe_OBrien_rm");
  EXPECT_EQ(ServiceSysopArgument("-x y"), "x_y");
}

TEST_F(FreqServices, RequestCommandsOfKnownSystemsOnly) {
  Areas({Area("FILES", 1, files)});
  std::vector<std::pair<RequestCommand, std::string>> sent;
  std::vector<std::string> packets;
  // The lambda holds references to the local vectors, so it must be taken out before they go; the
  // null sender set further down does that.
  SetRequestNoticeSender([&](RequestCommand c, const netaddress& a, const std::string& packet) {
    sent.emplace_back(c, NetAddressToStr(a));
    packets.push_back(packet);
  });
  // An unknown system: the name is searched as a file.
  Request(Names{"%LIST"}, Unlisted());
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(HasLine("  Not found: %LIST", '?'));

  KnownNode(kTicNone);
  // KnownNode turned TICs on. They are switched off in the loaded record, so that A1.ZIP adds no
  // TIC of its own.
  CurNode->TicWithFreq = false;
  ClearLog();
  const testing::FreqResult r = Request(Names{"%list", "%HELP", "A1.ZIP"}, Listed());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], std::make_pair(RequestCommand::List, std::string("2:280/5")));
  EXPECT_EQ(sent[1].first, RequestCommand::Help);
  // Both into the report packet that the response list sends first.
  ASSERT_FALSE(r.response.empty());
  // substr(1) cuts the action prefix off the response line, leaving the bare packet path that both
  // notices must have been given.
  EXPECT_EQ(packets, (std::vector<std::string>(2, r.response[0].substr(1))));
  EXPECT_TRUE(r.entries[0].Answered);
  EXPECT_TRUE(Logged('?').empty());
  // Answered commands share the counter with services. The %LIST of the unknown system was not
  // counted.
  EXPECT_EQ(RunCounters.ServiceRequests, 2u);

  // Without notices in the build the command is not answered.
  SetRequestNoticeSender(nullptr);
  ClearLog();
  Request(Names{"%STATUS"}, Listed());
  EXPECT_TRUE(HasLine("  Request command not available in this build: %STATUS", '?'));
}

TEST_F(FreqServices, RequestMagicAddsAReportAndFiles) {
  Areas({Area("FILES", 1, files)});
  const std::string extra = Dir("extra");
  File(extra, "READ.ME");
  File(extra, "INFO.TXT");
  MagicFileMgrRec hit = testing::Magic("A1.*", mtRequest, "EXTRA");
  hit.Path2.assign(extra + "*.*");
  // Has the same extra files as the first magic but a mask that A1.ZIP does not match, so its
  // report OTHER must not appear.
  MagicFileMgrRec miss = testing::Magic("NONE.*", mtRequest, "OTHER");
  miss.Path2.assign(extra + "*.*");
  Magics({hit, miss});
  std::vector<std::string> extraReports;
  // Replaces the fixture's report writer and keeps only magic reports meant for the requester; the
  // normal report also comes through this hook.
  hooks.WriteRequestReport = [&extraReports](FreqContext&, const std::string& t, bool toRequester, bool magic) {
    if (magic && toRequester) extraReports.push_back(t);
  };
  const testing::FreqResult r = Request(Names{"A1.ZIP"}, Unlisted());
  EXPECT_EQ(extraReports, Names{"EXTRA"});
  EXPECT_EQ(r.response, (Names{r.response[0], "+" + files + "A1.ZIP", "+" + extra + "INFO.TXT", "+" + extra + "READ.ME"}));
  EXPECT_TRUE(HasLine("  [Magic] Sending extra file: " + extra + "READ.ME", '$'));
  EXPECT_EQ(r.sent.size(), 1u) << "extra files are not in the work list";
}

TEST_F(FreqServices, TicsForRequestedFiles) {
  const std::string ticDir = Dir("tics");
  veldra::Setup.TicOutPath.assign(ticDir);
  FileMGRrec area = Area("FILES", 1, files);
  testing::WriteFile(files + "FILES.BBS", "A1.ZIP  First line\n");
  for (std::uint8_t mode : {kTicAdvanced, kTicNormal}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Areas({area});
    KnownNode(mode);
    std::vector<std::string> ticsBefore;
    platform::ListDirectory(ticDir, ticsBefore);
    const testing::FreqResult r = Request(Names{"A1.ZIP"}, Listed());
    // Three lines: the packet, the file and its TIC, which has the prefix for deletion after
    // sending.
    ASSERT_EQ(r.response.size(), 3u);
    ASSERT_TRUE(r.response[2].starts_with("-" + ticDir));
    const std::string tic = r.response[2].substr(1);
    const std::string text = testing::ReadFile(tic);
    const std::string head = "Area FILES\n" + std::string(mode == kTicAdvanced ? "Areadesc Files of FILES\n" : "") +
                             "Origin 2:280/1\nFrom 2:280/1\nFile A1.ZIP\nSize 100\n";
    const std::string desc = mode == kTicAdvanced ? "Desc First line\nLdesc First line\n" : "Desc First line\n";
    // Only the start is compared as a block. The checksum, creation and path lines carry values
    // that are not fixed here, so they are just looked for.
    EXPECT_EQ(text.substr(0, head.size() + desc.size()), head + desc);
    EXPECT_NE(text.find("\nCrc "), std::string::npos);
    EXPECT_NE(text.find("\nCreated by VELDRA"), std::string::npos);
    EXPECT_NE(text.find("\nPath 2:280/1 "), std::string::npos);
    EXPECT_TRUE(text.ends_with("\nSeenby 2:280/1\nPw ECHOPW\n"));
    EXPECT_TRUE(HasLine("  Send: " + tic, '#'));
    platform::RemoveFile(tic);
  }
  // A fixed name makes the second request below collide with the TIC that the first one leaves on
  // disk. The node still has kTicNormal from the last round.
  SetRequestTicNamer([](const std::string&) { return std::string("AK000001.TIC"); });
  const testing::FreqResult r = Request(Names{"A1.ZIP"}, Listed());
  EXPECT_EQ(r.response.back(), "-" + ticDir + "AK000001.TIC");
  // The name is taken: the file goes without a TIC.
  ClearLog();
  const testing::FreqResult again = Request(Names{"A1.ZIP"}, Listed());
  EXPECT_EQ(again.response.size(), 2u);
  EXPECT_TRUE(HasLine("  Terr: Unable to create : '" + ticDir + "AK000001.TIC', IO error : 5", '?'));
}

}  // namespace
}  // namespace veldra
