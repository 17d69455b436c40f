// The file-echo processor's demo: writes a fresh system in DIR, runs
// "veldra FILE" on it and shows what the run left behind: the main log, the
// file area with its FILES.BBS, the bad-TIC directory with its log, the TIC
// outbound and the outbound with their TICs and flow files, and the netmail
// folder with the file robot's answer to the downlink's "%LIST" request.
//   ticdemo DIR VELDRA-PROGRAM
// The system is 2:280/1 with an uplink 2:280/2 and a downlink 2:280/3, both
// with TIC passwords, and the fileecho LINUX that links the three (its files
// in areas/LINUX/). The inbound holds a real ZIP, KERNEL.ZIP, with its TIC
// from the uplink, and a second ZIP whose TIC from the downlink carries a
// wrong password. LINUX has its files reported, so the import queues
// KERNEL.ZIP for the new-file reports; no report is defined yet, so the
// queue waits. The demo then defines one (REPORTS.VDR: the group of LINUX,
// the template NEWFILES, a JAM base) and runs "veldra ANNOUNCE", which posts
// the report; the message is read back from the base and shown. Ends with 0
// when the FILE run came to its closing statistics line and the report
// lists KERNEL.ZIP.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "datafiles/keyed_files.h"
#include "foundation/crc32.h"
#include "msgbase/msg_jam.h"
#include "msgbase/msg_msg.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"

using namespace veldra;

