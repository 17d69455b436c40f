/*
 * Brackets each test with a reset of the process-wide setup, data access, statistics and request
 * state, and runs file requests through wrapped hooks so their inner steps can be inspected. A
 * request's work list is copied from inside the hook, and its response list is read from disk once
 * processing returns. Response lines, registered passwords and searchable directories pile up over
 * the test. TearDown holds them against each other before it resets anything.
 */
#include "tests/support/robots/freq_fixture.h"

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/bare_name.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "robots/freq_request.h"
#include "tests/support/datafiles/records.h"
#include "tic/run_stats.h"

namespace veldra::testing {

namespace p = platform;

void FreqFixture::SetUp() {
  ResetSetupForTests();
  ResetDataAccessForTests();
  ResetRunStatsForTests();
  ResetFreqForTests();
  p::ResetEnvForTests();
  p::SetEnvForTests("MD", std::nullopt);
  p::SetClockForTests(kFreqNow);
  SetupDir = tmp.dir();
  veldra::Setup.Akas[0] = MakeNetAddress(2, 280, 1);
  // Dir() also enters the outbound in allowedDirs_, so response lines that name files there pass
  // the check in TearDown.
  outbound = Dir("out");
  veldra::Setup.OutboundPath.assign(outbound);
}

void FreqFixture::TearDown() {
  for (const auto& response : responses_) {
    for (const std::string& line : response) {
      std::string path = line;
      // One leading mark at most is taken off: "+/t/out/A.ZIP" is checked as "/t/out/A.ZIP".
      if (!path.empty() && (path[0] == '+' || path[0] == '-' || path[0] == '^')) path.erase(0, 1);
      EXPECT_TRUE(IsBareFileName(p::NamePart(path))) << line;
      // The set holds directories with their closing slash, as Dir() entered them, and the
      // comparison is exact.
      EXPECT_EQ(allowedDirs_.count(p::DirPart(path)), 1u) << "outside the searched directories: " << line;
    }
  }
  CheckNoSecretLogged();
  ResetDataAccessForTests();
  ResetFreqForTests();
  ResetRunStatsForTests();
  ResetSetupDirForTests();
  ResetSetupForTests();
  p::ResetEnvForTests();
  p::SetClockForTests(std::nullopt);
}

// Both sides are put in upper case, so a password logged in another case is found too. Register no
// empty password: it would be found in every line.
void FreqFixture::CheckNoSecretLogged() {
  for (const LoggedLine& l : log.lines)
    for (const std::string& secret : secrets_)
      EXPECT_EQ(UpperStr(l.text).find(UpperStr(secret)), std::string::npos) << "password logged: " << l.text;
}

void FreqFixture::ClearLog() {
  // TearDown sees only the lines still in the log, so these must be checked before they go.
  CheckNoSecretLogged();
  log.lines.clear();
}

std::string FreqFixture::Dir(const std::string& name) {
  const std::string dir = tmp.dir() + name + "/";
  p::MakeDirPath(dir);
  allowedDirs_.insert(dir);
  return dir;
}

void FreqFixture::File(const std::string& dir, const std::string& name, std::size_t size) {
  // Whole names are added until size is reached, then the excess is cut: "A.ZIP" at size 12 grows
  // to 15 bytes and ends as "A.ZIPA.ZIPA.". The name must not be empty unless size is 0, or the
  // loop would not end.
  std::string data;
  while (data.size() < size) data += name;
  data.resize(size);
  WriteFile(dir + name, data);
}

void FreqFixture::Areas(const std::vector<FileMGRrec>& areas) {
  ResetDataAccessForTests();  // closes the list of an earlier call
  {
    // The block destroys this file object before OpenFileEchoList() opens the list. A failed
    // ASSERT leaves Areas() only; the test itself runs on.
    TFAreasFile file;
    ASSERT_TRUE(file.CreateNew(SetupDir));
    for (const FileMGRrec& a : areas) ASSERT_TRUE(file.Add(a));
  }
  OpenFileEchoList();
}

FileMGRrec FreqFixture::Area(const std::string& tag, std::uint8_t group, const std::string& dir,
                             std::uint16_t options) {
  FileMGRrec a = Echo(tag, group, "Files of " + tag);
  a.DestDir.assign(dir);
  a.Options.set(options);
  return a;
}

std::string FreqFixture::Text(const std::string& name, const std::string& content) {
  WriteFile(tmp.file(name), content);
  return tmp.file(name);
}

std::string FreqFixture::Secret(const std::string& password) {
  secrets_.push_back(password);
  return password;
}

FreqEntryRec FreqFixture::Entry(const std::string& name, const std::string& password) {
  FreqEntryRec e;
  e.Name = name;
  // The password is stored in upper case, so a test that compares it afterwards must expect that
  // form.
  e.Password = UpperStr(password);
  return e;
}

FreqInfoRec FreqFixture::Unlisted() {
  FreqInfoRec info;
  info.Address = MakeNetAddress(2, 280, 5);
  info.Sysop = "Remote Sysop";
  info.SessionType = "UNLISTED";
  return info;
}

FreqInfoRec FreqFixture::Listed(bool isProtected) {
  FreqInfoRec info = Unlisted();
  info.Listed = true;
  info.Protected = isProtected;
  info.SessionType = isProtected ? "SECURE" : "UNSECURE";
  return info;
}

FreqInfoRec FreqFixture::ByEmail() {
  FreqInfoRec info;
  info.Email = "remote@example.org";
  info.Sysop = info.Email;
  info.ViaEmail = true;
  info.SessionType = "UNLISTED";
  return info;
}

// Works on a copy of the hooks, so the test's own hooks stay unwrapped and a second call does not
// wrap them twice.
FreqResult FreqFixture::Request(std::vector<FreqEntryRec> entries, FreqInfoRec info) {
  FreqResult r;
  FreqHooks h = hooks;
  // Taken out before the member is replaced; the wrapper would otherwise call itself.
  auto magic = h.SendMagicRequestFiles;
  h.SendMagicRequestFiles = [&r, magic](FreqContext& ctx) {
    r.workListName = ctx.WorkListName;
    ToBeRepRec rec;
    // Records count from 1 and the first failed read ends the list. The copy is made before the
    // test's own hook runs, which could change the list.
    for (std::uint32_t n = 1; ctx.ReadWorkListRecord(n, rec); ++n) r.sent.push_back(rec);
    if (magic) magic(ctx);
  };
  auto report = h.WriteRequestReport;
  h.WriteRequestReport = [this, report](FreqContext& ctx, const std::string& t, bool toRequester, bool isMagic) {
    // These counters are not cleared between requests, so a test with several requests sees their
    // sum.
    ++(toRequester ? reportsToRequester : reportCopies);
    if (report) report(ctx, t, toRequester, isMagic);
  };
  SetFreqHooks(h);
  if (info.ResponseList.empty()) info.ResponseList = tmp.file("response.lst");
  // Kept apart because info is moved away in the call below.
  const std::string responseName = info.ResponseList;
  ProcessFileRequest(entries, 0, "FREQREP", std::move(info));
  r.entries = entries;
  if (Exists(responseName)) {
    std::string text = ReadFile(responseName);
    // A last line without a line end still counts, and a closing line end adds no empty line:
    // "A\nB" and "A\nB\n" both give A and B.
    for (std::size_t i = 0; i < text.size();) {
      std::size_t end = text.find('\n', i);
      if (end == std::string::npos) end = text.size();
      r.response.push_back(text.substr(i, end - i));
      i = end + 1;
    }
    // The next request in the same test uses the same default name and must not find these lines.
    p::RemoveFile(responseName);
  }
  responses_.push_back(r.response);
  return r;
}

std::vector<std::string> FreqFixture::Logged(char mark) const {
  std::vector<std::string> out;
  for (const LoggedLine& l : log.lines)
    if (mark == 0 || l.mark == mark) out.push_back(l.text);
  return out;
}

bool FreqFixture::HasLine(const std::string& text, char mark) const {
  for (const LoggedLine& l : log.lines)
    if (l.text == text && (mark == 0 || l.mark == mark)) return true;
  return false;
}

std::vector<std::string> FreqFixture::SentNames(const FreqResult& r) {
  std::vector<std::string> out;
  for (const std::string& line : r.response) {
    // The mark stands before the directory, so taking the directory off removes both. Names ending
    // in lower-case ".pkt" are then left out, which keeps report packets from the result.
    const std::string name = p::NamePart(line);
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".pkt") != 0) out.push_back(name);
  }
  return out;
}

}  // namespace veldra::testing
