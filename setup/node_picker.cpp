/*
 * Reads the node and fileecho data files of the setup directory into lists to pick from, and draws
 * the compact summary of a connected-systems table. BuildNodePickList writes a line for each node
 * to NodePickWork and enters the node's sysop and line number in listedNodes; the lookups answer
 * from that map and find nothing while NodePickListOpen is false. Both pickers walk an index file
 * in order and use the record number in its entry to find the data record. SelectFileEcho needs
 * Init before Pick, and keeps its tags in a vector that runs parallel to its lines.
 */
#include "setup/node_picker.h"

#include <map>

#include "datafiles/keyed_files.h"
#include "foundation/dos_calls.h"
#include "foundation/fileutil.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/file.h"
#include "setup/setup_screen.h"
#include "ui/screen.h"

namespace veldra {

std::string NodePickLine(const netaddress& address, std::string_view sysop);

WorkFile NodePickWork;
std::uint16_t NodePickCount = 0;
bool NodePickListOpen = false;

namespace {

struct Listed {
  std::string sysop;
  std::uint16_t line = 0;
};

// The nodes of the open pick list by address.
std::map<std::uint64_t, Listed> listedNodes;

// The pointer leads into listedNodes, so it must not be kept across a rebuild or FreeNodePickList,
// which clear the map.
const Listed* FindListed(const netaddress& a) {
  if (!NodePickListOpen) return nullptr;
  const auto it = listedNodes.find(AddressKey(a));
  return it == listedNodes.end() ? nullptr : &it->second;
}

constexpr platform::OpenMode kReadShared{platform::Access::Read, platform::Share::DenyNone};

// A data file of the setup directory opened for reading, whatever the case
// of its name; nothing is locked, so a running processor is not disturbed.
int OpenForReading(platform::File& file, const std::string& name) {
  return file.OpenRegular(ResolveFileName(SetupDir + name), kReadShared, false);
}

// A short read counts as a failure too, so a record cut off by the end of the file is never used
// half filled.
template <typename T>
bool ReadWhole(platform::File& file, std::uint64_t at, T& rec) {
  std::size_t got = 0;
  return file.ReadAt(at, &rec, sizeof rec, &got) == 0 && got == sizeof rec;
}

// Rounds down: an incomplete entry at the end of the file is not counted. When the size cannot be
// had the result is 0, and the caller's loop does not run.
std::uint64_t EntriesOf(const platform::File& file, std::size_t entrySize) {
  std::uint64_t size = 0;
  return file.Size(size) == 0 ? size / entrySize : 0;
}

// Record numbers count from 0 here, while pick list lines count from 1.
bool AppendWorkLine(WorkFile& work, std::uint32_t record, std::string_view text) {
  WorkLineRecord line;
  ZeroRecord(line);
  line.text.assign(text);
  return work.file.WriteAt(std::uint64_t{record} * sizeof line, &line, sizeof line) == 0;
}

void ReadNodeLines(platform::File& idx, platform::File& vdr) {
  const std::uint64_t entries = EntriesOf(idx, sizeof(NodeMGRidx));
  // The limit keeps the 16-bit NodePickCount from wrapping to 0.
  for (std::uint64_t i = 0; i < entries && NodePickCount < 0xFFFF; ++i) {
    NodeMGRidx e;
    NodeMGRrec rec;
    // An unreadable index entry ends the list, but an unreadable data record costs just its own
    // line.
    if (!ReadWhole(idx, i * sizeof e, e)) break;
    if (!ReadWhole(vdr, std::uint64_t{e.RecNo.get()} * sizeof rec, rec)) continue;
    if (!AppendWorkLine(NodePickWork, NodePickCount, NodePickLine(rec.Address, rec.SysopName.view()))) break;
    ++NodePickCount;
    listedNodes.emplace(AddressKey(rec.Address), Listed{rec.SysopName.str(), NodePickCount});
  }
}

}  // namespace

std::string NodePickLine(const netaddress& address, std::string_view sysop) {
  return "  " + PadRight(NetAddressToStr(address), 23, ' ') + std::string(sysop);
}

void BuildNodePickList(bool& available) {
  FreeNodePickList();
  NodePickCount = 0;
  if (!CreateWorkFile(NodePickWork)) return;
  platform::File idx, vdr;
  const bool opened = OpenForReading(idx, "NODEFILE.IDX") == 0 && OpenForReading(vdr, "NODEFILE.VDR") == 0;
  if (opened) {
    const std::uint64_t entries = EntriesOf(idx, sizeof(NodeMGRidx));
    // The estimate is 512 bytes a node plus 25600: with 100 nodes more than 76800 bytes must be
    // available.
    available = entries * 512 + 25600 < static_cast<std::uint64_t>(GetMemAvail());
    if (available) {
      // Set before the reading, because from here on the work file is kept. If the reading stops
      // early, the lines written so far are the list.
      NodePickListOpen = true;
      ReadNodeLines(idx, vdr);
    }
  }
  // A list that was not built leaves no temporary file behind.
  if (!NodePickListOpen) CloseWorkFile(NodePickWork);
}

void FreeNodePickList() {
  // Map and count are cleared even when no list is open; the work file is closed just for an open
  // one, so a second call does no harm.
  listedNodes.clear();
  NodePickCount = 0;
  if (!NodePickListOpen) return;
  NodePickListOpen = false;
  CloseWorkFile(NodePickWork);
}

std::string NodePickSysop(const netaddress& address) {
  const Listed* n = FindListed(address);
  return n ? n->sysop : std::string();
}

bool NodeIsListed(const netaddress& address) { return FindListed(address) != nullptr; }

std::uint16_t NodePickLineOf(const netaddress& address) {
  if (address.zone.get() == 0) return 1;
  const Listed* n = FindListed(address);
  return n ? n->line : 1;
}

// ---- the summary ----

std::uint8_t SummaryColour(std::uint8_t flags) {
  // Pause is tested first and hides the send and receive bits: a paused entry has the same colour
  // whatever its rights.
  if (flags & efPause) return PickerColour5;
  switch (flags & (efSend | efReceive)) {
    case efSend: return PickerColour3;
    case efReceive: return PickerColour4;
    case efSend | efReceive: return PickerColour1;
    default: return PickerColour2;
  }
}

void ShowConnectedSystemsSummary(const ExportArray& table, std::uint8_t x, std::uint8_t y, std::uint8_t count,
                                 bool colours) {
  constexpr int kRows = 5, kAddressRows = 4, kWidth = 61;
  const std::uint8_t plain = SummaryColour(efSend);
  const bool coloured = colours && ColourDisplay;
  auto blank = [&](int row, int from) {
    WriteColoredAt(static_cast<std::uint8_t>(x + from), static_cast<std::uint8_t>(y + row), plain, "",
                   static_cast<std::uint8_t>(kWidth - from));
  };
  int row = 0, column = 0;
  netaddress previous{};
  for (int i = 1; i <= count && row < kAddressRows; ++i) {
    const ExportEntry& e = table.at(i);
    if (e.address.zone.get() == 0) continue;
    const std::string text = NetAddressToShortStr(e.address, previous);
    // Room is kept for the blank after the address. From column 50 a text of 10 characters still
    // fits, its blank landing in the last column, 60; one of 11 goes to the next row.
    if (column + static_cast<int>(text.size()) > kWidth - 1) {
      blank(row, column);
      column = 0;
      if (++row == kAddressRows) break;
    }
    WriteColoredAt(static_cast<std::uint8_t>(x + column), static_cast<std::uint8_t>(y + row),
                   coloured ? SummaryColour(e.flags) : plain, text + " ");
    column += static_cast<int>(text.size()) + 1;
    // Kept across a change of row, so the first address of a row may also be shortened against the
    // last one of the row above. Skipped entries without a zone do not touch it.
    previous = e.address;
  }
  // After a break on a full fourth row, row is 4 and column 0, so this blanks the whole fifth row.
  if (row < kRows) blank(row, std::min(column, kWidth));
  for (int r = row + 1; r < kRows; ++r) blank(r, 0);
}

// ---- the fileecho picker ----

SelectFileEcho::~SelectFileEcho() {
  if (WorkFileCreated) CloseWorkFile(work_);
}

void SelectFileEcho::Init(bool withAllLine) {
  WorkFileCreated = false;
  HasAllLine = false;
  // Element 0 is a filler that lets Tags[n] belong to line n.
  Tags.assign(1, std::string());
  if (!CreateWorkFile(work_)) return;
  ViewMgrOBJ::Init(&work_, "Fileecho", 0);
  NoNumbers = true;
  EscReturnsZero = true;
  Legend = "~Esc~/~Enter~-done";
  const bool groupFirst = Setup.AreasByGroup;
  // The tag starts after two blanks, or after two blanks, a group of five and one more blank:
  // columns 3 and 9.
  TagColumn = groupFirst ? 9 : 3;
  const std::string dashes(30, '-');
  if (groupFirst)
    Header = "   Group Fileecho" + std::string(23, ' ') + "Description" + std::string(20, ' ');
  else
    Header = "   Fileecho" + std::string(23, ' ') + "Description" + std::string(20, ' ') + "Group";
  // Line and tag are added together; adding one without the other would make Pick return the tag
  // of another line.
  auto add = [&](const std::string& text, const std::string& tag) {
    AddLine(text);
    Tags.push_back(tag);
  };
  if (withAllLine) {
    HasAllLine = true;
    // The 15 characters and 16 blanks fill the 30 of a tag and the blank behind it, so the dashes
    // stand under the description.
    const std::string all = "<all fileechos>" + std::string(16, ' ');
    add(groupFirst ? "  ----- " + all + dashes : "  " + all + dashes + " -----", "");
  }
  platform::File idx, vdr;
  if (OpenForReading(idx, "FAREAS.IDX") == 0 && OpenForReading(vdr, "FAREAS.VDR") == 0) {
    const std::uint64_t entries = EntriesOf(idx, sizeof(FileMGRidx));
    for (std::uint64_t i = 0; i < entries && Tags.size() <= 0xFFFF; ++i) {
      FileMGRidx e;
      FileMGRrec rec;
      if (!ReadWhole(idx, i * sizeof e, e)) break;
      if (!ReadWhole(vdr, std::uint64_t{e.RecNo.get()} * sizeof rec, rec)) continue;
      const std::string tag = PadRight(rec.Tag.view(), 30, ' ');
      const std::string comment = PadRight(rec.Comment.view(), 30, ' ');
      const std::string group = NumToStr(rec.Group);
      if (groupFirst)
        add("  " + PadRight(group, 5, ' ') + " " + tag + " " + comment, rec.Tag.str());
      else
        add("  " + tag + " " + comment + " " + PadLeftSpaces(group, 5), rec.Tag.str());
    }
  }
  // Set even if the FAREAS files did not open: it says that the work file exists and must be
  // closed, not that there are lines.
  WorkFileCreated = true;
}

void SelectFileEcho::Pick(std::string& tag, bool allAllowed) {
  if (!WorkFileCreated) return;
  std::uint16_t start = 1;
  const std::string wanted = tag.substr(0, 30);
  for (std::size_t n = HasAllLine ? 2 : 1; n < Tags.size(); ++n) {
    if (Tags[n].substr(0, 30) == wanted) {
      start = static_cast<std::uint16_t>(n);
      break;
    }
  }
  for (;;) {
    std::uint16_t line = start;
    Run(line);
    if (line == 0 || line >= Tags.size()) return;
    if (HasAllLine && line == 1) {
      if (allAllowed) {
        tag.clear();
        return;
      }
      // With no fileecho below the "<all fileechos>" line there is nothing else to pick, so the
      // list is not opened again.
      if (Tags.size() <= 2) return;
      continue;
    }
    // The tag kept with the line: a record that could not be read left no
    // line, so lines and index positions need not agree.
    tag = Tags[line];
    return;
  }
}

void SelectFileEcho::Clear() {
  ViewMgrOBJ::Clear();
  if (WorkFileCreated) CloseWorkFile(work_);
  // Keeps the destructor from closing the work file a second time, and makes a later Pick return
  // at once.
  WorkFileCreated = false;
}

void ResetNodePickerForTests() { FreeNodePickList(); }

}  // namespace veldra
