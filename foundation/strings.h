#pragma once
// The suite's text toolkit (module StringHelpers, with the string helpers of
// DosStubs and three integer helpers).
//
// Texts are byte strings in code page 437. The operations are defined on the
// system's short strings: every text they build is cut at 255 characters
// through CutToShortString, and no operation fails on length. Only the ASCII
// letters have a case; no locale is consulted. Positions count from 1, 0
// meaning "not found" unless an operation says otherwise.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/byteset.h"

namespace veldra {

// The capacity of a short string.
inline constexpr std::size_t kMaxShortString = 255;

// The one place where short-string results are cut to their capacity.
void CutToShortString(std::string& s);
std::string ShortString(std::string_view s);

// A 256-member set of characters: character c is bit c mod 8 of byte c div 8.
using CharSet = ByteSet;
// A set holding each character of chars.
CharSet MakeCharSet(std::string_view chars);

// ---- Case (ASCII letters only) ----
std::string UpperStr(std::string_view s);
std::string LowerStr(std::string_view s);
char LowerChar(char c);
char UpCase(char c);  // 'a'..'z' to 'A'..'Z', everything else unchanged
// The same texts but for the case of their ASCII letters.
bool SameTextNoCase(std::string_view a, std::string_view b);
// s begins with, or holds somewhere, word in any case of its ASCII letters;
// an empty word is at the start of every text.
bool StartsNoCase(std::string_view s, std::string_view word);
bool ContainsNoCase(std::string_view s, std::string_view word);

// ---- Padding, filling and cutting (widths 0..255) ----
// Fills before s up to width, then keeps the first width characters, so a
// longer text loses its end ('12345' to width 2 is '12').
std::string PadLeft(std::string_view s, int width, char fill);
std::string PadRight(std::string_view s, int width, char fill);
// Blanks before s up to width; never cuts.
std::string PadLeftSpaces(std::string_view s, int width);
// Two-digit decimal text by PadLeft: 7 gives '07', 123 gives '12'.
std::string ZeroPad2(std::uint16_t n);
// An empty s stays empty. For '/' or '\\' either separator already at the end
// counts; '/' is what gets appended.
void AddTrailingSeparator(std::string& s, char c);
// The first n characters of s, or all of s when it is shorter (a longer n is
// no short string's cut: the text keeps up to n characters).
std::string Cut(std::string_view s, std::size_t n);
// A blank or a tab: the white space of configuration and list lines.
bool IsBlank(char c);
// Removes blanks and NUL characters at both ends.
void TrimSpaces(std::string& s);
std::string TrimCopy(std::string_view s);
// Cuts before the first NUL, then trims as TrimSpaces.
std::string TrimAtNul(std::string_view s);
// Removes the first c and everything after it.
void CutAtChar(std::string& s, char c);
// Zero-fills size bytes of buffer, then copies at most size characters of s.
void StrToBuffer(std::string_view s, void* buffer, std::size_t size);

// ---- Searching ----
// The text up to and including the n-th c from the end; all of s when there
// are fewer than n or n is 0.
std::string UpToLastChar(std::string_view s, char c, int n);
// The first c that is not directly followed by a member of escapes (an
// escaped c is skipped together with its follower); 0 when none.
int FindUnescapedChar(std::string_view s, char c, const CharSet& escapes);
// Plain first position of sub in s (0 when absent or sub is empty).
int Pos(std::string_view sub, std::string_view s);

// ---- Splitting ----
// part = text before the first c, s = text after it; without c part = s and
// s becomes empty.
void SplitAtChar(std::string& part, std::string& s, char c);

// ---- Numbers, hexadecimal and base-32 ----
std::string NumToStr(std::int32_t n);
// Decimal only (leading blanks and a sign allowed); anything that is not
// wholly a number in the signed 32-bit range gives 0.
std::int32_t StrToNum(std::string_view s);
// ',' between groups of three digits: 1234567 gives '1,234,567'.
std::string NumToStrSep(std::int32_t n);
// Exactly two decimals, at most 12 characters ('1234567890.12' is cut to
// '1234567890.1').
std::string RealToStr(double x);
// A decimal floating-point text (leading blanks allowed); 0 when unreadable.
double StrToReal(std::string_view s);
// Exactly two decimal digits as a number 0..99; false (value untouched) for
// anything else, a blank or a sign included.
bool TwoDigits(std::string_view s, int& value);
std::string HexWord(std::uint16_t w);
std::string HexLong(std::uint32_t l);
// No digit check: above '9' gives the upper-cased code minus 55, else minus 48.
std::uint8_t HexDigitValue(char c);
std::uint16_t HexToWord(std::string_view s);
std::uint32_t HexToLong(std::string_view s);
bool IsHexText(std::string_view s);  // true for ''
// Six base-32 digits of the low 30 bits, most significant first.
std::string Base32Text(std::uint32_t v);

// ---- Replacing and removing ----
void ReplaceChars(std::string& s, const CharSet& set, char c);
std::string RemoveChar(std::string& s, char c);
// Replaces every occurrence of find (any case). With keepCase the letters of
// the replacement take the case of the letters of the occurrence
// ('%Ddd%' with 'sun' gives 'Sun').
void ReplaceNoCase(std::string& s, std::string_view find, std::string_view replacement,
                   bool keepCase);

// ---- Integer helpers ----
// v held to the signed 32-bit range, for counts and offsets stored in 32 bits.
std::int32_t ClampToInt32(std::int64_t v);

// ---- For tests ----

std::uint8_t HexToByte(std::string_view s);
char LoCaseChar(char c);  // the DosStubs name of LowerChar
// n copies of c: 0 or less gives '', more than 255 gives 255 copies.
std::string CharString(char c, std::int16_t n);
void AppendCharIfMissing(std::string& s, char c);
// Position of the last c; the length of s plus one when c does not occur.
int LastCharPos(std::string_view s, char c);
// The text after the n-th c counted from the end; all of s when there are
// fewer than n; '' when n is 0.
std::string AfterLastChar(std::string_view s, char c, int n);
// First position of pattern in s, '?' matching any character; 0 when absent.
int PosWild(std::string_view s, std::string_view pattern);
// part = text after the last c, s = text before it; without c part = s and s
// becomes empty.
void SplitAtLastChar(std::string& part, std::string& s, char c);
// Takes off the front of s up to and including the last blank at or before
// position width, or the first width characters when there is no such blank.
void SplitAtWidth(std::string& part, std::string& s, int width);
std::string HexByte(std::uint8_t b);
void DeleteNoCase(std::string& s, std::string_view find);
// Removes each occurrence of find with the rest of its word (up to the next
// blank) and returns the removed pieces joined.
std::string CutWordsNoCase(std::string& s, std::string_view find);
// Doubles every c ('a%b' with '%' gives 'a%%b').
void DoubleChar(std::string& s, char c);
std::int32_t MaxLong(std::int32_t a, std::int32_t b);
std::int32_t MinLong(std::int32_t a, std::int32_t b);
// base multiplied by itself exponent times, wrapping at 32 bits; 1 for an
// exponent of 0 or less.
std::int32_t IntPower(std::int32_t base, std::int32_t exponent);

// Forms of the same operations for texts of any length: nothing is cut at
// 255 and the case-insensitive searches see the whole text.
namespace longtext {
std::string UpperStr(std::string_view s);
std::string LowerStr(std::string_view s);
void ReplaceChars(std::string& s, const CharSet& set, char c);
void SplitAtChar(std::string& part, std::string& s, char c);
void SplitAtLastChar(std::string& part, std::string& s, char c);
void AddTrailingSeparator(std::string& s, char c);
void TrimSpaces(std::string& s);
void CutAtChar(std::string& s, char c);
void SplitAtWidth(std::string& part, std::string& s, std::size_t width);
std::string RemoveChar(std::string& s, char c);
void ReplaceNoCase(std::string& s, std::string_view find, std::string_view replacement,
                   bool keepCase);
void DeleteNoCase(std::string& s, std::string_view find);
std::string CutWordsNoCase(std::string& s, std::string_view find);
void DoubleChar(std::string& s, char c);
}  // namespace longtext

}  // namespace veldra
