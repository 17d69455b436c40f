/*
 * Compares, matches, reads and prints 4D addresses and masks. Both text readers end in
 * ReadAddressPart, which refuses numbers beyond 16 bits. ParseNodeAddress cuts its text with
 * SplitAddressText and fills gaps from a default, while ParseNetAddress has its own cutting rules
 * and stores wildcards as negative numbers. MatchNetAddressMask tests those numbers and the mask
 * print functions turn them back into text. No state is kept between calls.
 */
#include "foundation/netaddr.h"

#include <cstddef>

namespace veldra {

namespace {

// Reads a part text as a mask field. Numbers above 32767 keep their 16-bit
// pattern (so they read as prefix masks, as the stored field always has);
// anything beyond 16 bits is a failure rather than a silently wrapped value.
bool ReadPart(std::string_view s, std::int16_t& out) {
  // Blanks are skipped only in front of the sign; one after it makes the part unreadable.
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  const AddressPart digits = ReadAddressPart(s.substr(i));
  if (!digits.valid) return false;
  const std::uint32_t v = digits.value;
  if (negative) {
    // 32768 is still allowed, because -32768 fits in 16 bits.
    if (v > 32768) return false;
    out = static_cast<std::int16_t>(-static_cast<std::int32_t>(v));
  } else {
    // 40000, for example, is stored as -25536, which is 40000 - 65536.
    out = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
  }
  return true;
}

int DecimalDigits(std::uint32_t v) {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

std::string Num(long v) { return std::to_string(v); }

}  // namespace

bool CompareNetAddress(const netaddress& a, const netaddress& b) {
  return a.zone.get() == b.zone.get() && a.net.get() == b.net.get() && a.node.get() == b.node.get() &&
         a.point.get() == b.point.get();
}

// Entries with zone 0 are compared like the others and do not end the search, so count must cover
// the filled entries only. A negative count finds nothing.
bool NetAddressInList(const netaddress& a, const netaddress* list, int count) {
  if (list == nullptr) return false;
  if (count > 255) count = 255;
  for (int i = 0; i < count; ++i)
    if (CompareNetAddress(a, list[i])) return true;
  return false;
}

// Matches a prefix by dropping low digits of the value until it is no longer than the mask number.
// For -502, 5020 becomes 502 and matches, while 50 is already shorter and fails.
bool MatchNetAddressPart(std::uint16_t value, std::int16_t maskPart) {
  if (maskPart >= 0) return value == static_cast<std::uint16_t>(maskPart);
  // Widened before the sign change, since 32768 does not fit in a signed 16-bit number.
  std::uint32_t n = static_cast<std::uint32_t>(-static_cast<std::int32_t>(maskPart));
  std::uint32_t v = value;
  int k = DecimalDigits(v), m = DecimalDigits(n);
  for (; k > m; --k) v /= 10;
  return v == n;
}

int MatchNetAddressMask(const netaddressspec& mask, const netaddress& a) {
  const std::int16_t parts[4] = {mask.zone.get(), mask.net.get(), mask.node.get(), mask.point.get()};
  const std::uint16_t values[4] = {a.zone.get(), a.net.get(), a.node.get(), a.point.get()};
  int wild = 0;
  for (int i = 0; i < 4; ++i) {
    // -1 has to be caught here, because MatchNetAddressPart would take it for the prefix 1.
    if (parts[i] == -1) {
      ++wild;
      continue;
    }
    if (!MatchNetAddressPart(values[i], parts[i])) return -1;
  }
  if (wild == 4) return 0;
  return wild > 0 ? 1 : 2;
}

AddressPart ReadAddressPart(std::string_view text) {
  AddressPart part;
  if (text.empty()) return part;
  std::uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return part;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so n never exceeds 655359 and cannot overflow, however long the
    // text is.
    if (n > 65535) {
      part.tooLarge = true;
      return part;
    }
  }
  part.valid = true;
  part.value = static_cast<std::uint16_t>(n);
  return part;
}

// The parts are views into text, which must outlive them. Each separator is sought in what the
// step before left over, so "2:5020" gives zone 2 and node 5020 without a net.
AddressText SplitAddressText(std::string_view text) {
  AddressText parts;
  std::string_view rest = text;
  if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    parts.zone = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
  }
  if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
    parts.net = rest.substr(0, slash);
    rest.remove_prefix(slash + 1);
  }
  if (const std::size_t dot = rest.find('.'); dot != std::string_view::npos) {
    parts.node = rest.substr(0, dot);
    parts.point = rest.substr(dot + 1);
  } else {
    parts.node = rest;
  }
  return parts;
}

