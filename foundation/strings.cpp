/*
 * Supplies text helpers, several of them in two forms that share one worker: the plain name holds
 * the text to kMaxShortString characters, and its namesake in longtext leaves the length alone.
 * The Impl functions do the splitting, trimming and replacing, while the wrappers add the cut
 * before the work, after it, or through the shortForm flag where text can grow in between. Case
 * handling covers ASCII letters only and keeps the length, so a position found in an upper-cased
 * copy is also right in the text itself. Searches that return an int count from 1. StrToNum and
 * StrToReal answer 0 for text they can't read, so a caller can't tell that from a real zero.
 * Nothing is kept between calls.
 */
#include "foundation/strings.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>


namespace veldra {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kBase32Digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

// Every search of ReplaceNoCase starts again at the front, so a find and a
// replacement that keep rewriting each other's neighbours could go on for
// ever. No real template needs anywhere near this many rounds (a 255-character
// text sorted pairwise by replacements needs about 16000).
constexpr int kMaxReplaceRounds = 1 << 16;

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLetter(char c) { return IsLower(c) || IsUpper(c); }

// Called after each step that may lengthen a text. In the short form, a character appended to a
// text already at the limit is cut off again here.
void Limit(std::string& s, bool shortForm) {
  if (shortForm) CutToShortString(s);
}

std::string UpperAll(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = UpCase(c);
  return r;
}

std::string LowerAll(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = LowerChar(c);
  return r;
}

// Brings a signed width into 0..kMaxShortString before it becomes a size_t; a negative width
// converted directly would turn into a huge length.
int ClampWidth(int width) {
  if (width < 0) return 0;
  if (width > static_cast<int>(kMaxShortString)) return static_cast<int>(kMaxShortString);
  return width;
}

// Splits at the first c, which goes to neither side: "a/b/c" gives part "a" and s "b/c". Without
// c, part takes the whole text and s becomes empty, so a loop that runs until s is empty gets the
// last piece too.
void SplitAtCharImpl(std::string& part, std::string& s, char c) {
  std::size_t p = s.find(c);
  if (p == std::string::npos) {
    part = s;
    s.clear();
    return;
  }
  // The rest is copied out before part is written, so the result in s is still right when both
  // references name the same string.
  std::string rest = s.substr(p + 1);
  part = s.substr(0, p);
  s = std::move(rest);
}

// The sides are swapped compared with SplitAtCharImpl: part receives what follows the last c and s
// keeps what stands before it. "a/b/c" gives part "c" and s "a/b". Without c, the whole text again
// goes to part and s is emptied.
void SplitAtLastCharImpl(std::string& part, std::string& s, char c) {
  std::size_t p = s.rfind(c);
  if (p == std::string::npos) {
    part = s;
    s.clear();
    return;
  }
  std::string after = s.substr(p + 1);
  s.resize(p);
  part = std::move(after);
}

void SplitAtWidthImpl(std::string& part, std::string& s, std::size_t width) {
  if (s.size() <= width) {
    part = s;
    s.clear();
    return;
  }
  std::size_t take = width;
  // The search starts at width - 1, so the blank still fits within the width and stays at the end
  // of the front piece: "hello world foo" at width 8 finds the blank at index 5, giving "hello "
  // and "world foo". With no blank in reach the text is cut hard at width. A width of 0 takes
  // nothing and leaves a non-empty s unchanged, so a loop that splits until s is empty needs a
  // width of at least 1.
  if (width > 0) {
    std::size_t blank = s.rfind(' ', width - 1);
    if (blank != std::string::npos) take = blank + 1;
  }
  std::string front = s.substr(0, take);
  s.erase(0, take);
  part = std::move(front);
}

void AddTrailingSeparatorImpl(std::string& s, char c, bool shortForm) {
  // An empty text stays empty; adding a slash to it would turn "no directory" into the root.
  if (s.empty()) return;
  if (c == '/' || c == '\\') {
    // Either kind of slash counts as already present, whichever one was asked for, and the one
    // added is '/' even when c is a backslash.
    if (s.ends_with('/') || s.ends_with('\\')) return;
    s += '/';
  } else {
    if (s.back() == c) return;
    s += c;
  }
  Limit(s, shortForm);
}

void TrimSpacesImpl(std::string& s) {
  // NUL bytes count as padding along with blanks, at both ends; tabs are kept.
  auto isPad = [](char c) { return c == ' ' || c == '\0'; };
  std::size_t end = s.size();
  while (end > 0 && isPad(s[end - 1])) --end;
  std::size_t start = 0;
  while (start < end && isPad(s[start])) ++start;
  s = s.substr(start, end - start);
}

void CutAtCharImpl(std::string& s, char c) {
  std::size_t p = s.find(c);
  if (p != std::string::npos) s.resize(p);
}

void ReplaceCharsImpl(std::string& s, const CharSet& set, char c) {
  for (char& ch : s)
    if (set.has(static_cast<std::uint8_t>(ch))) ch = c;
}

std::string RemoveCharImpl(std::string& s, char c) {
  std::string r;
  r.reserve(s.size());
  for (char ch : s)
    if (ch != c) r += ch;
  s = r;
  return r;
}

// The replacement's k-th character takes the case of the k-th letter of the
// occurrence; the occurrence's other characters are passed over.
std::string CaseLike(std::string_view occurrence, std::string_view replacement) {
  std::string r(replacement);
  // k counts letters, not positions, so for occurrence "Ab-C" and replacement "xyzw" the letters
  // A, b and C shape x, y and z, giving "XyZw". Characters of the replacement beyond the last
  // letter keep their own case.
  std::size_t k = 0;
  for (char oc : occurrence) {
    if (!IsLetter(oc)) continue;
    if (k >= r.size()) break;
    r[k] = IsLower(oc) ? LowerChar(r[k]) : UpCase(r[k]);
    ++k;
  }
  return r;
}

void ReplaceNoCaseImpl(std::string& s, std::string_view find, std::string_view replacement,
                       bool keepCase, bool shortForm) {
  // An empty find would match at every position, so it is turned away first, here and in the
  // delete and cut functions below.
  if (find.empty()) return;
  const std::string upperFind = UpperAll(find);
  // A replacement that holds find would be found again at once: resume after
  // it instead of at the front, so the operation ends.
  const bool selfMatching = UpperAll(replacement).find(upperFind) != std::string::npos;
  // Starting again at the front catches matches formed by a replacement and the text before it:
  // with find "ab" and replacement "b", "aab" becomes "ab" and then "b". For a self-matching pair
  // such as "a" to "aa", from moves behind the inserted text instead.
  std::size_t from = 0;
  for (int round = 0; round < kMaxReplaceRounds; ++round) {
    if (from > s.size()) break;
    std::size_t p = UpperAll(s).find(upperFind, from);
    if (p == std::string::npos) break;
    std::string r = keepCase ? CaseLike(std::string_view(s).substr(p, find.size()), replacement)
                             : std::string(replacement);
    // s gets new contents in each round while replacement is read again in the next one, so
    // replacement must not be a view into s.
    s = s.substr(0, p) + r + s.substr(p + find.size());
    // The cut can leave s shorter than the resume position computed next; the check at the top of
    // the loop ends the search in that case.
    Limit(s, shortForm);
    from = selfMatching ? p + r.size() : 0;
  }
}

// Each search begins at the front, so an occurrence formed by closing the gap goes as well:
// deleting "ab" from "aabb" leaves "ab" and then nothing. The loop ends because s shrinks in every
// round.
void DeleteNoCaseImpl(std::string& s, std::string_view find) {
  if (find.empty()) return;
  const std::string upperFind = UpperAll(find);
  for (;;) {
    std::size_t p = UpperAll(s).find(upperFind);
    if (p == std::string::npos) break;
    s.erase(p, find.size());
  }
}

// Removes each occurrence together with the rest of its word and returns the removed pieces joined
// without a separator. With find "/foo", "one /foobar two" returns "/foobar" and leaves both
// blanks between "one" and "two". Characters of the same word before the occurrence stay in s.
std::string CutWordsNoCaseImpl(std::string& s, std::string_view find, bool shortForm) {
  std::string removed;
  if (find.empty()) return removed;
  const std::string upperFind = UpperAll(find);
  for (;;) {
    std::size_t p = UpperAll(s).find(upperFind);
    if (p == std::string::npos) break;
    // The word ends at the first blank after the occurrence, so a find that
    // starts with or holds a blank still removes at least itself.
    std::size_t blank = s.find(' ', p + find.size());
    std::size_t end = blank == std::string::npos ? s.size() : blank;
    removed += s.substr(p, end - p);
    s.erase(p, end - p);
  }
  Limit(removed, shortForm);
  return removed;
}

void DoubleCharImpl(std::string& s, char c, bool shortForm) {
  std::size_t i = 0;
  while ((i = s.find(c, i)) != std::string::npos) {
    s.insert(i, 1, c);
    Limit(s, shortForm);
    // Steps over the original and its copy; moving on by one would find the copy and double it
    // again without end. "a%b" becomes "a%%b" and the search goes on at the b.
    i += 2;
  }
}

}  // namespace

