/*
 * Reads a picture's dimensions from its header bytes and puts them before a description. Both
 * entry points start with ReadHead and finish in WithPictureSize; a GIF needs only its first 11
 * bytes, while a JPEG is walked segment by segment.
 */
#include "foundation/picture_size.h"

#include <cstdint>

#include "foundation/fileutil.h"
#include "foundation/strings.h"
#include "platform/dos_error.h"
#include "platform/file.h"

namespace veldra {

namespace p = platform;

namespace {

// JPEG stores its numbers high byte first, GIF low byte first.
std::uint16_t BigEndian16(const unsigned char* b) { return static_cast<std::uint16_t>((b[0] << 8) | b[1]); }
std::uint16_t LittleEndian16(const unsigned char* b) { return static_cast<std::uint16_t>(b[0] | (b[1] << 8)); }

std::string WithPictureSize(std::string_view description, unsigned width, unsigned height,
                            unsigned colours) {
  const std::string w = std::to_string(width), h = std::to_string(height), c = std::to_string(colours);
  std::string result(description);
  // A match inside a longer number counts too: width 64 is found in "1640 files", and nothing is
  // added.
  auto occurs = [&](const std::string& s) { return description.find(s) != std::string_view::npos; };
  if (!occurs(w) && !occurs(h) && !occurs(c)) result = "(" + w + "x" + h + "x" + c + ") " + result;
  CutToShortString(result);
  return result;
}

// Opens a plain file and reads its first n bytes; false when there are fewer.
bool ReadHead(const std::string& path, p::File& f, unsigned char* head, std::size_t n) {
  std::size_t got = 0;
  return OpenPlainFileForReading(f, path) == p::kDosOk && f.Read(head, n, &got) == p::kDosOk && got == n;
}

}  // namespace

std::string GifSizeText(const std::string& path, std::string_view description) {
  p::File f;
  unsigned char h[11];
  if (!ReadHead(path, f, h, sizeof h) || std::string_view(reinterpret_cast<const char*>(h), 6) != "GIF87a")
    return ShortString(description);
  // The low three bits hold the colour depth less one: 7 gives 1 << 8, or 256 colours.
  const unsigned colours = 1u << ((h[10] & 7) + 1);
  return WithPictureSize(description, LittleEndian16(h + 6), LittleEndian16(h + 8), colours);
}

std::string JpegSizeText(const std::string& path, std::string_view description) {
  const std::string unchanged = ShortString(description);
  p::File f;
  unsigned char header[20];
  if (!ReadHead(path, f, header, sizeof header)) return unchanged;
  // Past the thumbnail of the JFIF header, then from segment to segment.
  std::uint64_t pos = sizeof header + std::uint64_t{header[18]} * header[19] * 3;
  for (;;) {
    unsigned char head[10];
    std::size_t got = 0;
    // Four bytes cover a marker and its length, so a short read near the file's end is still
    // usable for stepping on.
    if (f.ReadAt(pos, head, sizeof head, &got) != p::kDosOk || got < 4) return unchanged;
    if (head[0] == 0xFF && head[1] == 0xC0) {
      if (got < sizeof head) return unchanged;
      // Height comes before width in this segment: 01 E0 at 5 and 02 80 at 7 give "(640x480x256)
      // ".
      return WithPictureSize(description, BigEndian16(head + 7), BigEndian16(head + 5), 256);
    }
    const std::uint16_t length = BigEndian16(head + 2);
    if (length < 2) return unchanged;  // a segment length counts its own two bytes
    // Two marker bytes plus the length: 16 moves on by 18. Each step is at least 4, so the walk
    // ends at the file's end at the latest.
    pos += 2u + length;
  }
}

}  // namespace veldra
