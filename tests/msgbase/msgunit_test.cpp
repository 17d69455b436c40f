/*
 * Checks how message text is collected in a work file, cut into parts and handed to the writer for
 * a message base type. WriteLines or WriteRaw fills the work file, Post runs PostMessage on it,
 * and CaptureWriters puts recording writers in the place of the real ones, so the tests look at
 * the calls and not at bases on disk. The writers read their part from the shared work file, and
 * that read position leads on to the next part. Break flags, the size counter and Setup are
 * global, so a test sets what it depends on before it writes.
 */
#include "msgbase/msgunit.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "tests/support/msgbase/msgbase_fixture.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

constexpr std::int64_t kClock = testing::kMsgBaseClock;  // 2024-03-05 14:07:09
// The bytes that separate two parts in the work file: a line of exactly these five bytes and its
// line end.
const std::string kBreak = "\x01\x02\x01\x02\x01\n";
const std::string kFrom = "\r*** Continued from previous page ***\r\r";
const std::string kOn = "\r*** Continued on next page ***\r";

// One call of a writer as a fake writer saw it.
struct Posted {
  // Record and call are copies taken at the time of the call, so later changes to the record for
  // the next part don't reach them.
  MsgBaseType writer;
  PacketRecord rec;
  MsgWriterCall call;
  std::string text;
  // True when the reader met a break after this part, which means that another one follows.
  bool more = false;
};

constexpr MsgBaseType kAllTypes[] = {
    MsgBaseType::Hudson, MsgBaseType::Pkt,     MsgBaseType::Msg,      MsgBaseType::EzyCom,
    MsgBaseType::Squish, MsgBaseType::Jam,     MsgBaseType::PCBoard,  MsgBaseType::GoldBase,
    MsgBaseType::WildCat, MsgBaseType::Internet, MsgBaseType::Null,   MsgBaseType::Netmail,
};

// Holds the work file, the record as posting left it, and the calls seen so far. The break tests
// rely on these being fresh for each test.
class MsgUnitTest : public testing::MsgBaseTest {
 protected:
  // Every writer but PostToNull is replaced by one that reads its part and
  // records the call; results[i] is the answer to the i-th call (true after).
  void CaptureWriters(std::vector<bool> results = {}) {
    for (MsgBaseType t : kAllTypes) {
      // The null type keeps its own behaviour, so a test can show that it succeeds without a
      // recorded call.
      if (t == MsgBaseType::Null) continue;
      SetMsgWriterForTests(t, [this, t, results](PacketRecord& rec, TextFile& work, const MsgWriterCall& call) {
        Posted p{t, rec, call, {}, false};
        // Reading the part is needed and not just for the record: PostMessage goes on from where
        // the writer stopped in the work file.
        ReadPartText(p.text, work, p.more);
        posted.push_back(p);
        // The answer is chosen by the number of recorded calls, so clearing posted starts the list
        // of answers again. With {true, false} the second call fails, and a third would succeed.
        return posted.size() <= results.size() ? results[posted.size() - 1] : true;
      });
    }
  }

  // A record from 1:2/3 to 1:2/4. The sender's address is the one expected in the origin lines.
  PacketRecord Record(const std::string& subject = "Subject") {
    PacketRecord rec;
    InitPacketRecord(rec, MakeNetAddress(1, 2, 3), MakeNetAddress(1, 2, 4), subject, "To", "From");
    return rec;
  }

  // A work file holding lines written through WriteMsgText, each with a
  // ForceBreak after it when the flag is given.
  void WriteLines(const std::vector<std::pair<std::string, bool>>& lines) {
    // A maximum must be set, since without one even a forced break is ignored. The lines of these
    // tests stay far below 4 KB, so only the flag breaks.
    veldra::Setup.MaxMsgSizeKB = 4;
    OpenMsgWorkFile(work);
    for (const auto& [line, force] : lines) {
      ForceBreak = force;
      WriteMsgText(work, line);
    }
  }
  // Bypasses WriteMsgText and with it the dropping of Ctrl-Z, the counting and the breaks, so the
  // reader meets exactly these bytes.
  void WriteRaw(const std::string& bytes) {
    OpenMsgWorkFile(work);
    ASSERT_EQ(work.Write(bytes), 0);
  }
  std::string WorkBytes() { return testing::ReadFile(work.name); }

