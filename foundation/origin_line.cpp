/*
 * Picks one text from the setup's origin lines and builds the product and version string first, as
 * the answer whenever no line can be given.
 */
#include "foundation/origin_line.h"

#include <random>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "platform/clock.h"

namespace veldra {

namespace {
constexpr int kOriginLines = 20;
}  // namespace

std::string GetOriginLine(std::uint8_t n) {
  std::string result = "VELDRA " + VersionText();
  auto line = [](int i) { return Setup.OriginLines[i - 1].str(); };
  if (n >= 1 && n <= kOriginLines) {
    if (!line(n).empty()) result = line(n);
    return result;
  }
  if (n != 0) return result;
  int first = 0;
  for (int i = 1; i <= kOriginLines && first == 0; ++i)
    if (!line(i).empty()) first = i;
  if (first == 0) return result;
  platform::LocalTime now = platform::NowLocal();
  std::minstd_rand rng(static_cast<std::uint32_t>(platform::NowSeconds() * 1000 + now.millisecond));
  std::uniform_int_distribution<int> draw(1, kOriginLines);
  // Redrawing after an empty line keeps the choice even among the set ones; 40 draws bound the
  // loop when few are set, and the first set line then answers.
  for (int tries = 0; tries < 40; ++tries) {
    int k = draw(rng);
    if (!line(k).empty()) return line(k);
  }
  return line(first);
}

}  // namespace veldra
