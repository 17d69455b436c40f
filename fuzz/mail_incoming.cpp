// The e-mail scan over an incoming mailbox of arbitrary bytes, in every
// client style, and the internet log processing over an INTLOG.VDR of
// arbitrary bytes. The mails come from other systems, the log may be
// damaged: nothing may fault, the scan and the log processing always end,
// nothing is written outside the system's own directories, and the log left
// behind holds whole records only.
// Input: byte 0 the client style (mod 11); bytes 1-2 the length of the
// INTLOG.VDR bytes, bytes 3-4 the length of the second mailbox file (the
// Outlook index, the UUCP execute file, the SOUP AREAS list; empty: a list
// that names IN0001), both taken from the rest in that order; what remains
// is the mailbox file of the style (one message file for the styles of one
// file a message, the data file of the UUCP job).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/mail_boxes.h"
#include "msgbase/mail_incoming.h"
#include "msgbase/mail_spool.h"
#include "msgbase/mail_transport.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/fs.h"

using namespace veldra;

namespace {

const char* const kSubdirs[] = {"in", "out", "copies", "inbound", "netmail", "work"};

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (platform::ListDirectory(dir, names) != 0) std::abort();
  return names;
}

void Empty(const std::string& dir) {
  for (const std::string& n : Names(dir)) {
    platform::FileInfo info;
    if (platform::LinkStatPath(dir + n, info) == 0 && info.isDir) continue;
    if (platform::RemoveFile(dir + n) != 0) std::abort();
  }
}

void WriteText(const std::string& path, const std::string& text) {
  fuzzing::WriteFuzzFile(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The linked system the mails may come from, so that tagged mails are taken.
void WriteNodes(const std::string& dir) {
  NodeMGRrec node;
  std::memset(&node, 0, sizeof node);
  node.Address = MakeNetAddress(2, 280, 5);
  node.SysopName.assign("Al Sender");
  node.InetAddress.assign("sysop@a.example");
  TNodeFile nodes;
  if (!nodes.CreateNew(dir) || !nodes.Add(node)) std::abort();
  nodes.Close();
}

void CheckLog(const std::string& setup) {
  std::string log;
  if (platform::ReadWholeFile(setup + std::string(kIntLogName), log) == 0 &&
      (log.empty() || log.size() % sizeof(InternetLogRecord) != 0))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::string& work = fuzzing::FuzzWorkDir();
  for (const char* sub : kSubdirs) {
    platform::MakeDir(work + sub);
    Empty(work + sub + "/");
  }
  Empty(work);

  LogEcho = false;
  ResetSetupForTests();
  ResetMsgUnitForTests();
  ResetIntSpoolForTests();
  ResetMailTransportForTests();
  ResetSmtpStateForTests();
  ResetMailIncomingForTests();
  ResetDataAccessForTests();
  SetSetupSaveHook([] { return true; });
  platform::SetClockForTests(1709647629);

  const auto style = static_cast<pop_style>(data[0] % 11);
  SetupDir = work;
  Setup.WorkPath = work + "work/";
  Setup.Akas[0] = MakeNetAddress(2, 280, 6);
  Setup.InboundPath = work + "inbound/";
  Setup.NetmailPath = work + "netmail/";
  MailOptions& m = Setup.Mail;
  m.OwnAddress = "bob@b.example";
  m.InboxPath = work + (style == pop_outlook ? "in/INBOX" : "in/");
  m.OutboxPath = work + (style == pop_outlook ? "out/SENT" : "out/");
  m.MailLogPath = work + "copies/";
  m.ClientStyle = style;
  m.InExtension = "MSG";
  m.OutExtension = "MSG";
  m.MailSerial = 1;
  m.PartSizeKB = 3;
  m.ResendDays = 2;
  m.MaxResends = 3;
  m.SpoolKeepDays = 14;
  WriteNodes(work);
  AllocRecordBuffers();
  OpenNodeList();

  const std::size_t logLen = fuzzing::FuzzLength(data + 1, size - 5);
  const std::size_t secondLen = fuzzing::FuzzLength(data + 3, size - 5 - logLen);
  const std::uint8_t* const second = data + 5 + logLen;
  const std::uint8_t* const box = second + secondLen;
  const std::size_t boxLen = size - 5 - logLen - secondLen;
  if (logLen) fuzzing::WriteFuzzFile(work + std::string(kIntLogName), data + 5, logLen);

  const std::string in = work + "in/";
  switch (style) {
    case pop_nettamer: fuzzing::WriteFuzzFile(in + "MAIL.DLU", box, boxLen); break;
    case pop_eudora: fuzzing::WriteFuzzFile(in + "IN.MBX", box, boxLen); break;
    case pop_soup:
      if (secondLen)
        fuzzing::WriteFuzzFile(in + "AREAS", second, secondLen);
      else
        WriteText(in + "AREAS", "IN0001\tEmail\tbn\n");
      fuzzing::WriteFuzzFile(in + "IN0001.MSG", box, boxLen);
      break;
    case pop_outlook:
      if (secondLen) fuzzing::WriteFuzzFile(in + "INBOX.IDX", second, secondLen);
      fuzzing::WriteFuzzFile(in + "INBOX.MBX", box, boxLen);
      break;
    case pop_uucp:
      if (secondLen)
        fuzzing::WriteFuzzFile(in + "JOB.X", second, secondLen);
      else
        WriteText(in + "JOB.X", "U uucp a\nC rmail bob@b.example\n");
      fuzzing::WriteFuzzFile(in + "JOB.D", box, boxLen);
      break;
    default: fuzzing::WriteFuzzFile(in + "MAIL0001.MSG", box, boxLen); break;
  }

  ScanIncomingMail();
  ProcessIntLog();
  CheckLog(work);
  // A second scan of what the first left ends as well.
  ScanIncomingMail();

  for (const std::string& n : Names(work)) {
    platform::FileInfo info;
    if (platform::LinkStatPath(work + n, info) != 0) std::abort();
    if (info.isDir) {
      bool known = false;
      for (const char* sub : kSubdirs) known = known || n == sub;
      if (!known) __builtin_trap();
    }
  }
  ResetDataAccessForTests();
  return 0;
}
