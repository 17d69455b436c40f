// Bases kept open across posts, the posting of a text without a work file,
// and the finding of posts again from a mark, for JAM, Squish and Hudson.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/setup_file.h"
#include "msgbase/kept_bases.h"
#include "msgbase/msg_hudson.h"
#include "msgbase/msg_jam.h"
#include "msgbase/msg_squish.h"
#include "msgbase/msgunit.h"
#include "platform/fs.h"
#include "tests/support/msgbase/hudson_bytes.h"
#include "tests/support/msgbase/jam_fixture.h"
#include "tests/support/msgbase/msgbase_fixture.h"
#include "tests/support/msgbase/post_text.h"

namespace veldra::testing {
namespace {

class KeptBasesTest : public MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    platform::MakeDir(dir.file("hmb"));
    veldra::Setup.MsgBasePath.assign(dir.file("hmb"));
  }
  void TearDown() override {
    ResetJamForTests();
    MsgBaseTest::TearDown();
  }
  // An empty base of the kind; the path the record names.
  std::string MakeBase(MsgBaseType type) {
    const std::string path = dir.file("area");
    if (type == MsgBaseType::Jam) MakeEmptyJamBase(path);
    if (type == MsgBaseType::Squish)
      for (const char* ext : {".sqd", ".sqi"}) WriteFile(path + ext, "");
    if (type == MsgBaseType::Hudson) WriteHudsonBase(dir.file("hmb") + "/", kHudsonLayout, HudsonFixture{}, true);
    return path;
  }
  static PacketRecord Record(const std::string& path, const std::string& subject) {
    PacketRecord rec;
    InitPacketRecordFor(rec, path, MakeNetAddress(2, 5020, 1), MakeNetAddress(2, 5020, 2), subject, "All", "Sender");
    rec.LocalOrigin = false;
    rec.Board = 3;
    return rec;
  }
  // What a reader sees of each message: the subject, the sender and the
  // text with its control lines, whatever the kind keeps them in.
  std::vector<std::string> Stored(MsgBaseType type, const std::string& path) {
    std::vector<std::string> out;
    if (type == MsgBaseType::Jam) {
      for (TJamMessage& m : ReadAllMessages<TJamBase, TJamMessage>(path)) {
        std::string sub;
        for (const auto& f : m.SubFields) sub += std::to_string(f.Id) + "=" + f.Data + ";";
        out.push_back(m.Subject + "|" + m.FromName + "|" + sub + "|" + m.Text);
      }
    } else if (type == MsgBaseType::Squish) {
      for (TSquishMessage& m : ReadAllMessages<TSquishBase, TSquishMessage>(path))
        out.push_back(m.Subject + "|" + m.FromName + "|" + m.Ctrl + "|" + m.Text);
    } else {
      for (THudsonMessage& m : ReadAllMessages<THudsonBase, THudsonMessage>(dir.file("hmb")))
        out.push_back(m.Subject + "|" + m.FromName + "|" + m.Text);
    }
    return out;
  }
};

const MsgBaseType kKinds[] = {MsgBaseType::Jam, MsgBaseType::Squish, MsgBaseType::Hudson};

std::string KindName(MsgBaseType type) {
  return type == MsgBaseType::Jam ? "JAM" : type == MsgBaseType::Squish ? "Squish" : "Hudson";
}

bool NoWorkFileIn(const std::string& dir) {
  std::vector<std::string> names;
  platform::ListDirectory(dir, names);
  for (const std::string& n : names)
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".TMP") == 0) return false;
  return true;
}

// A text posted straight to the writer is stored as the same text posted
// through a work file (origin -2): line ends of every kind, no line end at
// the end, an empty text, control lines; a text with a part break goes
// through the work file and becomes two messages. No work file stays.
TEST_F(KeptBasesTest, ATextPostedWithoutAWorkFileIsStoredAsThroughOne) {
  const std::vector<std::string> texts = {
      "\x01MSGID: 2:5020/1 1\rLine one.\rLine two.\rSEEN-BY: 5020/1 2\r\x01PATH: 5020/1\r",
      "LF ends\nCR LF ends\r\nLF CR ends\n\rlast line without an end",
      "",
      "A part.\r\x01\x02\x01\x02\x01\nThe next part.\r",
  };
  for (const MsgBaseType type : kKinds) {
    SCOPED_TRACE(KindName(type));
    const std::string path = MakeBase(type);
    for (const std::string& text : texts) {
      const std::size_t first = Stored(type, path).size();
      TextFile work;
      OpenMsgWorkFile(work);
      ASSERT_EQ(work.Write(text), 0);
      PacketRecord viaFile = Record(path, "Subject"), direct = Record(path, "Subject");
      ASSERT_TRUE(PostMessage(viaFile, work, true, type, false, -2, true, false));
      const std::vector<std::string> once = Stored(type, path);
      ASSERT_TRUE(PostTextMessage(direct, text, true, type, false));
      const std::vector<std::string> twice = Stored(type, path);
      const std::size_t parts = once.size() - first;
      EXPECT_EQ(parts, text.find('\x02') == std::string::npos ? 1u : 2u);
      ASSERT_EQ(twice.size(), once.size() + parts) << text;
      for (std::size_t i = 0; i < parts; ++i) EXPECT_EQ(twice[once.size() + i], once[first + i]) << text;
    }
    EXPECT_TRUE(NoWorkFileIn(dir.dir()));
  }
}

