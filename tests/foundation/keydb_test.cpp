#include "foundation/keydb.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <random>
#include <set>
#include <unordered_set>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "foundation/logging.h"
#include "platform/mapping.h"
#include "tests/support/crash_child.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

std::int32_t I32At(const std::string& bytes, std::size_t off) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[off + i])) << (8 * i);
  return static_cast<std::int32_t>(v);
}
// Entry i (from 1) of page n: child, key.
std::int32_t Child(const std::string& f, int page, int i) { return I32At(f, page * 2048 + (i - 1) * 8); }
std::int32_t Key(const std::string& f, int page, int i) { return I32At(f, page * 2048 + (i - 1) * 8 + 4); }

std::string Page(const std::vector<std::pair<std::int32_t, std::int32_t>>& entries,
                 std::int32_t entry256Child = 0) {
  bucketrecord p;
  vdDataBase::ClearPage(p);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    p.entry[i].child = entries[i].first;
    p.entry[i].key = entries[i].second;
  }
  p.entry[255].child = entry256Child;
  return std::string(reinterpret_cast<const char*>(&p), sizeof p);
}

std::string Header(std::int32_t root) {
  std::string h(2048, '\0');
  std::uint32_t r = static_cast<std::uint32_t>(root);
  for (int i = 0; i < 4; ++i) h[i] = static_cast<char>(r >> (8 * i));
  return h;
}

// Distinct non-zero keys of both signs.
std::vector<std::int32_t> RandomKeys(std::size_t n, unsigned seed, std::unordered_set<std::int32_t>* avoid = nullptr) {
  std::mt19937 rng(seed);
  std::unordered_set<std::int32_t> seen;
  std::vector<std::int32_t> keys;
  while (keys.size() < n) {
    auto k = static_cast<std::int32_t>(rng());
    if (k == 0 || (avoid && avoid->count(k)) || !seen.insert(k).second) continue;
    keys.push_back(k);
  }
  return keys;
}

// Walks the whole tree from the file's bytes: keys ascend within each page and
// lie inside the range their parent gives, and every leaf is at one depth.
void CheckTree(const std::string& f, std::size_t& keyCount) {
  int leafDepth = -1;
  keyCount = 0;
  std::function<void(int, std::int64_t, std::int64_t, int)> walk = [&](int page, std::int64_t lo, std::int64_t hi,
                                                                         int depth) {
    ASSERT_LT(depth, 10);
    ASSERT_GT(page, 0);
    ASSERT_LT(static_cast<std::size_t>(page) * 2048, f.size());
    int n = 0;
    while (n < 254 && Key(f, page, n + 1) != 0) ++n;
    ASSERT_EQ(Key(f, page, 255), 0);
    keyCount += n;
    std::int64_t prev = lo;
    for (int i = 1; i <= n; ++i) {
      ASSERT_GT(Key(f, page, i), prev);
      prev = Key(f, page, i);
    }
    ASSERT_LT(prev, hi);
    bool leaf = Child(f, page, 1) == 0;
    if (leaf) {
      for (int i = 1; i <= n + 1; ++i) ASSERT_EQ(Child(f, page, i), 0);
      if (leafDepth < 0) leafDepth = depth;
      ASSERT_EQ(depth, leafDepth);
      return;
    }
    ASSERT_GE(n, 1);
    for (int i = 1; i <= n + 1; ++i) {
      std::int64_t l = i == 1 ? lo : Key(f, page, i - 1);
      std::int64_t h = i == n + 1 ? hi : Key(f, page, i);
      walk(Child(f, page, i), l, h, depth + 1);
    }
  };
  walk(I32At(f, 0), std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 0);
}

class KeyDbTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  std::string name_ = dir_.file("FILEDUPE.VDR");
  testing::LogCapture log_;
};

TEST_F(KeyDbTest, AMissingFileIsCreatedWithHeaderAndOneEmptyPage) {
  vdDataBase db;
  ASSERT_TRUE(db.Open(name_));
  db.Close();
  EXPECT_EQ(testing::ReadFile(name_), Header(1) + Page({}));
  EXPECT_TRUE(log_.lines.empty());
  EXPECT_FALSE(vdDataBase().Open(dir_.file("nodir/FILES.VDR")));
}