namespace {

bool g_failed = false;

void Fail(const std::string& what) {
  std::fprintf(stderr, "ticdemo: %s\n", what.c_str());
  g_failed = true;
}

void Write(const std::string& path, const std::string& data) {
  if (platform::ReplaceFileContents(path, data, 0644) != 0) Fail("cannot write " + path);
}

void MakeDir(const std::string& path) {
  if (platform::MakeDirPath(path) != 0) Fail("cannot create " + path);
}

bool Run(const std::vector<std::string>& argv, const std::string& dir, bool terminal, int& exitCode) {
  platform::ProcessOptions options;
  options.workDir = dir;
  options.inheritTerminal = terminal;
  options.captureOutput = !terminal;
  platform::ProcessResult result;
  if (platform::RunProcess(argv, options, result) != 0 || !result.started) return false;
  exitCode = result.exitCode;
  return true;
}

void WriteSetup(const std::string& dir) {
  TSetupFile file;
  file.SetDefaults();
  VELDRAcfg& s = file.Record();
  s.SysopName = "Demo Sysop";
  s.SystemName = "Demo BBS";
  s.Akas[0] = MakeNetAddress(2, 280, 1);
  s.NetmailPath = dir + "netmail/";
  s.InboundPath = dir + "inbound/";
  s.OutboundPath = dir + "outbound/";
  s.MailerOutboundPath = dir + "outbound/";
  s.TicOutPath = dir + "tic/";
  s.QueuePath = dir + "queue/";
  s.BadTicPath = dir + "bad/";
  s.LogFileName = "veldra.log";
  s.TemplatePath = dir + "templates/";
  s.MailerMode = 1;  // Binkley-style outbound
  s.Uplinks[0].Address = MakeNetAddress(2, 280, 2);
  if (!file.SaveToFile(dir + "setup.vdr")) Fail("cannot write " + dir + "setup.vdr");
}

void WriteNodes(const std::string& dir) {
  TNodeFile nodes;
  if (!nodes.CreateNew(dir)) return Fail("cannot create the node file in " + dir);
  struct Node {
    std::uint16_t node;
    const char* sysop;
    const char* ticPassword;
    const char* mgrPassword;
  } list[] = {{2, "Uplink Sysop", "UPLINK", "UPMGR"}, {3, "Downlink Sysop", "DOWNLINK", "DOWNMGR"}};
  for (const Node& n : list) {
    NodeMGRrec rec;
    ZeroRecord(rec);
    rec.Address = MakeNetAddress(2, 280, n.node);
    rec.SysopName = n.sysop;
    rec.EchoPassword = n.ticPassword;
    rec.MgrPassword = n.mgrPassword;
    rec.AuthGroups.add(0);
    rec.TicMode = 1;  // a Normal TIC file with every file forwarded to it
    if (!nodes.Add(rec)) Fail("cannot add node 2:280/" + std::to_string(n.node));
  }
  nodes.Close();
}

void WriteFileEchoes(const std::string& dir) {
  TFAreasFile echoes;
  if (!echoes.CreateNew(dir)) return Fail("cannot create the fileecho file in " + dir);
  FileMGRrec rec;
  ZeroRecord(rec);
  rec.Tag = "LINUX";
  rec.Comment = "Linux programs and news";
  rec.DestDir = dir + "areas/LINUX/";
  rec.Uplink = 1;
  rec.UseAka = -1;
  rec.Options = kFoFilesDatabase;  // its new files go into the new-file reports
  rec.Links.entries[0] = ExportEntry{MakeNetAddress(2, 280, 2), 3};  // sends to us and gets our files
  rec.Links.entries[1] = ExportEntry{MakeNetAddress(2, 280, 3), 1};  // gets our files
  if (!echoes.Add(rec)) Fail("cannot add the fileecho LINUX");
  echoes.Close();
}

// A ZIP made by the real zip program, and the TIC that comes with it.
void WriteArrival(const std::string& dir, const std::string& zipName, const std::string& text,
                  const std::string& ticName, std::uint16_t from, const std::string& password) {
  const std::string inbound = dir + "inbound/";
  const std::string work = dir + "work/";
  MakeDir(work);
  Write(work + "README.TXT", text);
  int code = -1;
  if (!Run({"zip", "-q", "-j", inbound + zipName, work + "README.TXT"}, dir, false, code) || code != 0)
    return Fail("zip could not make " + zipName);
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  const std::string sender = "2:280/" + std::to_string(from);
  std::uint64_t size = std::filesystem::file_size(inbound + zipName, ec);
  std::string tic;
  for (const std::string& line :
       std::vector<std::string>{"Area LINUX", "Origin " + sender, "From " + sender, "File " + zipName, "Desc " + text.substr(0, text.find('\n')),
        "Crc " + HexLong(FileCrc32(inbound + zipName)), "Size " + std::to_string(size),
        "Path " + sender + " 1700000000 Tue Nov 14 22:13:20 2023 UTC+0000", "Seenby " + sender,
        "Pw " + password})
    tic += line + "\r\n";
  Write(inbound + ticName, tic);
}

// A netmail of the downlink to the file robot, as its mailer tossed it into
// the netmail folder: the robot's password as the subject, one command.
void WriteRobotRequest(const std::string& dir) {
  std::string h(kNetMailSize, '\0');
  auto text = [&](std::size_t at, const std::string& s) { h.replace(at, s.size(), s); };
  auto word = [&](std::size_t at, std::uint16_t v) {
    h[at] = static_cast<char>(v & 0xFF);
    h[at + 1] = static_cast<char>(v >> 8);
  };
  text(offsetof(NetMail, FromUserName), "Downlink Sysop");
  text(offsetof(NetMail, ToUserName), "VELDRA");
  text(offsetof(NetMail, Subject), "DOWNMGR");
  text(offsetof(NetMail, DateTime), "14 Nov 23  22:13:20");
  word(offsetof(NetMail, OrigNode), 3);
  word(offsetof(NetMail, OrigNet), 280);
  word(offsetof(NetMail, DestNode), 1);
  word(offsetof(NetMail, DestNet), 280);
  word(offsetof(NetMail, Attribute), 1);  // Private
  Write(dir + "templates/LIST.apl", "The fileechos of Demo BBS\n\n@AREABEGIN\n@ECHOSTAT @FILEECHO\n@END\n");
  Write(dir + "netmail/2.msg", h + "\x01INTL 2:280/1 2:280/3\r\x01MSGID: 2:280/3 6553f2a0\r%LIST\r" + '\0');
}

std::string ReadText(const std::string& path) {
  std::string s;
  if (platform::ReadWholeFile(path, s) != 0) return {};
  return s;
}

const char* const kNewFilesTemplate =
    "New files at Demo BBS\n"
    "\n"
    "@AREABEGIN\n"
    "Area @FILEECHO\n"
    "@FILEBEGIN\n"
    "  @FILENAME @FILEDESC\n"
    "@END\n"
    "@END\n";

// The report of group 0 into the JAM base reports/NEWFILES, by its template.
void DefineNewFileReport(const std::string& dir) {
  MakeDir(dir + "reports");
  Write(dir + "templates/NEWFILES.apl", kNewFilesTemplate);
  for (const char* ext : {".JHR", ".JDT", ".JDX", ".JLR"}) Write(dir + "reports/NEWFILES" + ext, "");
  TReportFile reports;
  if (!reports.CreateNew(dir)) return Fail("cannot create the report file in " + dir);
  GroupMgrRec r;
  ZeroRecord(r);
  r.Groups.add(0);
  r.Template = "NEWFILES";
  r.MsgFrom = "Demo Sysop";
  r.MsgTo = "All";
  r.MsgSubject = "New files";
  r.BaseKind = static_cast<std::uint8_t>(MsgBaseKind::Jam);
  r.MsgPath = dir + "reports/NEWFILES";
  if (!reports.Add(r)) Fail("cannot add the new-file report");
  reports.Close();
}

// The messages of the JAM base, as its reader sees them.
std::string ShowJamBase(const std::string& base) {
  std::string all;
  TJamBase jam(base);
  if (!jam.OpenReadOnly()) {
    Fail("cannot open the JAM base " + base);
    return all;
  }
  const std::int32_t count = jam.MessageCount();
  std::printf("\nThe JAM base %s holds %d message(s)\n", base.c_str(), static_cast<int>(count));
  for (std::int32_t n = 0; n < count; ++n) {
    TJamMessage m;
    if (!jam.ReadMessage(n, m)) continue;
    std::string text = m.Text;
    for (char& c : text)
      if (c == '\r') c = '\n';
    std::printf("\nFrom: %s\nTo: %s\nSubject: %s\n\n%s\n", m.FromName.c_str(), m.ToName.c_str(),
                m.Subject.c_str(), text.c_str());
    all += text;
  }
  jam.Close();
  return all;
}

void ShowTree(const std::string& title, const std::string& root) {
  std::printf("\n%s (%s):\n", title.c_str(), root.c_str());
  std::error_code ec;
  std::vector<std::string> lines;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = std::filesystem::relative(it->path(), root, ec).string();
    if (it->is_directory(ec)) lines.push_back("  " + rel + "/");
    else lines.push_back("  " + rel + "  (" + std::to_string(it->file_size(ec)) + " bytes)");
  }
  std::sort(lines.begin(), lines.end());
  if (lines.empty()) std::printf("  (empty)\n");
  for (const std::string& l : lines) std::printf("%s\n", l.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ticdemo DIR VELDRA-PROGRAM\n");
    return 2;
  }
  const std::string dir = WithSlash(std::filesystem::absolute(argv[1]).lexically_normal().string());
  const std::string program = std::filesystem::absolute(argv[2]).string();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  std::printf("Writing a demo system in %s\n", dir.c_str());
  for (const char* sub : {"netmail", "inbound", "outbound", "tic", "queue", "bad", "areas/LINUX", "templates"})
    MakeDir(dir + sub);
  WriteSetup(dir);
  WriteNodes(dir);
  WriteFileEchoes(dir);
  WriteArrival(dir, "KERNEL.ZIP", "Linux kernel sources, the latest release\nVersion 6.1\n", "AB12CD34.TIC", 2,
               "UPLINK");
  WriteArrival(dir, "LNXNEWS.ZIP", "Linux news of the week\n", "EF56AB78.TIC", 3, "WRONG");
  WriteRobotRequest(dir);
  if (g_failed) return 1;
  ShowTree("Inbound before the run", dir + "inbound");
  ShowTree("Netmail folder before the run", dir + "netmail");

