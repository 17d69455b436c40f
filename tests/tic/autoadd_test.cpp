/*
 * Two fixtures drive the automatic creation of file echoes. AutoAdd calls AutoAddFileEcho
 * in-process: its helpers store group, request and node records, Add builds the TIC, and the tests
 * read CurFileEcho, the log and the netmails caught by a writer hook. AutoAddProgram writes a
 * complete system directory, runs the processor program there and reads back the files of one BBS
 * package per run. BbsPackages supplies both ends of that run, so make has to come before the
 * program and check after it, with the same directories. FindFileEcho and FindNode select the
 * record that the following lines read or change, so they must come first.
 */
#include "tic/autoadd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "datafiles/data_access.h"
#include "datafiles/filearea_list.h"
#include "datafiles/keyed_files.h"
#include "foundation/crc32.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/veldra_dat.h"
#include "msgbase/msgunit.h"
#include "platform/fs.h"
#include "tests/support/byte_fields.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/foundation/system_paths.h"
#include "tests/support/tic/processor_program.h"
#include "tests/support/tic/tic_fixture.h"
#include "tic/mailer_mode.h"
#include "tic/tic_context.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::WriteFile;

// One netmail caught by the hook in SetUp, copied out of the packet record and the work file
// because both belong to the writer call.
struct Sent {
  netaddress to;
  std::string subject, text;
};

// Runs the code in this process, so CurrentTic(), CurFileEcho, FileEchoCount and veldra::Setup are
// shared with it. A value changed between two calls of Add therefore counts for the second call.
class AutoAdd : public testing::TicFixture {
 public:
  void SetUp() override {
    TicFixture::SetUp();
    veldra::Setup.SysopName = "Main Sysop";
    // Puts the messages into sent in place of a message base. The lambda holds a pointer to the
    // fixture and must not be called once the test is over, so the message unit is reset in
    // TearDown before the base class is taken down.
    SetMsgWriterForTests(MsgBaseKind::Netmail, [this](PacketRecord& rec, TextFile& work, const MsgWriterCall&) {
      Sent s{RecordDestAddress(rec), rec.Subject.str(), {}};
      bool more = false;
      // The more flag is not looked at afterwards: the tests compare what a single ReadPartText
      // call yields.
      ReadPartText(s.text, work, more);
      sent.push_back(s);
      return true;
    });
  }
  void TearDown() override {
    ResetMsgUnitForTests();
    TicFixture::TearDown();
  }
  // Starts a new group file with just these records, in this order, and closes it before the code
  // under test reads it. ASSERT_TRUE leaves only this helper when it fails; the calling test is
  // marked as failed but goes on.
  void Templates(const std::vector<GrpFileMgrRec>& list) {
    TGroupFile groups;
    ASSERT_TRUE(groups.CreateNew(base));
    for (const GrpFileMgrRec& g : list) ASSERT_TRUE(groups.Add(g));
    groups.Close();
  }
  // A template for tags that begin with NEW: group 4, and a directory of the area's own below
  // files/. The comment is a fallback for the area's description, used when the TIC brings none;
  // with both empty a built-in text is taken.
  GrpFileMgrRec Normal(const std::string& comment = "From the template") {
    GrpFileMgrRec g = testing::Template("NEW*", 4, 0, "Newbies", comment);
    g.Template.DestDir.assign(Dir("files"));
    g.Template.Options2 = kFo2OwnDirectory;
    return g;
  }
  // Builds a TIC with nothing but tag, sender and description. Zeroing comes first because the
  // record is shared: AutoAdded or a description from an earlier call would otherwise carry over.
  // from is the node number within 2:280, so Add("NEWONE") stands for a TIC from 2:280/2.
  bool Add(const std::string& tag, std::uint16_t from = 2, const std::string& areaDesc = "") {
    TICrec& tic = CurrentTic();
    ZeroRecord(tic);
    tic.Area.assign(tag);
    tic.From = MakeNetAddress(2, 280, from);
    tic.AreaDesc.assign(areaDesc);
    return AutoAddFileEcho(ctx, tic);
  }
  // Stores a pending request by one of our nodes for a tag. The uplink is fixed at 2:280/2, the
  // default sender in Add, so that request and TIC belong together.
  void Request(const std::string& tag, std::uint16_t requester) {
    UplinkDbaseRec rec{};
    rec.AreaTag.assign(tag);
    rec.Uplink = MakeNetAddress(2, 280, 2);
    rec.Requester = MakeNetAddress(2, 280, requester);
    ASSERT_TRUE(AppendDbRecord(RecTypes::Uplink, sizeof rec, &rec));
  }
  // Walks the request records and counts them, whatever their tag. Tests use the count to see
  // whether a request was kept or used up.
  int Requests() {
    UplinkDbaseRec rec{};
    std::uint16_t length = 0;
    int n = 0;
    for (bool f = FindFirstDbRecord(RecTypes::Uplink, rec, length); f; f = FindNextDbRecord(rec, length)) ++n;
    return n;
  }
  // Changes the flag in the current node record and stores it. The result of FindNode is not
  // checked, so the node must be one the fixture has made.
  void NoAutoAddFor(std::uint16_t node) {
    FindNode(MakeNetAddress(2, 280, node));
    CurNode->AllowAutoAdd = false;
    UpdateNode();
  }
  // Compares the whole text and ignores the mark. Leading blanks count: continuation lines in the
  // log begin with five spaces and must be given that way.
  bool Logged(const std::string& text) const {
    for (const LoggedLine& l : log.lines)
      if (l.text == text) return true;
    return false;
  }
  std::vector<Sent> sent;
};

