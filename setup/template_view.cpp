#include "setup/template_view.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/filearea_list.h"
#include "foundation/bare_name.h"
#include "foundation/errors.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/textfile.h"
#include "foundation/vdtypes.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/env.h"
#include "reports/filesbbs.h"
#include "reports/template_engine.h"
#include "setup/file_area_list.h"
#include "setup/setup_screen.h"
#include "ui/boxes.h"
#include "ui/help_viewer.h"

namespace veldra {

namespace {

// The error box of a LoadTemplate result (1 and 2; nothing for others).
void ShowTemplateError(std::uint8_t result);
// "Before the template viewing option can be used, you must define at least
// one <what> in the <manager>".
void ShowMissingDefinition(std::string_view what, std::string_view manager);
// The sample item of the current fileecho (CurFileEcho), with a sample
// echo status and sample monthly averages.
void FillItemFromFileEcho();
// The sample item of a file-list entry; file is the entry's file as found on
// disk (nullptr: not there, size and date 0); number counts the files of the
// preview and appears in the sample description.
void FillItemFromFile(const std::string& entryName, const platform::DirEntry* file, int number);

constexpr const char* kSampleTo = "Some sysop";
constexpr const char* kSampleSubject = "Template view";
constexpr const char* kViewerTitle = "View template";
constexpr const char* kSampleArea = "TESTECHO";
constexpr const char* kSampleAreaDesc = "Test file echo for view template";
constexpr std::int32_t kSampleCrc = 0x12345678;
// The most sample files a block of a report preview is given.
constexpr int kMaxSampleFiles = 25;

// ---- the sample numbers ----

SampleDraw g_draw;
std::minstd_rand g_random{1};

std::uint32_t SampleNumber(std::uint32_t below) {
  if (g_draw) return g_draw(below) % below;
  return std::uniform_int_distribution<std::uint32_t>(0, below - 1)(g_random);
}

void SeedSampleNumbers() {
  g_random.seed(static_cast<std::uint32_t>(platform::NowSeconds() * 1000 + platform::NowLocal().millisecond));
}

// ---- the item ----

void SetItemDescription(ToBeRepRec& item, std::string_view text) {
  const std::size_t n = std::min(text.size(), sizeof item.Description - 1);
  std::memcpy(item.Description, text.data(), n);
  item.Description[n] = 0;
  item.DescLength.set(static_cast<std::uint16_t>(n + 1));
}

// What every file sample shares: the main address as sender and origin, the
// sample fileecho, a CRC.
void FillSampleFileFields(ToBeRepRec& item) {
  item.From = Setup.Akas[0];
  item.Origin = Setup.Akas[0];
  item.Group = 1;
  item.Area.assign(kSampleArea);
  item.AreaDesc.assign(kSampleAreaDesc);
  item.Crc.set(kSampleCrc);
  item.UnitCost.set(0.1);
  item.UnitSize = 2;
}

bool DataFileThere(const std::string& name) {
  platform::DirSearch search;
  platform::DirEntry entry;
  return search.First(SetupDir + name, 0, entry) == platform::kDosOk;
}

// ---- the work file ----

// The expanded text: a work file of the preview's own, shown and erased at
// the end. A write that fails is reported once and ends the output.
class PreviewOutput {
 public:
  PreviewOutput() = default;
  PreviewOutput(const PreviewOutput&) = delete;
  PreviewOutput& operator=(const PreviewOutput&) = delete;
  ~PreviewOutput() { Erase(); }

  bool Create() {
    std::string dir = TempDirectory;
    AddTrailingSeparator(dir, '/');
    std::string path;
    const int r = platform::CreateUniqueFile(dir, "TMP", ".OUT", file_.handle, path, 0600);
    if (r != platform::kDosOk) {
      ShowOkBox({"ERROR!", "", "Unable to create a work file in", dir.empty() ? "the current directory" : dir, "",
                 platform::DosErrorText(r)});
      return false;
    }
    file_.name = path;
    file_.mode = TextMode::Output;
    return true;
  }

  bool Write(std::string piece) {
    if (failed_) return false;
    if (piece.empty()) return true;
    if (piece.back() == '\r') piece += '\n';
    const int r = file_.Write(piece);
    if (r != platform::kDosOk) {
      failed_ = true;
      ShowOkBox({"ERROR!", "", "Unable to write the work file", file_.name, "", platform::DosErrorText(r)});
    }
    return !failed_;
  }

  bool failed() const { return failed_; }
  const std::string& name() const { return file_.name; }

