/*
 * Checks the data file records both as raw bytes and through the helper functions that apply rules
 * to them. The layout tests fill records with seeded random bytes, send them through keyed files
 * or change single fields, and compare memory, so a shifted or lost byte shows up. The rule tests
 * mostly run a table of cases: each case zeroes a record, sets the fields the rule reads and
 * compares the result. For TIC files, SplitTicLine cuts a line into keyword and value, and
 * ApplyTicLine then stores it in a TICrec, where the order of the lines can matter.
 */
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/area_rec.h"
#include "datafiles/fileecho_rec.h"
#include "datafiles/keyed_files.h"
#include "datafiles/magic_rec.h"
#include "datafiles/node_rec.h"
#include "datafiles/tic_rec.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::Bytes;
using testing::ReadFile;
using testing::TempDir;

template <class Rec>
Rec RandomRecord(unsigned seed) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 gen(seed);
  Rec r;
  auto* raw = reinterpret_cast<unsigned char*>(&r);
  for (std::size_t i = 0; i < sizeof r; ++i) raw[i] = static_cast<unsigned char>(gen());
  return r;
}

// A record with every byte random (unknown and reserved bytes, stored string
// lengths above their capacity, text behind the lengths) goes through a keyed
// file unchanged: Add, Read, Update with what was read, Pack.
template <class File, class Rec>
void RoundTrip(void (*makeLive)(Rec&)) {
  TempDir dir;
  File f;
  ASSERT_TRUE(f.CreateNew(dir.path()));
  Rec a = RandomRecord<Rec>(1), b = RandomRecord<Rec>(2);
  // Has to run after the random fill, which would otherwise overwrite the field it sets.
  makeLive(a);
  makeLive(b);
  ASSERT_TRUE(f.Add(a));
  ASSERT_TRUE(f.Add(b));
  std::string data = dir.file(std::string(File::kName) + ".VDR");
  // The data file is the bare records in the order they were added, with no header or padding
  // between them.
  EXPECT_EQ(ReadFile(data), Bytes(&a, sizeof a) + Bytes(&b, sizeof b));
  for (int pos = 0; pos < 2; ++pos) {
    Rec r;
    ASSERT_TRUE(f.Read(pos, r));
    ASSERT_TRUE(f.Update(pos, r));
  }
  std::string all = ReadFile(data);
  // The order after the updates is left open, but the file must still hold both records exactly
  // once and nothing else.
  EXPECT_TRUE(all == Bytes(&a, sizeof a) + Bytes(&b, sizeof b) || all == Bytes(&b, sizeof b) + Bytes(&a, sizeof a));
  ASSERT_TRUE(f.Pack());
  for (int pos = 0; pos < 2; ++pos) {
    Rec r;
    ASSERT_TRUE(f.Read(pos, r));
    EXPECT_TRUE(std::memcmp(&r, &a, sizeof r) == 0 || std::memcmp(&r, &b, sizeof r) == 0);
  }
}

TEST(Records, RoundTripThroughKeyedFilesKeepsEveryByte) {
  RoundTrip<TMagicFile, MagicFileMgrRec>([](MagicFileMgrRec& r) { r.Name.len = 5; });
  // Setting one bit with OR makes sure the group set is not empty and leaves its other random bits
  // as they are.
  RoundTrip<TReportFile, GroupMgrRec>([](GroupMgrRec& r) { r.Groups.bits[0] |= 1; });
  RoundTrip<THatchFile, HatchMGRrec>([](HatchMGRrec& r) { r.Tag.len = 7; });
  RoundTrip<TFAreasFile, FileMGRrec>([](FileMGRrec& r) { r.Tag.len = 200; });  // corrupt length
  RoundTrip<TMAreasFile, EchoMGRrec>([](EchoMGRrec& r) { r.Tag.len = 3; });
  RoundTrip<TNodeFile, NodeMGRrec>([](NodeMGRrec& r) { r.Address.zone = 2; });
  RoundTrip<TGroupFile, GrpFileMgrRec>([](GrpFileMgrRec& r) { r.Template.Tag.len = 4; });
  RoundTrip<TBBSAreasFile, NewFileMgrRec>([](NewFileMgrRec& r) { r.Name.len = 9; });
  RoundTrip<TAreasFile, AreaMGRRec>([](AreaMGRRec& r) { r.Name.len = 12; });
}

