#pragma once
// File helpers of the whole system: opening and creating with creation of
// missing directories, erasing, truncating, renaming, moving, swapping and
// replacing files, queries, directory tests and free space, the search for
// external programs along PATH and the case-blind resolution of file names
// through which every configuration and data file is opened.
//
// Nothing here raises for an expected failure: results are DOS result codes
// (0, 2, 3, 5, ...), Booleans or a MoveErrorType. The few steps marked
// "checked" throw RunTimeError when they fail.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace veldra {

struct TextFile;

// ---- Opening and creating ----
// Untyped files: the platform file works in bytes, so no record size is
// given. name is the file's name.

// Opens for reading and writing (default open mode); with create, a missing
// file and its missing directories are created first. Result code.
int OpenFileRetry(platform::File& file, const std::string& name, bool create);
// Creates or empties the file; a missing directory path is created.
int RewriteFileRetry(platform::File& file, const std::string& name);

// Text files carry their name (TextFile::Assign).
// Opens for reading; with create a missing file is created, and on 3 the
// missing directories are created but the result stays 3 (a second call then
// creates the file).
int OpenTextRetry(TextFile& tf, bool create);
int RewriteTextRetry(TextFile& tf);
// Opens for appending; a missing file or path is created as by RewriteTextRetry.
int AppendTextRetry(TextFile& tf);

// ---- Files of lines that several writers append to ----
// What an append of text (whole lines) to the open file writes: after a
// last line without its line end a line end comes first (after half of a
// CR LF, the other half), so the new line is not joined with it. A write
// killed between two of its pages leaves such a line. The file must be open
// for reading too (File::OpenAppendReadable); lineEnd is the file's own.
std::string AfterLastLine(platform::File& f, std::string_view text, std::string_view lineEnd = "\r\n");

// ---- Files by name ----
int EraseFile(const std::string& name);     // tried twice on 5
int TruncateFile(const std::string& name);  // empties an existing file (5 for a link)
// Never replaces an existing new name (5).
int RenameFileTo(const std::string& oldName, const std::string& newName);

// The result of the last search of GetFileSize and GetFileAttr (0: found;
// GetFileAttr lives in file_attr).
extern std::uint16_t LastFindResult;
// Size of a plain file, saturated at 2147483647; 0 when there is none.
std::int32_t GetFileSize(const std::string& name);

// Exchanges the names of two files; true on success.
bool SwapFiles(const std::string& a, const std::string& b);

enum MoveErrorType : std::uint8_t {
  SuccesMove = 0,
  UnknownError = 1,
  FileNotFound = 2,
  ShareViolation = 3,
  FileAccessDenied = 4,
  PathNotFound = 5,
  InsufficientSpace = 6,
};
// Outcome of the last MoveFileChecked.
extern MoveErrorType LastMoveError;

// Moves dir + name to another directory. Never replaces an existing target;
// between file systems the file is copied (never under the final name before
// it is whole) and the source then erased.
MoveErrorType MoveFileChecked(const std::string& sourceDir, const std::string& destDir,
                              const std::string& name);
// The text of LastMoveError; after a successful move, unchanged as given.
std::string MoveErrorText(std::string_view unchanged = {});

// ---- Directories, names and the rest ----
bool DirExists(const std::string& dir);  // true for ''
bool MakeDirPath(const std::string& dir);  // true when it exists afterwards
std::int64_t DiskFreeAt(const std::string& dir);  // -1 when it cannot be entered

// The path under which a regular file really exists, found without regard to
// case of its name: as written, upper-cased, lower-cased, then by a scan of
// the directory. The path unchanged when nothing matches.
std::string ResolveFileName(const std::string& path);

// The full name of an executable regular file found along PATH ('' when
// none). An absolute name is taken as given; otherwise only the absolute
// directories of PATH are searched, never the current directory. Writes the
// console line "Looking for <name> in path <PATH>".
std::string FindInPath(const std::string& name);

// Replaces the first delim NAME delim by the variable's value (always empty
// in this system).
void ExpandEnvMacro(std::string& text, char delim);

// Opens a regular file for reading, sharing it with everyone; anything else
// (a FIFO would make the reader wait for a writer, a directory) is 5. Result
// code.
int OpenPlainFileForReading(platform::File& file, const std::string& name);

// ---- For tests ----

std::int64_t GetFileTime(const std::string& name);  // 0 when it cannot be opened
bool SetFileTime(const std::string& name, std::int64_t time);  // changes nothing here
// The source's content takes the target's name and place in one rename, and
// the target is opened again (default open mode). Both must be open.
bool ReplaceFile(platform::File& target, platform::File& source);
void ResetLastMoveErrorForTests();
bool ChangeToDir(const std::string& dir);
// Tests: makes every move take the copy path, as between file systems.
void SetMoveCopyForTests(bool forced);

}  // namespace veldra