  // Reads the text back through the very file that was written: nobody can
  // put another file under its name in between.
  void Show() {
    if (failed_ || file_.handle.Seek(0) != platform::kDosOk) return;
    file_.mode = TextMode::Input;
    file_.bufPos = file_.bufEnd = 0;
    ViewTextFile(file_, 0, kViewerTitle, false);
  }

  void Erase() {
    if (file_.name.empty()) return;
    file_.Close();
    EraseTextFile(file_);
    file_.name.clear();
  }

 private:
  TextFile file_{4096};
  bool failed_ = false;
};

// ---- driving the template ----

// Takes the template's pieces into the work file until a condition holds.
// Once the template has ended (or the output failed) every call answers
// false at once.
class Driver {
 public:
  explicit Driver(PreviewOutput& out) : out_(out) {}

  // Writes pieces until done() holds after one; false when the template
  // ended first.
  template <class Done>
  bool CopyUntil(Done done) {
    while (!ended_) {
      std::string piece;
      const bool more = NextTemplateLine(piece);
      if (!out_.Write(piece) || !more) ended_ = true;
      if (!ended_ && done()) return true;
    }
    return false;
  }
  bool CopyToEnd() {
    return CopyUntil([] { return false; });
  }
  // A block that gets no item: its lines are passed over, counting nothing,
  // and the engine goes on after its END.
  void PassOver(int level) {
    BlockRecord& b = TemplateBlockAt(level);
    TemplateState.CountingOff = true;
    while (!ended_ && !b.Ended) {
      std::string piece;
      if (!NextTemplateLine(piece)) ended_ = true;
    }
    TemplateState.CountingOff = false;
    b.Active = false;
  }
  bool ended() const { return ended_; }

 private:
  PreviewOutput& out_;
  bool ended_ = false;
};

bool Active(int level) { return TemplateBlockAt(level).Active; }
bool Ended(int level) { return TemplateBlockAt(level).Ended; }
std::uint8_t KindAt(int level) { return TemplateBlockAt(level).Kind; }

// The frame of every preview: the template loaded with the sample header,
// what it needs besides checked (ready, which shows why it is not), the work
// file created, the lines produced, the template released, the text shown
// (unless produce answered false: it has shown why) and erased.
template <class Ready, class Produce>
void RunPreview(const std::string& name, Ready ready, Produce produce) {
  const std::uint8_t r = LoadTemplate(name, 0, Setup.Akas[0], kSampleTo, Setup.SysopName.str(), kSampleSubject);
  if (r != 0) {
    ShowTemplateError(r);
    return;
  }
  if (!ready()) {
    FreeTemplate();
    return;
  }
  PreviewOutput out;
  if (!out.Create()) {
    FreeTemplate();
    return;
  }
  Driver driver(out);
  const bool show = produce(driver);
  FreeTemplate();
  if (show) out.Show();
}

// ---- the lists of the preview ----

// The fileecho and node lists with their first records current, for the
// time of one preview. Lists and buffers that were there already (a screen
// that picks a template may have them) are used and left as they are.
class PreviewLists {
 public:
  PreviewLists() = default;
  PreviewLists(const PreviewLists&) = delete;
  PreviewLists& operator=(const PreviewLists&) = delete;
  ~PreviewLists() {
    if (openedEchoes_) CloseFileEchoList();
    if (openedNodes_) CloseNodeList();
    if (madeEcho_) CurFileEcho.reset();
    if (madeNode_) CurNode.reset();
  }

  bool Open() {
    madeEcho_ = !CurFileEcho;
    madeNode_ = !CurNode;
    if (madeEcho_) CurFileEcho = std::make_unique<FileMGRrec>();
    if (madeNode_) CurNode = std::make_unique<NodeMGRrec>();
    try {
      // Marked first: a failed open leaves what CloseFileEchoList releases.
      if (!FileEchoListOpen) {
        openedEchoes_ = true;
        OpenFileEchoList();
      }
      if (FileEchoCount == 0) return Missing("fileecho", "Fileecho manager");
      ReadFileEcho(0);
      if (!NodeListOpen) {
        openedNodes_ = true;
        OpenNodeList();
      }
      if (NodeCount == 0) return Missing("node", "Node manager");
      ReadNodeRecord(1);
    } catch (const FatalExit&) {
      // The data files are there but cannot be read: the configuration
      // program must not end over a preview.
      ShowErrorBox("Unable to read the fileechos and nodes//Please run VSETUP INDEX to rebuild the index files.");
      return false;
    }
    return true;
  }

