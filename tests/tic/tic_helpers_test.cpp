/*
 * Checks the small functions that TIC processing calls on shared records. A test fills the globals
 * that a function reads (CurTic through PutTic and Read, CurFileEcho through FindFileEcho, and
 * FoundDir, FoundName, FoundSize and FoundTime), then looks at the returned value, the changed
 * record or the captured log. The clock stands at kTicTestNow, 5 March 2024, so weekdays, day
 * numbers and statistics have fixed results. Since the records are shared, a value from an earlier
 * call stays unless something clears it, which some tests look for.
 */
#include "tic/tic_helpers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "datafiles/data_access.h"
#include "foundation/crc32.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "platform/clock.h"
#include "tests/support/tic/tic_fixture.h"
#include "tic/hatch_proof.h"
#include "tic/tic_validation.h"

namespace veldra {
namespace {

using testing::kTicTestNow;
using testing::WriteFile;

class TicHelpers : public testing::TicFixture {
 public:
  static StringRecord Text(const std::string& s) {
    StringRecord r{};
    s.copy(r.data, sizeof r.data - 1);
    return r;
  }
};

TEST_F(TicHelpers, SeenByTest) {
  PutTic(Dir("inbound"), "T.TIC", {"Origin 2:280/7", "From 2:280/8", "Seenby 2:280/2 3"});
  Read(Dir("inbound"), "T.TIC");
  EXPECT_TRUE(IsInTicSeenBy(MakeNetAddress(2, 280, 3), false, false));
  EXPECT_FALSE(IsInTicSeenBy(MakeNetAddress(2, 280, 4), false, false));
  EXPECT_EQ(CurTic->SeenByCount.get(), 2);
  // Adding still answers false, because the address was not there before the call; the count going
  // from 2 to 3 shows that it was added.
  EXPECT_FALSE(IsInTicSeenBy(MakeNetAddress(2, 280, 4), true, false));
  EXPECT_EQ(CurTic->SeenByCount.get(), 3);
  EXPECT_TRUE(IsInTicSeenBy(MakeNetAddress(2, 280, 4), false, false));
  EXPECT_TRUE(IsInTicSeenBy(MakeNetAddress(2, 280, 7), true, true));   // the origin
  EXPECT_TRUE(IsInTicSeenBy(MakeNetAddress(2, 280, 8), false, true));  // the sender
  EXPECT_FALSE(IsInTicSeenBy(MakeNetAddress(2, 280, 9), false, true));
  // A full list takes no more.
  for (std::uint16_t i = 100; CurTic->SeenByCount.get() < 512; ++i) IsInTicSeenBy(MakeNetAddress(3, 1, i), true, false);
  // False is also the answer when the list is full at 512, so the result does not tell whether the
  // address was stored.
  EXPECT_FALSE(IsInTicSeenBy(MakeNetAddress(4, 1, 1), true, false));
  EXPECT_EQ(CurTic->SeenByCount.get(), 512);
  EXPECT_FALSE(IsInTicSeenBy(MakeNetAddress(4, 1, 1), false, false));
}

TEST_F(TicHelpers, WeekdayMasks) {
  // The clock stands on a Tuesday (bit 2).
  struct Case {
    // Bit 0 is Sunday, bit 2 Tuesday, and 128 allows every day. On the Tuesday 2 | 8 fails, being
    // Monday and Wednesday.
    std::uint8_t mask;
    bool allowed;
  } cases[] = {{128, true}, {0, false}, {4, true}, {2 | 8, false}, {127, true}, {128 | 1, true}};
  for (const Case& c : cases) EXPECT_EQ(IsWeekdayAllowed(c.mask), c.allowed) << int(c.mask);
  platform::SetClockForTests(kTicTestNow + 5 * 86400);  // a Sunday
  EXPECT_TRUE(IsWeekdayAllowed(1));
  EXPECT_FALSE(IsWeekdayAllowed(4));
}

TEST_F(TicHelpers, HatchDescriptionMacros) {
  FoundName = "NODEDIFF.A23";
  FoundTime = static_cast<std::int32_t>(kTicTestNow);  // March 5th of a leap year: day 65
  // A number picks that character of FoundName, counted from 1 and read with two digits where
  // possible: %10%11%12 gives A23, while %13 is past the 12 characters and stays as written. In
  // %%1 the first % is kept and %1 becomes N.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Nodelist update %10%11%12", "Nodelist update A23"},
      {"Day %D and %d of %1%2%3%4", "Day 65 and 65 of NODE"},
      {"%0 %x %13 100% %", "%0 %x %13 100% %"},
      {"%%1", "%N"},
      {"", ""},
  };
  for (const Case& c : cases) {
    StringRecord r = Text(c.in);
    ExpandHatchDescMacros(r);
    EXPECT_EQ(std::string(r.view()), c.out) << c.in;
  }
  // The 2000 characters of a description are never passed.
  FoundTime = static_cast<std::int32_t>(kTicTestNow + 60 * 86400);  // day 125
  // The text fills 2000 characters exactly. Putting 125 for %D would make 2001, so the macro stays
  // unexpanded.
  StringRecord full = Text(std::string(1998, 'x') + "%D");
  ExpandHatchDescMacros(full);
  EXPECT_EQ(full.view().size(), 2000u);
  EXPECT_EQ(full.view().substr(1998), "%D");
}

TEST_F(TicHelpers, PrepareHatchTicFillsTheTicOfAHatchedFile) {
  FoundDir = Dir("files/linux");
  FoundName = "NEW.ZIP";
  FoundSize = 5;
  FoundTime = 1700000000;
  WriteFile(FoundDir + FoundName, "12345");
  // An old TIC is read first so that the record holds values the call must replace or clear. The
  // last argument of PrepareHatchTic decides about the CRC: false keeps the old one, true computes
  // it from the file.
  PutTic(Dir("inbound"), "OLD.TIC", {"Area OLD", "Crc 11112222", "Path 2:2/2 1", "Seenby 2:2/2", "Pw X"});
  Read(Dir("inbound"), "OLD.TIC");
  PrepareHatchTic("LINUX", Text("First line\rsecond line"), "OLD.ZIP", "NEWEST", false);
  const TICrec& t = *CurTic;
  EXPECT_EQ(t.Area.str(), "LINUX");
  EXPECT_TRUE(t.Hatch);
  EXPECT_EQ(t.Pth.str(), FoundDir);
  EXPECT_EQ(NetAddressToStr(t.Origin), "2:280/1");
  EXPECT_EQ(NetAddressToStr(t.From), "2:280/1");
  EXPECT_EQ(t.FileName.str(), "NEW.ZIP");
  EXPECT_EQ(t.Desc.str(), "First line");
  EXPECT_STREQ(t.LDesc, "First line\rsecond line");
  EXPECT_EQ(t.Crc.str(), "11112222");  // kept
  EXPECT_EQ(t.PathCount, 0);
  EXPECT_EQ(t.SeenByCount.get(), 0);
  EXPECT_EQ(t.Pw.str(), "");
  EXPECT_EQ(t.Size.get(), 5);
  EXPECT_EQ(t.FileDate.get(), 1700000000);
  EXPECT_EQ(t.ReplacesName.str(), "OLD.ZIP");
  EXPECT_EQ(t.MagicName.str(), "NEWEST");
  EXPECT_TRUE(HatchProofMatches(t.HatchSec.get(), "NEW.ZIP"));

  // A description of one line leaves LDesc empty, and the two-line text of the call before must
  // not remain.
  PrepareHatchTic("LINUX", Text("Only line"), "", "", true);
  EXPECT_EQ(CurTic->Crc.str(), HexLong(StrCrc32("12345")));
  EXPECT_EQ(CurTic->LDesc[0], '\0');  // no longer than the short one
}

TEST_F(TicHelpers, CopyExportListAndIsValidDirectory) {
  ExportArray table;
  ZeroRecord(table);
  table.entries[0] = ExportEntry{MakeNetAddress(2, 280, 2), 3};
  table.entries[1] = ExportEntry{MakeNetAddress(2, 280, 3), 5};
  table.entries[3] = ExportEntry{MakeNetAddress(2, 280, 9), 1};  // after the end
  ExportArray_type2 list;
  // Filled with ones so that the cleared flags and zero zones checked below can come only from
  // CopyExportList. The table ends at entry 2, whose zone is 0, so entry 3 is not copied.
  std::memset(&list, 0xFF, sizeof list);
  CopyExportList(table, list);
  EXPECT_EQ(NetAddressToStr(list.entries[1].address), "2:280/3");
  EXPECT_EQ(list.entries[1].flags, 5);
  EXPECT_FALSE(list.entries[1].inSeenBy);
  EXPECT_FALSE(list.entries[1].inactive);
  EXPECT_EQ(list.entries[2].address.zone.get(), 0);
  EXPECT_EQ(list.entries[3].address.zone.get(), 0);

  WriteFile(base + "plain", "x");
  // A closing slash makes no difference to a directory and does not turn a plain file into one.
  for (auto [path, valid] : {std::pair{Dir("inbound"), true}, {base + "inbound", true}, {base + "plain", false},
                             {base + "plain/", false}, {Dir("missing"), false}, {std::string(), false}})
    EXPECT_EQ(IsValidDirectory(path), valid) << path;
}

TEST_F(TicHelpers, LogTicDetailsWritesEveryLine) {
  veldra::Setup.TimeZoneOffset = 2;
  ASSERT_TRUE(FindFileEcho("LINUX"));
  CurFileEcho->Options = kFoReplaces;
  PutTic(Dir("inbound"), "T.TIC",
         {"Area LINUX", "From 2:280/2", "File KERNEL.ZIP", "Desc " + std::string(80, 'd'), "LDesc long one",
          "Replaces KERNEL.OLD", "Crc 1A2B3C4D", "Created by Tester 1.0", "Release 1709856000",
          "Path 2:280/2 1709640000 Tue Mar 05 12:00:00 2024 UTC+0000", "Path 2:280/1 1709640001", "Cost 250"});
  Read(Dir("inbound"), "T.TIC");
  LogTicDetails(Dir("inbound") + "T.TIC", "Crc recalculated||Created missing destination directory", true);
  // The warnings are split at ||, the description is cut at 73 characters, and a cost of 250 reads
  // 2.50. The release time is midnight UTC on 8 March, so a shift backwards by the zone offset
  // would show the 7th.
  EXPECT_EQ(LogTexts(),
            (std::vector<std::string>{
                "# Processing " + Dir("inbound") + "T.TIC from 2:280/2 \xFA (by Tester 1.0)",
                "# Area LINUX",
                "# File KERNEL.ZIP",
                "# Desc " + std::string(73, 'd'),
                "# Rplc KERNEL.OLD",
                "# Crc  1A2B3C4D",
                "! Warn Crc recalculated",
                "! Warn Created missing destination directory",
                "# Rel  Release on 08-Mar-24",
                "# Path 2:280/2 1709640000 Tue Mar 05 12:00:00 2024 UTC+0000",
                "# Path 2:280/1 1709640001",
                "# Msg  Warning handling duplicate file",
                "# Cost Incoming: 2.50",
            }));
  for (const LoggedLine& l : log.lines) EXPECT_EQ(l.level, l.text.starts_with("Path") ? 8192u : 1u) << l.text;

  // The long description when the fileecho asks for it; a hatch; no creator.
  log.lines.clear();
  CurFileEcho->DescMode = 2;
  CurFileEcho->Options = 0;
  PutTic(Dir("inbound"), "U.TIC", {"Area LINUX", "File A.ZIP", "Desc short", "LDesc long\rsecond", "Hatch",
                                   "CopyFileOnly", "Cost 100"});
  Read(Dir("inbound"), "U.TIC");
  LogTicDetails("", "", false);
  // With DescMode 2 the long description is logged, up to its first carriage return. A TIC without
  // a CRC still gets its Crc line.
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"# Hatching new file", "# Area LINUX",
                                                  "# File A.ZIP (only copying file)", "# Desc long", "# Crc  "}));
  log.lines.clear();
  PutTic(Dir("inbound"), "V.TIC", {"From 2:280/3"});
  Read(Dir("inbound"), "V.TIC");
  LogTicDetails("V.TIC", "", false);
  EXPECT_EQ(LogTexts().front(), "# Processing V.TIC from 2:280/3 \xFA (Unknown)");
}

TEST_F(TicHelpers, AreaStatisticsCountFilesAndKilobytes) {
  ASSERT_TRUE(FindFileEcho("LINUX"));
  FoundSize = 100;
  UpdateAreaStatistics();
  // 3000 bytes add 2 whole kilobytes, while the 100 bytes before add 1, so a small file is not
  // counted as nothing.
  FoundSize = 3000;
  UpdateAreaStatistics();
  ASSERT_TRUE(FindFileEcho("LINUX"));  // as written back
  EXPECT_EQ(CurFileEcho->FilesIn.get(), 2);
  EXPECT_EQ(CurFileEcho->KBytesIn.get(), 1 + 2);
  EXPECT_EQ(CurFileEcho->StatYear, 24);
  EXPECT_EQ(CurFileEcho->StatMonth, 3);
}

}  // namespace
}  // namespace veldra
