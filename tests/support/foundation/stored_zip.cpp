/*
 * Assembles a ZIP archive in memory in one pass over the members. Local headers and data go
 * straight to the output, while the matching central entries gather in a second string that is
 * appended afterwards, followed by the end record. Member names are copied as given.
 */
#include "tests/support/foundation/stored_zip.h"

#include "foundation/crc32.h"

namespace veldra::testing {

namespace {

void Put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, std::uint32_t v) {
  // Low half first keeps the bytes little-endian: 0x04034B50 comes out as 50 4B 03 04.
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// An extra field of four data bytes.
std::string Extra(const StoredZipMember& m) {
  std::string e;
  Put16(e, m.extraId);
  Put16(e, 4);
  Put32(e, 0);
  return e;
}

}  // namespace

std::string StoredZip(const std::vector<StoredZipMember>& members) {
  std::string out, central;
  for (const StoredZipMember& m : members) {
    const std::uint32_t crc = Crc32Update(0, m.data.data(), m.data.size());
    // extraInCentralOnly has an effect only together with withExtra; the two headers then differ
    // in extra length.
    const std::string localExtra = m.withExtra && !m.extraInCentralOnly ? Extra(m) : "";
    const std::string centralExtra = m.withExtra ? Extra(m) : "";
    // Taken before the local header is appended, so the central entry points at that header's
    // first byte.
    const auto offset = static_cast<std::uint32_t>(out.size());
    auto common = [&](std::string& h, const std::string& extra) {
      Put16(h, 10);  // version needed
      Put16(h, 0);   // flags
      Put16(h, 0);   // stored
      Put16(h, 0);   // time
      Put16(h, 0x21);  // date: 1980-01-01
      Put32(h, crc);
      Put32(h, static_cast<std::uint32_t>(m.data.size()));
      Put32(h, static_cast<std::uint32_t>(m.data.size()));
      Put16(h, static_cast<std::uint32_t>(m.name.size()));
      Put16(h, static_cast<std::uint32_t>(extra.size()));
    };
    Put32(out, 0x04034B50);
    common(out, localExtra);
    out += m.name + localExtra + m.data;

    Put32(central, 0x02014B50);
    Put16(central, 0x031E);  // made by Unix
    common(central, centralExtra);
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    // The Unix mode of a regular file, rw-r--r--, goes in the upper 16 bits.
    Put32(central, 0100644u << 16);
    Put32(central, offset);
    central += m.name + centralExtra;
  }
  const auto centralAt = static_cast<std::uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054B50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<std::uint32_t>(members.size()));
  Put16(out, static_cast<std::uint32_t>(members.size()));
  Put32(out, static_cast<std::uint32_t>(central.size()));
  Put32(out, centralAt);
  Put16(out, 0);
  return out;
}

}  // namespace veldra::testing
