/*
 * Drives packing, unpacking and the work done on unpacked directories with the real archive tools
 * of the machine, and with small scripts where a tool has to misbehave. A test lays out files
 * below the fixture's temporary directory, chooses programs through UseArchiver, UseUnpacker or
 * Setup, makes the call and compares whole directory trees, so that extra files show as well as
 * missing ones. WorkLeft then confirms that no work files stay behind. Setup and the collected log
 * lines last from step to step within a test, which is why some steps clear or restore them first.
 */
#include "tic/archives.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "foundation/strings.h"
#include "tests/support/foundation/stored_zip.h"
#include "tests/support/tic/archive_fixture.h"
#include "tic/archive_type.h"

namespace veldra {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::StoredZip;
using testing::WriteFile;

class Archives : public testing::ArchiveTest {
 protected:
  // The files every packing test starts from; one name begins with "-".
  std::map<std::string, std::string> Sources() {
    // A packer that was handed "-dash.txt" bare on its command line would read it as an option.
    return {{"FILE_ID.DIZ", "A test archive\n"}, {"-dash.txt", "not an option\n"}, {"README.TXT", Text(300, 7)}};
  }
  // The expected side of comparisons with Tree: file names with their contents put through Shown,
  // the form in which Tree gives them.
  std::map<std::string, std::string> SourcesShown() {
    std::map<std::string, std::string> m;
    for (const auto& [name, data] : Sources()) m[name] = Shown(data);
    return m;
  }
  // May be called again in the same test, as Outer does; the same files are then simply written
  // anew.
  std::string SourceDir(const std::string& name = "src") {
    const std::string d = dir.file(name);
    platform::MakeDir(d);
    for (const auto& [file, data] : Sources()) WriteFile(d + "/" + file, data);
    return d;
  }
  // A fresh, empty destination.
  std::string Dest(const std::string& name = "dest") {
    const std::string d = dir.file(name);
    // Empties what an earlier call left, so files from one unpacker cannot pass for the output of
    // the next. The path is the same for the same name, so an older copy of the string also refers
    // to the fresh directory.
    fs::remove_all(d);
    platform::MakeDir(d);
    return d;
  }
  // Joins the messages that begin with the given text, one to a line, so that a single comparison
  // checks their number, order and wording.
  std::string Lines(const std::vector<LoggedLine>& lines, const std::string& start) {
    std::string s;
    for (const auto& l : lines)
      if (l.text.rfind(start, 0) == 0) s += l.text + "\n";
    return s;
  }
};

struct Unpacker {
  const char* program;
  const char* options;
};
// Options such as -o for unzip, -y for 7z and arj and -f for unar keep the tools from stopping to
// ask about existing files, as nobody is there to answer.
const Unpacker kUnzip{"unzip", "-o -q -j"}, k7zUnpack{"7z", "e -y -bd -bso0 -bsp0"}, kUnar{"unar", "-q -f -D"},
    kArjUnpack{"arj", "e -y"}, kLhasa{"lhasa", "-xqi"}, kNomarch{"nomarch", "-U"}, kArcUnpack{"arc", "xo"};

TEST_F(Archives, APackOfOneToolUnpacksWithAnother) {
  const std::string src = SourceDir();
  const struct {
    std::uint16_t type;
    const char* name;
    std::vector<Unpacker> readers;
  } cases[] = {
      {testing::kZip, "T.ZIP", {kUnzip, k7zUnpack, kUnar}},
      {testing::kArj, "T.ARJ", {kArjUnpack, k7zUnpack, kUnar}},
      {testing::kArc, "T.ARC", {kNomarch}},
      {testing::k7z, "T.7Z", {k7zUnpack, kUnar}},
  };
  for (const auto& c : cases) {
    const std::string archive = dir.file(std::string("out/") + c.name);
    // The last argument chooses between making the archive anew (false) and adding to one that is
    // there (true).
    ASSERT_TRUE(PackArchive(archive, src, c.type, false)) << c.name;
    // Ties packing to detection: the type asked for must be the type found in the finished file.
    EXPECT_EQ(GetArchiveType(archive), c.type) << c.name;
    for (const Unpacker& u : c.readers) {
      // Only the reader changes between rounds; the archive is packed once, so a difference in the
      // tree comes from the unpacking side.
      UseUnpacker(c.type, u.program, u.options);
      const std::string dest = Dest();
      EXPECT_TRUE(UnpackArchive(c.type, archive, "*.*", dest, true, false)) << c.name << " " << u.program;
      EXPECT_EQ(Tree(dest), SourcesShown()) << c.name << " " << u.program;
    }
  }
  EXPECT_EQ(WorkLeft(), std::vector<std::string>{});
  EXPECT_EQ(Tree(src), SourcesShown()) << "packing takes nothing away";
}

TEST_F(Archives, LhaArchivesUnpackThroughLhasa) {
  const std::string data = Text(100, 4);
  WriteFile(dir.file("in/DATA.TXT"), data);
  ASSERT_EQ(Tool({"python3", VELDRA_SOURCE_DIR "/tests/peers/tools/mklzh.py", dir.file("out/T.LZH"),
                  dir.file("in/DATA.TXT")}),
            0);
  EXPECT_EQ(GetArchiveType(dir.file("out/T.LZH")), testing::kLzh);
  for (const Unpacker& u : {kLhasa, k7zUnpack, kUnar}) {
    UseUnpacker(testing::kLzh, u.program, u.options);
    const std::string dest = Dest();
    EXPECT_TRUE(UnpackArchive(testing::kLzh, dir.file("out/T.LZH"), "*.*", dest, true, false)) << u.program;
    // lhasa gives the names of DOS archives in lower case.
    const auto tree = Tree(dest);
    // Fatal, because the checks below look at the first entry and an empty tree has none.
    ASSERT_EQ(tree.size(), 1u) << u.program;
    EXPECT_EQ(UpperStr(tree.begin()->first), "DATA.TXT") << u.program;
    EXPECT_EQ(tree.begin()->second, Shown(data)) << u.program;
  }
}

TEST_F(Archives, DamagedArchivesAndOtherFilesFailWithEveryUnpacker) {
  WriteFile(dir.file("in/DATA.PKT"), Text(400, 5));
  const std::string in = dir.file("in/DATA.PKT");
  ASSERT_EQ(Tool({"zip", "-q", "-j", dir.file("out/t.zip"), in}), 0);
  ASSERT_EQ(Tool({"arj", "a", "-y", "-e", dir.file("out/t.arj"), in}), 0);
  ASSERT_EQ(Tool({"7z", "a", "-y", "-bd", "-bso0", "-bsp0", dir.file("out/t.7z"), in}), 0);
  ASSERT_EQ(Tool({"arc", "aw", dir.file("out/t.arc"), "DATA.PKT"}, dir.file("in")), 0);
  ASSERT_EQ(Tool({"python3", VELDRA_SOURCE_DIR "/tests/peers/tools/mklzh.py", dir.file("out/t.lzh"), in}), 0);
  const struct {
    std::uint16_t type;
    const char* archive;
    std::vector<Unpacker> readers;
  } cases[] = {
      {testing::kZip, "t.zip", {kUnzip, k7zUnpack, kUnar}},      {testing::kArj, "t.arj", {kArjUnpack, k7zUnpack, kUnar}},
      {testing::k7z, "t.7z", {k7zUnpack, kUnar}},                {testing::kLzh, "t.lzh", {kLhasa, k7zUnpack, kUnar}},
      {testing::kArc, "t.arc", {kNomarch, kArcUnpack, kUnar}},
  };
  for (const auto& c : cases) {
    const std::string good = ReadFile(dir.file(std::string("out/") + c.archive));
    // Without this, a failure further down could come from wrong options or a missing tool instead
    // of the damage.
    for (const Unpacker& u : c.readers) {  // each reader does read the good one
      UseUnpacker(c.type, u.program, u.options);
      EXPECT_TRUE(UnpackArchive(c.type, dir.file(std::string("out/") + c.archive), "*.*", Dest(), true, false))
          << c.archive << " " << u.program;
    }
    std::string corrupt = good;
    // Flips every bit of 16 bytes from the middle on, so each of them is sure to change: in a
    // 1000-byte archive, bytes 500 to 515. The second bound keeps the loop inside a very short
    // file.
    for (std::size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 16 && i < corrupt.size(); ++i) corrupt[i] ^= '\xFF';
    const std::map<std::string, std::string> variants = {
        {"corrupt", corrupt}, {"truncated", good.substr(0, good.size() / 2)}, {"not an archive", Text(60, 6)}};
    for (const auto& [what, bytes] : variants) {
      const std::string archive = dir.file("out/bad");
      WriteFile(archive, bytes);
      // A fixed time far in the past shows up any later write to the archive, even one that puts
      // the same bytes back. It has to follow WriteFile, which sets the time itself.
      ASSERT_EQ(platform::SetModTime(archive, 1000000000), 0);
      for (const Unpacker& u : c.readers) {
        UseUnpacker(c.type, u.program, u.options);
        const std::string dest = Dest();
        EXPECT_FALSE(UnpackArchive(c.type, archive, "*.*", dest, true, false)) << c.archive << " " << what << " " << u.program;
        // A failure is all or nothing: members the tool wrote before it met the damage must not
        // reach the destination either.
        EXPECT_EQ(Tree(dest), (std::map<std::string, std::string>{})) << c.archive << " " << what << " " << u.program;
        EXPECT_EQ(WorkLeft(), std::vector<std::string>{}) << c.archive << " " << what << " " << u.program;
        platform::FileInfo info;
        ASSERT_EQ(platform::StatPath(archive, info), 0);
        EXPECT_EQ(info.mtime, 1000000000);
        EXPECT_EQ(Shown(ReadFile(archive)), Shown(bytes)) << c.archive << " " << what << " " << u.program;
      }
    }
  }
}

TEST_F(Archives, MembersCannotReachOutsideAndLinksAreGoneBeforeARepack) {
  // Outside the temporary directory: a tree that must stay as it is.
  platform::MakeDir(dir.file("outside"));
  WriteFile(dir.file("outside/keep"), "keep\n");
  // Three members try to leave the destination, by one level, by two levels and by an absolute
  // path. PLAIN.TXT is an ordinary member beside them.
  WriteFile(dir.file("in/slip.zip"), StoredZip({{"../evil", "E1\n"},
                                                {"../../evil", "E2\n"},
                                                {dir.file("outside/abs"), "E3\n"},
                                                {"PLAIN.TXT", "plain\n"}}));
  // zip --symlinks stores the links as links.
  platform::MakeDir(dir.file("links"));
  WriteFile(dir.file("links/FILE.TXT"), "file\n");
  // The destination is a neighbour of links, so "../outside" would lead to the same directory from
  // there as well if a link came through the unpack.
  fs::create_symlink("../outside", dir.file("links/link"));
  fs::create_symlink("../outside/keep", dir.file("links/keep.lnk"));
  ASSERT_EQ(Tool({"zip", "-q", "--symlinks", dir.file("in/links.zip"), "FILE.TXT", "link", "keep.lnk"},
                 dir.file("links")),
            0);

  for (const Unpacker& u : {kUnzip, k7zUnpack, kUnar}) {
    UseUnpacker(testing::kZip, u.program, u.options);
    for (const char* archive : {"slip.zip", "links.zip"}) {
      const std::string dest = Dest();
      auto before = Tree(dir.path());
      // The result is left open, because tools differ: one refuses such an archive, another passes
      // over the bad members. What counts is where files end up.
      UnpackArchive(testing::kZip, dir.file(std::string("in/") + archive), "*.*", dest, true, false);
      auto after = Tree(dir.path());
      // The destination may change and is left out; everything else below the temporary directory
      // has to be the same before and after.
      std::erase_if(before, [](const auto& e) { return e.first.rfind("dest", 0) == 0; });
      std::erase_if(after, [](const auto& e) { return e.first.rfind("dest", 0) == 0; });
      EXPECT_EQ(after, before) << archive << " " << u.program;
      for (const auto& [name, what] : Tree(dest)) {
        // Tree shows a link as an entry starting with "link:", so none may appear here, whatever
        // it points to.
        EXPECT_EQ(what.rfind("link:", 0), std::string::npos) << name << " " << archive << " " << u.program;
        EXPECT_EQ(name.find(".."), std::string::npos) << name;
      }
    }
  }
  // What the unpack gave packs again without any link (7z refuses such
  // archives altogether).
  for (const Unpacker& u : {kUnzip, kUnar}) {
    UseUnpacker(testing::kZip, u.program, u.options);
    const std::string dest = Dest();
    ASSERT_TRUE(UnpackArchive(testing::kZip, dir.file("in/links.zip"), "*.*", dest, true, false)) << u.program;
    ASSERT_TRUE(PackArchive(dir.file("out/repack.zip"), dest, testing::kZip, false));
    std::string listing;
    ASSERT_EQ(Tool({"zipinfo", dir.file("out/repack.zip")}, "", &listing), 0);
    // zipinfo starts a member's line with its kind and permissions, and a symbolic link with "l".
    // The check for FILE.TXT that follows makes sure the listing is not just empty.
    EXPECT_EQ(listing.find("\nl"), std::string::npos) << listing;
    EXPECT_NE(listing.find("FILE.TXT"), std::string::npos) << listing;
  }
}

TEST_F(Archives, MasksPickMembersAndATakenNameKeepsTheDestinationAsItIs) {
  const std::string src = SourceDir();
  WriteFile(src + "/SETUP.EXE", "MZ");
  ASSERT_TRUE(PackArchive(dir.file("out/T.ZIP"), src, testing::kZip, false));

  std::string dest = Dest();
  EXPECT_TRUE(UnpackArchive(testing::kZip, dir.file("out/T.ZIP"), "FILE_ID.DIZ", dest, true, false));
  EXPECT_EQ(Tree(dest), (std::map<std::string, std::string>{{"FILE_ID.DIZ", "A test archive\n"}}));
  dest = Dest();
  // Masks are separated by spaces and each adds its matches: SETUP.EXE by the first and
  // FILE_ID.DIZ by the second.
  EXPECT_TRUE(UnpackArchive(testing::kZip, dir.file("out/T.ZIP"), "*.EXE FILE_ID.DIZ", dest, true, false));
  EXPECT_EQ(Tree(dest).size(), 2u);
  dest = Dest();
  EXPECT_FALSE(UnpackArchive(testing::kZip, dir.file("out/T.ZIP"), "*.COM", dest, true, false)) << "unzip: 11";

  // An inbound that holds a file of a member's name: nothing is unpacked.
  dest = Dest();
  WriteFile(dest + "/README.TXT", "mine\n");
  // The names of the other three members are free here, yet none of them may appear.
  EXPECT_FALSE(UnpackArchive(testing::kZip, dir.file("out/T.ZIP"), "*.*", dest, true, false));
  EXPECT_EQ(Tree(dest), (std::map<std::string, std::string>{{"README.TXT", "mine\n"}}));
  EXPECT_EQ(WorkLeft(), std::vector<std::string>{});
}

TEST_F(Archives, TypesAndOptionsChooseTheUnpacker) {
  const std::string src = SourceDir();
  ASSERT_TRUE(PackArchive(dir.file("out/T.ZIP"), src, testing::kZip, false));
  const std::string archive = dir.file("out/T.ZIP");

  // An AV-marked type uses its archiver; an unknown type the general
  // unpacker, each mask one argument of its own.
  EXPECT_TRUE(UnpackArchive(261, archive, "*.*", Dest(), true, false));
  EXPECT_FALSE(UnpackArchive(255, archive, "*.*", Dest(), true, false)) << "no general unpacker";
  veldra::Setup.Programs.GeneralUnpacker.Program = "unzip";
  veldra::Setup.Programs.GeneralUnpacker.Parameters = "-o -q -j @1 @2";
  std::string dest = Dest();
  EXPECT_TRUE(UnpackArchive(255, archive, "*.*", dest, true, false));
  EXPECT_EQ(Tree(dest), SourcesShown());
  dest = Dest();
  // Passed on as one argument, the two names would be looked up as a single member called
  // "README.TXT FILE_ID.DIZ" and nothing would be found.
  EXPECT_TRUE(UnpackArchive(255, archive, "README.TXT FILE_ID.DIZ", dest, true, false));
  EXPECT_EQ(Tree(dest).size(), 2u);

  // The mail-unpack options stand in for the unpack options of mail.
  UseUnpacker(testing::kZip, "unzip", "--no-such-option");
  veldra::Setup.Programs.Archivers[testing::kZip - 1].reserved_187 = "-o -q -j";
  EXPECT_FALSE(UnpackArchive(testing::kZip, archive, "*.*", Dest(), true, false));
  EXPECT_TRUE(UnpackArchive(testing::kZip, archive, "*.*", Dest(), true, true));

  // A missing program or destination fails without running anything.
  EXPECT_FALSE(UnpackArchive(testing::kZip, archive, "*.*", dir.file("nowhere"), true, true));
  UseUnpacker(testing::kZip, "no-such-unzip", "");
  EXPECT_FALSE(UnpackArchive(testing::kZip, archive, "*.*", Dest(), true, true));
  // Type 0 stands for no known archiver, so there is nothing to run.
  EXPECT_FALSE(UnpackArchive(0, archive, "*.*", Dest(), true, true));
  EXPECT_EQ(WorkLeft(), std::vector<std::string>{});
}

TEST_F(Archives, AnUnpackIsEndedAtItsBoundAndLeavesNothing) {
  constexpr std::uint64_t kBound = 1 << 20;
  // Eight times the bound, 8388608 bytes against 1048576. Zeros pack to very little, so the size
  // of the archive itself gives no hint.
  WriteFile(dir.file("zeros"), std::string(8 << 20, '\0'));
  ASSERT_EQ(Tool({"zip", "-q", "-j", dir.file("out/BOMB.ZIP"), dir.file("zeros")}), 0);
  // An empty script means that unzip unpacks the archive as type 5. The other cases put their
  // script in as the general unpacker and use type 255.
  struct Case {
    const char* name;
    const char* script;  // as the general unpacker, in its work directory
  } cases[] = {
      {"one member past the bound", ""},
      {"one file written past it", "head -c 10000000 /dev/zero > big"},
      {"files without end", "i=0; while :; do head -c 4096 /dev/zero > f$i; i=$((i+1)); done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise the refusal from the case before would be found again and the comparison below
    // would see two lines.
    log.lines.clear();
    std::uint16_t type = testing::kZip;
    if (*c.script) {
      veldra::Setup.Programs.GeneralUnpacker.Program = Script("unpack", c.script);
      veldra::Setup.Programs.GeneralUnpacker.Parameters = "@1";
      type = 255;
    }
    const std::string dest = Dest();
    UnpackOutcome outcome;
    EXPECT_FALSE(UnpackArchive(type, dir.file("out/BOMB.ZIP"), "*.*", dest, true, false, kBound, &outcome));
    // Tells a stop at the bound from any other failure, which the plain false of the return value
    // cannot.
    EXPECT_TRUE(outcome.overBound);
    EXPECT_EQ(Lines(log.lines, "Msg  Refused"),
              "Msg  Refused to unpack " + dir.file("out/BOMB.ZIP") + ": it unpacks to 1048576 bytes or more\n");
    // What was written before the stop must not be left in the destination.
    EXPECT_EQ(Tree(dest), (std::map<std::string, std::string>{}));
    EXPECT_EQ(WorkLeft(), std::vector<std::string>{});
  }
  // Within its bound an unpack is as any other, and tells the exit code.
  const std::string dest = Dest();
  ASSERT_TRUE(PackArchive(dir.file("out/T.ZIP"), SourceDir(), testing::kZip, false));
  UnpackOutcome outcome;
  EXPECT_TRUE(UnpackArchive(testing::kZip, dir.file("out/T.ZIP"), "*.*", dest, true, false, 64 * 1024, &outcome));
  EXPECT_EQ(Tree(dest), SourcesShown());
  EXPECT_FALSE(outcome.overBound);
  EXPECT_EQ(outcome.exitCode, 0);
  // The same outcome object is used again after a success, so both fields have to be set anew. A
  // file that is no ZIP fails through unzip's own exit code, not through the bound.
  EXPECT_FALSE(UnpackArchive(testing::kZip, dir.file("zeros"), "*.*", Dest(), true, false, kBound, &outcome));
  EXPECT_FALSE(outcome.overBound);
  EXPECT_EQ(outcome.exitCode, 9);  // unzip: no zip file
}

TEST_F(Archives, APackIsCheckedOnDiskAndAFailedOneKeepsTheOldArchive) {
  const std::string src = SourceDir();
  const std::string archive = dir.file("out/T.ZIP");
  ASSERT_TRUE(PackArchive(archive, src, testing::kZip, false));
  // Kept for the end of the test, where it shows that the archive did change in between and that
  // comparing it with second means something.
  const std::string first = ReadFile(archive);

  // Added to the archive that is there.
  const std::string more = dir.file("more");
  platform::MakeDir(more);
  WriteFile(more + "/NEW.TXT", "new\n");
  // Adding keeps the old members, so the tree expected below is the sources plus NEW.TXT.
  ASSERT_TRUE(PackArchive(archive, more, testing::kZip, true));
  std::string dest = Dest();
  ASSERT_TRUE(UnpackArchive(testing::kZip, archive, "*.*", dest, true, false));
  auto want = SourcesShown();
  want["NEW.TXT"] = "new\n";
  EXPECT_EQ(Tree(dest), want);

  // Made anew: only the new source.
  ASSERT_TRUE(PackArchive(archive, more, testing::kZip, false));
  dest = Dest();
  ASSERT_TRUE(UnpackArchive(testing::kZip, archive, "*.*", dest, true, false));
  EXPECT_EQ(Tree(dest), (std::map<std::string, std::string>{{"NEW.TXT", "new\n"}}));
  // The last good state, which each failed pack below must leave byte for byte.
  const std::string second = ReadFile(archive);

  // Failures: zip with nothing to pack (12), packers that end with 0 but
  // leave no archive or an empty one, a missing program.
  const std::string empty = dir.file("empty");
  platform::MakeDir(empty);
  const struct {
    const char* program;
    const char* options;
    const char* source;
  } failures[] = {
      {"zip", "-q", "empty"},
      {"true", "", "src"},
      {"", "", "src"},
  };
  // Creates an empty file under its first argument and reports success, so the exit code alone
  // would pass it as a good pack.
  const std::string touch = Script("emptyzip", "shift 0; : > \"$1\"; exit 0");
  for (const auto& f : failures) {
    UseArchiver(testing::kZip, f.program, f.options, "unzip", "-o -q -j", "ZIP", "50 4B 03 04");
    EXPECT_FALSE(PackArchive(archive, dir.file(f.source), testing::kZip, false)) << f.program;
    // Both ways are tried, since adding to an archive and replacing it must each spare the old one
    // on failure.
    EXPECT_FALSE(PackArchive(archive, dir.file(f.source), testing::kZip, true)) << f.program;
    EXPECT_EQ(Shown(ReadFile(archive)), Shown(second)) << f.program;
  }
  // The options are empty so that none of them takes the place of the script's first argument.
  UseArchiver(testing::kZip, touch, "", "unzip", "", "ZIP", "50 4B 03 04");
  EXPECT_FALSE(PackArchive(archive, src, testing::kZip, false));
  EXPECT_EQ(Shown(ReadFile(archive)), Shown(second));
  // With no old archive to keep, a failed pack must leave no file at all under the new name.
  EXPECT_FALSE(PackArchive(dir.file("out/NEW.ZIP"), src, testing::kZip, false));
  EXPECT_FALSE(testing::Exists(dir.file("out/NEW.ZIP")));
  EXPECT_NE(Shown(first), Shown(second));
  EXPECT_EQ(WorkLeft(), std::vector<std::string>{});
}

class NestedArchives : public Archives {
 protected:
  // outer/INNER.ZIP holding the sources, and outer/NOTE.TXT.
  std::string Outer() {
    const std::string src = SourceDir();
    const std::string outer = Dest("outer");
    // EXPECT instead of ASSERT, because a fatal assertion can only stand in a function that
    // returns void.
    EXPECT_TRUE(PackArchive(outer + "/INNER.ZIP", src, testing::kZip, false));
    WriteFile(outer + "/NOTE.TXT", "note\n");
    return outer;
  }
  std::string ArjListing(const std::string& archive) {
    std::string listing;
    EXPECT_EQ(Tool({"arj", "l", archive}, "", &listing), 0) << archive;
    return listing;
  }
};

TEST_F(NestedArchives, ANestedZipBecomesArjAndTheOuterArchiveHoldsIt) {
  const std::string outer = Outer();
  ASSERT_TRUE(PackArchive(dir.file("out/OUTER.ZIP"), outer, testing::kZip, false));
  const std::string unpacked = Dest("unpacked");
  ASSERT_TRUE(UnpackArchive(testing::kZip, dir.file("out/OUTER.ZIP"), "*.*", unpacked, true, false));

  // The two flags are off here: the first would also repack archives that already have the target
  // format, the second would allow conversion of archives with an authenticity mark.
  ConvertNestedArchives(unpacked, testing::kArj, false, false);
  auto tree = Tree(unpacked);
  ASSERT_EQ(tree.size(), 2u);
  ASSERT_TRUE(tree.count("INNER.ARJ")) << "converted";
  EXPECT_EQ(tree["NOTE.TXT"], "note\n");
  const std::string listing = ArjListing(unpacked + "/INNER.ARJ");
  // The sources' names in the ARJ listing show that the members were carried over and that the
  // file was not merely renamed.
  for (const auto& [name, data] : Sources()) EXPECT_NE(listing.find(name), std::string::npos) << name;
  EXPECT_EQ(Lines(log.lines, "Msg  Converting"), "Msg  Converting nested archive INNER.ZIP to INNER.ARJ\n");

  // The caller rebuilds the outer archive from the directory.
  ASSERT_TRUE(PackArchive(dir.file("out/OUTER.ZIP"), unpacked, testing::kZip, false));
  std::string names;
  ASSERT_EQ(Tool({"unzip", "-Z1", dir.file("out/OUTER.ZIP")}, "", &names), 0);
  // Names alone, one to a line, so the exact text also rules out any further member.
  EXPECT_EQ(names, "INNER.ARJ\nNOTE.TXT\n");
  EXPECT_EQ(WorkLeft(), std::vector<std::string>{});
}

TEST_F(NestedArchives, SameFormatAuthenticityMarksAndFailedRepacks) {
  std::string outer = Outer();
  const std::string inner = ReadFile(outer + "/INNER.ZIP");
  ConvertNestedArchives(outer, testing::kZip, false, false);
  EXPECT_EQ(Shown(ReadFile(outer + "/INNER.ZIP")), Shown(inner)) << "already the target format";
  EXPECT_EQ(Lines(log.lines, "Msg  Converting"), "");
  // With the first flag on, the same archive is repacked although source and target format are
  // both ZIP.
  ConvertNestedArchives(outer, testing::kZip, true, false);
  EXPECT_EQ(Lines(log.lines, "Msg  Converting"), "Msg  Converting nested archive INNER.ZIP to INNER.ZIP\n");
  EXPECT_EQ(Tree(outer).size(), 2u);

  // An AV-marked archive is left alone unless allowed.
  WriteFile(outer + "/INNER.ZIP", StoredZip({{"A.TXT", "marked", true, 0x0007}}));
  log.lines.clear();
  ConvertNestedArchives(outer, testing::kArj, false, false);
  EXPECT_TRUE(testing::Exists(outer + "/INNER.ZIP"));
  EXPECT_EQ(Lines(log.lines, "Msg  Not converting"), "Msg  Not converting AV protected, nested archive INNER.ZIP\n");
  // Fatal, since the lines below look at the first entry, and exactly one shows that nothing else
  // was reported.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].level, 1u);
  EXPECT_EQ(log.lines[0].mark, '#');
  // The second flag lifts the protection, and the ARJ then replaces the ZIP instead of joining it.
  ConvertNestedArchives(outer, testing::kArj, false, true);
  EXPECT_TRUE(testing::Exists(outer + "/INNER.ARJ"));
  EXPECT_FALSE(testing::Exists(outer + "/INNER.ZIP"));

  // A target packer that fails: the archive is put back as it was.
  outer = Outer();
  const std::string again = ReadFile(outer + "/INNER.ZIP");
  // The program "false" ends with exit code 1 and writes nothing, so the conversion fails after
  // the ZIP has been unpacked.
  UseArchiver(testing::kArj, "false", "", "arj", "e -y", "ARJ", "60 EA");
  ConvertNestedArchives(outer, testing::kArj, false, false);
  EXPECT_EQ(Shown(ReadFile(outer + "/INNER.ZIP")), Shown(again));
  std::vector<std::string> names;
  platform::ListDirectory(outer, names);
  EXPECT_EQ(names, (std::vector<std::string>{"INNER.ZIP", "NOTE.TXT"})) << "no hold file is left";
  EXPECT_EQ(WorkLeft(), std::vector<std::string>{});
}

TEST_F(NestedArchives, ConversionStopsEightLevelsDown) {
  // A chain of ten ZIPs, each holding the next one.
  WriteFile(dir.file("in/L10.TXT"), "bottom\n");
  std::string inner = dir.file("in/L10.TXT");
  // Works from the inside out: L10.ZIP holds the text, L9.ZIP holds L10.ZIP, and so on up to
  // L1.ZIP, which holds the whole chain.
  for (int level = 10; level >= 1; --level) {
    const std::string zip = dir.file("in/L" + std::to_string(level) + ".ZIP");
    ASSERT_EQ(Tool({"zip", "-q", "-j", zip, inner}), 0);
    inner = zip;
  }
  const std::string top = Dest("top");
  // Only the outermost archive goes into the directory; the other nine are met solely by
  // unpacking.
  fs::copy_file(dir.file("in/L1.ZIP"), top + "/L1.ZIP");
  ConvertNestedArchives(top, testing::kArj, false, false);
  EXPECT_TRUE(testing::Exists(top + "/L1.ARJ"));
  // One message for each conversion: ten archives are nested, but only the eight outer levels are
  // converted and the two innermost stay ZIPs.
  EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                          [](const LoggedLine& l) { return l.text.rfind("Msg  Converting nested", 0) == 0; }),
            8);
  EXPECT_EQ(WorkLeft(), std::vector<std::string>{});
}

