#pragma once
// Archives through the configured archivers: unpacking, packing, the
// conversion of archives nested in an unpacked archive, the virus scan of
// unpacked files, the lists of files to remove from and add to archives,
// the external file converter, and the temporary directories they work in.
// The archive types are those of archive_type.h; every program runs through
// ExecProgram with the commands of ext_programs.h.
//
// Archives come from other systems, and so do their member names. Every
// unpack therefore goes into a fresh private directory (MakeTempDir); what
// the unpacker made there that is not a plain file or directory (links,
// devices, pipes) or whose name is no bare file name is removed before
// anything else looks at it; only then is the result moved to the
// destination, never over a file that is there already. No exit code is
// taken on trust (lhasa ends with 0 on a file that is no archive, arc when
// the file to pack is missing): an unpack of everything must give at least
// one file, a pack a new, non-empty archive. A failed unpack or pack leaves
// nothing behind and the archive as it was.
//
// Every unpack is bounded, so that a small archive that unpacks to a
// mountain (an archive bomb) fills neither the disk nor the run's time: the
// unpacker may write no file larger than the bound (a file-size limit set
// in it before it starts), and it is ended as soon as its directory holds
// as much as the bound. The bound is the caller's (a description member,
// an archive of TICs or packets), and never more than the free space of
// the work directory less the setup's minimum.
#include <cstdint>
#include <string>
#include <vector>

namespace veldra {

// A new empty directory "<counter>.TMP" in WorkFilesDir() (the setup's work
// directory, else SetupDir), made exclusively with mode 0700; names that
// exist are skipped.
// Its absolute name without a trailing "/", or "" when none could be made.
std::string MakeTempDir();
// Removes everything below dir and then dir itself; links are removed, never
// followed. True when dir is gone.
bool RemoveDirTree(const std::string& dir);
// Removes everything below dir; dir stays. True when it is empty afterwards.
bool EmptyDirTree(const std::string& dir);

// Sets the modification time (seconds since 1970) of a regular file; false,
// and nothing changes, when there is none of that name.
bool SetFileDosTime(const std::string& fileName, std::int64_t fileTime);

// True when dir or a directory below it holds a file named *.EXE, *.COM or
// *.OVR in any case (links are not followed). The virus scan and the import
// decide with it whether unpacked files hold programs.
bool HasProgramFiles(const std::string& dir);

// Unpacks the members matching masks (blank-separated; "*.*" is every
// member and passes no mask) of the archive into destDir. The AV mark of
// type is dropped; a type 1-10 uses that archiver's unpack program and its
// unpack options (with mail set, its mail-unpack options when it has them),
// then the archive and the masks; 255 the general unpacker with "@1" the
// archive and "@2" the masks, reporting a failure as reportFailure asks.
// True when the program exited with 0, gave at least one file for "*.*",
// and everything it gave reached destDir. destDir is left unchanged
// otherwise, also when one of the unpacked names is taken there.
//
// bound is the most the unpacked files may hold together, in bytes; an
// unpack that reaches it is refused (logged) and leaves nothing behind.
// With outcome, a caller that reports a failure itself learns what the
// unpacker did: whether it ran, its exit code, whether the bound refused it,
// and the names of the files it gave (before anything was moved).
inline constexpr std::uint64_t kNoUnpackBound = UINT64_MAX;  // the free space only
// A description member (FILE_ID.DIZ) is read into a few lines of a list.
inline constexpr std::uint64_t kDescriptionUnpackBound = 64 * 1024;
struct UnpackOutcome {
  bool ran = false;
  std::int16_t exitCode = 0;
  bool overBound = false;
  std::vector<std::string> members;
};
bool UnpackArchive(std::uint16_t type, const std::string& archive, const std::string& masks,
                   const std::string& destDir, bool reportFailure, bool mail, std::uint64_t bound = kNoUnpackBound,
                   UnpackOutcome* outcome = nullptr);

// The bound of an archive of many files that arrived from elsewhere (TIC
// archives, mail bundles): 100 times its size, and at least 64 MiB so that
// solid archives of small files unpack.
std::uint64_t ArchiveUnpackBound(const std::string& archive);

// Packs every entry of sourceDir (one argument each, in name order) into the
// archive with archiver type's pack program and pack options. With keep the
// entries are added to the archive that is there; without, the archive is
// made anew. The archive is built aside and takes the name only once the
// program exited with 0 and left a new, non-empty archive, so a failure
// keeps the old archive whole.
bool PackArchive(const std::string& archive, const std::string& sourceDir, std::uint16_t type, bool keep);

// Packs the files named in a list file (one full path a line) into the
// archive, adding to the archive that is there, with archiver type's pack
// program and pack options, then the archive and the list as one argument:
// "!" + list for archiver 2 (ARJ's form), "@" + list otherwise (7-Zip's,
// among others; Info-ZIP zip reads no list file). Built aside and installed
// as PackArchive does.
enum class ListPackResult : std::uint8_t { Packed, NoPackProgram, Failed };
ListPackResult PackListedFiles(const std::string& archive, const std::string& listFile, std::uint16_t type);

// Repacks with targetType every archive below dir whose archiver differs
// from it (every archive with always), first converting the archives nested
// in it, down to eight levels. An AV-marked archive is left alone, with a log
// line, unless allowAv. The archive being replaced is held under a unique
// name in its directory and put back when the repack fails.
void ConvertNestedArchives(const std::string& dir, std::uint16_t targetType, bool always, bool allowAv);

// Runs the virus scanner over dir ("@1": the directory): 0 clean (or no
// program files in it and the scan-always option off), 1 an exit code above
// the setup's clean limit, 254 dir is no directory, 255 no scanner.
std::uint8_t ScanDirectoryForViruses(const std::string& dir);

// Every line of the setup's list of unwanted files is a mask; the files of
// dir matching one are erased and logged. True when one was erased.
bool RemoveUnwantedFiles(const std::string& dir);

// Every line of the setup's list of files to add is a path, possibly with
// wildcards; the files it names are copied into dir (a file of the same name
// there is replaced) and logged. They are copied, not moved, so that every
// archive gets them. True when one was added.
bool AddFileToArchive(const std::string& dir);

// Runs the file converter in dir with "@1" the file (put into dir when it
// has no directory) and "@2" the directory. Its exit code; 255 when it did
// not run (no converter, dir missing).
std::int16_t RunFileConverter(const std::string& file, const std::string& dir);

// ---- For tests ----

// Tests: the 64 MiB of ArchiveUnpackBound (0: as built).
void SetArchiveUnpackFloorForTests(std::uint64_t floor);

}  // namespace veldra
