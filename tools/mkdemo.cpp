// Writes a data directory as an old release left it: the five data files in
// their old record layouts, for trying the update utility on real work.
//   mkdemo DIR
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/paths.h"
#include "platform/fs.h"
#include "update/old_records.h"

using namespace veldra;

namespace {

// T must be a plain record whose memory layout is its layout on disk, because its bytes are copied
// as they stand. Repeated calls lay equal-sized records end to end, with no header or separator.
template <typename T>
void Append(std::string& out, const T& rec) {
  out.append(reinterpret_cast<const char*>(&rec), sizeof rec);
}

// Fills one slot of a link table. The index counts from 0 and must lie inside the array. Slots
// that are not set keep the zeros of ZeroRecord.
void Link(ExportArray& links, int i, std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point,
          std::uint8_t flags) {
  links.entries[i].address = MakeNetAddress(zone, net, node, point);
  links.entries[i].flags = flags;
}

// Reports a failure itself and returns false, so that main can chain the calls. Mode 0600 leaves
// the file to its owner, as the node records carry passwords.
bool Save(const std::string& path, const std::string& data) {
  if (platform::ReplaceFileContents(path, data, 0600) != 0) {
    std::fprintf(stderr, "mkdemo: cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("  %s (%zu bytes)\n", path.c_str(), data.size());
  return true;
}

// Old files carry leftovers behind their texts; the conversion must not.
template <std::size_t N>
void SetText(PStr<N>& field, const std::string& text) {
  // The fill has to come before the assignment, or it would overwrite the text. Bytes that the
  // assignment does not touch keep the '~', which makes a leftover visible if a reader goes past
  // the length.
  for (std::size_t i = 0; i < N; ++i) field.data[i] = '~';
  field.assign(text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkdemo DIR\n");
    return 2;
  }
  const std::string dir = WithSlash(argv[1]);
  if (platform::MakeDirPath(dir) != 0) {
    std::fprintf(stderr, "mkdemo: cannot create %s\n", dir.c_str());
    return 1;
  }
  std::printf("Writing old-release data files:\n");

  // Nodes: 5 records (no multiple of 199, so the length fits only the old layout).
  std::string nodes;
  const char* sysops[] = {"Anna Berg", "Carl Dahl", "Eva Frost", "Gus Holm", "Ida Jung"};
  // The loop bound is the number of names in sysops and has to change with it.
  for (int i = 0; i < 5; ++i) {
    OldNodeRec n;
    ZeroRecord(n);
    // Gives 2:200/10 to 2:200/13 and, for i = 4, the point 2:200/14.1. The links written below
    // name nodes from this range, so both have to be changed together.
    n.Address = MakeNetAddress(2, 200, static_cast<std::uint16_t>(10 + i), i == 4 ? 1 : 0);
    SetText(n.SysopName, sysops[i]);
    SetText(n.EchoPassword, "TIC" + std::to_string(i));
    SetText(n.MgrPassword, "MGR" + std::to_string(i));
    n.AuthGroups.add('A');
    // Every node gets group A. An even i adds B and an odd one C, so neighbouring records differ.
    n.AuthGroups.add(static_cast<std::uint8_t>('B' + i % 2));
    n.Flags97[0] = 1;
    n.Billing = i % 2;
    n.BillGroups.add('A');
    // The old layout keeps amounts as six-byte reals, hence the conversion. The credits run from
    // 25.5 for i = 0 to 127.5 for i = 4.
    n.Credit = DoubleToReal6(25.5 * (i + 1));
    n.WarnLevel = DoubleToReal6(5.0);
    n.StopLevel = DoubleToReal6(-10.0);
    n.AddPercent = DoubleToReal6(12.5);
    n.MemberFee = DoubleToReal6(i == 0 ? 0.0 : 3.75);
    SetText(n.HoldDir, "/var/spool/veldra/hold/" + std::to_string(i));
    SetText(n.PktPassword, "PKT" + std::to_string(i));
    SetText(n.InetAddress, i % 2 ? "sysop" + std::to_string(i) + "@example.org" : "");
    Append(nodes, n);
  }

  // Fileechos: 6 records with sorted links.
  std::string fareas;
  const char* tags[] = {"AFTERSHOCK", "BBSLISTS", "FIDONEWS", "NODELIST", "PDNSOFT", "UTILS"};
  for (int i = 0; i < 6; ++i) {
    OldFileEchoRec f;
    ZeroRecord(f);
    SetText(f.Tag, tags[i]);
    SetText(f.Comment, std::string("Demo fileecho ") + tags[i]);
    f.Group = static_cast<std::uint8_t>('A' + i % 2);
    // Both bytes of the word hold i + 1, from 0x0101 up to 0x0606, so the low and the high half
    // are never zero.
    f.Options = static_cast<std::uint16_t>(0x0101 * (i + 1));
    // Runs from -1 to 4 and so covers a negative count, zero and positive counts.
    f.KeepCount = static_cast<std::int8_t>(-1 + i);
    SetText(f.DestDir, std::string("/srv/files/") + tags[i]);
    f.FilesIn = static_cast<std::uint16_t>(100 * i);
    f.KBytesIn = static_cast<std::uint16_t>(2048 * i);
    f.UseAka = -1;
    SetText(f.Banner, "DEMO");
    f.FileCost = DoubleToReal6(1.25);  // moved to the group templates: dropped here
    f.CostAddPercent = DoubleToReal6(10.0);
    f.RaidLevel = 5;
    // Link does not sort, so the order of the slots is kept by hand: 10, 11, then 14.1. A new link
    // has to go in at its place, with the later ones moved up.
    Link(f.Links, 0, 2, 200, 10, 0, 3);
    Link(f.Links, 1, 2, 200, 11, 0, 1);
    Link(f.Links, 2, 2, 200, 14, 1, 2);
    Append(fareas, f);
  }

  // Group templates: 2 records with costs.
  std::string groups;
  for (int i = 0; i < 2; ++i) {
    OldGroupRec g;
    ZeroRecord(g);
    SetText(g.Template.Tag, i == 0 ? "FIDO*" : "PD*");
    SetText(g.Template.Comment, i == 0 ? "FidoNet file areas" : "Public domain files");
    // Groups A and B are the two letters that the fileechos above alternate between.
    g.Template.Group = static_cast<std::uint8_t>('A' + i);
    SetText(g.Template.DestDir, i == 0 ? "/srv/files/fido" : "/srv/files/pd");
    g.Template.FileCost = DoubleToReal6(0.5 + i);
    g.Template.CostAddPercent = DoubleToReal6(15.0);
    Link(g.Template.Links, 0, 2, 200, 10, 0, 3);
    SetText(g.GrpName, i == 0 ? "FidoNet" : "Public domain");
    Append(groups, g);
  }

  // Hatch entries: 4.
  std::string hatch;
  for (int i = 0; i < 4; ++i) {
    OldHatchRec h;
    ZeroRecord(h);
    // Takes the first four fileecho tags, so each hatch entry names an area that exists in fareas.
    SetText(h.Tag, tags[i]);
    SetText(h.FileSpec, "/srv/outgoing/demo" + std::to_string(i) + ".zip");
    SetText(h.Replaces, "demo" + std::to_string(i) + ".*");
    SetText(h.Magic, "DEMO" + std::to_string(i));
    SetText(h.Desc, "Demo file number " + std::to_string(i));
    h.Weekdays = 0x80;
    h.HatchDupes = i % 2 == 0;
    Append(hatch, h);
  }

  // Magic names: 3.
  std::string magic;
  for (int i = 0; i < 3; ++i) {
    OldMagicRec m;
    ZeroRecord(m);
    // Each record gets another kind, 0, 1 and 2, while the area stays NODELIST (tags[3]) and the
    // target follows i.
    m.Kind = static_cast<std::uint8_t>(i);
    SetText(m.Name, "NODELIST.*");
    SetText(m.AreaTag, tags[3]);
    SetText(m.TargetTag, tags[i]);
    SetText(m.Path, "/srv/nodelist");
    SetText(m.Path2, "/srv/nodelist/old");
    m.KeepCount = 3;
    m.Weekdays = 0x80;
    Link(m.Links, 0, 2, 200, 12, 0, 1);
    Append(magic, m);
  }

  // The chain stops at the first file that cannot be written. Files saved before it stay in the
  // directory, and the program ends with 1. The case of the names matters on a case-sensitive file
  // system.
  bool ok = Save(dir + "nodefile.vdr", nodes) && Save(dir + "fareas.vdr", fareas) &&
            Save(dir + "grpfile.vdr", groups) && Save(dir + "hatch.vdr", hatch) && Save(dir + "MGICFILE.VDR", magic);
  return ok ? 0 : 1;
}
