// Writes a data directory for trying the configuration program: a setup with
// a sysop, addresses, origin lines and uplinks, a compiled list of BBS file
// areas, fileechos whose index is still to be built (vsetup INDEX), the
// uplink as the first node of the Node manager and three groups.
//   setupdemo DIR
#include <cstdio>
#include <string>

#include "datafiles/fileecho_rec.h"
#include "datafiles/filearea_list.h"
#include "datafiles/keyed_files.h"
#include "foundation/crc32.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "platform/fs.h"
#include "setup/setup_screen.h"

using namespace veldra;

namespace {

// Copies the record's bytes unchanged, so T must hold its data directly and match the layout on
// disk. Records of different types may follow each other in one string, as the file area list does
// with its header.
template <typename T>
void Append(std::string& out, const T& rec) {
  out.append(reinterpret_cast<const char*>(&rec), sizeof rec);
}

// The caller chooses the permissions: main keeps the setup file to its owner and lets others read
// the lists.
bool Save(const std::string& path, const std::string& data, mode_t perms) {
  if (platform::ReplaceFileContents(path, data, perms) != 0) {
    std::fprintf(stderr, "setupdemo: cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("  %s (%zu bytes)\n", path.c_str(), data.size());
  return true;
}

// Builds on SetDefaults, so a field that is not named here keeps its default instead of zero. The
// result is the bare image of the setup record.
std::string DemoSetup() {
  TSetupFile file;
  file.SetDefaults();
  VELDRAcfg& s = file.Record();
  s.SysopName.assign("Anna Berg");
  s.SystemName.assign("Demo BBS");
  s.Akas[0] = MakeNetAddress(2, 201, 329);
  // A point of the first address, 2:201/329.1. The third address lies in another zone.
  s.Akas[1] = MakeNetAddress(2, 201, 329, 1);
  s.Akas[2] = MakeNetAddress(21, 3, 110);
  s.InboundPath.assign("/var/spool/fido/inbound/");
  s.OutboundPath.assign("/var/spool/fido/outbound/");
  s.OriginLines[0].assign("Demo BBS - files for everyone");
  s.OriginLines[1].assign("Demo BBS - the second origin");
  // SaveNodesAndGroups enters the same address, 2:201/0, in the node file. The two must stay equal
  // for the uplink to be a known node.
  s.Uplinks[0].Address = MakeNetAddress(2, 201, 0);
  s.Uplinks[0].RobotName.assign("FileFix");
  // The explicit length keeps the whole table even if it contains a zero byte, which would end a C
  // string early.
  s.Colours.assign(std::string_view(reinterpret_cast<const char*>(kDefaultColourString.data()),
                                    kDefaultColourString.size()));
  s.NewNodeDefaults.TicFileMode = 1;
  s.NewNodeDefaults.IncludeTemplate = true;
  s.NewNodeDefaults.SendNotifyList = true;
  // s refers to a record inside file, so the bytes are copied out before file goes out of scope.
  return std::string(reinterpret_cast<const char*>(&s), sizeof s);
}

std::string DemoFileAreas() {
  FileAreaHeader h;
  ZeroRecord(h);
  h.BBSType = 0;  // RemoteAccess 1.11
  h.SystemDir.assign("/bbs/ra/");
  // Must equal the largest entry of numbers below. The areas are 1, 2, 5 and 8, so the highest
  // number is larger than the count of four.
  h.HighestArea.set(8);
  std::string out;
  Append(out, h);
  const char* names[] = {"Uploads", "FidoNet nodelists", "Linux software", "Pictures"};
  const std::uint16_t numbers[] = {1, 2, 5, 8};
  for (int i = 0; i < 4; ++i) {
    FileAreaRecord r;
    ZeroRecord(r);
    const std::string path = "/bbs/files/" + std::to_string(numbers[i]) + "/";
    r.AreaPath.assign(path);
    r.AreaDescription.assign(names[i]);
    r.AreaNumber.set(numbers[i]);
    // The checksum covers exactly the text stored in AreaPath, with its closing slash, for example
    // "/bbs/files/5/". The cast keeps the 32 bits and changes only the sign's meaning.
    r.PathCrc.set(static_cast<std::int32_t>(StrCrc32(path)));
    Append(out, r);
  }
  return out;
}

// Only the tags are set and the rest stays zero. The records stand in the order of the list, which
// is not alphabetical, as no index is written with them.
std::string DemoFileEchos() {
  std::string out;
  for (const char* tag : {"NODEDIFF", "FIDONEWS", "LINUX-SW"}) {
    FileMGRrec r;
    ZeroRecord(r);
    r.Tag.assign(tag);
    Append(out, r);
  }
  return out;
}

// The uplink as a node, and the groups of fileechos it may be given.
bool SaveNodesAndGroups(const std::string& dir) {
  TNodeFile nodes;
  NodeMGRrec uplink;
  ZeroRecord(uplink);
  uplink.Address = MakeNetAddress(2, 201, 0);
  uplink.SysopName.assign("Uplink Sysop");
  uplink.TicMode = 1;
  uplink.SpareByte = 2;
  uplink.UseAka = -1;
  uplink.Compression = 5;
  // Group 1 is the FidoNet template added below. Groups 2 and 5 are not given to this node.
  uplink.AuthGroups.add(1);
  // The file has to be created before a record can be added; the || skips Add when creation fails.
  if (!nodes.CreateNew(dir) || !nodes.Add(uplink)) {
    std::fprintf(stderr, "setupdemo: cannot write the node file in %s\n", dir.c_str());
    return false;
  }
  std::printf("  %sNODEFILE.VDR (1 node)\n", dir.c_str());
  TGroupFile groups;
  if (!groups.CreateNew(dir)) return false;
  // A semicolon separates masks within one template. The first two templates fit the three tags of
  // DemoFileEchos, while PIC* fits none of them. The group numbers leave a gap after 2.
  const struct {
    std::uint8_t group;
    const char* masks;
    const char* name;
  } templates[] = {{1, "FIDO*;NODEDIFF", "FidoNet"}, {2, "LINUX*", "Linux"}, {5, "PIC*", "Pictures"}};
  for (const auto& t : templates) {
    GrpFileMgrRec r;
    ZeroRecord(r);
    r.Template.Tag.assign(t.masks);
    r.Template.Group = t.group;
    r.GrpName.assign(t.name);
    if (!groups.Add(r)) {
      std::fprintf(stderr, "setupdemo: cannot write the group file in %s\n", dir.c_str());
      return false;
    }
  }
  // The count is fixed text and has to follow the number of templates.
  std::printf("  %sGRPFILE.VDR (3 groups)\n", dir.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: setupdemo DIR\n");
    return 2;
  }
  const std::string dir = WithSlash(argv[1]);
  if (platform::MakeDirPath(dir) != 0) {
    std::fprintf(stderr, "setupdemo: cannot create %s\n", dir.c_str());
    return 1;
  }
  std::printf("Writing a demo setup:\n");
  // Each step runs only if the one before it succeeded. What was already written stays in the
  // directory.
  const bool ok = Save(dir + "setup.vdr", DemoSetup(), 0600) && Save(dir + "FILEAREA.VDR", DemoFileAreas(), 0644) &&
                  Save(dir + "FAREAS.VDR", DemoFileEchos(), 0644) && SaveNodesAndGroups(dir);
  return ok ? 0 : 1;
}