 private:
  static bool Missing(std::string_view what, std::string_view manager) {
    ShowMissingDefinition(what, manager);
    return false;
  }
  bool madeEcho_ = false, madeNode_ = false, openedEchoes_ = false, openedNodes_ = false;
};

// ---- notify previews ----

void FeedGroupBlock(Driver& d) {
  bool fed = false;
  for (int g = 0; g <= 255 && !d.ended(); ++g) {
    if (!SeekFileEcho(0, g)) continue;
    fed = true;
    FillItemFromFileEcho();
    TemplateState.Item.Group = static_cast<std::uint8_t>(g);
    d.CopyUntil([] { return Active(2) || Ended(1); });
    // Each inner block lists the fileechos of the group.
    while (!d.ended() && Active(2)) {
      LockTemplateBlocks(true);
      for (bool more = SeekFileEcho(0, g); more && !d.ended(); more = SeekFileEcho(1, g)) {
        FillItemFromFileEcho();
        d.CopyUntil([] { return Ended(2); });
      }
      LockTemplateBlocks(false);
      TemplateBlockAt(2).Active = false;
      d.CopyUntil([] { return Active(2) || Ended(1); });
    }
  }
  if (!fed) d.PassOver(1);
  TemplateBlockAt(1).Active = false;
}

void FeedAreaBlock(Driver& d) {
  LockTemplateBlocks(true);
  bool fed = false;
  for (bool more = SeekFileEcho(0, -1); more && !d.ended(); more = SeekFileEcho(1, -1)) {
    fed = true;
    FillItemFromFileEcho();
    d.CopyUntil([] { return Ended(1); });
  }
  if (!fed) d.PassOver(1);
  TemplateBlockAt(1).Active = false;
  LockTemplateBlocks(false);
}

// ---- report previews ----

struct SampleFile {
  std::string name;
  platform::DirEntry file;
};

// The file list or database of one BBS area of FILEAREA.VDR, read entry by
// entry, and the files of the area directory, listed once when first asked.
class AreaSamples {
 public:
  ~AreaSamples() { Close(); }

  // Area i (from 1); true when its list has a first entry.
  bool Open(std::uint16_t i) {
    Close();
    if (!ReadFileAreaRecord(i)) return false;
    dir_ = FileAreaRec.AreaPath.str();
    AddTrailingSeparator(dir_, '/');
    list_.Init(FileAreaRec.AreaPath.str(), FileAreaHdr.ListOption.get(), false, false);
    if (!list_.Open()) return false;
    open_ = true;
    list_.FindFirst("*.*", entry_);
    return HasEntry();
  }
  bool HasEntry() const { return open_ && list_.Status == 0; }
  void Next() { list_.FindNext(entry_); }
  const std::string& Name() const { return entry_.Name; }
  // The current entry's file in the area directory. Names in a file list
  // come from uploads: only a bare name is looked for.
  const platform::DirEntry* File() {
    if (!listed_) ListDirectory();
    if (!IsBareFileName(entry_.Name)) return nullptr;
    const auto it = files_.find(longtext::UpperStr(entry_.Name));
    return it == files_.end() ? nullptr : &it->second;
  }
  // Up to n files of the list, from the current entry on, that are there.
  std::vector<SampleFile> TakeFiles(int n) {
    std::vector<SampleFile> files;
    for (; HasEntry() && static_cast<int>(files.size()) < n; Next())
      if (const platform::DirEntry* f = File()) files.push_back({entry_.Name, *f});
    return files;
  }
  void Close() {
    if (open_) list_.Close();
    open_ = listed_ = false;
    files_.clear();
  }

 private:
  void ListDirectory() {
    listed_ = true;
    platform::DirSearch search;
    platform::DirEntry e;
    for (int r = search.First(dir_ + "*", 0, e); r == platform::kDosOk; r = search.Next(e))
      files_.emplace(longtext::UpperStr(e.name), e);
  }

  FilesBBSobj list_;
  filerecord entry_;
  std::string dir_;
  bool open_ = false, listed_ = false;
  std::map<std::string, platform::DirEntry> files_;
};

constexpr const char* kRequestErrors[4] = {"File exceeds size limit", "Password error",
                                           "File exceeds number of files limit", "File not found"};

class ReportPreview {
 public:
  explicit ReportPreview(Driver& d) : d_(d) {}