  std::printf("\nRunning: veldra FILE\n\n");
  std::fflush(stdout);
  int code = -1;
  // Through env, so that VELDRA names the demo system whatever the caller's
  // environment says.
  if (!Run({"env", "VELDRA=" + dir, program, "FILE"}, dir, true, code)) {
    std::fprintf(stderr, "ticdemo: cannot run %s\n", program.c_str());
    return 1;
  }
  std::printf("\nveldra ended with exit code %d\n", code);

  const std::string log = ReadText(dir + "veldra.log");
  std::printf("\nMain log (%sveldra.log):\n%s", dir.c_str(), log.c_str());
  ShowTree("File area LINUX", dir + "areas/LINUX");
  std::printf("\nIts file list (%sareas/LINUX/FILES.BBS):\n%s", dir.c_str(),
              ReadText(dir + "areas/LINUX/FILES.BBS").c_str());
  ShowTree("Bad TICs", dir + "bad");
  std::printf("\nBad-TIC log (%sbad/BADTICS.LOG):\n%s", dir.c_str(), ReadText(dir + "bad/BADTICS.LOG").c_str());
  ShowTree("TIC outbound", dir + "tic");
  for (const auto& entry : std::filesystem::directory_iterator(dir + "tic", ec))
    std::printf("\nThe TIC %s:\n%s", entry.path().filename().c_str(), ReadText(entry.path().string()).c_str());
  ShowTree("Outbound", dir + "outbound");
  for (const auto& entry : std::filesystem::directory_iterator(dir + "outbound", ec))
    std::printf("\nThe flow file %s:\n%s", entry.path().filename().c_str(), ReadText(entry.path().string()).c_str());
  ShowTree("Inbound after the run", dir + "inbound");
  ShowTree("Netmail folder after the run", dir + "netmail");
  for (const auto& entry : std::filesystem::directory_iterator(dir + "netmail", ec)) {
    const std::string msg = ReadText(entry.path().string());
    if (msg.size() < kNetMailSize) continue;
    auto field = [&](std::size_t at, std::size_t n) { return std::string(msg.c_str() + at, strnlen(msg.c_str() + at, n)); };
    std::string body = msg.substr(kNetMailSize);
    for (char& c : body)
      if (c == '\r') c = '\n';
      else if (c == '\x01') c = '@';
    std::printf("\nThe netmail %s\nFrom: %s\nTo: %s\nSubject: %s\n\n%s\n", entry.path().filename().c_str(),
                field(offsetof(NetMail, FromUserName), 36).c_str(), field(offsetof(NetMail, ToUserName), 36).c_str(),
                field(offsetof(NetMail, Subject), 72).c_str(), body.c_str());
  }
  const bool reachedTheEnd =
      log.find("Nothing to do (") != std::string::npos || log.find("Active (") != std::string::npos;
  if (!reachedTheEnd) std::fprintf(stderr, "ticdemo: the run did not reach its statistics line\n");