TEST(Records, ChangingAFieldTouchesOnlyItsBytes) {
  FileMGRrec r = RandomRecord<FileMGRrec>(7);
  FileMGRrec before = r;
  r.Comment.assign("New");
  r.Options2 = 0x0102;
  const auto* x = reinterpret_cast<const unsigned char*>(&r);
  const auto* y = reinterpret_cast<const unsigned char*>(&before);
  // The field spans 54 to 109: a length byte and 55 characters. "New" takes 55 to 57, so
  // everything from 58 on must have been cleared rather than left with random text.
  for (std::size_t i = 58; i < 110; ++i) EXPECT_EQ(x[i], 0) << "the old text behind it, offset " << i;
  for (std::size_t i = 0; i < sizeof r; ++i) {
    bool inComment = i >= 54 && i < 110;  // the whole field
    bool inOptions2 = i == 215 || i == 216;
    if (!inComment && !inOptions2) {
      EXPECT_EQ(x[i], y[i]) << "offset " << i;
    }
  }
  EXPECT_EQ(x[54], 3);
  // Options2 is stored low byte first, so 0x0102 gives 02 and then 01.
  EXPECT_EQ(x[215], 0x02);
  EXPECT_EQ(x[216], 0x01);
}

TEST(Records, CostOfAReceivedFile) {
  struct Case {
    bool accept;
    double tic, addPercent, fileCost;
    std::uint8_t unit;
    std::uint64_t size;
    double want;
  } cases[] = {
      {true, 10, 0, 0, kCostPerFile, 0, 10},
      {false, 10, 50, 0, kCostPerFile, 0, 0},          // TIC cost refused, nothing to add to
      {true, 10, 50, 0, kCostPerFile, 0, 15},
      {true, 0, 0, 2, kCostPer100KB, 204800, 4},       // 200 KB at 2 per 100 KB
      {true, 0, 0, 3, kCostPer1024KB, 2097152, 6},     // 2 MB at 3 per 1024 KB
      {true, 4, 25, 1, kCostPerFile, 123, 6},
      {true, 4, 0, 1, 9, 123, 4},                      // an unknown unit adds nothing
  };
  for (const Case& c : cases) {
    FileMGRrec r;
    ZeroRecord(r);
    r.AcceptTicCost = c.accept;
    r.CostAddPercent = c.addPercent;
    r.FileCost = c.fileCost;
    r.CostUnit = c.unit;
    // The percentage is taken of the TIC cost alone and the area's own cost comes on top: 4 plus
    // 25% is 5, plus 1 per file makes 6. Applied to the sum it would be 6.25.
    EXPECT_DOUBLE_EQ(ReceivedFileCost(r, c.tic, c.size), c.want);
  }
  EXPECT_EQ(CostUnitText(0), "100kb");
  EXPECT_EQ(CostUnitText(1), "1024kb");
  EXPECT_EQ(CostUnitText(2), "file");
}

TEST(Records, ImportStatistics) {
  FileMGRrec r;
  ZeroRecord(r);
  CountImportedFile(r, 500, 2024, 5);
  // Even a file of 500 bytes counts as 1 KB, so small files do not vanish from the totals.
  EXPECT_EQ(r.KBytesIn.get(), 1);
  EXPECT_EQ(r.FilesIn.get(), 1);
  // The year is kept as its last two digits, 2024 as 24.
  EXPECT_EQ(r.StatYear, 24);
  EXPECT_EQ(r.StatMonth, 5);
  CountImportedFile(r, 2100, 2025, 7);  // period already set: kept
  // 2100 bytes add 2 KB, not 3: apart from the minimum of 1, a part of a KB is not rounded up
  // here.
  EXPECT_EQ(r.KBytesIn.get(), 3);
  EXPECT_EQ(r.StatYear, 24);
  EXPECT_EQ(r.StatMonth, 5);
  r.KBytesIn = 65530;
  r.FilesIn = 65535;
  CountImportedFile(r, 100 * 1024, 2025, 7);
  // Both counters stop at the 16-bit limit. 65530 + 100 would otherwise wrap round to 94, and the
  // file count to 0.
  EXPECT_EQ(r.KBytesIn.get(), 65535);
  EXPECT_EQ(r.FilesIn.get(), 65535);
}