// With the default 2:5020/10.4, "11" gives 2:5020/11 with point 0, while "11." has an empty point
// text and takes point 4.
netaddress ParseNodeAddress(std::string_view text, const netaddress& def) {
  const AddressText t = SplitAddressText(text);
  auto part = [](std::optional<std::string_view> s, std::uint16_t fallback) {
    const AddressPart p = s ? ReadAddressPart(*s) : AddressPart{};
    return p.valid ? p.value : fallback;
  };
  return MakeNetAddress(part(t.zone, def.zone.get()), part(t.net, def.net.get()), part(t.node, def.node.get()),
                        t.point ? part(t.point, def.point.get()) : 0);
}

// Cuts the text into four part texts first, then turns each into a number. Parts missing on the
// left become -2, the mark for a default: "2/3" gives -2, 2, 3, 0 and ".4" gives -2, -2, -2, 4.
int ParseNetAddress(std::string_view text, netaddressspec& mask) {
  if (text.empty()) return 0;
  char first = text[0];
  if (!((first >= '0' && first <= '9') || first == '*' || first == '.')) return 0;

  auto has = [](std::string_view s, char c) { return s.find(c) != std::string_view::npos; };
  std::string_view rest = text;
  std::string_view parts[4];

  // Zone.
  if (std::size_t p = rest.find(':'); p != std::string_view::npos) {
    parts[0] = rest.substr(0, p);
    rest = rest.substr(p + 1);
  } else if (rest[0] == '*') {
    parts[0] = "-1";
  } else if (has(rest, '*')) {
    parts[0] = rest;
  } else {
    parts[0] = "-2";
  }
  // Net.
  if (std::size_t p = rest.find('/'); p != std::string_view::npos) {
    parts[1] = rest.substr(0, p);
    rest = rest.substr(p + 1);
  } else if (!rest.empty() && rest[0] == '*') {
    parts[1] = "-1";
  } else if (has(rest, '*')) {
    parts[1] = rest;
    // The pattern is used up here, which makes node and point fall to -1 below: "2:50*" gives 2,
    // -50, -1, -1.
    rest = {};
  } else {
    parts[1] = "-2";
  }
  // Node and point.
  if (std::size_t p = rest.find('.'); p != std::string_view::npos) {
    parts[2] = p == 0 ? std::string_view("-2") : rest.substr(0, p);
    parts[3] = rest.substr(p + 1);
  } else if (has(rest, '*')) {
    parts[2] = rest[0] == '*' ? std::string_view("-1") : rest;
    parts[3] = "-1";
  } else if (!rest.empty()) {
    parts[2] = rest;
    // A plain node without a point asks for point 0, whereas a node with a wildcard takes in every
    // point.
    parts[3] = "0";
  } else {
    parts[2] = "-1";
    parts[3] = "-1";
  }

  std::int16_t fields[4] = {0, 0, 0, 0};
  bool failed = false;
  for (int i = 0; i < 4; ++i) {
    std::string_view part = parts[i];
    if (part == "*") {
      fields[i] = -1;
      if (i < 3 && parts[i + 1].empty()) {
        // "*" with nothing after it stands for every later part too.
        for (int j = i + 1; j < 4; ++j) fields[j] = -1;
        break;
      }
      continue;
    }
    if (i == 3 && fields[3] != 0) break;
    std::string number;
    // Turns a prefix into the negative form that masks use: "3*" is read as "-3".
    if (!part.empty() && part.back() == '*') {
      number = "-";
      number.append(part.substr(0, part.size() - 1));
    } else {
      number.assign(part);
    }
    std::int16_t v = 0;
    if (!ReadPart(number, v)) {
      v = 0;
      // Reading goes on after a bad part: "1:70000/3" still yields zone 1 and node 3, with net 0
      // and result 2.
      failed = true;
    }
    fields[i] = v;
  }
  mask = MakeNetAddressSpec(fields[0], fields[1], fields[2], fields[3]);
  return failed ? 2 : 1;
}

