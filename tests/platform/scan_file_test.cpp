// ScanFile hands over every byte of a file once and in order, whichever way
// it reads (by the caller, by the helper thread a few blocks ahead, or as the
// file's size chooses), and ends with an error when a read fails or the file
// is cut under the scan.
#include <csignal>
#include <atomic>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/dos_error.h"
#include "platform/file.h"
#include "tests/support/crash_child.h"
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
  void TearDown() override { SetScanModeForTests(ScanMode::Chosen); }
  static constexpr ScanMode kEveryMode[] = {ScanMode::Chosen, ScanMode::Read, ScanMode::Pipelined,
                                            ScanMode::TakenBack};
  TempDir dir;
};

TEST_F(ScanFileTest, EveryWayHandsOverEveryByteOnceAndInOrder) {
  constexpr std::size_t kMiB = 1 << 20;
  const std::string data = Pattern(40 * kMiB + 4097);
  // Around the read block (64 KiB), the size from which the helper reads
  // (more than two blocks) and the blocks it reads ahead (eight); whole
  // blocks and not.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537},
                           std::size_t{2 * 65536}, std::size_t{2 * 65536 + 1}, std::size_t{256 * 1024 + 1},
                           std::size_t{8 * 65536}, std::size_t{9 * 65536 - 1}, std::size_t{9 * 65536 + 1}, 16 * kMiB,
                           16 * kMiB + 1, data.size()}) {
    const std::string name = dir.file("f" + std::to_string(size));
    testing::WriteFile(name, data.substr(0, size));
    for (ScanMode mode : kEveryMode) {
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

      // In parts: each in order, the second from the split on, the split in
      // whole blocks.
      std::size_t at[2] = {0, 0};
      std::uint64_t split = 0;
      bool inPlace[2] = {true, true};  // one for each thread
      ASSERT_EQ(ScanFileInParts(f,
                                [&](unsigned part, const unsigned char* p, std::size_t n) {
                                  const std::size_t from = part == 0 ? at[0] : static_cast<std::size_t>(split) + at[1];
                                  inPlace[part] = inPlace[part] && n > 0 && from + n <= size &&
                                                  data.compare(from, n, reinterpret_cast<const char*>(p), n) == 0;
                                  at[part] += n;
                                }, split),
                kDosOk);
      EXPECT_TRUE(inPlace[0] && inPlace[1]);
      EXPECT_EQ(at[0], split);
      EXPECT_EQ(at[0] + at[1], size);
      if (at[1] > 0) {
        EXPECT_EQ(split % 65536, 0u);
      }
    }
  }
}

TEST_F(ScanFileTest, AFileTruncatedUnderTheScanEndsItWithAnError) {
  const std::string name = dir.file("shrinking");
  for (ScanMode mode : kEveryMode) {
    SetScanModeForTests(mode);
    testing::WriteFile(name, Pattern(8 << 20));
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
    EXPECT_EQ(r, kDosDiskRead) << static_cast<int>(mode);
    EXPECT_LT(seen, std::size_t{8} << 20) << static_cast<int>(mode);

    testing::WriteFile(name, Pattern(8 << 20));
    File g;
    ASSERT_EQ(g.Open(name, OpenMode{Access::Read, Share::DenyNone}), kDosOk);
    std::atomic<bool> cut{false};
    std::uint64_t split = 0;
    const int inParts = ScanFileInParts(g, [&](unsigned, const unsigned char*, std::size_t) {
      if (!cut.exchange(true)) {
        EXPECT_EQ(::truncate(name.c_str(), 4096), 0);
      }
    }, split);
    EXPECT_EQ(inParts, kDosDiskRead) << "in parts, " << static_cast<int>(mode);
  }
}