TEST(Records, NodeFormChecks) {
  struct Case {
    std::uint16_t zone;
    const char* sysop;
    std::uint8_t billing, period, day;
    const char* line1;
    const char* line2;
  } cases[] = {
      {0, "Joe", 0, 0, 0, "A system address must be specified", ""},
      {2, "", 0, 0, 0, "A sysop name must be specified", ""},
      {2, "Joe", kBillingYes, kBillMonthly, 0, "You must define the day that bills should",
       "be sent. Accepted values are 1-28"},
      {2, "Joe", kBillingYes, kBillWeekly, 0, "You must define the day that bills should",
       "be sent. Accepted values are 1-7"},
      {2, "Joe", kBillingYes, kBillYearly, 0, "", ""},
      {2, "Joe", kBillingYes, kBillDirect, 0, "", ""},
      {2, "Joe", kBillingMembership, kBillMonthly, 0, "", ""},
      {2, "Joe", kBillingYes, kBillMonthly, 3, "", ""},
  };
  // The billing day is demanded only when billing is kBillingYes and the period is monthly or
  // weekly. Yearly, direct and membership cases pass with day 0.
  for (const Case& c : cases) {
    NodeMGRrec n;
    ZeroRecord(n);
    n.Address.zone = c.zone;
    n.SysopName.assign(c.sysop);
    n.Billing = c.billing;
    n.BillPeriod = c.period;
    n.BillDay = c.day;
    NodeFormCheck r = CheckNodeForm(n);
    // An empty line1 in the table stands for a form that passes, so ok and the message must agree.
    EXPECT_EQ(r.ok, *c.line1 == 0);
    EXPECT_EQ(r.line1, c.line1);
    EXPECT_EQ(r.line2, c.line2);
  }
}

TEST(Records, NodeBillPeriodChange) {
  struct Case {
    std::uint8_t period, day, want;
  } cases[] = {
      {kBillMonthly, 0, 1}, {kBillWeekly, 0, 1}, {kBillWeekly, 20, 7},  {kBillYearly, 20, 12},
      {kBillYearly, 0, 1},  {kBillDirect, 0, 0}, {kBillMonthly, 28, 28},
  };
  for (const Case& c : cases) {
    NodeMGRrec n;
    ZeroRecord(n);
    // The day must be in the record before the call, because SetNodeBillPeriod adjusts the stored
    // day to the new period: 20 becomes 7 for weekly and 12 for yearly, and 0 becomes 1 except for
    // direct billing.
    n.BillDay = c.day;
    SetNodeBillPeriod(n, c.period);
    EXPECT_EQ(n.BillPeriod, c.period);
    EXPECT_EQ(n.BillDay, c.want) << int(c.period) << " " << int(c.day);
  }
}

TEST(Records, NodeCompressionAndArcMailByte) {
  // 0 means no choice of its own and falls back to archiver 5, the same as a number outside the
  // table.
  EXPECT_EQ(NodeArchiverNumber(0), 5);
  EXPECT_EQ(NodeArchiverNumber(8), 8);
  EXPECT_EQ(NodeArchiverNumber(11), 5);  // outside the setup's table
  const char* names[] = {"ZIP", "ARC", "ARJ", "LZH", "PAK", "ZIP", "SQZ"};
  // Numbers 0 to 6 have fixed names, so the archiver name passed in must not show up; 0 gives ZIP
  // just as 5 does.
  for (int i = 0; i <= 6; ++i) EXPECT_EQ(NodeCompressionName(static_cast<std::uint8_t>(i), "XXXX"), names[i]);
  // For higher numbers the name comes from the argument: a longer description is cut to "RAR",
  // while "7z" comes back whole.
  EXPECT_EQ(NodeCompressionName(8, "RAR archiver"), "RAR");
  EXPECT_EQ(NodeCompressionName(10, "7z"), "7z");
  EXPECT_EQ(NodeStatusText(4), "Hold Direct");
  EXPECT_EQ(NodeStatusText(6), "");

  NodeMGRrec n;
  ZeroRecord(n);
  n.SetCompressArcMail(true);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&n)[344], 1);
  EXPECT_TRUE(n.CompressArcMail());
  // The address setter clears the old text behind a shorter one, never byte 344.
  n.SetInetAddress(std::string(60, 'a'));
  EXPECT_TRUE(n.CompressArcMail());
  // 60 characters are cut to the 54 that fit. With the length byte at 289 the text ends at 343,
  // right before the ArcMail byte at 344.
  EXPECT_EQ(n.InetAddress.view(), std::string(54, 'a'));
  n.SetInetAddress("b@x");
  EXPECT_TRUE(n.CompressArcMail());
  const std::string bytes(reinterpret_cast<const char*>(&n), sizeof n);
  // The literal is split after \x03 because the b would otherwise be read as another hex digit.
  // Length byte, 3 characters and 51 zeros make up the 55 bytes of the field.
  EXPECT_EQ(bytes.substr(289, 55), std::string("\x03" "b@x", 4) + std::string(51, '\0'));
  EXPECT_EQ(bytes.substr(345, 5), std::string(5, '\0'));
}

