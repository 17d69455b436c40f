/*
 * Checks how the charge for a file ends up in a node's bill, and how the same entry can go to the
 * new-file queue instead. The fixture fills the globals an entry is built from: the current TIC,
 * the current fileecho, the imported file's name, size and time, and the current node.
 * AddBillOrReportEntry gets no data but a flag, so the tests steer it by changing those globals
 * between calls. With false it writes to the bill of the node that FindNode chose last, with true
 * to the queue.
 */
#include "tic/bills.h"

#include <cstring>

#include <gtest/gtest.h>

#include "datafiles/data_access.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/address_file_code.h"
#include "platform/fs.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/tempdir.h"
#include "tests/support/tic/tic_fixture.h"
#include "tic/newfile_queue.h"
#include "tic/tic_context.h"
#include "tic/tic_hooks.h"

namespace veldra {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class Bills : public testing::TicFixture {
 public:
  void SetUp() override {
    TicFixture::SetUp();
    veldra::Setup.BillPath = Dir("bills");
    CurrentTic();
    ZeroRecord(*CurTic);
    CurTic->From = MakeNetAddress(2, 280, 2);
    CurTic->Origin = MakeNetAddress(2, 280, 9);
    CurTic->Desc.assign("Short");
    std::strcpy(CurTic->LDesc, "Long line 1\rLong line 2");
    CurTic->ReplacesName.assign("KERNEL*.ZIP");
    CurTic->MagicName.assign("KERNEL");
    CurTic->Crc.assign("DEADBEEF");
    CurTic->Cost.set(1.5);
    // The lines below write through CurFileEcho, so the setup stops here if the area is not found.
    ASSERT_TRUE(FindFileEcho("LINUX"));
    CurFileEcho->FileCost.set(0.25);
    CurFileEcho->CostUnit = 1;
    ImportedName = "KERNEL.ZIP";
    ImportedSize = 12345;
    ImportedTime = 1709000000;
    // Makes 2:280/3 the node that is billed, which is why tests below look at BillOf(3).
    FindNode(MakeNetAddress(2, 280, 3));
  }
  std::string BillOf(std::uint16_t node) {
    return BillFileName(MakeNetAddress(2, 280, node));
  }
};

TEST_F(Bills, TheEntryCarriesTheFileTheTicAndTheFileecho) {
  const struct {
    const char* what;
    std::uint16_t options;
    std::uint8_t descMode;
    const char* magic;
    const char* desc;
    bool passThrough;
  } cases[] = {
      {"plain", 0, 0, "", "Short", false},
      {"magic taken", kFoTakeMagic, 0, "KERNEL", "Short", false},
      {"long description", 0, 1, "", "Long line 1\rLong line 2", false},
      {"pass-through", kFoPassThrough, 0, "", "Short", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both fields are set on each pass, so nothing of the case before is left. The TIC's MagicName
    // is KERNEL throughout and reaches the record only with kFoTakeMagic; DescMode 1 takes LDesc
    // in place of Desc.
    CurFileEcho->Options = c.options;
    CurFileEcho->DescMode = c.descMode;
    ToBeRepRec rec;
    FillBillOrReportEntry(rec);
    EXPECT_EQ(rec.FileName.str(), "KERNEL.ZIP");
    EXPECT_EQ(rec.Size.get(), 12345);
    EXPECT_EQ(rec.FileDate.get(), 1709000000);
    EXPECT_EQ(rec.Origin.node.get(), 9);
    EXPECT_EQ(rec.Area.str(), "LINUX");
    EXPECT_EQ(rec.AreaDesc.str(), "Linux programs");
    EXPECT_EQ(rec.ReplacesName.str(), "KERNEL*.ZIP");
    EXPECT_EQ(rec.MagicName.str(), c.magic);
    // The TIC holds the CRC as hex text, the record as a number; the cast compares the 32 bits
    // whatever the sign.
    EXPECT_EQ(static_cast<std::uint32_t>(rec.Crc.get()), 0xDEADBEEFu);
    EXPECT_DOUBLE_EQ(rec.Cost.get(), 1.5);
    EXPECT_DOUBLE_EQ(rec.UnitCost.get(), 0.25);
    EXPECT_EQ(rec.UnitSize, 1);
    EXPECT_EQ(rec.DescLength.get(), 0);
    EXPECT_EQ(rec.PassThru.get(), c.passThrough);
    EXPECT_STREQ(rec.Description, c.desc);
  }
}

TEST_F(Bills, ChargesAreAppendedAndAFreeFileIsNeverBilled) {
  const std::string bill = BillOf(3);
  EXPECT_EQ(bill, Dir("bills") + HexLong(AddressFileCode(MakeNetAddress(2, 280, 3))) + ".BIL");
  // Zero and a negative cost both come before the first real charge, so the missing file proves
  // that neither made an entry.
  CurTic->Cost.set(0);
  AddBillOrReportEntry(false);
  CurTic->Cost.set(-2);
  AddBillOrReportEntry(false);
  EXPECT_FALSE(testing::Exists(bill));
  CurTic->Cost.set(1.5);
  AddBillOrReportEntry(false);
  ImportedName = "TOOLS.ZIP";
  AddBillOrReportEntry(false);
  // Two records of 2749 bytes make 5498: the second entry followed the first and did not overwrite
  // it.
  ASSERT_EQ(ReadFile(bill).size(), 5498u);
  const std::vector<ToBeRepRec> entries = ReadBillFile(bill);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].FileName.str(), "KERNEL.ZIP");
  EXPECT_EQ(entries[1].FileName.str(), "TOOLS.ZIP");
}

