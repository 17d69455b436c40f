// The uplink-request list over VELDRA.DAT records written through the
// record file of the foundation and read back at their documented offsets.
#include "setup/uplink_requests.h"

#include "foundation/dates.h"
#include "foundation/veldra_dat.h"
#include "tests/support/byte_fields.h"
#include "tests/support/setup/setup_fixture.h"

namespace veldra {
namespace {

using namespace testing::keys;
using testing::ReadFile;
using testing::shots;

// Drives the uplink-request list on the headless screen with queued keys, then checks what it
// showed and what it left on disk. Append puts records into VELDRA.DAT through AppendDbRecord,
// EditUplinkRequests consumes the keys, and each F1 among them takes a shot of the screen at that
// moment. Records then reads the raw file back without the record code. Keys have to be queued
// before the list is opened, and KeysLeft at zero shows that the run took them all.
class UplinkRequests : public testing::SetupScreenTest {
 protected:
  void SetUp() override {
    SetupScreenTest::SetUp();
    ResetDbaseForTests();
  }
  static void Append(const std::string& tag, std::uint16_t node, bool conference, std::int32_t when) {
    UplinkDbaseRec r;
    ZeroRecord(r);
    r.AreaTag.assign(tag);
    r.Uplink = MakeNetAddress(2, 280, 2);
    r.Requester = MakeNetAddress(2, 280, node);
    r.RequestTime.set(when);
    r.UplinkFlag = conference ? 1 : 0;
    ASSERT_TRUE(AppendDbRecord(RecTypes::Uplink, sizeof r, &r));
  }
  // The type byte of each record of VELDRA.DAT, and its tag (data offset 0).
  std::vector<std::string> Records() const {
    const std::string bytes = ReadFile(dir.file("VELDRA.DAT"));
    std::vector<std::string> out;
    // Each record is a two-byte data length, a type byte and the data, so the next one starts 3 +
    // length bytes on. A tail too short for a header ends the walk.
    for (std::size_t at = 0; at + 3 <= bytes.size();) {
      const std::uint16_t length = testing::U16At(bytes, at);
      out.push_back(std::to_string(static_cast<unsigned char>(bytes[at + 2])) + " " + testing::StrAt(bytes, at + 3));
      at += 3u + length;
    }
    return out;
  }
};

TEST_F(UplinkRequests, LinesOfTheRequests) {
  Append("FIDONEWS", 5, false, 1709647629);  // 2024-03-05 14:07:09 UTC
  Append("LINUX.ECHO", 6, true, 1709647629);
  {
    RemovedEchoDbaseRec other;
    ZeroRecord(other);
    other.AreaTag.assign("GONE");
    ASSERT_TRUE(AppendDbRecord(RecTypes::RemovedEcho, sizeof other, &other));
  }
  veldra::Setup.DateFormat = 0;
  Keys(kF1 + kEsc);
  EditUplinkRequests();
  ASSERT_EQ(shots.size(), 1u);
  const testing::Shot& s = shots[0];
  EXPECT_TRUE(s.Shows(" Type  Fileecho            Requested by        Requested from      Date"));
  const std::string date = FileDateText(DateType::European, 1709647629);
  EXPECT_TRUE(s.Shows("File  FIDONEWS            2:280/5             2:280/2             " + date));
  EXPECT_TRUE(s.Shows("Conf  LINUX.ECHO          2:280/6             2:280/2             " + date));
  EXPECT_FALSE(s.Shows("GONE")) << "only __Uplink records";
  EXPECT_EQ(s.Row(25).rfind("Delete", 0), 0u);
}

TEST_F(UplinkRequests, DeletingLineTwoTwiceTakesTheSecondAndThenTheThird) {
  Append("FIRST", 1, false, 0);
  Append("SECOND", 2, false, 0);
  Append("THIRD", 3, false, 0);
  // Down selects SECOND. Once it is deleted the selection stays on line two, where THIRD now
  // stands, so the next Del takes that one without another Down.
  Keys(kDown + kDel + kF1 + kDel + kF1 + kEsc);
  EditUplinkRequests();
  EXPECT_EQ(KeysLeft(), 0u);
  // Deleting turns the type byte from 1 into 0 and leaves the record and its tag in place, so the
  // file keeps three records in their old order.
  EXPECT_EQ(Records(), (std::vector<std::string>{"1 FIRST", "0 SECOND", "0 THIRD"}));
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_TRUE(shots[0].Shows("THIRD"));
  EXPECT_FALSE(shots[0].Shows("SECOND"));
  EXPECT_TRUE(shots[1].Shows("FIRST"));
  EXPECT_FALSE(shots[1].Shows("THIRD"));
  // A second visit shows what is left; Del on it and on the empty list.
  Keys(kDel + kDel + kEsc);
  EditUplinkRequests();
  EXPECT_EQ(KeysLeft(), 0u);
  EXPECT_EQ(Records(), (std::vector<std::string>{"0 FIRST", "0 SECOND", "0 THIRD"}));
}

TEST_F(UplinkRequests, WithoutAWorkFileTheListStaysInMemory) {
  Append("ONLY", 1, false, 0);
  TempDirectory = dir.file("missing");
  // Enter answers the warning. The deletion must still reach VELDRA.DAT, although the list has no
  // work file.
  Keys(kEnter + kF1 + kDel + kEsc);  // the warning about the temporary file
  EditUplinkRequests();
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0].Shows("ONLY"));
  EXPECT_EQ(Records(), (std::vector<std::string>{"0 ONLY"}));
}

}  // namespace
}  // namespace veldra
