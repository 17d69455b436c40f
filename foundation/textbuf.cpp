/*
 * Edits zero-terminated texts in place in buffers the caller owns, and searches them with a small
 * pattern language. The editing functions measure the text afresh with strlen on entry, so no
 * length is kept between calls. A search first turns its pattern into a list of elements, then
 * tries that list at one offset after another; the deleting and replacing loops feed each match
 * found to the plain delete and insert operations. Only appending and inserting can lengthen a
 * text, and both take a limit that counts the closing NUL.
 */
#include "foundation/textbuf.h"

#include <cstring>
#include <vector>

namespace veldra {

namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';

// Uses memmove because s may be a view into text itself, as it is when TrimText shifts the text
// over its leading blanks. There is no limit here, so s must not be longer than the buffer can
// hold together with its NUL.
void Store(char* text, std::string_view s) {
  if (!s.empty()) std::memmove(text, s.data(), s.size());
  text[s.size()] = '\0';
}

// One element of a search pattern.
struct Element {
  // Run is a set directly followed by '*' in the pattern; Set takes exactly one character, Run one
  // or more.
  enum Kind { Literal, Any, Star, Set, Run } kind = Literal;
  char ch = 0;
  ByteSet set{};
};

bool Accepts(const Element& e, char c) {
  switch (e.kind) {
    case Element::Literal: return c == e.ch;
    case Element::Any:
    case Element::Star: return true;
    case Element::Set:
    case Element::Run: return e.set.has(static_cast<std::uint8_t>(c));
  }
  return false;
}

std::vector<Element> ParsePattern(std::string_view p) {
  std::vector<Element> out;
  std::size_t i = 0;
  while (i < p.size()) {
    Element e;
    char c = p[i];
    if (c == '?') {
      e.kind = Element::Any;
      ++i;
    } else if (c == '*') {
      e.kind = Element::Star;
      ++i;
    } else if (c == '[') {
      std::size_t close = p.find(']', i + 1);
      if (close == std::string_view::npos) {
        e.kind = Element::Any;
        ++i;
      } else {
        std::string_view body = p.substr(i + 1, close - i - 1);
        bool negate = !body.empty() && body[0] == '^';
        if (negate) body.remove_prefix(1);
        ByteSet set{};
        for (std::size_t k = 0; k < body.size();) {
          // A range needs a member before the two dots and one after them; otherwise the dots are
          // ordinary members. For 'a..z' the 'a' is added at k = 0, then k = 1 sees the dots, adds
          // 'a' to 'z' and moves k to 4. A range whose first end is above its second adds nothing.
          if (k > 0 && k + 2 < body.size() && body[k] == '.' && body[k + 1] == '.') {
            auto lo = static_cast<unsigned char>(body[k - 1]);
            auto hi = static_cast<unsigned char>(body[k + 2]);
            for (unsigned v = lo; v <= hi; ++v) set.add(static_cast<std::uint8_t>(v));
            k += 3;
          } else {
            set.add(static_cast<std::uint8_t>(body[k]));
            ++k;
          }
        }
        // Flips all 256 members, so a negated set also accepts control characters and CR.
        if (negate)
          for (auto& b : set.bits) b = static_cast<std::uint8_t>(~b);
        e.set = set;
        i = close + 1;
        e.kind = Element::Set;
        if (i < p.size() && p[i] == '*') {
          e.kind = Element::Run;
          ++i;
        }
      }
    } else {
      e.kind = Element::Literal;
      e.ch = c;
      ++i;
    }
    out.push_back(e);
  }
  return out;
}

// One forward pass of the pattern from offset s; the length of the match, or
// -1 when the pattern does not match there.
int MatchAt(const char* text, std::size_t len, std::size_t s, const std::vector<Element>& el) {
  std::size_t i = s;
  std::size_t e = 0;
  while (e < el.size()) {
    const Element& cur = el[e];
    switch (cur.kind) {
      case Element::Star: {
        if (e + 1 == el.size()) return static_cast<int>(len - s);  // open to the end
        // The skip is settled by the next element alone. For '*b' on 'aab' it passes two
        // characters, then the literal takes the 'b' and the match length is 3.
        const Element& next = el[e + 1];
        while (i < len && !Accepts(next, text[i])) ++i;
        if (i == len) return static_cast<int>(len - s);  // the text ended with the skip open
        ++e;  // the next element takes text[i]
        break;
      }
      case Element::Run: {
        if (i == len || !Accepts(cur, text[i])) return -1;
        while (i < len && Accepts(cur, text[i])) ++i;
        if (i == len) return static_cast<int>(len - s);  // the text ended with the run open
        ++e;  // text[i] goes at once to the next element, or the match ends before it
        break;
      }
      default:
        if (i == len || !Accepts(cur, text[i])) return -1;
        ++i;
        ++e;
        break;
    }
  }
  return static_cast<int>(i - s);
}

}  // namespace