TEST_F(Bills, APartialRecordLeftByAKilledRunIsReplaced) {
  const std::string bill = BillOf(3);
  platform::MakeDirPath(Dir("bills"));
  // One whole record and 100 bytes of a second. The new entry has to start at 2749, the last
  // record boundary; put at the end of the file, at 2849, it would make a bill of 5598 bytes in
  // which no reader finds it at its place.
  WriteFile(bill, std::string(2749 + 100, 'x'));
  AddBillOrReportEntry(false);
  EXPECT_EQ(ReadFile(bill).size(), 2u * 2749);
  EXPECT_EQ(ReadBillFile(bill).size(), 2u);
  EXPECT_EQ(ReadBillFile(bill)[1].FileName.str(), "KERNEL.ZIP");
}

TEST_F(Bills, NodesWithTheSameFileCodeGetTheirOwnBills) {
  // With the main address 2:280/1 both give the code 0116 0005.
  ASSERT_EQ(AddressFileCode(MakeNetAddress(2, 280, 275)), AddressFileCode(MakeNetAddress(2, 280, 285)));
  for (std::uint16_t n : {275, 285}) {
    FindNode(MakeNetAddress(2, 280, n));
    AddNode(testing::Node(2, 280, n));
  }
  // With both nodes known, the shared code would lead them to one bill, so the name is spelled out
  // from the address. Node 3 shares its code with neither and keeps the hex name.
  EXPECT_EQ(BillOf(275), Dir("bills") + "2-280-275-0.BIL");
  EXPECT_EQ(BillOf(285), Dir("bills") + "2-280-285-0.BIL");
  EXPECT_EQ(BillOf(3), Dir("bills") + HexLong(AddressFileCode(MakeNetAddress(2, 280, 3))) + ".BIL");
  FindNode(MakeNetAddress(2, 280, 275));
  AddBillOrReportEntry(false);
  FindNode(MakeNetAddress(2, 280, 285));
  // A different file name for the second node shows which bill each entry landed in.
  ImportedName = "OTHER.ZIP";
  AddBillOrReportEntry(false);
  const auto a = ReadBillFile(BillOf(275));
  const auto b = ReadBillFile(BillOf(285));
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].FileName.str(), "KERNEL.ZIP");
  EXPECT_EQ(b[0].FileName.str(), "OTHER.ZIP");
}

TEST_F(Bills, ABillThatCannotBeWrittenIsLogged) {
  // A plain file stands where the bill directory is expected, so opening a bill below it fails
  // whatever rights the user has.
  WriteFile(base + "notadir", "x");
  veldra::Setup.BillPath = base + "notadir/";
  log.lines.clear();
  AddBillOrReportEntry(false);
  const std::vector<std::string> texts = LogTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "! Unable to write bill entry for 2:280/3 (" + base + "notadir/" +
                              HexLong(AddressFileCode(MakeNetAddress(2, 280, 3))) + ".BIL)");
}

TEST_F(Bills, AReportEntryGoesToTheNewFileQueue) {
  CurTic->Cost.set(0);  // a report entry does not depend on a charge
  InstallBills();
  ASSERT_TRUE(static_cast<bool>(TicHooks.AddBillOrReportEntry));
  // Called through the hook, so the test also covers that InstallBills connects it.
  TicHooks.AddBillOrReportEntry(true);
  EXPECT_EQ(ToBeRepEntryCount(), 1u);
  LoadToBeRepIndex();
  ASSERT_EQ(ToBeRepIndex.size(), 1u);
  ASSERT_TRUE(OpenToBeRep());
  ToBeRepRec rec;
  std::size_t size = 0;
  // The index supplies the position of the entry, so it is loaded before the read and freed only
  // after it.
  ASSERT_TRUE(ReadToBeRepEntry(ToBeRepIndex[0].Position, rec, size));
  CloseToBeRep();
  FreeToBeRepIndex();
  EXPECT_EQ(rec.FileName.str(), "KERNEL.ZIP");
  EXPECT_STREQ(rec.Description, "Short");
  EXPECT_FALSE(testing::Exists(BillOf(3)));
}

}  // namespace
}  // namespace veldra
