/*
 * Puts a small echomail system on disk, then brings the process state in line with it for a toss.
 * WriteTossSystem lays down the record files and closes them. StartTossSystem goes before each
 * toss, since it clears global state and points Setup at the directory tree. It joins names
 * straight onto dir, which therefore has to end in "/".
 */
#include "harness/toss_system.h"

#include <cstdlib>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "platform/fs.h"
#include "robots/tosser.h"

namespace veldra::harness {

void WriteTossSystem(const std::string& dir, const std::vector<netaddress>& systems,
                     const std::vector<TossArea>& areas) {
  TNodeFile nodes;
  if (!nodes.CreateNew(dir)) std::abort();
  for (const netaddress& a : systems) {
    NodeMGRrec r;
    ZeroRecord(r);
    r.Address = a;
    if (!nodes.Add(r)) std::abort();
  }
  nodes.Close();
  TMAreasFile file;
  if (!file.CreateNew(dir)) std::abort();
  for (const TossArea& area : areas) {
    EchoMGRrec r;
    ZeroRecord(r);
    r.Tag.assign(area.tag);
    r.BaseKind = static_cast<std::uint8_t>(area.kind);
    r.MsgPath.assign(area.path);
    r.Options = area.options;
    // Link 0 is the area's own entry.
    for (std::size_t i = 0; i < systems.size(); ++i) {
      // systems[0] becomes link 1 and systems[1] link 2, in the same order for every area.
      r.Links.at(i + 1).address = systems[i];
      r.Links.at(i + 1).flags = efSend | efReceive;
    }
    if (!file.Add(r)) std::abort();
  }
  file.Close();
}

void StartTossSystem(const std::string& dir, const netaddress& aka) {
  // The resets go first, because a setup reset after the assignments below would undo them.
  ResetSetupForTests();
  ResetDataAccessForTests();
  ResetTosserForTests();
  ResetMsgUnitForTests();
  for (const char* sub : {"in", "out", "work", "netmail", "bad"}) platform::MakeDirPath(dir + sub);
  SetupDir = dir;
  auto& s = Setup;
  s.Akas[0] = aka;
  s.InboundPath.assign(dir + "in/");
  s.OutboundPath.assign(dir + "out/");
  s.NetmailPath.assign(dir + "netmail/");
  s.NetmailOutPath.assign(dir + "netmail/");
  s.WorkPath.assign(dir + "work/");
  s.BadMailArea.BaseType = static_cast<std::uint8_t>(MsgBaseKind::Msg);
  s.BadMailArea.Path.assign(dir + "bad/");
}

}  // namespace veldra::harness
