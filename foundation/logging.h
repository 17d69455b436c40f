#pragma once
// The one logging operation of the system: every line goes to the console
// (while echo is on) and, when its log is open and the line's level passes the
// setup's log mask, into the main or AreaMgr log.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veldra {

enum class LogSet : std::uint8_t { Main = 0, AreaMgr = 1 };

void LogLine(std::uint32_t level, LogSet which, char mark, std::string_view text);

// Tests: every LogLine call is recorded here while a sink is set.
struct LoggedLine {
  std::uint32_t level;
  LogSet which;
  char mark;
  std::string text;
};
void SetLogSinkForTests(std::vector<LoggedLine>* sink);

extern bool LogEcho;

}  // namespace veldra
