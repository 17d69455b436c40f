/*
 * Holds the state that the steps of a TIC run hand to one another, with the small helpers that
 * fill it. StartTicRunContext comes first, since it creates the lists and empties the texts and
 * listings that the later steps build on. The directory and file-area helpers remember a first
 * outcome in the context, failures included, and do not try again in that run. The located-file
 * variables and the current TIC live outside the context, so starting a new one does not clear
 * them.
 */
#include "tic/tic_context.h"

#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/filearea_list.h"
#include "foundation/strings.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

std::string FoundDir;
std::string FoundName;
std::int32_t FoundSize = 0;
std::int32_t FoundTime = 0;
std::int32_t FoundAttr = 0;
platform::File FoundCheckedFile;
bool ForwardIncomplete = false;
std::string ReceivedName;
std::string ReceivedArea;
std::string ReceivedCrc;
std::string ImportedDir;
std::string ImportedName;
std::int32_t ImportedSize = 0;
std::int32_t ImportedTime = 0;

namespace {


}  // namespace

void StartTicRunContext(TicRunContext& ctx) {
  ctx.ExcludedNames = std::make_unique<LListObj>(true);
  ctx.ForwardList = std::make_unique<ExportArray_type2>();
  ZeroRecord(*ctx.ForwardList);
  ctx.ForwardCount = 0;
  ctx.SenderAka = netaddress{};
  ctx.IsDupe = false;
  ctx.Note.clear();
  ctx.Reason.clear();
  ZeroRecord(ctx.HatchDesc);
  ctx.CurDir.clear();
  ctx.DirNames.clear();
  ctx.FileAreaListFailed = false;
}

void SetTicReason(TicRunContext& ctx, std::string_view text, bool whole) {
  ctx.Reason = whole ? std::string(text) : Cut(text, kTicReasonLength);
}

// The limit is on the joined text: a Note of 70 characters and a remark of 15 give 80, and the
// remark loses its last 5.
void AppendTicNote(TicRunContext& ctx, std::string_view text) { ctx.Note = Cut(ctx.Note + std::string(text), kTicReasonLength); }

std::string RunFileInAnyCase(TicRunContext& ctx, const std::string& dir, const std::string& name) {
  if (platform::IsRegularFile(dir + name)) return dir + name;
  auto [names, fresh] = ctx.DirNames.try_emplace(dir);
  if (fresh) {
    std::vector<std::string> entries;
    // A failed listing leaves an empty map behind, so for the rest of the run only the exact
    // spelling is found in this directory. Of two names that differ only in case, emplace keeps
    // the one listed first.
    if (platform::ListDirectory(dir.empty() ? "." : dir, entries) == platform::kDosOk)
      for (std::string& entry : entries) names->second.emplace(longtext::UpperStr(entry), std::move(entry));
  }
  const auto found = names->second.find(longtext::UpperStr(name));
  if (found == names->second.end() || !platform::IsRegularFile(dir + found->second)) return {};
  return dir + found->second;
}

void OpenFileAreaListOfRun(TicRunContext& ctx) {
  if (FileAreaListOpen || ctx.FileAreaListFailed) return;
  ctx.FileAreaListFailed = OpenFileAreaFile(false) != FileErrorType::Ok;
}

TICrec& CurrentTic() {
  if (!CurTic) {
    CurTic = std::make_unique<TICrec>();
    ZeroRecord(*CurTic);
  }
  return *CurTic;
}

namespace {
// Not owned: whoever sets it keeps the record alive until another one or null is set.
ForwardRecord* g_forwardRecord = nullptr;
}  // namespace

void SetForwardRecord(ForwardRecord* record) { g_forwardRecord = record; }

ForwardRecord* ForwardRecordInUse() { return g_forwardRecord; }

void ResetTicStateForTests() {
  FoundDir.clear();
  FoundName.clear();
  FoundSize = FoundTime = FoundAttr = 0;
  FoundCheckedFile.Close();
  ForwardIncomplete = false;
  ReceivedName.clear();
  ReceivedArea.clear();
  ReceivedCrc.clear();
  ImportedDir.clear();
  ImportedName.clear();
  ImportedSize = ImportedTime = 0;
}

}  // namespace veldra
