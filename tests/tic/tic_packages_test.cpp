/*
 * Checks how TICs and data files for a node are gathered into packages, archived and handed to the
 * mailer. The helper Forward makes three calls in order: ChoosePackageNames picks a numbered
 * package, AppendToPackageList writes the paths into its list file, and SaveTicArchiveRec stores
 * its record in VELDRA.DAT. PackOutboundFiles then builds the archives, announces them as
 * MailerMode asks, and on success removes the lists, the packed TICs and the records. To imitate a
 * new run, tests drop TicArchiveList and fill it again with LoadTicArchiveRecords.
 */
#include "tic/tic_packages.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "datafiles/node_rec.h"
#include "foundation/address_file_code.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "foundation/veldra_dat.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "tests/support/bytes.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/tic/archive_fixture.h"
#include "tic/mailer_mode.h"
#include "tic/outbound_queues.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::kArj;
using testing::kZip;
using testing::ReadFile;
using testing::WriteFile;

const netaddress kDest = MakeNetAddress(2, 280, 5);

// Works with real archivers and files below one temporary directory. The own address is 2:280/1
// and the mailer mode is Binkley's unless a test changes it.
class Packages : public testing::ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    ResetTicPackagesForTests();
    ResetDbaseForTests();
    ResetMsgUnit();
    ResetFileQueueForTests();
    for (const char* sub : {"tic", "mailer", "netmail", "Files"}) ASSERT_EQ(platform::MakeDir(dir.file(sub)), 0);
    veldra::Setup.Akas[0] = MakeNetAddress(2, 280, 1);
    veldra::Setup.TicOutPath = tic;
    veldra::Setup.MailerOutboundPath = dir.file("mailer");
    veldra::Setup.NetmailOutPath = dir.file("netmail/");
    veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::BinkleyMode);
    // The archivers for packages read list files.
    UseArchiver(kZip, "7z", "a -tzip", "7z", "e -y", "ZIP", "50 4B 03 04");
    UseArchiver(kArj, "arj", "a", "arj", "e -y", "ARJ", "60 EA");
  }
  void TearDown() override {
    ResetTicPackagesForTests();
    ResetDbaseForTests();
    ResetMsgUnit();
    ArchiveTest::TearDown();
  }

  // A TIC in the TIC outbound and a data file in a file area, both of size
  // bytes, put into the package the choice names.
  PackageChoice Forward(const netaddress& to, const std::string& name, std::int64_t size = 2000,
                        std::uint8_t mode = kPackAll, std::uint8_t compression = 0) {
    const std::string ticPath = tic + name + ".TIC", file = dir.file("Files/" + name + ".TXT");
    WriteFile(ticPath, "Area TEST\r\nFile " + name + ".TXT\r\n" + std::string(static_cast<std::size_t>(size), 't'));
    WriteFile(file, std::string(static_cast<std::size_t>(size), 'd'));
    PackageChoice c = ChoosePackageNames(to, compression, mode, MakeFlavours({FlavourType::Crash}), size, size);
    // Without a record the file goes unpacked: nothing is listed or stored, and the caller sees an
    // empty archive name.
    if (c.record) {
      // The data file is listed only with kPackAll; otherwise the archive takes just the TIC. The
      // record is saved as well, so that a reload finds the package.
      EXPECT_TRUE(AppendToPackageList(tic + c.listName, ticPath, mode == kPackAll ? file : ""));
      EXPECT_TRUE(SaveTicArchiveRec(*c.record));
    }
    return c;
  }

  // The names in an archive as the archiver lists them.
  std::vector<std::string> Listed(const std::string& archive, bool arj = false) {
    std::string out;
    EXPECT_EQ(Tool(arj ? std::vector<std::string>{"arj", "l", archive} : std::vector<std::string>{"7z", "l", "-ba", archive},
                   "", &out),
              0)
        << out;
    // Looks for six known names in the archiver's output, so the result comes in this order
    // whatever the order in the archive, and a file with another name is not reported.
    std::vector<std::string> names;
    for (const char* n : {"A.TIC", "A.TXT", "B.TIC", "B.TXT", "C.TIC", "C.TXT"})
      if (out.find(n) != std::string::npos) names.push_back(n);
    return names;
  }

  // Reads the database itself and not TicArchiveList, so it shows what a new run would find.
  std::vector<TicArchiveRec> Stored() {
    std::vector<TicArchiveRec> v;
    TicArchiveRec r;
    std::uint16_t len = 0;
    for (bool ok = FindFirstDbRecord(RecTypes::TicArchive, r, len); ok; ok = FindNextDbRecord(r, len)) v.push_back(r);
    return v;
  }

  // The package lines (levels 1 and 2; the archivers' runs log at 4).
  std::vector<std::string> LogTexts(const std::string& start = "Msg  ") const {
    std::vector<std::string> t;
    for (const auto& l : log.lines)
      if (l.text.rfind(start, 0) == 0 && (l.level == 1 || l.level == 2)) t.push_back(l.text);
    return t;
  }

  const std::string tic = dir.file("tic/");
};