TEST_F(AutoAdd, ATemplateMatchCreatesTheFileechoItsDirectoryAndLinks) {
  Templates({Normal()});
  // The request has to be stored before Add, as the second link of the new area comes from it.
  Request("NEWTOOLS", 3);
  FindNode(MakeNetAddress(2, 280, 3));
  // With the flag set 2:280/3 receives an announcement of its own, which is sent[1] below.
  CurNode->NotifyNewEchos = true;
  UpdateNode();
  ASSERT_TRUE(Add("NEWTOOLS", 2, "Tools from the TIC"));
  ASSERT_TRUE(FindFileEcho("NEWTOOLS"));
  // The template says "From the template", so this shows that the description in the TIC wins over
  // the template's.
  EXPECT_EQ(CurFileEcho->Comment.str(), "Tools from the TIC");
  EXPECT_EQ(CurFileEcho->Group, 4);
  EXPECT_TRUE(CurFileEcho->Options2.get() & kFo2AutoAdded);
  // The sender of the TIC takes the first link with flags 2, the requester the next one with flags
  // 1. Both the order and the flags matter, since they tell the two roles apart.
  EXPECT_EQ(CurFileEcho->Links.entries[0].address.node.get(), 2);
  EXPECT_EQ(CurFileEcho->Links.entries[0].flags, 2);
  EXPECT_EQ(CurFileEcho->Links.entries[1].address.node.get(), 3);
  EXPECT_EQ(CurFileEcho->Links.entries[1].flags, 1);
  const std::string dir = CurFileEcho->DestDir.str();
  // Only the start is compared. The part added for the area itself is checked by the program
  // tests, which expect the tag there, as in NEWAREA/.
  EXPECT_TRUE(dir.starts_with(Dir("files"))) << dir;
  EXPECT_TRUE(platform::IsDirectory(dir)) << dir;
  EXPECT_TRUE(CurrentTic().AutoAdded);
  // The request became a link and is gone; were it left, it would still be pending for an area
  // that already exists.
  EXPECT_EQ(Requests(), 0);
  for (const char* line : {"Msg  Unknown fileecho: NEWTOOLS", "Msg  Auto-adding   : NEWTOOLS",
                           "Msg  Using Comment : Tools from the TIC", "Msg  Using Group   : 4 defaults",
                           "Msg  Uplink        : 2:280/2"})
    EXPECT_TRUE(Logged(line)) << line;
  // The sysop's copy lists the directory and the systems; 2:280/3's does not.
  ASSERT_EQ(sent.size(), 2u);
  // The order is part of the check: the sysop's message is written first, the one for the node
  // second.
  EXPECT_EQ(sent[0].subject, "New file echo auto-added");
  EXPECT_NE(sent[0].text.find("Dest    " + dir), std::string::npos) << sent[0].text;
  EXPECT_NE(sent[0].text.find("Systems:\r2:280/2\r2:280/3"), std::string::npos) << sent[0].text;
  EXPECT_EQ(sent[1].to.node.get(), 3);
  EXPECT_EQ(sent[1].text.find("Dest"), std::string::npos);
  EXPECT_EQ(sent[1].text.find("Systems:"), std::string::npos);
}

// The same TIC is tried twice while node 2 is barred. Without a request it is refused and leaves
// no area behind; with a request from node 3 for that tag it is accepted, although the node's flag
// is still false.
TEST_F(AutoAdd, AnUplinkWithoutRightsGetsTheAreaOnlyForAPendingRequest) {
  Templates({Normal("")});
  NoAutoAddFor(2);
  EXPECT_FALSE(Add("NEWONE"));
  EXPECT_TRUE(Logged("Msg  Node 2:280/2 not allowed to auto-add fileechos"));
  EXPECT_FALSE(FindFileEcho("NEWONE"));
  Request("NEWONE", 3);
  ASSERT_TRUE(Add("NEWONE"));
  ASSERT_TRUE(FindFileEcho("NEWONE"));
  // Neither the template nor the TIC has a description here, which leaves the built-in text.
  EXPECT_EQ(CurFileEcho->Comment.str(), "Automatically added area");
}

