/*
 * Exercises the keyed record files, each a pair of a .VDR data file with fixed-size records and an
 * .IDX file with sorted entries that carry the key and a record number. Positions passed to Read,
 * Update and Delete are places in the index, not in the data file. The tests go through matching,
 * ordering and key changes first, then through damaged, locked or unwritable files. The last part
 * covers Pack, which renumbers the records and keeps a .$$$ journal so that a later Open can
 * finish a pack that was interrupted.
 */
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/keyed_files.h"
#include "platform/fs.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::Bytes;
using testing::Echo;
using testing::Exists;
using testing::Hatch;
using testing::Magic;
using testing::Node;
using testing::ReadFile;
using testing::TempDir;
using testing::Template;
using testing::WriteFile;

// Lists the keys in index order, which is how the tests observe sorting.
std::vector<std::string> Keys(const TFAreasFile& f) {
  std::vector<std::string> keys;
  for (int i = 0; i < f.Count(); ++i) keys.push_back(f.GetKey(i));
  return keys;
}

// The score counts the characters of the matching mask other than "*", with "?" counting as one,
// and -1 means no match. "*" alone scores 0, which is still a match. A comma separates masks only
// where no semicolon does: "X,Y;Z" contains the literal mask "X,Y" and scores 3, while "X,Y"
// matches "Y" with 1. Case matters, and a star stops at the first character equal to the one after
// it, so "A*B" leaves the last B of "AXBB" over.
TEST(KeyedFiles, MatchScore) {
  struct Case {
    const char* masks;
    const char* tag;
    int score;
  } cases[] = {
      {"FOO*;BAR*", "FOOBAR", 3}, {"*BAR", "FOOBAR", 3}, {"foo*", "FOOBAR", -1}, {"A*B", "AXBB", -1},
      {"AB*", "AB", 2},           {"AB**", "AB", -1},    {"X,Y;Z", "X,Y", 3},    {"X,Y", "Y", 1},
      {"*", "ANY", 0},            {"A?C", "ABC", 3},     {"", "ABC", -1},        {"ABC;A*;*", "ABC", 3},
      {"AB", "ABC", -1},          {"ABC", "AB", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(TGroupFile::MatchScore(c.masks, c.tag), c.score) << c.masks << " " << c.tag;
}

// The groups are added in ascending order, so each template's position equals its group minus one.
// An uplink of 0 in a template serves every uplink; another value limits it to that one.
TEST(KeyedFiles, FindBestMatch) {
  TempDir dir;
  TGroupFile f;
  EXPECT_EQ(f.FindBestMatch("FOOBAR", 0), -1);  // closed
  ASSERT_TRUE(f.CreateNew(dir.path()));
  EXPECT_EQ(f.FindBestMatch("FOOBAR", 0), -1);  // empty
  ASSERT_TRUE(f.Add(Template("FOO*", 1, 0)));    // 3
  ASSERT_TRUE(f.Add(Template("FOOBA*", 2, 0)));  // 5
  ASSERT_TRUE(f.Add(Template("FO?BA*", 3, 0)));  // 5, later: the first of equal scores wins
  ASSERT_TRUE(f.Add(Template("FOOBAR", 4, 7)));  // 6, but only for uplink 7
  ASSERT_TRUE(f.Add(Template("XYZ*", 5, 0)));    // no match
  EXPECT_EQ(f.FindBestMatch("FOOBAR", 0), 1);
  EXPECT_EQ(f.FindBestMatch("FOOBAR", 3), 1);
  EXPECT_EQ(f.FindBestMatch("FOOBAR", 7), 3);
  EXPECT_EQ(f.FindBestMatch("OTHER", 0), -1);
  ASSERT_TRUE(f.Add(Template("*", 6, 0)));
  EXPECT_EQ(f.FindBestMatch("OTHER", 0), 5);  // score 0 beats no match
  EXPECT_EQ(f.FindByGroup(5), 4);
  EXPECT_EQ(f.FindByGroup(9), -1);
  GrpFileMgrIdx e;
  f.GetEntry(3, e);
  EXPECT_EQ(e.Masks.view(), "FOOBAR");
  EXPECT_EQ(e.GrpName.view(), "G4");
  EXPECT_EQ(e.Uplink, 7);
}

// Templates of one group keep the order in which they were added: group 1 gives A*, D* and group 2
// gives B*, C*.
TEST(KeyedFiles, GroupTemplatesSortByGroupAloneAndUpdateRebuildsTheEntry) {
  TempDir dir;
  TGroupFile f;
  ASSERT_TRUE(f.CreateNew(dir.path()));
  ASSERT_TRUE(f.Add(Template("B*", 2, 0)));
  ASSERT_TRUE(f.Add(Template("A*", 1, 0)));
  ASSERT_TRUE(f.Add(Template("C*", 2, 0)));
  ASSERT_TRUE(f.Add(Template("D*", 1, 0)));
  const char* order[] = {"A*", "D*", "B*", "C*"};
  for (int i = 0; i < 4; ++i) {
    GrpFileMgrIdx e;
    f.GetEntry(i, e);
    EXPECT_EQ(e.Masks.view(), order[i]);
  }
  GrpFileMgrRec r;
  ASSERT_TRUE(f.Read(0, r));
  r.Template.Tag.assign("NEW*");  // masks only: no key change, entry rebuilt in place
  ASSERT_TRUE(f.Update(0, r));
  GrpFileMgrIdx e;
  f.GetEntry(0, e);
  EXPECT_EQ(e.Masks.view(), "NEW*");
  // Moving the first entry to group 3 places it behind both entries of group 2, so it goes from
  // position 0 to 3.
  r.Template.Group = 3;
  ASSERT_TRUE(f.Update(0, r));
  EXPECT_EQ(f.GetKeyByte(3), 3);
  f.GetEntry(3, e);
  EXPECT_EQ(e.Masks.view(), "NEW*");
}

// dir() ends with a slash and path() is used without relying on one; both forms must lead to the
// same file names.
TEST(KeyedFiles, DirectoryAndNames) {
  TempDir dir;
  {
    TMagicFile f;
    ASSERT_TRUE(f.CreateNew(dir.dir()));
    EXPECT_EQ(f.Directory(), dir.dir());  // no second "/"
    EXPECT_EQ(f.DataName(), dir.dir() + "MGICFILE.VDR");
    EXPECT_TRUE(f.Add(Magic("A.ZIP", mtCopyFile)));
  }
  // Lower-case names are found.
  std::filesystem::rename(dir.file("MGICFILE.VDR"), dir.file("mgicfile.vdr"));
  std::filesystem::rename(dir.file("MGICFILE.IDX"), dir.file("mgicfile.idx"));
  TMagicFile f;
  ASSERT_TRUE(f.Open(dir.path()));
  EXPECT_EQ(f.Count(), 1);
  EXPECT_EQ(f.DataName(), dir.file("mgicfile.vdr"));
  f.Close();
  // An empty directory is the current one.
  std::string cwd = platform::CurrentDir();
  ASSERT_EQ(platform::ChangeDir(dir.path()), 0);
  // The checks until the directory is restored are EXPECT on purpose-neutral ground: an early
  // return here would leave the process in the temporary directory for the tests that follow.
  EXPECT_TRUE(f.Open(""));
  EXPECT_EQ(f.DataName(), "mgicfile.vdr");
  f.Close();
  ASSERT_EQ(platform::ChangeDir(cwd), 0);
  // A missing index: false, the names of the last open kept.
  std::filesystem::remove(dir.file("mgicfile.idx"));
  EXPECT_FALSE(f.Open(dir.path()));
  EXPECT_FALSE(f.IsOpen());
  // CreateNew makes upper-case names in a new directory and empties them.
  TMagicFile g;
  ASSERT_TRUE(g.CreateNew(dir.file("sub/deeper")));
  ASSERT_TRUE(g.Add(Magic("X", mtCopyFile)));
  // Creating again through the object that already holds the pair is allowed and empties it,
  // whereas another object would be refused.
  ASSERT_TRUE(g.CreateNew(dir.file("sub/deeper")));
  EXPECT_EQ(g.Count(), 0);
  EXPECT_EQ(ReadFile(dir.file("sub/deeper/MGICFILE.VDR")), "");
  EXPECT_EQ(ReadFile(dir.file("sub/deeper/MGICFILE.IDX")), "");
}

TEST(KeyedFiles, PartialIndexEntryIsIgnored) {
  TempDir dir;
  {
    TMagicFile f;
    ASSERT_TRUE(f.CreateNew(dir.path()));
    ASSERT_TRUE(f.Add(Magic("A", mtCopyFile)));
    ASSERT_TRUE(f.Add(Magic("B", mtCopyFile)));
  }
  // Two entries of 16 bytes make 32; the extra byte is the start of a third that never got
  // finished.
  WriteFile(dir.file("MGICFILE.IDX"), ReadFile(dir.file("MGICFILE.IDX")) + "x");  // 33 bytes
  TMagicFile f;
  ASSERT_TRUE(f.Open(dir.path()));
  EXPECT_EQ(f.Count(), 2);
  EXPECT_EQ(f.GetKey(1), "B");
}

// Names are compared without regard to case, so the three spellings of a.zip are equal and the
// kind decides: 1, 5, 8, then b.zip at position 3. Find takes the name alone and returns the first
// of the equals.
TEST(KeyedFiles, MagicNamesSortByNameThenKind) {
  TempDir dir;
  TMagicFile f;
  ASSERT_TRUE(f.CreateNew(dir.path()));
  ASSERT_TRUE(f.Add(Magic("b.zip", mtCopyFile)));
  ASSERT_TRUE(f.Add(Magic("a.zip", mtCopyFile)));  // kind 8
  ASSERT_TRUE(f.Add(Magic("A.ZIP", mtAdoptFile)));  // kind 1
  ASSERT_TRUE(f.Add(Magic("A.ZIP", mtNoForward)));  // kind 5
  EXPECT_EQ(f.GetKey(0), "A.ZIP");
  EXPECT_EQ(f.GetKeyByte(0), mtAdoptFile);
  EXPECT_EQ(f.GetKeyByte(1), mtNoForward);
  EXPECT_EQ(f.Find("A.Zip"), 0);
  EXPECT_EQ(f.Find("B.ZIP"), 3);
  EXPECT_EQ(f.Find("C.ZIP"), -1);
}

TEST(KeyedFiles, EqualHatchTags) {
  TempDir dir;
  THatchFile f;
  ASSERT_TRUE(f.CreateNew(dir.path()));
  for (const char* spec : {"one", "two", "three"}) ASSERT_TRUE(f.Add(Hatch("SAME", spec)));
  // Add places each at the upper bound of its equals: insertion order.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.GetRecNo(i), i);
  // With three equal entries the search looks at (0 + 2) / 2 = 1 first and stops there, so callers
  // must not expect the first of several equal tags.
  EXPECT_EQ(f.Find("same"), 1);  // where the binary search meets it
}

// Sorting gives ALPHA, BETA, GAMMA, although the records lie in the file as BETA, ALPHA, GAMMA.
// Three kinds of change are told apart: spelling only, which leaves the index alone, a new tag,
// which moves the entry, and a new group, which changes the entry where it is.
TEST(KeyedFiles, UpdateKeyRules) {
  TempDir dir;
  TFAreasFile f;
  ASSERT_TRUE(f.CreateNew(dir.path()));
  ASSERT_TRUE(f.Add(Echo("BETA", 1)));
  ASSERT_TRUE(f.Add(Echo("ALPHA", 1)));
  ASSERT_TRUE(f.Add(Echo("GAMMA", 1)));
  std::string index = ReadFile(dir.file("FAREAS.IDX"));
  // A change of letter case alone: the record is rewritten, the entry keeps
  // its spelling and place.
  FileMGRrec r;
  ASSERT_TRUE(f.Read(0, r));
  r.Tag.assign("alpha");
  ASSERT_TRUE(f.Update(0, r));
  EXPECT_EQ(Keys(f), (std::vector<std::string>{"ALPHA", "BETA", "GAMMA"}));
  EXPECT_EQ(ReadFile(dir.file("FAREAS.IDX")), index);
  ASSERT_TRUE(f.Read(0, r));
  EXPECT_EQ(r.Tag.view(), "alpha");
  // A new tag that sorts last and a new group.
  r.Tag.assign("ZETA");
  r.Group = 9;
  ASSERT_TRUE(f.Update(0, r));
  EXPECT_EQ(Keys(f), (std::vector<std::string>{"BETA", "GAMMA", "ZETA"}));
  EXPECT_EQ(f.GetKeyByte(2), 9);
  EXPECT_EQ(f.GetKeyByte(0), 1);
  EXPECT_EQ(f.GetKeyByte(1), 1);
  // A group change alone is taken into the entry without a re-sort.
  ASSERT_TRUE(f.Read(0, r));
  r.Group = 4;
  ASSERT_TRUE(f.Update(0, r));
  EXPECT_EQ(f.GetKeyByte(0), 4);
  f.Close();
  ASSERT_TRUE(f.Open(dir.path()));
  EXPECT_EQ(Keys(f), (std::vector<std::string>{"BETA", "GAMMA", "ZETA"}));
  EXPECT_EQ(f.GetKeyByte(0), 4);
  // A 45-character key matches a tag equal to its first 40 characters.
  ASSERT_TRUE(f.Add(Echo(std::string(40, 'Q'))));
  EXPECT_GE(f.Find(std::string(40, 'Q') + "EXTRA"), 0);
}

TEST(KeyedFiles, NodeFile) {
  TempDir dir;
  TNodeFile f;
  ASSERT_TRUE(f.CreateNew(dir.path()));
  // The node file pair is created readable and writable by its owner only.
  EXPECT_EQ(std::filesystem::status(dir.file("NODEFILE.VDR")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(f.Add(Node(2, 200, 1)));
  ASSERT_TRUE(f.Add(Node(0, 0, 0)));
  ASSERT_TRUE(f.Add(Node(1, 100, 5)));
  EXPECT_EQ(f.Count(), 3);
  // Add accepts the empty address and sorts it first; it is RebuildIndex that leaves it out. The
  // record itself stays in the data file.
  EXPECT_TRUE(TNodeFile::IsEmptyKey(f.GetKey(0)));
  EXPECT_EQ(f.Find(MakeNetAddress(2, 200, 1)), 2);
  ASSERT_TRUE(f.RebuildIndex());  // the empty address is left out
  EXPECT_EQ(f.Count(), 2);
  EXPECT_EQ(f.GetKey(0).zone.get(), 1);
  // An update with the same address does not write the index.
  WriteFile(dir.file("NODEFILE.IDX"), "marker");
  NodeMGRrec r;
  ASSERT_TRUE(f.Read(0, r));
  r.SysopName.assign("Someone else");
  ASSERT_TRUE(f.Update(0, r));
  EXPECT_EQ(ReadFile(dir.file("NODEFILE.IDX")), "marker");
  r.Address = MakeNetAddress(3, 1, 1);
  ASSERT_TRUE(f.Update(0, r));
  // The changed address forces a save of the whole index from memory, so the marker is gone and
  // both entries are there. Zone 3 sorts behind zone 2, hence position 1.
  EXPECT_EQ(ReadFile(dir.file("NODEFILE.IDX")).size(), 2 * sizeof(NodeMGRidx));
  EXPECT_EQ(f.GetKey(1).zone.get(), 3);
}

// Delete removes only the index entry. The record stays in the data file until Pack copies the
// records that still have entries, in key order, and until then RebuildIndex brings the deleted
// one back.
TEST(KeyedFiles, DeleteRebuildAndPack) {
  TempDir dir;
  TFAreasFile f;
  ASSERT_TRUE(f.CreateNew(dir.path()));
  for (const char* t : {"DELTA", "ALPHA", "CHARLIE", "BRAVO"}) ASSERT_TRUE(f.Add(Echo(t, 0, t)));
  ASSERT_EQ(f.Find("CHARLIE"), 2);
  ASSERT_TRUE(f.Delete(2));
  EXPECT_EQ(f.Find("CHARLIE"), -1);
  ASSERT_TRUE(f.RebuildIndex());  // the record is still live
  EXPECT_EQ(f.Find("CHARLIE"), 2);
  ASSERT_TRUE(f.Delete(2));
  // Every record read once before the pack renumbers them.
  FileMGRrec r;
  for (int i = 0; i < f.Count(); ++i) ASSERT_TRUE(f.Read(i, r));
  ASSERT_TRUE(f.Pack());
  EXPECT_EQ(Keys(f), (std::vector<std::string>{"ALPHA", "BRAVO", "DELTA"}));
  for (int i = 0; i < f.Count(); ++i) EXPECT_EQ(f.GetRecNo(i), i);
  EXPECT_EQ(ReadFile(dir.file("FAREAS.VDR")).size(), 3 * sizeof(FileMGRrec));
  // Data record 1 was ALPHA before the pack and is BRAVO now. A copy of the record remembered
  // under its old number would give the wrong comment.
  ASSERT_TRUE(f.Read(1, r));
  EXPECT_EQ(r.Comment.view(), "BRAVO");
  ASSERT_TRUE(f.RebuildIndex());  // gone for good
  EXPECT_EQ(f.Find("CHARLIE"), -1);
  EXPECT_FALSE(Exists(dir.file("FAREAS.$$$")));
  // Pack with no entries empties both files.
  while (f.Count()) ASSERT_TRUE(f.Delete(0));
  ASSERT_TRUE(f.Pack());
  EXPECT_EQ(ReadFile(dir.file("FAREAS.VDR")), "");
  EXPECT_EQ(ReadFile(dir.file("FAREAS.IDX")), "");
  EXPECT_TRUE(f.IsOpen());
}

// The journal is used only if the data file is still the one it was made from. Otherwise it is
// dropped and the pair stays unpacked, because finishing would overwrite the newer record.
TEST(KeyedFiles, StoppedPackIsFinishedUnlessTheDataChangedSince) {
  for (bool changedMeanwhile : {false, true}) {
    TempDir dir;
    {
      TFAreasFile f;
      ASSERT_TRUE(f.CreateNew(dir.path()));
      for (const char* t : {"DELTA", "ALPHA", "CHARLIE"}) ASSERT_TRUE(f.Add(Echo(t, 0, t)));
      // Leaves two entries for three records, so the size of the data file tells whether the pack
      // took place.
      ASSERT_TRUE(f.Delete(f.Find("ALPHA")));
      // The switch makes Pack return false with the journal on disk. It is process-wide, so it is
      // turned off again at once, before another Pack can run.
      SetPackStopsAfterJournalForTests(true);
      EXPECT_FALSE(f.Pack());
      SetPackStopsAfterJournalForTests(false);
    }
    ASSERT_TRUE(Exists(dir.file("FAREAS.$$$")));
    std::string before = ReadFile(dir.file("FAREAS.VDR"));
    if (changedMeanwhile) {
      // Another program rewrote a record without knowing of the journal.
      FileMGRrec r = Echo("DELTA", 0, "edited elsewhere");
      // DELTA was added first and is therefore data record 0, at the start of the file.
      std::string data = before;
      std::memcpy(data.data(), &r, sizeof r);
      WriteFile(dir.file("FAREAS.VDR"), data);
    }
    TFAreasFile g;
    ASSERT_TRUE(g.Open(dir.path()));
    EXPECT_FALSE(Exists(dir.file("FAREAS.$$$")));
    FileMGRrec r;
    ASSERT_TRUE(g.Read(g.Find("DELTA"), r));
    if (changedMeanwhile) {
      EXPECT_EQ(r.Comment.view(), "edited elsewhere");
      EXPECT_EQ(ReadFile(dir.file("FAREAS.VDR")).size(), before.size());  // not packed over
    } else {
      EXPECT_EQ(r.Comment.view(), "DELTA");
      EXPECT_EQ(ReadFile(dir.file("FAREAS.VDR")).size(), 2 * sizeof(FileMGRrec));  // the pack was finished
    }
  }
}

// The number of a new record is the count of whole records, here 3, and it is written at 3 * 2556.
// The 100 stray bytes are overwritten, so the file ends at exactly four records.
TEST(KeyedFiles, AddAfterAPartialRecord) {
  TempDir dir;
  {
    TMagicFile f;
    ASSERT_TRUE(f.CreateNew(dir.path()));
  }
  WriteFile(dir.file("MGICFILE.VDR"), std::string(2556 * 3 + 100, '\0'));
  TMagicFile f;
  ASSERT_TRUE(f.Open(dir.path()));
  MagicFileMgrRec rec = Magic("NEW", mtCopyFile);
  ASSERT_TRUE(f.Add(rec));
  EXPECT_EQ(f.GetRecNo(0), 3);
  std::string data = ReadFile(dir.file("MGICFILE.VDR"));
  ASSERT_EQ(data.size(), 2556u * 4);
  EXPECT_EQ(data.substr(2556 * 3), Bytes(&rec, sizeof rec));
}

// An entry stores the record number in 16 bits. With 65536 records present the next number would
// be 65536, which does not fit; with one fewer it is 65535, the last that does.
TEST(KeyedFiles, RecordNumbersAbove65535AreRefused) {
  TempDir dir;
  {
    THatchFile f;
    ASSERT_TRUE(f.CreateNew(dir.path()));
  }
  const std::uintmax_t full = 65536ull * sizeof(HatchMGRrec);
  std::filesystem::resize_file(dir.file("HATCH.VDR"), full);
  THatchFile f;
  ASSERT_TRUE(f.Open(dir.path()));
  EXPECT_FALSE(f.Add(Hatch("X", "x")));
  EXPECT_EQ(f.Count(), 0);
  // The refusal comes without any change to the data file, so no record is left behind that the
  // index cannot address.
  EXPECT_EQ(std::filesystem::file_size(dir.file("HATCH.VDR")), full);
  std::filesystem::resize_file(dir.file("HATCH.VDR"), full - sizeof(HatchMGRrec));
  EXPECT_TRUE(f.Add(Hatch("X", "x")));
  EXPECT_EQ(f.GetRecNo(0), 65535);
}

// Each change has to end with data file and memory as they were before when the index cannot be
// saved. The calls run in sequence on one object, so a rollback that missed something would also
// disturb the checks after it.
TEST(KeyedFiles, FailedIndexWriteRollsBack) {
  TempDir dir;
  TFAreasFile f;
  ASSERT_TRUE(f.CreateNew(dir.path()));
  ASSERT_TRUE(f.Add(Echo("ALPHA", 0, "first")));
  ASSERT_TRUE(f.Add(Echo("BRAVO")));
  std::string data = ReadFile(dir.file("FAREAS.VDR"));
  // A directory in the index's place: nobody, not even root, can replace it.
  std::filesystem::remove(dir.file("FAREAS.IDX"));
  std::filesystem::create_directory(dir.file("FAREAS.IDX"));
  EXPECT_FALSE(f.Add(Echo("CHARLIE")));
  EXPECT_EQ(f.Count(), 2);
  // The new record is appended before the index save fails, so it has to be cut off again.
  EXPECT_EQ(ReadFile(dir.file("FAREAS.VDR")), data);
  EXPECT_FALSE(f.Delete(0));
  EXPECT_EQ(Keys(f), (std::vector<std::string>{"ALPHA", "BRAVO"}));
  FileMGRrec r;
  ASSERT_TRUE(f.Read(0, r));
  r.Tag.assign("ZULU");
  EXPECT_FALSE(f.Update(0, r));
  EXPECT_EQ(Keys(f), (std::vector<std::string>{"ALPHA", "BRAVO"}));
  EXPECT_EQ(ReadFile(dir.file("FAREAS.VDR")), data);
  // Reads the record again after the refusal, so neither the file nor a remembered copy may still
  // hold ZULU.
  ASSERT_TRUE(f.Read(0, r));  // the record as it stands, not the one refused
  EXPECT_EQ(r.Tag.view(), "ALPHA");
  EXPECT_EQ(r.Comment.view(), "first");
  r.Tag.assign("ALPHA");
  r.Comment.assign("second");  // no entry change: nothing to save, the update stands
  // Succeeds although the index cannot be written, because neither tag nor group differs from the
  // entry.
  EXPECT_TRUE(f.Update(0, r));
  EXPECT_FALSE(f.RebuildIndex());
  EXPECT_EQ(f.Count(), 2);
  // The pack's journal is whole but the index cannot be put in place: the
  // object closes and the next Open finishes the pack.
  EXPECT_FALSE(f.Pack());
  EXPECT_FALSE(f.IsOpen());
  EXPECT_TRUE(Exists(dir.file("FAREAS.$$$")));
  std::filesystem::remove(dir.file("FAREAS.IDX"));
  // Open needs an index file to be present, but an empty one is enough: both entries come from the
  // journal when the pack is finished.
  WriteFile(dir.file("FAREAS.IDX"), "");
  ASSERT_TRUE(f.Open(dir.path()));
  EXPECT_FALSE(Exists(dir.file("FAREAS.$$$")));
  EXPECT_EQ(Keys(f), (std::vector<std::string>{"ALPHA", "BRAVO"}));
  ASSERT_TRUE(f.Read(0, r));
  EXPECT_EQ(r.Comment.view(), "second");
}

// Each entry has 44 bytes. In the order E, D, C, B, A a binary search for A would meet C in the
// middle, go left and miss it, so Open has to restore the order before anything is looked up.
TEST(KeyedFiles, IndexOutOfOrderIsSortedAtOpen) {
  TempDir dir;
  {
    TFAreasFile f;
    ASSERT_TRUE(f.CreateNew(dir.path()));
    for (const char* t : {"A", "B", "C", "D", "E"}) ASSERT_TRUE(f.Add(Echo(t)));
  }
  std::string idx = ReadFile(dir.file("FAREAS.IDX"));
  std::string reversed;
  for (int i = 4; i >= 0; --i) reversed += idx.substr(static_cast<std::size_t>(i) * 44, 44);
  WriteFile(dir.file("FAREAS.IDX"), reversed);
  TFAreasFile f;
  ASSERT_TRUE(f.Open(dir.path()));
  for (const char* t : {"A", "B", "C", "D", "E"}) EXPECT_GE(f.Find(t), 0) << t;
  // Checked while the object is still open, so it speaks for Open alone.
  EXPECT_EQ(ReadFile(dir.file("FAREAS.IDX")), reversed);  // sorted in memory only
}

// By tag the order is AAA, BBB, CCC; by group it is BBB (1), CCC (2), AAA (3). The tags are then
// no longer ascending, so Find by tag must not depend on the tag order.
TEST(KeyedFiles, EchoAreasGroupFirst) {
  TempDir dir;
  auto area = [](const char* tag, std::uint8_t group) {
    EchoMGRrec r;
    ZeroRecord(r);
    r.Tag.assign(tag);
    r.Group = group;
    return r;
  };
  {
    TMAreasFile f;  // saved in tag order
    ASSERT_TRUE(f.CreateNew(dir.path()));
    ASSERT_TRUE(f.Add(area("AAA", 3)));
    ASSERT_TRUE(f.Add(area("BBB", 1)));
    ASSERT_TRUE(f.Add(area("CCC", 2)));
  }
  TMAreasFile f;
  // Set before Open, so the order saved in the file differs from the one wanted and has to be
  // changed while opening.
  f.SetGroupFirst(true);
  ASSERT_TRUE(f.Open(dir.path()));
  for (const char* t : {"AAA", "BBB", "CCC"}) EXPECT_GE(f.Find(t), 0) << t;
  EXPECT_EQ(f.GetKey(0), "BBB");
  f.SetGroupFirst(false);
  EXPECT_EQ(f.GetKey(0), "AAA");
  for (const char* t : {"AAA", "BBB", "CCC"}) EXPECT_GE(f.Find(t), 0) << t;
  EchoMGRrec r;
  ASSERT_TRUE(f.Read(0, r));
  r.Group = 0;  // a group change is a key change
  ASSERT_TRUE(f.Update(0, r));
  // The order can be switched on an open file. AAA now has group 0 and comes first in both orders.
  f.SetGroupFirst(true);
  EXPECT_EQ(f.GetKey(0), "AAA");
}

// These indexes are not ordered by the key that Find takes, or have a second key behind it, so the
// searches must reach an entry wherever it stands.
TEST(KeyedFiles, LinearFindsAndSecondKeys) {
  TempDir dir;
  TBBSAreasFile b;
  ASSERT_TRUE(b.CreateNew(dir.path()));
  auto set = [](const char* name, std::uint8_t group) {
    NewFileMgrRec r;
    ZeroRecord(r);
    r.Name.assign(name);
    r.Group = group;
    return r;
  };
  ASSERT_TRUE(b.Add(set("Zed", 1)));
  ASSERT_TRUE(b.Add(set("Alpha", 2)));
  EXPECT_EQ(b.GetKey(0), "Zed");  // group first
  EXPECT_EQ(b.Find("ALPHA"), 1);
  EXPECT_EQ(b.GetKeyByte(1), 2);

  TReportFile rep;
  ASSERT_TRUE(rep.CreateNew(dir.path()));
  GroupMgrRec g;
  ZeroRecord(g);
  g.Groups.add(5);
  ASSERT_TRUE(rep.Add(g));
  // The same group set is added again with the flag on. The flag sorts false before true, so Find,
  // which takes the set alone, returns 0.
  g.Flag = true;
  ASSERT_TRUE(rep.Add(g));
  EXPECT_EQ(rep.Find(g.Groups), 0);
  EXPECT_TRUE(rep.GetKeyByte(1));
  GroupArray none;
  ZeroRecord(none);
  EXPECT_TRUE(TReportFile::IsEmptyKey(none));
  // An empty set is never a match, and asking for one must not hit an entry by accident.
  EXPECT_EQ(rep.Find(none), -1);

  TAreasFile a;
  ASSERT_TRUE(a.CreateNew(dir.path()));
  AreaMGRRec ar;
  ZeroRecord(ar);
  ar.Name.assign("FileFind");
  ASSERT_TRUE(a.Add(ar));
  EXPECT_EQ(a.Find("FILEFIND"), 0);
}

// Key changes of the classes with a second key byte re-sort the index; the
// group templates are packed with entries rebuilt from their records.
TEST(KeyedFiles, SecondKeyChangesAndTemplatePack) {
  TempDir dir;
  TMagicFile m;
  ASSERT_TRUE(m.CreateNew(dir.path()));
  ASSERT_TRUE(m.Add(Magic("A", mtNoForward)));
  ASSERT_TRUE(m.Add(Magic("A", mtUpdateAlias)));
  ASSERT_TRUE(m.Add(Magic("B", mtCopyFile)));
  MagicFileMgrRec mr;
  ASSERT_TRUE(m.Read(0, mr));
  mr.Kind = mtKeepNum;  // kind 5 becomes 9: behind kind 7
  ASSERT_TRUE(m.Update(0, mr));
  EXPECT_EQ(m.GetKeyByte(0), mtUpdateAlias);
  EXPECT_EQ(m.GetKeyByte(1), mtKeepNum);
  // The entry moved but still points at data record 0: an update rewrites the record in place and
  // only the index is sorted again.
  EXPECT_EQ(m.GetRecNo(1), 0);
  EXPECT_EQ(m.Find("a"), 0);

  TReportFile rep;
  ASSERT_TRUE(rep.CreateNew(dir.path()));
  GroupMgrRec g;
  ZeroRecord(g);
  g.Groups.add(2);
  ASSERT_TRUE(rep.Add(g));
  ZeroRecord(g);
  g.Groups.add(1);
  g.Flag = true;
  ASSERT_TRUE(rep.Add(g));
  // The set is compared before the flag, so {1} with the flag on stands ahead of {2} with it off.
  EXPECT_TRUE(rep.GetKey(0).has(1));
  ASSERT_TRUE(rep.Read(0, g));
  g.Flag = false;  // the flag alone is a key change
  ASSERT_TRUE(rep.Update(0, g));
  EXPECT_FALSE(rep.GetKeyByte(0));
  ZeroRecord(g.Groups);
  g.Groups.add(9);
  ASSERT_TRUE(rep.Update(0, g));  // the sets compare as bytes: {9} has byte 0 zero
  EXPECT_TRUE(rep.GetKey(0).has(9));
  EXPECT_TRUE(rep.GetKey(1).has(2));

  TBBSAreasFile b;
  ASSERT_TRUE(b.CreateNew(dir.path()));
  NewFileMgrRec nr;
  ZeroRecord(nr);
  nr.Name.assign("First");
  nr.Group = 1;
  ASSERT_TRUE(b.Add(nr));
  nr.Name.assign("Second");
  nr.Group = 2;
  ASSERT_TRUE(b.Add(nr));
  ASSERT_TRUE(b.Read(0, nr));
  // Group 5 puts the first record behind the one with group 2.
  nr.Group = 5;
  ASSERT_TRUE(b.Update(0, nr));
  EXPECT_EQ(b.GetKey(0), "Second");
  EXPECT_EQ(b.GetKeyByte(1), 5);

  TGroupFile t;
  ASSERT_TRUE(t.CreateNew(dir.path()));
  ASSERT_TRUE(t.Add(Template("B*", 2, 0)));
  ASSERT_TRUE(t.Add(Template("A*", 1, 3)));
  ASSERT_TRUE(t.Add(Template("C*", 3, 0)));
  // The templates sort as A*, B*, C* while their records lie as B*, A*, C*. Removing group 2 drops
  // record 0, so both remaining records change their number: A* from 1 to 0 and C* from 2 to 1.
  ASSERT_TRUE(t.Delete(t.FindByGroup(2)));
  ASSERT_TRUE(t.Pack());
  ASSERT_EQ(t.Count(), 2);
  GrpFileMgrIdx e;
  t.GetEntry(0, e);
  EXPECT_EQ(e.Masks.view(), "A*");
  EXPECT_EQ(e.Uplink, 3);
  EXPECT_EQ(e.RecNo.get(), 0);
  t.GetEntry(1, e);
  EXPECT_EQ(e.GrpName.view(), "G3");
  EXPECT_EQ(e.RecNo.get(), 1);
  EXPECT_EQ(ReadFile(dir.file("GRPFILE.VDR")).size(), 2 * sizeof(GrpFileMgrRec));
}

// Before any Open, each call must return a neutral value instead of touching a file or an entry.
TEST(KeyedFiles, ClosedObjectAnswersEmpty) {
  TFAreasFile f;
  FileMGRrec r = Echo("X");
  FileMGRidx e;
  // Filled with a pattern first, so the zeros found at the end can only come from GetEntry.
  std::memset(&e, 0xAA, sizeof e);
  EXPECT_FALSE(f.Read(0, r));
  EXPECT_FALSE(f.Add(r));
  EXPECT_FALSE(f.Update(0, r));
  EXPECT_FALSE(f.Delete(0));
  EXPECT_FALSE(f.RebuildIndex());
  EXPECT_FALSE(f.Pack());
  EXPECT_FALSE(f.SaveIndex());
  EXPECT_EQ(f.Find("X"), -1);
  EXPECT_EQ(f.GetKey(0), "");
  EXPECT_EQ(f.GetKeyByte(0), 0);
  EXPECT_EQ(f.GetRecNo(0), 0);
  f.GetEntry(0, e);
  EXPECT_EQ(Bytes(&e, sizeof e), std::string(sizeof e, '\0'));
}

// The lock holds even between two objects of one process and lasts until Close. CreateNew has to
// obtain it before emptying anything, or the refused call would already have destroyed the first
// object's data.
TEST(KeyedFiles, LockedPairCannotBeOpenedTwice) {
  TempDir dir;
  TFAreasFile a, b;
  ASSERT_TRUE(a.CreateNew(dir.path()));
  ASSERT_TRUE(a.Add(Echo("ALPHA")));
  EXPECT_FALSE(b.Open(dir.path()));
  EXPECT_FALSE(b.CreateNew(dir.path()));  // and cannot empty it either
  EXPECT_EQ(a.Count(), 1);
  EXPECT_EQ(ReadFile(dir.file("FAREAS.IDX")).size(), sizeof(FileMGRidx));
  a.Close();
  EXPECT_TRUE(b.Open(dir.path()));
  EXPECT_EQ(b.Count(), 1);
}

// A file under the journal's name that is not a journal is neither used nor overwritten. Pack
// gives up before changing anything, so unlike after a failed index replacement the object stays
// open.
TEST(KeyedFiles, ForeignWorkFileIsLeftAlone) {
  TempDir dir;
  TFAreasFile f;
  ASSERT_TRUE(f.CreateNew(dir.path()));
  ASSERT_TRUE(f.Add(Echo("ALPHA")));
  WriteFile(dir.file("FAREAS.$$$"), "somebody's data");
  EXPECT_FALSE(f.Pack());
  EXPECT_TRUE(f.IsOpen());
  f.Close();
  ASSERT_TRUE(f.Open(dir.path()));
  EXPECT_EQ(f.Count(), 1);
  EXPECT_EQ(ReadFile(dir.file("FAREAS.$$$")), "somebody's data");
}

// A pack or index save killed at any moment leaves a pair that opens with
// every record, each entry pointing at the record of its key.
TEST(KeyedFiles, KilledPackOrSaveLeavesWholeFiles) {
  TempDir dir;
  constexpr int kRecords = 60;
  {
    TFAreasFile f;
    ASSERT_TRUE(f.CreateNew(dir.path()));
    for (int i = 0; i < kRecords; ++i) {
      char tag[16];
      std::snprintf(tag, sizeof tag, "A%04d", i);
      // The comment identifies the record through all later changes of its tag, which lets the
      // final check count the survivors.
      ASSERT_TRUE(f.Add(Echo(tag, 0, "id" + std::to_string(i))));
    }
  }
  for (int round = 0; round < 24; ++round) {
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipefd[0]);
      TFAreasFile f;
      // The child leaves only through _exit, so it never runs the destructor of dir, which would
      // delete the files under test. The codes 3 to 7 tell which step failed.
      if (!f.Open(dir.path())) ::_exit(3);
      for (int k = 0;; ++k) {
        char go = 1;
        if (::write(pipefd[1], &go, 1) != 1) ::_exit(4);
        // Moves the first entry to the end, so every pack renumbers records.
        FileMGRrec r;
        if (!f.Read(0, r)) ::_exit(5);
        char tag[16];
        // Tags starting with B sort behind the initial A tags, and round and k grow with fixed
        // width, so each new tag is the largest so far.
        std::snprintf(tag, sizeof tag, "B%03d%06d", round, k);
        r.Tag.assign(tag);
        if (!f.Update(0, r)) ::_exit(6);
        if (!f.Pack()) ::_exit(7);
      }
    }
    ::close(pipefd[1]);
    char go;
    // Waits for one to six passes of the child's loop, depending on the round. The parent has
    // closed its own write end, so a child that died early ends the read instead of blocking it.
    for (int i = 0; i <= round % 6; ++i) ASSERT_EQ(::read(pipefd[0], &go, 1), 1);
    volatile unsigned spin = 0;
    // Spins for up to 460000 steps to move the kill to different points within a pass; volatile
    // keeps the loop from being removed.
    for (unsigned i = 0; i < static_cast<unsigned>(round) * 20000u; ++i) spin = spin + i;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipefd[0]);
    // A child that stopped by itself has hit an error, and its exit code is reported.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);

    TFAreasFile f;
    ASSERT_TRUE(f.Open(dir.path())) << "round " << round;
    ASSERT_EQ(f.Count(), kRecords) << "round " << round;
    // A pack that left the new records under the old index would leave almost
    // every entry on a record of another tag. The one record that Update had
    // rewritten when it was stopped before its index save may carry its new
    // tag under the old key.
    std::set<std::string> ids;
    int mismatches = 0;
    for (int i = 0; i < f.Count(); ++i) {
      FileMGRrec r;
      ASSERT_TRUE(f.Read(i, r));
      if (r.Tag.view() != f.GetKey(i)) ++mismatches;
      ids.insert(r.Comment.str());
    }
    EXPECT_LE(mismatches, 1) << "round " << round;
    // The number of entries alone could hide two entries on one record; 60 different comments show
    // that no record was lost or doubled.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kRecords));
    EXPECT_FALSE(Exists(dir.file("FAREAS.$$$")));
    // The work files of the killed replacements are gone too.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  }
}

}  // namespace
}  // namespace veldra