  bool Post(MsgBaseType type, bool echomail, PacketRecord rec, bool erase = true, std::int8_t origin = 1) {
    // PostMessage works on a copy kept in the fixture, which lets a test see what it did to its
    // caller's record.
    last = rec;
    const bool r = PostMessage(last, work, echomail, type, true, origin, erase, true);
    return r;
  }

  TextFile work;
  PacketRecord last;
  std::vector<Posted> posted;
};

TEST_F(MsgUnitTest, PacketRecordStartsWithThePackedMessageHeader) {
  EXPECT_EQ(kPktRecordSize, 34u);
  veldra::Setup.OutboundPath = dir.dir() + "out/";
  PacketRecord rec;
  InitPacketRecord(rec, MakeNetAddress(2, 3, 4, 5), MakeNetAddress(6, 7, 8, 9), std::string(80, 's'),
                   std::string(40, 't'), "From");
  // The fields have fixed lengths: a subject of 80 characters is cut to 71 and a name of 40 to 35.
  EXPECT_EQ(rec.Subject.str(), std::string(71, 's'));
  EXPECT_EQ(rec.ToName.str(), std::string(35, 't'));
  EXPECT_EQ(rec.FromName.str(), "From");
  EXPECT_TRUE(CompareNetAddress(RecordOrigAddress(rec), MakeNetAddress(2, 3, 4, 5)));
  EXPECT_TRUE(CompareNetAddress(RecordDestAddress(rec), MakeNetAddress(6, 7, 8, 9)));
  EXPECT_TRUE(rec.LocalOrigin);
  EXPECT_FALSE(rec.NoSeenBy || rec.HoldAsWorkFile || rec.TaggedMail);
  EXPECT_TRUE(rec.Flavours.Empty());
  EXPECT_EQ(rec.MsgDate.get(), 0);
  EXPECT_EQ(rec.PktMsgType.get() + rec.PktAttr.get() + rec.Board.get(), 0);
  // The file name is the clock in hexadecimal: 1709647629 seconds are 65E7270D.
  EXPECT_EQ(rec.AreaPath.str(), dir.dir() + "out/65E7270D.pkt");
  veldra::Setup.OutboundPath = "";
  veldra::Setup.InboundPath = dir.dir() + "in/";
  InitPacketRecord(rec, MakeNetAddress(1, 2, 3), MakeNetAddress(1, 2, 4), "s", "t", "f");
  EXPECT_EQ(rec.AreaPath.str(), dir.dir() + "in/65E7270D.pkt");
}

TEST_F(MsgUnitTest, BreakTable) {
  struct Case {
    std::uint8_t sizeKB;
    bool allow, force;
    // A break needs a size above the maximum less 600: for 4 KB that is 4096 - 600 = 3496, so 3497
    // breaks and 3496 does not. With AllowBreak the margin is 800 and the limit 3296, which lets a
    // part end earlier at a good place.
    std::size_t size;  // MsgWorkSize after the line
    // A break by size waits for a line end, so that no line is split. Only a forced break comes
    // without one.
    bool cr;           // the line ends in CR
    bool breaks;
    // For e-mail the limit is 21504 - 600 = 20904. A 16 KB maximum is smaller and gives 16384 -
    // 600 = 15784, while 64 KB is larger and changes nothing.
    bool byEmail = false;  // the break size is at most 21504
  } cases[] = {
      {4, false, false, 3497, true, true},   {4, false, false, 3496, true, false},
      {4, true, false, 3297, true, true},    {4, true, false, 3296, true, false},
      {4, false, false, 9000, false, false},  // no CR: never without ForceBreak
      {4, false, true, 10, false, true},     {4, false, true, 10, true, true},
      {4, false, true, 0, false, true},      // an empty line, forced
      {0, false, true, 9000, true, false},   // no maximum size: never, even forced
      {0, true, false, 9000, true, false},
      // By e-mail: the smaller of the maximum and 21504, which also stands
      // for no maximum.
      {0, false, false, 20905, true, true, true},  {0, false, false, 20904, true, false, true},
      {0, false, true, 10, true, true, true},      {64, false, false, 20905, true, true, true},
      {64, false, false, 20904, true, false, true}, {16, false, false, 15785, true, true, true},
      {16, false, false, 15784, true, false, true},
  };
  for (const Case& c : cases) {
    // Counter and flags are global and would carry over from the row before.
    ResetMsgBreaksForTests();
    veldra::Setup.MaxMsgSizeKB = c.sizeKB;
    OpenMsgWorkFile(work, c.byEmail);
    std::string line(c.size, 'x');
    // The CR replaces the last character, so the line still has exactly the size of the row.
    if (c.cr && !line.empty()) line.back() = '\r';
    AllowBreak = c.allow;
    ForceBreak = c.force;
    std::string arg = line;
    WriteMsgLine(work, arg);
    const std::string what = std::to_string(c.sizeKB) + "/" + std::to_string(c.size) + (c.allow ? " allow" : "") +
                             (c.force ? " force" : "") + (c.cr ? " CR" : "") + (c.byEmail ? " e-mail" : "");
    EXPECT_TRUE(arg.empty()) << what;
    // The break bytes count only as a whole line. After text without a line end a CR has to come
    // first; after an empty line none is needed.
    const bool needsCR = c.breaks && !c.cr && !line.empty();
    const std::string expected = line + (c.breaks ? (needsCR ? "\r" : "") + kBreak : "");
    const std::string bytes = WorkBytes();
    // Compared as a truth value, so a failure prints the size and the last bytes and not the whole
    // line of up to 20905 characters.
    EXPECT_TRUE(bytes == expected) << what << ": " << bytes.size() << " bytes, ending "
                                   << bytes.substr(bytes.size() > 8 ? bytes.size() - 8 : 0);
    if (c.breaks) {
      // A break starts a new part: the size counts from zero again, and both requests are used up.
      EXPECT_EQ(MsgWorkSize, 0) << what;
      EXPECT_FALSE(AllowBreak || ForceBreak) << what;
    } else {
      // With no maximum and no e-mail the size is not counted at all and stays 0, even after a
      // line of 9000 characters.
      EXPECT_EQ(MsgWorkSize, c.sizeKB || c.byEmail ? static_cast<std::int32_t>(c.size) : 0) << what;
      EXPECT_EQ(AllowBreak, c.allow) << what;
    }
    EraseMsgWorkFile(work);
  }
}