TEST_F(Archives, ProgramFilesAreFoundInAnyCaseAndBelow) {
  const std::string d = Dest("scan");
  EXPECT_FALSE(HasProgramFiles(d));
  WriteFile(d + "/readme.txt", "x");
  platform::MakeDir(d + "/DIR.EXE");
  // The link leads to a real program, so following it would be an easy mistake to make.
  fs::create_symlink("/bin/sh", d + "/link.exe");
  EXPECT_FALSE(HasProgramFiles(d)) << "a directory or a link is no program file";
  const char* const programs[] = {"sub/deeper/tool.exe", "Setup.Com", "sub/OVERLAY.OVR"};
  for (const char* p : programs) {
    const std::string path = d + "/" + p;
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, "MZ");
    EXPECT_TRUE(HasProgramFiles(d)) << p;
    // Removed at once, so that each name has to be found by itself and not thanks to the one
    // before.
    fs::remove(path);
  }
}

TEST_F(Archives, TheVirusScannerRunsWhenProgramFilesAreThere) {
  const std::string ran = dir.file("scanned");
  // The scanner double: exit 1 when the tree holds a marker file.
  const std::string scanner =
      Script("scan", "echo \"$@\" >> '" + ran + "'; if find \"$1\" -name VIRUS.MARK | grep -q .; then exit 1; fi; exit 0");
  const std::string d = Dest("scan");
  EXPECT_EQ(ScanDirectoryForViruses(d), 255) << "no scanner";
  veldra::Setup.Programs.VirusScanner.Program = scanner;
  veldra::Setup.Programs.VirusScanner.Parameters = "@1 --all";
  // Separate codes for separate causes: 255 when no scanner is set, 254 when the directory is not
  // there.
  EXPECT_EQ(ScanDirectoryForViruses(dir.file("nowhere")), 254);

  EXPECT_EQ(ScanDirectoryForViruses(d), 0);
  EXPECT_FALSE(testing::Exists(ran)) << "no program files: nothing scanned";
  WriteFile(d + "/VIRUS.MARK", "");
  EXPECT_EQ(ScanDirectoryForViruses(d), 0) << "still no program files";
  // Scans without regard to program files, so the marker, passed over just before, now gives 1.
  veldra::Setup.ScanWholeArchive = 1;
  EXPECT_EQ(ScanDirectoryForViruses(d + "/"), 1);
  // The call had a slash at the end and the scanner got the path without it. A single line also
  // shows that this was its first run.
  EXPECT_EQ(ReadFile(ran), d + " --all\n");
  // Switched off again, so that the next scan can only be due to GAME.EXE, which lies one
  // directory down.
  veldra::Setup.ScanWholeArchive = 0;
  fs::create_directories(d + "/sub");
  WriteFile(d + "/sub/GAME.EXE", "MZ");
  EXPECT_EQ(ScanDirectoryForViruses(d), 1);
  fs::remove(d + "/VIRUS.MARK");
  EXPECT_EQ(ScanDirectoryForViruses(d), 0);

  // The clean limit: exit codes up to it are clean.
  veldra::Setup.Programs.VirusScanner.Program = Script("scan3", "exit 3");
  // With a limit of 3 the exit code 3 counts as clean and gives 0. With a limit of 2 it gives 1,
  // not the scanner's own code.
  veldra::Setup.VirusScanMaxOk = 3;
  EXPECT_EQ(ScanDirectoryForViruses(d), 0);
  veldra::Setup.VirusScanMaxOk = 2;
  EXPECT_EQ(ScanDirectoryForViruses(d), 1);
}