void CutToShortString(std::string& s) {
  if (s.size() > kMaxShortString) s.resize(kMaxShortString);
}

std::string ShortString(std::string_view s) {
  return std::string(s.substr(0, kMaxShortString));
}

CharSet MakeCharSet(std::string_view chars) {
  CharSet set{};
  // The cast keeps characters above 127 from becoming negative values where char is signed. The
  // lookups with has() cast the same way.
  for (char c : chars) set.add(static_cast<std::uint8_t>(c));
  return set;
}

// ---- Case ----

std::string UpperStr(std::string_view s) {
  std::string r = UpperAll(s);
  CutToShortString(r);
  return r;
}

std::string LowerStr(std::string_view s) {
  std::string r = LowerAll(s);
  CutToShortString(r);
  return r;
}

// Only A-Z is changed; bytes outside ASCII pass through untouched, whatever the locale.
char LowerChar(char c) { return IsUpper(c) ? static_cast<char>(c + ('a' - 'A')) : c; }
char LoCaseChar(char c) { return LowerChar(c); }
char UpCase(char c) { return IsLower(c) ? static_cast<char>(c - ('a' - 'A')) : c; }

bool SameTextNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpCase(a[i]) != UpCase(b[i])) return false;
  return true;
}

bool StartsNoCase(std::string_view s, std::string_view word) {
  return s.size() >= word.size() && SameTextNoCase(s.substr(0, word.size()), word);
}

