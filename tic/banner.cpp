/*
 * Moves descriptions between FILE_ID.DIZ files and the current TIC, and adds a text made from a
 * template to an archive as its comment. ImportFileIdDiz fills CurTic->LDesc from a directory
 * tree; WriteFileIdDiz goes the other way. AddBanner has the template written to a work file, runs
 * the archiver's comment command on it and removes it again, with BannerTextFile carrying the path
 * between these steps. CurTic and CurFileEcho must be set first, and without an ArchiverTable
 * every archive that gets as far as the type check counts as unknown.
 */
#include "tic/banner.h"

#include <cstring>
#include <vector>

#include "datafiles/data_access.h"
#include "foundation/crc32.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/textbuf.h"
#include "foundation/textfile.h"
#include "foundation/vdtypes.h"
#include "platform/dos_error.h"
#include "platform/fs.h"
#include "reports/filesbbs.h"
#include "reports/template_engine.h"
#include "tic/archive_type.h"
#include "tic/archives.h"
#include "tic/ext_programs.h"
#include "tic/processor_setup.h"
#include "tic/tic_context.h"
#include "tic/tic_helpers.h"

namespace veldra {

// The name of the FILE_ID.DIZ directly in dir, in whatever case it is
// written there, when it is a regular file and no link; "" when none.
std::string FindFileIdDiz(const std::string& dir);

namespace p = platform;

// Holds a path only while a finished text waits for the archiver; MakeBannerText sets it and
// AddBanner clears it.
std::string BannerTextFile;

namespace {

constexpr char kCR = '\r';
constexpr char kCtrlZ = 26;
constexpr const char* kDizName = "FILE_ID.DIZ";

void BannerLog(char mark, const std::string& text) { LogLine(4, LogSet::Main, mark, text); }

// A blank WorkPath means the setup directory. CreateBannerFile and RemoveStaleBannerText both use
// this, so leftovers are looked for where they were made. The path is absolute and does not depend
// on the directory the archiver runs in.
std::string WorkDirectory() {
  std::string dir = TrimCopy(Setup.WorkPath.view());
  if (dir.empty()) dir = SetupDir;
  return WithSeparator(AbsolutePath(dir));
}

// The fileecho's AKA for its messages; 255 (chosen automatically) is AKA 0.
std::uint8_t BannerAka() {
  const auto aka = static_cast<std::uint8_t>(CurFileEcho->UseAka);
  // A number past the end of Setup.Akas becomes 0 too, so the result can be used as an index.
  return aka == 255 || aka >= std::size(Setup.Akas) ? 0 : aka;
}

void FillBannerItem(const std::string& fileName, std::int32_t fileSize, std::int64_t fileTime) {
  ToBeRepRec& item = TemplateState.Item;
  FillTicItem(item, fileName, fileSize, fileTime);
  item.MagicName.assign(CurTic->MagicName.view());
}

// The banner text file, new: "tmp.out" when that name is free, else a
// unique name beside it (a name left by a run that was stopped, or planted
// under the name, is never written through).
int CreateBannerFile(p::File& out, std::string& path) {
  const std::string dir = WorkDirectory();
  path = dir + kBannerTextName;
  const int r = out.CreateNew(path, 0600);
  // Only a refusal, as for a name already taken, leads to a unique name; other errors go straight
  // back. The path is set before the outcome is known and means something only with kDosOk.
  if (r != p::kDosAccessDenied) return r;
  return p::CreateUniqueFile(dir, "tmp", ".out", out, path);
}

// The text is gathered in memory and written in one go. A piece without a final CR is continued by
// the next: "AB" and "C" + CR give "ABC" + CR LF. Success needs the sync as well as the write.
bool WriteBannerText(p::File& out) {
  std::string text, piece;
  while (NextTemplateLine(piece)) {
    text += piece;
    if (!piece.empty() && piece.back() == kCR) text += '\n';
  }
  text += kCtrlZ;
  return out.Write(text.data(), text.size()) == p::kDosOk && out.Sync() == p::kDosOk;
}

// The long description from the open DIZ.
void ReadDizLines(TextFile& tf) {
  char* ldesc = CurTic->LDesc;
  const std::uint8_t limit = Setup.DizMaxLines;
  // The fallback to 45 also keeps width - 1 below from running under zero.
  const std::size_t width = DescLineWidth ? DescLineWidth : 45;
  std::string line;
  // Read before LDesc is cleared, so an error on the first line leaves the old description alone.
  // This line is taken as it stands; blanks, ^Z and width are seen to only from the second line
  // on.
  TextReadLine(tf, line);
  std::memset(ldesc, 0, sizeof CurTic->LDesc);
  std::memcpy(ldesc, line.data(), std::min(line.size(), sizeof CurTic->LDesc - 1));
  unsigned taken = 1;
  // A limit of 0 means no limit. The test comes before the read, so a last line that has to be
  // broken still goes in whole and counts as two.
  while (!TextEof(tf) && (limit == 0 || taken < limit)) {
    TextReadLine(tf, line);
    ++taken;
    if (const std::size_t z = line.find(kCtrlZ); z != std::string::npos) line.erase(z, 1);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.size() > width) {
      // A line is broken once, at the last blank among its first width characters, which the CR
      // replaces. With width 45, a line of 60 whose blank is at index 40 gives parts of 40 and 19;
      // without a blank the CR is inserted and the parts are 45 and 15.
      const std::size_t blank = line.rfind(' ', width - 1);
      if (blank != std::string::npos) line[blank] = kCR;
      else line.insert(width, 1, kCR);
      ++taken;
    }
    AppendToText(ldesc, std::string(1, kCR) + line, kStringRecordLimit);
  }
}

// Trailing CRs and blanks go (the first character stays), then leading CRs.
void TrimLongDescription(char* ldesc) {
  // CR CR "Text" CR blank shrinks from 8 to 6 characters, then moves down by 2 and leaves "Text".
  // A text of CRs alone ends up empty, which ImportDizFrom tests for; a single blank stays and
  // counts as text.
  std::size_t n = std::strlen(ldesc);
  while (n > 1 && (ldesc[n - 1] == kCR || ldesc[n - 1] == ' ')) ldesc[--n] = '\0';
  std::size_t lead = 0;
  while (ldesc[lead] == kCR) ++lead;
  if (lead) std::memmove(ldesc, ldesc + lead, n - lead + 1);
}

// A DIZ in dir itself goes first, and subdirectories are searched only when there is none. The
// first one that yields text ends the search; one without text returns false, and the caller goes
// on with the next directory.
bool ImportDizFrom(const std::string& dir) {
  const std::string name = FindFileIdDiz(dir);
  if (name.empty()) {
    std::vector<std::string> names;
    if (p::ListDirectory(dir, names) != p::kDosOk) return false;
    for (const std::string& entry : names) {
      p::FileInfo info;
      // Links are passed over, so the search stays within the tree and cannot run in a circle.
      if (p::LinkStatPath(WithSeparator(dir) + entry, info) != p::kDosOk || info.isLink || !info.isDir) continue;
      if (ImportDizFrom(WithSeparator(dir) + entry)) return true;
    }
    return false;
  }

  TextFile tf(16384);
  tf.Assign(WithSeparator(dir) + name);
  if (tf.Reset() != p::kDosOk) return false;
  // ReadDizLines writes straight into LDesc, so the old text is kept here and put back when the
  // DIZ turns out empty.
  char before[sizeof CurTic->LDesc];
  std::memcpy(before, CurTic->LDesc, sizeof before);
  LogLine(1, LogSet::Main, '#', "Msg  Importing FILE_ID.DIZ description");
  try {
    ReadDizLines(tf);
  } catch (const RunTimeError&) {
    // A DIZ that cannot be read to its end gives what was read.
  }
  tf.Close();
  TrimLongDescription(CurTic->LDesc);
  if (CurTic->LDesc[0] != '\0') return true;
  std::memcpy(CurTic->LDesc, before, sizeof before);
  return false;
}

}  // namespace