TEST_F(ScanFileTest, AReadErrorMidFileEndsTheScanAfterTheBlocksBeforeIt) {
  // From the first block on, the descriptor reads nothing: another file,
  // open for writing only, takes its number, so every later read fails.
  const std::string name = dir.file("failing"), other = dir.file("write-only");
  const std::string data = Pattern(4 << 20);
  testing::WriteFile(name, data);
  testing::WriteFile(other, "");
  for (ScanMode mode : kEveryMode) {
    SetScanModeForTests(mode);
    File f;
    ASSERT_EQ(f.Open(name, OpenMode{Access::Read, Share::DenyNone}), kDosOk);
    std::string got;
    const int r = ScanFile(f, [&](const unsigned char* p, std::size_t n) {
      if (got.empty()) {
        const int w = ::open(other.c_str(), O_WRONLY);
        ASSERT_GE(w, 0);
        ASSERT_EQ(::dup2(w, f.fd()), f.fd());
        ::close(w);
      }
      got.append(reinterpret_cast<const char*>(p), n);
    });
    EXPECT_EQ(r, kDosInvalidHandle) << static_cast<int>(mode);
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), data.size());
    EXPECT_TRUE(data.compare(0, got.size(), got) == 0) << static_cast<int>(mode);

    File g;
    ASSERT_EQ(g.Open(name, OpenMode{Access::Read, Share::DenyNone}), kDosOk);
    std::atomic<bool> broken{false};
    std::atomic<std::size_t> seen{0};
    std::uint64_t split = 0;
    const int inParts = ScanFileInParts(g, [&](unsigned, const unsigned char*, std::size_t n) {
      if (!broken.exchange(true)) {
        const int w = ::open(other.c_str(), O_WRONLY);
        ASSERT_GE(w, 0);
        ASSERT_EQ(::dup2(w, g.fd()), g.fd());
        ::close(w);
      }
      seen += n;
    }, split);
    EXPECT_EQ(inParts, kDosInvalidHandle) << "in parts, " << static_cast<int>(mode);
    EXPECT_LT(seen.load(), data.size());
  }
}

TEST_F(ScanFileTest, AnExceptionFromTheSinkEndsTheScanAndTheNextOneIsWhole) {
  const std::string name = dir.file("thrown");
  const std::string data = Pattern(3 << 20);
  testing::WriteFile(name, data);
  for (ScanMode mode : kEveryMode) {
    SetScanModeForTests(mode);
    File f;
    ASSERT_EQ(f.Open(name, OpenMode{Access::Read, Share::DenyNone}), kDosOk);
    std::size_t blocks = 0;
    EXPECT_THROW(ScanFile(f, [&](const unsigned char*, std::size_t) {
                   if (++blocks == 3) throw std::runtime_error("sink gives up");
                 }),
                 std::runtime_error);
    EXPECT_EQ(blocks, 3u);
    std::string got;
    ASSERT_EQ(ScanFile(f, [&](const unsigned char* p, std::size_t n) { got.append(reinterpret_cast<const char*>(p), n); }),
              kDosOk);
    EXPECT_TRUE(got == data) << static_cast<int>(mode);

    // In parts, from the caller's part or from the helper's (which throws
    // in another thread): the caller gets the exception.
    for (unsigned thrower : {0u, 1u}) {
      std::uint64_t split = 0;
      std::atomic<std::size_t> thrownAt{0};
      // Only Pipelined and TakenBack are sure to read in parts (the default
      // reads inline on one CPU); TakenBack throws from the caller's own
      // reading of the helper's part.
      if (thrower == 1 && mode != ScanMode::Pipelined && mode != ScanMode::TakenBack) continue;
      EXPECT_THROW(ScanFileInParts(f,
                                   [&](unsigned part, const unsigned char*, std::size_t) {
                                     if (part == thrower && thrownAt++ == 1) throw std::runtime_error("gives up");
                                   },
                                   split),
                   std::runtime_error)
          << "part " << thrower << ", " << static_cast<int>(mode);
      std::string again;
      ASSERT_EQ(ScanFile(f, [&](const unsigned char* p, std::size_t n) {
                  again.append(reinterpret_cast<const char*>(p), n);
                }),
                kDosOk);
      EXPECT_TRUE(again == data);
    }
  }
}

