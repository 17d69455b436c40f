/*
 * Checks that the dimensions found in a GIF or JPEG header are put in front of a file description.
 * Gif and Jpeg build just enough of a header as bytes, the tests write it to a temporary
 * directory, and the readers get the path and the description. Whenever no size can be read, the
 * description must come back unchanged.
 */
#include "foundation/picture_size.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "foundation/fileutil.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::WriteFile;

class PictureSizeTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
};

// Width and height are stored low byte first. The low three bits of flags give the colours as 2 to
// the power of bits plus 1, so 0xF7 means 256 and 0x00 means 2.
std::string Gif(unsigned w, unsigned h, unsigned char flags) {
  std::string s = "GIF87a";
  for (unsigned v : {w, h}) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  }
  s += static_cast<char>(flags);
  return s + "rest";
}

TEST_F(PictureSizeTest, GifSize) {
  WriteFile(tmp.file("a.gif"), Gif(640, 480, 0xF7));
  EXPECT_EQ(GifSizeText(tmp.file("a.gif"), "A picture"), "(640x480x256) A picture");
  // The text already contains the height, so no size is added.
  EXPECT_EQ(GifSizeText(tmp.file("a.gif"), "480 lines"), "480 lines");
  WriteFile(tmp.file("b.gif"), Gif(16, 8, 0x00));
  EXPECT_EQ(GifSizeText(tmp.file("b.gif"), "tiny"), "(16x8x2) tiny");

  std::string later = Gif(640, 480, 0xF7);
  later[4] = '9';
  WriteFile(tmp.file("c.gif"), later);
  // The file ends after the width, leaving no height to read.
  WriteFile(tmp.file("short.gif"), "GIF87a\x80\x02");
  for (const char* name : {"c.gif", "short.gif", "missing.gif"})
    EXPECT_EQ(GifSizeText(tmp.file(name), "desc"), "desc") << name;
  EXPECT_EQ(GifSizeText(tmp.file("a.gif"), std::string(300, 'd')).size(), 255u);
}

// The first segment's length stays 16 even when thumbnail bytes follow, so that length alone does
// not lead to the next segment. A 2 by 3 thumbnail adds 18 bytes.
std::string Jpeg(unsigned w, unsigned h, bool withFrame, unsigned char thumbW = 0, unsigned char thumbH = 0) {
  std::string s("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01", 18);
  s += static_cast<char>(thumbW);
  s += static_cast<char>(thumbH);
  s += std::string(std::size_t{thumbW} * thumbH * 3, '\x55');
  s += std::string("\xFF\xDB\x00\x05\x01\x02\x03", 7);  // a quantisation table segment
  if (withFrame) {
    // In the frame head the height comes before the width, both high byte first, the reverse of
    // the GIF layout.
    s += std::string("\xFF\xC0\x00\x11\x08", 5);
    s += static_cast<char>(h >> 8);
    s += static_cast<char>(h & 0xFF);
    s += static_cast<char>(w >> 8);
    s += static_cast<char>(w & 0xFF);
    s += std::string("\x03\x01\x22\x00", 4);
  } else {
    // This frame carries a valid 640 by 480 size but has marker C2 instead of C0, and the reader
    // is expected to pass it by.
    s += std::string("\xFF\xC2\x00\x11\x08\x01\xE0\x02\x80\x03", 10);
  }
  return s;
}

TEST_F(PictureSizeTest, JpegSize) {
  WriteFile(tmp.file("a.jpg"), Jpeg(1024, 768, true));
  EXPECT_EQ(JpegSizeText(tmp.file("a.jpg"), "Photo"), "(1024x768x256) Photo");
  WriteFile(tmp.file("t.jpg"), Jpeg(320, 200, true, 2, 3));
  EXPECT_EQ(JpegSizeText(tmp.file("t.jpg"), "Thumb"), "(320x200x256) Thumb");
  EXPECT_EQ(JpegSizeText(tmp.file("a.jpg"), "is 1024 wide"), "is 1024 wide");

  WriteFile(tmp.file("progressive.jpg"), Jpeg(640, 480, false));
  WriteFile(tmp.file("short.jpg"), "\xFF\xD8\xFF\xE0");
  std::string cut = Jpeg(1024, 768, true);
  // This removes the four closing bytes and both width bytes, so only the height remains.
  cut.resize(cut.size() - 6);  // the frame head is incomplete
  WriteFile(tmp.file("cut.jpg"), cut);
  std::string zeroLength = Jpeg(1, 1, true);
  // Without a thumbnail the next segment starts at byte 20, so its length sits in bytes 22 and 23.
  zeroLength[22] = zeroLength[23] = 0;  // a segment length of 0 would never advance
  WriteFile(tmp.file("zero.jpg"), zeroLength);
  for (const char* name : {"progressive.jpg", "short.jpg", "cut.jpg", "zero.jpg", "missing.jpg"})
    EXPECT_EQ(JpegSizeText(tmp.file(name), "desc"), "desc") << name;
}

TEST_F(PictureSizeTest, OnlyPlainFilesAreRead) {
  // A FIFO among received files must not make the readers wait for a writer.
  ASSERT_EQ(::mkfifo(tmp.file("pipe").c_str(), 0600), 0);
  ASSERT_TRUE(MakeDirPath(tmp.file("dir.gif")));
  for (const char* name : {"pipe", "dir.gif"}) {
    EXPECT_EQ(GifSizeText(tmp.file(name), "desc"), "desc") << name;
    EXPECT_EQ(JpegSizeText(tmp.file(name), "desc"), "desc") << name;
  }
}

}  // namespace
}  // namespace veldra