TEST(Records, MagicRulesAndWeekdays) {
  MagicFileMgrRec m;
  ZeroRecord(m);
  // An empty area tag applies to every area, just like "*** ALL ***"; another tag must match the
  // area's name, ignoring case.
  EXPECT_TRUE(MagicRuleAppliesToArea(m, "ANY"));
  m.AreaTag.assign("*** ALL ***");
  EXPECT_TRUE(MagicRuleAppliesToArea(m, "ANY"));
  m.AreaTag.assign("NODELIST");
  EXPECT_TRUE(MagicRuleAppliesToArea(m, "nodelist"));
  EXPECT_FALSE(MagicRuleAppliesToArea(m, "OTHER"));
  EXPECT_EQ(MagicKindName(mtAdoptFile), "MAGIC:AdoptFile");
  EXPECT_EQ(MagicKindName(mtService), "Service request");
  EXPECT_EQ(MagicKindName(0), "");
  EXPECT_EQ(MagicKindName(200), "");

  // Bit 0 stands for day 0, and the value 128 allows all seven days by itself.
  EXPECT_TRUE(WeekdayAllowed(1, 0));
  for (int d = 1; d < 7; ++d) EXPECT_FALSE(WeekdayAllowed(1, d));
  for (int d = 0; d < 7; ++d) EXPECT_TRUE(WeekdayAllowed(128, d));
  // Day 9 is out of range and is refused although the bits of all seven days are set.
  EXPECT_FALSE(WeekdayAllowed(0x7F, 9));
}

TEST(Records, HatchReplacesRewrite) {
  struct Case {
    const char* replaces;
    const char* hatched;
    bool changed;
    const char* after;
  } cases[] = {
      {"OLD.ZIP", "NEW.ZIP", true, "NEW.ZIP"},
      {"*.ZIP", "NEW.ZIP", false, "*.ZIP"},
      {"FILE?.ZIP", "FILE2.ZIP", false, "FILE?.ZIP"},
      {"", "NEW.ZIP", true, "NEW.ZIP"},
      {"NEW.ZIP", "NEW.ZIP", false, "NEW.ZIP"},
      {"OLD.ZIP", "MUCHLONGERNAME.ZIP", false, "OLD.ZIP"},  // would be cut into another name
  };
  for (const Case& c : cases) {
    HatchMGRrec h;
    ZeroRecord(h);
    h.Replaces.assign(c.replaces);
    // The result is true only when the field was rewritten. An empty field is filled in, while a
    // wildcard pattern, an equal name or a name too long for the field leaves it alone.
    EXPECT_EQ(UpdateHatchReplaces(h, c.hatched), c.changed) << c.replaces;
    EXPECT_EQ(h.Replaces.view(), c.after);
  }
}