TEST_F(Packages, RecordsAreStoredWholeAndFoundByCodeAndNumber) {
  const PackageChoice c = Forward(kDest, "A");
  ASSERT_NE(c.record, nullptr);
  const std::uint32_t code = AddressFileCode(kDest);
  EXPECT_EQ(c.listName, HexLong(code) + "._00");
  EXPECT_EQ(c.archiveName, HexLong(code) + ".C00");
  EXPECT_TRUE(c.isNew);
  TicArchiveRec want;
  // Cleared first because the records are compared byte for byte, so bytes that no field sets have
  // to match too.
  ZeroRecord(want);
  want.Destination = kDest;
  want.FileCode = code;
  // 2000 bytes count as 1, since the fraction of a kilobyte is dropped.
  want.SizeKB = 1;
  want.Number = 0;
  want.Compression = 0;
  want.NetmailNumber = -1;
  want.Flavour = MakeFlavours({FlavourType::Crash}).bits.get();
  want.IsNew = true;
  // The length 3 is needed because the literal contains a zero byte, at which a plain conversion
  // would stop.
  EXPECT_EQ(ReadFile(SetupDir + "VELDRA.DAT"), std::string("\x1b\x00\x02", 3) + testing::Bytes(want));
  // The same package again is rewritten in place; another number is added.
  c.record->NetmailNumber = 7;
  ASSERT_TRUE(SaveTicArchiveRec(*c.record));
  TicArchiveRec second = *c.record;
  second.Number = 1;
  ASSERT_TRUE(SaveTicArchiveRec(second));
  const std::vector<TicArchiveRec> stored = Stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].NetmailNumber.get(), 7);
  EXPECT_EQ(stored[1].Number, 1);
}

TEST_F(Packages, NumbersRunFrom00To99ThenTheFileGoesUnpacked) {
  veldra::Setup.MaxTicArchiveKB = 1;  // every 1 KB file fills a package
  const std::uint32_t code = AddressFileCode(kDest);
  for (int n = 0; n <= 99; ++n) {
    bool isNew = false;
    TicArchiveRec* rec = nullptr;
    ASSERT_EQ(FindTicArchive(kDest, code, 0, true, MakeFlavours({}), 1024, isNew, rec), n);
    EXPECT_TRUE(isNew);
    // The list owns the record and hands out a plain pointer, so the record of a PackageChoice
    // must not be used once the list is emptied or reset.
    EXPECT_EQ(rec, TicArchiveList.back().get());
  }
  bool isNew = false;
  TicArchiveRec* rec = nullptr;
  // Two digits allow 100 packages. After 99 the call gives -1 and a null record and adds nothing
  // to the list.
  EXPECT_EQ(FindTicArchive(kDest, code, 0, true, MakeFlavours({}), 1024, isNew, rec), -1);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(TicArchiveList.size(), 100u);
}

