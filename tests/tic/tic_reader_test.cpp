/*
 * Writes TIC files into a test inbound directory, parses them with ReadTicFile and checks what the
 * parse leaves behind. ReadLines turns a list of lines into T.TIC, reads it and returns the record
 * that CurTic holds, and SeenBy turns its address list into text for comparing. The tests share
 * state outside that record too: ReceivedName, ReceivedArea, ReceivedCrc and ctx.SenderAka. A
 * result has to be checked before the next read, because a read starts again from an emptied
 * record.
 */
#include "tic/tic_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <sys/stat.h>

#include "datafiles/data_access.h"
#include "foundation/errors.h"
#include "foundation/netaddr.h"
#include "platform/fs.h"
#include "tests/support/tic/tic_fixture.h"

namespace veldra {
namespace {

using testing::TicText;
using testing::WriteFile;

class TicReader : public testing::TicFixture {
 protected:
  // Each line gets the ending, the last one too, and an empty list gives an empty file. T.TIC is
  // overwritten on every call. A failed read is recorded as a test failure but does not stop the
  // caller, which then still gets the current record.
  const TICrec& ReadLines(const std::vector<std::string>& lines, const std::string& ending = "\r\n") {
    std::string text;
    for (const std::string& l : lines) text += l + ending;
    WriteFile(Dir("inbound") + "T.TIC", text);
    EXPECT_TRUE(ReadTicFile(ctx, Dir("inbound") + "T.TIC"));
    return *CurTic;
  }
};

// Takes only the first SeenByCount entries, in stored order, so comparisons also cover order and
// duplicates.
std::vector<std::string> SeenBy(const TICrec& tic) {
  std::vector<std::string> out;
  for (int i = 0; i < tic.SeenByCount.get(); ++i) out.push_back(NetAddressToStr(tic.SeenBy[i]));
  return out;
}

TEST_F(TicReader, EachKeywordFillsItsField) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::function<void(const TICrec&)> check;
  } cases[] = {
      {"area with a colon, any case", {"Area: linux"}, [](const TICrec& t) { EXPECT_EQ(t.Area.str(), "LINUX"); }},
      {"area without", {"area linux"}, [](const TICrec& t) { EXPECT_EQ(t.Area.str(), "LINUX"); }},
      {"area cut at 40", {"AREA " + std::string(45, 'a')},
       [](const TICrec& t) { EXPECT_EQ(t.Area.str(), std::string(40, 'A')); }},
      {"short CRC padded", {"Crc 1a2b"}, [](const TICrec& t) { EXPECT_EQ(t.Crc.str(), "00001A2B"); }},
      {"empty CRC", {"Crc"}, [](const TICrec& t) { EXPECT_EQ(t.Crc.str(), ""); }},
      {"seen-by relative to the item before",
       {"Seenby 2:280/1 2 3.5 281/10"},
       [](const TICrec& t) {
         // Parts left out come from the item before: 2 becomes 2:280/2, and 281/10 keeps only zone
         // 2. A point is not carried over, so 281/10 after 3.5 has none.
         EXPECT_EQ(SeenBy(t), (std::vector<std::string>{"2:280/1", "2:280/2", "2:280/3.5", "2:281/10"}));
       }},
      {"seen-by domains dropped, the first item relative to the last address",
       {"Seenby 1:1/1@fidonet", "Seenby 5 2:2/2@x  3"},
       [](const TICrec& t) { EXPECT_EQ(SeenBy(t), (std::vector<std::string>{"1:1/1", "1:1/5", "2:2/2", "2:2/3"})); }},
      {"path lines join the seen-by list",
       {"Path 2:280/2@fidonet 1709640000 Tue Mar 05", "Path no address here", "Path 99/5"},
       [](const TICrec& t) {
         // The text of all three lines is kept, even without an address. Only the leading address
         // joins the seen-by list, so the time stamp behind it adds no entry.
         EXPECT_EQ(t.PathCount, 3);
         EXPECT_EQ(t.Path[0].str(), "2:280/2@fidonet 1709640000 Tue Mar 05");
         EXPECT_EQ(SeenBy(t), (std::vector<std::string>{"2:280/2", "2:99/5"}));
       }},
      {"to with a comma is ignored", {"To Sysop, 2:280/9"}, [](const TICrec& t) { EXPECT_EQ(t.ToAddr.zone.get(), 0); }},
      {"to", {"To 2:280/9@fidonet"}, [](const TICrec& t) { EXPECT_EQ(NetAddressToStr(t.ToAddr), "2:280/9"); }},
      {"origin and from against the main address",
       {"Origin 5", "From 281/7.1"},
       [](const TICrec& t) {
         // A bare 5 takes zone and net from 2:280, while 281/7.1 takes only the zone.
         EXPECT_EQ(NetAddressToStr(t.Origin), "2:280/5");
         EXPECT_EQ(NetAddressToStr(t.From), "2:281/7.1");
       }},
      {"copyfileonly before hatch has no effect", {"CopyFileOnly", "Hatch"},
       [](const TICrec& t) {
         EXPECT_TRUE(t.Hatch);
         EXPECT_FALSE(t.CopyFileOnly);
       }},
      {"copyfileonly after hatch", {"Hatch yes", "CopyFileOnly"}, [](const TICrec& t) { EXPECT_TRUE(t.CopyFileOnly); }},
      {"cost in hundredths", {"Cost 250"}, [](const TICrec& t) { EXPECT_DOUBLE_EQ(t.Cost.get(), 2.5); }},
      {"cost not a number", {"Cost abc"}, [](const TICrec& t) { EXPECT_DOUBLE_EQ(t.Cost.get(), 0); }},
      {"cost with decimals", {"Cost 250.00"}, [](const TICrec& t) { EXPECT_DOUBLE_EQ(t.Cost.get(), 2.5); }},
      {"two desc lines", {"Desc first", "Desc second"}, [](const TICrec& t) { EXPECT_EQ(t.Desc.str(), "first second"); }},
      {"ldesc keeps its indentation",
       {"LDesc first", "LDESC    indented  ", "ldesc third"},
       [](const TICrec& t) { EXPECT_STREQ(t.LDesc, "first\r   indented  \rthird"); }},
      {"numbers", {"Size 12345", "Release 1709640000", "HatchSec 1a2b3c4d"},
       [](const TICrec& t) {
         // Size and Release are read as decimal, HatchSec as hexadecimal.
         EXPECT_EQ(t.Size.get(), 12345);
         EXPECT_EQ(t.Release.get(), 1709640000);
         EXPECT_EQ(t.HatchSec.get(), 0x1a2b3c4d);
       }},
      {"numbers that are none", {"Size 12k", "Release soon"},
       [](const TICrec& t) {
         // One wrong character voids the whole number: 12k gives 0, not 12.
         EXPECT_EQ(t.Size.get(), 0);
         EXPECT_EQ(t.Release.get(), 0);
       }},
      {"file, password, replaces and magic upper-cased",
       {"File kernel.zip", "Pw secret", "Replaces old.zip", "Magic kernel", "Pth /some/where", "Created by hand"},
       [](const TICrec& t) {
         EXPECT_EQ(t.FileName.str(), "KERNEL.ZIP");
         EXPECT_EQ(t.Pw.str(), "SECRET");
         EXPECT_EQ(t.ReplacesName.str(), "OLD.ZIP");
         EXPECT_EQ(t.MagicName.str(), "KERNEL");
         // Unlike the names and the password, the path and the creator text keep their case.
         EXPECT_EQ(t.Pth.str(), "/some/where");
         EXPECT_EQ(t.CreatedBy.str(), "by hand");
       }},
      {"a blank in front, a tab or an unknown keyword is ignored",
       {" Area LINUX", "File\tKERNEL.ZIP", "Unknown value", "Desc"},
       [](const TICrec& t) {
         // A keyword has to start its line and be followed by a blank. Lines that break this do
         // not fail the read, as ReadLines expects true.
         EXPECT_EQ(t.Area.str(), "");
         EXPECT_EQ(t.FileName.str(), "");
         EXPECT_EQ(t.Desc.str(), "");
       }},
      {"a repeated keyword overwrites", {"Area ONE", "Area TWO"}, [](const TICrec& t) { EXPECT_EQ(t.Area.str(), "TWO"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(ReadLines(c.lines));
  }
}

TEST_F(TicReader, LineEndsOfEveryKindAndLongLines) {
  for (const char* ending : {"\r\n", "\n", "\r", "\n\r"}) {
    // PrintToString shows the control characters escaped, so the trace names the line end that
    // failed.
    SCOPED_TRACE(::testing::PrintToString(ending));
    // "File " uses 5 of the 255 characters, leaving 250 for the name. The Desc line shows that
    // reading goes on properly after the cut.
    const TICrec& t = ReadLines({"Area LINUX", "File " + std::string(300, 'x'), "Desc after"}, ending);
    EXPECT_EQ(t.Area.str(), "LINUX");
    EXPECT_EQ(t.FileName.str(), std::string(250, 'X'));  // the line is read up to 255 characters
    EXPECT_EQ(t.Desc.str(), "after");
  }
}

TEST_F(TicReader, ListsAreBoundedAndPathAddressesBeyond35StillCount) {
  std::vector<std::string> lines;
  // 2:1/1 repeats on every line but is stored once, so line i adds just 2:i/1 and index 511 holds
  // 2:512/1.
  for (int i = 1; i <= 520; ++i) lines.push_back("Seenby 2:" + std::to_string(i) + "/1 2:1/1");
  const TICrec& many = ReadLines(lines);
  EXPECT_EQ(many.SeenByCount.get(), 512);
  EXPECT_EQ(NetAddressToStr(many.SeenBy[511]), "2:512/1");
  // With 512 entries a new address is refused, and one already listed gives false as well.
  EXPECT_FALSE(AddSeenByAddress("2:513/1", MakeNetAddress(2, 280, 1)));
  EXPECT_FALSE(AddSeenByAddress("2:1/1", MakeNetAddress(2, 280, 1)));

  lines.clear();
  for (int i = 1; i <= 40; ++i) lines.push_back("Path 2:280/" + std::to_string(i) + " 1709640000");
  const TICrec& paths = ReadLines(lines);
  EXPECT_EQ(paths.PathCount, 35);
  EXPECT_EQ(paths.SeenByCount.get(), 40);
  // The 40th address is there although the text of its path line was dropped.
  EXPECT_EQ(NetAddressToStr(paths.SeenBy[39]), "2:280/40");
}

TEST_F(TicReader, AnEmptyFileGivesAZeroRecordAndTheReceivedCopiesAreSet) {
  // Fills the record first, so that anything the empty file failed to clear would show.
  const TICrec& empty = ReadLines({"Area LINUX", "File A.ZIP"});
  EXPECT_EQ(empty.Area.str(), "LINUX");
  WriteFile(Dir("inbound") + "E.TIC", "");
  ASSERT_TRUE(ReadTicFile(ctx, Dir("inbound") + "E.TIC"));
  TICrec zero;
  ZeroRecord(zero);
  // Compares every byte, including array entries beyond the counts.
  EXPECT_EQ(std::memcmp(CurTic.get(), &zero, sizeof zero), 0);

  // The copies hold the converted values: upper case, and abc padded to eight digits.
  ReadLines({"Area linux", "File a.zip", "Crc abc", "From 2:280/3"});
  EXPECT_EQ(ReceivedName, "A.ZIP");
  EXPECT_EQ(ReceivedArea, "LINUX");
  EXPECT_EQ(ReceivedCrc, "00000ABC");
  EXPECT_EQ(NetAddressToStr(ctx.SenderAka), "2:280/3");
}

TEST_F(TicReader, WhatCannotBeOpenedGivesFalseAndAnEmptyRecord) {
  // Gives the record an area, so the empty one below proves that a failed open clears it.
  ReadLines({"Area LINUX"});
  EXPECT_FALSE(ReadTicFile(ctx, Dir("inbound") + "MISSING.TIC"));
  EXPECT_EQ(CurTic->Area.str(), "");
  EXPECT_FALSE(ReadTicFile(ctx, Dir("inbound")));  // a directory
  // Asserted, because without the pipe the next check would pass merely for a missing file. Mode
  // 0600 lets the owner read it, so permissions do not explain the refusal.
  ASSERT_EQ(::mkfifo((Dir("inbound") + "PIPE.TIC").c_str(), 0600), 0);
  EXPECT_FALSE(ReadTicFile(ctx, Dir("inbound") + "PIPE.TIC"));  // would wait for a writer
}

}  // namespace
}  // namespace veldra