bool ContainsNoCase(std::string_view s, std::string_view word) {
  // Adding on the left side avoids size() - word.size(), which would wrap around for a word longer
  // than s. An empty word counts as contained, even in an empty s, whereas Pos answers 0 for an
  // empty search text.
  for (std::size_t i = 0; i + word.size() <= s.size(); ++i)
    if (SameTextNoCase(s.substr(i, word.size()), word)) return true;
  return false;
}

std::string Cut(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// ---- Padding, filling and cutting ----

std::string PadLeft(std::string_view s, int width, char fill) {
  std::size_t w = static_cast<std::size_t>(ClampWidth(width));
  std::string r;
  if (s.size() < w) r.assign(w - s.size(), fill);
  r += s;
  // The resize cuts a text longer than the width at its end: "7" at width 3 with '0' gives "007",
  // but "abcd" at width 2 gives "ab". The hex readers below rely on getting exactly the width they
  // ask for.
  r.resize(w);
  return r;
}

std::string PadRight(std::string_view s, int width, char fill) {
  std::size_t w = static_cast<std::size_t>(ClampWidth(width));
  std::string r(s.substr(0, w));
  r.resize(w, fill);
  return r;
}

std::string PadLeftSpaces(std::string_view s, int width) {
  // Unlike PadLeft, a text longer than the width is kept whole, up to the short string limit.
  std::size_t w = static_cast<std::size_t>(ClampWidth(width));
  std::string r;
  if (s.size() < w) r.assign(w - s.size(), ' ');
  r += s;
  CutToShortString(r);
  return r;
}

std::string CharString(char c, std::int16_t n) {
  if (n <= 0) return {};
  return std::string(static_cast<std::size_t>(ClampWidth(n)), c);
}

std::string ZeroPad2(std::uint16_t n) { return PadLeft(NumToStr(n), 2, '0'); }

// Differs from AddTrailingSeparator in two ways: an empty text does receive the character, and '/'
// and '\' are not treated as equal.
void AppendCharIfMissing(std::string& s, char c) {
  if (!s.empty() && s.back() == c) return;
  s += c;
  CutToShortString(s);
}

void AddTrailingSeparator(std::string& s, char c) { AddTrailingSeparatorImpl(s, c, true); }

void TrimSpaces(std::string& s) {
  TrimSpacesImpl(s);
  CutToShortString(s);
}

std::string TrimCopy(std::string_view s) {
  std::string r(s);
  TrimSpaces(r);
  return r;
}

std::string TrimAtNul(std::string_view s) {
  std::size_t nul = s.find('\0');
  // Without a NUL, nul is npos and substr takes the whole text.
  return TrimCopy(s.substr(0, nul));
}

void CutAtChar(std::string& s, char c) {
  CutAtCharImpl(s, c);
  CutToShortString(s);
}

void StrToBuffer(std::string_view s, void* buffer, std::size_t size) {
  if (size == 0) return;
  // Clearing first leaves zeros behind a short text. A text of size bytes or more fills the buffer
  // completely, so no terminating NUL is then present and the reader must go by the size.
  std::memset(buffer, 0, size);
  std::size_t n = s.size() < size ? s.size() : size;
  // An empty view may carry a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n) std::memcpy(buffer, s.data(), n);
}

// ---- Searching ----

int LastCharPos(std::string_view s, char c) {
  std::size_t p = s.rfind(c);
  // A missing c gives the position just past the end rather than 0: looking for '/' in "abc"
  // returns 4. Callers must compare with the length to detect a miss.
  return static_cast<int>(p == std::string_view::npos ? s.size() + 1 : p + 1);
}

namespace {
// Index of the n-th c counted from the end, npos when there are fewer.
std::size_t NthFromEnd(std::string_view s, char c, int n) {
  std::size_t end = s.size();
  std::size_t p = std::string_view::npos;
  for (int k = 0; k < n; ++k) {
    // A match at index 0 leaves nothing to search; without this check, end - 1 would wrap to npos
    // and rfind would search the whole text again.
    if (end == 0) return std::string_view::npos;
    p = s.rfind(c, end - 1);
    if (p == std::string_view::npos) return p;
    end = p;
  }
  return p;
}
}  // namespace

// Returns the text behind the n-th c from the end: "a/b/c" with n = 2 gives "b/c". With fewer than
// n occurrences the whole text comes back, and with n of 0 or less nothing does.
std::string AfterLastChar(std::string_view s, char c, int n) {
  if (n <= 0) return {};
  std::size_t p = NthFromEnd(s, c, n);
  return ShortString(p == std::string_view::npos ? s : s.substr(p + 1));
}

// The counterpart of AfterLastChar, with the separator kept: "a/b/c" with n = 2 gives "a/". Too
// few occurrences again return the whole text, so in that case both functions give the same
// result.
std::string UpToLastChar(std::string_view s, char c, int n) {
  if (n <= 0) return ShortString(s);
  std::size_t p = NthFromEnd(s, c, n);
  return ShortString(p == std::string_view::npos ? s : s.substr(0, p + 1));
}

int FindUnescapedChar(std::string_view s, char c, const CharSet& escapes) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != c) {
      ++i;
      continue;
    }
    // A c followed by a character of escapes is skipped together with that character, so the
    // second one can't start a match of its own. For c '%' with '%' in escapes, "a%%b%c" passes
    // the pair and returns 5. A c at the very end has no follower and counts as unescaped.
    if (i + 1 < s.size() && escapes.has(static_cast<std::uint8_t>(s[i + 1]))) {
      i += 2;
      continue;
    }
    return static_cast<int>(i + 1);
  }
  return 0;
}