TEST_F(Packages, AListPast1024BytesTakesNoMoreLines) {
  const PackageChoice first = Forward(kDest, "A");
  EXPECT_EQ(Forward(kDest, "B").listName, first.listName) << "the package grows";
  const std::string list = tic + first.listName;
  // Written over to test the exact limit: at 1024 bytes the list still takes a line, at 1025 a
  // package with the next number starts.
  WriteFile(list, std::string(1024, 'x'));
  EXPECT_EQ(Forward(kDest, "C").listName, first.listName) << "1024 bytes still take a line";
  WriteFile(list, std::string(1025, 'x'));
  const PackageChoice next = Forward(kDest, "D");
  EXPECT_EQ(next.record->Number, 1);
  EXPECT_TRUE(next.isNew);
}

TEST_F(Packages, SizeLimits) {
  // A limit of 0 means none. Against the package size kPackAll needs less than 100 * 1024 bytes,
  // while kPackTic also accepts the limit itself. The limit for one file compares whole kilobytes:
  // 50 * 1024 + 1023 bytes count as 50 and pass, 51 * 1024 do not. The last two modes do not pack
  // even 10 bytes.
  struct Case {
    std::uint16_t maxKB, maxFileKB;
    std::uint8_t mode;
    std::int64_t size;
    bool packed;
  } cases[] = {
      {100, 0, kPackAll, 100 * 1024, false},  // Pack ALL: reaching the package size is too much
      {100, 0, kPackAll, 100 * 1024 - 1, true},
      {100, 0, kPackTic, 100 * 1024, true},
      {100, 0, kPackTic, 101 * 1024, false},
      {0, 50, kPackTic, 50 * 1024 + 1023, true},
      {0, 50, kPackAll, 51 * 1024, false},
      {0, 0, kPackAll, 40000000, true},
      {0, 0, kPackNone, 10, false},
      {0, 0, kPackTicAndFile, 10, false},
  };
  for (const Case& c : cases) {
    // A package left by an earlier case would count towards the limit of the next.
    ResetTicPackagesForTests();
    veldra::Setup.MaxTicArchiveKB = c.maxKB;
    veldra::Setup.MaxPackFileKB = c.maxFileKB;
    const PackageChoice choice = ChoosePackageNames(kDest, 0, c.mode, MakeFlavours({}), c.size, c.size);
    EXPECT_EQ(!choice.archiveName.empty(), c.packed) << c.maxKB << " " << c.maxFileKB << " " << int(c.mode) << " "
                                                     << c.size;
    EXPECT_EQ(choice.record != nullptr, c.packed);
  }
}

TEST_F(Packages, PackagesFillUpToTheMaximumSize) {
  veldra::Setup.MaxTicArchiveKB = 10;
  const std::uint32_t code = AddressFileCode(kDest);
  std::vector<int> numbers;
  for (int i = 0; i < 4; ++i) {
    bool isNew;
    TicArchiveRec* rec;
    numbers.push_back(FindTicArchive(kDest, code, 0, true, MakeFlavours({}), 4 * 1024, isNew, rec));
  }
  // With 10 KB allowed, the sizes run 4, 8, then 12, which is too much, so the third file opens
  // package 1.
  EXPECT_EQ(numbers, (std::vector<int>{0, 0, 1, 1}));
  EXPECT_EQ(TicArchiveList[0]->SizeKB.get(), 8);
  // Pack TIC files looks at the package alone.
  ResetTicPackagesForTests();
  numbers.clear();
  for (int i = 0; i < 4; ++i) {
    bool isNew;
    TicArchiveRec* rec;
    numbers.push_back(FindTicArchive(kDest, code, 0, false, MakeFlavours({}), 4 * 1024, isNew, rec));
  }
  // Here the size before the addition decides: 0, 4 and 8 are below 10 and let the file in, and
  // the fourth finds 12 and gets package 1.
  EXPECT_EQ(numbers, (std::vector<int>{0, 0, 0, 1}));
}