TEST_F(MsgUnitTest, CtrlZNeverReachesTheWorkFileNorTheCount) {
  veldra::Setup.MaxMsgSizeKB = 4;
  OpenMsgWorkFile(work);
  // The literal is split because "\x1ab" would be read as one hexadecimal escape. Of the five
  // bytes given, three remain.
  WriteMsgText(work, "a\x1a" "b\x1a\r");
  EXPECT_EQ(WorkBytes(), "ab\r");
  EXPECT_EQ(MsgWorkSize, 3);
  EXPECT_EQ(MsgWorkFileSize(work), 3);
  std::string text;
  bool more = true;
  ReadPartText(text, work, more);  // the size query left it at the start
  EXPECT_EQ(text, "ab\r");
  EXPECT_FALSE(more);
  EXPECT_EQ(EraseMsgWorkFile(work), 0);
  EXPECT_FALSE(testing::Exists(work.name));
}

TEST_F(MsgUnitTest, TwoBreaksGiveThreeParts) {
  CaptureWriters();
  WriteLines({{"one\r", true}, {"two\r", true}, {"three\r", false}});
  PacketRecord rec = Record();
  rec.AreaPath = "/bases/jam";
  ASSERT_TRUE(Post(MsgBaseType::Jam, true, rec));
  ASSERT_EQ(posted.size(), 3u);
  const char* subjects[] = {"Subject", "Subject (part 2)", "Subject (part 3)"};
  // The break line leaves an empty line at the start of the part after it, so every part but the
  // first begins with CR.
  const char* texts[] = {"one\r", "\rtwo\r", "\rthree\r"};
  std::set<std::string> msgids;
  for (std::size_t i = 0; i < 3; ++i) {
    const Posted& p = posted[i];
    EXPECT_EQ(p.writer, MsgBaseType::Jam);
    EXPECT_EQ(p.rec.Subject.str(), subjects[i]);
    EXPECT_EQ(p.rec.AreaPath.str(), "/bases/jam");
    EXPECT_EQ(p.text, texts[i]);
    EXPECT_EQ(p.more, i < 2);
    EXPECT_EQ(p.call.continuedFrom, i == 0 ? "" : kFrom);
    EXPECT_EQ(p.call.continuedOn, kOn);  // built for every part; stored when more follow
    EXPECT_EQ(p.call.origin, "---\r * Origin: VELDRA " + VersionText() + " (1:2/3)\r");
    EXPECT_TRUE(p.call.writerOption);
    EXPECT_EQ(p.rec.IdStamp.get(), kClock);
    // The first control line must differ from part to part although all parts carry the same
    // IdStamp, so the clock alone can't be what makes it unique.
    msgids.insert(p.call.kludges.substr(0, p.call.kludges.find('\r')));
  }
  EXPECT_EQ(msgids.size(), 3u);  // each part is a message of its own
  EXPECT_EQ(last.Subject.str(), "Subject");  // the caller's record keeps its subject
  EXPECT_EQ(last.IdStamp.get(), kClock);
  EXPECT_FALSE(testing::Exists(work.name));
}