int Pos(std::string_view sub, std::string_view s) {
  if (sub.empty()) return 0;
  std::size_t p = s.find(sub);
  return p == std::string_view::npos ? 0 : static_cast<int>(p + 1);
}

int PosWild(std::string_view s, std::string_view pattern) {
  if (pattern.find('?') == std::string_view::npos) return Pos(pattern, s);
  if (pattern.size() > s.size()) return 0;
  // Every start position is tried, so a failed partial match does not hide
  // a match that begins inside it ('aaxb' holds 'ax?' at 2).
  for (std::size_t start = 0; start + pattern.size() <= s.size(); ++start) {
    std::size_t j = 0;
    while (j < pattern.size() && (pattern[j] == '?' || pattern[j] == s[start + j])) ++j;
    if (j == pattern.size()) return static_cast<int>(start + 1);
  }
  return 0;
}

// ---- Splitting ----

void SplitAtChar(std::string& part, std::string& s, char c) {
  SplitAtCharImpl(part, s, c);
  CutToShortString(part);
  CutToShortString(s);
}

void SplitAtLastChar(std::string& part, std::string& s, char c) {
  SplitAtLastCharImpl(part, s, c);
  CutToShortString(part);
  CutToShortString(s);
}

void SplitAtWidth(std::string& part, std::string& s, int width) {
  SplitAtWidthImpl(part, s, static_cast<std::size_t>(ClampWidth(width)));
  CutToShortString(part);
  CutToShortString(s);
}

