#pragma once
// Path rules: setups, data files and TIC files written on DOS-like systems
// carry drive letters and backslashes; "ftrans.cfg" in the setup directory
// maps such path prefixes to local directories, one rule a line:
//
//   # comment (also ";"; leading blanks and control characters are skipped)
//   "C:\My Files\"  /srv/files/
//   C:\BBS\         /home/bbs/
//
// A token is a text in double quotes (a missing closing quote ends it at the
// line end) or a run of characters above code 32; anything after the second
// token is ignored, and a line without two non-empty tokens gives no rule.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/packed.h"

namespace veldra {

struct TFtransRule {
  PStr<255> From;
  PStr<255> To;
};
VELDRA_RECORD(TFtransRule, 512);

extern std::vector<TFtransRule> PathRules;  // in file order
extern std::int32_t PathRuleCount;
extern bool PathRulesOpened;  // "ftrans.cfg" was opened by the last load
extern std::string SystemPath;  // the value of "{SYSTEM_PATH}"

// (Re)reads the rules from directory + "ftrans.cfg", the name found whatever
// its case. A missing or unreadable file means no rules; a read error keeps
// the rules read so far. Anything but a regular file, and a file of more
// than 10000 lines or 1 MiB, is refused with a logged line and gives no
// rules.
void LoadPathRules(const std::string& directory);

// ---- For tests ----

// Reads one line of "ftrans.cfg"; false when it gives no rule.
bool ParsePathRuleLine(std::string_view line, TFtransRule& rule);
// The first rule whose From begins the path (ASCII case ignored) replaces
// that prefix; then every "\" becomes "/".
std::string ApplyPathRules(const std::string& path);
// A "/" is appended unless the value is empty or ends in "/" or "\".
void SetSystemPath(const std::string& path);
// Expands the first "{SYSTEM_PATH}" (any case), then ApplyPathRules.
std::string TranslatePath(const std::string& path);
bool PathRulesLoaded();
void ResetPathRulesForTests();

}  // namespace veldra
