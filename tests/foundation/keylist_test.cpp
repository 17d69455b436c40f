/*
 * Exercises LListObj in memory: what a lookup does with and without auto-add, when pages come and
 * go, and what a full list refuses. Keys are numbered from 1, and a name is held only as its
 * CRC-32 taken as a signed 32-bit number.
 */
#include "foundation/keylist.h"

#include <gtest/gtest.h>

#include "foundation/crc32.h"

namespace veldra {
namespace {

TEST(LListObj, FindStrRemembersANewNameWithAutoAdd) {
  LListObj list(true);
  EXPECT_FALSE(list.FindStr("FILE0001.ZIP"));
  EXPECT_TRUE(list.FindStr("FILE0001.ZIP"));
  EXPECT_TRUE(list.Find(static_cast<std::int32_t>(StrCrc32("FILE0001.ZIP"))));
  EXPECT_EQ(list.Count(), 1);

  LListObj plain(false);
  EXPECT_FALSE(plain.FindStr("X"));
  EXPECT_FALSE(plain.FindStr("X"));
  EXPECT_TRUE(plain.AddStr("X"));
  EXPECT_TRUE(plain.FindStr("X"));
}

TEST(LListObj, PagesAreAllocatedAsTheyFillAndFreedByDone) {
  LListObj list(false);
  EXPECT_EQ(list.PagesAllocated(), 0u);
  // 1024 keys fill the first page exactly, so key 1025 is the first to need a second one.
  for (int i = 1; i <= 1024; ++i) list.Add(i);
  EXPECT_EQ(list.PagesAllocated(), 1u);
  list.Add(1025);
  EXPECT_EQ(list.PagesAllocated(), 2u);
  EXPECT_EQ(list.Key(1025), 1025);
  EXPECT_EQ(list.Key(1), 1);
  list.Done();
  EXPECT_EQ(list.PagesAllocated(), 0u);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(list.Find(5));
}

TEST(LListObj, AFullListRefusesMoreKeysAndKeepsTheFirst) {
  LListObj list(true);
  for (std::uint32_t i = 1; i <= LListObj::kMaxKeys; ++i) ASSERT_TRUE(list.Add(static_cast<std::int32_t>(i)));
  EXPECT_EQ(list.Count(), 65535);
  EXPECT_FALSE(list.Add(-7));
  EXPECT_FALSE(list.Find(-7));  // auto-add refused as well
  // Repeated because auto-add would have let the first look store -7.
  EXPECT_FALSE(list.Find(-7));
  EXPECT_TRUE(list.Find(1));
  EXPECT_EQ(list.Key(1), 1);
  EXPECT_EQ(list.Count(), 65535);
}

}  // namespace
}  // namespace veldra