// ---- Numbers ----

std::string NumToStr(std::int32_t n) { return std::to_string(n); }

// Accepts leading blanks and tabs, one sign and then digits to the very end; anything else,
// including trailing blanks or a lone sign, gives 0.
std::int32_t StrToNum(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return 0;
  std::int64_t value = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    // Allows one more than the largest positive value so that "-2147483648" gets through; the
    // check after negation then rejects the same digits without a minus. Stopping here also keeps
    // value from overflowing on long digit strings.
    if (value > 2147483648LL) return 0;  // beyond either end of the range
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return 0;
  return static_cast<std::int32_t>(value);
}

std::string NumToStrSep(std::int32_t n) {
  // Only the digits are grouped; a sign stays in front.
  std::int64_t v = n;
  bool negative = v < 0;
  // The negation is done in 64 bits because the smallest 32-bit value has no positive counterpart
  // in 32 bits.
  std::string digits = std::to_string(negative ? -v : v);
  std::string r;
  std::size_t copied = 0;
  for (std::size_t i = digits.size(); i-- > 0;) {
    r.insert(r.begin(), digits[i]);
    ++copied;
    // Digits are inserted from the right, with a comma after every third: 1234567 becomes
    // "1,234,567". The test on i prevents a leading comma when the digit count is a multiple of
    // three, as in 123.
    if (copied % 3 == 0 && i != 0) r.insert(r.begin(), ',');
  }
  if (negative) r.insert(r.begin(), '-');
  return r;
}

std::string RealToStr(double x) {
  // The largest double has 309 digits before the point, so sign, point and two decimals fit as
  // well.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 2);
  std::string r(buf, res.ec == std::errc() ? res.ptr : buf);
  // Keeps the first 12 characters, so long values lose decimals first: 1234567890.5 is formatted
  // as "1234567890.50" and returned as "1234567890.5".
  if (r.size() > 12) r.resize(12);
  return r;
}