  std::printf("\nThe new-file report queue after the run (no report is defined yet):\n");
  for (const char* name : {"toberep.idx", "toberep.vdr"})
    std::printf("  %s  (%zu bytes)\n", name, ReadText(dir + name).size());
  DefineNewFileReport(dir);
  if (g_failed) return 1;
  std::printf("\nA report for group 0 into the JAM base reports/NEWFILES is defined now (REPORTS.VDR, template "
              "templates/NEWFILES.apl)\n\nRunning: veldra ANNOUNCE\n\n");
  std::fflush(stdout);
  if (!Run({"env", "VELDRA=" + dir, program, "ANNOUNCE"}, dir, true, code)) {
    std::fprintf(stderr, "ticdemo: cannot run %s\n", program.c_str());
    return 1;
  }
  std::printf("\nveldra ended with exit code %d\n", code);
  const std::string report = ShowJamBase(dir + "reports/NEWFILES");
  const bool listed = report.find("KERNEL.ZIP") != std::string::npos;
  if (!listed) std::fprintf(stderr, "ticdemo: the new-file report does not list KERNEL.ZIP\n");
  std::printf("The queue after ANNOUNCE: %s\n",
              platform::IsRegularFile(dir + "toberep.vdr") ? "still there" : "erased (every file was reported)");
  return reachedTheEnd && listed && !g_failed ? 0 : 1;
}