std::size_t StringRecord::length() const { return strnlen(data, sizeof(data) - 1); }

bool AppendToText(char* text, std::string_view s, std::uint16_t limit) {
  std::size_t len = std::strlen(text);
  // Equality is refused because the NUL needs the last byte: with limit 5, 'ab' can take 'cd' but
  // not 'cde'.
  if (len + s.size() >= limit) return false;
  if (!s.empty()) std::memcpy(text + len, s.data(), s.size());
  text[len + s.size()] = '\0';
  return true;
}

bool InsertIntoText(char* text, std::string_view s, std::size_t offset, std::uint16_t limit) {
  std::size_t len = std::strlen(text);
  if (len + s.size() >= limit) return false;
  if (offset > len) offset = len;
  // The tail moves before s is written, or s would overwrite it. The extra byte is the NUL, which
  // travels with the tail.
  std::memmove(text + offset + s.size(), text + offset, len - offset + 1);
  if (!s.empty()) std::memcpy(text + offset, s.data(), s.size());
  return true;
}

void DeleteFromText(char* text, std::size_t offset, std::size_t count) {
  std::size_t len = std::strlen(text);
  if (offset >= len || count == 0) return;
  // Compared by subtraction, so a huge count cannot wrap around as offset + count could.
  if (count > len - offset) count = len - offset;
  std::memmove(text + offset, text + offset + count, len - offset - count + 1);
}

void TrimText(char* text) {
  std::string_view v(text);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  Store(text, v);
}

std::string TextToStr(const char* text) { return std::string(text, strnlen(text, 255)); }

void ReplaceCharInText(char* text, char a, char b) {
  if (a == b || a == '\0') return;
  for (char* p = text; *p; ++p)
    if (*p == a) *p = b;
}

int PosInText(const char* text, std::string_view s) {
  if (s.empty()) return -1;
  std::size_t p = std::string_view(text).find(s);
  return p == std::string_view::npos ? -1 : static_cast<int>(p);
}

void StripTextChars(char* text, const ByteSet& set) {
  // The result is never longer than the text, since a joining blank is added only where at least
  // one character was dropped; Store therefore needs no limit.
  std::string out;
  bool breakPending = false, kept = false;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    // While a join is pending, blanks and TABs are swallowed too. With '#' in the set, 'ab# #cd'
    // becomes 'ab cd' with a single blank.
    if (set.has(static_cast<std::uint8_t>(c)) || (breakPending && (c == ' ' || c == '\t'))) {
      while (out.size() >= 2 && out[out.size() - 1] == ' ' && out[out.size() - 2] == ' ') out.pop_back();
      breakPending = c != kLF;
    } else if (kept || c != kCR) {
      // No blank is added before the first kept character, nor after one that is already there.
      if (kept && breakPending && (out.empty() || out.back() != ' ')) out += ' ';
      out += c;
      breakPending = false;
      kept = true;
    }
  }
  Store(text, out);
}

