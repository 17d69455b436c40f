/*
 * Checks how the text of a request becomes an AreaMgrRequest. Most tests prepare the request with
 * SetUpAreaMgrRequest, feed it lines through ParseAreaMgrLine and compare the collected areas, bad
 * commands and modes. The last two cover the subject line and a message file, where
 * ReadAreaMgrHeader has to run before the text lines are read from the same open file.
 */
#include "robots/areamgr_request.h"

#include <gtest/gtest.h>

#include <cstring>

#include "datafiles/data_access.h"
#include "foundation/setup_file.h"
#include "platform/fs.h"
#include "tests/support/foundation/fresh_setup.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

class AreaMgrParseTest : public testing::FreshSetupTest {
 protected:
  void SetUp() override {
    FreshSetupTest::SetUp();
    veldra::Setup.Akas[0] = ParseNodeAddress("2:280/1", netaddress{});
  }
  // Lines go one at a time into the same request, because an earlier line can change how later
  // ones are taken: after "---" nothing more is read.
  AreaMgrRequest Parse(const std::vector<std::string>& lines, bool fileRobot = true, bool fake = false) {
    AreaMgrRequest r;
    SetUpAreaMgrRequest(r, fileRobot, fake);
    for (const std::string& l : lines) ParseAreaMgrLine(r, l);
    return r;
  }
  // Gives "+FOO -BAR " in list order. The space after each tag, the last one included, is part of
  // the expected text.
  static std::string Areas(const AreaMgrRequest& r) {
    std::string s;
    for (const auto& a : r.Areas) s += (a.Connect ? "+" : "-") + a.Tag + " ";
    return s;
  }
  // S: marks a syntax error and U: an unknown command.
  static std::string Bad(const AreaMgrRequest& r) {
    std::string s;
    for (const auto& b : r.BadCommands) s += (b.SyntaxError ? "S:" : "U:") + b.Text + "|";
    return s;
  }
};

struct LineCase {
  std::vector<std::string> lines;
  bool fileRobot, fake;
  std::string areas, bad;
};

TEST_F(AreaMgrParseTest, CommandTable) {
  // An ordinary line yields only its first area, a fake one the whole comma list. A failed command
  // can leave its argument to be read as an area: "%RESEND FOO" has no colon, so it is reported
  // and FOO is connected. After a bad %FROM the following "+FOO" is dropped. A rejected password
  // is left out of the reported text, and the 42-character name is reported cut to 40.
  const LineCase cases[] = {
      {{"+FOO,BAR"}, true, false, "+FOO ", ""},
      {{"+FOO,BAR"}, true, true, "+FOO +BAR ", ""},
      {{"- FOO"}, true, false, "-FOO ", ""},
      {{"%TICK=NORMAL"}, true, false, "", ""},
      {{"%TICK NORMAL"}, true, false, "", ""},
      {{"%TICK=NORMAL %QUERY"}, true, false, "", "U:%TICK=NORMAL|"},
      {{"%RESEND FOO"}, true, false, "+FOO ", "S:%RESEND|"},
      {{"%FROM", "+FOO"}, true, false, "", "S:%FROM|"},
      {{"%-300", "%-AB"}, true, false, "", ""},
      {{"%+ABCDE"}, true, false, "", "U:%+ABCDE|"},
      {{"%TICK NONE"}, false, false, "+NONE ", "U:%TICK|"},
      {{"%RESCAN"}, true, false, "", "U:%RESCAN|"},
      {{"%RESCAN"}, false, false, "", ""},
      {{"FOO", "---", "BAR"}, true, false, "+FOO ", ""},
      {{"%PKTPASSWORD ABCDEFGHI"}, true, false, "", "S:%PKTPASSWORD|"},
      {{"%PASSWORD"}, true, false, "", "S:%PASSWORD|"},
      {{"%NOTIFY MAYBE"}, true, false, "", "S:%NOTIFY MAYBE|"},
      {{"+../ETC", "+A\\B", "+" + std::string(41, 'X')}, true, false, "", "S:+../ETC|S:+A\\B|S:+" + std::string(39, 'X') + "|"},
      {{"%COMPRESSION ZIP"}, true, false, "", "S:%COMPRESSION ZIP|"},
      {{"%FOO", "-"}, true, false, "+- ", "U:%FOO|"},
      // Control characters show escaped: a word of them alone is no empty line.
      {{"\x02\x03", "+A\x7F"}, true, false, "", "S:^B^C|S:+A^?|"},
  };
  for (const LineCase& c : cases) {
    const AreaMgrRequest r = Parse(c.lines, c.fileRobot, c.fake);
    EXPECT_EQ(Areas(r), c.areas) << c.lines[0];
    EXPECT_EQ(Bad(r), c.bad) << c.lines[0];
  }
}