TEST(Records, ReportAndFileFindDestinations) {
  struct Case {
    MsgBaseKind kind;
    std::uint16_t board;
    const char* tag;
    const char* path;
    bool complete;
  } cases[] = {
      {MsgBaseKind::Hudson, 0, "T", "P", false}, {MsgBaseKind::Hudson, 3, "", "", true},
      {MsgBaseKind::WildCat, 0, "", "", false},  {MsgBaseKind::Pkt, 5, "", "P", false},
      {MsgBaseKind::Pkt, 0, "T", "", true},      {MsgBaseKind::Jam, 5, "T", "", false},
      {MsgBaseKind::Squish, 0, "", "P", true},   {MsgBaseKind::Null, 0, "", "", true},
      {MsgBaseKind::Netmail, 0, "", "", true},
  };
  // Each kind needs one field or none: Hudson and WildCat a board other than 0, Pkt a tag, Jam and
  // Squish a path, Null and Netmail nothing. The Pkt and Jam rows that fail have the other fields
  // filled, so a check of the wrong field is caught.
  for (const Case& c : cases) {
    GroupMgrRec r;
    ZeroRecord(r);
    r.BaseKind = static_cast<std::uint8_t>(c.kind);
    r.Board = c.board;
    r.EchoTag.assign(c.tag);
    r.MsgPath.assign(c.path);
    EXPECT_EQ(ReportDestinationComplete(r), c.complete) << int(c.kind);
    r.Template.assign("NEWFILES");
    EXPECT_EQ(ReportIsWritten(r), c.complete);
    // With Flag set the report is not written, even when its destination and template are
    // complete.
    r.Flag = true;
    EXPECT_FALSE(ReportIsWritten(r));

    // The same cases run against the reply fields of an area, so both record types have to follow
    // one rule.
    AreaMGRRec a;
    ZeroRecord(a);
    a.ReplyKind = static_cast<std::uint8_t>(c.kind);
    a.ReplyBoard = c.board;
    a.ReplyTag.assign(c.tag);
    a.ReplyPath.assign(c.path);
    EXPECT_EQ(FileFindUsesReplyArea(a), c.complete) << int(c.kind);
  }
  GroupMgrRec r;
  ZeroRecord(r);
  // 99 matches no message base kind and must count as incomplete, not as a kind that needs
  // nothing.
  r.BaseKind = 99;
  EXPECT_FALSE(ReportDestinationComplete(r));
  EXPECT_EQ(ReportDestinationLabel(static_cast<std::uint8_t>(MsgBaseKind::Hudson)), "HMB board : ");
  EXPECT_EQ(ReportDestinationLabel(static_cast<std::uint8_t>(MsgBaseKind::Internet)), "Internet : ");

  AreaMGRRec a;
  ZeroRecord(a);
  // A zeroed record stands for "not set" and yields the defaults, 15 and FILEFIND; the values
  // stored below take their place.
  EXPECT_EQ(FileFindMaxAge(a), 15);
  EXPECT_EQ(FileFindReplyTemplate(a), "FILEFIND");
  a.MaxAge = 3;
  a.ReplyTemplate.assign("MYFIND");
  EXPECT_EQ(FileFindMaxAge(a), 3);
  EXPECT_EQ(FileFindReplyTemplate(a), "MYFIND");
}

TEST(Records, TicLinesTakenApart) {
  struct Case {
    const char* line;
    bool ok;
    const char* keyword;
    const char* value;
  } cases[] = {
      {"Area  nodelist  \r\n", true, "AREA", "nodelist"},
      {"file: nodelist.123", true, "FILE", "nodelist.123"},
      {"LDESC   indented text ", true, "LDESC", "  indented text "},
      {"Hatch", true, "HATCH", ""},
      {"   ", false, "", ""},
      {":", false, "", ""},
  };
  // The keyword ends at a space or colon and is put in upper case. Values are trimmed, but LDESC
  // loses just the one separator: three spaces before the text leave two, which keeps indented
  // descriptions intact.
  for (const Case& c : cases) {
    TicLine t;
    EXPECT_EQ(SplitTicLine(c.line, t), c.ok) << c.line;
    // On failure only the return value counts; the contents of t are not looked at.
    if (!c.ok) continue;
    EXPECT_EQ(t.keyword, c.keyword);
    EXPECT_EQ(t.value, c.value);
  }
}

TEST(Records, TicValueEncodings) {
  std::string crc;
  EXPECT_TRUE(NormaliseTicCrc("1a2b", crc));
  // Short values are padded with zeros to 8 digits and put in upper case, so two spellings of one
  // CRC compare equal.
  EXPECT_EQ(crc, "00001A2B");
  EXPECT_FALSE(NormaliseTicCrc("123456789", crc));
  EXPECT_FALSE(NormaliseTicCrc("xyz", crc));
  // The value is read in hundredths, so "250" is 2.5. Text that is not a plain number, exponents
  // included, gives 0.
  EXPECT_DOUBLE_EQ(TicCostValue("250"), 2.5);
  EXPECT_DOUBLE_EQ(TicCostValue("12.5"), 0.125);
  EXPECT_DOUBLE_EQ(TicCostValue("abc"), 0);
  EXPECT_DOUBLE_EQ(TicCostValue("1e5"), 0);
  EXPECT_EQ(TicDecimalValue("12345"), 12345);
  EXPECT_EQ(TicDecimalValue("99999999999"), 0);
  // The lowest 32-bit value is still accepted. It is written as a subtraction because 2147483648
  // does not fit an int before the minus is applied.
  EXPECT_EQ(TicDecimalValue("-2147483648"), -2147483647 - 1);
  EXPECT_EQ(TicDecimalValue("12a"), 0);
  // Eight hex digits are taken as a 32-bit pattern, so all ones read as -1; a ninth digit gives 0
  // instead of a cut value.
  EXPECT_EQ(TicHexValue("FFFFFFFF"), -1);
  EXPECT_EQ(TicHexValue("1FFFFFFFF"), 0);
  // A value that lists more than one address is not taken.
  EXPECT_FALSE(TicToValueTaken("2:2/2, 3:3/3"));
  EXPECT_TRUE(TicToValueTaken("2:2/2"));
}