  // False when the template cannot be previewed (the box has been shown).
  bool Run() {
    while (!d_.ended()) {
      TemplateState.BlocksEnabled = true;
      FillFromFirstEntry();
      if (!d_.CopyUntil([] { return Active(1); })) break;
      const std::uint8_t kind = KindAt(1);
      if (kind == tbArea) {
        if (!FeedArea()) return false;
      } else if (kind == tbFile || kind == tbBill) {
        FeedFiles();
      } else if (kind == tbRequest) {
        FeedRequests();
      } else {
        break;
      }
      LockTemplateBlocks(false);
    }
    return true;
  }

 private:
  void FillFromFirstEntry() {
    if (samples_.Open(area_))
      FillItemFromFile(samples_.Name(), samples_.File(), 1);
    else
      FillItemFromFile("", nullptr, 1);
    samples_.Close();
  }

  // From area_ on, the first area whose list has an entry stays open.
  bool FindAreaWithEntry() {
    for (; area_ <= FileAreaCount; ++area_)
      if (samples_.Open(area_)) return true;
    samples_.Close();
    return false;
  }

  std::vector<SampleFile> AreaFiles() {
    std::vector<SampleFile> files;
    if (FindAreaWithEntry()) files = samples_.TakeFiles(kMaxSampleFiles);
    samples_.Close();
    return files;
  }

  // The first area with entries, its files for an inner block. An AREA block
  // without one would show one area for ever in a report: refused.
  bool FeedArea() {
    const std::vector<SampleFile> files = AreaFiles();
    if (files.empty()) {
      d_.PassOver(1);
      return true;
    }
    FillItemFromFile(files[0].name, &files[0].file, 1);
    d_.CopyUntil([] { return Active(2) || Ended(1); });
    if (!d_.ended() && !Active(2)) {
      ShowTemplateError(2);
      return false;
    }
    while (!d_.ended() && Active(2)) {
      LockTemplateBlocks(true);
      for (std::size_t j = 0; j < files.size() && !d_.ended(); ++j) {
        FillItemFromFile(files[j].name, &files[j].file, static_cast<int>(j + 1));
        d_.CopyUntil([] { return Ended(2); });
      }
      LockTemplateBlocks(false);
      TemplateBlockAt(2).Active = false;
      d_.CopyUntil([] { return Active(2) || Ended(1); });
    }
    TemplateBlockAt(1).Active = false;
    return true;
  }

  void FeedFiles() {
    LockTemplateBlocks(true);
    const std::vector<SampleFile> files = AreaFiles();
    for (std::size_t j = 0; j < files.size() && !d_.ended(); ++j) {
      FillItemFromFile(files[j].name, &files[j].file, static_cast<int>(j + 1));
      d_.CopyUntil([] { return Ended(1); });
    }
    if (files.empty()) d_.PassOver(1);
    TemplateBlockAt(1).Active = false;
  }

  void FeedRequests() {
    LockTemplateBlocks(true);
    ToBeRepRec& item = TemplateState.Item;
    ZeroRecord(item);
    for (int k = 1; k <= 4 && !d_.ended(); ++k) {
      item.FileName.assign("FILE" + NumToStr(k));
      SetItemDescription(item, kRequestErrors[k - 1]);
      d_.CopyUntil([] { return Ended(1); });
    }
    TemplateBlockAt(1).Active = false;
  }