TEST_F(KeyDbTest, KeyZeroCountsAsStoredAndAddingTwiceChangesNothing) {
  vdDataBase db;
  ASSERT_TRUE(db.Open(name_));
  EXPECT_TRUE(db.Find(0));
  db.Add(0);
  db.Add(77);
  db.Close();
  std::string once = testing::ReadFile(name_);
  EXPECT_EQ(once, Header(1) + Page({{0, 77}}));
  ASSERT_TRUE(db.Open(name_));
  db.Add(77);
  EXPECT_TRUE(db.Find(77));
  EXPECT_FALSE(db.Find(78));
  db.Close();
  EXPECT_EQ(testing::ReadFile(name_), once);
}

TEST_F(KeyDbTest, KeysAreOrderedAsSignedNumbers) {
  vdDataBase db;
  ASSERT_TRUE(db.Open(name_));
  db.Add(5);
  db.Add(static_cast<std::int32_t>(0xCBF43926u));  // a CRC with its top bit set
  db.Add(-1);
  db.Add(1);
  db.Close();
  std::string f = testing::ReadFile(name_);
  EXPECT_EQ(f.substr(2048), Page({{0, static_cast<std::int32_t>(0xCBF43926u)}, {0, -1}, {0, 1}, {0, 5}}));
}

TEST_F(KeyDbTest, TheFirstSplitMakesLeftRightAndRootPages) {
  std::vector<std::int32_t> keys;
  for (int i = 1; i <= 255; ++i) keys.push_back(i * 10 - 1305);  // negative and positive, no 0
  std::vector<std::int32_t> order = keys;
  std::shuffle(order.begin(), order.end(), std::mt19937(1));
  vdDataBase db;
  ASSERT_TRUE(db.Open(name_));
  for (int i = 0; i < 254; ++i) db.Add(order[i]);
  EXPECT_EQ(db.RootPage(), 1);
  db.Add(order[254]);
  EXPECT_EQ(db.RootPage(), 3);
  for (auto k : keys) EXPECT_TRUE(db.Find(k)) << k;
  db.Close();

  std::vector<std::pair<std::int32_t, std::int32_t>> left, right;
  for (int i = 0; i < 127; ++i) left.push_back({0, keys[i]});
  for (int i = 128; i < 255; ++i) right.push_back({0, keys[i]});
  std::string want = Header(3) + Page(left) + Page(right, 3) + Page({{1, keys[127]}, {2, 0}});
  EXPECT_EQ(testing::ReadFile(name_), want);
}

TEST_F(KeyDbTest, DamagedFilesAreStartedAfreshWithAWarning) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"shorter than a page", std::string(100, 'x')},
      {"root beyond the last page", Header(9) + Page({{0, 5}})},
      {"root equal to the page count", Header(2) + Page({{0, 5}})},
      {"negative root", Header(-4) + Page({{0, 5}})},
      {"root naming the header", Header(0) + Page({{0, 5}})},
  };
  for (const auto& c : cases) {
    log_.lines.clear();
    testing::WriteFile(name_, c.bytes);
    vdDataBase db;
    ASSERT_TRUE(db.Open(name_)) << c.what;
    EXPECT_FALSE(db.Find(5)) << c.what;
    db.Close();
    EXPECT_EQ(testing::ReadFile(name_), Header(1) + Page({})) << c.what;
    ASSERT_EQ(log_.lines.size(), 1u) << c.what;
    EXPECT_EQ(log_.lines[0].mark, '?');
    EXPECT_NE(log_.lines[0].text.find("damaged"), std::string::npos);
  }
  // An empty file is simply new.
  log_.lines.clear();
  testing::WriteFile(name_, "");
  vdDataBase db;
  ASSERT_TRUE(db.Open(name_));
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(KeyDbTest, CraftedPointerLoopsAndBadPointersEnd) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"page pointing to itself", Header(1) + Page({{1, 100}, {1, 0}})},
      {"two pages pointing at each other", Header(1) + Page({{2, 100}, {2, 0}}) + Page({{1, 50}, {1, 0}})},
      {"negative child", Header(1) + Page({{-3, 100}, {-3, 0}})},
      {"child beyond the end", Header(1) + Page({{40, 100}, {40, 0}})},
  };
  for (const auto& c : cases) {
    log_.lines.clear();
    testing::WriteFile(name_, c.bytes);
    vdDataBase db;
    ASSERT_TRUE(db.Open(name_)) << c.what;
    EXPECT_FALSE(db.Find(10)) << c.what;
    EXPECT_FALSE(db.Find(200)) << c.what;
    db.Add(10);
    db.Add(200);
    EXPECT_TRUE(db.Find(100)) << c.what;
    db.Close();
    EXPECT_EQ(testing::ReadFile(name_), c.bytes) << c.what;
    ASSERT_EQ(log_.lines.size(), 1u) << c.what;  // one warning per opening
    EXPECT_NE(log_.lines[0].text.find("damaged"), std::string::npos);
  }
}

