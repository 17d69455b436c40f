#pragma once
// Zero-terminated text buffers (module TextBuffers). File descriptions run to
// 2000 characters over several CR-separated lines, far beyond a short string,
// so they live in caller-owned buffers. The bounded operations take a limit:
// the text's length afterwards must stay below it, and the buffer must hold
// at least limit bytes. A small pattern language finds, deletes or replaces
// the colour and macro codes of BBS packages in such texts.
//
// Pattern elements: '?' any one character; '*' a skip up to what the next
// element accepts (to the end of the text when it is last); '[...]' a set,
// '^' right after '[' negating it and 'a..z' between two members adding a
// range; a set followed by '*' a run of one or more of its characters; any
// other character itself (case counts). A '[' without a later ']' accepts
// any one character. A failed partial match restarts at the character after
// its first one; an empty pattern matches nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/byteset.h"
#include "foundation/packed.h"

namespace veldra {

// The description buffer of records: up to 2000 characters and the NUL.
struct StringRecord {
  char data[2001];

  // The text, made safe first: a stored buffer without its NUL (a corrupt
  // record) reads as its first 2000 characters.
  char* text() {
    data[sizeof(data) - 1] = '\0';
    return data;
  }
  std::size_t length() const;
  std::string_view view() const { return std::string_view(data, length()); }
};
VELDRA_RECORD(StringRecord, 2001);
inline constexpr std::uint16_t kStringRecordLimit = 2001;

// The large work buffer: up to 32000 characters and the NUL.
struct lStringRecord {
  char data[32001];
  char* text() {
    data[sizeof(data) - 1] = '\0';
    return data;
  }
};
static_assert(sizeof(lStringRecord) == 32001);
inline constexpr std::uint16_t kLStringRecordLimit = 32001;

// Appends s when the new length stays below limit; false (text unchanged)
// otherwise.
bool AppendToText(char* text, std::string_view s, std::uint16_t limit);
// Inserts s at offset (at or past the end: appends) when the new length
// stays below limit; false (text unchanged) otherwise.
bool InsertIntoText(char* text, std::string_view s, std::size_t offset, std::uint16_t limit);
// Removes count characters at offset, cut to what follows offset.
void DeleteFromText(char* text, std::size_t offset, std::size_t count);
// Trailing, then leading blanks (not TABs).
void TrimText(char* text);
// The first 255 characters.
std::string TextToStr(const char* text);
// Every a becomes b (a is never NUL).
void ReplaceCharInText(char* text, char a, char b);
// Drops the characters of set and joins what they separated with one blank;
// a dropped LF cancels the join, leading CRs vanish.
void StripTextChars(char* text, const ByteSet& set);
// Moves the first display line (up to a CR, or at most width characters cut
// at the last blank) from text into line. width 1..255.
void CutTextLine(std::string& line, char* text, int width);

// Deletes every match; the result is always false (callers test nothing).
bool DeleteTextMatches(char* text, std::string_view pattern);
// Replaces every match by replacement; where limit refuses the replacement
// the match is only deleted.
void ReplaceTextMatches(char* text, std::string_view pattern, std::string_view replacement,
                        std::uint16_t limit);
// Removes each occurrence of s with the rest of its word (up to a blank, a CR
// or the end).
void DeleteTextWords(char* text, std::string_view s);

// ---- For tests ----

// Offset of the first s in text; -1 when none (or s is empty).
int PosInText(const char* text, std::string_view s);
// The first match of pattern at or after offset start: true with start and
// length set; false with both unchanged.
bool FindTextMatch(const char* text, std::string_view pattern, int& start, int& length);

}  // namespace veldra