// Posts into kept bases reach them at FlushWritten (JAM) or at once, and
// are found again from a mark in their order: another writer's message
// between them is stepped over, a message without MSGID is told by its
// subject and sender, and a message not there is reported missing. A JAM
// base packed since the mark is searched from its start.
TEST_F(KeptBasesTest, PostsAreFoundAgainFromAMarkInTheirOrder) {
  auto identity = [](int n) { return PostedIdentity{n ? "2:5020/1 " + std::to_string(n) : "", "Subject " + std::to_string(n), "Sender"}; };
  auto text = [](int n) { return n ? "\x01MSGID: 2:5020/1 " + std::to_string(n) + "\rText.\r" : std::string("No id.\r"); };
  for (const MsgBaseType type : kKinds) {
    SCOPED_TRACE(KindName(type));
    const std::string path = MakeBase(type);
    const std::string keptPath = type == MsgBaseType::Hudson ? dir.file("hmb") : path;
    // Another writer's message, added while the kept bases are closed.
    auto foreign = [&] {
      if (type == MsgBaseType::Jam) {
        TJamBase b(path);
        TJamMessage m = SampleJamMessage(90);
        ASSERT_TRUE(b.OpenReadWrite() && b.AddMessage(m));
      } else if (type == MsgBaseType::Squish) {
        TSquishBase b(path);
        TSquishMessage m;
        m.Subject = "Foreign";
        m.Ctrl = "\x01MSGID: 2:5020/1 90";
        ASSERT_TRUE(b.OpenReadWrite() && b.AddMessage(m));
      } else {
        THudsonBase b(keptPath);
        THudsonMessage m;
        m.Board = 3;
        m.Subject = "Foreign";
        m.Text = "\x01MSGID: 2:5020/1 90\rForeign.\r";
        ASSERT_TRUE(b.OpenReadWrite() && b.AddMessage(m));
      }
    };
    TKeptBases kept;
    const BaseMark start = kept.Mark(type, keptPath);
    ASSERT_NE(start.file, 0u);
    PacketRecord rec = Record(path, "Subject 1");
    ASSERT_TRUE(PostTextMessage(rec, text(1), true, type, false));
    EXPECT_EQ(Stored(type, path).size(), type == MsgBaseType::Jam ? 0u : 1u);
    kept.FlushWritten();
    kept.Close();
    foreign();
    rec = Record(path, "Subject 0");
    ASSERT_TRUE(PostTextMessage(rec, text(0), true, type, false));
    kept.FlushWritten();
    EXPECT_EQ(Stored(type, path).size(), 3u);

    const BaseMark one = kept.FindPosted(type, Record(path, ""), start, identity(1));
    EXPECT_EQ(one.count, 1);
    const BaseMark none = kept.FindPosted(type, Record(path, ""), one, identity(0));
    EXPECT_EQ(none.count, 3) << "the message without MSGID, after the other writer's";
    EXPECT_EQ(kept.FindPosted(type, Record(path, ""), none, identity(1)).count, -1) << "none after it";
    EXPECT_EQ(kept.FindPosted(type, Record(path, ""), start, identity(2)).count, -1) << "never posted";
    if (type == MsgBaseType::Jam) {
      kept.Close();
      TJamBase b(path);
      ASSERT_TRUE(b.OpenReadWrite());
      b.Pack(1709647629, 0, 0, 0, false, false);
      b.Close();
      BaseMark stale = start;
      stale.count = 3;  // past the message, in the files before the pack
      EXPECT_EQ(kept.FindPosted(type, Record(path, ""), stale, identity(1)).count, 1);
    }
  }
}

}  // namespace
}  // namespace veldra::testing