TEST_F(MsgUnitTest, PartSuffixIsCutWithTheSubject) {
  CaptureWriters();
  // The suffix is " (part 2)" and the subject holds 71 characters. At 71 nothing of it fits; at 65
  // there is room for six characters, " (part".
  for (std::size_t len : {71u, 65u}) {
    posted.clear();
    WriteLines({{"a\r", true}, {"b\r", false}});
    ASSERT_TRUE(Post(MsgBaseType::Squish, true, Record(std::string(len, 's'))));
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].rec.Subject.str(), std::string(len, 's') + std::string(" (part").substr(0, 71 - len));
  }
}

TEST_F(MsgUnitTest, EmptyTextsAndTrailingBreaks) {
  CaptureWriters();
  // Nothing is written to the file here. An empty text still has to give one message.
  OpenMsgWorkFile(work);
  ASSERT_TRUE(Post(MsgBaseType::Msg, true, Record()));
  ASSERT_EQ(posted.size(), 1u);  // one part with only what posting adds
  EXPECT_EQ(posted[0].text, "");
  EXPECT_FALSE(posted[0].more);
  EXPECT_FALSE(posted[0].call.kludges.empty());

  posted.clear();
  // A break at the very end still opens another part, though no text follows.
  WriteLines({{"last\r", true}});
  ASSERT_TRUE(Post(MsgBaseType::Msg, true, Record()));
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].text, "last\r");
  EXPECT_EQ(posted[1].text, "\r");  // one empty line

  // Origin -2: no kludges, no tear or origin line.
  posted.clear();
  WriteLines({{"x\r", false}});
  ASSERT_TRUE(Post(MsgBaseType::Msg, true, Record(), true, -2));
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].call.kludges, "");
  EXPECT_EQ(posted[0].call.origin, "");
  EXPECT_EQ(posted[0].call.continuedFrom, "");
  EXPECT_EQ(posted[0].rec.Subject.str(), "Subject");
}

TEST_F(MsgUnitTest, ForcedBreakAfterALineWithoutCRKeepsTheTextWhole) {
  CaptureWriters();
  WriteLines({{"no line end", true}, {"next\r", false}});
  ASSERT_TRUE(Post(MsgBaseType::Jam, true, Record()));
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].text, "no line end\r");
  EXPECT_EQ(posted[1].text, "\rnext\r");
}

TEST_F(MsgUnitTest, PartNumbersGoBeyond255) {
  CaptureWriters();
  // 300 breaks and a last line make 301 parts. Number 256 is the first that an 8-bit counter could
  // not hold.
  std::vector<std::pair<std::string, bool>> lines(300, {"line\r", true});
  lines.push_back({"end\r", false});
  WriteLines(lines);
  ASSERT_TRUE(Post(MsgBaseType::Hudson, true, Record("S")));
  ASSERT_EQ(posted.size(), 301u);
  EXPECT_EQ(posted[255].rec.Subject.str(), "S (part 256)");
  EXPECT_EQ(posted.back().rec.Subject.str(), "S (part 301)");
  EXPECT_EQ(posted.back().text, "\rend\r");
}