TEST_F(Packages, AnArchiveLeftOutboundGrowsWhileItFits) {
  veldra::Setup.MaxTicArchiveKB = 10;
  const std::uint32_t code = AddressFileCode(kDest);
  WriteFile(tic + PackageArchiveName(code, 0), std::string(3 * 1024, 'z'));
  bool isNew = true;
  TicArchiveRec* rec = nullptr;
  // 3 KB on disk and 4 KB to come make 7, which fits, so the archive is reused and isNew turns
  // false.
  EXPECT_EQ(FindTicArchive(kDest, code, 0, true, MakeFlavours({}), 4 * 1024, isNew, rec), 0);
  EXPECT_FALSE(isNew);
  EXPECT_EQ(rec->SizeKB.get(), 7);
  // One that the file would overfill is passed by.
  ResetTicPackagesForTests();
  WriteFile(tic + PackageArchiveName(code, 0), std::string(7 * 1024, 'z'));
  // 7 and 4 make 11, over the limit of 10, so number 0 is left alone and a new package 1 begins.
  EXPECT_EQ(FindTicArchive(kDest, code, 0, true, MakeFlavours({}), 4 * 1024, isNew, rec), 1);
  EXPECT_TRUE(isNew);
}

TEST_F(Packages, TwoNodesWithTheSameCodeGetSeparateLists) {
  // Different addresses that give one code would share file names, so the destination has to be
  // compared as well, and the second node moves on to the next number.
  const netaddress a = MakeNetAddress(2, 280, 2, 281), b = MakeNetAddress(2, 281, 0, 279);
  ASSERT_EQ(AddressFileCode(a), AddressFileCode(b));
  const PackageChoice ca = Forward(a, "A"), cb = Forward(b, "B");
  EXPECT_NE(ca.listName, cb.listName);
  EXPECT_EQ(Forward(a, "C").listName, ca.listName);
  // After a restart each finds its own package again; a third system of
  // the code passes over both, and over a list file left by someone else.
  ResetTicPackagesForTests();
  ResetDbaseForTests();
  LoadTicArchiveRecords();
  EXPECT_EQ(Forward(b, "D").listName, cb.listName);
  EXPECT_EQ(Forward(a, "E").listName, ca.listName);
  const netaddress c = MakeNetAddress(2, 280, 2, 279);
  ASSERT_EQ(AddressFileCode(c), AddressFileCode(a));
  WriteFile(tic + PackageListName(AddressFileCode(c), 2), "/somewhere/else\n");
  // Numbers 0 and 1 belong to the other two nodes and 2 has a list file without a record, so 3 is
  // the first free.
  EXPECT_EQ(Forward(c, "F").record->Number, 3);
}

