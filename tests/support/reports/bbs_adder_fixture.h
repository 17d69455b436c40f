#pragma once
// The scene of a BBS auto-add test: a setup directory with FILEAREA.VDR of a
// BBS type (opened, as the processor has it open), the BBS configuration
// directory "bbs/" below it, every adder registered and the log caught.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/fileecho_rec.h"
#include "datafiles/filearea_list.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/tempdir.h"

namespace veldra::testing {

// Runs work in a child process and kills it (SIGKILL) once a file whose name
// holds namePart shows in dir, after `linger` further looks at the
// directory. False when the child ended before it could be killed.
bool KillDuringRewrite(const std::string& dir, const std::string& namePart, const std::function<void()>& work,
                       int linger);

class BbsAdderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes FILEAREA.VDR with `areas` records (paths /old/N/) and opens it.
  // recordSize goes into the header's area record size, source into its
  // configuration file name with sourceSize as the recorded size.
  void MakeList(std::uint8_t bbsType, std::uint16_t areas = 0, std::uint16_t recordSize = 0,
                const std::string& source = "", std::int32_t sourceSize = 0);
  // A new fileecho as the TIC import hands it over.
  static FileMGRrec NewEcho(const std::string& tag, const std::string& description, const std::string& path,
                            std::uint16_t templateArea = 0);
  // Runs the adder of the list's BBS type on the fileecho.
  void Add(const FileMGRrec& echo);

  std::string Bbs(const std::string& name) const { return bbs_ + name; }
  const std::string& BbsDir() const { return bbs_; }
  std::string ListFile() const { return tmp_.file("FILEAREA.VDR"); }
  // Record n (from 1) of FILEAREA.VDR as stored.
  FileAreaRecord ListRecord(std::size_t n) const;
  std::size_t ListRecords() const;
  std::vector<std::string> Logged() const;

  TempDir tmp_;
  LogCapture log_;

 private:
  std::string bbs_;
};

}  // namespace veldra::testing