TEST_F(MsgUnitTest, AttachGoesWithTheFirstPartExceptByEmailWhereThePartsAreNumbered) {
  CaptureWriters();
  PacketRecord rec = Record("FILE.ZIP");
  rec.Flavours = MakeFlavours({FlavourType::Attach, FlavourType::Crash});
  WriteLines({{"a\r", true}, {"b\r", false}});
  ASSERT_TRUE(Post(MsgBaseType::Netmail, false, rec));
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].writer, MsgBaseType::Netmail);
  EXPECT_TRUE(posted[0].rec.Flavours.Has(FlavourType::Attach));
  // Sending the attach flag with each part would send the file once per part, so it goes after the
  // first. Other flags such as crash stay on.
  EXPECT_FALSE(posted[1].rec.Flavours.Has(FlavourType::Attach));
  EXPECT_TRUE(posted[1].rec.Flavours.Has(FlavourType::Crash));
  EXPECT_EQ(posted[1].rec.Subject.str(), "FILE.ZIP (part 2)");

  // By e-mail every part keeps the attach and the files' names as its
  // subject, and the parts are numbered so that the receiver can join them.
  posted.clear();
  rec.EmailAddr = "sysop@example.org";
  WriteLines({{"a\r", true}, {"b\r", false}});
  ASSERT_TRUE(Post(MsgBaseType::Netmail, false, rec));
  ASSERT_EQ(posted.size(), 2u);
  for (std::size_t i = 0; i < posted.size(); ++i) {
    const Posted& p = posted[i];
    EXPECT_EQ(p.writer, MsgBaseType::Internet);
    EXPECT_TRUE(p.rec.Flavours.Has(FlavourType::Attach));
    // The subject names the attached files here, so a part suffix would damage the name. The
    // number travels in continuedFrom as "1/2" and "2/2".
    EXPECT_EQ(p.rec.Subject.str(), "FILE.ZIP");
    EXPECT_EQ(p.call.continuedFrom, std::to_string(i + 1) + "/2");
  }
}

TEST_F(MsgUnitTest, DispatchTable) {
  CaptureWriters();
  // The listed types are followed by no such value, so this stands for a damaged or foreign
  // setting.
  const MsgBaseType unknown = static_cast<MsgBaseType>(13);
  struct Case {
    MsgBaseType type;
    bool echomail;
    // For echomail the type selects the writer, and the netmail type and the unknown one are
    // refused like WildCat. Otherwise only Pkt and Internet keep their own writer, and the rest go
    // to the netmail writer.
    MsgBaseType writer;  // WildCat: unsupported
    // Only Hudson, EzyCom, Squish, Jam, PCBoard and GoldBase get the option passed on; for the
    // other writers it arrives as false.
    bool option;
  } cases[] = {
      {MsgBaseType::Hudson, true, MsgBaseType::Hudson, true},
      {MsgBaseType::Pkt, true, MsgBaseType::Pkt, false},
      {MsgBaseType::Msg, true, MsgBaseType::Msg, false},
      {MsgBaseType::EzyCom, true, MsgBaseType::EzyCom, true},
      {MsgBaseType::Squish, true, MsgBaseType::Squish, true},
      {MsgBaseType::Jam, true, MsgBaseType::Jam, true},
      {MsgBaseType::PCBoard, true, MsgBaseType::PCBoard, true},
      {MsgBaseType::GoldBase, true, MsgBaseType::GoldBase, true},
      {MsgBaseType::WildCat, true, MsgBaseType::WildCat, false},
      {MsgBaseType::Internet, true, MsgBaseType::Internet, false},
      {MsgBaseType::Netmail, true, MsgBaseType::WildCat, false},
      {unknown, true, MsgBaseType::WildCat, false},
      {MsgBaseType::Pkt, false, MsgBaseType::Pkt, false},
      {MsgBaseType::Internet, false, MsgBaseType::Internet, false},
      {MsgBaseType::Hudson, false, MsgBaseType::Netmail, false},
      {MsgBaseType::Msg, false, MsgBaseType::Netmail, false},
      {MsgBaseType::Jam, false, MsgBaseType::Netmail, false},
      {MsgBaseType::WildCat, false, MsgBaseType::Netmail, false},
      {MsgBaseType::Null, false, MsgBaseType::Netmail, false},
      {MsgBaseType::Netmail, false, MsgBaseType::Netmail, false},
      {unknown, false, MsgBaseType::Netmail, false},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(static_cast<int>(c.type)) + (c.echomail ? " echo" : " net");
    posted.clear();
    log.lines.clear();
    WriteLines({{"body\r", false}});
    const bool ok = Post(c.type, c.echomail, Record());
    // Checked before the branches, since a refused type must also leave no work file behind.
    EXPECT_FALSE(testing::Exists(work.name)) << what;
    if (c.writer == MsgBaseType::WildCat) {
      EXPECT_FALSE(ok) << what;
      EXPECT_TRUE(posted.empty()) << what;
      ASSERT_EQ(log.lines.size(), 1u) << what;
      EXPECT_EQ(log.lines[0].mark, '!');
      EXPECT_EQ(log.lines[0].text, "Unsupported message base!");
      continue;
    }
    EXPECT_TRUE(ok) << what;
    ASSERT_EQ(posted.size(), 1u) << what;
    const Posted& p = posted[0];
    EXPECT_EQ(p.writer, c.writer) << what;
    EXPECT_EQ(p.text, "body\r") << what;
    EXPECT_EQ(p.call.writerOption, c.option) << what;
    if (c.writer == MsgBaseType::Internet) {
      // The e-mail writer gets no control lines, origin or continuation text; the field for the
      // continuation carries the part count instead, even for a single part.
      EXPECT_EQ(p.call.kludges + p.call.origin + p.call.continuedOn, "") << what;
      EXPECT_EQ(p.call.continuedFrom, "1/1") << what;
      continue;
    }
    // The INTL line belongs to netmail alone, so it has to be there exactly when the message is
    // not echomail.
    EXPECT_EQ(p.call.kludges.find("\x01INTL ") != std::string::npos, !c.echomail) << what;
    EXPECT_EQ(p.call.origin, "---\r * Origin: VELDRA " + VersionText() + " (1:2/3)\r") << what;
    EXPECT_EQ(p.call.continuedOn, kOn) << what;
  }
  // Null posts nothing and counts as posted.
  posted.clear();
  WriteLines({{"body\r", false}});
  EXPECT_TRUE(Post(MsgBaseType::Null, true, Record()));
  EXPECT_TRUE(posted.empty());
}

