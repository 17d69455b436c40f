#pragma once
// The seams of the TIC run: the steps that the driver and validation call
// but that other modules carry out (the import, magic names, hatching and
// pre-release, forwarding, the new-file scan, fileecho auto-add, and the
// list of claimed inbound files). Each module fills
// its slot once at start-up (InstallTicRun fills the ones of the tic/
// modules; the program's main those of the robots); tests fill them with
// doubles. The driver never depends on who fills a slot.
//
// An empty slot means the step is not part of this build:
//   RunMagicScans, ScanFileAreasForNewFiles, ProcessHatchList,
//   ReleasePreReleaseFiles, RememberInboundFile,
//   ForgetInboundFiles                            nothing happens;
//   AutoAddFileEcho                               the fileecho stays unknown;
//   ApplyMagicAndImport, AddPreRelease            the TIC and its file stay
//                                                 where they are (logged);
//   IsReleaseDue                                  a release time is not due;
//   ComputeOutgoingCost, ForwardFileToLinks       nothing is sent;
//   BeginForwardLinks                             the links are begun when
//                                                 they are served;
//   LogUpload, AddToRequestIdx,
//   AddBillOrReportEntry, AddTicStatistics        the imported file is not
//                                                 logged, indexed, queued
//                                                 or counted there.
#include <cstdint>
#include <functional>
#include <string>

#include "datafiles/tic_rec.h"
#include "foundation/exports.h"
#include "tic/tic_context.h"

namespace veldra {

struct TicRunHooks {
  // The magic scans of the run's start (hatch new files, pick up files).
  std::function<void(TicRunContext& ctx)> RunMagicScans;
  // Queues the new files of the BBS file areas for the new-file reports.
  std::function<void()> ScanFileAreasForNewFiles;
  // The magic names around the import of the current file; true when the
  // file was imported (or erased by a magic name).
  std::function<bool(TicRunContext& ctx, bool updateLists, bool skipPreRelease, bool clearAttr)>
      ApplyMagicAndImport;
  // Pre-release: whether a release time has come; holding a file and its
  // TIC in the queue directory until then (true when they were moved there).
  std::function<bool(std::int32_t release)> IsReleaseDue;
  std::function<bool(const std::string& fileDir, const std::string& fileName, const std::string& ticDir,
                     const std::string& ticName, std::int32_t release)>
      AddPreRelease;
  // The hatch list and the release of pre-released files, at the run's end.
  std::function<void(TicRunContext& ctx)> ProcessHatchList;
  std::function<void(TicRunContext& ctx)> ReleasePreReleaseFiles;
  // Fills ctx.ForwardList and ctx.ForwardCount for the current file (only the
  // pre-release systems with preReleaseOnly); true when anyone is to get it.
  std::function<bool(TicRunContext& ctx, bool preReleaseOnly, bool skipPreRelease)> ComputeOutgoingCost;
  // Sends the current file to the systems of list. mode 0 every entry, 1 the
  // entries without the pre-release flag, 2 only those with it.
  std::function<void(ExportArray_type2& list, bool withoutTic, const std::string& templateName, int mode,
                     bool seenByFromList, const std::string& fileDir, const std::string& fileName)>
      ForwardFileToLinks;
  // Records the links the forward of the current file with list and mode
  // will serve as begun in the journal's record, before the move; true when
  // a record was synced.
  std::function<bool(ExportArray_type2& list, int mode, ForwardRecord* journal)> BeginForwardLinks;
  // Adds an unknown fileecho for the current TIC when the sender may; true
  // when it now exists and is in CurFileEcho.
  std::function<bool(TicRunContext& ctx, TICrec& tic)> AutoAddFileEcho;
  // The list of files in the inbound that a TIC or an attach still claims,
  // which the orphan sweep leaves; emptied as the FILE command begins.
  std::function<void(const std::string& fileName)> RememberInboundFile;
  std::function<void()> ForgetInboundFiles;

  // What the import of a file (import.h) has others record of it, once the
  // file is in its area under its final name:
  // the line of the BBS's UPLOAD.LOG in dir (BBS type 5 only);
  std::function<void(const std::string& dir, const std::string& fileName)> LogUpload;
  // the two lines of the file-request index (only while REQUEST.IDX exists;
  // the robots fill this slot);
  std::function<void(const std::string& fileName)> AddToRequestIdx;
  // the entry of the new-file report queue (report true) or of the current
  // node's bill file (report false);
  std::function<void(bool report)> AddBillOrReportEntry;
  // the entry of the statistics file.
  std::function<void(TicRunContext& ctx)> AddTicStatistics;
};

extern TicRunHooks TicHooks;

// ---- For tests ----

void ResetTicHooksForTests();

}  // namespace veldra
