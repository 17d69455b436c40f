/*
 * Maps a BBS type byte to the function that makes its adder, through one global table.
 * Registration stores the function and creation looks it up, so RegisterBbsAutoAdders must run
 * before CreateAutoAdder can return an adder.
 */
#include "reports/bbsreg.h"

#include "reports/bbs_concord.h"
#include "reports/bbs_maximus.h"
#include "reports/bbs_pcboard.h"
#include "reports/bbs_proboard.h"
#include "reports/bbs_quickbbs.h"
#include "reports/bbs_ra.h"
#include "reports/bbs_renegade.h"
#include "reports/bbs_shotgun.h"
#include "reports/bbs_spitfire.h"
#include "reports/bbs_tag.h"
#include "reports/bbs_tribbs.h"

namespace veldra {

TBBSAutoAdderClass AutoAdderClasses[256] = {};

namespace {

void ClearRegistry() {
  for (auto& entry : AutoAdderClasses) entry = nullptr;
}

}  // namespace

// An 8-bit type cannot index outside the 256 entries, so no range check is needed.
void RegisterAutoAdder(std::uint8_t bbsType, TBBSAutoAdderClass adderClass) { AutoAdderClasses[bbsType] = adderClass; }

std::unique_ptr<TBBSAutoAdder> CreateAutoAdder(std::uint8_t bbsType) {
  const TBBSAutoAdderClass adderClass = AutoAdderClasses[bbsType];
  return adderClass ? adderClass() : nullptr;
}

void ResetAutoAdderRegistryForTests() { ClearRegistry(); }

void RegisterBbsAutoAdders() {
  // A repeated call starts from an empty table, so entries registered in between are dropped.
  ClearRegistry();
  RegisterAutoAdders_RA();
  RegisterAutoAdders_Concord();
  RegisterAutoAdders_Renegade();
  RegisterAutoAdders_ProBoard();
  RegisterAutoAdders_SpitFire();
  RegisterAutoAdders_TAG();
  RegisterAutoAdders_QuickBBS();
  RegisterAutoAdders_Maximus();
  RegisterAutoAdders_PCBoard();
  RegisterAutoAdders_TriBBS();
  RegisterAutoAdders_ShotGun();
}

}  // namespace veldra