TEST_F(Packages, AfterARestartEveryStoredPackageIsPackedAndHandedOver) {
  veldra::Setup.MaxTicArchiveKB = 10;
  // 8000 bytes count as 7 KB, and two such files exceed 10, so B opens package 1. The 3000 bytes
  // of C count as 2 and still fit into package 0, which then holds 9.
  const PackageChoice p0 = Forward(kDest, "A", 8000), p1 = Forward(kDest, "B", 8000);
  ASSERT_EQ(p0.record->Number, 0);
  ASSERT_EQ(p1.record->Number, 1);
  EXPECT_EQ(Forward(kDest, "C", 3000).record->Number, 0);

  // A new run: the packages come from VELDRA.DAT.
  ResetTicPackagesForTests();
  ResetDbaseForTests();
  LoadTicArchiveRecords();
  ASSERT_EQ(TicArchiveList.size(), 2u);
  // The name is the net and node in hexadecimal: 280 is 0118 and 5 is 0005.
  const std::string flow = dir.file("mailer/01180005.clo");
  EXPECT_FALSE(Exists(flow)) << "nothing is handed over before the archive exists";
  std::string console;
  SetConsoleSinkForTests(&console);
  PackOutboundFiles();
  SetConsoleSinkForTests(nullptr);
  EXPECT_EQ(console.substr(0, 24), "\nPacking outbound files\n");

  EXPECT_EQ(Listed(tic + p0.archiveName), (std::vector<std::string>{"A.TIC", "A.TXT", "C.TIC", "C.TXT"}));
  EXPECT_EQ(Listed(tic + p1.archiveName), (std::vector<std::string>{"B.TIC", "B.TXT"}));
  platform::FileInfo info;
  ASSERT_EQ(platform::StatPath(tic + p0.archiveName, info), 0);
  EXPECT_EQ(info.mode & 0777, 0640u) << "the TICs in it hold passwords";
  // The ^ tells a Binkley style mailer to delete the archive after sending it.
  EXPECT_EQ(ReadFile(flow), "^" + tic + p0.archiveName + "\r\n^" + tic + p1.archiveName + "\r\n");
  // The TICs in the outbound are used up by the packing; the data files lie in a file area and
  // stay.
  for (const char* name : {"A.TIC", "B.TIC", "C.TIC"}) EXPECT_FALSE(Exists(tic + name)) << name;
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) EXPECT_TRUE(Exists(dir.file("Files/") + name)) << name;
  EXPECT_FALSE(Exists(tic + p0.listName));
  EXPECT_FALSE(Exists(tic + p1.listName));
  EXPECT_TRUE(Stored().empty());
  EXPECT_TRUE(TicArchiveList.empty());
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                            "Msg  Packing files for 2:280/5 (00)",
                            "Msg  Updating flo file for 2:280/5 (" + p0.archiveName + ")",
                            "Msg  Packing files for 2:280/5 (01)",
                            "Msg  Updating flo file for 2:280/5 (" + p1.archiveName + ")",
                        }));
}

TEST_F(Packages, ArjReadsItsListWithAnExclamationMark) {
  const PackageChoice c = Forward(kDest, "A", 2000, kPackTic, 2);
  PackOutboundFiles();
  EXPECT_EQ(Listed(tic + c.archiveName, true), std::vector<std::string>{"A.TIC"});
  EXPECT_TRUE(Exists(dir.file("Files/A.TXT")));
  EXPECT_TRUE(Stored().empty());
}

TEST_F(Packages, TheHandOverByMailerMode) {
  struct Case {
    MailerModeType mode;
    std::string file;  // what the hand-over wrote, relative to the temporary directory
    std::string logged;
  } cases[] = {
      {MailerModeType::BinkleyMode, "mailer/01180005.clo", "Msg  Updating flo file for 2:280/5"},
      {MailerModeType::DBridgeMode, "mailer/Q-00207S.005", "Msg  Updating queue file for 2:280/5"},
      {MailerModeType::FrontDoorSTQ, "mailer/FILQUEUE.FD", "Msg  Updating STQ for 2:280/5"},
      {MailerModeType::TMailMode, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    veldra::Setup.MailerMode = static_cast<std::uint8_t>(c.mode);
    log.lines.clear();
    const PackageChoice p = Forward(kDest, "A");
    PackOutboundFiles();
    const std::string archive = tic + p.archiveName;
    EXPECT_TRUE(Exists(archive));
    std::vector<std::string> logged = LogTexts("Msg  Updating");
    // In TMail mode the archive is built, but no queue is written and no update logged. As the
    // last case it needs no clearing up.
    if (c.file.empty()) {
      EXPECT_TRUE(logged.empty());
      continue;
    }
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], c.logged + " (" + p.archiveName + ")");
    EXPECT_NE(ReadFile(dir.file(c.file)).find(archive), std::string::npos);
    if (c.mode == MailerModeType::DBridgeMode) {
      EXPECT_EQ(ReadFile(dir.file(c.file)), "C T " + archive + " " + p.archiveName + " K\r\n");
    }
    if (c.mode == MailerModeType::FrontDoorSTQ) {
      ASSERT_TRUE(OpenFileQueue(dir.file("mailer"), 0));
      stq_record r;
      ASSERT_TRUE(ReadFileQueueRecord(r));
      EXPECT_EQ(StqFilePath(r), archive);
      EXPECT_EQ(r.hdr.flags.get(), kStqAlways | kStqCrash | kStqKillSent);
      // Closed before the queue file is removed below.
      CloseFileQueue();
    }
    // Both go before the next mode: an archive still waiting would make the next package not new,
    // and such a package is not queued again.
    platform::RemoveFile(dir.file(c.file));
    platform::RemoveFile(archive);
  }
}