  Driver& d_;
  AreaSamples samples_;
  std::uint16_t area_ = 1;
};

// ---- the boxes ----

void ShowTemplateError(std::uint8_t result) {
  if (result == 1) ShowErrorBox("Unable to open template file");
  if (result == 2) ShowErrorBox("Template contains a syntax error//The number of @end macros is incorrect");
}

void ShowMissingDefinition(std::string_view what, std::string_view manager) {
  ShowErrorBox("Before the template viewing option can/be used, you must define at least one " + std::string(what) +
               "/in the " + std::string(manager));
}

// ---- the samples ----

void FillItemFromFileEcho() {
  const FileMGRrec& echo = *CurFileEcho;
  const std::string tag = echo.Tag.str();
  const unsigned char first = tag.empty() ? 0 : static_cast<unsigned char>(tag[0]);
  TemplateEchoStat& stat = TemplateState.EchoStat;
  stat.Status = first <= 'E' ? ' ' : first <= 'J' ? '+' : first <= 'O' ? '-' : first <= 'T' ? '&' : '*';
  stat.AvgKB.assign(NumToStrSep(static_cast<std::int32_t>(SampleNumber(9999))));
  stat.AvgFiles.assign(NumToStrSep(static_cast<std::int32_t>(SampleNumber(100))));
  ToBeRepRec& item = TemplateState.Item;
  item.Group = echo.Group;
  item.Area.assign(tag);
  item.AreaDesc.assign(echo.Comment.view());
  item.UnitCost.set(echo.FileCost.get());
  item.UnitSize = echo.CostUnit;
}

void FillItemFromFile(const std::string& entryName, const platform::DirEntry* file, int number) {
  ToBeRepRec& item = TemplateState.Item;
  item.FileName.assign(entryName);
  item.Size.set(file ? static_cast<std::int32_t>(std::min<std::uint64_t>(file->size, 0x7FFFFFFF)) : 0);
  item.FileDate.set(file ? static_cast<std::int32_t>(file->time) : 0);
  FillSampleFileFields(item);
  item.ReplacesName.assign("TMP*.*");
  item.MagicName.assign("SAMPLE-MAGIC");
  SetItemDescription(item, "This is the description for file number " + NumToStr(number) + ". " +
                               "It has been lengthened so that it will not fit on one " +
                               "line. This will cause an overflow, which can be usefull " +
                               "for testing the @overflow macro.");
  item.Cost.set(0.1);
}

}  // namespace

void SetSampleDrawForTests(SampleDraw draw) { g_draw = std::move(draw); }

namespace {

// ---- the previews ----

// The three previews; the fileecho and node lists must be open and their
// first records current (ViewTemplate does this). The announcement preview
// serves announcements (withNode) and archive banners (without).
void PreviewNotifyTemplate(const std::string& name) {
  RunPreview(name, [] { return true; }, [](Driver& d) {
    while (!d.ended()) {
      TemplateState.BlocksEnabled = TemplateState.NodeKnown = TemplateState.AreaKnown = true;
      if (!d.CopyUntil([] { return Active(1); })) break;
      if (KindAt(1) == tbGroup)
        FeedGroupBlock(d);
      else if (KindAt(1) == tbArea)
        FeedAreaBlock(d);
      else
        break;
    }
    return true;
  });
}

void PreviewAnnounceTemplate(const std::string& name, bool withNode) {
  RunPreview(name, [] { return true; }, [withNode](Driver& d) {
    TemplateState.NodeKnown = withNode;
    LockTemplateBlocks(true);
    ToBeRepRec& item = TemplateState.Item;
    platform::FileInfo self;
    const std::string program = platform::ProgramPath();
    if (!program.empty() && platform::StatPath(program, self) == 0 && self.isRegular) {
      item.FileName.assign(platform::NamePart(program));
      item.Size.set(static_cast<std::int32_t>(std::min<std::uint64_t>(self.size, 0x7FFFFFFF)));
      item.FileDate.set(static_cast<std::int32_t>(self.mtime));
    } else {
      item.FileName.assign("TEST.ZIP");
      item.Size.set(12345);
      item.FileDate.set(0);
    }
    SetItemDescription(item, "This is a test description");
    FillSampleFileFields(item);
    item.ReplacesName.assign("AST*.ZIP");
    item.MagicName.assign("AWESOME");
    d.CopyToEnd();
    LockTemplateBlocks(false);
    return true;
  });
}

void PreviewReportTemplate(const std::string& name) {
  const bool wasOpen = FileAreaListOpen;
  const bool areas = (wasOpen || WriteFileAreaList(true, true)) && ReadFileAreaRecord(1);
  auto ready = [areas] {
    if (!areas)
      ShowErrorBox(
          "There are no file areas defined//In order to view this template, you must/run KESTRIX to compile your "
          "BBS file areas");
    return areas;
  };
  RunPreview(name, ready, [](Driver& d) {
    SeedSampleNumbers();
    return ReportPreview(d).Run();
  });
  if (!wasOpen) CloseFileAreaList();
}

}  // namespace

void ViewTemplate(const std::string& name, std::uint8_t kind) {
  if (!DataFileThere("FAREAS.IDX") || !DataFileThere("FAREAS.VDR")) {
    ShowMissingDefinition("fileecho", "Fileecho manager");
    return;
  }
  if (!DataFileThere("NODEFILE.IDX") || !DataFileThere("NODEFILE.VDR")) {
    ShowMissingDefinition("node", "Node manager");
    return;
  }
  PreviewLists lists;
  if (!lists.Open()) return;
  switch (kind) {
    case tkNotify: PreviewNotifyTemplate(name); break;
    case tkAnnounce: PreviewAnnounceTemplate(name, true); break;
    case tkReport: PreviewReportTemplate(name); break;
    case tkBanner: PreviewAnnounceTemplate(name, false); break;
    default: break;
  }
}

}  // namespace veldra
