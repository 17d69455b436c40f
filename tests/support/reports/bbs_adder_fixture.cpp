/*
 * Supports tests that add areas to a BBS configuration. The fixture writes a file-area list as raw
 * record bytes, opens it through the global list state, runs the adder chosen by that list's type
 * and reads records back from disk. Apart from it, a helper forks a rewrite and kills it midway.
 */
#include "tests/support/reports/bbs_adder_fixture.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/crc32.h"
#include "foundation/packed.h"
#include "foundation/vdtypes.h"
#include "reports/bbsreg.h"

namespace veldra::testing {

bool KillDuringRewrite(const std::string& dir, const std::string& namePart, const std::function<void()>& work,
                       int linger) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  auto seen = [&] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
      if (e.path().filename().string().find(namePart) != std::string::npos) return true;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool killed = false;
  while (std::chrono::steady_clock::now() < deadline) {
    // The child finished by itself and is reaped here, so there is nothing left to kill.
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
    if (seen()) {
      // Each scan only passes time, letting the rewrite get further before the kill; its result is
      // dropped.
      for (int i = 0; i < linger; ++i) seen();
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
  }
  // After the 30 second deadline the child may still run, and the waitpid below would wait for it.
  if (!killed) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child can still exit between the last look and the signal; its status then shows no
  // SIGKILL and the result is false.
  return killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

void BbsAdderTest::SetUp() {
  bbs_ = tmp_.dir() + "bbs/";
  std::filesystem::create_directory(bbs_);
  SetupDir = tmp_.dir();
  ResetFileAreaListForTests();
  RegisterBbsAutoAdders();
}

void BbsAdderTest::TearDown() {
  ResetFileAreaListForTests();
  ResetAutoAdderRegistryForTests();
  ResetSetupDirForTests();
}

void BbsAdderTest::MakeList(std::uint8_t bbsType, std::uint16_t areas, std::uint16_t recordSize,
                            const std::string& source, std::int32_t sourceSize) {
  FileAreaHeader h;
  ZeroRecord(h);
  h.BBSType = bbsType;
  h.SystemDir.assign(bbs_);
  h.SecondDir.assign(bbs_);
  h.FileBaseDir.assign(tmp_.dir() + "lists/");
  h.SourceFile.assign(source);
  h.SourceSize.set(sourceSize);
  h.AreaRecSize.set(recordSize);
  std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
  for (std::uint16_t i = 1; i <= areas; ++i) {
    FileAreaRecord r;
    ZeroRecord(r);
    r.AreaPath.assign("/old/" + std::to_string(i) + "/");
    r.AreaNumber.set(i);
    // Taken from the stored field, so the CRC matches the path as the record holds it.
    r.PathCrc.set(static_cast<std::int32_t>(StrCrc32(r.AreaPath.view())));
    bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  WriteFile(ListFile(), bytes);
  ASSERT_EQ(OpenFileAreaFile(false), FileErrorType::Ok);
}

FileMGRrec BbsAdderTest::NewEcho(const std::string& tag, const std::string& description, const std::string& path,
                                 std::uint16_t templateArea) {
  FileMGRrec r;
  ZeroRecord(r);
  r.Tag.assign(tag);
  r.Comment.assign(description);
  r.DestDir.assign(path);
  // The template area number is the Word at offset 223.
  auto* raw = reinterpret_cast<unsigned char*>(&r);
  // Low byte first: area 300 (0x012C) puts 0x2C at 223 and 0x01 at 224.
  raw[223] = static_cast<unsigned char>(templateArea);
  raw[224] = static_cast<unsigned char>(templateArea >> 8);
  return r;
}

void BbsAdderTest::Add(const FileMGRrec& echo) {
  // The type comes from the open list's header, so MakeList has to run before this.
  auto adder = CreateAutoAdder(FileAreaHdr.BBSType);
  ASSERT_NE(adder, nullptr) << "no adder for type " << int(FileAreaHdr.BBSType);
  adder->AddArea(echo);
}

FileAreaRecord BbsAdderTest::ListRecord(std::size_t n) const {
  const std::string bytes = ReadFile(ListFile());
  FileAreaRecord r;
  ZeroRecord(r);
  const std::size_t at = sizeof(FileAreaHeader) + (n - 1) * sizeof r;
  // A record that would reach past the end of the file comes back zeroed.
  if (at + sizeof r <= bytes.size()) std::memcpy(&r, bytes.data() + at, sizeof r);
  return r;
}

std::size_t BbsAdderTest::ListRecords() const {
  return (ReadFile(ListFile()).size() - sizeof(FileAreaHeader)) / sizeof(FileAreaRecord);
}

std::vector<std::string> BbsAdderTest::Logged() const {
  std::vector<std::string> texts;
  for (const auto& l : log_.lines) texts.push_back(l.text);
  return texts;
}

}  // namespace veldra::testing