void CutTextLine(std::string& line, char* text, int width) {
  line.clear();
  if (width < 1) width = 1;
  // A width of at least 1 makes every call on a non-empty text remove something, so a caller may
  // loop until the text is empty.
  if (width > 255) width = 255;
  std::size_t len = std::strlen(text);
  if (len == 0) return;
  const std::size_t w = static_cast<std::size_t>(width);
  std::size_t i = 0;
  std::size_t lastBlank = std::string::npos;
  while (i < len && text[i] != kCR && i < w) {
    if (text[i] == ' ') lastBlank = i;
    ++i;
  }
  // Tested before the width cut, so a line of exactly width characters takes its CR along and no
  // empty line follows it.
  if (i < len && text[i] == kCR) {
    line.assign(text, i);
    DeleteFromText(text, 0, i + 1);
  } else if (i == len) {
    line.assign(text, len);
    text[0] = '\0';
  } else if (lastBlank != std::string::npos) {
    // The blank at the cut belongs to neither part: 'hello world' at width 8 gives 'hello' and
    // leaves 'world'.
    line.assign(text, lastBlank);
    DeleteFromText(text, 0, lastBlank + 1);
  } else {
    line.assign(text, w);
    DeleteFromText(text, 0, w);
  }
}

bool FindTextMatch(const char* text, std::string_view pattern, int& start, int& length) {
  if (pattern.empty()) return false;
  const std::vector<Element> el = ParsePattern(pattern);
  const std::size_t len = std::strlen(text);
  for (std::size_t s = start < 0 ? 0 : static_cast<std::size_t>(start); s < len; ++s) {
    // A cheap test of the first character that spares most offsets the full pass. A leading skip
    // accepts anything, so it goes straight to MatchAt.
    if (el[0].kind != Element::Star && !Accepts(el[0], text[s])) continue;
    int n = MatchAt(text, len, s, el);
    if (n > 0) {
      start = static_cast<int>(s);
      length = n;
      return true;
    }
  }
  return false;
}

bool DeleteTextMatches(char* text, std::string_view pattern) {
  int start = 0, length = 0;
  // The search resumes at the place of the last deletion, so a match formed with characters before
  // it stays: deleting 'ab' from 'aabb' leaves 'ab'.
  while (FindTextMatch(text, pattern, start, length))
    DeleteFromText(text, static_cast<std::size_t>(start), static_cast<std::size_t>(length));
  return false;
}

void ReplaceTextMatches(char* text, std::string_view pattern, std::string_view replacement,
                        std::uint16_t limit) {
  int start = 0, length = 0;
  // After an insertion start moves past the replacement, which is therefore never searched itself;
  // replacing 'a' by 'aa' comes to an end.
  while (FindTextMatch(text, pattern, start, length)) {
    DeleteFromText(text, static_cast<std::size_t>(start), static_cast<std::size_t>(length));
    // Where the limit refuses the replacement the search goes on right at the
    // match's place, so no character after it is passed over.
    if (InsertIntoText(text, replacement, static_cast<std::size_t>(start), limit))
      start += static_cast<int>(replacement.size());
  }
}

void DeleteTextWords(char* text, std::string_view s) {
  if (s.empty()) return;
  // Each round searches from the start of the text again, so an occurrence formed by joining the
  // two sides of a deletion is removed as well.
  for (int p; (p = PosInText(text, s)) >= 0;) {
    // The word ends at the first blank or CR after the occurrence itself, so
    // an s that holds or begins with a blank still removes something and the
    // loop ends.
    std::size_t end = static_cast<std::size_t>(p) + s.size();
    while (text[end] != '\0' && text[end] != ' ' && text[end] != kCR) ++end;
    DeleteFromText(text, static_cast<std::size_t>(p), end - static_cast<std::size_t>(p));
  }
}

}  // namespace veldra
