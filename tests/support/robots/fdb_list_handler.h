#pragma once
// A file-database handler over entries held in memory, one list per area
// path, for the tests and the benchmark of FileFind: the system registers
// no handler of its own. Header-only, since the benchmark is built without
// the test support library.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/wildcard.h"
#include "robots/fdb_registry.h"

namespace veldra::testing {

// The entries of each area path; an area path without a list does not open.
inline std::map<std::string, std::vector<filerecord>>& FdbListEntries() {
  static std::map<std::string, std::vector<filerecord>> entries;
  return entries;
}

class FdbListHandler : public TFDBHandler {
 public:
  using TFDBHandler::TFDBHandler;

  bool Open() override {
    auto it = FdbListEntries().find(AreaPath);
    if (it == FdbListEntries().end()) return false;
    list_ = &it->second;
    next_ = 0;
    return true;
  }
  void Close() override { list_ = nullptr; }
  void FindFirst(std::string_view mask, filerecord& rec) override {
    next_ = 0;
    TFDBHandler::FindFirst(mask, rec);
  }
  bool Find(std::string_view mask, std::string_view, filerecord& rec) override {
    if (!list_) return false;
    while (next_ < list_->size()) {
      const filerecord& e = (*list_)[next_++];
      if (mask == "*.*" || WildcardMatch(mask, e.Name)) {
        rec = e;
        return true;
      }
    }
    return false;
  }
  void WriteEntry(std::uint8_t) override {}

 private:
  const std::vector<filerecord>* list_ = nullptr;
  std::size_t next_ = 0;
};

// Registers the handler under a BBS type.
inline void RegisterFdbListHandler(std::uint8_t bbsType) {
  RegisterFdbHandler(bbsType, [](const std::string& path, std::uint8_t o1, std::uint8_t o2, std::uint8_t o3) {
    return std::make_unique<FdbListHandler>(path, o1, o2, o3);
  });
}

// One entry: name, size, file time and description.
inline filerecord FdbEntry(const std::string& name, std::int32_t size, std::int64_t date, std::string_view desc) {
  filerecord r;
  r.Name = name;
  r.Size = size;
  r.Date = date;
  desc.substr(0, sizeof r.Description.data - 1).copy(r.Description.data, sizeof r.Description.data - 1);
  return r;
}

}  // namespace veldra::testing
