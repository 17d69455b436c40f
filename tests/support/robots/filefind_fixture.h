#pragma once
// The fixture of the FileFind tests: a fresh setup directory that is also
// the template and work directory, the system 2:280/1 with the AKA
// 2:280/5 (index 1), the clock fixed at 2024-03-05 14:07:09 (tests run in
// UTC), the log lines and the console caught, and every module of the run
// as at the start of a process (the file-database handlers are the answer
// tests' own). Helpers write AREAS.VDR and FILEAREA.VDR
// from records built in code.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/area_rec.h"
#include "datafiles/data_access.h"
#include "datafiles/filearea_list.h"
#include "datafiles/keyed_files.h"
#include "foundation/dos_calls.h"
#include "foundation/logging.h"
#include "foundation/msg_breaks.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_jam.h"
#include "msgbase/msg_pkt.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "reports/template_engine.h"
#include "robots/filefind_answer.h"
#include "robots/filefind_request.h"
#include "robots/filefind_scan.h"
#include "tests/support/tempdir.h"
#include "tic/run_stats.h"

namespace veldra::testing {

inline constexpr std::int64_t kFileFindNow = 1709647629;  // 2024-03-05 14:07:09

// A FileFind area whose requests come from a base of kind at path (a
// board, an echo tag as the kind needs), searching the BBS areas listed.
inline AreaMGRRec FindAreaRec(const std::string& name, MsgBaseKind kind, const std::string& path,
                              const std::vector<std::uint16_t>& bbsAreas = {1}, std::uint8_t maxResults = 0) {
  AreaMGRRec r;
  ZeroRecord(r);
  r.Name.assign(name);
  r.BaseKind = static_cast<std::uint8_t>(kind);
  r.ReplyKind = static_cast<std::uint8_t>(kind);
  r.MsgPath.assign(path);
  r.MaxAge = maxResults;
  for (std::uint16_t n : bbsAreas) r.FileAreas.bits[(n - 1) / 8] |= static_cast<std::uint8_t>(1u << ((n - 1) % 8));
  return r;
}

// A message of a packet from 2:5020/1 to 2:280/1.99 written today, its text
// an "AREA:" line when it has an area, the kludges and "Find it.".
struct FindPacked {
  std::string to, subject, area, from = "Joe User";
  std::string kludges = "";
};

inline void WriteFindPacket(const std::string& path, const std::vector<FindPacked>& msgs) {
  int result = 0;
  std::string error;
  auto pkt = TPktFile::CreateNew(path, TPktFile::MakeHeaderInfo2Plus(2, 5020, 1, 0, 2, 280, 1, 99, ""), result, error);
  ASSERT_NE(pkt, nullptr) << error;
  for (const FindPacked& p : msgs) {
    TPktMessage m;
    m.OrigNet = 5020;
    m.OrigNode = 1;
    m.DestNet = 280;
    m.DestNode = 1;
    m.DateTime.assign("05 Mar 24  10:00:00");
    m.ToName = p.to;
    m.FromName = p.from;
    m.Subject = p.subject;
    m.Text = (p.area.empty() ? "" : "AREA:" + p.area + "\r") + p.kludges + "Find it.\r";
    EXPECT_EQ(pkt->WritePackedMessage(m), 0);
  }
  EXPECT_EQ(pkt->WriteTerminator(), 0);
}

struct BbsArea {
  std::uint16_t number;
  std::string path, description;
};

class FileFindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    SetupDir = dir.dir();
    veldra::Setup.TemplatePath.assign(dir.path());
    veldra::Setup.Akas[0] = MakeNetAddress(2, 280, 1);
    veldra::Setup.Akas[1] = MakeNetAddress(2, 280, 5);
    veldra::Setup.OutboundPath.assign(dir.dir() + "out/");
    veldra::Setup.PointNetAddress = MakeNetAddress(2, 280, 1, 99);
    platform::SetClockForTests(kFileFindNow);
    SetLogSinkForTests(&logged);
    SetConsoleSinkForTests(&console);
    TJamBase::JamLockWaitMs = 0;
  }
  void TearDown() override {
    SetLogSinkForTests(nullptr);
    SetConsoleSinkForTests(nullptr);
    platform::SetClockForTests(std::nullopt);
    ResetAll();
    ResetSetupDirForTests();
  }
  static void ResetAll() {
    ResetFileFindForTests();
    ResetFileFindScanForTests();
    ResetFileFindAnswerForTests();
    ResetFileAreaListForTests();
    ResetDataAccessForTests();
    ResetTemplateStateForTests();
    ResetMsgBreaksForTests();
    ResetMsgUnitForTests();
    ResetRunStatsForTests();
    ResetJamForTests();
    ResetTempCounterForTests();
    ResetSetupForTests();
  }

  // AREAS.VDR and its index in the setup directory, then LoadFindAreas.
  void InstallFindAreas(const std::vector<AreaMGRRec>& areas) {
    TAreasFile f;
    ASSERT_TRUE(f.CreateNew(SetupDir));
    for (const AreaMGRRec& a : areas) ASSERT_TRUE(f.Add(a));
    f.Close();
    LoadFindAreas();
  }

  // FILEAREA.VDR of the BBS type with these areas, opened.
  void InstallBbsAreas(std::uint8_t bbsType, const std::vector<BbsArea>& areas) {
    FileAreaHeader h;
    ZeroRecord(h);
    h.BBSType = bbsType;
    std::uint16_t highest = 0;
    std::string data;
    for (const BbsArea& a : areas) {
      FileAreaRecord r;
      ZeroRecord(r);
      r.AreaPath.assign(a.path);
      r.AreaDescription.assign(a.description);
      r.AreaNumber = a.number;
      data.append(reinterpret_cast<const char*>(&r), sizeof r);
      highest = std::max(highest, a.number);
    }
    h.HighestArea = highest;
    WriteFile(SetupDir + "FILEAREA.VDR", std::string(reinterpret_cast<const char*>(&h), sizeof h) + data);
    ResetFileAreaListForTests();
    ASSERT_EQ(OpenFileAreaFile(false), FileErrorType::Ok);
  }

  // The texts of the lines logged with a mark.
  std::vector<std::string> Logged(char mark) const {
    std::vector<std::string> out;
    for (const LoggedLine& l : logged)
      if (l.mark == mark) out.push_back(l.text);
    return out;
  }

  TempDir dir;
  std::vector<LoggedLine> logged;
  std::string console;
};

}  // namespace veldra::testing