TEST_F(Archives, UnwantedFilesGoAndListedFilesAreCopiedIn) {
  const std::string d = Dest("unpacked");
  for (const char* f : {"AD.AD", "other.ad", "DESC.SDI", "KEEP.TXT"}) WriteFile(d + "/" + f, f);
  EXPECT_FALSE(RemoveUnwantedFiles(d)) << "no list";
  veldra::Setup.UnwantedFilesList = dir.file("setup/unwanted.lst");
  EXPECT_FALSE(RemoveUnwantedFiles(d)) << "a list that is not there";
  // The list has DOS line ends, an empty line, spaces around a name and a mask that matches
  // nothing. Case is ignored: "*.AD" takes other.ad and "desc.sdi" takes DESC.SDI.
  WriteFile(dir.file("setup/unwanted.lst"), "*.AD\r\n\r\n  desc.sdi  \r\nNONE.*\r\n");
  EXPECT_TRUE(RemoveUnwantedFiles(d));
  EXPECT_EQ(Tree(d), (std::map<std::string, std::string>{{"KEEP.TXT", "KEEP.TXT"}}));
  EXPECT_EQ(Lines(log.lines, "Msg  Removing"),
            "Msg  Removing unwanted file : AD.AD\nMsg  Removing unwanted file : other.ad\n"
            "Msg  Removing unwanted file : DESC.SDI\n");
  // False again, because the list is still there but nothing it names is left to remove.
  EXPECT_FALSE(RemoveUnwantedFiles(d));

  platform::MakeDir(dir.file("ads"));
  WriteFile(dir.file("ads/BBS.NFO"), "our bbs\n");
  WriteFile(dir.file("ads/SYSOP.NFO"), "sysop\n");
  WriteFile(dir.file("ads/PLAIN.TXT"), "plain\n");
  EXPECT_FALSE(AddFileToArchive(d)) << "no list";
  veldra::Setup.AddFilesList = dir.file("setup/add.lst");
  // Lists a mask, a plain name and a file that does not exist. The missing one neither stops the
  // others nor turns the result to false.
  WriteFile(dir.file("setup/add.lst"), dir.file("ads/*.NFO") + "\n" + dir.file("ads/PLAIN.TXT") + "\n" +
                                           dir.file("ads/MISSING.TXT") + "\n");
  // A listed file replaces one of the same name in the archive: the text read back below is
  // "plain".
  WriteFile(d + "/PLAIN.TXT", "the archive's own\n");
  // Drops the messages about removed files, so that the first line checked below belongs to an
  // added one.
  log.lines.clear();
  EXPECT_TRUE(AddFileToArchive(d));
  const std::string second = Dest("second");
  EXPECT_TRUE(AddFileToArchive(second)) << "copied, so the next archive gets them too";
  for (const std::string& target : {d, second}) {
    EXPECT_EQ(ReadFile(target + "/BBS.NFO"), "our bbs\n");
    EXPECT_EQ(ReadFile(target + "/SYSOP.NFO"), "sysop\n");
    EXPECT_EQ(ReadFile(target + "/PLAIN.TXT"), "plain\n");
  }
  EXPECT_EQ(Tree(dir.file("ads")).size(), 3u);
  EXPECT_EQ(Lines(log.lines, "Msg  Added"),
            std::string("Msg  Added file to archive : BBS.NFO\nMsg  Added file to archive : SYSOP.NFO\n"
                        "Msg  Added file to archive : PLAIN.TXT\n") +
                "Msg  Added file to archive : BBS.NFO\nMsg  Added file to archive : SYSOP.NFO\n"
                "Msg  Added file to archive : PLAIN.TXT\n");
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines[0].level, 4u);
  EXPECT_EQ(log.lines[0].mark, '#');
}