class CountingDataBase : public vdDataBase {
 public:
  void ReadPage(void* page, std::uint32_t& count) override {
    ++reads;
    vdDataBase::ReadPage(page, count);
  }
  int reads = 0;
};

// Shared opens read through a mapping of the file unless it cannot be made;
// while one of these lives every mapping fails, as on a file system that
// maps no files.
class NoMapping {
 public:
  explicit NoMapping(bool on) { platform::SetMappingFailsForTests(on); }
  ~NoMapping() { platform::SetMappingFailsForTests(false); }
  NoMapping(const NoMapping&) = delete;
  NoMapping& operator=(const NoMapping&) = delete;
};

TEST_F(KeyDbTest, LookupsReadOnlyTheLeafOnceTheUpperPagesAreKnownAndFollowAnotherWriter) {
  // Two handles on one file, as two programs have it: the reader's kept
  // upper pages (or its mapping) must not hide what the writer adds, root
  // splits included.
  for (bool mapped : {true, false}) {
    SCOPED_TRACE(mapped ? "mapped" : "read from the file");
    NoMapping noMapping(!mapped);
    const std::string name = dir_.file(mapped ? "mapped.vdr" : "read.vdr");
    std::vector<std::int32_t> keys = RandomKeys(60000, 7);
    vdDataBase writer;
    ASSERT_TRUE(writer.Open(name));
    for (std::size_t i = 0; i < 300; ++i) writer.Add(keys[i]);  // two levels
    CountingDataBase reader;
    ASSERT_TRUE(reader.Open(name));
    for (std::size_t i = 0; i < 300; ++i) ASSERT_TRUE(reader.Find(keys[i]));
    reader.reads = 0;
    for (std::size_t i = 0; i < 300; ++i) ASSERT_TRUE(reader.Find(keys[i]));
    // The leaf alone, or not even that for a key of an upper page; nothing
    // at all is read from the file through a mapping.
    EXPECT_LE(reader.reads, mapped ? 0 : 300);
    for (std::size_t i = 300; i < keys.size(); ++i) {
      writer.Add(keys[i]);  // the root splits more than once on the way
      if (i % 997 == 0) {
        for (std::size_t j = 0; j <= i; j += 101) ASSERT_TRUE(reader.Find(keys[j])) << i << " " << j;
      }
    }
    for (auto k : keys) ASSERT_TRUE(reader.Find(k)) << k;
    // And a key the reader adds goes where the writer's root now is.
    const std::int32_t extra = RandomKeys(1, 8, nullptr)[0];
    reader.Add(extra);
    EXPECT_TRUE(writer.Find(extra));
    EXPECT_EQ(reader.RootPage(), writer.RootPage());
  }
}

TEST_F(KeyDbTest, AReaderFindsEveryKeyAnotherOpenAddedBeforeEachFind) {
  // The reader opens the new two-page file and looks first; the writer then
  // grows it far past that, splitting leaves and the root on the way.
  for (bool mapped : {true, false}) {
    SCOPED_TRACE(mapped ? "mapped" : "read from the file");
    NoMapping noMapping(!mapped);
    const std::string name = dir_.file(mapped ? "mapped.vdr" : "read.vdr");
    std::vector<std::int32_t> keys = RandomKeys(60000, 21);
    std::unordered_set<std::int32_t> stored(keys.begin(), keys.end());
    std::vector<std::int32_t> others = RandomKeys(1000, 22, &stored);
    vdDataBase writer;
    ASSERT_TRUE(writer.Open(name));
    CountingDataBase reader;
    ASSERT_TRUE(reader.Open(name));
    reader.reads = 0;
    ASSERT_FALSE(reader.Find(keys[0]));
    for (std::size_t i = 0; i < keys.size(); ++i) {
      writer.Add(keys[i]);
      ASSERT_TRUE(reader.Find(keys[i])) << i;
      if (i % 6000 == 5999) {
        for (std::size_t j = 0; j < i; ++j) ASSERT_TRUE(reader.Find(keys[j])) << i << " " << j;
        for (auto k : others) ASSERT_FALSE(reader.Find(k)) << i << " " << k;
      }
    }
    std::string f = testing::ReadFile(name);
    int levels = 1;
    for (int page = I32At(f, 0); Child(f, page, 1) != 0; page = Child(f, page, 1)) ++levels;
    EXPECT_EQ(levels, 3);
    EXPECT_EQ(reader.reads == 0, mapped);  // through a mapping nothing is read from the file
  }
}

