#pragma once
// What kind of archive a file is, and the name an archive takes in another
// format.
//
// The archive type (16-bit):
//   0        not an archive;
//   1..10    the setup's archiver whose signature matched (ArchiverTable);
//   255      an unknown format, left to the general unpacker;
//   n + 256  archiver n, and the archive carries an authenticity-verification
//            (AV) mark, which forbids changing it: ZIP always gives 261, ARJ
//            258, RAR and UC2 their own number + 256.
// The low byte is the archiver; the marks are found as follows:
//   ZIP  the first extra field of a local or central header has an id whose
//        low three bits are all set (see ZipHasAvMark);
//   ARJ  bit 0x40 of file byte 8;
//   RAR  bit 0x20 of file byte 10;
//   UC2  the bytes DB 3A 0F 20 02 20 13 45 within the last 1024 bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace veldra {

inline constexpr std::uint16_t kAvMarked = 256;

// The extensions (upper case) of archives a mailer receives a second time
// as numbered copies ("F.ZIP", then "F.ZI1", "F.ZI2" ...).
bool TakesNumberedCopies(std::string_view upperExt);
// The name of the first numbered copy of name ("F.ZIP" -> "F.ZI1"); "" for a
// name of a kind that has none.
std::string FirstNumberedCopyName(std::string_view name);

// The type of the named file; 0 when it cannot be opened for reading.
std::uint16_t GetArchiveType(const std::string& fileName);
// The same of a file open for reading (fileName is what signatures that
// depend on the name see).
std::uint16_t GetArchiveType(const std::string& fileName, platform::File& open);

// The name an archive gets when it is repacked from archiver source to
// archiver target. The extension (after the last ".") becomes the target's
// when it is one of ArchiverExtensions; otherwise each of its first three
// characters that stands for the source format (its extension's character at
// that place; for archiver 3 also LzhAlias's, for 4 the first archiver's,
// for 2 a leading "J") takes the target's character there, so that the
// volumes FILE.Z01 of a ZIP become FILE.J01 for ARJ; an "A.." result for ARJ
// other than "ARJ" begins with "J". A name without extension gets the
// target's extension. Letters compare without regard to case.
std::string ConvertedArchiveName(const std::string& fileName, std::uint16_t sourceType, std::uint16_t targetType);

// ---- For tests ----

// The ZIP walk: from offset 0, a 4-byte signature at each step; a local
// header (PK 3 4) and a central header (PK 1 2) are read with their name and
// their first extra field, whose id marks the archive when its low three
// bits are all set (0x0007; Info-ZIP's time stamp 0x5455 is no mark); the
// walk goes on after the extra field and, for a local header, after the
// compressed data; the end record (PK 5 6) is skipped with its comment; any
// other 4 bytes are passed over. Every step moves forward, so a damaged
// archive ends the walk at its end. Reading fewer bytes than a step needs
// ends it without a mark.
bool ZipHasAvMark(platform::File& file);
// The same walk over bytes in memory.
bool ZipBytesHaveAvMark(std::string_view bytes);

}  // namespace veldra
