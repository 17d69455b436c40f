#pragma once
// The banner of an imported archive and its FILE_ID.DIZ.
//
// A banner is an archive comment made from a report template (the
// fileecho's banner name, NAME.apl in the template directory). The template
// runs into the banner text file, "tmp.out" in the setup's work directory:
// every output line that ends a paragraph ends in CR LF, and one ^Z closes
// the text. The archiver's comment options then put it into the archive:
// "@1" is the archive, "@2" the text file, so ZIP's "-z @1 <@2" hands the
// text to zip on its standard input. The text file is there only while a
// banner is added.
//
// FILE_ID.DIZ, the description that travels inside an archive, is taken as
// the TIC's long description when the import finds one in the unpacked
// archive, and written from the TIC's description when the fileecho asks
// for one and the archive had none. The name is found in any case and never
// through a link; a DIZ comes from outside and keeps its bytes.
#include <cstdint>
#include <string>

namespace veldra {

// The results of RunBannerCommand other than the archiver's own exit code
// (whose low byte it is when the archiver ran).
inline constexpr std::uint8_t kBannerNoOptions = 1;      // the archiver has no comment options
inline constexpr std::uint8_t kBannerAvProtected = 253;  // AV mark, fileecho does not allow changing it
inline constexpr std::uint8_t kBannerNoProgram = 254;    // the archiver's pack program is not there
inline constexpr std::uint8_t kBannerUnknownType = 255;  // no archiver of that number

inline constexpr const char* kBannerTextName = "tmp.out";

// Adds the banner of the current fileecho to the archive dir + fileName of
// the archive type (GetArchiveType). When it was added, crc becomes the
// archive's new CRC-32 (eight hexadecimal digits) and fileSize its new size,
// and the file's time is set back to fileTime (seconds since 1970).
void AddBanner(std::uint16_t archiveType, const std::string& dir, const std::string& fileName,
               std::int32_t& fileSize, std::int64_t fileTime, std::string& crc, const std::string& bannerName);

extern std::string BannerTextFile;

// Looks for FILE_ID.DIZ in dir, then in its subdirectories one after the
// other; the first found becomes CurTic's long description: its first line
// as it stands, then up to the setup's line limit (DizMaxLines, 0: none),
// each line without its first ^Z and its trailing blanks and wrapped once
// at DescLineWidth (a wrapped line counts twice). True when a FILE_ID.DIZ
// with a text was found; an empty one leaves the description as it was.
bool ImportFileIdDiz(const std::string& dir);

// Writes dir/FILE_ID.DIZ from CurTic's long description (else its short
// one), cut into lines of at most DescLineWidth characters at blanks. True
// when the file is there and not empty.
bool WriteFileIdDiz(const std::string& dir);

// Removes the banner text files ("tmp.out", "tmp<n>.out") that a run cut
// short left in the work directory; the TIC run calls it at its start, under
// its journal's lock, as only the TIC run makes them.
void RemoveStaleBannerText();

}  // namespace veldra