TEST_F(Archives, TheFileConverterGetsTheFileAndTheDirectory) {
  const std::string d = Dest("conv");
  EXPECT_EQ(RunFileConverter("FILE.GIF", d), 255) << "no converter";
  const std::string args = dir.file("args");
  // Writes its working directory and then each argument on a line of its own, so arguments that
  // were split or joined would show. The exit code 4 has to come back unchanged.
  veldra::Setup.Programs.Converter.Program = Script("convert", "pwd > '" + args + "'; printf '%s\\n' \"$@\" >> '" + args + "'; exit 4");
  veldra::Setup.Programs.Converter.Parameters = "-in @1 -out @2/new";
  // A name that looks like an option and holds a shell command. The directory put in front keeps
  // it from being read as an option, and it arrives as one argument, so no shell has cut it at the
  // semicolon. The slash at the end of the directory is not doubled.
  EXPECT_EQ(RunFileConverter("-x;touch PWNED.GIF", d + "/"), 4);
  EXPECT_EQ(ReadFile(args), d + "\n-in\n" + d + "/-x;touch PWNED.GIF\n-out\n" + d + "/new\n");
  EXPECT_EQ(RunFileConverter("FILE.GIF", dir.file("nowhere")), 255);
  EXPECT_FALSE(testing::Exists(d + "/PWNED.GIF"));
}

