// ScanFile hands over every byte of a file once and in order, whichever way
// it reads (mapped windows, block reads, or the two measured against each
// other), and a file truncated under a mapped scan ends it with an error
// instead of a fault that kills the program.
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/dos_error.h"
#include "platform/file.h"
#include "tests/support/tempdir.h"

namespace veldra::platform {
namespace {

using testing::TempDir;

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

class ScanFileTest : public ::testing::Test {
 protected:
  void TearDown() override { SetScanModeForTests(ScanMode::Measured); }
  TempDir dir;
};

TEST_F(ScanFileTest, EveryWayHandsOverEveryByteOnceAndInOrder) {
  constexpr std::size_t kMiB = 1 << 20;
  const std::string data = Pattern(40 * kMiB + 4097);  // past the size from which files are mapped
  // Around the read block (64 KiB), the mapped window and the size from which
  // files are mapped.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537},
                           std::size_t{256 * 1024 + 1}, 16 * kMiB, 16 * kMiB + 1, data.size()}) {
    const std::string name = dir.file("f" + std::to_string(size));
    testing::WriteFile(name, data.substr(0, size));
    for (ScanMode mode : {ScanMode::Measured, ScanMode::Mapped, ScanMode::Read}) {
      SCOPED_TRACE("size " + std::to_string(size) + " mode " + std::to_string(static_cast<int>(mode)));
      SetScanModeForTests(mode);
      File f;
      ASSERT_EQ(f.Open(name, OpenMode{Access::Read, Share::DenyNone}), kDosOk);
      std::size_t pos = 0;
      bool same = true;
      ASSERT_EQ(ScanFile(f, [&](const unsigned char* p, std::size_t n) {
                  same = same && n > 0 && pos + n <= size && data.compare(pos, n, reinterpret_cast<const char*>(p), n) == 0;
                  pos += n;
                }),
                kDosOk);
      EXPECT_TRUE(same);
      EXPECT_EQ(pos, size);
    }
  }
}

TEST_F(ScanFileTest, AFileTruncatedUnderAMappedScanEndsItWithAnError) {
  const std::string name = dir.file("shrinking");
  testing::WriteFile(name, Pattern(8 << 20));
  SetScanModeForTests(ScanMode::Mapped);
  File f;
  ASSERT_EQ(f.Open(name, OpenMode{Access::Read, Share::DenyNone}), kDosOk);
  std::size_t seen = 0;
  volatile unsigned sum = 0;
  const int r = ScanFile(f, [&](const unsigned char* p, std::size_t n) {
    if (seen == 0) {
      EXPECT_EQ(::truncate(name.c_str(), 4096), 0);  // another program cuts it
    }
    for (std::size_t i = 0; i < n; ++i) sum = sum + p[i];  // looks at every byte, as a CRC does
    seen += n;
  });
  EXPECT_EQ(r, kDosDiskRead);
  EXPECT_LT(seen, std::size_t{8} << 20);
}

TEST_F(ScanFileTest, AFileThatGrowsUnderTheScanIsReadToItsNewEnd) {
  const std::string name = dir.file("growing");
  const std::string data = Pattern(300000);
  testing::WriteFile(name, data.substr(0, 100000));
  for (ScanMode mode : {ScanMode::Mapped, ScanMode::Read}) {
    SetScanModeForTests(mode);
    testing::WriteFile(name, data.substr(0, 100000));
    File f;
    ASSERT_EQ(f.Open(name, OpenMode{Access::Read, Share::DenyNone}), kDosOk);
    std::string got;
    ASSERT_EQ(ScanFile(f, [&](const unsigned char* p, std::size_t n) {
                if (got.empty()) {
                  File w;
                  ASSERT_EQ(w.OpenAppend(name, false), kDosOk);
                  ASSERT_EQ(w.Write(data.data() + 100000, 200000), kDosOk);
                }
                got.append(reinterpret_cast<const char*>(p), n);
              }),
              kDosOk);
    EXPECT_TRUE(got == data) << static_cast<int>(mode) << ": " << got.size() << " bytes";
  }
}

TEST_F(ScanFileTest, AScanInsideAScanKeepsBothFilesApart) {
  // Scans share one read buffer; one started from another's sink must not
  // write into the block the outer one is handing over.
  const std::string outer = dir.file("outer"), inner = dir.file("inner");
  const std::string a = Pattern(200000), b = std::string(150000, 'b');
  testing::WriteFile(outer, a);
  testing::WriteFile(inner, b);
  SetScanModeForTests(ScanMode::Read);
  File f;
  ASSERT_EQ(f.Open(outer, OpenMode{Access::Read, Share::DenyNone}), kDosOk);
  std::string gotOuter, gotInner;
  ASSERT_EQ(ScanFile(f, [&](const unsigned char* p, std::size_t n) {
              const std::string block(reinterpret_cast<const char*>(p), n);
              if (gotInner.empty()) {
                File g;
                ASSERT_EQ(g.Open(inner, OpenMode{Access::Read, Share::DenyNone}), kDosOk);
                ASSERT_EQ(ScanFile(g, [&](const unsigned char* q, std::size_t m) {
                            gotInner.append(reinterpret_cast<const char*>(q), m);
                          }),
                          kDosOk);
              }
              EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), n), block);
              gotOuter += block;
            }),
            kDosOk);
  EXPECT_TRUE(gotOuter == a);
  EXPECT_TRUE(gotInner == b);
}

}  // namespace
}  // namespace veldra::platform
