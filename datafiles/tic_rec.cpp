/*
 * Turns the text lines of a TIC file into fields of a TICrec. SplitTicLine takes a line apart,
 * then ApplyTicLine picks the field by keyword and passes numbers through the value functions,
 * which answer 0 for malformed text instead of failing. Path and seen-by entries are not handled
 * there and have their own appenders. The record must be zeroed before the first line, because the
 * appenders continue from the counts and text already in it.
 */
#include "datafiles/tic_rec.h"

#include <cstring>

#include "foundation/strings.h"
namespace veldra {

namespace {


std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool HexDigit(char c, unsigned& v) {
  if (c >= '0' && c <= '9') v = static_cast<unsigned>(c - '0');
  else if (c >= 'a' && c <= 'f') v = static_cast<unsigned>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F') v = static_cast<unsigned>(c - 'A' + 10);
  else return false;
  return true;
}

// Appends after a separator, cutting at the field's capacity.
template <std::size_t N>
void AppendCut(PStr<N>& field, std::string_view sep, std::string_view text) {
  std::string s = field.str();
  if (!s.empty()) s.append(sep);
  s.append(text);
  field.assign(s);
}

}  // namespace

// A line "Desc:  My file" gives DESC and "My file". On false, out is untouched, since its fields
// are set only once a keyword is known to exist.
bool SplitTicLine(std::string_view line, TicLine& out) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  std::size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  line.remove_prefix(start);
  std::size_t blank = 0;
  while (blank < line.size() && !IsBlank(line[blank])) ++blank;
  std::string_view key = line.substr(0, blank);
  if (!key.empty() && key.back() == ':') key.remove_suffix(1);
  if (key.empty()) return false;
  out.keyword = longtext::UpperStr(key);
  // Exactly one blank is skipped, so LDESC keeps its indentation: "LDesc" with three blanks before
  // "x" gives two blanks and "x".
  std::string_view value = blank < line.size() ? line.substr(blank + 1) : std::string_view();
  out.value = std::string(out.keyword == "LDESC" ? value : Trim(value));
  return true;
}

// "1a2b" becomes "00001A2B". Every digit is checked before crc is assigned, so a refusal leaves it
// as it was.
bool NormaliseTicCrc(std::string_view value, std::string& crc) {
  if (value.empty() || value.size() > 8) return false;
  unsigned d;
  for (char c : value)
    if (!HexDigit(c, d)) return false;
  crc = std::string(8 - value.size(), '0') + longtext::UpperStr(value);
  return true;
}

