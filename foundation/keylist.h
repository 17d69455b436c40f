#pragma once
// LListObj: an in-memory list of 32-bit keys for "met before in this run?"
// tests (the TIC run, file requests, the new-file report), as a rule the
// CRC-32 of a name. Keys are kept in up to 64 pages of 1024, allocated as they
// fill; a hash set beside them answers the lookups.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_set>

namespace veldra {

class LListObj {
 public:
  static constexpr std::uint32_t kPageKeys = 1024;
  static constexpr std::uint32_t kPages = 64;
  static constexpr std::uint32_t kMaxKeys = 65535;  // the count is 16 bits wide

  explicit LListObj(bool autoAdd);  // no keys, no pages
  ~LListObj();
  LListObj(const LListObj&) = delete;
  LListObj& operator=(const LListObj&) = delete;

  void Done();  // frees the pages; the count becomes 0

  // True when the key is in the list; with auto-add an absent key is
  // appended (the result stays false).
  bool Find(std::int32_t key);
  // Appends the key; false only when the list already holds kMaxKeys keys.
  bool Add(std::int32_t key);
  bool FindStr(std::string_view s);  // Find of the CRC-32 of s
  bool AddStr(std::string_view s);   // Add of the CRC-32 of s

  std::uint16_t Count() const { return count_; }
  std::int32_t Key(std::uint32_t n) const;  // n counted from 1; 0 outside 1..Count()
  std::uint32_t PagesAllocated() const;

 private:
  using LargeListRec = std::array<std::int32_t, kPageKeys>;
  std::array<std::unique_ptr<LargeListRec>, kPages> pages_;
  std::uint16_t count_ = 0;
  bool autoAdd_;
  std::unordered_set<std::int32_t> index_;
};

}  // namespace veldra