TEST_F(KeyDbTest, AFileStartedAfreshKeepsItsLengthAndItsReadersGoOn) {
  // A reader holds the file (mapped, or with its upper pages kept) when its
  // header is damaged and the next opener starts it afresh: the file must not
  // get shorter under the mapping, and the reader must follow the new tree.
  for (bool mapped : {true, false}) {
    SCOPED_TRACE(mapped ? "mapped" : "read from the file");
    NoMapping noMapping(!mapped);
    const std::string name = dir_.file(mapped ? "mapped.vdr" : "read.vdr");
    std::vector<std::int32_t> keys = RandomKeys(3000, 31);
    std::unordered_set<std::int32_t> stored(keys.begin(), keys.end());
    std::vector<std::int32_t> later = RandomKeys(600, 32, &stored);
    {
      vdDataBase db;
      ASSERT_TRUE(db.Open(name));
      for (auto k : keys) db.Add(k);
    }
    vdDataBase reader;
    ASSERT_TRUE(reader.Open(name));
    for (auto k : keys) ASSERT_TRUE(reader.Find(k));
    const auto length = std::filesystem::file_size(name);
    const auto pages = static_cast<std::int32_t>(length / 2048);
    {
      std::fstream f(name, std::ios::in | std::ios::out | std::ios::binary);
      const std::string bad = Header(pages + 50);
      f.write(bad.data(), static_cast<std::streamsize>(bad.size()));
    }
    log_.lines.clear();
    vdDataBase fresh;
    ASSERT_TRUE(fresh.Open(name));
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(name), length);
    EXPECT_EQ(testing::ReadFile(name).substr(0, 4096), Header(1) + Page({}));
    for (std::size_t i = 0; i < 100; ++i) EXPECT_FALSE(reader.Find(keys[i]));
    for (auto k : later) {
      fresh.Add(k);
      ASSERT_TRUE(reader.Find(k)) << k;
    }
    // The first split appended its right half and the new root after the
    // old pages, which nothing reaches any more.
    EXPECT_EQ(fresh.RootPage(), pages + 1);
    EXPECT_EQ(reader.RootPage(), pages + 1);
    std::size_t count = 0;
    CheckTree(testing::ReadFile(name), count);
    EXPECT_EQ(count, later.size());
    const std::int32_t extra = RandomKeys(1, 33, &stored)[0];
    reader.Add(extra);
    EXPECT_TRUE(fresh.Find(extra));
  }
}

TEST_F(KeyDbTest, HeldExclusivelyItReadsEachPageOnceAndWritesEveryKeyThrough) {
  std::vector<std::int32_t> keys = RandomKeys(40000, 11);
  {
    vdDataBase db;
    ASSERT_TRUE(db.Open(name_));
    for (std::size_t i = 0; i < keys.size() / 2; ++i) db.Add(keys[i]);
  }
  CountingDataBase held;
  ASSERT_TRUE(held.OpenExclusive(name_));
  vdDataBase other;
  EXPECT_FALSE(other.Open(name_));  // while one run holds it
  EXPECT_FALSE(other.OpenExclusive(name_));
  for (auto k : keys) held.Find(k);
  const int firstRound = held.reads;
  for (std::size_t i = keys.size() / 2; i < keys.size(); ++i) held.Add(keys[i]);
  held.reads = 0;
  for (auto k : keys) ASSERT_TRUE(held.Find(k)) << k;
  EXPECT_EQ(held.reads, 0);
  EXPECT_LE(firstRound, static_cast<int>(std::filesystem::file_size(name_) / 2048));
  held.Close();
  // Every key went to the file, as a reader that opens it afresh sees.
  ASSERT_TRUE(other.Open(name_));
  for (auto k : keys) ASSERT_TRUE(other.Find(k)) << k;
  ASSERT_TRUE(other.OpenExclusive(name_));  // free again once closed
}

