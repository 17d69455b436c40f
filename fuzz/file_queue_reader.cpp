// "FILQUEUE.FD" is written by FrontDoor and every program around it; its
// reader must walk any bytes without harm: it ends, every record it gives
// has texts inside the record, and deleting records in place changes
// nothing but their flags (the walk afterwards gives the others).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tic/outbound_queues.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = veldra::fuzzing::FuzzWorkDir();
  const std::string name = dir + "FILQUEUE.FD";
  veldra::ResetFileQueueForTests();
  // A first byte of 0 takes the input as the whole file; otherwise the rest
  // follows a proper header.
  std::string file;
  if (size > 0 && data[0] != 0) file.assign(1024, '\0');
  if (size > 0) file.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  veldra::fuzzing::WriteFuzzFile(name, reinterpret_cast<const std::uint8_t*>(file.data()), file.size());

  std::size_t live = 0, deleted = 0;
  if (veldra::OpenFileQueue(dir, 0)) {
    veldra::stq_record rec;
    while (veldra::ReadFileQueueRecord(rec)) {
      if (++live > file.size() / 16 + 1) __builtin_trap();  // each record takes at least 16 bytes
      if (rec.position < 1024 || static_cast<std::size_t>(rec.position) + 2 + rec.hdr.length.get() > file.size())
        __builtin_trap();
      if (veldra::StqAddressText(rec).size() + veldra::StqFilePath(rec).size() + 2 + 12 > rec.hdr.length.get())
        __builtin_trap();
      if (live % 2 == 0) {
        if (!veldra::DeleteFileQueueRecord(rec)) __builtin_trap();
        ++deleted;
      }
    }
    veldra::CloseFileQueue();
    if (!veldra::OpenFileQueue(dir, 0)) __builtin_trap();
    std::size_t again = 0;
    while (veldra::ReadFileQueueRecord(rec)) ++again;
    if (again != live - deleted) __builtin_trap();
    veldra::CloseFileQueue();
  }
  std::remove(name.c_str());
  return 0;
}
