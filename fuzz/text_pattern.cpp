// Descriptions come from TIC files and file databases of other systems; the
// pattern search and the delete and replace loops built on it must end and
// stay inside the buffer for any text and any pattern. The first byte splits
// the input into pattern and text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/textbuf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t patternLen = data[0] % 32;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (patternLen > rest.size()) patternLen = rest.size();
  std::string_view pattern = rest.substr(0, patternLen);
  std::string_view body = rest.substr(patternLen);
  if (body.size() > 2000) body = body.substr(0, 2000);

  veldra::StringRecord rec;
  veldra::ZeroRecord(rec);
  std::memcpy(rec.data, body.data(), body.size());
  const std::size_t len = std::strlen(rec.text());

  int start = 0, length = 0;
  if (veldra::FindTextMatch(rec.text(), pattern, start, length)) {
    if (start < 0 || length <= 0 || static_cast<std::size_t>(start) + static_cast<std::size_t>(length) > len)
      __builtin_trap();
  }

  veldra::StringRecord del = rec;
  veldra::DeleteTextMatches(del.text(), pattern);
  if (std::strlen(del.text()) > len) __builtin_trap();

  veldra::StringRecord rep = rec;
  veldra::ReplaceTextMatches(rep.text(), pattern, "<>", veldra::kStringRecordLimit);
  if (std::strlen(rep.text()) > 2000) __builtin_trap();

  veldra::StringRecord words = rec;
  veldra::DeleteTextWords(words.text(), pattern);
  veldra::StringRecord strip = rec;
  veldra::ByteSet set{};
  for (char c : pattern) set.add(static_cast<std::uint8_t>(c));
  veldra::StripTextChars(strip.text(), set);
  if (std::strlen(strip.text()) > len) __builtin_trap();
  std::string line;
  veldra::CutTextLine(line, strip.text(), 1 + data[0] % 80);
  return 0;
}
