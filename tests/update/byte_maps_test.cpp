// Each conversion checked through the fields of the new record layouts, with
// garbage in every old byte that is not carried and behind every old text.
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "datafiles/fileecho_rec.h"
#include "datafiles/magic_rec.h"
#include "datafiles/node_rec.h"
#include "tests/support/tempdir.h"
#include "update/conversions.h"
#include "update/old_records.h"
#include "update/real6.h"

namespace veldra {
namespace {

using veldra::testing::ReadFile;
using veldra::testing::TempDir;
using veldra::testing::WriteFile;

// The fixed seed makes a full run repeat the same records. All helpers draw from this one
// generator, so adding, removing or reordering a draw, or running a single test by filter, changes
// the data that later tests see.
std::mt19937 rng(12345);

// Fills a record with random bytes, one draw per byte, writing straight through its memory, so T
// has to be a plain record without pointers or owned storage.
template <typename T>
T Garbage() {
  T rec;
  auto* p = reinterpret_cast<std::uint8_t*>(&rec);
  for (std::size_t i = 0; i < sizeof rec; ++i) p[i] = static_cast<std::uint8_t>(rng());
  return rec;
}

// A text of random length within its field, garbage behind it; sometimes a
// corrupt length byte above the capacity.
template <std::size_t N>
void RandomText(PStr<N>& s) {
  // The modulus N + 1 lets the length reach both ends, 0 and N. Only the length byte is written;
  // the characters keep whatever garbage was there.
  s.len = static_cast<std::uint8_t>(rng() % (N + 1));
  // About one text in seven gets a length from N + 1 to 255: with N = 12 that is 13 + (0 to 242).
  // N has to stay below 255, or the modulus would be zero.
  if (rng() % 7 == 0) s.len = static_cast<std::uint8_t>(N + 1 + rng() % (255 - N));
}

// A 6-byte real with a sensible exponent (or 0).
void RandomReal(Real6& r) {
  // One real in five gets exponent 0, the others 100 to 159. The other five bytes keep their
  // garbage, so a zero value is also tried with noise behind it.
  r.b[0] = static_cast<std::uint8_t>(rng() % 5 == 0 ? 0 : 100 + rng() % 60);
}

// Checks a converted text against its old field. M must not be smaller than N, since the
// comparison reads up to N characters from the new field.
template <std::size_t M, std::size_t N>
void ExpectText(const PStr<M>& now, const PStr<N>& was, const char* what) {
  // A corrupt length is expected to be cut to the old capacity: a length byte of 200 in a
  // 12-character field must arrive as 12.
  std::size_t len = std::min<std::size_t>(was.len, N);
  ASSERT_EQ(now.len, len) << what;
  EXPECT_EQ(std::memcmp(now.data, was.data, len), 0) << what;
  // The new field must be zero from the end of the text to its capacity, which shows that the
  // garbage behind the old text was not copied along.
  for (std::size_t i = len; i < M; ++i) ASSERT_EQ(now.data[i], 0) << what << " byte " << i;
}

// Both sides share one type T, so this suits only parts whose layout is the same in the old and
// new records.
template <typename T>
void ExpectBytes(const T& now, const T& was, const char* what) {
  EXPECT_EQ(std::memcmp(&now, &was, sizeof(T)), 0) << what;
}

template <std::size_t N>
void ExpectZero(const std::uint8_t (&bytes)[N], const char* what) {
  for (std::size_t i = 0; i < N; ++i) ASSERT_EQ(bytes[i], 0) << what;
}

// Runs the real conversion on a file made of the old records and returns the new ones in the same
// order. The checks inside are EXPECTs because gtest's ASSERT macros cannot be used in a function
// that returns a value.
template <typename Old, typename New>
std::vector<New> Convert(ConversionKind kind, const std::vector<Old>& olds) {
  TempDir dir;
  ResetConversionsForTests();
  // ConvertDataFile takes no directory, so the global DataDir has to point at this call's own
  // directory before it runs.
  DataDir = dir.dir();
  std::string data;
  for (const auto& o : olds) data.append(reinterpret_cast<const char*>(&o), sizeof o);
  WriteFile(dir.file(ConversionSpecFor(kind).fileName), data);
  SilentConversionUi ui;
  EXPECT_EQ(ConvertDataFile(kind, ui), ConversionOutcome::Converted);
  // The backup must hold the original file byte for byte, garbage included.
  EXPECT_EQ(ReadFile(dir.file(ConversionSpecFor(kind).backupName)), data);
  std::string out = ReadFile(dir.file(ConversionSpecFor(kind).fileName));
  // The exact size shows that the converted file is a bare array of records, with no header or
  // trailer.
  EXPECT_EQ(out.size(), olds.size() * sizeof(New));
  std::vector<New> news(olds.size());
  // A wrong file size does not stop the function, so the smaller of the two sizes keeps the copy
  // within both buffers.
  std::memcpy(static_cast<void*>(news.data()), out.data(), std::min(out.size(), news.size() * sizeof(New)));
  ResetConversionsForTests();
  return news;
}

TEST(ByteMaps, MagicNames) {
  std::vector<OldMagicRec> olds;
  for (int i = 0; i < 5; ++i) {
    auto o = Garbage<OldMagicRec>();
    // The random lengths go in after Garbage has filled the record; the other order would
    // overwrite them.
    RandomText(o.Name), RandomText(o.AreaTag), RandomText(o.TargetTag), RandomText(o.Path), RandomText(o.Path2);
    olds.push_back(o);
  }
  auto news = Convert<OldMagicRec, MagicFileMgrRec>(ConversionKind::Magic, olds);
  for (std::size_t i = 0; i < olds.size(); ++i) {
    const auto& o = olds[i];
    const auto& n = news[i];
    EXPECT_EQ(n.Kind.raw, o.Kind);
    ExpectText(n.Name, o.Name, "Name");
    ExpectText(n.AreaTag, o.AreaTag, "AreaTag");
    ExpectText(n.TargetTag, o.TargetTag, "TargetTag");
    ExpectText(n.Path, o.Path, "Path");
    ExpectText(n.Path2, o.Path2, "Path2");
    EXPECT_EQ(n.KeepCount, o.KeepCount);
    EXPECT_EQ(n.Weekdays, o.Weekdays);
    EXPECT_EQ(n.SpareByte, o.SpareByte);
    // Every old byte was random, so zeros here mean the conversion cleared the reserved area
    // itself.
    ExpectZero(n.reserved_221, "reserved");
    ExpectBytes(n.Links, o.Links, "Links");
  }
}

TEST(ByteMaps, HatchEntries) {
  std::vector<OldHatchRec> olds;
  for (int i = 0; i < 5; ++i) {
    auto o = Garbage<OldHatchRec>();
    RandomText(o.Tag), RandomText(o.FileSpec), RandomText(o.Replaces), RandomText(o.Magic), RandomText(o.Desc);
    olds.push_back(o);
  }
  auto news = Convert<OldHatchRec, HatchMGRrec>(ConversionKind::Hatch, olds);
  for (std::size_t i = 0; i < olds.size(); ++i) {
    const auto& o = olds[i];
    const auto& n = news[i];
    ExpectText(n.Tag, o.Tag, "Tag");
    ExpectText(n.FileSpec, o.FileSpec, "FileSpec");
    ExpectText(n.Replaces, o.Replaces, "Replaces");
    ExpectText(n.Magic, o.Magic, "Magic");
    ExpectText(n.Desc, o.Desc, "Desc");
    EXPECT_EQ(n.Weekdays, o.Weekdays);
    EXPECT_EQ(n.HatchDupes.b, o.HatchDupes.b);
    // These two flags must come out as 0 whatever the old record holds; they are not compared with
    // any old field.
    EXPECT_EQ(n.CopyOnly.b, 0);
    EXPECT_EQ(n.Disabled.b, 0);
    ExpectZero(n.reserved_240, "reserved");
  }
}

// Shared by the file echo and group tests, whose records hold the same layout. Only FileCost and
// CostAddPercent depend on keepsMoney; the remaining cost fields must be carried over in both
// cases.
void CheckFileEcho(const FileMGRrec& n, const OldFileEchoRec& o, bool keepsMoney) {
  ExpectText(n.Tag, o.Tag, "Tag");
  ExpectText(n.ForwardName, o.ForwardName, "ForwardName");
  ExpectText(n.Comment, o.Comment, "Comment");
  EXPECT_EQ(n.Group, o.Group);
  EXPECT_EQ(n.Options.get(), o.Options.get());
  EXPECT_EQ(n.KeepCount, o.KeepCount);
  EXPECT_EQ(n.HatchOption, o.HatchOption);
  EXPECT_EQ(n.Uplink, o.Uplink);
  ExpectText(n.DestDir, o.DestDir, "DestDir");
  EXPECT_EQ(n.FilesIn.get(), o.FilesIn.get());
  EXPECT_EQ(n.KBytesIn.get(), o.KBytesIn.get());
  EXPECT_EQ(n.StatYear, o.StatYear);
  EXPECT_EQ(n.StatMonth, o.StatMonth);
  EXPECT_EQ(n.SpareWord.get(), o.SpareWord.get());
  EXPECT_EQ(n.UseAka, o.UseAka);
  EXPECT_EQ(n.DescMode, o.DescMode);
  ExpectText(n.Banner, o.Banner, "Banner");
  // Exact equality works because a double holds every 6-byte real without rounding. The expected
  // value comes from Real6ToDouble, so this checks that the right field is converted, not the
  // arithmetic of that function.
  EXPECT_EQ(n.FileCost.get(), keepsMoney ? Real6ToDouble(o.FileCost) : 0.0);
  EXPECT_EQ(n.CostAddPercent.get(), keepsMoney ? Real6ToDouble(o.CostAddPercent) : 0.0);
  EXPECT_EQ(n.CostUnit, o.CostUnit);
  EXPECT_EQ(n.CostShare, o.CostShare);
  EXPECT_EQ(n.AcceptTicCost.b, o.AcceptTicCost.b);
  EXPECT_EQ(n.Options2.get(), o.Options2.get());
  for (int w = 0; w < 4; ++w) EXPECT_EQ(n.SpareWords[w].get(), o.SpareWords[w].get());
  EXPECT_EQ(n.RaidLevel.get(), o.RaidLevel.get());
  EXPECT_EQ(n.RaidFlag1, o.RaidFlag1);
  EXPECT_EQ(n.RaidFlag2, o.RaidFlag2);
  EXPECT_EQ(n.RaidFlag3, o.RaidFlag3);
  ExpectZero(n.reserved_230, "reserved");
  ExpectBytes(n.Links, o.Links, "Links");
}

// Garbage comes first, as RandomText and RandomReal set just the length and exponent bytes and
// rely on the noise around them.
OldFileEchoRec GarbageFileEcho() {
  auto o = Garbage<OldFileEchoRec>();
  RandomText(o.Tag), RandomText(o.ForwardName), RandomText(o.Comment), RandomText(o.DestDir), RandomText(o.Banner);
  RandomReal(o.FileCost), RandomReal(o.CostAddPercent);
  return o;
}

// With keepsMoney false both amounts must be 0.0, even though most old records carry a nonzero
// cost.
TEST(ByteMaps, FileEchoesLoseTheirCosts) {
  std::vector<OldFileEchoRec> olds;
  for (int i = 0; i < 6; ++i) olds.push_back(GarbageFileEcho());
  auto news = Convert<OldFileEchoRec, FileMGRrec>(ConversionKind::FileEcho, olds);
  for (std::size_t i = 0; i < olds.size(); ++i) CheckFileEcho(news[i], olds[i], false);
}

TEST(ByteMaps, GroupTemplatesKeepTheirCosts) {
  std::vector<OldGroupRec> olds;
  for (int i = 0; i < 4; ++i) {
    OldGroupRec g = Garbage<OldGroupRec>();
    // The nested template is replaced as a whole, so that its texts and reals get controlled
    // lengths and exponents instead of plain random bytes.
    g.Template = GarbageFileEcho();
    RandomText(g.GrpName);
    olds.push_back(g);
  }
  auto news = Convert<OldGroupRec, GrpFileMgrRec>(ConversionKind::Group, olds);
  for (std::size_t i = 0; i < olds.size(); ++i) {
    CheckFileEcho(news[i].Template, olds[i].Template, true);
    ExpectText(news[i].GrpName, olds[i].GrpName, "GrpName");
  }
}

TEST(ByteMaps, Nodes) {
  std::vector<OldNodeRec> olds;
  for (int i = 0; i < 5; ++i) {
    auto o = Garbage<OldNodeRec>();
    RandomText(o.SysopName), RandomText(o.EchoPassword), RandomText(o.MgrPassword), RandomText(o.HoldDir),
        RandomText(o.PktPassword), RandomText(o.InetAddress);
    // All five amounts get a controlled exponent, since each is compared below as a converted
    // double.
    RandomReal(o.Credit), RandomReal(o.WarnLevel), RandomReal(o.StopLevel), RandomReal(o.AddPercent),
        RandomReal(o.MemberFee);
    olds.push_back(o);
  }
  auto news = Convert<OldNodeRec, NodeMGRrec>(ConversionKind::Node, olds);
  for (std::size_t i = 0; i < olds.size(); ++i) {
    const auto& o = olds[i];
    const auto& n = news[i];
    ExpectBytes(n.Address, o.Address, "Address");
    ExpectText(n.SysopName, o.SysopName, "SysopName");
    ExpectText(n.EchoPassword, o.EchoPassword, "EchoPassword");
    ExpectBytes(n.AuthGroups, o.AuthGroups, "AuthGroups");
    // Compares 14 bytes starting at SpareByte as one run, so the members from there on must stay
    // adjacent and in the order of the old Flags97 bytes. Inserting or moving a member in that
    // stretch breaks this check.
    EXPECT_EQ(std::memcmp(&n.SpareByte, o.Flags97, 14), 0);
    ExpectText(n.MgrPassword, o.MgrPassword, "MgrPassword");
    EXPECT_EQ(n.RemoteMaint.b, o.RemoteMaint.b);
    EXPECT_EQ(n.PackMode, o.PackMode);
    ExpectBytes(n.RouteVia, o.RouteVia, "RouteVia");
    EXPECT_EQ(n.Billing, o.Billing);
    ExpectBytes(n.BillGroups, o.BillGroups, "BillGroups");
    EXPECT_EQ(n.Credit.get(), Real6ToDouble(o.Credit));
    EXPECT_EQ(n.WarnLevel.get(), Real6ToDouble(o.WarnLevel));
    EXPECT_EQ(n.StopLevel.get(), Real6ToDouble(o.StopLevel));
    EXPECT_EQ(n.BillPeriod, o.BillPeriod);
    EXPECT_EQ(n.BillDay, o.BillDay);
    EXPECT_EQ(n.AddPercent.get(), Real6ToDouble(o.AddPercent));
    EXPECT_EQ(n.LastBill.get(), o.LastBill.get());
    ExpectText(n.HoldDir, o.HoldDir, "HoldDir");
    EXPECT_EQ(n.MemberFee.get(), Real6ToDouble(o.MemberFee));
    ExpectText(n.PktPassword, o.PktPassword, "PktPassword");
    ExpectText(n.InetAddress, o.InetAddress, "InetAddress");
    // The same kind of run, five bytes from InetSend on, matched against Flags340.
    EXPECT_EQ(std::memcmp(&n.InetSend, o.Flags340, 5), 0);
    ExpectZero(n.reserved_355, "reserved");
  }
}

}  // namespace
}  // namespace veldra
