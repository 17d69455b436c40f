#pragma once
// The collection pass of FileFind: the message bases of the FileFind areas
// are searched for messages to the robot that have not been answered yet;
// each one found is marked received (read) in its base, so a later run
// passes it over, and becomes a request in FindRequests. There is one
// scanner per message-base kind, a dispatcher that runs them, and a scanner
// of FidoNet packets and mail bundles for the mail that the netmail scanner
// and the flow-file reader hand over.
//
// A message is a request when it is addressed to the robot
// (IsFileFindAddressee; JAM: the index CRC of "veldra", "autofind" or
// "veldra <aka>"), is not marked received (read), deleted or, unless the
// setup answers local requests, local; its from-name does not hold "VELDRA"
// (another robot's reply; JAM makes no such test), and it is not older than
// the setup's maximum request age. Collection stops at 100 requests: later
// robot messages stay unmarked for a later run.
//
// Bases and packets come from other programs and systems: every read is
// bounded by the file, and a header or text that cannot be read skips its
// message. JAM marks are written under the byte-0 record lock of ".JHR"
// that JAM writers take, the base header's modification counter raised
// first.
//
// Bundles are unpacked into a private directory of their own; only their
// "*.PKT" are scanned, and the directory is removed afterwards, so nothing
// else of any directory is touched.
#include <cstdint>
#include <string>
#include <string_view>

#include "datafiles/fileecho_rec.h"
#include "robots/filefind_request.h"

namespace veldra {

// The netmail scanner hands mail for the FileFind point to
// ScanBundleForFileFind while this is set.
extern bool ScanMailForFileFind;

// New collection, Today, then the scanners of the kinds in use (Hudson,
// *.MSG, EzyCom, Squish, JAM, PCBoard, GoldBase) while fewer than 100
// requests are held; then ScanMailForFileFind.
void ScanMessageBasesForFileFind();

// One packet (a name ending in ".PKT", any case) or every packet of a mail
// bundle of archive type 1-10: the requests it holds are collected, then it
// is erased. A missing name, another type or a failed unpack changes
// nothing.
void ScanBundleForFileFind(const std::string& fileName);

// ---- For tests ----
// Some FileFind area's request base has the kind.
bool AreaKindInUse(MsgBaseKind kind);
void ResetFileFindScanForTests();
void ScanSquishForFileFind();
void ScanJamForFileFind();

}  // namespace veldra