std::string FindFileIdDiz(const std::string& dir) {
  std::vector<std::string> names;
  if (p::ListDirectory(dir, names) != p::kDosOk) return {};
  for (const std::string& name : names) {
    if (UpperStr(name) != kDizName) continue;
    p::FileInfo info;
    // A directory or link of that name does not end the search, as another spelling may still be a
    // regular file. The entry itself is examined, not what it points to.
    if (p::LinkStatPath(WithSeparator(dir) + name, info) == p::kDosOk && info.isRegular && !info.isLink) return name;
  }
  return {};
}

bool ImportFileIdDiz(const std::string& dir) { return ImportDizFrom(dir); }

// Uses the long description, or the short one when there is no long one; with neither no file is
// written. The whole content is built before the file is replaced.
bool WriteFileIdDiz(const std::string& dir) {
  const TICrec& tic = *CurTic;
  StringRecord text{};
  const std::size_t longLength = strnlen(tic.LDesc, sizeof tic.LDesc - 1);
  if (longLength == 0 && tic.Desc.empty()) return false;
  if (longLength) std::memcpy(text.data, tic.LDesc, longLength);
  else std::memcpy(text.data, tic.Desc.view().data(), tic.Desc.size());
  const int width = DescLineWidth ? DescLineWidth : 45;
  std::string content, line;
  while (text.data[0] != '\0') {
    // Takes one line of at most width off the front of text, which is how the loop comes to its
    // end.
    CutTextLine(line, text.data, width);
    content += line + "\r\n";
  }
  // An existing DIZ in another case is the one written over.
  std::string name = FindFileIdDiz(dir);
  if (name.empty()) name = kDizName;
  const std::string path = WithSeparator(dir) + name;
  if (p::ReplaceFileContents(path, content, 0644) != p::kDosOk) return false;
  return GetFileSize(path) > 0;
}