TEST_F(AutoAdd, ARecentlyRemovedTagIsRefusedOnceAndTheRequestsStay) {
  Templates({Normal()});
  Request("NEWAGAIN", 3);
  RemovedEchoDbaseRec removed{};
  // Only the tag is filled in, so the age that the log speaks of does not come from a field set
  // here.
  removed.AreaTag.assign("NEWAGAIN");
  ASSERT_TRUE(AppendDbRecord(RecTypes::RemovedEcho, sizeof removed, &removed));
  veldra::Setup.AutoAddBlockDays = 14;
  EXPECT_FALSE(Add("NEWAGAIN"));
  EXPECT_TRUE(Logged("Msg  Not auto-adding fileecho because it was"));
  EXPECT_TRUE(Logged("     auto-removed less than 14 days ago"));
  // The refusal must not consume the request, because the next attempt needs it to link node 3.
  EXPECT_EQ(Requests(), 1);
  // The same call under the same setting now succeeds, as the block holds for one attempt. This
  // time the request is used up.
  EXPECT_TRUE(Add("NEWAGAIN"));
  EXPECT_EQ(Requests(), 0);
}

TEST_F(AutoAdd, APassThroughTemplateMakesNoDirectory) {
  GrpFileMgrRec g = Normal();
  // The directory is emptied, and the assignment to Options2 below also drops the own-directory
  // bit that Normal() had set. Nothing is left from which a path could be formed.
  g.Template.DestDir.assign("");
  g.Template.Options = kFoPassThrough;
  g.Template.Options2 = 0x0010;  // a BBS area is asked for, but none is made
  Templates({g});
  ASSERT_TRUE(Add("NEWPASS"));
  ASSERT_TRUE(FindFileEcho("NEWPASS"));
  EXPECT_EQ(CurFileEcho->DestDir.str(), "");
  EXPECT_TRUE(Logged("Msg  Pass through area"));
}

TEST_F(AutoAdd, Refusals) {
  // Templates has not been called yet, so no mask can match. This case has to stay first.
  EXPECT_FALSE(Add("NEWNONE"));
  EXPECT_TRUE(Logged("     No matching mask/uplink combination found in Group manager"));
  Templates({Normal()});
  // Only the counter is raised to the limit; no records are made for it. It must be lowered again
  // before the next case, or the tab would never be the reason for the refusal.
  FileEchoCount = kMaxFileEchoes;
  EXPECT_FALSE(Add("NEWFULL"));
  EXPECT_TRUE(Logged("Msg  Already 32000 file echos defined, can not auto-add: NEWFULL"));
  FileEchoCount = 1;
  // The tag begins with NEW as the mask asks, so it is the tab that is put to the test here.
  EXPECT_FALSE(Add("NEW\tTAB"));
  EXPECT_FALSE(FindFileEcho("NEW\tTAB"));
}

// ---- Through the processor program, for every BBS package with an adder ----
//
// A downlink that may auto-add sends a TIC for NEWAREA; the group template
// asks for a BBS area. Each package's file is made here as the package's own
// description lays it out, with one area "Old files" in it.

using testing::ByteRecord;
using testing::CharsAt;
using testing::RecordAt;
using testing::StrAt;
using testing::U16At;
using testing::U32At;

constexpr const char* kNewTag = "NEWAREA";
// Given as the comment of the group template and left out of the TIC, so finding it in a BBS file
// shows that the template's text was carried there.
constexpr const char* kNewDesc = "New files";
// The path of the one area a package starts with, in DOS form. It differs from the path of the new
// area, so a value copied from the old record by mistake shows up.
constexpr const char* kOldPath = "C:\\FILES\\OLD\\";

// One row of the table: the type number written to FILEAREA.VDR, the values the adder needs beside
// it, and the two functions that run before and after the program.
struct BbsPackage {
  const char* name;
  std::uint8_t type;
  // Stored in SpareWords[3] of the group template. Rows with 1 point at the old area, which has
  // number 1 in FILEAREA.VDR.
  std::uint16_t templateArea;    // the BBS area a new one takes its settings from
  std::uint16_t areaRecordSize;  // FILEAREA.VDR's, for the package that reads it there
  // Writes the package's files, one area in them, into the BBS directory
  // (lists: a short directory, for names of 32 characters).
  std::function<void(const std::string& bbs, const std::string& lists)> make;
  // Checks the new area for the destination path.
  std::function<void(const std::string& bbs, const std::string& lists, const std::string& path)> check;
};