TEST_F(ScanFileTest, AFileThatGrowsUnderTheScanIsReadToItsNewEnd) {
  const std::string name = dir.file("growing");
  const std::string data = Pattern(300000);
  testing::WriteFile(name, data.substr(0, 100000));
  // The helper reads ahead and may meet the end before the file grows: only
  // the caller's reads are sure to see the growth.
  for (ScanMode mode : {ScanMode::Chosen, ScanMode::Read}) {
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
  // Scans share one read buffer of a thread, and one helper; one started
  // from another's sink must not write into the block the outer one is
  // handing over.
  const std::string outer = dir.file("outer"), inner = dir.file("inner");
  const std::string a = Pattern(1000000), b = std::string(450000, 'b');
  testing::WriteFile(outer, a);
  testing::WriteFile(inner, b);
  for (const auto& [mode, innerInParts] : {std::pair{ScanMode::Chosen, false}, std::pair{ScanMode::Read, false},
                                           std::pair{ScanMode::Pipelined, false}, std::pair{ScanMode::Pipelined, true}}) {
    SetScanModeForTests(mode);
    File f;
    ASSERT_EQ(f.Open(outer, OpenMode{Access::Read, Share::DenyNone}), kDosOk);
    std::string gotOuter, gotInner;
    ASSERT_EQ(ScanFile(f, [&](const unsigned char* p, std::size_t n) {
                const std::string block(reinterpret_cast<const char*>(p), n);
                if (gotInner.empty()) {
                  File g;
                  ASSERT_EQ(g.Open(inner, OpenMode{Access::Read, Share::DenyNone}), kDosOk);
                  const auto append = [&](const unsigned char* q, std::size_t m) {
                    gotInner.append(reinterpret_cast<const char*>(q), m);
                  };
                  std::uint64_t split = 0;
                  ASSERT_EQ(innerInParts ? ScanFileInParts(g, [&](unsigned, const unsigned char* q,
                                                                  std::size_t m) { append(q, m); }, split)
                                         : ScanFile(g, append),
                            kDosOk);
                }
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), n), block);
                gotOuter += block;
              }),
              kDosOk);
    EXPECT_TRUE(gotOuter == a) << static_cast<int>(mode);
    EXPECT_TRUE(gotInner == b) << static_cast<int>(mode);
  }
}

TEST_F(ScanFileTest, ScansFromSeveralThreadsAtOnceEachGetTheirOwnFile) {
  // One thread holds the helper at a time; the others read by themselves.
  constexpr int kThreads = 4;
  std::vector<std::string> names, contents;
  for (int t = 0; t < kThreads; ++t) {
    names.push_back(dir.file("t" + std::to_string(t)));
    contents.push_back(Pattern(300000 + 70000 * static_cast<std::size_t>(t)).substr(static_cast<std::size_t>(t)));
    testing::WriteFile(names.back(), contents.back());
  }
  for (ScanMode mode : {ScanMode::Chosen, ScanMode::Pipelined}) {
    SetScanModeForTests(mode);
    std::vector<int> whole(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 20; ++round) {
          File f;
          if (f.Open(names[t], OpenMode{Access::Read, Share::DenyNone}) != kDosOk) return;
          std::string got;
          if (ScanFile(f, [&](const unsigned char* p, std::size_t n) {
                got.append(reinterpret_cast<const char*>(p), n);
              }) != kDosOk)
            return;
          if (got != contents[t]) return;
          std::string parts[2];
          std::uint64_t split = 0;
          if (ScanFileInParts(f, [&](unsigned part, const unsigned char* p, std::size_t n) {
                parts[part].append(reinterpret_cast<const char*>(p), n);
              }, split) != kDosOk)
            return;
          if (parts[0].size() != split || parts[0] + parts[1] != contents[t]) return;
        }
        whole[t] = 1;
      });
    }
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(whole[t], 1) << "thread " << t << " mode " << static_cast<int>(mode);
  }
}

TEST_F(ScanFileTest, AForkedChildScansWithoutItsParentsHelper) {
  // Only the forking thread goes on in a child: a helper started in the
  // parent is not there to read for it.
  const std::string name = dir.file("forked");
  const std::string data = Pattern(2 << 20);
  testing::WriteFile(name, data);
  SetScanModeForTests(ScanMode::Pipelined);
  File f;
  ASSERT_EQ(f.Open(name, OpenMode{Access::Read, Share::DenyNone}), kDosOk);
  std::string got;
  ASSERT_EQ(ScanFile(f, [&](const unsigned char* p, std::size_t n) { got.append(reinterpret_cast<const char*>(p), n); }),
            kDosOk);  // the helper runs in this process now
  ASSERT_TRUE(got == data);
  EXPECT_TRUE(testing::KilledIn([&] {
    ::alarm(20);  // a scan waiting for a helper that is not there ends the child another way
    std::string again;
    const int r = ScanFile(f, [&](const unsigned char* p, std::size_t n) {
      again.append(reinterpret_cast<const char*>(p), n);
    });
    if (r == kDosOk && again == data) ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }));
}

}  // namespace
}  // namespace veldra::platform
