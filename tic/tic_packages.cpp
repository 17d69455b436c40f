/*
 * Gathers the files bound for one system into numbered packages, packs them and tells the mailer.
 * ChoosePackageNames finds or makes a package through FindTicArchive; AppendToPackageList notes
 * the file names in its list file and SaveTicArchiveRec stores its record. PackOutboundFiles later
 * packs each listed package, hands it over and deletes list and record. A failed packing or
 * hand-over leaves both in place, and LoadTicArchiveRecords brings the record back in a later run.
 * The list file on disk thus tells whether a package still has work to do, while TicArchiveList
 * holds the records in memory.
 */
#include "tic/tic_packages.h"

#include <algorithm>

#include "datafiles/node_rec.h"
#include "foundation/address_file_code.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "msgbase/msg_msg.h"
#include "msgbase/msgunit.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "tic/archives.h"
#include "tic/ext_programs.h"
#include "tic/tic_context.h"
#include "tic/mailer_mode.h"
#include "tic/outbound_bso.h"
#include "tic/outbound_queues.h"
#include "tic/processor_entries.h"

namespace veldra {

namespace p = platform;

// Held by pointer so that a record address given out by FindTicArchive stays good while the list
// grows; it ends when PackOutboundFiles clears the list.
std::vector<std::unique_ptr<TicArchiveRec>> TicArchiveList;

namespace {

constexpr std::uint8_t kMaxPackageNumber = 99;
// A package whose list is already longer than this takes no more files. The size is tested before
// the append, so a list can end up above it.
constexpr std::uint64_t kMaxListBytes = 1024;

std::string TicOutbound() { return WithSeparator(TrimCopy(Setup.TicOutPath.view())); }


std::uint64_t FileBytes(const std::string& path, bool& exists) {
  p::FileInfo info;
  exists = p::StatPath(path, info) == 0 && info.exists && info.isRegular;
  return exists ? info.size : 0;
}

// A number is taken for a new package when a list file of it exists or a
// package of this run (of any destination with this code) uses it.
bool NumberTaken(std::uint32_t code, std::uint8_t number) {
  for (const auto& r : TicArchiveList)
    if (r->FileCode.get() == code && r->Number == number) return true;
  bool exists = false;
  FileBytes(TicOutbound() + PackageListName(code, number), exists);
  return exists;
}

// Walks the stored package records; found is called with each, and stops
// the walk (leaving the cursor on that record) by returning true.
template <typename Found>
bool FindStored(Found found) {
  TicArchiveRec rec;
  std::uint16_t length = 0;
  for (bool ok = FindFirstDbRecord(RecTypes::TicArchive, rec, length); ok; ok = FindNextDbRecord(rec, length))
    if (length == kTicArchiveRecLen && found(rec)) return true;
  return false;
}

// Code and number make the identity because the file names are built from them; the destination
// takes no part.
bool SameStored(const TicArchiveRec& a, const TicArchiveRec& b) {
  return a.FileCode.get() == b.FileCode.get() && a.Number == b.Number;
}

void DeleteStored(const TicArchiveRec& record) {
  // DeleteDbRecord acts on the record where FindStored left the cursor, so no other database call
  // may come between.
  if (FindStored([&](const TicArchiveRec& r) { return SameStored(r, record); })) DeleteDbRecord();
}

std::vector<std::string> ListLines(const std::string& path) {
  std::string text;
  std::vector<std::string> lines;
  if (p::ReadWholeFile(path, text) != p::kDosOk) return lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

FlavourTypeSet StoredFlavour(const TicArchiveRec& r) {
  FlavourTypeSet f;
  f.bits = static_cast<std::uint16_t>(r.Flavour.get());
  return f;
}

// Gives the packed archive to the mailer (see the header). False when the
// hand-over failed; the package is then tried again next run.
bool HandOver(const TicArchiveRec& r, const std::string& archive) {
  const std::string address = NetAddressToStr(r.Destination);
  const std::string name = p::NamePart(archive);
  // FindTicArchive starts the number at -1; from 0 up the package travels by a netmail, whose work
  // file is renamed instead of an entry going into a mailer queue.
  if (r.NetmailNumber.get() >= 0) {
    if (!RenameMsgWorkFile(r.NetmailNumber.get())) return false;
    LogLine(2, LogSet::Main, '#', "Msg  Creating new file attach for " + address + " (" + LastMsgName + ")");
    return true;
  }
  if (!r.IsNew) return true;  // its archive was handed over when it was made
  const MailerModeType mode = CurrentMailerMode();
  const FlavourTypeSet flavour = StoredFlavour(r);
  const std::string mailerDir = TrimCopy(Setup.MailerOutboundPath.view());
  if (mode == MailerModeType::FrontDoorSTQ) {
    if (!AddToFileQueue(r.Destination, flavour, mailerDir, archive, true, Setup.TimeZoneOffset.get())) {
      LogLine(2, LogSet::Main, '!', "Msg  Unable to add file to STQ for " + address);
      return false;
    }
    LogLine(2, LogSet::Main, '$', "Msg  Updating STQ for " + address + " (" + name + ")");
    return true;
  }
  std::string how;
  bool ok = true;
  if (UsesFlowFiles(mode)) {
    FlavourTypeSet zapp = flavour;
    ok = AddToFlowFile(r.Destination, archive, zapp.Add(FlavourType::Zapp));
    how = "flo file";
  } else if (mode == MailerModeType::DBridgeMode && !mailerDir.empty()) {
    ok = AddToQueueFile(r.Destination, archive, flavour, true);
    how = "queue file";
  } else {
    return true;
  }
  if (!ok) {
    LogLine(2, LogSet::Main, '!', "Msg  Unable to hand over package for " + address + " (" + name + ")");
    return false;
  }
  LogLine(2, LogSet::Main, '$', "Msg  Updating " + how + " for " + address + " (" + name + ")");
  return true;
}

// Packs one package whose list file exists. True when it is done with.
bool PackPackage(const TicArchiveRec& r, const std::string& outbound) {
  const std::string address = NetAddressToStr(r.Destination);
  const std::string list = outbound + PackageListName(r.FileCode.get(), r.Number);
  const std::string archive = outbound + PackageArchiveName(r.FileCode.get(), r.Number);
  LogLine(1, LogSet::Main, '#', "Msg  Packing files for " + address + " (" + ZeroPad2(r.Number) + ")");
  const auto type = static_cast<std::uint16_t>(NodeArchiverNumber(r.Compression));
  switch (PackListedFiles(archive, list, type)) {
    case ListPackResult::Packed: break;
    case ListPackResult::NoPackProgram: return false;  // kept for a run that has it
    case ListPackResult::Failed:
      LogLine(2, LogSet::Main, '#', "Msg  Error packing files for " + address);
      return false;
  }
  // It holds TICs, and with them the systems' passwords: the mailer's group
  // may read it to send it, nobody else.
  p::File packed;
  if (packed.Open(archive, p::OpenMode{p::Access::Read, p::Share::DenyNone}) == p::kDosOk)
    p::SetOpenFileMode(packed, 0640);
  packed.Close();
  // Until here nothing is deleted, so a failed hand-over leaves the list and its files for another
  // attempt.
  if (!HandOver(r, archive)) return false;
  for (const std::string& line : ListLines(list)) {
    // Only files lying in the TIC outbound itself are erased. A listed file from another directory
    // was merely packed from there and stays.
    const std::string dir = p::DirPart(line);
    if (!dir.empty() && SameDirOnDisk(dir, outbound)) EraseFile(line);
  }
  // Goes last, since a missing list is what PackOutboundFiles takes as the sign of a finished
  // package.
  EraseFile(list);
  return true;
}

}  // namespace

std::string PackageListName(std::uint32_t fileCode, std::uint8_t number) {
  return HexLong(fileCode) + "._" + ZeroPad2(number);
}

std::string PackageArchiveName(std::uint32_t fileCode, std::uint8_t number) {
  return HexLong(fileCode) + ".C" + ZeroPad2(number);
}

int FindTicArchive(const netaddress& destination, std::uint32_t fileCode, std::uint8_t compression, bool packAll,
                   FlavourTypeSet flavour, std::int64_t fileSize, bool& isNew, TicArchiveRec*& record) {
  record = nullptr;
  isNew = false;
  const std::int64_t fileKB = fileSize / 1024;
  const std::int64_t maxKB = Setup.MaxTicArchiveKB.get();
  const std::int64_t maxFileKB = Setup.MaxPackFileKB.get();
  // A limit of 0 is switched off. Sizes are whole kilobytes rounded down, so a file of 1023 bytes
  // counts as 0, and one of exactly the limit still passes.
  if ((maxKB != 0 && fileKB > maxKB) || (maxFileKB != 0 && fileKB > maxFileKB)) return -1;

  const std::string outbound = TicOutbound();
  int highest = -1;
  for (const auto& r : TicArchiveList) {
    if (!CompareNetAddress(r->Destination, destination)) continue;
    // With a limit of 500, a package at 450 and a file of 100, packAll sees 550 and looks further;
    // otherwise only the 450 is tested and the package can be taken.
    bool reusable = maxKB == 0 || (packAll ? fileKB + r->SizeKB.get() <= maxKB : r->SizeKB.get() <= maxKB);
    if (reusable) {
      bool exists = false;
      reusable = FileBytes(outbound + PackageListName(r->FileCode.get(), r->Number), exists) <= kMaxListBytes;
    }
    if (reusable) {
      // The size is booked at once in memory, so the next file of this run sees it; the stored
      // record follows only through SaveTicArchiveRec.
      r->SizeKB = static_cast<std::int32_t>(r->SizeKB.get() + fileKB);
      isNew = r->IsNew;
      record = r.get();
      return r->Number;
    }
    highest = std::max(highest, static_cast<int>(r->Number));
  }

  // Starts above the highest package of this destination that was passed over, or at 0 when it has
  // none.
  int number = highest + 1;
  std::int64_t archiveKB = 0;
  for (; number <= kMaxPackageNumber; ++number) {
    const auto n = static_cast<std::uint8_t>(number);
    if (NumberTaken(fileCode, n)) continue;
    bool exists = false;
    const std::uint64_t size = FileBytes(outbound + PackageArchiveName(fileCode, n), exists);
    // With no list and no archive the number is free, and isNew lets HandOver enter the archive in
    // a mailer queue. An archive without a list can be added to while it has room; isNew stays
    // false for it, as it was handed over when it was made.
    if (!exists) {
      isNew = true;
      break;
    }
    // The bytes are summed before the division: 1500 and 600 give 2100 / 1024 = 2, where dividing
    // each alone would give 1 + 0 = 1.
    const std::int64_t kb = packAll ? (static_cast<std::int64_t>(size) + fileSize) / 1024
                                    : static_cast<std::int64_t>(size) / 1024;
    if (maxKB == 0 || kb <= maxKB) {
      archiveKB = static_cast<std::int64_t>(size) / 1024;
      break;
    }
  }
  if (number > kMaxPackageNumber) return -1;

  auto rec = std::make_unique<TicArchiveRec>();
  ZeroRecord(*rec);
  rec->Destination = destination;
  rec->FileCode = fileCode;
  rec->SizeKB = static_cast<std::int32_t>(fileKB + archiveKB);
  rec->Number = static_cast<std::uint8_t>(number);
  rec->Compression = compression;
  rec->NetmailNumber = -1;
  rec->Flavour = flavour.bits.get();
  rec->IsNew = isNew;
  record = rec.get();
  TicArchiveList.push_back(std::move(rec));
  return number;
}

PackageChoice ChoosePackageNames(const netaddress& destination, std::uint8_t compression, std::uint8_t packMode,
                                 FlavourTypeSet flavour, std::int64_t foundSize, std::int64_t ticFileSize) {
  PackageChoice choice;
  if (packMode != kPackTic && packMode != kPackAll) return choice;
  const bool packAll = packMode == kPackAll;
  const std::int64_t maxKB = Setup.MaxTicArchiveKB.get();
  if (packAll && maxKB != 0 && foundSize / 1024 >= maxKB) return choice;
  const std::uint32_t code = AddressFileCode(destination);
  const int number =
      FindTicArchive(destination, code, compression, packAll, flavour, ticFileSize, choice.isNew, choice.record);
  if (number < 0) return PackageChoice{};
  choice.listName = PackageListName(code, static_cast<std::uint8_t>(number));
  choice.archiveName = PackageArchiveName(code, static_cast<std::uint8_t>(number));
  return choice;
}

bool AppendToPackageList(const std::string& listPath, const std::string& first, const std::string& second) {
  std::string text;
  for (const std::string* name : {&first, &second}) {
    if (name->empty()) continue;
    // The list has one name a line, so a name with a line break would be read back as two. The
    // explicit length 3 keeps the zero byte in the searched set; without it the set would end
    // there.
    if (name->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
    text += AbsolutePath(*name) + "\n";
  }
  if (text.empty()) return true;
  p::File f;
  if (f.OpenAppendReadable(listPath, true, 0640) != p::kDosOk) return false;
  std::uint64_t size = 0;
  if (f.Size(size) == p::kDosOk && size == 0) p::SetOpenFileMode(f, 0640);
  text = AfterLastLine(f, text, "\n");
  const bool ok = f.Write(text.data(), text.size()) == p::kDosOk;
  // Close comes first in the condition so that it runs after a failed write as well; either
  // failure gives false.
  return f.Close() == p::kDosOk && ok;
}

bool SaveTicArchiveRec(const TicArchiveRec& record) {
  // Rewriting in place keeps one stored record for each code and number.
  if (FindStored([&](const TicArchiveRec& r) { return SameStored(r, record); })) return RewriteDbRecord(record);
  return AppendDbRecord(RecTypes::TicArchive, kTicArchiveRecLen, &record);
}

void LoadTicArchiveRecords() {
  TicArchiveRec rec;
  std::uint16_t length = 0;
  for (bool ok = FindFirstDbRecord(RecTypes::TicArchive, rec, length); ok; ok = FindNextDbRecord(rec, length)) {
    if (length != kTicArchiveRecLen || rec.Number > kMaxPackageNumber) {
      LogLine(1, LogSet::Main, '?', "Msg  Passing over a damaged package record in VELDRA.DAT");
      continue;
    }
    // The record in memory wins over the stored one, as its SizeKB may be further on, and a second
    // load adds no duplicates.
    const bool known = std::any_of(TicArchiveList.begin(), TicArchiveList.end(),
                                   [&](const auto& r) { return SameStored(*r, rec); });
    if (!known) TicArchiveList.push_back(std::make_unique<TicArchiveRec>(rec));
  }
}

void PackOutboundFiles() {
  if (TicArchiveList.empty()) return;
  WriteConsole("\nPacking outbound files\n");
  const std::string outbound = TicOutbound();
  for (const auto& r : TicArchiveList) {
    if (outbound.empty()) break;  // kept for a run with a TIC outbound
    // A package without its list was packed by a run that ended before it
    // could delete the record.
    const bool listed = p::IsRegularFile(outbound + PackageListName(r->FileCode.get(), r->Number));
    // The test stops at a missing list, so such a package is not packed and only its record goes.
    // When PackPackage gives false the record stays for LoadTicArchiveRecords.
    if (!listed || PackPackage(*r, outbound)) DeleteStored(*r);
  }
  // Drops the failed packages too; what was stored of them lives on in the database and their list
  // files. Record pointers given out earlier are dead from here.
  TicArchiveList.clear();
}

void InstallTicPackages() {
  RegisterProcessorEntry(ProcessorEntry::LoadTicArchiveRecords, LoadTicArchiveRecords);
  RegisterProcessorEntry(ProcessorEntry::PackOutboundFiles, PackOutboundFiles);
}

void ResetTicPackagesForTests() { TicArchiveList.clear(); }

}  // namespace veldra
