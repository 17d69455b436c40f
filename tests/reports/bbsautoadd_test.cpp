/*
 * Drives AddArea of the adder base class through FakeAdder, which notes the steps it is asked for
 * and answers from its flags. AddArea first checks path and tag, then goes through Open,
 * InitRecord, SamePathExists, Append, Finish and Close, and after that asks for the values of the
 * new area list record. The tests compare the noted calls, the log and the list file, so a step
 * that moves or is left out shows up at once.
 */
#include "reports/bbsautoadd.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/crc32.h"
#include "foundation/errors.h"
#include "tests/support/reports/bbs_adder_fixture.h"
#include "tests/support/byte_fields.h"

namespace veldra {
namespace {

using testing::ReadFile;
using testing::WriteFile;

// An adder that notes each operation it is asked for and answers as told.
class FakeAdder : public TBBSAutoAdderBase {
 public:
  bool Open() override { return Note("Open", open); }
  void InitRecord() override { Note("InitRecord"); }
  bool SamePathExists() override { return Note("SamePathExists", same); }
  bool Append() override {
    Note("Append");
    // The exception leaves Append after the call is noted but before the file grows, like a write
    // that fails.
    if (fail) throw RunTimeError(101, "Write FAKE");
    // The growth stands for an add that changes the BBS's own configuration file, whose size the
    // area list remembers.
    if (append && !grow.empty()) WriteFile(grow, ReadFile(grow) + "0123456789");
    return append;
  }
  void Finish() override { Note("Finish"); }
  void Close() override { Note("Close"); }
  std::string FileNames() override {
    Note("FileNames");
    return "/bbs/FAKE.DAT";
  }
  std::string FileListName() override {
    Note("FileListName");
    // The call is noted and then passed to the base class, so the default list name is what gets
    // tested; AreaNumber does the same.
    return TBBSAutoAdderBase::FileListName();
  }
  std::uint16_t AreaNumber() override {
    Note("AreaNumber");
    return TBBSAutoAdderBase::AreaNumber();
  }
  std::int32_t RecordPos1() override {
    Note("RecordPos1");
    return 11;
  }
  std::int32_t RecordPos2() override {
    Note("RecordPos2");
    return 22;
  }
  std::size_t MaxPathLength() const override { return 20; }

  bool open = true, same = false, append = true, fail = false;
  std::string grow;  // a file that Append makes 10 bytes longer
  std::vector<std::string> calls;