// "-12.5" runs through 1, 12 and 12.5 and returns -0.125. A sign or point without a digit gives 0.
double TicCostValue(std::string_view value) {
  // Plain decimal notation only: a sender's text never reaches strtod's
  // locale, hex or infinity forms.
  if (value.empty()) return 0.0;
  std::size_t i = 0;
  bool neg = false;
  if (value[i] == '+' || value[i] == '-') neg = value[i++] == '-';
  double whole = 0, scale = 1;
  bool digits = false, point = false;
  for (; i < value.size(); ++i) {
    char c = value[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      if (point) {
        scale /= 10;
        whole += (c - '0') * scale;
      } else {
        whole = whole * 10 + (c - '0');
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return 0.0;
    }
  }
  if (!digits || whole > 1e300) return 0.0;
  return (neg ? -whole : whole) / 100.0;
}

std::int32_t TicDecimalValue(std::string_view value) {
  if (value.empty()) return 0;
  std::size_t i = 0;
  bool neg = false;
  if (value[0] == '+' || value[0] == '-') neg = value[i++] == '-';
  if (i == value.size()) return 0;
  std::int64_t v = 0;
  for (; i < value.size(); ++i) {
    char c = value[i];
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
    // Checked at each digit so that a long number cannot overflow v. The limit is one above the
    // largest positive result to let -2147483648 through; a positive 2147483648 is dropped below.
    if (v > 2147483648LL) return 0;
  }
  if (neg) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return 0;
  return static_cast<std::int32_t>(v);
}

// Eight digits fill all 32 bits, so "FFFFFFFF" comes back as -1.
std::int32_t TicHexValue(std::string_view value) {
  if (value.empty() || value.size() > 8) return 0;
  std::uint32_t v = 0;
  unsigned d;
  for (char c : value) {
    if (!HexDigit(c, d)) return 0;
    v = (v << 4) | d;
  }
  return static_cast<std::int32_t>(v);
}

bool TicToValueTaken(std::string_view value) { return value.find(',') == std::string_view::npos; }

bool AppendTicLongDesc(TICrec& tic, std::string_view line) {
  std::size_t len = ::strnlen(tic.LDesc, kStringRecordSize);
  if (len >= kStringRecordSize) len = kStringRecordSize - 1;  // a corrupt record without NUL
  // The CR counts only when text is already there. With 1990 characters held, a line of 9 makes
  // 2000 and fits; one of 10 is refused whole.
  std::size_t need = (len ? 1 : 0) + line.size();
  if (len + need > kStringRecordSize - 1) return false;
  if (len) tic.LDesc[len++] = '\r';
  std::memcpy(tic.LDesc + len, line.data(), line.size());
  tic.LDesc[len + line.size()] = '\0';
  return true;
}

bool AddTicPath(TICrec& tic, std::string_view line) {
  if (tic.PathCount >= kTicMaxPath) return false;
  auto& slot = tic.Path[tic.PathCount];
  // Clears the whole slot so that no old bytes stay behind a shorter text.
  ZeroRecord(slot);
  slot.assign(line);
  tic.PathCount = static_cast<std::uint8_t>(tic.PathCount + 1);
  return true;
}

bool AddTicSeenBy(TICrec& tic, const netaddress& address) {
  int count = tic.SeenByCount.get();
  // Keeps the search and the store below inside the array should the record hold a larger count.
  if (count > kTicMaxSeenBy) count = kTicMaxSeenBy;
  for (int i = 0; i < count; ++i) {
    const netaddress& a = tic.SeenBy[i];
    if (a.zone.get() == address.zone.get() && a.net.get() == address.net.get() &&
        a.node.get() == address.node.get() && a.point.get() == address.point.get())
      return false;
  }
  if (count >= kTicMaxSeenBy) return false;
  tic.SeenBy[count] = address;
  tic.SeenByCount.set(static_cast<std::uint16_t>(count + 1));
  return true;
}

// DESC and LDESC accumulate over repeated lines, while for the other text and number fields a
// later line replaces the earlier one. True means that the keyword is known, not that its value
// was stored.
bool ApplyTicLine(TICrec& tic, const TicLine& line) {
  const std::string& k = line.keyword;
  const std::string& v = line.value;
  if (k == "AREA") tic.Area.assign(UpperStr(v));
  else if (k == "FILE") tic.FileName.assign(UpperStr(v));
  else if (k == "DESC") AppendCut(tic.Desc, " ", v);
  else if (k == "LDESC") AppendTicLongDesc(tic, v);
  else if (k == "CRC") {
    std::string crc;
    if (NormaliseTicCrc(v, crc)) tic.Crc.assign(crc);
    // Kept in a form that never equals a computed CRC, so the check refuses the
    // file; an over-long value is not cut into a valid-looking one.
    else tic.Crc.assign(v.size() <= 8 ? UpperStr(v) : std::string("INVALID!"));
  } else if (k == "PW") tic.Pw.assign(UpperStr(v));
  else if (k == "HATCH") tic.Hatch = true;
  else if (k == "PTH") tic.Pth.assign(v);
  else if (k == "SIZE") tic.Size.set(TicDecimalValue(v));
  else if (k == "REPLACES") tic.ReplacesName.assign(UpperStr(v));
  else if (k == "MAGIC") tic.MagicName.assign(UpperStr(v));
  else if (k == "CREATED") tic.CreatedBy.assign(v);
  else if (k == "RELEASE") tic.Release.set(TicDecimalValue(v));
  else if (k == "AREADESC") tic.AreaDesc.assign(v);
  else if (k == "COST") tic.Cost.set(TicCostValue(v));
  else if (k == "HATCHSEC") tic.HatchSec.set(TicHexValue(v));
  else if (k == "COPYFILEONLY") {
    // Takes effect only when a HATCH line came earlier.
    if (tic.Hatch) tic.CopyFileOnly = true;
  } else
    return false;
  return true;
}

}  // namespace veldra
