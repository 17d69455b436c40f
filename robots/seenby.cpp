/*
 * Keeps a sorted list of addresses with flags, fills it from SEEN-BY lines and writes it back as
 * wrapped SEEN-BY text. ParseSeenBy marks what it reads with sbInSeenBy through Add, and
 * MergeSeenBy later uses that flag to tell addresses already seen from those added since.
 */
#include "robots/seenby.h"

#include <algorithm>

#include "foundation/exports.h"
#include "foundation/netaddr.h"

namespace veldra {

namespace {

constexpr std::size_t kMaxSeenByLine = 78;

}  // namespace

void ExportList::Add(const netaddress& address, std::uint8_t flags) {
  if (address.zone == 0) return;
  auto at = std::lower_bound(entries_.begin(), entries_.end(), address,
                             [](const SeenByEntry& e, const netaddress& a) { return ExportAddrLess(e.address, a); });
  // An address already in the list gains the new flags and keeps its old ones, so each address has
  // one entry and the order that both binary searches rely on holds.
  if (at != entries_.end() && CompareNetAddress(at->address, address)) {
    at->flags = static_cast<std::uint8_t>(at->flags | flags);
    return;
  }
  entries_.insert(at, SeenByEntry{address, flags});
}

bool ExportList::Find(const netaddress& address, std::uint8_t& flags) const {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), address,
                             [](const SeenByEntry& e, const netaddress& a) { return ExportAddrLess(e.address, a); });
  if (at == entries_.end() || !CompareNetAddress(at->address, address)) return false;
  flags = at->flags;
  return true;
}

bool IsSeenByLine(std::string_view line) { return line.substr(0, 8) == "SEEN-BY:"; }

void ParseSeenBy(std::string_view line, const netaddress& base, ExportList& list) {
  if (!line.empty() && line[0] == '\x01') line.remove_prefix(1);
  if (line.substr(0, 8) == "SEEN-BY:") line.remove_prefix(8);
  // Short forms take their missing parts from the address before them, the first from base. The
  // point is cleared each time so that it does not carry over to the next node.
  netaddress previous = base;
  previous.point = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) {
      const netaddress a = ParseNodeAddress(line.substr(at, end - at), previous);
      list.Add(a, sbInSeenBy);
      previous = a;
      previous.point = 0;
    }
    at = end;
  }
}

std::string MergeSeenBy(const ExportList& list, bool onlyOwn) {
  // 2D entries: zones are not written, so the entries are ordered by net and
  // node, and the same net/node of two zones is written once.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> nodes;
  for (const SeenByEntry& e : list.Entries()) {
    if (e.address.point != 0) continue;
    // With onlyOwn, an entry that came from a SEEN-BY line is left out unless it is also flagged
    // as an own address.
    if (onlyOwn && (e.flags & sbInSeenBy) && !(e.flags & sbOwnAddress)) continue;
    nodes.emplace_back(e.address.net.get(), e.address.node.get());
  }
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  std::string out;
  std::string line;
  std::uint16_t prevNet = 0;
  for (const auto& [net, node] : nodes) {
    const std::string full = std::to_string(net) + "/" + std::to_string(node);
    // The net is written only where it changes: 5020/1, 5020/2 and 5030/2 give "SEEN-BY: 5020/1 2
    // 5030/2".
    std::string text = !line.empty() && net == prevNet ? std::to_string(node) : full;
    // The 1 leaves room for the blank: 74 characters plus "123" make exactly 78, while "1234"
    // starts a new line. The closing "\r" is not counted.
    if (!line.empty() && line.size() + text.size() > kMaxSeenByLine - 1) {
      out += line + "\r";
      line.clear();
      // A new line has no net to inherit, so its first entry is written in full.
      text = full;
    }
    if (line.empty()) line = "SEEN-BY:";
    line += " " + text;
    prevNet = net;
  }
  if (!line.empty()) out += line + "\r";
  return out;
}

}  // namespace veldra