TEST_F(AreaMgrParseTest, ModesAndArguments) {
  AreaMgrRequest r = Parse({"%TICK=ADVANCED", "%PACK ALL", "%MESSAGE OFF", "%NOTIFY ON", "%PKTPASSWORD abc",
                            "%P secret", "%E echo", "%RESEND FILES:*.ZIP", "%PAUSE %RESUME %STATUS %-ALL",
                            "%FROM 2:280/9"});
  EXPECT_EQ(r.TicMode, 3);
  EXPECT_EQ(r.PackMode, 3);
  EXPECT_EQ(r.MessageMode, 2);
  EXPECT_EQ(r.NotifyMode, 1);
  EXPECT_EQ(r.NewPktPassword, "ABC");
  EXPECT_EQ(r.NewMgrPassword, "SECRET");
  EXPECT_EQ(r.NewEchoPassword, "ECHO");
  ASSERT_EQ(r.Resends.size(), 1u);
  EXPECT_EQ(r.Resends[0].Tag, "FILES");
  EXPECT_EQ(r.Resends[0].Mask, "*.ZIP");
  EXPECT_TRUE(r.Pause && r.Resume && r.Status);
  EXPECT_EQ(r.AllMode, 2);
  EXPECT_TRUE(r.FromGiven);
  EXPECT_EQ(NetAddressToStr(r.ActedFor), "2:280/9");
  EXPECT_EQ(Bad(r), "");
}

TEST_F(AreaMgrParseTest, ListsStayWithinLimits) {
  std::vector<std::string> lines;
  // Each loop has to overrun its limit, otherwise the final sizes could not equal the constants.
  for (int i = 0; i < 2100; ++i) lines.push_back("A" + std::to_string(i));
  for (int i = 0; i < 120; ++i) lines.push_back("%RESEND A:B" + std::to_string(i));
  for (int i = 0; i < 300; ++i) lines.push_back("%X" + std::to_string(i));
  const AreaMgrRequest r = Parse(lines);
  EXPECT_EQ(r.Areas.size(), kMaxAreaLines);
  EXPECT_EQ(r.Resends.size(), kMaxResends);
  EXPECT_EQ(r.BadCommands.size(), kMaxBadCommands);
}

TEST_F(AreaMgrParseTest, CutLineDropsItsLastWord) {
  // The long word fills columns 253 to 262 and must vanish whole, not stay as a shortened tag.
  // Fake mode takes several areas from a line, so a leftover piece would show.
  const std::string line = "FOO " + std::string(248, ' ') + "ABCDEFGHIJ";
  const AreaMgrRequest r = Parse({line}, true, true);
  EXPECT_EQ(Areas(r), "+FOO ");
}

TEST_F(AreaMgrParseTest, SubjectSwitchesAndPassword) {
  AllocRecordBuffers();
  CurNode->MgrPassword.assign("Pw");
  AreaMgrRequest r;
  SetUpAreaMgrRequest(r, true, false);
  r.Subject = "PW -Q -L";
  EXPECT_TRUE(ParseSubjectSwitches(r));
  EXPECT_EQ(r.Subject, "PW");
  EXPECT_TRUE(r.Query && r.List);
  EXPECT_FALSE(r.Help || r.Unlinked);
  // Stored password and subject are now both empty, so a plain comparison would match. The result
  // must still be false.
  CurNode->MgrPassword.assign("");
  r.Subject = "";
  EXPECT_FALSE(ParseSubjectSwitches(r));
  FreeRecordBuffers();
}

TEST_F(AreaMgrParseTest, HeaderAndKludges) {
  testing::TempDir tmp;
  const std::string path = tmp.path() + "/1.msg";
  std::string bytes(190, '\0');
  std::memcpy(&bytes[0], "Joe", 3);
  std::memcpy(&bytes[36], "veldra robot", 12);
  std::memcpy(&bytes[72], " pw -q", 6);
  bytes[166] = 1;  // dest node
  bytes[168] = 5;  // orig node
  // Numbers are stored low byte first: 24 + 1 * 256 = 280.
  bytes[172] = 24; bytes[173] = 1;  // orig net 280
  bytes[174] = 24; bytes[175] = 1;
  // The literal is split after \x01 because F is a hex digit and would be read into the escape.
  // FMPT supplies the point, which the binary header above does not carry.
  bytes += "\x01INTL 2:280/1 2:280/5\r\x01" "FMPT 3\r\x01MSGID: 2:280/5.3 1234abcd\r+FOO\r\n%HELP\rlast";
  {
    platform::File f;
    ASSERT_EQ(f.Create(path), 0);
    ASSERT_EQ(f.Write(bytes.data(), bytes.size()), 0);
  }
  platform::File f;
  ASSERT_EQ(f.Open(path, {}), 0);
  AreaMgrRequest r;
  SetUpAreaMgrRequest(r, true, false);
  ASSERT_TRUE(ReadAreaMgrHeader(r, f));
  // The addressee is upper-cased and cut to ten characters; the subject is upper-cased and loses
  // its leading space.
  EXPECT_EQ(r.Addressee, "VELDRA ROB");
  EXPECT_EQ(r.Subject, "PW -Q");
  EXPECT_EQ(NetAddressToStr(r.Origin), "2:280/5.3");
  EXPECT_EQ(NetAddressToStr(r.Destination), "2:280/1");
  EXPECT_EQ(r.MsgId, "2:280/5.3 1234abcd");
  std::vector<std::string> lines;
  std::string line;
  while (ReadStreamLine(f, line)) lines.push_back(line);
  // Three kludges and three body lines: reading the header leaves the file at the start of the
  // text, and "last" counts although no CR ends it.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], "+FOO");
  EXPECT_EQ(lines[4], "%HELP");
  EXPECT_EQ(lines[5], "last");
}

}  // namespace
}  // namespace veldra