TEST_F(Packages, AGrownArchiveIsNotQueuedAgain) {
  veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::FrontDoorSTQ);
  const PackageChoice first = Forward(kDest, "A");
  PackOutboundFiles();
  ASSERT_TRUE(Exists(dir.file("mailer/FILQUEUE.FD")));
  const std::string queued = ReadFile(dir.file("mailer/FILQUEUE.FD"));
  // The next run finds the archive still waiting and adds to it.
  const PackageChoice again = Forward(kDest, "B");
  EXPECT_EQ(again.archiveName, first.archiveName);
  // The archive on disk makes the package an addition. Its queue entry names the path, so it
  // covers the added files too, and the queue must stay byte for byte the same.
  EXPECT_FALSE(again.isNew);
  PackOutboundFiles();
  EXPECT_EQ(Listed(tic + first.archiveName), (std::vector<std::string>{"A.TIC", "A.TXT", "B.TIC", "B.TXT"}));
  EXPECT_EQ(ReadFile(dir.file("mailer/FILQUEUE.FD")), queued);
}

TEST_F(Packages, AHeldBackNetmailIsReleasedAfterPacking) {
  veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::TMailMode);
  const PackageChoice p = Forward(kDest, "A");
  WriteFile(dir.file("netmail/7.VD"), "the held-back file attach");
  // The number ties the waiting 7.VD to the package; once the archive is built, that file becomes
  // 7.msg. It is set and saved before the reset, which drops the record p points to.
  p.record->NetmailNumber = 7;
  ASSERT_TRUE(SaveTicArchiveRec(*p.record));
  ResetTicPackagesForTests();
  LoadTicArchiveRecords();
  EXPECT_FALSE(Exists(dir.file("netmail/7.msg")));
  PackOutboundFiles();
  EXPECT_EQ(ReadFile(dir.file("netmail/7.msg")), "the held-back file attach");
  EXPECT_FALSE(Exists(dir.file("netmail/7.VD")));
  EXPECT_EQ(LogTexts().back(), "Msg  Creating new file attach for 2:280/5 (7.msg)");
  EXPECT_TRUE(Stored().empty());
}

