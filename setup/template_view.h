#pragma once
// The template preview of the configuration program: a report template
// (NAME.apl in the setup's template directory) expanded with sample data the
// way the processor expands it with real data, written into a work file of
// its own and shown in the kit's text viewer, so that the sysop can check a
// template without running the processor.
//
// The samples: the message goes from the setup's sysop (main address, AKA
// index 0) to "Some sysop" under the subject "Template view"; the current
// fileecho and node are the first of the data files; fileecho samples come
// from the real fileechos, file samples from the BBS file databases of the
// areas in FILEAREA.VDR, announcement samples from the program's own file.
//
// A template piece that ends in CR ends a line of the work file (CR LF); a
// piece without one runs on into the next, as it does in a message. The work
// file is created exclusively (0600, never through a link) under a fresh name
// in the kit's temporary directory and erased after viewing.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace veldra {

// Kinds of templates, as the template manager's "Type" window offers them.
enum TemplateKind : std::uint8_t {
  tkNotify = 0,    // notify or AreaMgr template
  tkAnnounce = 1,  // netmail announcement
  tkReport = 2,    // new-file report, FileFind, bill or request report
  tkBanner = 3,    // archive banner
};

// Previews the template; other kinds do nothing. Needs at least one
// fileecho and one node: otherwise the box names the first that is missing.
void ViewTemplate(const std::string& name, std::uint8_t kind);

// ---- For tests ----
// Where the sample averages come from: a draw of a number below n. Tests put
// their own in place; an empty function restores the generator, which the
// report preview seeds from the clock.
using SampleDraw = std::function<std::uint32_t(std::uint32_t n)>;
void SetSampleDrawForTests(SampleDraw draw);

}  // namespace veldra
