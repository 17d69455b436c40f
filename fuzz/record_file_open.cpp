// Arbitrary bytes as the kit's record files NAME.DAT and NAME.IDX, opened
// with their checks and repairs. Byte 0 picks one of four key layouts and
// whether NAME.IDX exists, bytes 1-2 where the rest splits into the two files.
// No live record may be lost, the index must come out sound, and an add, a
// duplicate check and a delete must then work on it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "fuzz/fuzz_support.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "tests/support/ui/kit.h"
#include "ui/record_file.h"

namespace {

using veldra::RecordFileOBJ;
using veldra::SortType;

const std::string& Dir() { return veldra::fuzzing::FuzzWorkDir(); }

std::string Get(const std::string& path) {
  std::string s;
  veldra::platform::ReadWholeFile(path, s);
  return s;
}

void Layout(RecordFileOBJ& obj, int which) {
  switch (which) {
    case 0:
      obj.InitRecordFile(Dir(), "FUZZ", 16);
      obj.AddKeyField(SortType::Str, 0, 6, "Name");
      break;
    case 1:
      obj.InitRecordFile(Dir(), "FUZZ", 12);
      obj.AddKeyField(SortType::Aka, 0, 8, "Address");
      break;
    case 2:
      obj.InitRecordFile(Dir(), "FUZZ", 12);
      obj.AddKeyField(SortType::Long, 0, 4, "Number");
      obj.AddKeyField(SortType::Str, 4, 4, "Tag");
      obj.AddKeyField(SortType::Wrd, 9, 2, "Word");
      break;
    default:
      obj.InitRecordFile(Dir(), "FUZZ", 3);
      obj.AddKeyField(SortType::Int, 0, 1, "Byte");
      obj.AddKeyField(SortType::Chrs, 1, 1, "Char");
      break;
  }
}

bool Live(const RecordFileOBJ& obj, const std::string& rec) {
  veldra::IndexRecord e;
  obj.MakeIndexEntry(reinterpret_cast<const std::uint8_t*>(rec.data()), 0, e);
  return !veldra::IsAllZero(e.Key.data(), obj.KeyLength);
}

std::vector<std::string> LiveRecords(const RecordFileOBJ& obj, const std::string& data) {
  std::vector<std::string> live;
  for (std::size_t p = 0; p + obj.RecSize <= data.size(); p += obj.RecSize) {
    std::string rec = data.substr(p, obj.RecSize);
    if (Live(obj, rec)) live.push_back(rec);
  }
  std::sort(live.begin(), live.end());
  return live;
}

void CheckIndex(RecordFileOBJ& obj, std::uint32_t records) {
  veldra::IndexRecord prev, cur;
  for (std::uint32_t i = 0; i < obj.EntryCount; ++i) {
    if (!obj.ReadIndexEntry(i, cur)) __builtin_trap();
    if (cur.RecNo >= records) __builtin_trap();
    if (i > 0) {
      veldra::IndexRecord a = prev, b = cur;
      if (veldra::CompareKeys(a.Key, b.Key, obj.KeyFields, obj.KeyFieldCount, obj.FirstRank) == 1)
        __builtin_trap();
    }
    prev = cur;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every input starts from a fresh kit: the scripted keyboard counts the
  // key reads past its end, and a count carried over from the inputs before
  // would end a later run that is sound.
  veldra::testing::ResetKitForTests();
  if (size < 3) return 0;
  const int layout = data[0] & 3;
  const bool withIndex = (data[0] & 4) == 0;
  std::size_t rest = size - 3;
  std::size_t split = rest == 0 ? 0 : (data[1] | (data[2] << 8)) % (rest + 1);
  const std::uint8_t* body = data + 3;

  const std::string dat = Dir() + "FUZZ.DAT", idx = Dir() + "FUZZ.IDX";
  veldra::platform::RemoveFile(dat);
  veldra::platform::RemoveFile(idx);
  veldra::fuzzing::WriteFuzzFile(dat, body, split);
  if (withIndex) veldra::fuzzing::WriteFuzzFile(idx, body + split, rest - split);

  RecordFileOBJ obj;
  Layout(obj, layout);
  const std::string before = Get(dat);
  const auto liveBefore = LiveRecords(obj, before);
  auto result = obj.OpenRecordFiles();
  if (result == RecordFileOBJ::OpenResult::Corrupt) {
    if (before.size() % obj.RecSize == 0) __builtin_trap();
    if (Get(dat) != before) __builtin_trap();  // refused files are left alone
    return 0;
  }
  if (result != RecordFileOBJ::OpenResult::Opened) __builtin_trap();
  const std::string after = Get(dat);
  if (LiveRecords(obj, after) != liveBefore) __builtin_trap();
  const auto records = static_cast<std::uint32_t>(after.size() / obj.RecSize);
  CheckIndex(obj, records);

  // The first input bytes as a new record: added, found as a duplicate of
  // itself when live, and deleted again.
  std::fill(obj.CurRecord.begin(), obj.CurRecord.end(), 0);
  std::copy_n(body, std::min<std::size_t>(rest, obj.RecSize), obj.CurRecord.begin());
  const std::uint32_t count = obj.EntryCount;
  if (obj.AddCurrentRecord()) {
    if (obj.EntryCount != count + 1) __builtin_trap();
    CheckIndex(obj, records + 1);
    if (obj.KeyLength > 0 && !obj.CheckDuplicate(true, 0, obj.CurRecord.data())) __builtin_trap();
    obj.IndexPos = obj.CurEntryNo - 1;
    obj.DeleteIndexEntry();
    if (obj.EntryCount != count) __builtin_trap();
    CheckIndex(obj, records + 1);
  }
  obj.CloseFiles();
  return 0;
}