TEST_F(Archives, TemporaryDirectoriesArePrivateAndRemovedWithoutFollowingLinks) {
  // Starts the numbering of temporary names afresh.
  ResetTempCounterForTests();
  const std::string a = MakeTempDir();
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(platform::DirPart(a), dir.file("work/"));
  EXPECT_EQ(a.substr(a.size() - 4), ".TMP");
  struct stat st;
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  // Open to the owner only, with no access for the group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A name that is taken (by a directory or a file) is passed over.
  const std::string next = dir.file("work/" + std::to_string(TempNameCounter) + ".TMP");
  WriteFile(next, "taken");
  const std::string b = MakeTempDir();
  EXPECT_NE(b, next);
  EXPECT_NE(b, a);
  EXPECT_EQ(ReadFile(next), "taken");

  platform::MakeDir(dir.file("outside"));
  WriteFile(dir.file("outside/keep"), "keep");
  fs::create_directories(a + "/sub/deeper");
  WriteFile(a + "/sub/deeper/f", "f");
  fs::create_symlink(dir.file("outside"), a + "/sub/dirlink");
  fs::create_symlink(dir.file("outside/keep"), a + "/filelink");
  // Removes the contents but keeps the directory itself. The links go as links; the check on
  // outside further down shows that nothing behind them was touched.
  EXPECT_TRUE(EmptyDirTree(a));
  EXPECT_TRUE(platform::IsDirectory(a));
  // Fills the directory again, so that RemoveDirTree also meets a link to a directory.
  fs::create_directories(a + "/sub");
  fs::create_symlink(dir.file("outside"), a + "/sub/dirlink");
  EXPECT_TRUE(RemoveDirTree(a));
  EXPECT_TRUE(RemoveDirTree(b));
  EXPECT_FALSE(testing::Exists(a));
  EXPECT_EQ(Tree(dir.file("outside")), (std::map<std::string, std::string>{{"keep", "keep"}}));
  EXPECT_FALSE(RemoveDirTree(a)) << "already gone";

  // A work directory that is set but missing gives an empty name and is not created. Only a
  // setting left empty falls back to the setup directory.
  veldra::Setup.WorkPath = dir.file("no/such/dir");
  EXPECT_EQ(MakeTempDir(), "");
  veldra::Setup.WorkPath.len = 0;
  EXPECT_EQ(platform::DirPart(MakeTempDir()), SetupDir) << "the setup directory without a work directory";
}

TEST_F(Archives, FileTimesAreSet) {
  WriteFile(dir.file("in/F"), "x");
  // The value is in plain seconds despite the DOS in the name: StatPath gives back the same
  // 1234567890.
  EXPECT_TRUE(SetFileDosTime(dir.file("in/F"), 1234567890));
  platform::FileInfo info;
  ASSERT_EQ(platform::StatPath(dir.file("in/F"), info), 0);
  EXPECT_EQ(info.mtime, 1234567890);
  EXPECT_FALSE(SetFileDosTime(dir.file("in/MISSING"), 1234567890));
  // The directory exists but is refused all the same; only files have their time set.
  EXPECT_FALSE(SetFileDosTime(dir.file("in"), 1234567890));
}

}  // namespace
}  // namespace veldra