TEST_F(MsgUnitTest, NetmailTypeWithAnEmailAddressGoesByEmail) {
  CaptureWriters();
  PacketRecord rec = Record();
  rec.EmailAddr = "sysop@example.org";
  WriteLines({{"a\r", true}, {"b\r", false}});
  ASSERT_TRUE(Post(MsgBaseType::Netmail, false, rec));
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].writer, MsgBaseType::Internet);
  EXPECT_EQ(posted[0].call.continuedFrom, "1/2");
  EXPECT_EQ(posted[1].call.continuedFrom, "2/2");
  // Without the attach flag an e-mail subject is plain text, so the later parts are numbered in it
  // as for other writers.
  EXPECT_EQ(posted[1].rec.Subject.str(), "Subject (part 2)");
}

TEST_F(MsgUnitTest, FailingWriterStopsThePostingAndTheFileIsStillErased) {
  CaptureWriters({false});
  WriteLines({{"a\r", true}, {"b\r", true}, {"c\r", false}});
  EXPECT_FALSE(Post(MsgBaseType::Jam, true, Record()));
  // Parts 2 and 3 are never offered once a writer has failed, so no later part is stored without
  // the earlier one.
  EXPECT_EQ(posted.size(), 1u);
  EXPECT_FALSE(testing::Exists(work.name));

  posted.clear();
  CaptureWriters({true, false});
  WriteLines({{"a\r", true}, {"b\r", true}, {"c\r", false}});
  // Asks to keep the work file. The failure comes at the second of three parts, and the file must
  // outlast it.
  EXPECT_FALSE(Post(MsgBaseType::Jam, true, Record(), false));
  EXPECT_EQ(posted.size(), 2u);
  EXPECT_TRUE(testing::Exists(work.name));  // kept when not asked to erase
  EXPECT_EQ(EraseMsgWorkFile(work), 0);
}

TEST_F(MsgUnitTest, WriterErrorsEndTheRunButNotWithAWorkFileLeft) {
  SetMsgWriterForTests(MsgBaseType::Jam, [](PacketRecord&, TextFile&, const MsgWriterCall&) -> bool {
    // An exception takes another way out than a false result. It has to reach the caller, and the
    // work file has to be erased on the way.
    throw RunTimeError(101, "disk write error");
  });
  WriteLines({{"a\r", false}});
  EXPECT_THROW(Post(MsgBaseType::Jam, true, Record()), RunTimeError);
  EXPECT_FALSE(testing::Exists(work.name));
}

TEST_F(MsgUnitTest, WriterThatReadsNothingIsNotCalledForever) {
  int calls = 0;
  SetMsgWriterForTests(MsgBaseType::Msg, [&](PacketRecord&, TextFile&, const MsgWriterCall&) {
    ++calls;
    return true;
  });
  WriteLines({{"a\r", true}, {"b\r", false}});
  EXPECT_TRUE(Post(MsgBaseType::Msg, true, Record()));
  // The work file holds two parts, but this writer leaves the read position where it was. Posting
  // has to notice the lack of progress and stop, since repeating the same part would never end.
  EXPECT_EQ(calls, 1);
}

