#pragma once
// The system of the TIC tests (tic_fixture.h) made ready for imports: the
// real archivers of this machine (archive_fixture.h; ZIP with the comment
// options "-z @1 <@2"), description lines continued with "|" at indent 2,
// the work directory work/, the template directory
// templates/, bin/ for script doubles, and doubles in the forwarding slots
// that record what the links would get.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/tic/tic_fixture.h"

namespace veldra::testing {

// What a forward call handed on: the file's directory and name, the file's
// size and CRC at that moment, and the TIC's FILE, SIZE and CRC.
struct ForwardedFile {
  std::string dir, name;
  std::int64_t size = 0;
  std::string crc;
  std::string ticName;
  std::int32_t ticSize = 0;
  std::string ticCrc;
};

class ImportFixture : public TicFixture {
 public:
  void SetUp() override;
  void TearDown() override;
  // Returns the modules of the import to their start.
  static void ResetImportModules();

  // A ZIP made by zip from the members (name -> content; a name may hold
  // "/" for a subdirectory) as dir + name; its CRC as a TIC carries it.
  std::string Zip(const std::string& dir, const std::string& name, const std::map<std::string, std::string>& members);
  // The member names of an archive as the archiver lists them.
  std::vector<std::string> ZipMembers(const std::string& path);
  std::vector<std::string> ArjMembers(const std::string& path);
  // Changes the stored fileecho LINUX (and CurFileEcho).
  void ChangeEcho(const std::function<void(FileMGRrec&)>& change);
  // The TIC T.TIC for name in the inbound, read and validated as accepted.
  void Accept(const std::string& name, const std::string& crc, const std::vector<std::string>& extra = {});
  // Accepts the inbound's file name and imports it into LINUX as the run does.
  bool ImportNow(const std::string& name, const std::string& crc, const std::vector<std::string>& extra = {});
  // An executable script in bin/.
  std::string Script(const std::string& name, const std::string& body);
  // The names in the work directory (temporary directories left behind).
  std::vector<std::string> WorkLeft() const;

  std::string Area() const { return Dir("files/linux"); }

  std::vector<ForwardedFile> forwarded;
  int srcDirs = 0;
};

}  // namespace veldra::testing