TEST_F(Packages, APackageThatCannotBeBuiltOrHandedOverStaysForTheNextRun) {
  const std::string failing = Script("failpack", "exit 2");
  // Three ways to fail: the archiver exits with an error, it cannot be started, or the archive is
  // built but the mailer's path lies below the plain file A.TXT and cannot be used. The %s stands
  // for the archive name, known only after Forward.
  struct Case {
    std::string program;
    std::string mailerDir;
    std::vector<std::string> logged;
  } cases[] = {
      {failing, dir.file("mailer"), {"Msg  Packing files for 2:280/5 (00)", "Msg  Error packing files for 2:280/5"}},
      {"no-such-packer-anywhere", dir.file("mailer"), {"Msg  Packing files for 2:280/5 (00)"}},
      {"7z", dir.file("Files/A.TXT") + "/sub",
       {"Msg  Packing files for 2:280/5 (00)", "Msg  Unable to hand over package for 2:280/5 (%s)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    ResetTicPackagesForTests();
    ResetDbaseForTests();
    // Left over from the case before, these would change the number or the isNew of the next
    // package.
    for (const std::string& left : {SetupDir + "VELDRA.DAT", tic + PackageListName(AddressFileCode(kDest), 0),
                                    tic + PackageArchiveName(AddressFileCode(kDest), 0)})
      platform::RemoveFile(left);
    UseArchiver(kZip, c.program, "a -tzip", "7z", "e -y", "ZIP", "50 4B 03 04");
    veldra::Setup.MailerOutboundPath = c.mailerDir;
    const PackageChoice p = Forward(kDest, "A");
    log.lines.clear();
    PackOutboundFiles();
    std::vector<std::string> want = c.logged;
    for (std::string& w : want)
      if (const std::size_t at = w.find("%s"); at != std::string::npos) w.replace(at, 2, p.archiveName);
    EXPECT_EQ(LogTexts(), want);
    // List, TIC and record are all kept after the failure; together they are what the next run
    // needs to try again.
    EXPECT_TRUE(Exists(tic + p.listName));
    EXPECT_TRUE(Exists(tic + "A.TIC"));
    EXPECT_EQ(Stored().size(), 1u);
    ResetTicPackagesForTests();
    LoadTicArchiveRecords();
    EXPECT_EQ(TicArchiveList.size(), 1u);
  }
  // The next run, with its archiver back, packs it.
  ResetTicPackagesForTests();
  UseArchiver(kZip, "7z", "a -tzip", "7z", "e -y", "ZIP", "50 4B 03 04");
  veldra::Setup.MailerOutboundPath = dir.file("mailer");
  LoadTicArchiveRecords();
  PackOutboundFiles();
  EXPECT_TRUE(Stored().empty());
  EXPECT_FALSE(Exists(tic + "A.TIC"));
}

TEST_F(Packages, APackageWithoutItsListIsDone) {
  const PackageChoice p = Forward(kDest, "A");
  // The list is what says which files to pack. Without it the record is dropped with no log line
  // and no archive is made.
  platform::RemoveFile(tic + p.listName);
  PackOutboundFiles();
  EXPECT_TRUE(LogTexts().empty());
  EXPECT_TRUE(Stored().empty());
  EXPECT_FALSE(Exists(tic + p.archiveName));
}

TEST_F(Packages, DamagedStoredRecordsArePassedOver) {
  TicArchiveRec bad;
  ZeroRecord(bad);
  // Numbers run to 99, so 100 is out of range; the second record has a wrong length. Both stand
  // ahead of the good one, so loading has to go on after them, with one log line apiece.
  bad.Number = 100;
  ASSERT_TRUE(AppendDbRecord(RecTypes::TicArchive, kTicArchiveRecLen, &bad));
  ASSERT_TRUE(AppendDbRecord(RecTypes::TicArchive, 5, "short"));
  Forward(kDest, "A");
  ResetTicPackagesForTests();
  LoadTicArchiveRecords();
  EXPECT_EQ(TicArchiveList.size(), 1u);
  EXPECT_EQ(LogTexts().size(), 2u);
}

TEST_F(Packages, ListFilesArePrivateAndHoldOneFullPathALine) {
  const std::string list = tic + "00000001._00";
  // Gives the relative path a base: tic/A.TIC is stored as a full path, so the line does not
  // depend on the directory of the run that reads it.
  testing::InDirectory here(dir.path());
  ASSERT_TRUE(AppendToPackageList(list, "tic/A.TIC", ""));
  ASSERT_TRUE(AppendToPackageList(list, "", "/files/B.TXT"));
  // A line feed in a path would make two lines of it. The call refuses and writes neither path,
  // /files/E included.
  EXPECT_FALSE(AppendToPackageList(list, "/files/C\nD", "/files/E"));
  EXPECT_EQ(ReadFile(list), dir.file("tic/A.TIC") + "\n/files/B.TXT\n");
  // A line cut short by a killed write is not joined with the next.
  WriteFile(list, ReadFile(list) + "/files/F.T");
  // The file does not end in a line feed, so one is written first; the broken line stays a line of
  // its own.
  ASSERT_TRUE(AppendToPackageList(list, "/files/G.TIC", "/files/G.TXT"));
  EXPECT_EQ(ReadFile(list), dir.file("tic/A.TIC") + "\n/files/B.TXT\n/files/F.T\n/files/G.TIC\n/files/G.TXT\n");
  platform::FileInfo info;
  ASSERT_EQ(platform::StatPath(list, info), 0);
  EXPECT_EQ(info.mode & 0777, 0640u);
}

// ---- The processor run ----

TEST_F(Packages, TheProcessorPacksWhatEarlierRunsLeft) {
  const std::string root = dir.dir();
  for (const char* sub : {"inbound", "outbound", "queue"}) ASSERT_EQ(platform::MakeDir(root + sub), 0);
  const PackageChoice p = Forward(kDest, "A");
  // The processor is a process of its own and sees none of this test's globals, so the setup, the
  // node and the fileecho have to be on disk before it starts.
  TSetupFile setup;
  setup.SetDefaults();
  VELDRAcfg& s = setup.Record();
  s.Akas[0] = veldra::Setup.Akas[0];
  s.NetmailPath = root + "netmail/";
  s.NetmailOutPath = root + "netmail/";
  s.InboundPath = root + "inbound/";
  s.OutboundPath = root + "outbound/";
  s.TicOutPath = tic;
  s.QueuePath = root + "queue/";
  s.MailerOutboundPath = root + "mailer";
  s.MailerMode = static_cast<std::uint8_t>(MailerModeType::BinkleyMode);
  s.LogFileName = "veldra.log";
  s.LogMask = -1;
  s.Programs = veldra::Setup.Programs;
  ASSERT_TRUE(setup.SaveToFile(SetupDir + "setup.vdr"));
  TNodeFile nodes;
  ASSERT_TRUE(nodes.CreateNew(SetupDir));
  ASSERT_TRUE(nodes.Add(testing::Node(2, 280, 5)));
  nodes.Close();
  TFAreasFile echoes;
  ASSERT_TRUE(echoes.CreateNew(SetupDir));
  ASSERT_TRUE(echoes.Add(testing::Echo("TEST")));
  echoes.Close();

  std::string output;
  platform::ProcessOptions options;
  options.captureOutput = true;
  options.workDir = SetupDir;
  platform::ProcessResult result;
  // VELDRA names the directory that holds the setup. The package is not mentioned on the command
  // line; the processor finds it through its stored record.
  ASSERT_EQ(platform::RunProcess({"env", "VELDRA=" + SetupDir, "TERM=dumb", VELDRA_BIN_DIR "/veldra", "ANNOUNCE"},
                                 options, result),
            0);
  EXPECT_NE(result.output.find("Packing outbound files"), std::string::npos) << result.output;
  EXPECT_EQ(Listed(tic + p.archiveName), (std::vector<std::string>{"A.TIC", "A.TXT"}));
  EXPECT_EQ(ReadFile(root + "mailer/01180005.clo"), "^" + tic + p.archiveName + "\r\n");
  // Drops this process's view of the database, so Stored reads what the processor left in the
  // file.
  ResetDbaseForTests();
  EXPECT_TRUE(Stored().empty());
  EXPECT_NE(ReadFile(SetupDir + "veldra.log").find("Packing files for 2:280/5 (00)"), std::string::npos);
}

}  // namespace
}  // namespace veldra