TEST_F(MsgUnitTest, WorkFileThatCannotBeCreated) {
  CaptureWriters();
  // The directory doesn't exist and is not created, so opening the work file fails and is logged.
  veldra::Setup.WorkPath = dir.dir() + "missing/deeper";
  OpenMsgWorkFile(work);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].mark, '!');
  EXPECT_EQ(log.lines[0].text, "Unable to create message work file");
  std::string line = "dropped\r";
  WriteMsgLine(work, line);
  // The line is emptied even without a file, so a caller that reuses its buffer doesn't carry the
  // old text along.
  EXPECT_TRUE(line.empty());
  EXPECT_FALSE(Post(MsgBaseType::Jam, true, Record()));
  EXPECT_TRUE(posted.empty());
}

TEST_F(MsgUnitTest, WorkFileWithALostLineIsNotPosted) {
  CaptureWriters();
  OpenMsgWorkFile(work);
  WriteMsgText(work, "kept\r");
  // Closes the handle behind the unit's back while the name stays valid, which is how the erase at
  // the end can still find the file.
  work.handle.Close();  // every further write fails
  WriteMsgText(work, "lost\r");
  WriteMsgText(work, "lost too\r");
  // Two writes fail but only the first is logged. The loss is remembered, so posting refuses a
  // text with a gap.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].mark, '!');
  EXPECT_EQ(log.lines[0].text, "Unable to write message work file " + work.name);
  EXPECT_FALSE(Post(MsgBaseType::Jam, true, Record()));
  EXPECT_TRUE(posted.empty());
  EXPECT_FALSE(testing::Exists(work.name));
  // The next work file starts clean.
  WriteLines({{"fine\r", false}});
  EXPECT_TRUE(Post(MsgBaseType::Jam, true, Record()));
  EXPECT_EQ(posted.size(), 1u);
}

TEST_F(MsgUnitTest, WorkFilesAreNewPrivateFilesInTheWorkDirectory) {
  veldra::Setup.WorkPath = dir.dir() + "work";  // no separator: one is added
  ASSERT_TRUE(platform::MakeDir(dir.dir() + "work") == 0);
  OpenMsgWorkFile(work);
  TextFile second;
  // Opened while the first file still exists, so the names must differ.
  OpenMsgWorkFile(second);
  ASSERT_FALSE(work.name.empty());
  EXPECT_EQ(platform::DirPart(work.name), dir.dir() + "work/");
  EXPECT_NE(work.name, second.name);
  EXPECT_EQ(work.name.substr(work.name.size() - 4), ".TMP");
  platform::FileInfo info;
  platform::StatPath(work.name, info);
  // Only the owner may read and write the file, since it holds message text before it is sent.
  EXPECT_EQ(info.mode & 0777, 0600u);
  EraseMsgWorkFile(work);
  EraseMsgWorkFile(second);
  veldra::Setup.WorkPath = "";
  OpenMsgWorkFile(work);
  EXPECT_EQ(platform::DirPart(work.name), dir.dir());
  EraseMsgWorkFile(work);
}

TEST_F(MsgUnitTest, BreaksAreWholeLinesAndLineEndsBecomeCR) {
  CaptureWriters();
  struct Case {
    std::string bytes;
    // CR LF counts as one line end and LF alone becomes CR, but LF CR is two line ends. Two breaks
    // in a row give three parts, the first one empty. A NUL is ordinary text.
    std::vector<std::string> parts;
  } cases[] = {
      {"a\r\nb\nc\rd", {"a\rb\rc\rd"}},
      {"\n\r", {"\r\r"}},
      {std::string("nul\0kept\r", 9), {std::string("nul\0kept\r", 9)}},
      // A long line ending in the break bytes is text, not a break.
      {std::string(300, 'x') + kBreak + "tail\r", {std::string(300, 'x') + "\x01\x02\x01\x02\x01\rtail\r"}},
      {"x" + kBreak, {"x\x01\x02\x01\x02\x01\r"}},
      // Break bytes at the very end, without a line end, are text too.
      {"a\r\x01\x02\x01\x02\x01", {"a\r\x01\x02\x01\x02\x01"}},
      {"a\r\n\x01\x02\x01\x02\x01\r\nb", {"a\r", "\rb"}},
      {kBreak + kBreak, {"", "\r", "\r"}},
  };
  for (const Case& c : cases) {
    posted.clear();
    WriteRaw(c.bytes);
    PacketRecord rec = Record();
    // The count is made before the first part is sent, so this also checks that counting and
    // reading find the same breaks.
    rec.EmailAddr = "a@b";  // the e-mail writer is told the part count
    ASSERT_TRUE(Post(MsgBaseType::Netmail, false, rec));
    ASSERT_EQ(posted.size(), c.parts.size()) << c.bytes;
    for (std::size_t i = 0; i < posted.size(); ++i) {
      EXPECT_EQ(posted[i].text, c.parts[i]) << c.bytes << " part " << i;
      EXPECT_EQ(posted[i].call.continuedFrom, std::to_string(i + 1) + "/" + std::to_string(c.parts.size()));
    }
  }
}

