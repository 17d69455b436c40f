#pragma once
// TIC packages: for a system whose node record asks for Pack TIC files or
// Pack ALL files, the files forwarded to it are collected during the run in
// list files and packed at the end of the run into one archive per list,
// which is then handed to the mailer.
//
// Files in the TIC outbound directory, named by the destination's
// AddressFileCode in eight upper-case hex digits and the package number
// 00-99: the list CODE._nn (one full path a line, LF-ended, as the archivers
// read list files) and the archive CODE.Cnn. A number is free for a new
// package only when no list file of it exists and no other package uses it,
// so two destinations whose addresses give the same code never share a
// list. A list file that has grown past 1024 bytes takes no more lines.
//
// Each package is a TicArchiveRec, kept in TicArchiveList for the run and in
// "VELDRA.DAT" (type TicArchive) from the first file on, so that a package
// survives a run that ends before packing or a failed pack; a stored record
// is found again by its code and number.
//
// After packing, the archive is handed over once, for a package whose
// archive is new: a held-back file-attach netmail (".VD", written while the
// list was started) is released; otherwise the archive is queued in
// FILQUEUE.FD (FrontDoorSTQ), added to the flow file with "^"
// (the flow-file modes) or to the D'Bridge queue as a file erased after
// sending, each with the record's flavour. Nothing is handed over before the
// archive exists: a mailer session in between would find a line for a
// missing file. Then the listed files in the TIC outbound (the TICs) and the
// list are erased and the stored record is deleted.
//
// Stored layout of TicArchiveRec (27 bytes, little-endian):
//   offset size
//     0     8  destination netaddress
//     8     4  AddressFileCode of the destination
//    12     4  accumulated size in KB (signed)
//    16     1  package number 0-99
//    17     1  compression: archiver 1-10 (0 stands for archiver 5)
//    18     4  message number of the held-back file attach, -1 for none
//    22     4  flavour bits (FlavourTypeSet) of the hand-over
//    26     1  new: the archive did not exist when the record was made
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/netaddr.h"
#include "foundation/packed.h"
#include "foundation/veldra_dat.h"
#include "msgbase/msg_kludges.h"

namespace veldra {

struct TicArchiveRec {
  netaddress Destination;
  U32le FileCode;
  I32le SizeKB;
  std::uint8_t Number;
  std::uint8_t Compression;
  I32le NetmailNumber;
  U32le Flavour;
  PBool IsNew;
};
VELDRA_RECORD(TicArchiveRec, 27);
VELDRA_OFFSET(TicArchiveRec, FileCode, 8);
VELDRA_OFFSET(TicArchiveRec, SizeKB, 12);
VELDRA_OFFSET(TicArchiveRec, Number, 16);
VELDRA_OFFSET(TicArchiveRec, Compression, 17);
VELDRA_OFFSET(TicArchiveRec, NetmailNumber, 18);
VELDRA_OFFSET(TicArchiveRec, Flavour, 22);
VELDRA_OFFSET(TicArchiveRec, IsNew, 26);
static_assert(sizeof(TicArchiveRec) == kTicArchiveRecLen);

// The packages of this run, in the order they were made (or loaded).
extern std::vector<std::unique_ptr<TicArchiveRec>> TicArchiveList;

struct PackageChoice {
  std::string listName;     // "" when the file is not packed
  std::string archiveName;  // "" when the file is not packed
  bool isNew = false;
  TicArchiveRec* record = nullptr;  // in TicArchiveList
};

// The package that a file for the destination goes into, by the node's
// packing mode (kPackTic, kPackAll; any other mode packs nothing). With Pack
// ALL files a file whose foundSize in KB reaches the setup's maximum package
// size is not packed. flavour is the destination's current one, kept for the
// hand-over; ticFileSize is the file's size as its TIC gives it.
PackageChoice ChoosePackageNames(const netaddress& destination, std::uint8_t compression, std::uint8_t packMode,
                                 FlavourTypeSet flavour, std::int64_t foundSize, std::int64_t ticFileSize);

// Appends first and second (each when not empty), one line each, to the
// list file (created 0640 when missing), in one write; a last line without
// its line end stays a line of its own. False on an I/O error or a name
// with a line end in it.
bool AppendToPackageList(const std::string& listPath, const std::string& first, const std::string& second);

// Stores the record: over the stored record of the same code and number, or
// as a new one. False when "VELDRA.DAT" could not be written.
bool SaveTicArchiveRec(const TicArchiveRec& record);

// TicArchiveList gets every stored package record, in file order (records
// of another length or with a number above 99 are passed over, logged).
void LoadTicArchiveRecords();

// Packs every package of TicArchiveList and hands it over (see above); the
// list is empty afterwards. A package whose archiver is not found, whose
// packing fails ("Msg  Error packing files for " + address) or whose hand-over
// fails stays, list and stored record, for the next run.
void PackOutboundFiles();

// Makes the two entries of the processor run: LoadTicArchiveRecords before
// the commands, PackOutboundFiles after them.
void InstallTicPackages();

// ---- For tests ----

// "CODE._nn" and "CODE.Cnn".
std::string PackageListName(std::uint32_t fileCode, std::uint8_t number);
std::string PackageArchiveName(std::uint32_t fileCode, std::uint8_t number);
// The package number for a file of fileSize bytes, or -1 (too big for the
// setup's limits, or numbers 00-99 used up). A record of the destination
// whose size allows the file and whose list is at most 1024 bytes grows by
// the file; else a new record is added with the first free number above the
// destination's packages, taking an existing archive of that number that
// the file still fits into.
int FindTicArchive(const netaddress& destination, std::uint32_t fileCode, std::uint8_t compression, bool packAll,
                   FlavourTypeSet flavour, std::int64_t fileSize, bool& isNew, TicArchiveRec*& record);
void ResetTicPackagesForTests();

}  // namespace veldra
