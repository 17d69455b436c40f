#pragma once
// The scan of the BBS file areas for new files: files that came into an area
// by other ways than a TIC (uploads, copies by hand) are queued for the
// new-file reports (newfile_queue.h) with their descriptions from the area's
// file list or database.
//
// The areas scanned are those of the sets in BBSAREAS.VDR (each set gives the
// report group and the description its files are queued with), found in the
// open FILEAREA.VDR by number. A file is new when the key of its name
// (FileNameKey: the name without regard to case, in full) is not in the
// area's FILES.VDR; a missing FILES.VDR is built by vdrutil first. At most
// 1024 new files are taken from one area in one run; the rest are found by
// the next.
//
// A key goes into FILES.VDR once the file is queued, or refused for good by
// the report exclude masks. When the file list of the area cannot be opened
// or the queue is full, the files keep no key and are found again next time.
#include <cstddef>

namespace veldra {

inline constexpr std::size_t kMaxNewFilesPerArea = 1024;

// Needs the setup loaded and FILEAREA.VDR open (without it no area is
// found). Counts every queued file in RunCounters.NewFilesFound.
void ScanFileAreasForNewFiles();

}  // namespace veldra