 private:
  // Returns the answer it is given, which lets an override note its call and reply in one
  // expression.
  bool Note(const char* op, bool result = true) {
    calls.push_back(op);
    return result;
  }
};

class AutoAddTest : public testing::BbsAdderTest {
 protected:
  FileMGRrec echo = NewEcho("NEWAREA", "New files", "/files/new/");
};

TEST_F(AutoAddTest, TheStepsRunInTheirOrderAndEachOutcomeIsLoggedOnce) {
  struct Case {
    const char* name;
    bool open, same, append;
    std::vector<std::string> calls;
    std::string line;
    std::size_t listRecords;
  };
  const std::vector<std::string> opened{"Open", "InitRecord", "SamePathExists"};
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = opened;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // FileNames is asked for when Open fails, to name the files in the message, and Close is then
  // left out. Once Open has succeeded, Close follows in the other three rows. In the last row it
  // comes before the record positions are read, so an adder has to keep these beyond Close.
  const Case cases[] = {
      {"open fails", false, false, true, {"Open", "FileNames"}, "Msg  Unable to open /bbs/FAKE.DAT", 3},
      {"same path", true, true, true, with({"Close"}),
       "Msg  Not adding new area to BBS, area with same path already exists", 3},
      {"append fails", true, false, false, with({"Append", "Close"}), "Msg  Unable to add new area to BBS", 3},
      {"added", true, false, true,
       with({"Append", "Finish", "Close", "RecordPos2", "RecordPos1", "AreaNumber", "FileListName"}),
       "Msg  New area added to BBS", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is rebuilt with three records for each case, so the expected 3 or 4 does not depend
    // on the cases before.
    MakeList(99, 3);
    log_.lines.clear();
    FakeAdder adder;
    adder.open = c.open;
    adder.same = c.same;
    adder.append = c.append;
    adder.AddArea(echo);
    EXPECT_EQ(adder.calls, c.calls);
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0].text, c.line);
    EXPECT_EQ(log_.lines[0].level, 1u);
    EXPECT_EQ(log_.lines[0].which, LogSet::Main);
    EXPECT_EQ(log_.lines[0].mark, '?');
    EXPECT_EQ(ListRecords(), c.listRecords);
  }
}

TEST_F(AutoAddTest, TheNewListRecordTakesTheNextNumberAndThePathCrc) {
  // With 57 areas listed the new one is the 58th, and the default list name and area number both
  // take that value.
  MakeList(99, 57);
  FakeAdder adder;
  adder.AddArea(echo);
  ASSERT_EQ(ListRecords(), 58u);
  const FileAreaRecord r = ListRecord(58);
  EXPECT_EQ(r.AreaPath.view(), "/files/new/");
  EXPECT_EQ(r.AreaDescription.view(), "New files");
  EXPECT_EQ(r.ListName.view(), "58");
  EXPECT_EQ(r.AreaNumber.get(), 58);
  // The record keeps the CRC as a signed number; the cast brings it back to the unsigned form of
  // StrCrc32.
  EXPECT_EQ(static_cast<std::uint32_t>(r.PathCrc.get()), StrCrc32("/files/new/"));
  EXPECT_EQ(r.ListPos1.get(), 11);
  EXPECT_EQ(r.ListPos2.get(), 22);
  // The count in memory and the search by CRC must know the new area too, not just the file on
  // disk.
  EXPECT_EQ(FileAreaCount, 58);
  EXPECT_TRUE(FindFileAreaByPathCrc(r.PathCrc.get()));
}

TEST_F(AutoAddTest, TheRecordedConfigurationSizeFollowsTheAddOnlyWhenItWasCurrent) {
  const std::string source = Bbs("FILES.CFG");
  for (bool editedMeanwhile : {false, true}) {
    SCOPED_TRACE(editedMeanwhile);
    WriteFile(source, std::string(100, 'x'));
    // The list header records a size of 100 for the source. Unedited, the file grows from 100 to
    // 110 and the header follows. Edited to 105 it no longer matches, and the header stays at 100,
    // so the difference that marks the list as out of date is kept.
    MakeList(99, 2, 0, source, 100);
    // The sysop changed the BBS's areas after the list was compiled.
    if (editedMeanwhile) WriteFile(source, std::string(105, 'x'));
    FakeAdder adder;
    adder.grow = source;
    adder.AddArea(echo);
    const std::string header = ReadFile(ListFile()).substr(0, 512);
    const auto now = static_cast<std::int32_t>(testing::U32At(header, 246));
    EXPECT_EQ(now, editedMeanwhile ? 100 : 110);
  }
}

TEST_F(AutoAddTest, AnUnfitPathOrTagIsRefusedBeforeAnyBbsFileIsOpened) {
  struct Case {
    std::string tag, path, reason;
  };
  // Control characters appear as ? in the log. The path refused for its length has 7 + 13 + 1 = 21
  // characters, one above the fake's limit of 20.
  const Case cases[] = {
      {"NEW", "files/new/", "Msg  Path is not an absolute directory ending in /: files/new/"},
      {"NEW", "/files/new", "Msg  Path is not an absolute directory ending in /: /files/new"},
      {"NEW", "", "Msg  Path is not an absolute directory ending in /: "},
      {"NEW", "/files/../etc/", "Msg  Path holds .. or a control character: /files/../etc/"},
      {"NEW", "/files/\x1b[2J/", "Msg  Path holds .. or a control character: /files/?[2J/"},
      {"NEW", "/files/1234567890123/", "Msg  Path is longer than 20 characters: /files/1234567890123/"},
      {"NEW AREA", "/files/new/", "Msg  Tag is empty or holds a blank or control character: NEW AREA"},
      {"NEW\tX", "/files/new/", "Msg  Tag is empty or holds a blank or control character: NEW?X"},
      {"", "/files/new/", "Msg  Tag is empty or holds a blank or control character: "},
  };
  MakeList(99, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    log_.lines.clear();
    FakeAdder adder;
    adder.AddArea(NewEcho(c.tag, "desc", c.path));
    // An empty call list proves that the refusal comes before Open.
    EXPECT_TRUE(adder.calls.empty());
    EXPECT_EQ(Logged(), (std::vector<std::string>{"Msg  Unable to add new area to BBS", c.reason}));
  }
  EXPECT_EQ(ListRecords(), 1u);
  FakeAdder longest;  // exactly the limit is fine
  longest.AddArea(NewEcho("NEW", "desc", "/files/123456789012/"));
  EXPECT_EQ(ListRecords(), 2u);
}

TEST_F(AutoAddTest, ControlCharactersOfTheDescriptionBecomeBlanks) {
  MakeList(99);
  FakeAdder adder;
  // Each control character becomes one blank and none is trimmed, so the text keeps its 15
  // characters, the last one a blank.
  adder.AddArea(NewEcho("NEW", "Two\rlines\nhere\x1b", "/files/new/"));
  EXPECT_EQ(adder.FileEcho.Comment.view(), "Two lines here ");
  EXPECT_EQ(ListRecord(1).AreaDescription.view(), "Two lines here ");
}

TEST_F(AutoAddTest, ARunTimeErrorInTheAddStillClosesTheBbsFiles) {
  MakeList(99, 1);
  const std::string before = ReadFile(ListFile());
  FakeAdder adder;
  adder.fail = true;
  // The error still reaches the caller; AddArea closes the files on the way out but does not
  // swallow it.
  EXPECT_THROW(adder.AddArea(echo), RunTimeError);
  EXPECT_EQ(adder.calls.back(), "Close");
  EXPECT_EQ(ReadFile(ListFile()), before);
}

}  // namespace
}  // namespace veldra