// Cuts a fixed-width field at its first zero byte. A field filled to the last character has none;
// find then returns npos and substr keeps all n characters.
std::string Nul(const std::string& bytes, std::size_t offset, std::size_t n) {
  const std::string chars = CharsAt(bytes, offset, n);
  return chars.substr(0, chars.find('\0'));
}

// Offsets are byte positions from 0. The checks on fixed-size records first assert a length of
// exactly two records, since RecordAt with index 1 needs the second one to be there and a third
// would mean the area was added twice.
const std::vector<BbsPackage>& BbsPackages() {
  using testing::ReadFile;
  using testing::WriteFile;
  // RemoteAccess 2.50's FILESrecord (168 bytes): AreaNum 0, Name String[40]
  // at 4, FilePath String[40] at 46; FILES.RDX one Word per area number.
  auto raMake = [](const std::string& bbs, const std::string&) {
    WriteFile(bbs + "FILES.RA", ByteRecord(168).U16(0, 1).Str(4, "Old files").Str(46, kOldPath));
    WriteFile(bbs + "FILES.RDX", ByteRecord(2).U16(0, 1));
  };
  auto raCheck = [](const std::string& bbs, const std::string&, const std::string& path) {
    const std::string areas = ReadFile(bbs + "FILES.RA");
    ASSERT_EQ(areas.size(), 2u * 168);
    const std::string added = RecordAt(areas, 168, 1);
    EXPECT_EQ(U16At(added, 0), 2);
    EXPECT_EQ(StrAt(added, 4), kNewDesc);
    EXPECT_EQ(StrAt(added, 46), path);
    // The index grows along with the area file: one word holding 1 becomes two words holding 1 and
    // 2. The old word must stay as it was.
    EXPECT_EQ(ReadFile(bbs + "FILES.RDX"), ByteRecord(4).U16(0, 1).U16(2, 2).bytes());
  };
  // Renegade's FBASES.DAT (242 bytes): AreaName String[40] 0, FileName
  // String[12] 41, DLPath String[40] 54, ULPath String[40] 95.
  auto renegadeMake = [](const std::string& bbs, const std::string&) {
    WriteFile(bbs + "FBASES.DAT",
              ByteRecord(242).Str(0, "Old files").Str(41, "OLDFILES").Str(54, kOldPath).Str(95, kOldPath));
  };
  auto renegadeCheck = [](const std::string& bbs, const std::string&, const std::string& path) {
    const std::string areas = ReadFile(bbs + "FBASES.DAT");
    ASSERT_EQ(areas.size(), 2u * 242);
    const std::string added = RecordAt(areas, 242, 1);
    EXPECT_EQ(StrAt(added, 0), kNewDesc);
    EXPECT_EQ(StrAt(added, 41), "NEWAREA");
    EXPECT_EQ(StrAt(added, 54), path);
    EXPECT_EQ(StrAt(added, 95), path);  // the template's upload path was its download path
  };
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. RemoteAccess and Renegade appear under several type numbers with the same functions,
  // which runs each number through the same layout.
  static const std::vector<BbsPackage> packages = {
      {"RemoteAccess", 6, 1, 0, raMake, raCheck},
      {"RemoteAccess 15", 15, 1, 0, raMake, raCheck},
      {"RemoteAccess 34", 34, 1, 0, raMake, raCheck},
      // Concord, as the system lays it out: the record length from FILEAREA.VDR;
      // flags 4, name String[60] 8, path String[67] 160, base String[8] 228,
      // file list String[79] 311; CONFIG.DAT's area count at 34.
      {"Concord", 23, 1, 391,
       [](const std::string& bbs, const std::string&) {
         WriteFile(bbs + "FAREAS.DAT", ByteRecord(391).Str(8, "OLD").Str(160, kOldPath));
         // The count in CONFIG.DAT must agree with the records in FAREAS.DAT: 1 here, and 2 after
         // the run.
         WriteFile(bbs + "CONFIG.DAT", ByteRecord(64).U32(34, 1));
       },
       [](const std::string& bbs, const std::string&, const std::string& path) {
         const std::string areas = ReadFile(bbs + "FAREAS.DAT");
         ASSERT_EQ(areas.size(), 2u * 391);
         const std::string added = RecordAt(areas, 391, 1);
         // This package gets the tag as its name, not the description.
         EXPECT_EQ(StrAt(added, 8), kNewTag);
         EXPECT_EQ(StrAt(added, 160), path);
         // The base name is made from the tag: its CRC-32 with all bits inverted, written in
         // hexadecimal. Eight digits fill the String[8] exactly.
         EXPECT_EQ(StrAt(added, 228), HexLong(~StrCrc32(kNewTag)));
         EXPECT_EQ(StrAt(added, 311), path + "FILES.BBS");
         EXPECT_EQ(U32At(ReadFile(bbs + "CONFIG.DAT"), 34), 2u);
       }},
      {"Renegade", 7, 1, 0, renegadeMake, renegadeCheck},
      {"Renegade 14", 14, 1, 0, renegadeMake, renegadeCheck},
      // ProBoard 2.16's FILECFG.PRO (266 bytes): name, list path and file
      // path, 80 bytes each, zero-terminated, at 0, 80 and 160.
      {"ProBoard", 5, 1, 0,
       [](const std::string& bbs, const std::string&) {
         WriteFile(
             bbs + "FILECFG.PRO",
             ByteRecord(266).Chars(0, "Old files").Chars(80, std::string(kOldPath) + "FILES.BBS").Chars(160, kOldPath));
       },
       [](const std::string& bbs, const std::string&, const std::string& path) {
         const std::string areas = ReadFile(bbs + "FILECFG.PRO");
         ASSERT_EQ(areas.size(), 2u * 266);
         const std::string added = RecordAt(areas, 266, 1);
         EXPECT_EQ(Nul(added, 0, 80), kNewDesc);
         // The old record's list path lies in the old directory, so this value has to be built
         // from the new path and cannot be copied.
         EXPECT_EQ(Nul(added, 80, 80), path + "FILES.BBS");
         EXPECT_EQ(Nul(added, 160, 80), path);
       }},
      // SpitFire, as the system lays it out: SFFAREA.DAT (268 bytes), name
      // String[40] 4, download path String[60] 45, upload path String[60] 106.
      {"SpitFire", 9, 1, 0,
       [](const std::string& bbs, const std::string&) {
         WriteFile(bbs + "SFFAREA.DAT", ByteRecord(268).Str(4, "Old files").Str(45, kOldPath));
       },
       [](const std::string& bbs, const std::string&, const std::string& path) {
         const std::string areas = ReadFile(bbs + "SFFAREA.DAT");
         ASSERT_EQ(areas.size(), 2u * 268);
         const std::string added = RecordAt(areas, 268, 1);
         EXPECT_EQ(StrAt(added, 4), kNewDesc);
         EXPECT_EQ(StrAt(added, 45), path);
         // The old record leaves its upload path empty, yet the new one is filled: the field is
         // set from the new path and not taken over from the old area.
         EXPECT_EQ(StrAt(added, 106), path);
       }},
      // TAG's FBOARDS.DAT (135 bytes): name String[39] 0, list name String[8]
      // 40, path String[30] 49, second path String[30] 80.
      {"TAG", 13, 1, 0,
       [](const std::string& bbs, const std::string&) {
         WriteFile(bbs + "FBOARDS.DAT", ByteRecord(135).Str(0, "Old files").Str(40, "OLD").Str(49, kOldPath));
       },
       [](const std::string& bbs, const std::string&, const std::string& path) {
         const std::string areas = ReadFile(bbs + "FBOARDS.DAT");
         ASSERT_EQ(areas.size(), 2u * 135);
         const std::string added = RecordAt(areas, 135, 1);
         EXPECT_EQ(StrAt(added, 0), kNewDesc);
         // The list name is a fixed word here, neither the tag nor the "OLD" of the first area.
         EXPECT_EQ(StrAt(added, 40), "FILES");
         EXPECT_EQ(StrAt(added, 49), path);
         EXPECT_EQ(StrAt(added, 80), path);
       }},
      // QuickBBS's FILECFG.DAT (234 bytes): name String[66] 0, path
      // String[66] 67, list path String[66] 134.
      {"QuickBBS", 24, 1, 0,
       [](const std::string& bbs, const std::string&) {
         WriteFile(bbs + "FILECFG.DAT",
                   ByteRecord(234).Str(0, "Old files").Str(67, kOldPath).Str(134, std::string(kOldPath) + "OLD.LST"));
       },
       [](const std::string& bbs, const std::string&, const std::string& path) {
         const std::string areas = ReadFile(bbs + "FILECFG.DAT");
         ASSERT_EQ(areas.size(), 2u * 234);
         const std::string added = RecordAt(areas, 234, 1);
         EXPECT_EQ(StrAt(added, 0), kNewDesc);
         EXPECT_EQ(StrAt(added, 67), path);
         // The old area has a list path, OLD.LST, but the new area gets an empty one, so the two
         // do not share a list.
         EXPECT_EQ(StrAt(added, 134), "");
       }},
      // Maximus 3's FILEAREA.CTL, as its sample lays it out.
      {"Maximus", 22, 1, 0,
       [](const std::string& bbs, const std::string&) {
         WriteFile(bbs + "FILEAREA.CTL",
                   "FileDivisionBegin Local Local files\r\n"
                   "FileArea Old\r\n"
                   "        Desc     Old files\r\n"
                   "        Download C:\\FILES\\OLD\\\r\n"
                   "        Upload   C:\\FILES\\UP\\\r\n"
                   "        ACS      Normal\r\n"
                   "End FileArea\r\n"
                   "FileDivisionEnd\r\n");
       },
       [](const std::string& bbs, const std::string&, const std::string& path) {
         // The whole file is compared, because position matters too: the new block must stand
         // after the last area and still before FileDivisionEnd. Upload and ACS are taken from the
         // old area, while Download and FileList follow the new path. The old block keeps its
         // indentation; the new one has none.
         EXPECT_EQ(ReadFile(bbs + "FILEAREA.CTL"),
                   "FileDivisionBegin Local Local files\r\n"
                   "FileArea Old\r\n"
                   "        Desc     Old files\r\n"
                   "        Download C:\\FILES\\OLD\\\r\n"
                   "        Upload   C:\\FILES\\UP\\\r\n"
                   "        ACS      Normal\r\n"
                   "End FileArea\r\n"
                   "FileArea NEWAREA\r\nDesc New files\r\nDownload " +
                       path +
                       "\r\nUpload C:\\FILES\\UP\\\r\n"
                       "FileList " +
                       path +
                       "FILES.BBS\r\nACS Normal\r\nEnd FileArea\r\n\r\n"
                       "FileDivisionEnd\r\n");
       }},
      // PCBoard 15.0: CNAMES.DOC's 548-byte conference with the directory
      // list name at 482 and the download path list name at 515 (33 bytes
      // each); DIRLST.DOC's 96-byte DIR.LST entry.
      {"PCBoard", 8, 0, 0,
       [](const std::string& bbs, const std::string& lists) {
         // A word with the record length, 548, precedes the conference record. That record holds
         // the full names of both lists, which is how the program finds them in the other
         // directory.
         WriteFile(bbs + "CNAMES.@@@", ByteRecord(2).U16(0, 548).bytes() + ByteRecord(548)
                                                                               .Chars(0, "Main Board")
                                                                               .Chars(482, lists + "DIR.LST")
                                                                               .Chars(515, lists + "DLPATH.LST")
                                                                               .bytes());
         // Text fields in DIR.LST are padded with blanks, hence the fill character here and the
         // trimming in the check.
         WriteFile(
             lists + "DIR.LST",
             ByteRecord(96, ' ').Chars(0, "C:\\FILES\\OLD\\DIR").Chars(30, kOldPath).Chars(60, "Old files").U8(95, 1));
         // The file ends with CR LF, so a path appended to it begins a line of its own.
         WriteFile(lists + "DLPATH.LST", std::string(kOldPath) + "\r\n");
       },
       [](const std::string&, const std::string& lists, const std::string& path) {
         const std::string entries = ReadFile(lists + "DIR.LST");
         ASSERT_EQ(entries.size(), 2u * 96);
         const std::string added = RecordAt(entries, 96, 1);
         // The tightest fit in the table. This is the twelfth package, so the path is 14
         // characters of shortDir, then s12/ and NEWAREA/, 26 in all; with DIR it has 29 of the 30
         // available.
         EXPECT_EQ(TrimCopy(CharsAt(added, 0, 30)), path + "DIR");
         EXPECT_EQ(TrimCopy(CharsAt(added, 30, 30)), path);
         EXPECT_EQ(TrimCopy(CharsAt(added, 60, 35)), kNewDesc);
         EXPECT_EQ(ReadFile(lists + "DLPATH.LST"), std::string(kOldPath) + "\r\n" + path + "\r\n");
       }},
      // TriBBS, as the system lays it out: FAREA.DAT (4096 bytes), name 0,
      // directory 41, file list 203, NUL-ended; USERS.SPF a byte per area a user.
      {"TriBBS", 20, 1, 0,
       [](const std::string& bbs, const std::string&) {
         WriteFile(bbs + "FAREA.DAT", ByteRecord(4096)
                                          .Chars(0, "Old files")
                                          .Chars(41, kOldPath)
                                          .Chars(203, std::string(kOldPath) + "FILES.LST"));
         // Three users with one area each, and a different value for each user, so that a byte
         // moved to the wrong user is noticed.
         WriteFile(bbs + "USERS.SPF", std::string("\x01\x02\x03", 3));
       },
       [](const std::string& bbs, const std::string&, const std::string& path) {
         const std::string areas = ReadFile(bbs + "FAREA.DAT");
         ASSERT_EQ(areas.size(), 2u * 4096);
         const std::string added = RecordAt(areas, 4096, 1);
         EXPECT_EQ(Nul(added, 0, 41), kNewDesc);
         EXPECT_EQ(Nul(added, 41, 81), path);
         EXPECT_EQ(Nul(added, 203, 81), path + "FILES.LST");
         // The new byte goes in after each user's own bytes: 1 2 3 becomes 1 0 2 0 3 0. Three
         // zeros at the end would give the second user's value to the first. The length 6 is
         // passed because the text contains zero bytes.
         EXPECT_EQ(ReadFile(bbs + "USERS.SPF"), std::string("\x01\0\x02\0\x03\0", 6));
       }},
      // ShotGun, as the system lays it out: FA000000.DAT (304 bytes), name
      // String[40] 0, second area file number 41, file list String[50] 43,
      // directory String[40] 111, tag String[12] 152, area number 171.
      {"ShotGun", 25, 1, 0,
       [](const std::string& bbs, const std::string&) {
         // The 7 at offset 41 names the second file, FA000007.DAT, which starts as a copy of the
         // first.
         const std::string old =
             ByteRecord(304).Str(0, "Old files").U16(41, 7).Str(111, kOldPath).Str(152, "OLD").U16(171, 1);
         WriteFile(bbs + "FA000000.DAT", old);
         WriteFile(bbs + "FA000007.DAT", old);
       },
       [](const std::string& bbs, const std::string&, const std::string& path) {
         const std::string areas = ReadFile(bbs + "FA000000.DAT");
         ASSERT_EQ(areas.size(), 2u * 304);
         const std::string added = RecordAt(areas, 304, 1);
         EXPECT_EQ(StrAt(added, 0), kNewDesc);
         EXPECT_EQ(U16At(added, 41), 7);
         EXPECT_EQ(StrAt(added, 43), path + kNewTag);
         EXPECT_EQ(StrAt(added, 111), path);
         EXPECT_EQ(StrAt(added, 152), kNewTag);
         EXPECT_EQ(U16At(added, 171), 2);
         // Both files must receive the same new record, or the two lists of areas would differ.
         EXPECT_EQ(ReadFile(bbs + "FA000007.DAT"), RecordAt(areas, 304, 0) + added);
       }},
  };
  return packages;
}