double StrToReal(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  s.remove_prefix(i);
  // The sign is taken off by hand because from_chars doesn't accept a leading '+'. A second sign
  // then fails the digit scan, so "--5" gives 0.
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only plain decimal forms: from_chars would also take "inf" and "nan".
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t j = 0, mantissaDigits = 0;
  while (j < s.size() && isDigit(s[j])) ++j, ++mantissaDigits;
  if (j < s.size() && s[j] == '.') {
    ++j;
    while (j < s.size() && isDigit(s[j])) ++j, ++mantissaDigits;
  }
  // Digits on either side of the point are enough, so "5." and ".5" are both read, while "." alone
  // gives 0.
  if (mantissaDigits == 0) return 0;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    ++j;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    std::size_t expDigits = 0;
    while (j < s.size() && isDigit(s[j])) ++j, ++expDigits;
    if (expDigits == 0) return 0;
  }
  if (j != s.size()) return 0;
  double value = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // Catches values outside the range of a double, such as "1e999", which pass the scan above but
  // can't be represented.
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return 0;
  return negative ? -value : value;
}

// Exactly two digits are required, so "5" and "+5" fail; value is left untouched on failure.
bool TwoDigits(std::string_view s, int& value) {
  if (s.size() != 2 || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return false;
  value = (s[0] - '0') * 10 + (s[1] - '0');
  return true;
}

std::string HexByte(std::uint8_t b) {
  return std::string{kHexDigits[b >> 4], kHexDigits[b & 15]};
}

std::string HexWord(std::uint16_t w) {
  return HexByte(static_cast<std::uint8_t>(w >> 8)) + HexByte(static_cast<std::uint8_t>(w & 0xFF));
}

std::string HexLong(std::uint32_t l) {
  return HexWord(static_cast<std::uint16_t>(l >> 16)) +
         HexWord(static_cast<std::uint16_t>(l & 0xFFFF));
}

// Maps '0'-'9' to 0-9 and letters of either case from 10 up: 'a' becomes 'A', 65 - 55 = 10. Other
// characters aren't rejected and give meaningless values, so check the text with IsHexText
// beforehand.
std::uint8_t HexDigitValue(char c) {
  unsigned char u = static_cast<unsigned char>(UpCase(c));
  return static_cast<std::uint8_t>(u > '9' ? u - 55 : u - 48);
}

std::uint8_t HexToByte(std::string_view s) {
  // A short text gets zeros in front and a long one counts by its first two characters: "F" reads
  // as 15 and "1A2" as 0x1A. HexToWord and HexToLong do the same with four and eight.
  std::string p = PadLeft(s, 2, '0');
  return static_cast<std::uint8_t>((16u * HexDigitValue(p[0]) + HexDigitValue(p[1])) & 0xFF);
}

std::uint16_t HexToWord(std::string_view s) {
  std::string p = PadLeft(s, 4, '0');
  std::string_view v(p);
  return static_cast<std::uint16_t>((HexToByte(v.substr(0, 2)) << 8) | HexToByte(v.substr(2, 2)));
}

std::uint32_t HexToLong(std::string_view s) {
  std::string p = PadLeft(s, 8, '0');
  std::string_view v(p);
  return (static_cast<std::uint32_t>(HexToWord(v.substr(0, 4))) << 16) | HexToWord(v.substr(4, 4));
}

// An empty text passes as well, and the hex readers turn it into 0.
bool IsHexText(std::string_view s) {
  for (char c : s) {
    char u = UpCase(c);
    if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'F'))) return false;
  }
  return true;
}

std::string Base32Text(std::uint32_t v) {
  std::string r(6, '0');
  // Six digits of five bits cover the low 30 bits, highest group first; the top two bits of v are
  // dropped. For example, 33 is 1 * 32 + 1 and gives "000011".
  for (int i = 0; i < 6; ++i) r[static_cast<std::size_t>(i)] = kBase32Digits[(v >> (25 - 5 * i)) & 31];
  return r;
}

// ---- Replacing and removing ----

