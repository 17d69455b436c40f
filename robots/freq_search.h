#pragma once
// The four ways in which a file request looks for the requested files, and
// the path-password lists that protect directories. The processor runs the
// request alias files first (up to three), then the index REQUEST.IDX or,
// without a usable index, the fileecho areas followed by the protected
// directories. Every match goes through the send step (freq.h).
//
// Path-password list: a text file, per line a directory, optionally blanks
// and a password (which may be written with one leading "/"); ";" starts a
// comment to the end of the line. At most 2048 entries over all lists of a
// request.
//
// Request alias file: per line an alias name, blanks, one or more
// blank-separated paths with file masks, and optionally "/" and a password
// at the end; ";" starts a comment, tabs count as blanks. In the paths "//"
// stands for one literal "/", so that a single "/" can mark the password:
//   @NEWS  //srv//files//news.txt //srv//files//news.zip /SECRET
// The alias name is compared as written, a leading "@" included.
//
// Directories, masks and passwords are compared through upper-cased copies;
// directories are opened and named in the response list as written.
#include <string>
#include <string_view>
#include <vector>

#include "robots/freq.h"

namespace veldra {

// Adds the entries of one list to the request's, up to 2048 in all. An empty
// name or a file that cannot be opened adds nothing.
void LoadPathPasswords(FreqContext& ctx, const std::string& fileName);

// One alias line taken apart; false for a line that names no alias.
struct AliasLine {
  std::string Name;                // upper-cased, at most 20 characters
  std::vector<std::string> Paths;  // directory and mask each, "//" made "/", case kept
  std::string Password;            // upper-cased, at most 20 characters; empty: none
};

void SearchAliasFile(FreqContext& ctx, const std::string& fileName);
// False when REQUEST.IDX cannot be opened (logged); true after a whole or an
// early-stopped pass.
bool SearchRequestIdx(FreqContext& ctx);
void SearchFileAreas(FreqContext& ctx);
void SearchProtectedPaths(FreqContext& ctx);

// ---- For tests ----

// One path-password line; false for a line that gives no entry.
bool ParsePathPasswordLine(std::string_view line, FreqPathPwRec& entry);
// The password of the first entry whose directory is the given one
// (compared upper-cased, a trailing "/" added); empty when there is none.
std::string PathPassword(const FreqContext& ctx, std::string_view directory);
bool ParseAliasLine(std::string_view line, AliasLine& alias);

}  // namespace veldra
