/*
 * Turns field values into the bytes of a board's header and text files. EzyBoardBytes lays the
 * texts end to end and derives each header's start and length from them, EzyHeaderBytes encodes
 * the headers, and WriteEzyBoard puts both strings on disk.
 */
#include "tests/support/msgbase/ezycom_fixture.h"

#include "platform/fs.h"
#include "tests/support/byte_fields.h"
#include "tests/support/tempdir.h"

namespace veldra::testing {

std::string EzyHeaderBytes(const EzyHeaderFields& f) {
  ByteRecord r(186);
  r.U16(0, f.word1).U16(2, f.word2);
  r.U32(4, static_cast<std::uint32_t>(f.textStart)).U32(8, static_cast<std::uint32_t>(f.textLength));
  for (int i = 0; i < 4; ++i) r.U16(12 + 2 * i, f.dest[i]).U16(20 + 2 * i, f.orig[i]);
  r.U16(28, f.word3).U8(30, f.attr).U8(31, f.attr2).U8(32, f.attr3);
  r.U32(33, f.postDate).U32(37, f.secondDate);
  r.Str(41, f.to).Str(77, f.from).Str(113, f.subject);
  return r.bytes();
}

std::uint32_t DosStamp(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
  // Odd seconds round down: 9 is stored as 4 and reads back as 8. The year must be 1980 or later,
  // as the subtraction is unsigned.
  return (year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | second / 2;
}

EzyBoardFiles EzyBoardBytes(const std::vector<EzyFixtureMessage>& msgs) {
  EzyBoardFiles files;
  for (const auto& m : msgs) {
    EzyHeaderFields h = m.header;
    h.textStart = static_cast<std::int32_t>(files.texts.size());
    // A first text "Hi" gets start 0 and length 3 with its zero byte, so the next starts at 3.
    h.textLength = static_cast<std::int32_t>(m.text.size() + 1);
    files.texts += m.text;
    files.texts.push_back('\0');
    files.headers += EzyHeaderBytes(h);
  }
  return files;
}

void WriteEzyBoard(const std::string& areaDir, const std::string& headerName, const std::string& textName,
                   const EzyBoardFiles& files) {
  platform::MakeDirPath(areaDir);
  WriteFile(areaDir + "/" + headerName, files.headers);
  WriteFile(areaDir + "/" + textName, files.texts);
}

}  // namespace veldra::testing