TEST_F(KeyDbTest, ManyRandomKeysAreFoundAndOthersAreNot) {
  const std::size_t n = 200000;
  std::vector<std::int32_t> keys = RandomKeys(n, 2024);
  std::unordered_set<std::int32_t> stored(keys.begin(), keys.end());
  std::vector<std::int32_t> others = RandomKeys(n, 99, &stored);
  {
    vdDataBase db;
    ASSERT_TRUE(db.Open(name_));
    for (auto k : keys) db.Add(k);
  }
  std::string f = testing::ReadFile(name_);
  int levels = 1;
  for (int page = I32At(f, 0); Child(f, page, 1) != 0; page = Child(f, page, 1)) ++levels;
  EXPECT_EQ(levels, 3);

  CountingDataBase db;
  ASSERT_TRUE(db.Open(name_));
  for (auto k : keys) {
    db.reads = 0;
    ASSERT_TRUE(db.Find(k)) << k;
    ASSERT_LE(db.reads, levels);  // one page per level
  }
  for (auto k : others) ASSERT_FALSE(db.Find(k)) << k;
  db.Close();
  std::size_t count = 0;
  CheckTree(f, count);
  EXPECT_EQ(count, n);
  EXPECT_EQ(f.size() % 2048, 0u);
  // Internal pages have split too: the root's children are not leaves.
  int root = I32At(f, 0);
  EXPECT_NE(Child(f, Child(f, root, 1), 1), 0);
}

// A database that kills its own process before one chosen page write.
class KillingDataBase : public vdDataBase {
 public:
  void WritePage(const void* page, std::uint32_t& count) override {
    if (currentAdd == killAdd && writesInAdd == killWrite) ::raise(SIGKILL);
    ++writesInAdd;
    vdDataBase::WritePage(page, count);
  }
  std::size_t currentAdd = 0, writesInAdd = 0;
  std::size_t killAdd = SIZE_MAX, killWrite = 0;
};

// Adds keys in a child process that is killed before write `killWrite` of
// add number `killAdd`; returns whether the child died by SIGKILL.
bool AddUntilKilled(const std::string& name, const std::vector<std::int32_t>& keys, std::size_t killAdd,
                    std::size_t killWrite) {
  return testing::KilledIn([&] {
    KillingDataBase db;
    db.killAdd = killAdd;
    db.killWrite = killWrite;
    if (!db.Open(name)) return;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      db.currentAdd = i;
      db.writesInAdd = 0;
      db.Add(keys[i]);
    }
  });
}

TEST_F(KeyDbTest, AProcessKilledDuringSplitsLeavesEveryEarlierKeyFindable) {
  const std::size_t n = 70000;
  std::vector<std::int32_t> keys = RandomKeys(n, 7);
  std::unordered_set<std::int32_t> stored(keys.begin(), keys.end());
  std::vector<std::int32_t> others = RandomKeys(2000, 8, &stored);

  // Learn how many page writes each add makes.
  std::vector<std::size_t> writes(n);
  {
    KillingDataBase db;
    ASSERT_TRUE(db.Open(dir_.file("dry.vdr")));
    for (std::size_t i = 0; i < n; ++i) {
      db.writesInAdd = 0;
      db.Add(keys[i]);
      writes[i] = db.writesInAdd;
    }
  }
  // The first split of the root leaf (right, root, header, left), the first
  // split of a leaf below the root (right, parent, left), and the first split
  // that reaches a full root (right leaf, right half, root, header, left
  // half, left leaf).
  auto firstWith = [&](std::size_t w) {
    return static_cast<std::size_t>(std::find(writes.begin(), writes.end(), w) - writes.begin());
  };
  std::size_t rootLeafSplit = firstWith(4), leafSplit = firstWith(3), rootInternalSplit = firstWith(6);
  ASSERT_EQ(rootLeafSplit, 254u);
  ASSERT_LT(leafSplit, n);
  ASSERT_LT(rootInternalSplit, n);

  for (auto [add, count] : {std::pair{rootLeafSplit, 4}, std::pair{leafSplit, 3}, std::pair{rootInternalSplit, 6}}) {
    for (std::size_t w = 0; w < static_cast<std::size_t>(count); ++w) {
      std::string name = dir_.file("kill-" + std::to_string(add) + "-" + std::to_string(w) + ".vdr");
      std::vector<std::int32_t> prefix(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(add) + 1);
      ASSERT_TRUE(AddUntilKilled(name, prefix, add, w)) << add << "/" << w;
      vdDataBase db;
      ASSERT_TRUE(db.Open(name));
      for (std::size_t i = 0; i < add; ++i) ASSERT_TRUE(db.Find(keys[i])) << "add " << add << " write " << w;
      // Going on from there keeps every key findable and finds nothing else.
      std::size_t end = std::min(n, add + 5000);
      for (std::size_t i = add; i < end; ++i) db.Add(keys[i]);
      for (std::size_t i = 0; i < end; ++i) ASSERT_TRUE(db.Find(keys[i])) << "add " << add << " write " << w;
      for (auto k : others) ASSERT_FALSE(db.Find(k));
    }
  }
}

}  // namespace
}  // namespace veldra