// A system in dir: 2:5020/1 with the downlink 2:5020/2 that may auto-add,
// a group template for NEW* (its areas below areas/, a BBS area asked for)
// and FILEAREA.VDR of the BBS type, with the old area, the BBS in bbs/.
void WriteAutoAddSystem(const std::string& dir, const std::string& areas, const BbsPackage& p) {
  // The directories come first, as the files below are saved into them. A failing assertion ends
  // only this function; Run carries on after it.
  for (const char* sub : testing::kSystemDirs) ASSERT_EQ(platform::MakeDirPath(dir + sub), 0);
  ASSERT_EQ(platform::MakeDirPath(dir + "bbs"), 0);
  TSetupFile setup;
  setup.SetDefaults();
  VELDRAcfg& s = setup.Record();
  s.SysopName = "Main Sysop";
  s.Akas[0] = MakeNetAddress(2, 5020, 1);
  testing::SetSystemPaths(s, dir);
  s.MailerMode = static_cast<std::uint8_t>(MailerModeType::BinkleyMode);
  ASSERT_TRUE(setup.SaveToFile(dir + "setup.vdr"));
  TNodeFile nodes;
  ASSERT_TRUE(nodes.CreateNew(dir));
  NodeMGRrec n = testing::Node(2, 5020, 2, "Down Sysop");
  // Must equal the Pw line that SendNewAreaTic writes.
  n.EchoPassword = "ADDPW";
  n.TicMode = kTicNormal;
  n.AllowAutoAdd = true;
  ASSERT_TRUE(nodes.Add(n));
  nodes.Close();
  // The file exists but holds no areas, so NEWAREA is unknown and the TIC has to take the auto-add
  // path.
  TFAreasFile echoes;
  ASSERT_TRUE(echoes.CreateNew(dir));
  echoes.Close();
  GrpFileMgrRec g = testing::Template("NEW*", 4, 0, "Newbies", kNewDesc);
  g.Template.DestDir.assign(areas);
  g.Template.Options2 = kFo2OwnDirectory | 0x0010;  // its own directory, and a BBS area
  // The number of the BBS area whose settings the new one takes over; it travels inside the group
  // template, not in FILEAREA.VDR.
  g.Template.SpareWords[3].set(p.templateArea);
  TGroupFile groups;
  ASSERT_TRUE(groups.CreateNew(dir));
  ASSERT_TRUE(groups.Add(g));
  groups.Close();

  FileAreaHeader h;
  // The header and the record are written as raw bytes, so they are zeroed first to give every
  // field not set below a known value.
  ZeroRecord(h);
  h.BBSType = p.type;
  h.SystemDir.assign(dir + "bbs/");
  h.SecondDir.assign(dir + "bbs/");
  h.FileBaseDir.assign(dir + "bbs/");
  h.AreaRecSize.set(p.areaRecordSize);
  FileAreaRecord old;
  ZeroRecord(old);
  old.AreaPath.assign("/old/");
  old.AreaNumber.set(1);
  // Computed from the stored path, so it has to follow the assignment of AreaPath.
  old.PathCrc.set(static_cast<std::int32_t>(StrCrc32(old.AreaPath.view())));
  testing::WriteFile(dir + "FILEAREA.VDR", std::string(reinterpret_cast<const char*>(&h), sizeof h) +
                                               std::string(reinterpret_cast<const char*>(&old), sizeof old));
}

