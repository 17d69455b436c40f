/*
 * Turns paths written for DOS-like systems into local ones, with a rule list and a system path
 * that live in globals. LoadPathRules replaces the list, passing each line of the file through
 * ParsePathRuleLine. TranslatePath expands the macro before it calls ApplyPathRules, so a rule can
 * also match text that the macro brought in. The first matching rule ends the search, which makes
 * the order of lines in the file significant: a longer prefix must stand before a shorter one that
 * it begins with.
 */
#include "foundation/pathrules.h"

#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/strings.h"
#include "foundation/textfile.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

std::vector<TFtransRule> PathRules;
std::int32_t PathRuleCount = 0;
bool PathRulesOpened = false;
std::string SystemPath;

namespace {

constexpr std::string_view kSystemPathMacro = "{SYSTEM_PATH}";

// A path-rules file holds a handful of lines.
constexpr TextCeiling kPathRulesCeiling{10000, 1u << 20};

// The cast matters where char is signed: a byte above 127 would be negative there and count as a
// separator.
bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= 32; }

void SkipSeparators(std::string_view s, std::size_t& i) {
  while (i < s.size() && IsSeparator(s[i])) ++i;
}

std::string_view Token(std::string_view s, std::size_t& i) {
  SkipSeparators(s, i);
  if (i >= s.size()) return {};
  if (s[i] == '"') {
    std::size_t start = ++i;
    std::size_t close = s.find('"', start);
    if (close == std::string_view::npos) close = s.size();
    // Steps over the closing quote so that the next call starts behind it; without one, i rests at
    // the end of the text and the next token is empty.
    i = close < s.size() ? close + 1 : close;
    return s.substr(start, close - start);
  }
  std::size_t start = i;
  while (i < s.size() && !IsSeparator(s[i])) ++i;
  return s.substr(start, i - start);
}


std::size_t FindNoCase(std::string_view s, std::string_view what) {
  if (what.size() > s.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + what.size() <= s.size(); ++i)
    if (SameTextNoCase(s.substr(i, what.size()), what)) return i;
  return std::string_view::npos;
}

void LogRefusal(const std::string& name, const std::string& why) {
  LogLine(0, LogSet::Main, '?', "Path rules " + name + " refused: " + why);
}

}  // namespace

bool ParsePathRuleLine(std::string_view line, TFtransRule& rule) {
  ZeroRecord(rule);
  std::size_t i = 0;
  SkipSeparators(line, i);
  if (i >= line.size() || line[i] == '#' || line[i] == ';') return false;
  std::string_view from = Token(line, i);
  std::string_view to = Token(line, i);
  if (from.empty() || to.empty()) return false;
  rule.From.assign(from);
  rule.To.assign(to);
  return true;
}

void LoadPathRules(const std::string& directory) {
  // The old rules go before the file is tried, so a failed load leaves none from an earlier
  // directory in force.
  PathRules.clear();
  PathRuleCount = 0;
  PathRulesOpened = false;
  const std::string name = ResolveFileName(WithSlash(directory) + "ftrans.cfg");
  TextFile tf;
  tf.Assign(name);
  if (tf.Reset() != 0) {
    // A missing file is an ordinary case and stays silent; only something else under the name,
    // such as a directory, is worth a log line.
    platform::FileInfo info;
    if (platform::StatPath(name, info) == platform::kDosOk && !info.isRegular)
      LogRefusal(name, "not a regular file");
    return;
  }
  PathRulesOpened = true;
  CeilingLineReader reader(tf, kPathRulesCeiling);
  try {
    std::string line;
    TFtransRule rule;
    while (reader.Next(line)) {
      if (ParsePathRuleLine(line, rule)) {
        PathRules.push_back(rule);
        // Mirrors PathRules.size(), so every change to the list must change both.
        ++PathRuleCount;
      }
    }
  } catch (const RunTimeError&) {
    // A read error ends the loading; the rules read so far stay.
  }
  tf.Close();
  if (reader.Refused()) {
    // No configuration, whatever its first lines looked like: as if unreadable.
    PathRules.clear();
    PathRuleCount = 0;
    PathRulesOpened = false;
    LogRefusal(name, reader.RefusalText());
  }
}

std::string ApplyPathRules(const std::string& path) {
  if (path.empty()) return path;
  std::string result = path;
  if (PathRulesOpened) {
    for (const TFtransRule& rule : PathRules) {
      std::string_view from = rule.From.view();
      if (from.size() <= result.size() && SameTextNoCase(std::string_view(result).substr(0, from.size()), from)) {
        result.replace(0, from.size(), rule.To.view());
        break;
      }
    }
  }
  // Runs whether or not a rule matched or any were loaded, so rules have to be compared before it,
  // while the backslashes of their From still fit.
  for (char& c : result)
    if (c == '\\') c = '/';
  return ShortString(result);
}

void SetSystemPath(const std::string& path) {
  SystemPath = ShortString(WithSeparator(ShortString(path)));
}

std::string TranslatePath(const std::string& path) {
  std::string result = path;
  if (!SystemPath.empty()) {
    std::size_t at = FindNoCase(result, kSystemPathMacro);
    // SetSystemPath appends a separator, so with "/srv" set "{SYSTEM_PATH}in" becomes "/srv/in".
    // While SystemPath is empty the macro stays in the text.
    if (at != std::string::npos) result.replace(at, kSystemPathMacro.size(), SystemPath);
  }
  return ApplyPathRules(ShortString(result));
}

bool PathRulesLoaded() { return PathRulesOpened; }

void ResetPathRulesForTests() {
  PathRules.clear();
  PathRuleCount = 0;
  PathRulesOpened = false;
  SystemPath.clear();
}

}  // namespace veldra