void ReplaceChars(std::string& s, const CharSet& set, char c) {
  ReplaceCharsImpl(s, set, c);
  CutToShortString(s);
}

std::string RemoveChar(std::string& s, char c) {
  // Removal comes before the cut, so characters from behind the limit can move up into the result.
  RemoveCharImpl(s, c);
  CutToShortString(s);
  return s;
}

void ReplaceNoCase(std::string& s, std::string_view find, std::string_view replacement,
                   bool keepCase) {
  CutToShortString(s);
  ReplaceNoCaseImpl(s, find, replacement, keepCase, true);
}

void DeleteNoCase(std::string& s, std::string_view find) {
  // Cutting first settles which characters take part; a cut after the deletion would let text from
  // behind the limit move up.
  CutToShortString(s);
  DeleteNoCaseImpl(s, find);
}

std::string CutWordsNoCase(std::string& s, std::string_view find) {
  CutToShortString(s);
  return CutWordsNoCaseImpl(s, find, true);
}

void DoubleChar(std::string& s, char c) {
  CutToShortString(s);
  DoubleCharImpl(s, c, true);
}

// ---- Integer helpers ----

std::int32_t MaxLong(std::int32_t a, std::int32_t b) { return a > b ? a : b; }
std::int32_t MinLong(std::int32_t a, std::int32_t b) { return a < b ? a : b; }

std::int32_t ClampToInt32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int32_t IntPower(std::int32_t base, std::int32_t exponent) {
  // Unsigned arithmetic gives the 32-bit wrap-around without signed overflow;
  // squaring gives the same product as repeated multiplication modulo 2^32
  // without two thousand million rounds for a large exponent.
  std::uint32_t r = 1;
  std::uint32_t b = static_cast<std::uint32_t>(base);
  // A zero or negative exponent skips the loop and gives 1. For 3 to the 5th, the bits of 5 (101)
  // multiply in 3 and 81, giving 243.
  for (std::uint32_t e = exponent > 0 ? static_cast<std::uint32_t>(exponent) : 0; e != 0; e >>= 1) {
    if (e & 1) r *= b;
    b *= b;
  }
  return static_cast<std::int32_t>(r);
}

// ---- Texts of any length ----

namespace longtext {
// Same names as the short forms above, so the namespace a caller uses decides whether long text is
// cut.
std::string UpperStr(std::string_view s) { return UpperAll(s); }
std::string LowerStr(std::string_view s) { return LowerAll(s); }
void ReplaceChars(std::string& s, const CharSet& set, char c) { ReplaceCharsImpl(s, set, c); }
void SplitAtChar(std::string& part, std::string& s, char c) { SplitAtCharImpl(part, s, c); }
void SplitAtLastChar(std::string& part, std::string& s, char c) {
  SplitAtLastCharImpl(part, s, c);
}
void AddTrailingSeparator(std::string& s, char c) { AddTrailingSeparatorImpl(s, c, false); }
void TrimSpaces(std::string& s) { TrimSpacesImpl(s); }
void CutAtChar(std::string& s, char c) { CutAtCharImpl(s, c); }
// Takes a size_t and hands it on without ClampWidth, so lines wider than a short string are
// possible.
void SplitAtWidth(std::string& part, std::string& s, std::size_t width) {
  SplitAtWidthImpl(part, s, width);
}
std::string RemoveChar(std::string& s, char c) { return RemoveCharImpl(s, c); }
void ReplaceNoCase(std::string& s, std::string_view find, std::string_view replacement,
                   bool keepCase) {
  ReplaceNoCaseImpl(s, find, replacement, keepCase, false);
}
void DeleteNoCase(std::string& s, std::string_view find) { DeleteNoCaseImpl(s, find); }
std::string CutWordsNoCase(std::string& s, std::string_view find) {
  return CutWordsNoCaseImpl(s, find, false);
}
void DoubleChar(std::string& s, char c) { DoubleCharImpl(s, c, false); }
}  // namespace longtext

}  // namespace veldra