// Puts the file and its TIC into inbound/. The checksum is computed from the content, so changing
// the text keeps the two in step; the sender must be the node made in WriteAutoAddSystem.
void SendNewAreaTic(const std::string& dir) {
  const std::string content = "A new file\n";
  testing::WriteFile(dir + "inbound/NEWFILE.TXT", content);
  testing::WriteFile(
      dir + "inbound/NEWAREA.TIC",
      testing::TicText({std::string("Area ") + kNewTag, "Origin 2:5020/2", "From 2:5020/2", "File NEWFILE.TXT",
                        "Desc A new file", "Crc " + HexLong(StrCrc32(content)),
                        "Path 2:5020/2 1709640000 Tue Mar 05 12:00:00 2024 UTC+0000", "Seenby 2:5020/2", "Pw ADDPW"}));
}

// Each run has a subdirectory of its own under both root and shortDir, so no package sees files
// left by another.
class AutoAddProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names in the BBS files hold 30 or 32 characters: the areas and the
    // PCBoard lists live in a short directory.
    char name[] = "/tmp/vaXXXXXX";
    // mkdtemp overwrites the six X in place and therefore needs a writable array, not a string
    // literal. The result has 13 characters, 14 with the slash.
    ASSERT_NE(::mkdtemp(name), nullptr);
    shortDir = std::string(name) + "/";
  }
  void TearDown() override { std::filesystem::remove_all(shortDir); }
  // Runs "veldra FILE" on a system of the package; its main log.
  std::string Run(const BbsPackage& p, const std::string& sub) {
    const std::string dir = root.dir() + sub + "/";
    const std::string areas = shortDir + sub + "/";
    // Must exist before make is called, because PCBoard's lists are written into it.
    EXPECT_EQ(platform::MakeDirPath(areas), 0);
    WriteAutoAddSystem(dir, areas, p);
    // Follows WriteAutoAddSystem, which creates bbs/. The TIC comes last, when the system is
    // complete.
    p.make(dir + "bbs/", areas);
    SendNewAreaTic(dir);
    std::string output;
    const int code = testing::RunProcessorProgram(dir, "FILE", output);
    EXPECT_EQ(code, 11) << output;  // netmail written: the announcement of the new fileecho
    return testing::ReadFile(dir + "veldra.log");
  }
  testing::TempDir root;
  // Ends with a slash, so names are appended to it directly.
  std::string shortDir;
};

