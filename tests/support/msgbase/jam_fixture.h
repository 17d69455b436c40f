#pragma once
// What the JAM tests and the JAM benchmark share: empty bases, sample
// messages, the list of what a base holds as our reader sees it, FTS-0001
// packets of echomail for crashmail to toss, and the runs of the peer
// scripts. Header-only, since the benchmark is built without the test
// support library.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "msgbase/msg_jam.h"
#include "platform/file.h"
#include "platform/process.h"

namespace veldra::testing {

// The three files of a base, empty, and the empty last-read file that
// jamnntpd wants to find (".jlr" with lower-case extensions).
inline void MakeEmptyJamBase(const std::string& basePath, bool lowerCase = false) {
  for (const char* ext : {".JHR", ".JDT", ".JDX", ".JLR"}) {
    std::string e = ext;
    if (lowerCase)
      for (char& c : e) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    platform::File f;
    if (f.Create(basePath + e) != 0) throw std::runtime_error("cannot create " + basePath + e);
  }
}

// Message i of a test: echomail from 2:5020/1 to All, with a MSGID, a PID,
// a CHRS kludge, two SEEN-BY lines and a PATH line.
inline TJamMessage SampleJamMessage(int i, std::int32_t dateWritten = 1709647629) {
  TJamMessage m;
  m.FromName = "Sender " + std::to_string(i);
  m.ToName = "All";
  m.Subject = "Subject " + std::to_string(i);
  m.OrigAddr = "2:5020/1.0";
  m.MsgId = "2:5020/1 " + std::to_string(0x65e72000 + i);
  m.Pid = "VELDRA 6.01";
  m.MSGIDcrc = TJamBase::JamNameCrc(m.MsgId);
  m.REPLYcrc = TJamBase::JamNameCrc("");
  m.PasswordCRC = 0xFFFFFFFFu;
  m.Attribute = MSG_TYPEECHO | MSG_LOCAL;
  m.DateWritten = dateWritten;
  m.SubFields = {{JAMSFLD_FTSKLUDGE, "CHRS: IBMPC 2"},
                 {JAMSFLD_SEENBY2D, "5020/1 2"},
                 {JAMSFLD_SEENBY2D, "5021/7"},
                 {JAMSFLD_PATH2D, "5020/1"}};
  m.Text = "Line one of message " + std::to_string(i) + ".\rLine two.\r--- VELDRA\r * Origin: test (2:5020/1)\r";
  return m;
}

// What a base holds, message by message in index order: the number, the
// subject, the text and whether it is marked deleted; a gap entry shows as
// number -1.
struct JamListed {
  std::int32_t number;
  std::string subject, text;
  bool deleted;
  bool operator==(const JamListed&) const = default;
};

inline void PrintTo(const JamListed& l, std::ostream* os) {
  *os << "{" << l.number << " \"" << l.subject << "\"" << (l.deleted ? " deleted" : "") << "}";
}

inline std::vector<JamListed> ListJamBase(TJamBase& base) {
  std::vector<JamListed> out;
  for (std::int32_t i = 0; i < base.MessageCount(); ++i) {
    TJamMessage m;
    if (!base.ReadMessage(i, m)) {
      out.push_back({-1, "", "", false});
      continue;
    }
    out.push_back({m.MessageNumber, m.Subject, m.Text, TJamBase::HasAttr(m.Attribute, MSG_DELETED)});
  }
  return out;
}

// What a strict reader finds wrong with the base at basePath (its files
// with lower- or upper-case extensions), one line a fault; empty for a whole
// base. Checked: every header of the walk from 1024 has its signature, its
// subfields fill its SubfieldLen exactly and its text lies inside ".JDT";
// every index entry is a gap or leads to a header of the walk, whose number
// is the base number plus the entry's place; every live header is indexed
// once; ActiveMsgs counts the messages indexed, with or without those
// marked deleted. The index CRCs are not checked (crashmail's are garbage).
inline std::string JamFaults(const std::string& basePath) {
  auto load = [&](std::string ext) {
    std::FILE* f = std::fopen((basePath + ext).c_str(), "rb");
    for (char& c : ext) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (!f) f = std::fopen((basePath + ext).c_str(), "rb");
    std::string data;
    if (!f) return data;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.append(buf, n);
    std::fclose(f);
    return data;
  };
  const std::string hdr = load(".jhr"), txt = load(".jdt"), idx = load(".jdx");
  auto u32 = [](const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
    return v;
  };
  std::string faults;
  auto fault = [&](const std::string& what, std::uint64_t at) { faults += what + " at " + std::to_string(at) + "\n"; };
  if (hdr.size() < 1024 || hdr.compare(0, 4, std::string("JAM\0", 4)) != 0) return "no base header\n";
  std::map<std::uint32_t, bool> headers;  // offset, live
  for (std::size_t at = 1024; at + 76 <= hdr.size();) {
    if (hdr.compare(at, 4, std::string("JAM\0", 4)) != 0) {
      fault("no header signature", at);
      break;
    }
    const std::uint64_t sub = u32(hdr, at + 8), end = at + 76 + sub;
    if (end > hdr.size()) {
      fault("subfields beyond the header file", at);
      break;
    }
    std::uint64_t p = at + 76;
    while (p + 8 <= end && p + 8 + u32(hdr, static_cast<std::size_t>(p) + 4) <= end)
      p += 8 + u32(hdr, static_cast<std::size_t>(p) + 4);
    if (p != end) fault("subfields do not fill SubfieldLen", at);
    if (std::uint64_t{u32(hdr, at + 60)} + u32(hdr, at + 64) > txt.size()) fault("text beyond the text file", at);
    headers[static_cast<std::uint32_t>(at)] = (u32(hdr, at + 52) & MSG_DELETED) == 0;
    at = static_cast<std::size_t>(end);
  }
  if (idx.size() % 8 != 0) fault("torn index entry", idx.size() / 8 * 8);
  std::map<std::uint32_t, int> indexed;
  std::uint32_t live = 0, deleted = 0;
  for (std::size_t i = 0; i + 8 <= idx.size(); i += 8) {
    const std::uint32_t off = u32(idx, i + 4);
    if (off == kJamNoMessage) continue;
    if (!headers.count(off)) {
      fault("index entry leads to no header", i / 8);
      continue;
    }
    if (++indexed[off] > 1) fault("header indexed twice", off);
    if (u32(hdr, off + 48) != u32(hdr, 20) + i / 8) fault("message number is not its place", i / 8);
    ++(headers[off] ? live : deleted);
  }
  for (const auto& [off, isLive] : headers)
    if (isLive && !indexed.count(off)) fault("live header not indexed", off);
  if (u32(hdr, 12) < live || u32(hdr, 12) > live + deleted)
    fault("ActiveMsgs " + std::to_string(u32(hdr, 12)) + " for " + std::to_string(live) + " live", 12);
  return faults;
}

// ---- FTS-0001 packets (type 2+) of echomail ----
struct PktMessage {
  std::string from, to, subject, area, body;  // body lines end in CR
  std::uint16_t origNet = 5020, origNode = 1, destNet = 5020, destNode = 2;
};

inline void PutU16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

// A packet from 2:5020/1 to 2:5020/2 without a password.
inline std::string BuildPacket(const std::vector<PktMessage>& msgs) {
  std::string p;
  PutU16(p, 1);     // orig node
  PutU16(p, 2);     // dest node
  PutU16(p, 2024);  // year
  PutU16(p, 2);     // month (0-based)
  PutU16(p, 5);     // day
  PutU16(p, 14);
  PutU16(p, 7);
  PutU16(p, 9);
  PutU16(p, 0);     // baud
  PutU16(p, 2);     // packet type
  PutU16(p, 5020);  // orig net
  PutU16(p, 5020);  // dest net
  p.push_back('\xFE');                 // product code low
  p.push_back(1);                      // revision major
  p.append(8, '\0');                   // password
  PutU16(p, 2);                        // orig zone (FTS-0001)
  PutU16(p, 2);                        // dest zone
  PutU16(p, 0);                        // aux net
  PutU16(p, 0x0100);                   // capability word, byte-swapped copy
  p.push_back(0);                      // product code high
  p.push_back(0);                      // revision minor
  PutU16(p, 0x0001);                   // capability word
  PutU16(p, 2);                        // orig zone
  PutU16(p, 2);                        // dest zone
  PutU16(p, 0);                        // orig point
  PutU16(p, 0);                        // dest point
  p.append(4, '\0');                   // product data
  for (const auto& m : msgs) {
    PutU16(p, 2);
    PutU16(p, m.origNode);
    PutU16(p, m.destNode);
    PutU16(p, m.origNet);
    PutU16(p, m.destNet);
    PutU16(p, 0);  // attribute
    PutU16(p, 0);  // cost
    std::string date = "05 Mar 24  14:07:09";
    p.append(date);
    p.push_back('\0');
    for (const std::string* s : {&m.to, &m.from, &m.subject}) {
      p.append(*s);
      p.push_back('\0');
    }
    p.append("AREA:" + m.area + "\r");
    p.append(m.body);
    p.push_back('\0');
  }
  PutU16(p, 0);
  return p;
}

// Echomail message i of a packet, with its own MSGID, a TID and SEEN-BY and
// PATH lines, as a tosser receives it.
inline PktMessage SamplePktMessage(int i, const std::string& area = "PEERS.TEST") {
  PktMessage m;
  m.from = "Sender " + std::to_string(i);
  m.to = "All";
  m.subject = "Packet message " + std::to_string(i);
  m.area = area;
  char id[16];
  std::snprintf(id, sizeof id, "%08x", 0x65e70000u + static_cast<unsigned>(i));
  m.body = std::string("\x01MSGID: 2:5020/1 ") + id + "\r\x01TID: VELDRA test\r\x01PID: VELDRA 6.01\r" + "Text of message " +
           std::to_string(i) + ", with a line of some length to carry it.\r--- VELDRA\r * Origin: a test (2:5020/1)\r" +
           "SEEN-BY: 5020/1 2\r\x01PATH: 5020/1\r";
  return m;
}

// ---- The peers (tests/peers in the source tree) ----
struct PeerRun {
  int exitCode = -1;
  std::string output;
  // The summary line holds "0 failed check(s)".
  bool Passed() const { return exitCode == 0 && output.find(": 0 failed check(s)") != std::string::npos; }
};

inline PeerRun RunPeerScript(const std::string& sourceDir, const std::string& script,
                             const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"bash", sourceDir + "/tests/peers/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions opt;
  opt.captureOutput = true;
  platform::ProcessResult res;
  PeerRun run;
  if (platform::RunProcess(argv, opt, res) != 0) return run;
  run.exitCode = res.exitCode;
  run.output = res.output;
  return run;
}

// The numbers that jamnntpd's XOVER listed in a run of jam-nntp-read.sh
// (its lines "  <number> | <subject> | ...").
inline std::vector<std::int32_t> XoverNumbers(const std::string& output) {
  std::vector<std::int32_t> numbers;
  bool inXover = false;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t lf = output.find('\n', at);
    if (lf == std::string::npos) lf = output.size();
    const std::string line = output.substr(at, lf - at);
    at = lf + 1;
    if (line.rfind("< 224", 0) == 0) {
      inXover = true;
    } else if (inXover) {
      std::size_t i = 2;
      if (line.rfind("  ", 0) != 0 || i >= line.size() || line[i] < '0' || line[i] > '9') {
        inXover = false;
        continue;
      }
      std::int32_t n = 0;
      while (i < line.size() && line[i] >= '0' && line[i] <= '9') n = n * 10 + (line[i++] - '0');
      numbers.push_back(n);
    }
  }
  return numbers;
}