TEST_F(MsgUnitTest, SplitControlLinesTable) {
  struct Case {
    // A control line starts with byte 1 or with "SEEN-BY:" in capitals and with the colon. These
    // lines lose their CR and are joined with nothing between them, while the other lines keep
    // theirs.
    std::string text, body, control;
  } cases[] = {
      {"", "", ""},
      {"Hello\r\x01PID: X\rWorld", "Hello\rWorld", "\x01PID: X"},
      {"SEEN-BY: 1/2\r\x01PATH: 1/2\r", "", "SEEN-BY: 1/2\x01PATH: 1/2"},
      {"SEEN-BY:\rSEEN-BY\r", "SEEN-BY\r", "SEEN-BY:"},
      {"\r\r\x01" "A", "\r\r", "\x01" "A"},
      {"seen-by: 1/2\r", "seen-by: 1/2\r", ""},
  };
  for (const Case& c : cases) {
    // Both results start with old contents, to show that they are replaced and not added to.
    std::string body = "old", control = "old";
    SplitControlLines(c.text, body, control);
    EXPECT_EQ(body, c.body) << c.text;
    EXPECT_EQ(control, c.control) << c.text;
  }
}

TEST_F(MsgUnitTest, MsgBaseConfiguredTable) {
  struct Case {
    // Each type looks at one setting and ignores the others: Hudson, EzyCom and GoldBase at the
    // board number, Pkt at the tag, Msg, Squish, PCBoard and Internet at the path. WildCat and
    // Null need none, and Netmail or an unknown type is never configured.
    MsgBaseType type;
    const char* tag;
    const char* path;
    std::uint16_t board;
    bool configured;
  } cases[] = {
      {MsgBaseType::Hudson, "T", "/p", 0, false},   {MsgBaseType::Hudson, "", "", 1, true},
      {MsgBaseType::EzyCom, "", "", 7, true},       {MsgBaseType::GoldBase, "T", "/p", 0, false},
      {MsgBaseType::Pkt, "", "/p", 1, false},       {MsgBaseType::Pkt, "TAG", "", 0, true},
      {MsgBaseType::Msg, "TAG", "", 1, false},      {MsgBaseType::Msg, "", "/p", 0, true},
      {MsgBaseType::Squish, "", "/p", 0, true},     {MsgBaseType::Jam, "", "", 0, false},
      {MsgBaseType::PCBoard, "", "/p", 0, true},    {MsgBaseType::Internet, "", "a@b", 0, true},
      {MsgBaseType::Internet, "TAG", "", 0, false}, {MsgBaseType::WildCat, "", "", 0, true},
      {MsgBaseType::Null, "", "", 0, true},         {MsgBaseType::Netmail, "TAG", "/p", 1, false},
      {static_cast<MsgBaseType>(99), "TAG", "/p", 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MsgBaseConfigured(c.type, c.tag, c.path, c.board), c.configured)
        << static_cast<int>(c.type) << " " << c.tag << " " << c.path << " " << c.board;
}

TEST_F(MsgUnitTest, ResetForgetsNumberingAndLastNameAndCountsGoThroughTheHook) {
  int netmails = 0;
  SetNetmailCounterHook([&] { ++netmails; });
  CountNetmailCreated();
  CountNetmailCreated();
  // The unit keeps no sum of its own in this check; the hook has to run once for each count.
  EXPECT_EQ(netmails, 2);
  // Both are global and would otherwise lead the next run to go on from an old scan and an old
  // file name.
  NetmailScanned = true;
  LastMsgName = "12.MSG";
  ResetMsgUnit();
  EXPECT_FALSE(NetmailScanned);
  EXPECT_EQ(LastMsgName, "");
}

}  // namespace
}  // namespace veldra