std::string NetAddressToStr(const netaddress& a) {
  if (a.zone.get() == 0) return {};
  // Written into one buffer: the TIC run formats addresses by the thousand.
  char text[4 * 6];
  // Four parts of up to 5 digits and three separators fill at most 23 of the 24 characters.
  char* at = text;
  const auto put = [&](unsigned v) {
    char digits[5];  // a part is 16 bits
    int n = 0;
    // The digits come out lowest first and are copied backwards; testing at the end of the loop
    // lets 0 print as one digit.
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0 && n < 5);
    while (n > 0) *at++ = digits[--n];
  };
  put(a.zone.get());
  *at++ = ':';
  put(a.net.get());
  *at++ = '/';
  put(a.node.get());
  if (a.point.get() != 0) {
    *at++ = '.';
    put(a.point.get());
  }
  return std::string(text, at);
}

std::string NetAddressSpecToStr(const netaddressspec& mask, const netaddress& def) {
  const std::int16_t z = mask.zone.get(), n = mask.net.get(), d = mask.node.get(), p = mask.point.get();
  if ((z == -1 && n == -1 && d == -1 && p == -1) || z == 0) return {};
  auto rule = [](std::int16_t v, std::uint16_t fallback) -> std::string {
    if (v >= 0) return Num(v);
    if (v == -2) return Num(fallback);
    return "*";
  };
  std::string s = rule(z, def.zone.get()) + ":" + rule(n, def.net.get());
  // A net star covers node and point too: -2, -1, -1, -1 with default zone 2 prints as 2:*.
  if (n == -1 && d == -1 && p == -1) return s;
  s += "/";
  if (d == -1 && p == -1) return s + "*";
  s += rule(d, def.node.get());
  if (p > 0) s += "." + Num(p);
  return s;
}

std::string NetAddressToShortStr(const netaddress& a, const netaddress& previous) {
  if (a.zone.get() == 0) return {};
  std::string s;
  if (a.zone.get() != previous.zone.get())
    s = Num(a.zone.get()) + ":" + Num(a.net.get()) + "/" + Num(a.node.get());
  else if (a.net.get() != previous.net.get())
    s = Num(a.net.get()) + "/" + Num(a.node.get());
  else if (a.node.get() != previous.node.get())
    s = Num(a.node.get());
  if (a.point.get() != 0) s += "." + Num(a.point.get());
  return s;
}

std::string NetAddressSpecToShortStr(const netaddressspec& mask, const netaddressspec& previous) {
  const std::int16_t z = mask.zone.get(), n = mask.net.get(), d = mask.node.get(), p = mask.point.get();
  if (z == 0) return {};
  auto netText = [&] { return n == -1 ? std::string("*") : Num(n); };
  auto nodePart = [&]() -> std::string {
    if (d == -1) return n != -1 ? "/*" : "";
    return "/" + Num(d);
  };
  std::string s;
  if (z != previous.zone.get())
    s = Num(z) + ":" + netText() + nodePart();
  else if (n != previous.net.get())
    s = netText() + nodePart();
  else if (d != previous.node.get())
    s = Num(d);
  // A point star is printed only after a node other than -1, as in 2:5020/10.*; a node star
  // already covers the points.
  if (p > 0)
    s += "." + Num(p);
  else if (p == -1 && z != -1 && d != -1)
    s += ".*";
  return s;
}

}  // namespace veldra