namespace {

// Runs the banner template for the current fileecho and TIC into the banner
// text file; true when a text was produced (the template did not ask for no
// output). The name of the text file is then in BannerTextFile.
bool MakeBannerText(const std::string& bannerName, const std::string& fileName, std::int32_t fileSize,
                    std::int64_t fileTime) {
  // Cleared first, so that a failure below does not leave the path of an earlier banner.
  BannerTextFile.clear();
  if (TrimCopy(bannerName).empty()) return false;
  const std::uint8_t aka = BannerAka();
  const std::uint8_t r = LoadTemplate(bannerName, aka, Setup.Akas[aka], "", "", "");
  if (r != 0) {
    BannerLog('!', TemplateErrorText(r) + ": " + bannerName);
    return false;
  }
  TemplateState.NodeKnown = false;
  // There is no return from here to the unlocking and FreeTemplate below; a failure only leaves
  // made false.
  LockTemplateBlocks(true);
  FillBannerItem(fileName, fileSize, fileTime);
  bool made = false;
  p::File out;
  std::string path;
  if (CreateBannerFile(out, path) == p::kDosOk) {
    bool written = false;
    try {
      written = WriteBannerText(out);
    } catch (const RunTimeError&) {
      // The template's own files failed; no banner.
    }
    // Close stands first in the condition, so the file is closed even when writing failed.
    written = out.Close() == p::kDosOk && written;
    // A template that asks for no output is still written out in full; its file is removed like a
    // failed one.
    if (written && !TemplateState.NoMsgOutput) {
      BannerTextFile = path;
      made = true;
    } else {
      p::RemoveFile(path);
    }
  }
  LockTemplateBlocks(false);
  FreeTemplate();
  return made;
}

// Runs the comment command of the archive type's archiver on dir + fileName
// with the banner text file; the result codes of banner.h.
std::uint8_t RunBannerCommand(std::uint16_t archiveType, const std::string& dir, const std::string& fileName,
                              const std::string& bannerName) {
  const bool marked = archiveType >= kAvMarked;
  // A marked archive is touched only when the fileecho's option allows it. This is tested before
  // anything else, so a refusal does not depend on the archiver's setup.
  if (marked && (CurFileEcho->Options.get() & kFoBit15) == 0) return kBannerAvProtected;
  // The low byte counts archivers from 1: a 3 selects Archivers[2].
  const std::uint16_t number = archiveType & 0xFF;
  if (number < 1 || number > 10 || !ArchiverTable) return kBannerUnknownType;
  const ArcRecord& arc = ArchiverTable->Archivers[number - 1];
  const std::string configured = TrimCopy(arc.PackProgram.view());
  const std::string program = configured.empty() ? std::string() : FindInPath(configured);
  // Tested before the program, so an archiver with neither parameters nor program is reported as
  // having no options.
  if (TrimCopy(arc.CommentParams.view()).empty()) return kBannerNoOptions;
  if (program.empty()) return kBannerNoProgram;
  CommandWords words;
  const TemplateProblem problem = ExpandCommandTemplate(
      arc.CommentParams.view(), {{"@1", {AbsolutePath(WithSeparator(dir) + fileName)}}, {"@2", {BannerTextFile}}}, words);
  // Logged here, because AddBanner prints nothing of its own for kBannerNoProgram.
  if (problem != TemplateProblem::None) {
    LogTemplateProblem(program, problem);
    return kBannerNoProgram;
  }
  BannerLog('#', "Msg  " + std::string("Adding banner " + bannerName).substr(0, 80) +
                     (marked ? " (loosing AV protection)" : ""));
  return static_cast<std::uint8_t>(RunConfiguredCommand(program, words, Setup.CaptureProgramOutput, true) & 0xFF);
}

}  // namespace

