#include "foundation/logging.h"

#include <cstdio>

namespace veldra {

bool LogEcho = true;

namespace {
std::vector<LoggedLine>* g_sink = nullptr;
}

void SetLogSinkForTests(std::vector<LoggedLine>* sink) { g_sink = sink; }

void LogLine(std::uint32_t level, LogSet which, char mark, std::string_view text) {
  if (g_sink) g_sink->push_back(LoggedLine{level, which, mark, std::string(text)});
  if (LogEcho) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
  }
}

}  // namespace veldra