TEST(Records, TicLinesFillTheRecord) {
  auto tic = std::make_unique<TICrec>();
  ZeroRecord(*tic);
  // The order matters: CopyFileOnly comes before any HATCH line, and the two Desc lines must be
  // joined in sequence with a space between them.
  const char* lines[] = {"Area nodelist", "Desc first", "DESC second", "CRC 1a2b", "Cost 250",
                         "CopyFileOnly", "Pw secret", "Size 1234", "Magic nodelist"};
  for (const char* l : lines) {
    TicLine t;
    ASSERT_TRUE(SplitTicLine(l, t));
    // True means the keyword was recognised, not that a field changed: the early CopyFileOnly
    // returns true as well.
    EXPECT_TRUE(ApplyTicLine(*tic, t)) << l;
  }
  EXPECT_EQ(tic->Area.view(), "NODELIST");
  EXPECT_EQ(tic->Desc.view(), "first second");
  EXPECT_EQ(tic->Crc.view(), "00001A2B");
  EXPECT_DOUBLE_EQ(tic->Cost.get(), 2.5);
  EXPECT_FALSE(tic->CopyFileOnly);  // before HATCH: ignored
  EXPECT_EQ(tic->Pw.view(), "SECRET");
  EXPECT_EQ(tic->Size.get(), 1234);
  EXPECT_EQ(tic->MagicName.view(), "NODELIST");
  TicLine t;
  SplitTicLine("HATCH", t);
  ApplyTicLine(*tic, t);
  SplitTicLine("COPYFILEONLY", t);
  ApplyTicLine(*tic, t);
  EXPECT_TRUE(tic->CopyFileOnly);
  SplitTicLine("CRC 123456789", t);
  // The overlong CRC must replace the good one from before. If 00001A2B stayed, the record would
  // seem to carry a usable CRC that this line did not give.
  ApplyTicLine(*tic, t);
  std::string bad;
  EXPECT_FALSE(NormaliseTicCrc(tic->Crc.view(), bad));  // never a valid-looking CRC
  SplitTicLine("ORIGIN 2:2/2", t);
  // False tells the caller that the line is its own to handle.
  EXPECT_FALSE(ApplyTicLine(*tic, t));  // address lines belong to the TIC reader
}

TEST(Records, TicListsAreBounded) {
  auto tic = std::make_unique<TICrec>();
  ZeroRecord(*tic);
  std::string line(1000, 'x');
  EXPECT_TRUE(AppendTicLongDesc(*tic, line));
  EXPECT_TRUE(AppendTicLongDesc(*tic, std::string(999, 'y')));  // 1000 + CR + 999 = 2000
  // The text is full at 2000 characters, so even a single one more is refused, and what is stored
  // stays as it was.
  EXPECT_FALSE(AppendTicLongDesc(*tic, "z"));
  EXPECT_EQ(std::strlen(tic->LDesc), 2000u);
  EXPECT_EQ(tic->LDesc[1000], '\r');

  for (int i = 0; i < kTicMaxPath; ++i) EXPECT_TRUE(AddTicPath(*tic, "2:2/2 12345 Mon"));
  EXPECT_FALSE(AddTicPath(*tic, "one too many"));
  EXPECT_EQ(tic->PathCount, kTicMaxPath);

  // The node number differs on each turn because an address already in the list is refused and
  // would not fill a slot.
  for (int i = 0; i < kTicMaxSeenBy; ++i) EXPECT_TRUE(AddTicSeenBy(*tic, MakeNetAddress(2, 2, static_cast<std::uint16_t>(i))));
  EXPECT_FALSE(AddTicSeenBy(*tic, MakeNetAddress(2, 2, 5)));  // present
  EXPECT_FALSE(AddTicSeenBy(*tic, MakeNetAddress(3, 3, 3)));  // full
  // Refused additions must leave the count at its limit, as it tells how many entries are in use.
  EXPECT_EQ(tic->SeenByCount.get(), kTicMaxSeenBy);
}

}  // namespace
}  // namespace veldra
