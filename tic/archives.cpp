/*
 * Runs the external archivers, virus scanner and file converter configured in the globals
 * ArchiverTable and Setup, and checks by the files they leave whether an unpack or pack worked. An
 * unpack runs in a fresh temporary directory, is held to a byte limit, swept of unwanted entries
 * and then moved to its destination; a pack builds the archive aside and installs it at the end.
 * Nested conversion joins the two: it unpacks an inner archive, converts what lies inside it and
 * packs the result again, recursing through directories and archives alike. ArchiverTable may be
 * null, and the entry points that need it then fail early.
 */
#include "tic/archives.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "foundation/bare_name.h"
#include "foundation/dos_calls.h"
#include "foundation/errors.h"
#include "foundation/exec_program.h"
#include "foundation/file_attr.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/setup_record.h"
#include "foundation/strings.h"
#include "foundation/textfile.h"
#include "foundation/vdtypes.h"
#include "foundation/work_files.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tic/archive_type.h"
#include "tic/ext_programs.h"
#include "tic/processor_setup.h"

namespace veldra {

namespace p = platform;

namespace {

// Both a subdirectory and a nested archive use up one level. An archive inside two directories
// inside another archive is therefore handled at depth 3, counted from the outermost directory at
// 0.
constexpr int kMaxNestingDepth = 8;
constexpr int kTempDirAttempts = 1000;
// The floor is 67108864 bytes, so the factor of 100 takes over only for archives of 671089 bytes
// or more.
constexpr std::uint64_t kArchiveUnpackFloor = 64u << 20;
constexpr std::uint64_t kArchiveUnpackFactor = 100;

// Zero means that kArchiveUnpackFloor applies.
std::uint64_t g_archiveUnpackFloor = 0;

// Looks at the low byte only, so 261 and 5 both give Archivers[4]. Null for 0, for 255 and when no
// table is loaded; callers must test for it before using the record.
const ArcRecord* Archiver(std::uint16_t type) {
  const std::uint16_t t = type & 0xFF;
  if (!ArchiverTable || t < 1 || t > 10) return nullptr;
  return &ArchiverTable->Archivers[t - 1];
}

// The program of a configured program field, found along PATH; "" when the
// field is empty or nothing is found.
std::string ProgramOf(std::string_view configured) {
  const std::string name = TrimCopy(configured);
  return name.empty() ? std::string() : FindInPath(name);
}

// The mail-unpack options of an archiver (used for TIC archives and mail
// bundles): the String[18] at record offset 187.
std::string_view MailUnpackOptions(const ArcRecord& arc) { return arc.reserved_187.view(); }

// The masks of an unpack as separate values; "*.*" stands for every member
// and gives none.
std::vector<std::string> MaskValues(const std::string& masks) {
  std::vector<std::string> values;
  // UnpackArchive takes an empty result to mean the whole archive and then insists on at least one
  // file. An empty masks string also gives no values and is treated the same way.
  if (TrimCopy(masks) == "*.*") return values;
  std::string rest = masks;
  while (!rest.empty()) {
    std::string part;
    SplitAtChar(part, rest, ' ');
    // Blanks in a row give empty parts, which would otherwise reach the unpacker as empty
    // arguments.
    if (!part.empty()) values.push_back(part);
  }
  return values;
}

// Takes out of dir, at every level, whatever is neither a plain file nor a
// directory, and every entry whose name could leave its directory when it is
// used later. Returns the number of plain files that stay.
std::size_t SweepUnpacked(const std::string& dir) {
  std::vector<std::string> names;
  // A directory that cannot be listed counts as holding no files, which makes an unpack of
  // everything fail.
  if (p::ListDirectory(dir, names) != 0) return 0;
  std::size_t files = 0;
  for (const std::string& name : names) {
    const std::string path = JoinPath(dir, name);
    p::FileInfo info;
    if (p::LinkStatPath(path, info) != 0) continue;
    const bool plain = !info.isLink && (info.isRegular || info.isDir);
    if (plain && IsBareFileName(name)) {
      // A directory adds only the files inside it. An archive that gives nothing but empty
      // directories therefore counts 0.
      files += info.isDir ? SweepUnpacked(path) : 1;
      continue;
    }
    LogLine(4, LogSet::Main, '?', "Msg  Not taking " + name + " from the archive: not a plain file");
    // Only a real directory is removed as a tree; a link is removed as the entry it is, so what it
    // points to stays.
    if (info.isDir && !info.isLink) RemoveDirTree(path);
    else p::RemoveFile(path);
  }
  return files;
}

// The bytes of the files at every level below dir (links count as what they
// are, never as what they name).
std::uint64_t DirectoryBytes(const std::string& dir) {
  std::vector<std::string> names;
  if (p::ListDirectory(dir, names) != 0) return 0;
  std::uint64_t bytes = 0;
  for (const std::string& name : names) {
    const std::string path = JoinPath(dir, name);
    p::FileInfo info;
    // This runs while the unpacker is still writing, so an entry may disappear between the listing
    // and this call; it is passed over.
    if (p::LinkStatPath(path, info) != 0) continue;
    bytes += info.isDir ? DirectoryBytes(path) : info.size;
  }
  return bytes;
}

// The bound of an unpack into dir: the caller's, and never more than the
// free space there less the setup's minimum.
std::uint64_t EffectiveBound(std::uint64_t bound, const std::string& dir) {
  const std::int64_t free = DiskFreeAt(dir);
  // A negative value means the free space is not known, and the caller's bound then stands alone.
  if (free < 0) return bound;
  const std::int64_t reserve = std::int64_t{EffectiveMinFreeSpaceKB(Setup.MinFreeSpaceKB.get())} * 1024;
  // With 500 MiB free and a reserve of 100 MiB, room is 400 MiB and a bound of 64 MiB stays as it
  // is. With no more free than the reserve, room is 0, and UnpackArchive then refuses even an
  // empty result because it compares with >=. Testing first also keeps the unsigned result from
  // wrapping.
  const std::uint64_t room = free > reserve ? static_cast<std::uint64_t>(free - reserve) : 0;
  return std::min(bound, room);
}

// Moves every entry of from into to; nothing is replaced. When an entry
// cannot be moved, the ones moved before are taken out of to again, so that
// to holds all of it or none.
bool MoveUnpacked(const std::string& from, const std::string& to) {
  std::vector<std::string> names;
  if (p::ListDirectory(from, names) != 0) return false;
  // All names are checked before the first move, so a name already taken is found while the
  // destination is still untouched.
  for (const std::string& name : names) {
    p::FileInfo there;
    if (p::LinkStatPath(JoinPath(to, name), there) == 0 && there.exists) {
      LogLine(4, LogSet::Main, '?', "Msg  Not unpacking into " + to + ": " + name + " is there already");
      return false;
    }
  }
  std::vector<std::string> moved;
  for (const std::string& name : names) {
    const std::string source = JoinPath(from, name), target = JoinPath(to, name);
    bool ok;
    if (p::IsDirectory(source)) {
      // When the directory cannot be renamed, as between two file systems, it is made anew and
      // filled entry by entry. MakeDir has to succeed first, so nothing is merged into a directory
      // that is there already. The comma expression removes the new directory after a failed fill
      // and yields false.
      ok = p::RenameNoReplace(source, target) == 0 ||
           (p::MakeDir(target, 0700) == 0 && (MoveUnpacked(source, target) || (RemoveDirTree(target), false)));
    } else {
      ok = MoveFileChecked(from, to, name) == SuccesMove;
    }
    if (!ok) {
      // The moved entries are deleted, not carried back to from. UnpackArchive discards its
      // temporary directory in either case, and the archive still holds the data.
      for (const std::string& m : moved) {
        const std::string path = JoinPath(to, m);
        if (p::IsDirectory(path)) RemoveDirTree(path);
        else p::RemoveFile(path);
      }
      return false;
    }
    moved.push_back(name);
  }
  return true;
}

// Puts the finished file built at staged in place of target.
bool InstallFile(const std::string& staged, const std::string& target) {
  // The staged file lies in the work directory, which may be on another file system than the
  // target, hence the copy as second choice. After a copy the staged file is still there;
  // PackStaged removes it with its directory.
  if (p::RenameReplace(staged, target) == 0) return true;
  return p::CopyFileData(staged, target, true) == 0;  // another file system
}

bool IsProgramFileName(const std::string& name) {
  const std::string upper = UpperStr(name);
  // A shorter name would make size() - 4 wrap around and substr throw. A name that is just ".EXE"
  // passes and counts as a program.
  if (upper.size() < 4) return false;
  const std::string ext = upper.substr(upper.size() - 4);
  return ext == ".EXE" || ext == ".COM" || ext == ".OVR";
}

// The lines of one of the setup's list files; none when it is not set or
// cannot be read.
std::vector<std::string> ListFileLines(std::string_view listName) {
  std::vector<std::string> lines;
  const std::string name = TrimCopy(listName);
  if (name.empty()) return lines;
  TextFile tf;
  tf.Assign(ResolveFileName(name));
  if (tf.Reset() != 0) return lines;
  // Only the reading is inside the try, so the file is closed and the lines gathered so far are
  // returned even when a read throws.
  try {
    while (!TextEof(tf)) {
      std::string line;
      TextReadLine(tf, line);
      TrimSpaces(line);
      if (!line.empty()) lines.push_back(line);
    }
  } catch (const RunTimeError&) {
    // A list that cannot be read to its end is used as far as it was read.
  }
  tf.Close();
  return lines;
}

// Declared ahead because ConvertOneNested and ConvertNested call each other: one handles a single
// archive, the other a directory, and depth is what ends the recursion.
void ConvertNested(const std::string& dir, std::uint16_t targetType, bool always, bool allowAv, int depth);

// One nested archive of dir, with the temporary directory tmp to unpack it in.
void ConvertOneNested(const std::string& dir, const std::string& name, const std::string& tmp,
                      std::uint16_t targetType, bool always, bool allowAv, int depth) {
  const std::string path = JoinPath(dir, name);
  const std::uint16_t type = GetArchiveType(path);
  if (type >= kAvMarked && !allowAv) {
    LogLine(1, LogSet::Main, '#', "Msg  Not converting AV protected, nested archive " + name);
    return;
  }
  const std::uint16_t number = type & 0xFF;
  // Types 0 and 255 end here, since neither has a record to unpack and repack with. With always,
  // an archive that is already in the target format is packed again too.
  if (number < 1 || number > 10 || (number == (targetType & 0xFF) && !always)) return;

  const std::string newName = ConvertedArchiveName(name, number, targetType);
  LogLine(1, LogSet::Main, '#', "Msg  Converting nested archive " + name + " to " + newName);
  p::FileInfo taken;
  // An unchanged name is no clash: the entry found would be the archive itself, which is moved to
  // hold before packing.
  if (newName != name && p::LinkStatPath(JoinPath(dir, newName), taken) == 0 && taken.exists) {
    // Packing would replace another member of the outer archive.
    LogLine(1, LogSet::Main, '?', "Msg  Not converting nested archive " + name + ": " + newName + " exists");
    return;
  }
  // tmp has to be empty here, because the unpack refuses names that are taken. A failed unpack
  // leaves it unchanged, so returning without emptying it is fine.
  if (!UnpackArchive(number, path, "*.*", tmp, true, false)) return;

  p::File holdFile;
  std::string hold;
  // Creating the file reserves a name nobody else uses, and the archive is then renamed over it.
  // Being in the same directory, hold can be renamed back without copying.
  if (p::CreateUniqueFile(dir, ".", ".hold", holdFile, hold) == 0) {
    holdFile.Close();
    if (p::RenameReplace(path, hold) == 0) {
      ConvertNested(tmp, targetType, always, allowAv, depth + 1);
      // The inner archives in tmp have been converted by now, so the new archive takes them in
      // their final form. The held original is erased only after this succeeds.
      if (PackArchive(JoinPath(dir, newName), tmp, targetType, false)) {
        EraseFile(hold);
        ClearFileAttr(dir, newName);
      } else if (p::RenameNoReplace(hold, path) != 0) {
        LogLine(1, LogSet::Main, '!', "Msg  Could not put back " + name + ", it is kept as " + hold);
      }
    } else {
      p::RemoveFile(hold);
    }
  }
  // The next archive of dir unpacks into the same tmp. Entries left behind would clash with its
  // members or be packed into it.
  EmptyDirTree(tmp);
}

void ConvertNested(const std::string& dir, std::uint16_t targetType, bool always, bool allowAv, int depth) {
  if (depth >= kMaxNestingDepth) return;
  // One directory serves all archives of this level in turn; each deeper level makes its own,
  // because this one is still in use while the recursion runs. If none can be made, the archives
  // here stay as they are.
  const std::string tmp = MakeTempDir();
  if (tmp.empty()) return;
  std::vector<std::string> names;
  // The names are taken once, before anything is converted. Otherwise, with always set, an F.ARJ
  // just turned into F.ZIP could be met again as F.ZIP and packed a second time.
  p::ListDirectory(dir, names);
  for (const std::string& name : names) {
    const std::string path = JoinPath(dir, name);
    p::FileInfo info;
    if (p::LinkStatPath(path, info) != 0 || info.isLink) continue;
    if (info.isDir) ConvertNested(path, targetType, always, allowAv, depth + 1);
    else if (info.isRegular) ConvertOneNested(dir, name, tmp, targetType, always, allowAv, depth);
  }
  RemoveDirTree(tmp);
}

}  // namespace

std::string MakeTempDir() {
  const std::string base = WithoutSlash(AbsolutePath(WorkFilesDir()));
  // Only a taken name is worth another try. Any other failure, such as a missing work directory,
  // would meet the next name as well and ends the loop at once. The caller owns the directory and
  // removes it with RemoveDirTree.
  for (int attempt = 0; attempt < kTempDirAttempts; ++attempt) {
    const std::string path = JoinPath(base, MakeTempFileName());
    if (p::MakeDir(path, 0700) == 0) return p::IsDirectory(path) ? path : std::string();
    if (!p::NameInUse(path)) return {};  // not a taken name: give up
  }
  return {};
}

bool EmptyDirTree(const std::string& dir) {
  std::vector<std::string> names;
  if (p::ListDirectory(dir, names) != 0) return false;
  bool all = true;
  for (const std::string& name : names) {
    const std::string path = JoinPath(dir, name);
    p::FileInfo info;
    if (p::LinkStatPath(path, info) != 0) continue;
    // A link to a directory is erased like a file, so the tree it points to is not entered.
    const bool gone = info.isDir && !info.isLink ? RemoveDirTree(path) : EraseFile(path) == 0;
    all = all && gone;
  }
  return all;
}

bool RemoveDirTree(const std::string& dir) {
  // The result can be ignored: a directory that still holds something cannot be removed, so
  // RemoveDir alone decides the answer.
  EmptyDirTree(dir);
  return p::RemoveDir(dir) == 0;
}

bool SetFileDosTime(const std::string& fileName, std::int64_t fileTime) {
  if (!p::IsRegularFile(fileName)) return false;
  return p::SetModTime(fileName, fileTime) == 0;
}

bool HasProgramFiles(const std::string& dir) {
  std::vector<std::string> names;
  if (p::ListDirectory(dir, names) != 0) return false;
  for (const std::string& name : names) {
    p::FileInfo info;
    if (p::LinkStatPath(JoinPath(dir, name), info) != 0 || info.isLink) continue;
    if (info.isRegular && IsProgramFileName(name)) return true;
    if (info.isDir && HasProgramFiles(JoinPath(dir, name))) return true;
  }
  return false;
}

bool UnpackArchive(std::uint16_t type, const std::string& archive, const std::string& masks,
                   const std::string& destDir, bool reportFailure, bool mail, std::uint64_t bound,
                   UnpackOutcome* outcome) {
  // Filled in before the first check, so that each early return below reports a program that was
  // not started.
  if (outcome) {
    *outcome = UnpackOutcome{};
    outcome->exitCode = kExecNotStarted;
  }
  const std::string dest = WithoutSlash(AbsolutePath(destDir));
  if (!p::IsDirectory(dest) || !ArchiverTable) return false;
  // The program runs with the temporary directory as its working directory, where a relative
  // archive name would point elsewhere.
  const std::string archivePath = AbsolutePath(archive);
  const std::vector<std::string> maskValues = MaskValues(masks);

  std::string program;
  CommandWords words;
  TemplateProblem problem = TemplateProblem::None;
  // A configured archiver's failures are reported whatever the caller asked; reportFailure counts
  // only for the general unpacker, which is tried on files of unknown format.
  bool report = true;
  if (const ArcRecord* arc = Archiver(type)) {
    program = ProgramOf(arc->UnpackProgram.view());
    const std::string_view options =
        mail && !TrimCopy(MailUnpackOptions(*arc)).empty() ? MailUnpackOptions(*arc) : arc->UnpackParams.view();
    // No placeholder values are given here: the options are expanded alone, and the archive and
    // masks follow as separate arguments. The general unpacker instead places both itself through
    // "@1" and "@2".
    problem = ExpandCommandTemplate(options, {}, words);
    words.args.push_back(archivePath);
    words.args.insert(words.args.end(), maskValues.begin(), maskValues.end());
  } else if ((type & 0xFF) == kUnknownArchive) {
    const ProgramRec& general = ArchiverTable->GeneralUnpacker;
    program = ProgramOf(general.Program.view());
    problem = ExpandCommandTemplate(general.Parameters.view(), {{"@1", {archivePath}}, {"@2", maskValues}}, words);
    report = reportFailure;
  }
  // Also catches the types that took neither branch above, such as 0.
  if (program.empty()) return false;
  if (problem != TemplateProblem::None) {
    LogTemplateProblem(program, problem);
    return false;
  }

  const std::string tmp = MakeTempDir();
  if (tmp.empty()) return false;
  // Measured at tmp rather than at the destination, because that is where the unpacker writes.
  const std::uint64_t limit = EffectiveBound(bound, tmp);
  ExecEnding ending;
  ExecPlace bounds;
  bounds.fileSizeLimit = limit == kNoUnpackBound ? p::kNoFileSizeLimit : limit;
  // The total has to stay below the limit: with a bound of 65536, files of 65535 bytes together
  // pass and 65536 are refused. The file-size limit alone would not do, since many small files can
  // add up to more.
  bounds.keepRunning = [&] { return DirectoryBytes(tmp) < limit; };
  bounds.ending = &ending;
  const std::int16_t code = RunConfiguredCommand(program, words, Setup.CaptureProgramOutput, report, tmp, 0, &bounds);
  // The last test counts the bytes once more after the program has ended, for one that reached the
  // limit without being stopped.
  const bool over = ending.stopped || ending.overFileSizeLimit || DirectoryBytes(tmp) >= limit;
  if (outcome) {
    outcome->ran = true;
    outcome->exitCode = code;
    outcome->overBound = over;
  }
  if (over) {
    LogLine(4, LogSet::Main, '!',
            "Msg  Refused to unpack " + archivePath + ": it unpacks to " + std::to_string(limit) + " bytes or more");
    RemoveDirTree(tmp);
    return false;
  }
  // The sweep comes before the member list and the move, so neither sees a link, a device or a
  // name that could leave the directory.
  const std::size_t files = SweepUnpacked(tmp);
  if (outcome) p::ListDirectory(tmp, outcome->members);
  // With masks, an exit code of 0 and no files still gives true, so a caller that wants a certain
  // member has to look for it in destDir. The move stands last, so nothing reaches the destination
  // unless the other tests passed.
  const bool ok = code == 0 && (!maskValues.empty() || files > 0) && MoveUnpacked(tmp, dest);
  RemoveDirTree(tmp);
  return ok;
}

std::uint64_t ArchiveUnpackBound(const std::string& archive) {
  p::FileInfo info;
  // An archive whose size cannot be read counts as 0 bytes and gets the floor.
  const std::uint64_t size = p::StatPath(archive, info) == 0 ? info.size : 0;
  const std::uint64_t floor = g_archiveUnpackFloor ? g_archiveUnpackFloor : kArchiveUnpackFloor;
  // 100 times a size beyond any archive of this world, without overflow.
  if (size > kNoUnpackBound / kArchiveUnpackFactor) return kNoUnpackBound;
  // An archive of 100000 bytes would get 10000000, which is below the floor, so it gets 67108864;
  // one of 1000000 bytes gets 100000000.
  return std::max(floor, size * kArchiveUnpackFactor);
}

void SetArchiveUnpackFloorForTests(std::uint64_t floor) { g_archiveUnpackFloor = floor; }

namespace {

// Runs the pack program of the archiver on a copy of the archive (or
// none) in a directory of its own, the arguments after the archive's name
// from addArgs (which counts them in uncounted), in workDir; installs the
// result over the archive once the program exited with 0 and left a new,
// non-empty archive.
bool PackStaged(const std::string& archive, const ArcRecord& arc, const std::string& program, bool keep,
                const std::string& workDir, const std::function<bool(CommandWords&, std::size_t&)>& addArgs) {
  const std::string target = AbsolutePath(archive);
  if (!p::IsDirectory(p::DirPart(target))) return false;
  CommandWords words;
  if (TemplateProblem problem = ExpandCommandTemplate(arc.PackParams.view(), {}, words);
      problem != TemplateProblem::None) {
    LogTemplateProblem(program, problem);
    return false;
  }

  // The archive is built in a directory of its own under its own name (the
  // packers add their extension to a name without one).
  const std::string stage = MakeTempDir();
  if (stage.empty()) return false;
  const std::string staged = JoinPath(stage, p::NamePart(target));
  p::FileInfo before;
  bool ok = true;
  // The packer works on a copy, so the real archive stays untouched until InstallFile. If the copy
  // fails, ok is false and the packer is not run. Without an old archive, before stays empty and
  // the result counts as new.
  if (keep && p::IsRegularFile(target)) ok = p::CopyFileData(target, staged, false) == 0 && p::StatPath(staged, before) == 0;
  words.args.push_back(staged);
  std::size_t listed = 0;
  // The archive's name is already in place, since the members or the list must follow it. listed
  // tells RunConfiguredCommand how many of the arguments came from addArgs.
  ok = ok && addArgs(words, listed);
  if (ok) {
    const std::int16_t code = RunConfiguredCommand(program, words, Setup.CaptureProgramOutput, true, workDir, listed);
    p::FileInfo after;
    const bool made = p::LinkStatPath(staged, after) == 0 && after.isRegular && after.size > 0;
    // An exit code of 0 with the copy left as it was means that nothing was packed. The inode is
    // compared too, because a packer that writes a new file and renames it can end with the same
    // size and time.
    const bool changed = !before.exists || after.mtime != before.mtime || after.size != before.size ||
                         after.inode != before.inode;
    ok = code == 0 && made && changed && InstallFile(staged, target);
  }
  RemoveDirTree(stage);
  return ok;
}

}  // namespace

bool PackArchive(const std::string& archive, const std::string& sourceDir, std::uint16_t type, bool keep) {
  const ArcRecord* arc = Archiver(type);
  const std::string program = arc ? ProgramOf(arc->PackProgram.view()) : std::string();
  const std::string source = WithoutSlash(AbsolutePath(sourceDir));
  const std::string target = AbsolutePath(archive);
  // Without a record the program is empty, so this return also keeps the null arc from being
  // dereferenced below.
  if (program.empty() || !p::IsDirectory(source)) return false;
  // The program runs inside source, so members are named relative to it and not by their full
  // paths.
  return PackStaged(archive, *arc, program, keep, source, [&](CommandWords& words, std::size_t& listed) {
    std::vector<std::string> names;
    if (p::ListDirectory(source, names) != 0) return false;
    for (const std::string& name : names) {
      if (JoinPath(source, name) == target) continue;  // the archive does not go into itself
      words.args.push_back("./" + name);  // never read as an option
      ++listed;
    }
    return true;
  });
}

ListPackResult PackListedFiles(const std::string& archive, const std::string& listFile, std::uint16_t type) {
  const ArcRecord* arc = Archiver(type);
  const std::string program = arc ? ProgramOf(arc->PackProgram.view()) : std::string();
  if (program.empty()) return ListPackResult::NoPackProgram;
  const std::string list = AbsolutePath(listFile);
  if (!p::IsRegularFile(list)) return ListPackResult::Failed;
  // The mark is masked off first, so type 258 gives "!" just as 2 does.
  const std::string prefix = (type & 0xFF) == 2 ? "!" : "@";
  const bool packed = PackStaged(archive, *arc, program, true, {}, [&](CommandWords& words, std::size_t& listed) {
    words.args.push_back(prefix + list);
    ++listed;
    return true;
  });
  return packed ? ListPackResult::Packed : ListPackResult::Failed;
}

void ConvertNestedArchives(const std::string& dir, std::uint16_t targetType, bool always, bool allowAv) {
  ConvertNested(WithoutSlash(AbsolutePath(dir)), targetType, always, allowAv, 0);
}

std::uint8_t ScanDirectoryForViruses(const std::string& dir) {
  if (!ArchiverTable) return 255;
  const ProgramRec& scanner = ArchiverTable->VirusScanner;
  const std::string program = ProgramOf(scanner.Program.view());
  // A missing scanner is reported before the directory is looked at, so 255 wins over 254 when
  // both apply.
  if (program.empty()) return 255;
  const std::string d = WithoutSlash(AbsolutePath(dir));
  if (!p::IsDirectory(d)) return 254;
  // This saves starting the scanner for files that hold no program, unless the setup asks for a
  // scan of everything.
  if (!Setup.ScanWholeArchive && !HasProgramFiles(d)) return 0;
  CommandWords words;
  if (TemplateProblem problem = ExpandCommandTemplate(scanner.Parameters.view(), {{"@1", {d}}}, words);
      problem != TemplateProblem::None) {
    LogTemplateProblem(program, problem);
    return 255;
  }
  const std::int16_t code = RunConfiguredCommand(program, words, Setup.CaptureProgramOutput, true, d);
  // The highest exit code that still counts as clean is the setup's: with a limit of 2, codes 0 to
  // 2 give 0 and 3 gives 1.
  return code > Setup.VirusScanMaxOk ? 1 : 0;
}

bool RemoveUnwantedFiles(const std::string& dir) {
  const std::vector<std::string> masks = ListFileLines(Setup.UnwantedFilesList.view());
  if (masks.empty()) return false;
  std::size_t removed = 0;
  for (const std::string& mask : masks) {
    std::vector<std::string> names;
    // Listed anew for each mask, so a file erased under an earlier mask is not met again. Only dir
    // itself is searched, not the directories below it.
    p::ListDirectory(dir, names);
    for (const std::string& name : names) {
      const std::string path = JoinPath(dir, name);
      // The order matters: EraseFile runs only once the name matched and the entry proved to be a
      // regular file. A file that cannot be erased is neither logged nor counted.
      if (!p::DosMaskMatch(mask, name) || !p::IsRegularFile(path) || EraseFile(path) != 0) continue;
      LogLine(4, LogSet::Main, '#', "Msg  Removing unwanted file : " + name);
      ++removed;
    }
  }
  return removed > 0;
}

bool AddFileToArchive(const std::string& dir) {
  const std::vector<std::string> paths = ListFileLines(Setup.AddFilesList.view());
  std::size_t added = 0;
  for (const std::string& path : paths) {
    p::DirSearch search;
    p::DirEntry entry;
    for (int r = search.First(path, 0, entry); r == 0; r = search.Next(entry)) {
      const std::string from = search.directory() + entry.name, to = JoinPath(dir, entry.name);
      p::FileInfo a, b;
      // A listed path may lead to the file already in dir. Copying it onto itself would open it
      // for writing while it is being read, so it is skipped.
      if (p::StatPath(from, a) == 0 && p::StatPath(to, b) == 0 && p::SameFile(a, b)) continue;
      if (p::CopyFileData(from, to, true) != 0) continue;
      LogLine(4, LogSet::Main, '#', "Msg  Added file to archive : " + entry.name);
      ++added;
    }
  }
  return added > 0;
}

std::int16_t RunFileConverter(const std::string& file, const std::string& dir) {
  const std::string d = WithoutSlash(AbsolutePath(dir));
  if (!ArchiverTable || !p::IsDirectory(d)) return 255;
  const ProgramRec& converter = ArchiverTable->Converter;
  const std::string program = ProgramOf(converter.Program.view());
  if (program.empty()) return 255;
  // An absolute name is passed as it is; "A.TXT" with the directory /work/1.TMP becomes
  // /work/1.TMP/A.TXT.
  const std::string fileValue = !file.empty() && file[0] == '/' ? file : JoinPath(d, file);
  CommandWords words;
  if (TemplateProblem problem = ExpandCommandTemplate(converter.Parameters.view(), {{"@1", {fileValue}}, {"@2", {d}}}, words);
      problem != TemplateProblem::None) {
    LogTemplateProblem(program, problem);
    return 255;
  }
  // The converter's own exit code is passed on, so a converter that ends with 255 looks to the
  // caller like one that did not run.
  return RunConfiguredCommand(program, words, Setup.CaptureProgramOutput, true, d);
}

}  // namespace veldra