// Changes crc and fileSize only when the command returned 0; after any other result the caller's
// values stay as they were.
void AddBanner(std::uint16_t archiveType, const std::string& dir, const std::string& fileName,
               std::int32_t& fileSize, std::int64_t fileTime, std::string& crc, const std::string& bannerName) {
  if (!MakeBannerText(bannerName, fileName, fileSize, fileTime)) return;
  const std::string path = WithSeparator(dir) + fileName;
  switch (RunBannerCommand(archiveType, dir, fileName, bannerName)) {
    case 0: {
      // The command has changed the archive, so the checksum, the size and the file time all have
      // to be renewed.
      crc = HexLong(FileCrc32(path));
      p::FileInfo info;
      if (p::StatPath(path, info) != p::kDosOk || !info.isRegular) break;
      fileSize = GetFileSize(path);
      SetFileDosTime(path, fileTime);
      break;
    }
    case kBannerNoOptions: BannerLog('!', "Msg  Unable to add banner; no options defined for compression program"); break;
    case kBannerAvProtected: BannerLog('!', "Msg  Not adding banner to AV protected file"); break;
    case kBannerUnknownType: BannerLog('!', "Msg  Unknown archive format; unable to add banner"); break;
    default: break;
  }
  // Reached after every outcome of the command, so the text file does not outlive the call.
  p::RemoveFile(BannerTextFile);
  BannerTextFile.clear();
}

// To be called while no banner is in the making, as it would take away that text as well.
void RemoveStaleBannerText() {
  const std::string dir = WorkDirectory();
  std::vector<std::string> names;
  if (p::ListDirectory(dir, names) != p::kDosOk) return;
  for (const std::string& name : names) {
    // Wants at least one digit between "tmp" and ".out": in "tmp12.out" the first other character
    // is at 5 = 9 - 4, so it matches; in "tmpa.out" it is at 3 instead of 4, and the file stays.
    const bool numbered = name.size() > 7 && name.starts_with("tmp") && name.ends_with(".out") &&
                          name.find_first_not_of("0123456789", 3) == name.size() - 4;
    p::FileInfo info;
    if ((name == kBannerTextName || numbered) && p::LinkStatPath(dir + name, info) == p::kDosOk && info.isRegular)
      p::RemoveFile(dir + name);
  }
}

}  // namespace veldra