// jamnntpd serving a copy of a base (lower-case extensions) that has
// entries index entries, of which the messages listed are live: its GROUP
// counts every entry, its XOVER and its articles only the live messages.
// When the two differ (gap entries, deleted messages), the script's one
// check of the fetched count fails and every other check passes. Returns
// what went wrong, empty when jamnntpd showed exactly that; the script's
// output goes to output when given.
inline std::string CheckJamnntpdShows(const std::string& sourceDir, const std::string& basePath, std::size_t entries,
                                      const std::vector<std::pair<std::int32_t, std::string>>& live,
                                      std::string* output = nullptr) {
  const PeerRun run = RunPeerScript(sourceDir, "jam-nntp-read.sh",
                                    {"--jam", basePath, "--expect", std::to_string(entries), "--no-post"});
  if (output) *output = run.output;
  std::string fails;
  for (std::size_t at = run.output.find("FAIL: "); at != std::string::npos; at = run.output.find("FAIL: ", at + 1))
    fails += run.output.substr(at, run.output.find('\n', at) - at) + "\n";
  const std::string fetchedFail =
      "FAIL: fetched " + std::to_string(live.size()) + " articles, expected " + std::to_string(entries) + "\n";
  if (live.size() == entries ? !run.Passed()
                             : run.exitCode == 0 || fails != fetchedFail ||
                                   run.output.find(": 1 failed check(s)") == std::string::npos)
    return "jamnntpd run:\n" + run.output;
  std::vector<std::int32_t> want;
  for (const auto& [n, subject] : live) {
    want.push_back(n);
    if (run.output.find("ARTICLE " + std::to_string(n) + " SUBJECT " + subject + "\n") == std::string::npos)
      return "article " + std::to_string(n) + " not shown as \"" + subject + "\":\n" + run.output;
  }
  if (XoverNumbers(run.output) != want) return "XOVER lists other numbers:\n" + run.output;
  return {};
}

}  // namespace veldra::testing
