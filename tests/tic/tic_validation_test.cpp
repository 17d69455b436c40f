/*
 * Drives ValidateTic through its refusals and its acceptances, using real files in a test
 * directory tree. A test builds a TIC's lines, puts the file and the TIC in an inbound directory,
 * reads the TIC into the shared current record and validates it. The outcome is then read from
 * ctx, from the Found variables and from the current TIC, node and fileecho records, which a later
 * step of the run would go on using. Because that state is global, the order matters: records and
 * setup are changed before the TIC is read, and the table tests rebuild the tree before each case.
 * Further tests cover sending rights, numbered copies, file lookup and hatch proofs.
 */
#include "tic/tic_validation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include <sys/stat.h>

#include "datafiles/data_access.h"
#include "foundation/crc32.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "platform/fs.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/tic/tic_fixture.h"
#include "tic/command_line.h"
#include "tic/hatch_proof.h"
#include "tic/run_stats.h"
#include "tic/tic_dupes.h"
#include "tic/tic_hooks.h"
#include "tic/tic_reader.h"

namespace veldra {
namespace {

using testing::ReadFile;
using testing::WriteFile;

// The text is 27 bytes long, and the tables rely on that: the accepted cases expect a size of 27,
// and the free-space limit is the 100 KB minimum plus 27, so 102427 bytes pass and 102410 do not.
// Changing the text means changing those numbers.
const std::string kContent = "kernel 1.0 for the fileecho";

// Sets the value of a keyword's line, or adds the line; an empty value
// removes it.
void Set(std::vector<std::string>& lines, const std::string& keyword, const std::string& value) {
  // Only the first line with the keyword is touched, so with a keyword that occurs more than once
  // the later lines stay as they are.
  for (auto it = lines.begin(); it != lines.end(); ++it) {
    // For a line without a space, find gives npos and substr returns the whole line, so a bare
    // keyword such as "Hatch" is matched too.
    if (UpperStr(it->substr(0, it->find(' '))) != UpperStr(keyword)) continue;
    // The erase invalidates the iterator, which is harmless only because the function returns
    // before the loop would advance it.
    if (value.empty()) lines.erase(it);
    else *it = keyword + " " + value;
    return;
  }
  // Removing a keyword that is not there falls through to here and changes nothing.
  if (!value.empty()) lines.push_back(keyword + " " + value);
}

// Helpers shared by the tests below. They are public because the lambdas in the case tables call
// them through a TicValidation reference from inside the derived test classes, where protected
// members could not be reached that way.
class TicValidation : public testing::TicFixture {
 public:
  // Loads LINUX as the current fileecho, lets the caller edit it in place and stores it. A failed
  // ASSERT leaves only this helper, not the calling test, which then goes on with the failure
  // recorded.
  void ChangeEcho(const std::function<void(FileMGRrec&)>& change) {
    ASSERT_TRUE(FindFileEcho("LINUX"));
    change(*CurFileEcho);
    ASSERT_TRUE(UpdateFileEcho());
  }
  // Works like ChangeEcho for a node of net 2:280. FindNode reports through the global NodeFound,
  // so that is checked before CurNode is edited; otherwise the change could land in a record that
  // is not the wanted node.
  void ChangeNode(std::uint16_t node, const std::function<void(NodeMGRrec&)>& change) {
    FindNode(MakeNetAddress(2, 280, node));
    ASSERT_TRUE(NodeFound);
    change(*CurNode);
    UpdateNode();
  }
  // KERNEL.ZIP with its TIC T.TIC in the inbound, changed by arrange, then
  // validated as the TIC run does.
  TicCheckResult Run(const std::function<void(std::vector<std::string>&)>& arrange = {}) {
    std::vector<std::string> lines = TicFor("KERNEL.ZIP", PutFile(Dir("inbound"), "KERNEL.ZIP", kContent));
    // The file is already in the inbound and the lines are not yet written, so arrange can rename
    // the file, edit the TIC or change records, and the validation sees the result of all of it.
    if (arrange) arrange(lines);
    PutTic(Dir("inbound"), "T.TIC", lines);
    Read(Dir("inbound"), "T.TIC");
    return ValidateTic(ctx, Dir("inbound"), false, false, true);
  }
  // Gives the links as one string to compare, for instance "2:280/2=3 2:280/3=1 ", with a space
  // after each entry. It looks the fileecho up again first, which also makes LINUX the current
  // one.
  std::string LinksOfLinux() {
    // This must be an EXPECT: a fatal ASSERT needs a function that returns void.
    EXPECT_TRUE(FindFileEcho("LINUX"));
    std::string out;
    // Links count from 1 here, and a zone of 0 marks the first free slot, where the list ends.
    for (int i = 1; i <= 255 && CurFileEcho->Links.at(i).address.zone.get() != 0; ++i)
      out += NetAddressToStr(CurFileEcho->Links.at(i).address) + "=" + std::to_string(CurFileEcho->Links.at(i).flags) + " ";
    return out;
  }
};

// Each row breaks one thing in an otherwise valid delivery and names the result, the exact reason
// text and the counter that must move. Rows that aim at a late check keep the earlier ones
// satisfied, so the reason shows which check refused.
TEST_F(TicValidation, EachCheckRefusesWithItsResultReasonAndCounter) {
  using Counter = std::uint32_t RunCounterRec::*;
  // Pointers to members let a row name its counter as data, and the loop can then read that
  // counter from RunCounters.
  const Counter bad = &RunCounterRec::BadTics, unknown = &RunCounterRec::UnknownAreas,
                dupes = &RunCounterRec::DuplicateTics;
  struct Case {
    const char* name;
    std::function<void(TicValidation&, std::vector<std::string>&)> arrange;
    TicCheckResult result;
    std::string reason;  // "<linux>" stands for the fileecho's directory
    // Null means that none of the three counters may move, as for a TIC that is not for us or a
    // file that is incomplete.
    Counter counter;
  } cases[] = {
      {"not for us", [](auto&, auto& l) { Set(l, "To", "2:280/9"); }, tcNotForUs, "", nullptr},
      {"undefined node", [](auto&, auto& l) { Set(l, "From", "2:280/9"); }, tcRejected, "Undefined node : 2:280/9", bad},
      {"wrong password, masked", [](auto&, auto& l) { Set(l, "Pw", "guessed"); }, tcRejected,
       "Invalid password '***' from : 2:280/2", bad},
      {"no password", [](auto&, auto& l) { Set(l, "Pw", ""); }, tcRejected, "Invalid password '***' from : 2:280/2", bad},
      {"file name with a directory", [](auto&, auto& l) { Set(l, "File", "../KERNEL.ZIP"); }, tcRejected,
       "Invalid file name: '../KERNEL.ZIP'", bad},
      {"unknown area, no right to auto-add",
       [](auto&, auto& l) {
         Set(l, "From", "2:280/3");
         Set(l, "Pw", "downlink");
         Set(l, "Area", "NOPE");
       },
       tcRejected, "Undefined area: 'NOPE', 2:280/3 not allowed to auto-add fileechos", unknown},
      {"unknown area of an uplink", [](auto&, auto& l) { Set(l, "Area", "NOPE"); }, tcRejected,
       "Undefined area: 'NOPE'", unknown},
      {"long reasons are cut at 80",
       [](auto& t, auto& l) {
         // With the node's password and the TIC's both empty the password check passes, and the
         // unknown area is reached. The full reason would have 101 characters: 17 up to the quote,
         // 40 for the area and 44 after it. The cut at 80 falls after "not allowed ".
         t.ChangeNode(3, [](NodeMGRrec& n) { n.EchoPassword = ""; });
         Set(l, "From", "2:280/3");
         Set(l, "Pw", "");
         Set(l, "Area", std::string(40, 'X'));
       },
       tcRejected,
       ("Undefined area: '" + std::string(40, 'X') + "', 2:280/3 not allowed to auto-add fileechos").substr(0, 80),
       unknown},
      {"hatch without this system's proof",
       [](auto& t, auto& l) {
         Set(l, "Hatch", "yes");
         // Pth names the directory that really holds the file, so the refusal comes from the proof
         // and not from a missing file.
         Set(l, "Pth", t.Dir("inbound"));
         Set(l, "HatchSec", "12345678");
       },
       tcRejected, "File not hatched by local system: 'KERNEL.ZIP'", bad},
      {"file missing", [](auto&, auto& l) { Set(l, "File", "OTHER.ZIP"); }, tcRejected, "File missing: 'OTHER.ZIP'", bad},
      {"file smaller than the TIC says",
       [](auto&, auto& l) { Set(l, "Size", std::to_string(kContent.size() + 1)); }, tcIncomplete, "", nullptr},
      {"a hidden file of T-Mail is still arriving",
       [](auto& t, auto& l) {
         veldra::Setup.MailerMode = 5;
         // File and TIC both get the name with the dot, so the file is there to be found and the
         // result cannot be put down to a missing one.
         std::rename((t.Dir("inbound") + "KERNEL.ZIP").c_str(), (t.Dir("inbound") + ".KERNEL.ZIP").c_str());
         Set(l, "File", ".KERNEL.ZIP");
       },
       tcIncomplete, "", nullptr},
      {"inactive system", [](auto& t, auto&) { t.ChangeNode(2, [](NodeMGRrec& n) { n.Inactive = true; }); },
       tcRejected, "System is inactive, not accepting files", nullptr},
      {"not allowed to send into the fileecho",
       [](auto&, auto& l) {
         Set(l, "From", "2:280/3");
         // The password is the right one for 2:280/3, so the sender gets as far as the check of
         // its link, whose flags of 1 do not let it send.
         Set(l, "Pw", "DOWNLINK");
       },
       tcRejected, "2:280/3 is not allowed to send files in: LINUX", bad},
      {"wrong CRC", [](auto&, auto& l) { Set(l, "Crc", "DEADBEEF"); }, tcRejected, "CRC check failed: 'KERNEL.ZIP'", bad},
      {"pass-through without a queue directory",
       [](auto& t, auto&) {
         // Assigning Options replaces the whole set of flags, which leaves pass-through as the
         // only one.
         t.ChangeEcho([](FileMGRrec& e) { e.Options = kFoPassThrough; });
         veldra::Setup.QueuePath = "";
       },
       tcRejected, "No Queue directory defined for pass through areas", nullptr},
      {"no destination", [](auto& t, auto&) { t.ChangeEcho([](FileMGRrec& e) { e.DestDir = ""; }); }, tcRejected,
       "Invalid destination directory : ''", nullptr},
      {"a destination that cannot be entered",
       [](auto& t, auto&) {
         WriteFile(t.Dir("files") + "plain", "a file, no directory");
         t.ChangeEcho([&](FileMGRrec& e) { e.DestDir = t.Dir("files") + "plain/"; });
       },
       tcRejected, "Invalid destination drive : '/:'", nullptr},
      {"a destination that is no directory",
       [](auto& t, auto&) {
         WriteFile(t.Dir("files") + "plain", "a file, no directory");
         t.ChangeEcho([&](FileMGRrec& e) { e.DestDir = t.Dir("files") + "plain/"; });
         // The path is the same as in the case before. Here the free-space question is answered
         // with a fixed 2^40 bytes, so validation gets past the drive and refuses the directory
         // instead.
         SetDiskFreeForTests([](const std::string&) { return std::int64_t{1} << 40; });
       },
       tcRejected, "Invalid destination directory : '<files>plain/'", nullptr},
      {"too little free space",
       [](auto&, auto&) {
         // The setup's minimum of 100 KB and the file must both fit.
         SetDiskFreeForTests([](const std::string&) { return std::int64_t{100 * 1024} + 10; });
       },
       tcRejected, "Insufficient disk space on destination drive: '<linux>'", nullptr},
      {"too little above a larger minimum",
       [](auto&, auto&) {
         // 400 KB would do for the 27 bytes above the usual 100 KB, so this row fails only if the
         // raised minimum of 500 KB is really used.
         veldra::Setup.MinFreeSpaceKB = 500;
         SetDiskFreeForTests([](const std::string&) { return std::int64_t{400 * 1024}; });
       },
       tcRejected, "Insufficient disk space on destination drive: '<linux>'", nullptr},
      {"duplicate",
       [](auto&, auto&) { AddTicDupe("KERNEL.ZIP", "LINUX", HexLong(StrCrc32(kContent))); }, tcDuplicate,
       "Duplicate file: 'KERNEL.ZIP'", dupes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases leave changed records, setup values and renamed files behind, so each one starts from
    // a rebuilt tree. Without this a row could be refused for the reason of an earlier one.
    Rebuild();
    const TicCheckResult result = Run([&](std::vector<std::string>& l) { c.arrange(*this, l); });
    EXPECT_EQ(result, c.result);
    std::string reason = c.reason;
    // The directories are known only at run time, so the table holds placeholders. Dir returns its
    // path with a closing slash, which is why "<files>plain/" has none after the placeholder.
    ReplaceNoCase(reason, "<linux>", Dir("files/linux"), false);
    ReplaceNoCase(reason, "<files>", Dir("files"), false);
    EXPECT_EQ(ctx.Reason, reason);
    // Looking at all three counters also catches a refusal counted in the wrong place: a duplicate
    // must give 1 for dupes and 0 for the other two.
    for (Counter k : {bad, unknown, dupes}) EXPECT_EQ(RunCounters.*k, k == c.counter ? 1u : 0u);
  }
}

// The counterpart of the refusals: deliveries that are unusual but acceptable. Besides the result,
// the loop checks the corrected TIC fields and the current records, because the import takes them
// over from the validation.
TEST_F(TicValidation, AcceptedTicsLeaveTheFileAndTheRecordsForTheImport) {
  struct Case {
    const char* name;
    std::function<void(TicValidation&, std::vector<std::string>&)> arrange;
    std::string note;
    std::int32_t size;
    // A file can be accepted and still be marked as a duplicate: the mark says that it is on
    // record, while options, the fileecho or a Replaces line decide whether that refuses it.
    bool dupe;
  } cases[] = {
      {"everything right", {}, "", 27, false},
      {"addressed to one of our addresses", [](auto&, auto& l) { Set(l, "To", "21:1/100"); }, "", 27, false},
      {"password in another case", [](auto&, auto& l) { Set(l, "Pw", "uplink"); }, "", 27, false},
      {"no CRC", [](auto&, auto& l) { Set(l, "Crc", ""); }, "Crc recalculated", 27, false},
      {"a wrong CRC under -NOCRC",
       [](auto&, auto& l) {
         OptCheckCrc = false;
         // With the check off the wrong value is not merely tolerated. The loop expects the CRC of
         // the real content in the TIC afterwards.
         Set(l, "Crc", "DEADBEEF");
       },
       "Crc recalculated", 27, false},
      {"no size", [](auto&, auto& l) { Set(l, "Size", ""); }, "", 27, false},
      {"a file larger than the TIC says", [](auto&, auto& l) { Set(l, "Size", "10"); }, "", 27, false},
      {"a smaller one under -NOSIZE",
       [](auto&, auto& l) {
         OptCheckSize = false;
         Set(l, "Size", "99999");
       },
       "", 27, false},
      {"a missing destination is made",
       [](auto& t, auto&) { t.ChangeEcho([&](FileMGRrec& e) { e.DestDir = t.Dir("files/new/deep"); }); },
       "|Created missing destination directory", 27, false},
      {"exactly enough free space",
       [](auto&, auto&) { SetDiskFreeForTests([](const std::string&) { return std::int64_t{100 * 1024} + 27; }); },
       "", 27, false},
      {"a free space of 0 is not checked", [](auto&, auto&) { SetDiskFreeForTests([](const std::string&) { return 0; }); },
       "", 27, false},
      {"-NOSPACECHK",
       [](auto&, auto&) {
         OptNoSpaceCheck = true;
         // 5 bytes are less than the file alone needs, so the row passes only because the check is
         // skipped.
         SetDiskFreeForTests([](const std::string&) { return 5; });
       },
       "", 27, false},
      {"a duplicate that replaces its own file",
       [](auto&, auto& l) {
         AddTicDupe("KERNEL.ZIP", "LINUX", HexLong(StrCrc32(kContent)));
         // Without this line the same dupe record refuses the file, as the last row of the refusal
         // table shows. The small letters show that the name is compared without regard to case.
         Set(l, "Replaces", "kernel.zip");
       },
       "", 27, true},
      {"a duplicate in a fileecho without the duplicate check",
       [](auto& t, auto&) {
         AddTicDupe("KERNEL.ZIP", "LINUX", HexLong(StrCrc32(kContent)));
         // Setting Options to 0 drops the flag for the duplicate check. The record is still found,
         // so the TIC is accepted with the duplicate mark set.
         t.ChangeEcho([](FileMGRrec& e) { e.Options = 0; });
       },
       "", 27, true},
      {"a duplicate under -NODUPE",
       [](auto&, auto&) {
         AddTicDupe("KERNEL.ZIP", "LINUX", HexLong(StrCrc32(kContent)));
         OptCheckDupes = false;
       },
       "", 27, true},
      {"the file in the second inbound",
       [](auto& t, auto&) {
         // ValidateTic is still given the first inbound, so the file can only come from its own
         // look into the second one.
         std::rename((t.Dir("inbound") + "KERNEL.ZIP").c_str(), (t.Dir("inbound2") + "KERNEL.ZIP").c_str());
       },
       "", 27, false},
      {"the file written in small letters",
       [](auto& t, auto&) {
         std::rename((t.Dir("inbound") + "KERNEL.ZIP").c_str(), (t.Dir("inbound") + "kernel.zip").c_str());
       },
       "", 27, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rebuild();
    ASSERT_EQ(Run([&](std::vector<std::string>& l) {
                // The first row has no arrange, and calling an empty std::function would throw.
                if (c.arrange) c.arrange(*this, l);
              }),
              tcAccepted)
        << ctx.Reason;
    EXPECT_EQ(ctx.Reason, "");
    EXPECT_EQ(ctx.Note, c.note);
    EXPECT_EQ(ctx.IsDupe, c.dupe);
    // The size is the file's own 27 bytes even where the TIC said 10, 99999 or nothing.
    EXPECT_EQ(CurTic->Size.get(), c.size);
    EXPECT_EQ(CurTic->Crc.str(), HexLong(StrCrc32(kContent)));
    EXPECT_EQ(ReceivedCrc, CurTic->Crc.str());
    EXPECT_EQ(UpperStr(FoundName), "KERNEL.ZIP");
    // Reading through FoundDir and FoundName proves that the pair points at the actual file, which
    // matters for the rows where it lies in the second inbound or is spelled in small letters.
    EXPECT_EQ(ReadFile(FoundDir + FoundName), kContent);
    EXPECT_EQ(CurTic->FileDate.get(), FoundTime);
    EXPECT_EQ(CurFileEcho->Tag.str(), "LINUX");
    EXPECT_EQ(NetAddressToStr(CurNode->Address), "2:280/2");
    EXPECT_EQ(RunCounters.BadTics + RunCounters.UnknownAreas + RunCounters.DuplicateTics, 0u);
  }
}

// Guards the order of the checks: a stranger with a bad password must not be able to create a
// fileecho or join one, since both are changes that outlast the refused TIC.
TEST_F(TicValidation, TheSenderProvesItsPasswordBeforeAnythingIsAutoAddedOrLinked) {
  int autoAdds = 0;
  // Stands in for the real auto-add and counts its calls. It stores a fileecho whose first link is
  // the sender with flags 2, the right to send, so that the last run below can be accepted.
  TicHooks.AutoAddFileEcho = [&](TicRunContext&, TICrec& tic) {
    ++autoAdds;
    FileMGRrec e = testing::Echo(tic.Area.str());
    e.DestDir = Dir("files/linux");
    e.Links.entries[0] = ExportEntry{tic.From, 2};
    AddFileEcho(e);
    return true;
  };
  const std::string before = LinksOfLinux();
  // An unknown area and a wrong password, from a node that may auto-add.
  EXPECT_EQ(Run([](auto& l) {
              Set(l, "Area", "NEWAREA");
              Set(l, "Pw", "WRONG");
            }),
            tcRejected);
  // Both the area and the password are wrong in this TIC. That the reason names the password shows
  // which one is checked first.
  EXPECT_EQ(ctx.Reason, "Invalid password '***' from : 2:280/2");
  EXPECT_EQ(autoAdds, 0);
  EXPECT_FALSE(FindFileEcho("NEWAREA"));
  // A wrong password from a system that an open fileecho would link.
  ChangeEcho([](FileMGRrec& e) { e.RaidFlag2 = 1; });
  EXPECT_EQ(Run([](auto& l) {
              Set(l, "From", "2:280/3");
              Set(l, "Pw", "WRONG");
            }),
            tcRejected);
  // 2:280/3 would have gone from flags 1 to 3 had the open fileecho granted it the right before
  // the password was checked.
  EXPECT_EQ(LinksOfLinux(), before);
  // With the right password the fileecho is added.
  EXPECT_EQ(Run([](auto& l) { Set(l, "Area", "NEWAREA"); }), tcAccepted) << ctx.Reason;
  // One call over the three runs: the accepted TIC made it, and the refused ones added nothing.
  EXPECT_EQ(autoAdds, 1);
  EXPECT_EQ(CurFileEcho->Tag.str(), "NEWAREA");
}

// The rows combine the fileecho's settings with a sender that has the right (2), one listed
// without it (3) and one not listed (4). An open fileecho raises node 3 from 1 to 3 and adds node
// 4 with 3, or with 2 if new links may only send. A restricted or closed one leaves the links
// alone, but node 2 may still send.
TEST_F(TicValidation, AnOpenFileEchoLinksNewSendersAndGrantsListedOnesTheRight) {
  struct Case {
    std::uint16_t options;
    std::uint8_t acceptsNew, sendOnly;
    std::uint16_t sender;
    bool allowed;
    std::string links;
  } cases[] = {
      {0, 0, 0, 3, false, "2:280/2=3 2:280/3=1 "},
      {0, 1, 0, 3, true, "2:280/2=3 2:280/3=3 "},
      {kFoSendersRestricted, 1, 0, 3, false, "2:280/2=3 2:280/3=1 "},
      {0, 0, 0, 4, false, "2:280/2=3 2:280/3=1 "},
      {0, 1, 0, 4, true, "2:280/2=3 2:280/3=1 2:280/4=3 "},
      {0, 1, 1, 4, true, "2:280/2=3 2:280/3=1 2:280/4=2 "},
      {kFoSendersRestricted, 0, 0, 2, true, "2:280/2=3 2:280/3=1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.links);
    Rebuild();
    ChangeEcho([&](FileMGRrec& e) {
      e.Options = c.options;
      e.RaidFlag2 = c.acceptsNew;
      e.RaidFlag3 = c.sendOnly;
    });
    // The restriction wins over the open setting: options restricted with acceptsNew 1 still gives
    // closed, and node 3 keeps its flags of 1.
    const bool closed = (c.options & kFoSendersRestricted) || !c.acceptsNew;
    // CurFileEcho is still LINUX from ChangeEcho, so its links are the ones examined and, where
    // the fileecho is open, changed.
    EXPECT_EQ(MaySendInArea(MakeNetAddress(2, 280, c.sender), CurFileEcho->Links, closed, c.sendOnly), c.allowed);
    EXPECT_EQ(LinksOfLinux(), c.links);  // read back from the file
  }
}

// Names with a path or a wildcard must be refused before any file is touched, even when they would
// lead to something that exists.
TEST_F(TicValidation, FileNamesThatLeaveTheirDirectoryAreRefusedAndNothingMoves) {
  // This file and the next ones give the bad names real targets: "../A" is this one, "A/B" lies
  // below the inbound and "*.ZIP" matches X.ZIP. A refusal therefore cannot be a plain missing
  // file.
  WriteFile(base + "A", "outside the inbound");
  ASSERT_EQ(platform::MakeDirPath(Dir("inbound") + "A"), 0);
  WriteFile(Dir("inbound") + "A/B", "below the inbound");
  WriteFile(Dir("inbound") + "X.ZIP", "a zip");
  for (const std::string name : {"../A", "*.ZIP", "A/B", "A\\B", "..", "A?.ZIP"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> lines = TicFor(name, "00000000");
    PutTic(Dir("inbound"), "T.TIC", lines);
    // Taken after the TIC is written, so any difference later comes from the validation or the
    // move.
    std::map<std::string, std::string> expected = Tree();
    Read(Dir("inbound"), "T.TIC");
    EXPECT_EQ(ValidateTic(ctx, Dir("inbound"), false, false, true), tcRejected);
    EXPECT_EQ(ctx.Reason, "Invalid file name: '" + name + "'");
    EXPECT_EQ(Tree(), expected);
    // The bad-TIC move takes the TIC alone.
    MoveBadTic(Dir("inbound"), "T.TIC", tcRejected, ctx.Reason);
    // The expected tree is the earlier one with just this entry moved from inbound to bad, so a
    // target carried along with the TIC would show up as a difference.
    expected["bad/T.TIC"] = expected["inbound/T.TIC"];
    expected.erase("inbound/T.TIC");
    std::map<std::string, std::string> after = Tree();
    // The move also writes a log. Erasing it from the map takes it out of the comparison, and the
    // returned count proves that it was there.
    EXPECT_NE(after.erase("bad/BADTICS.LOG"), 0u);
    EXPECT_EQ(after, expected);
    // The next name uses T.TIC again, so the bad directory is emptied for it.
    platform::RemoveFile(Dir("bad") + "T.TIC");
    platform::RemoveFile(Dir("bad") + "BADTICS.LOG");
  }
}

// A mailer that finds a name in use numbers the next arrival by replacing the last letter of the
// extension. The highest number reached without a gap is the newest, here FILE.ZI2, and it trades
// names with FILE.ZIP. FILE.ZI4 is not considered because there is no FILE.ZI3.
TEST_F(TicValidation, TheNewestNumberedCopyTakesTheNameAndASecondTicFindsNoFile) {
  const std::string in = Dir("inbound");
  PutFile(in, "FILE.ZIP", "the first arrival");
  PutFile(in, "FILE.ZI1", "the second arrival, longer");
  const std::string crc = PutFile(in, "FILE.ZI2", "the third arrival, longest of all");
  // A distinct time makes it visible that the found time, and the TIC's date with it, are those of
  // the third arrival and not of the file that had the name before.
  ASSERT_EQ(platform::SetModTime(in + "FILE.ZI2", 1700000000), 0);
  PutFile(in, "FILE.ZI4", "after a gap: not looked at");
  PutTic(in, "T.TIC", TicFor("FILE.ZIP", crc));
  Read(in, "T.TIC");
  ASSERT_EQ(ValidateTic(ctx, in, false, false, true), tcAccepted) << ctx.Reason;
  EXPECT_EQ(ReadFile(in + "FILE.ZIP"), "the third arrival, longest of all");
  // The older file is kept under the number of the newest one, so the exchange loses neither.
  EXPECT_EQ(ReadFile(in + "FILE.ZI2"), "the first arrival");
  EXPECT_EQ(FoundName, "FILE.ZIP");
  EXPECT_EQ(FoundSize, 33);
  EXPECT_EQ(FoundTime, 1700000000);
  EXPECT_EQ(CurTic->Size.get(), 33);
  EXPECT_EQ(CurTic->FileDate.get(), 1700000000);

  PutTic(in, "U.TIC", TicFor("FILE.ZIP", crc));
  Read(in, "U.TIC");
  // FILE.ZIP is still on disk and its CRC still fits, but the first TIC has taken that name in
  // this run, so for the second one the file counts as missing.
  EXPECT_EQ(ValidateTic(ctx, in, false, false, true), tcRejected);
  EXPECT_EQ(ctx.Reason, "File missing: 'FILE.ZIP'");
}

// The same exchange with numbered copies in mixed case. Each name on disk keeps its spelling, and
// only the contents change places.
TEST_F(TicValidation, NumberedCopiesInAnotherCaseAreTakenWhileTheyAreThere) {
  const std::string in = Dir("inbound");
  PutFile(in, "FILE.ZIP", "the first arrival");
  PutFile(in, "file.zi1", "the second arrival");
  const std::string crc = PutFile(in, "File.Zi2", "the third arrival");
  PutFile(in, "OTHER.ARJ", "first");
  // Here the digit follows the whole extension instead of replacing its last letter, so the name
  // is not a numbered copy and the file must stay untouched.
  PutFile(in, "other.arj1", "not a copy");
  const std::string second = PutFile(in, "other.ar1", "second");
  // It has to be there during the first validation below, when the run looks at the inbound, and
  // is removed only after that.
  PutFile(in, "OTHER.AR2", "gone before its TIC");
  PutTic(in, "T.TIC", TicFor("FILE.ZIP", crc));
  Read(in, "T.TIC");
  ASSERT_EQ(ValidateTic(ctx, in, false, false, true), tcAccepted) << ctx.Reason;
  EXPECT_EQ(ReadFile(in + "FILE.ZIP"), "the third arrival");
  EXPECT_EQ(ReadFile(in + "File.Zi2"), "the first arrival");

  // A copy that was there when the run looked and has gone since is passed
  // over: the one before it is the newest.
  ASSERT_EQ(platform::RemoveFile(in + "OTHER.AR2"), 0);
  PutTic(in, "U.TIC", TicFor("OTHER.ARJ", second));
  Read(in, "U.TIC");
  ASSERT_EQ(ValidateTic(ctx, in, false, false, true), tcAccepted) << ctx.Reason;
  EXPECT_EQ(ReadFile(in + "OTHER.ARJ"), "second");
  EXPECT_EQ(ReadFile(in + "other.ar1"), "first");
  EXPECT_EQ(ReadFile(in + "other.arj1"), "not a copy");
}

// Each successful call marks the file as taken, so repeating the same pattern walks through the
// matches and ends by itself.
TEST_F(TicValidation, FindTicFilePassesOverTakenNamesAndMatchesWithoutRegardToCase) {
  const std::string in = Dir("inbound");
  PutFile(in, "b.lst", "b");
  PutFile(in, "A.LST", "a");
  PutFile(in, "C.TXT", "c");
  // The name matches the pattern, so only its being a directory keeps it out of the list.
  ASSERT_EQ(platform::MakeDirPath(in + "D.LST"), 0);
  std::vector<std::string> taken;
  while (FindTicFile(ctx, in + "*.lst", false, false)) taken.push_back(FoundName);
  // The files were created in the other order, so the result also shows that names come sorted
  // without regard to case.
  EXPECT_EQ(taken, (std::vector<std::string>{"A.LST", "b.lst"}));  // no directory
  EXPECT_EQ(FoundDir, in);
  EXPECT_TRUE(FindTicFile(ctx, in + "c.txt", true, false));  // every plain file has the archive bit here
  EXPECT_EQ(FoundName, "C.TXT");
  // A name the run took once is never taken again, in any case.
  EXPECT_FALSE(FindTicFile(ctx, in + "B.LST", false, false));
  EXPECT_FALSE(FindTicFile(ctx, in + "C.TXT", false, false));  // taken just now
  EXPECT_FALSE(FindTicFile(ctx, in + "NONE.TXT", false, false));
}

// A hatch is a TIC this system writes for itself. Instead of a password it carries a proof made
// from the file name, and it is looked up in its Pth directory instead of the inbound.
TEST_F(TicValidation, AHatchNeedsItsProofAndAnExistingPthAndNoNodeOrPassword) {
  const std::string area = Dir("files/linux");
  const std::string crc = PutFile(area, "NEW.ZIP", "a hatched file");
  // The TIC has neither a To nor a Pw line, so an accepted result shows that a valid hatch needs
  // neither.
  auto hatch = [&](const std::string& proof, const std::string& pth) {
    PutTic(Dir("inbound"), "H.TIC",
           {"Area LINUX", "Hatch", "From 2:280/1", "File NEW.ZIP", "Crc " + crc, "Pth " + pth, "HatchSec " + proof});
    Read(Dir("inbound"), "H.TIC");
    return ValidateTic(ctx, Dir("inbound"), false, false, true);
  };
  // The proof ignores the case of the name, so a TIC that spells the file differently still
  // carries a valid one.
  const std::string proof = HexLong(HatchProof("new.zip"));
  EXPECT_EQ(proof, HexLong(HatchProof("NEW.ZIP")));
  EXPECT_EQ(hatch(proof, area), tcAccepted) << ctx.Reason;
  EXPECT_EQ(FoundDir, area);
  // The secret behind the proof is kept for the owner alone.
  struct stat st;
  ASSERT_EQ(::stat((base + "HATCHSEC.KEY").c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also holds; what is left must be read and write
  // for the owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_GE(ReadFile(base + "HATCHSEC.KEY").size(), 16u);
  EXPECT_NE(HatchProof("NEW.ZIP"), HatchProof("OTHER.ZIP"));

  // The proof is genuine but belongs to another name, so one proof cannot be carried over to a
  // different file.
  EXPECT_EQ(hatch(HexLong(HatchProof("OTHER.ZIP")), area), tcRejected);
  EXPECT_EQ(ctx.Reason, "File not hatched by local system: 'NEW.ZIP'");
  EXPECT_EQ(hatch(proof, Dir("nowhere")), tcRejected);
  // The reason gives the full path for a hatch, where an ordinary TIC gets the bare file name.
  EXPECT_EQ(ctx.Reason, "File missing: '" + Dir("nowhere") + "NEW.ZIP'");
  // The file is looked for in PTH only.
  EXPECT_EQ(hatch(proof, Dir("inbound")), tcRejected);
  EXPECT_EQ(ctx.Reason, "File missing: '" + Dir("inbound") + "NEW.ZIP'");
}

}  // namespace
}  // namespace veldra
