#pragma once
// The AreaMgr request: one record per robot message (or per FAKEMGR/FAKEFIX
// command line), the reader of its header and kludges, and the parser of its
// command language. Two robots share it: the fileecho robot ("VELDRA") and
// the conference robot ("AreaMgr"). Everything in a request comes from
// outside; the parser keeps every list within its limit and never lets a
// tag that could name a path through.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datafiles/node_rec.h"
#include "foundation/netaddr.h"
#include "foundation/textfile.h"
#include "msgbase/msgunit.h"
#include "platform/file.h"

namespace veldra {

inline constexpr std::size_t kMaxAreaLines = 2048;
inline constexpr std::size_t kMaxBadCommands = 255;
inline constexpr std::size_t kMaxResends = 100;
inline constexpr std::size_t kMsgHeaderSize = 190;

struct AreaMgrAreaLine {
  std::string Tag;  // up to 40
  bool Connect = true;
};

struct AreaMgrBadCommand {
  std::string Text;  // up to 40
  bool SyntaxError = false;
};

struct AreaMgrResend {
  std::string Tag;   // up to 255
  std::string Mask;  // up to 255
  bool Done = false;
};

struct AreaMgrReply {
  PacketRecord Rec{};
  TextFile Work;
  bool NotOpen = true;
};

struct AreaMgrRequest {
  bool FileRobot = false;
  bool Fake = false;
  netaddress ActedFor{};
  netaddress Origin{};
  netaddress Destination{};
  NodeMGRrec SenderNode{};
  bool Handled = false;
  std::array<std::uint8_t, kMsgHeaderSize> Header{};
  std::string NewPktPassword, NewEchoPassword, NewMgrPassword;
  std::vector<AreaMgrAreaLine> Areas;
  std::vector<AreaMgrBadCommand> BadCommands;
  std::vector<AreaMgrResend> Resends;
  std::uint16_t ExportIndex = 256;
  std::string Addressee;  // up to 10
  std::string Subject;    // up to 72
  std::string FromName;   // the header's from-name, for the auto-add
  bool PasswordAccepted = false;
  std::unique_ptr<AreaMgrReply> Reply;
  std::unique_ptr<AreaMgrReply> CopyReply;
  std::uint8_t Compression = 0;
  bool Stop = false, End = false;
  bool Status = false, Unlinked = false, Query = false, List = false, Help = false;
  bool FromGiven = false, Resume = false, Pause = false;
  std::uint8_t AllMode = 0;      // 1 %+ALL, 2 %-ALL
  std::uint8_t TicMode = 0;      // 1 NORMAL, 2 NONE, 3 ADVANCED
  std::uint8_t PackMode = 0;     // 1 TIC, 2 NONE, 3 ALL
  std::uint8_t MessageMode = 0;  // 1 ON, 2 OFF
  std::uint8_t NotifyMode = 0;   // 1 ON, 2 OFF
  std::string MsgId;             // up to 50
  std::string RobotName;         // "VELDRA" or "AreaMgr"
};

// Clears every field and sets the robot (its name included).
void SetUpAreaMgrRequest(AreaMgrRequest& request, bool fileRobot, bool fake);

// Reads up to CR or LF (CR LF counts as one end); keeps at most 255
// characters of a longer line, consuming the rest. False when nothing was
// left to read.
bool ReadStreamLine(platform::File& stream, std::string& line);

// The 190-byte header and the kludge lines of the message open in stream
// (its position is left after the header). False when the file is shorter
// than a header.
bool ReadAreaMgrHeader(AreaMgrRequest& request, platform::File& stream);

// Splits the switches off the subject (-Q, -H, -L, -U set the report flags)
// and tells whether the rest equals the current node's AreaMgr password. An
// empty stored password never matches.
bool ParseSubjectSwitches(AreaMgrRequest& request);
// The switch part of a subject removed and the report flags set from it.
std::string SplitSubjectSwitches(AreaMgrRequest& request, const std::string& subject);

// One line of request text (a whole command line for a fake request).
void ParseAreaMgrLine(AreaMgrRequest& request, const std::string& line);

// The AreaMgr log, level 16, mark "#" unless another is given.
void MgrLog(const std::string& text, char mark = '#');
// A line into every open reply of the request.
void WriteReplyLine(AreaMgrRequest& request, const std::string& text);
// The reply lines and log line of a command the SysOp disabled.
void DisabledCommand(AreaMgrRequest& request, const std::string& command);

// ---- For tests ----

// A tag from a request: 1-40 printable characters, no "/", "\" or "..".
bool IsAcceptableAreaTag(const std::string& tag);

}  // namespace veldra
