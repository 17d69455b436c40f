/*
 * Keeps each key twice: in insertion order in pages created as needed, and in a hash set for
 * lookups. Add must change pages, count and set together, because Find relies on the set while Key
 * relies on the count. Done empties all three, after which the list can be filled again.
 */
#include "foundation/keylist.h"

#include "foundation/crc32.h"

namespace veldra {

LListObj::LListObj(bool autoAdd) : autoAdd_(autoAdd) {}

LListObj::~LListObj() { Done(); }

void LListObj::Done() {
  for (auto& p : pages_) p.reset();
  index_.clear();
  count_ = 0;
}

bool LListObj::Find(std::int32_t key) {
  if (index_.count(key)) return true;
  if (autoAdd_) Add(key);
  return false;
}

// A key added twice takes two slots; only Find looks before it adds.
bool LListObj::Add(std::int32_t key) {
  // Refused rather than wrapped: a wrapped count would overwrite the first keys.
  if (count_ >= kMaxKeys) return false;
  std::uint32_t slot = count_;  // 0-based place of the new key
  // Key number 1025 has slot 1024, so it goes to place 0 of page 1, which is created at that
  // moment.
  auto& page = pages_[slot / kPageKeys];
  if (!page) page = std::make_unique<LargeListRec>();
  (*page)[slot % kPageKeys] = key;
  ++count_;
  index_.insert(key);
  return true;
}

bool LListObj::FindStr(std::string_view s) { return Find(static_cast<std::int32_t>(StrCrc32(s))); }

bool LListObj::AddStr(std::string_view s) { return Add(static_cast<std::int32_t>(StrCrc32(s))); }

std::int32_t LListObj::Key(std::uint32_t n) const {
  if (n < 1 || n > count_) return 0;
  return (*pages_[(n - 1) / kPageKeys])[(n - 1) % kPageKeys];
}

std::uint32_t LListObj::PagesAllocated() const {
  std::uint32_t n = 0;
  for (const auto& p : pages_) n += p ? 1 : 0;
  return n;
}

}  // namespace veldra
