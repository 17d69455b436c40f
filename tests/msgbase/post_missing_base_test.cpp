// Posting into a base that is not there, alike for every kind of base: the
// post is refused with one log line, and nothing of the base is made.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_jam.h"
#include "msgbase/msgunit.h"
#include "platform/fs.h"
#include "tests/support/msgbase/msgbase_fixture.h"
#include "tests/support/msgbase/pack_kill.h"
#include "tests/support/msgbase/post_text.h"

namespace veldra::testing {
namespace {

class PostMissingBase : public MsgBaseTest {
 protected:
  void TearDown() override {
    ResetJamForTests();
    MsgBaseTest::TearDown();
  }
};

// The names below dir but the MSGID serial file, which the posts' kludges
// may have made.
std::vector<std::string> NamesButSerials(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : SnapshotTree(dir))
    if (name != "MSGID.VDR") names.push_back(name);
  return names;
}

TEST_F(PostMissingBase, AMissingBaseOfAnyKindIsRefusedAndNeverCreated) {
  const std::string d = dir.dir();
  ASSERT_EQ(platform::MakeDir(d + "hmb"), 0);  // the Hudson base's directory, empty
  struct Case {
    MsgBaseType type;
    std::int8_t origin;
    std::function<void(PacketRecord&)> place;
    char mark;
    std::string text;
  };
  const Case cases[] = {
      {MsgBaseType::GoldBase, -2,
       [&](PacketRecord& rec) {
         veldra::Setup.MsgBasePath.assign(d);
         rec.Board = 1;
       },
       '!', "Error opening GoldBase"},
      {MsgBaseType::Hudson, 1,
       [&](PacketRecord& rec) {
         veldra::Setup.MsgBasePath.assign(d + "hmb");  // without the "/"
         rec.Board = 3;
       },
       '!', "Error opening HMB"},
      {MsgBaseType::Jam, 1, [&](PacketRecord& rec) { rec.AreaPath = d + "area"; }, '!',
       "Unable to update JAM message base: " + d + "area"},
      {MsgBaseType::PCBoard, 1, [&](PacketRecord& rec) { rec.AreaPath = d + "msgs"; }, '!',
       "Unable to update PCBoard message base: " + d + "msgs"},
      {MsgBaseType::Squish, 1,
       [&](PacketRecord& rec) {
         rec.AreaPath = d + "area";
         rec.AreaTag = "NEW.FILES";
       },
       '?', "Unable to update Squish message base : " + d + "area"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    log.lines.clear();
    PacketRecord rec;
    InitPacketRecord(rec, MakeNetAddress(2, 5020, 1), MakeNetAddress(2, 5020, 2), "New files", "All", "Sysop");
    c.place(rec);
    EXPECT_FALSE(PostText(rec, "Hello\r", c.type, c.origin));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].mark, c.mark);
    EXPECT_EQ(log.lines[0].level, 0u);
    EXPECT_EQ(log.lines[0].text, c.text);
    EXPECT_EQ(NamesButSerials(d), std::vector<std::string>{"hmb/"});
  }
}

}  // namespace
}  // namespace veldra::testing