TEST_F(AutoAddProgram, EveryBbsTypeWithAnAdderGetsTheNewAreaInItsOwnFile) {
  int n = 0;
  for (const BbsPackage& p : BbsPackages()) {
    SCOPED_TRACE(p.name);
    // Gives s1, s2 and so on, short enough for the narrow path fields.
    const std::string sub = "s" + std::to_string(++n);
    const std::string log = Run(p, sub);
    // Worked out from the template's directory and the tag, not read from any file, so it is an
    // independent value for the checks.
    const std::string path = shortDir + sub + "/NEWAREA/";
    EXPECT_NE(log.find("Msg  Auto-adding   : NEWAREA"), std::string::npos) << log;
    EXPECT_NE(log.find("Msg  New area added to BBS"), std::string::npos) << log;
    // The new area is used at once: the file that came with the TIC already lies in its directory.
    EXPECT_TRUE(testing::Exists(path + "NEWFILE.TXT")) << log;
    p.check(root.dir() + sub + "/bbs/", shortDir + sub + "/", path);
  }
}

TEST_F(AutoAddProgram, ABbsTypeWithoutAnAdderIsNamedInTheLog) {
  // Run calls make whatever the type, so it needs a function even with nothing to write. check
  // stays empty because this test never calls it.
  const BbsPackage none{"none", 0, 0, 0, [](const std::string&, const std::string&) {}, {}};
  const std::string log = Run(none, "s0");
  EXPECT_NE(log.find("Msg  No BBS auto-adder for BBS type 0, area not added to BBS"), std::string::npos) << log;
  // A missing adder concerns the BBS side alone; the file echo is still made and the file is still
  // imported.
  EXPECT_TRUE(testing::Exists(shortDir + "s0/NEWAREA/NEWFILE.TXT")) << log;
}

}  // namespace
}  // namespace veldra
