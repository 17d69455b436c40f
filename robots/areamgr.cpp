/*
 * Carries out AreaMgr requests, read from a netmail file or built from the command line. A request
 * is tied to a node, checked, and parsed into the AreaMgrRequest; Processing then applies option
 * changes, links areas and sends notices. CurNode is the node being changed: it starts as the
 * sender and moves to another system under remote maintenance, while SenderNode keeps the sender.
 * Replies are opened by BeginReceipts, filled by WriteReplyLine and posted by PostReceipts, which
 * may happen several times per request.
 */
#include "robots/areamgr.h"

#include <cstring>

#include "datafiles/data_access.h"
#include "foundation/aka_choice.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "msgbase/msg_kludges.h"
#include "msgbase/msg_msg.h"
#include "msgbase/netmail_options.h"
#include "platform/fs.h"
#include "robots/area_linking.h"
#include "robots/uplink_requests.h"
#include "tic/command_line.h"
#include "tic/processor_setup.h"
#include "tic/run_stats.h"

namespace veldra {

// The notice to the acted-for system, and once more to the sender when that
// is another system.
void SendAreaMgrNotice(AreaMgrRequest& request, std::uint8_t kind);

// Receipts: begun towards CurNode (and the sender for a copy), lines into
// every open reply (WriteReplyLine, areamgr_request.h), posted as netmail.
void BeginReceipts(AreaMgrRequest& request);
void PostReceipts(AreaMgrRequest& request);

namespace {

// Empty until SetAreaMgrNoticeSender is called; until then SendAreaMgrNotice does nothing.
AreaMgrNoticeSender NoticeSender;

// Attribute bit that Dispose sets in the header of a request file it keeps.
constexpr std::uint16_t kReceivedAttr = 4;

std::string Addr(const netaddress& a) { return NetAddressToStr(a); }

// Tests one command switch, counted from bit 0: Bit(3) looks at the value 8. A clear bit means the
// command is disabled.
bool Bit(int n) { return (Setup.AreaMgrCommands.get() >> n) & 1u; }

// Does nothing when the reply is already open, so the lines written so far are kept.
void BeginReply(AreaMgrReply& reply, const NodeMGRrec& node, const std::string& subject, const std::string& msgId) {
  if (!reply.NotOpen) return;
  const std::uint8_t aka = ChooseAka(node.Address, static_cast<std::uint8_t>(node.UseAka));
  // An index beyond the AKA table falls back to the first AKA.
  InitPacketRecord(reply.Rec, Setup.Akas[aka < std::size(Setup.Akas) ? aka : 0], node.Address, subject,
                   node.SysopName.view(), std::string(ProductName) + ProductSuffix);
  FlavourTypeSet f{};
  f.Add(FlavourType::Pvt).Add(FlavourType::Lcl);
  // MailStatus maps to flavours in combination: 1 gives Hold, 2 Crash, 3 Direct, 4 Hold with
  // Direct, 5 Crash with Direct, and 0 none of these.
  const std::uint8_t flavour = node.MailStatus;
  if (flavour == 1 || flavour == 4) f.Add(FlavourType::Hold);
  if (flavour == 2 || flavour == 5) f.Add(FlavourType::Crash);
  if (flavour > 2) f.Add(FlavourType::Direct);
  reply.Rec.Flavours = f;
  // Ties the reply to the message that made the request.
  reply.Rec.ReplyId.assign(msgId);
  OpenMsgWorkFile(reply.Work);
  reply.NotOpen = false;
}

void PostReply(AreaMgrReply& reply) {
  if (reply.NotOpen) return;
  FlavourTypeSet f = reply.Rec.Flavours;
  // The general netmail flavours are merged in first, so that KeepAreaMgrReplies can still take
  // KillSent out again, even if it came from them.
  f.bits.set(static_cast<std::uint16_t>(f.bits.get() | NetmailFlavours.bits.get()));
  if (Setup.KeepAreaMgrReplies) f.Remove(FlavourType::KillSent);
  reply.Rec.Flavours = f;
  PostMessage(reply.Rec, reply.Work, false, MsgBaseType::Netmail, true, -1, true, Setup.TearLine);
  // Marks the reply as closed, so the same object can be begun again for a later receipt and a
  // second post does nothing.
  reply.NotOpen = true;
}

// A change of the node's settings, written back and confirmed.
void Changed(AreaMgrRequest& r, const std::string& log, const std::string& reply) {
  // Writes the current node record, so the caller must have changed *CurNode before the call.
  UpdateNode();
  MgrLog(log);
  WriteReplyLine(r, reply);
  WriteReplyLine(r, "");
}

// Zero and empty mean that the option wasn't given. Bad commands count too, so a request holding
// nothing else still gets a receipt naming them.
bool HasOptions(const AreaMgrRequest& r) {
  return !r.NewMgrPassword.empty() || !r.NewEchoPassword.empty() || !r.NewPktPassword.empty() ||
         r.MessageMode != 0 || r.NotifyMode != 0 || r.TicMode != 0 || r.PackMode != 0 || r.Compression != 0 ||
         !r.Resends.empty() || r.Pause || r.Resume || !r.BadCommands.empty();
}

// Applies the options one by one into a single receipt. A disabled command is reported and the
// rest still run; each accepted change is written to the node at once, not at the end.
void OptionBlock(AreaMgrRequest& r) {
  BeginReceipts(r);
  // A reference, not a copy: the assignments below change the record that Changed stores through
  // UpdateNode.
  NodeMGRrec& n = *CurNode;
  if (!r.NewMgrPassword.empty()) {
    if (!Bit(2)) DisabledCommand(r, "%PASSWORD");
    else {
      n.MgrPassword.assign(r.NewMgrPassword);
      Changed(r, "%PASSWORD", "AreaMgr password successfully changed.");
    }
  }
  if (!r.NewEchoPassword.empty()) {
    if (!Bit(7)) DisabledCommand(r, "%ECHOPASSWORD");
    else {
      n.EchoPassword.assign(r.NewEchoPassword);
      Changed(r, "%ECHOPASSWORD", "Fileecho password successfully changed.");
    }
  }
  if (!r.NewPktPassword.empty()) {
    if (!Bit(11)) DisabledCommand(r, "%PKTPASSWORD");
    else {
      n.PktPassword.assign(r.NewPktPassword);
      Changed(r, "%PKTPASSWORD", "PKT password successfully changed.");
    }
  }
  if (r.MessageMode != 0) {
    if (!Bit(3)) DisabledCommand(r, "%MESSAGE");
    else {
      // Mode 1 switches on, and other nonzero modes switch off.
      n.IncludeTemplate = r.MessageMode == 1;
      if (r.MessageMode == 1) Changed(r, "%MESSAGE=On", "You will now receive netmail new file announcements.");
      else Changed(r, "%MESSAGE=Off", "You will no longer receive netmail new file announcements.");
    }
  }
  if (r.NotifyMode != 0) {
    if (!Bit(1)) DisabledCommand(r, "%NOTIFY");
    else {
      n.SendNotify = r.NotifyMode == 1;
      if (r.NotifyMode == 1) Changed(r, "%NOTIFY=On", "You are now capable of receiving notify messages.");
      else Changed(r, "%NOTIFY=Off", "You will not receive any more notify messages.");
    }
  }
  // The request's codes aren't the stored ones: 1 stores 1 (normal), 2 stores 0 (none), and other
  // values store 2 (advanced).
  if (r.TicMode != 0) {
    if (!Bit(5)) DisabledCommand(r, "%TICK");
    else if (r.TicMode == 1) {
      n.TicMode = 1;
      Changed(r, "%TICK=Normal", "You will receive normal .TIC files.");
    } else if (r.TicMode == 2) {
      n.TicMode = 0;
      Changed(r, "%TICK=None", "You will no longer receive .TIC files.");
    } else {
      n.TicMode = 2;
      Changed(r, "%TICK=Advanced", "You will receive advanced .TIC files.");
    }
  }
  // Mapped like TicMode: 1 stores 1 (TIC files), 2 stores 0 (none), and other values store 2 (all
  // files).
  if (r.PackMode != 0) {
    if (!Bit(8)) DisabledCommand(r, "%PACK");
    else if (r.PackMode == 1) {
      n.PackMode = 1;
      Changed(r, "%PACK=TIC", "From now on, all .TIC files will be compressed.");
    } else if (r.PackMode == 2) {
      n.PackMode = 0;
      Changed(r, "%PACK=None", "You will no longer receive TIC archives.");
    } else {
      n.PackMode = 2;
      Changed(r, "%PACK=ALL", "From now on, all files will be compressed.");
    }
  }
  if (r.Compression != 0) {
    if (!Bit(4)) DisabledCommand(r, "%COMPRESSION");
    else {
      n.Compression = r.Compression;
      // Compression counts from 1, so value 1 reads Archivers[0]; the test for 0 above keeps the
      // index from going below the table. Without an archiver table the name stays empty, but the
      // change is still made.
      const std::string name =
          ArchiverTable ? UpperStr(TrimCopy(ArchiverTable->Archivers[r.Compression - 1].Extension.view())) : "";
      Changed(r, "%COMPRESSION=" + name, "Compression type changed to " + name);
    }
  }
  if (!r.Resends.empty()) {
    if (!Bit(9)) DisabledCommand(r, "%RESEND");
    else ResendFiles(r);
  }
  if (r.Pause || r.Resume) {
    if (!Bit(6)) DisabledCommand(r, "%PAUSE/%RESUME");
    else {
      // With both commands in one request %PAUSE wins, as only Pause is looked at here.
      n.Inactive = r.Pause;
      if (r.Pause)
        Changed(r, "%PAUSE", "Your system is paused: no files will be sent to it until %RESUME.");
      else
        Changed(r, "%RESUME", "Your system is active again: files will be sent to it as before.");
      SendAreaMgrNotice(r, r.Pause ? anPause : anResume);
    }
  }
  if (!r.BadCommands.empty()) {
    for (const AreaMgrBadCommand& b : r.BadCommands) {
      const std::string text = (b.SyntaxError ? "Incorrect syntax : " : "Unknown command  : ") + b.Text;
      WriteReplyLine(r, text);
      MgrLog(text);
    }
    WriteReplyLine(r, "");
  }
  PostReceipts(r);
}

// The order matters: options come first, so areas and notices already see the changed node, and
// the notices come last to show the final state.
void Processing(AreaMgrRequest& r) {
  if (HasOptions(r)) OptionBlock(r);
  if (!r.Areas.empty() || r.AllMode != 0) {
    // OptionBlock has posted its receipt by now, so a request with both options and areas yields
    // two receipts.
    BeginReceipts(r);
    ConnectAreas(r);
    PostReceipts(r);
  }
  if (r.Unlinked) SendAreaMgrNotice(r, anUnlinked);
  // Tested only after ConnectAreas, which sets Query itself.
  if (r.Query) SendAreaMgrNotice(r, anQuery);
  if (r.List) SendAreaMgrNotice(r, anList);
  if (r.Status) SendAreaMgrNotice(r, anStatus);
}

void SendHelp(AreaMgrRequest& r) { SendAreaMgrNotice(r, r.FileRobot ? anFileMgrHelp : anAreaMgrHelp); }

// AKA entries with zone 0 are unused and match nothing.
bool IsOwnAka(const netaddress& a) {
  for (const netaddress& aka : Setup.Akas)
    if (aka.zone != 0 && CompareNetAddress(aka, a)) return true;
  return false;
}

// Creates a node for an unknown sender from the setup's defaults. The caller must have made sure
// that the subject holds a password.
void AutoAddNode(AreaMgrRequest& r) {
  NodeMGRrec node{};
  node.Address = r.Origin;
  node.SysopName.assign(r.FromName);
  // Switches are split off the subject, and the rest is upper-cased and cut to 20 characters. It
  // serves as both the AreaMgr and the fileecho password.
  const std::string password = UpperStr(SplitSubjectSwitches(r, r.Subject)).substr(0, 20);
  node.MgrPassword.assign(password);
  node.EchoPassword.assign(password);
  node.UseAka = -1;
  const NodeDefaults& d = Setup.NewNodeDefaults;
  node.AuthGroups = d.Groups;
  node.FileStatus = d.FileAttachStatus;
  node.MailStatus = d.OtherMailStatus;
  node.TicMode = d.TicFileMode;
  node.IncludeTemplate = d.IncludeTemplate;
  node.SendNotify = d.SendNotifyList;
  node.Compression = d.CompressionType;
  node.ForwardRequests = d.ForwardRequests;
  node.AllowAutoAdd = d.AllowAutoAdd;
  node.PackMode = d.PackingMode;
  // The caller goes on with CurNode without another FindNode, so it relies on AddNode leaving the
  // new node current.
  AddNode(node);
  MgrLog("Auto-added node : " + Addr(r.Origin));
}

// Ends the work on a request file: it is deleted if the setup says so and the request was handled,
// otherwise marked as received. A request from an unknown node is never marked Handled, so its
// file stays.
void Dispose(AreaMgrRequest& r, platform::File& f, const std::string& msgFile) {
  if (Setup.DeleteAreaMgrRequests && r.Handled) {
    // Closed before the removal, because some platforms refuse to delete an open file.
    f.Close();
    platform::RemoveFile(msgFile);
    return;
  }
  NetMail h;
  std::memcpy(&h, r.Header.data(), sizeof h);
  h.Attribute.set(static_cast<std::uint16_t>(h.Attribute.get() | kReceivedAttr));
  // Only the header at offset 0 is rewritten; the message text behind it stays as it was.
  f.WriteAt(0, &h, sizeof h);
  f.Close();
}

// Handles one message file. If it can't be opened, has no usable header or isn't addressed to one
// of our AKAs, the function returns without marking or deleting it.
void NetmailRequest(AreaMgrRequest& r, const std::string& msgFile) {
  platform::File f;
  if (f.OpenRegular(msgFile, {platform::Access::ReadWrite, platform::Share::DenyNone}) != 0) return;
  if (!ReadAreaMgrHeader(r, f)) return;
  if (!IsOwnAka(r.Destination)) return;
  ++RunCounters.RobotRequests;
  FindNode(r.Origin);
  // Copied because NodeFound is global and the next FindNode overwrites it.
  bool known = NodeFound;
  // Only a request that names a password may add its sender: that password
  // becomes the new node's, so nobody else can speak for the address later.
  if (!known && Setup.AutoAddNodes && !SplitSubjectSwitches(r, r.Subject).empty()) {
    AutoAddNode(r);
    known = true;
  }
  const std::string sysop = Setup.SysopName.str();
  if (!known) {
    MgrLog(Addr(r.Origin) + " not allowed to make AreaMgr requests");
    BeginReceipts(r);
    WriteReplyLine(r, Addr(r.Origin) + " is not allowed to make AreaMgr requests.");
    WriteReplyLine(r, "Please contact " + sysop + " about this problem.");
    PostReceipts(r);
    Dispose(r, f, msgFile);
    return;
  }
  r.PasswordAccepted = ParseSubjectSwitches(r);
  MgrLog("Processing AreaMgr request from " + Addr(r.Origin));
  std::string line;
  while (!r.End && ReadStreamLine(f, line))
    if (line.find('\x01') == std::string::npos) ParseAreaMgrLine(r, UpperStr(line));
  // Set before the password check, so a request with a wrong password may be deleted as well.
  r.Handled = true;
  // Saved before %FROM handling, since the FindNode for the acted-for system replaces CurNode.
  r.SenderNode = *CurNode;
  // The commands have been parsed by now but none carried out; the sender gets the refusal and the
  // help text.
  if (!r.PasswordAccepted) {
    MgrLog("Invalid password from " + Addr(r.Origin));
    BeginReceipts(r);
    WriteReplyLine(r, "Invalid or missing password for " + Addr(r.Origin) + ". Please contact " + sysop + ".");
    PostReceipts(r);
    SendHelp(r);
    Dispose(r, f, msgFile);
    return;
  }
  bool go = true;
  if (!r.FromGiven) {
    r.ActedFor = r.Origin;
  } else if (!r.SenderNode.RemoteMaint) {
    // The right to remote maintenance is read from the sender's record, not from that of the
    // system named in %FROM.
    MgrLog("%FROM System not allowed to use Remote maintenance");
    BeginReceipts(r);
    WriteReplyLine(r, "You are not allowed to use the remote maintenance feature");
    WriteReplyLine(r, "Please contact " + sysop + " about this problem.");
    PostReceipts(r);
    go = false;
  } else {
    // From here on CurNode is the system named in %FROM, so options and area links change that
    // node and not the sender's.
    FindNode(r.ActedFor);
    if (!NodeFound) {
      MgrLog("%FROM System for remote maintenance unknown : " + Addr(r.ActedFor));
      // An unknown system is only logged; neither the commands nor the help are carried out.
      go = false;
    } else {
      r.CopyReply = std::make_unique<AreaMgrReply>();
      MgrLog("%FROM Remote maintenance for " + Addr(r.ActedFor));
      BeginReply(*r.CopyReply, r.SenderNode,
                 r.RobotName + " receipt (Remote Maintenance for " + Addr(r.ActedFor) + ")", r.MsgId);
      WriteReplyLine(r, "Remote maintenance for " + Addr(r.ActedFor));
      // Posted at once as a message of its own. The object stays in the request, and BeginReceipts
      // opens it again to give the sender a copy of later receipts.
      PostReply(*r.CopyReply);
    }
  }
  // Stop holds back the processing but not the help.
  if (go && !r.Stop) Processing(r);
  if (go && r.Help) SendHelp(r);
  Dispose(r, f, msgFile);
}

// Runs a request from the command line without a message: argument 1 is the node address,
// completed from the first AKA, and no password is checked.
void FakeRequest(AreaMgrRequest& r) {
  ++RunCounters.RobotRequests;
  r.Destination = Setup.Akas[0];
  const std::string text = ProgramArgs.size() > 1 ? ProgramArgs[1] : "";
  r.Origin = r.ActedFor = ParseNodeAddress(text, Setup.Akas[0]);
  FindNode(r.Origin);
  if (!NodeFound) {
    MgrLog("Unable to process FakeReq, unknown node : " + Addr(r.Origin), '?');
    return;
  }
  r.Handled = true;
  r.SenderNode = *CurNode;
  MgrLog("Process FakeReq for " + Addr(r.Origin));
  std::string line;
  // The remaining arguments become one command line, each followed by a space: "+ABC" and "-DEF"
  // give "+ABC -DEF ".
  for (std::size_t i = 2; i < ProgramArgs.size(); ++i) line += ProgramArgs[i] + " ";
  ParseAreaMgrLine(r, line);
  Processing(r);
  if (r.Help) SendHelp(r);
}

}  // namespace

void SetAreaMgrNoticeSender(AreaMgrNoticeSender sender) { NoticeSender = std::move(sender); }

void SendAreaMgrNotice(AreaMgrRequest& r, std::uint8_t kind) {
  if (!NoticeSender || !CurNode) return;
  NoticeSender(kind, CurNode->Address, r.MsgId);
  // A second notice goes to the sender only under remote maintenance, when its address differs
  // from the current node's. Zone 0 means that no sender was recorded.
  if (!CompareNetAddress(r.SenderNode.Address, CurNode->Address) && r.SenderNode.Address.zone != 0)
    NoticeSender(kind, r.SenderNode.Address, r.MsgId);
}

// The reply goes to CurNode, and if remote maintenance made a CopyReply, the sender gets the same
// lines. Calling it again while a reply is open changes nothing.
void BeginReceipts(AreaMgrRequest& r) {
  if (!r.Reply) r.Reply = std::make_unique<AreaMgrReply>();
  BeginReply(*r.Reply, *CurNode, r.RobotName + " receipt", r.MsgId);
  if (r.CopyReply)
    BeginReply(*r.CopyReply, r.SenderNode,
               r.RobotName + " receipt (Remote Maintenance for " + Addr(r.ActedFor) + ")", r.MsgId);
}

void PostReceipts(AreaMgrRequest& r) {
  if (r.Reply) PostReply(*r.Reply);
  if (r.CopyReply) PostReply(*r.CopyReply);
}

void ProcessAreaMgrRequest(AreaMgrRequest& r, const std::string& msgFile, bool fileRobot, bool fake) {
  SetUpAreaMgrRequest(r, fileRobot, fake);
  // Requests left from an earlier run must not be sent to the uplinks along with this one's.
  PendingRequests.clear();
  if (fake) FakeRequest(r);
  else NetmailRequest(r, msgFile);
  r.Areas.clear();
  // The replies belong to this request alone, so both are released even if they were never begun.
  r.Reply.reset();
  r.CopyReply.reset();
}

void RunFakeAreaMgrRequest() {
  AreaMgrRequest r;
  // OptFakeFix chooses between fileechos and conferences. The file name stays empty because a fake
  // request doesn't read one.
  ProcessAreaMgrRequest(r, "", OptFakeFix, true);
}

}  // namespace veldra
