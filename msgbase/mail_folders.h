#pragma once
// The small files that e-mail clients keep beside their mail files, and the
// helpers that every writer of client mail files shares.
//
// SOUP "AREAS" and "REPLIES" (text, in the setup's incoming e-mail
// directory): one line per message file of the packet, fields separated by
// TABs, the first the name part of the file. The e-mail area is the first
// AREAS line that, TABs read as blanks and upper-cased, holds " EMAIL"; the
// mail replies the first REPLIES line holding " MAIL" after its first
// character. Its file is the first word + ".MSG". A SOUP message file holds
// messages as a 4-byte length, most significant byte first, and that many
// bytes of text.
//
// Eudora "OUT.TOC" / "IN.TOC" (tables of contents of OUT.MBX / IN.MBX): a
// 104-byte header (count of entries as a 16-bit word at 102), then one
// 220-byte entry per message: offset and length of the message in the mailbox,
// the time of writing (seconds since 1970, UTC), the words 7 and 1 at 12 and
// 16, then as bare characters, zero-padded, the date text (32), the sender
// (64) and the subject (106).
//
// PMMail "FOLDER.BAG": a text line per message, every one of its eleven
// fields followed by the byte DE hex, the line ended by LF; field 11 is the
// message file's name.
//
// MR/2 ICE "MR2I.OUT": a text line per message, ended by LF: the file's name
// part, a blank and three extension characters right-aligned in 39 columns,
// the size right-aligned in 12, "o ", date, time, 16 blanks, sender, byte 1,
// subject, bytes 1 1, recipient.
//
// Outlook Express folder "NAME.MBX": an 84-byte header ("JMF6", version,
// count, last number, file size), then records of a 16-byte record header
// (marker 00 7F 00 7F, number, record length, text length), the text and 0-3
// zero bytes that pad the record to a multiple of 4. Its index "NAME.IDX": an
// 80-byte header ("JMF9", version, count, file size), then entries of
// variable length: block A (28 bytes: status, bit 0 the processed mark;
// folder record number; entry position; entry length; folder offset and
// length of the record), block B (166), block C (184) only when the kind at
// 190 is 2 or byte 34 is neither "(" nor a blank, block D (18), nine counted
// strings (a 32-bit length that counts the characters and one zero byte,
// then those bytes) and 0-3 zero bytes that pad the entry to its stored length.
//
// All numbers are little-endian unless said otherwise. The files are shared
// with the client programs and opened without locks. Every rewrite of a whole
// file builds the new content beside the old one and replaces it in one rename.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/packed.h"
#include "foundation/unixtime.h"
#include "platform/file.h"

namespace veldra {

// ---- Shared by the writers of client mail files ----

// The value as it may stand in one line of a mail header or client list: CR,
// LF, NUL, every other control byte (0-31, 127) and the byte also become blanks.
std::string CleanMailValue(std::string_view value, char also = '\0');

// dir + name, found whatever the case of the name's letters when it exists.
std::string MailFilePath(const std::string& dir, const std::string& name);

// Rewrites a whole client file crash-safely: fill gets a writer for the new
// content; the name keeps the old content or gets the whole new one. A
// failure is logged ("!") and its result code returned; the old file stays.
using MailWrite = std::function<int(std::string_view)>;
int RewriteMailFile(const std::string& path, const std::function<int(const MailWrite&)>& fill);

// Appends data to a client file, created when missing; a failed write is
// undone and throws RunTimeError. False (nothing written) when the file cannot
// be opened or created.
bool AppendToMailFile(const std::string& path, std::string_view data);

// ---- SOUP ----

// The incoming message file named in AREAS, and the reply file named in
// REPLIES; empty when the list is missing, names none or names no bare file.
std::string SoupAreasMailFile();
std::string SoupRepliesMailFile();
// The 4-byte length at pos; false when fewer than 4 bytes are there.
bool ReadSoupLength(platform::File& file, std::int64_t pos, std::uint32_t& length);

// ---- Eudora ----

struct EudoraTocHeader {
  std::uint8_t Fields[102];  // kept as they are, except in a new table
  U16le Count;
};
VELDRA_RECORD(EudoraTocHeader, 104);
VELDRA_OFFSET(EudoraTocHeader, Count, 102);

struct EudoraTocEntry {
  I32le Offset;      // of the message in the mailbox
  I32le Length;      // bytes of the message as the line writer counted them
  I32le Written;     // seconds since 1970, UTC
  U16le Field12;     // 7
  std::uint8_t reserved_14[2];
  U16le Field16;     // 1
  char DateText[32];
  char Sender[64];
  char Subject[106];
};
VELDRA_RECORD(EudoraTocEntry, 220);
VELDRA_OFFSET(EudoraTocEntry, Written, 8);
VELDRA_OFFSET(EudoraTocEntry, Field12, 12);
VELDRA_OFFSET(EudoraTocEntry, Field16, 16);
VELDRA_OFFSET(EudoraTocEntry, DateText, 18);
VELDRA_OFFSET(EudoraTocEntry, Sender, 50);
VELDRA_OFFSET(EudoraTocEntry, Subject, 114);

// The header of a new OUT.TOC, count 0.
EudoraTocHeader NewEudoraOutTocHeader();
// "02:05 PM 07-03-26" and the zone of the Date header (its text from the
// last blank on).
std::string EudoraTocDateText(const VDDateTime& now, std::string_view dateText);
// Takes the entry of the message at msgPos out of dir + "IN.TOC"; the entries
// of later messages move down by the removed length.
void RemoveEudoraInToc(const std::string& dir, std::int32_t msgPos, std::int32_t removedLength);
// The same for several messages in one rewrite: cuts are (msgPos, removed
// length) in ascending order of msgPos; an entry moves down by the lengths
// removed before it.
void RemoveEudoraInToc(const std::string& dir, const std::vector<std::pair<std::int32_t, std::int32_t>>& cuts);

// ---- PMMail and MR/2 ICE ----

// The byte after every field of a FOLDER.BAG line.
inline constexpr char kBagSeparator = '\xDE';
// Drops the lines whose file-name field is fileName.
void RemovePmmailFolderBag(const std::string& dir, const std::string& fileName);
// "NAME EXT" of MR2I.OUT's first field.
std::string Mr2iName(const std::string& fileName);
// Drops the lines whose first field names fileName.
void RemoveMr2iOut(const std::string& dir, const std::string& fileName);

// ---- Outlook Express ----

struct ol_msgfileheader {
  char Signature[4];  // "JMF6"
  U32le Version;      // 00010003 hex in a new folder
  I32le Count;
  I32le LastNumber;
  I32le FileSize;
  std::uint8_t reserved_20[64];
};
VELDRA_RECORD(ol_msgfileheader, 84);
VELDRA_OFFSET(ol_msgfileheader, Count, 8);
VELDRA_OFFSET(ol_msgfileheader, LastNumber, 12);
VELDRA_OFFSET(ol_msgfileheader, FileSize, 16);

inline constexpr std::uint32_t kOutlookRecordMarker = 0x7F007F00;
struct ol_msgrecheader {
  U32le Marker;
  I32le Number;
  I32le RecordLength;  // 16 + text + padding
  I32le TextLength;
};
VELDRA_RECORD(ol_msgrecheader, 16);
VELDRA_OFFSET(ol_msgrecheader, RecordLength, 8);
VELDRA_OFFSET(ol_msgrecheader, TextLength, 12);

struct ol_indexheader {
  char Signature[4];  // "JMF9"
  U32le Version;      // 00010004 hex
  I32le Count;
  I32le FileSize;
  U32le Field16;  // 1
  U32le Field20;  // 00010010 hex
  std::uint8_t reserved_24[56];
};
VELDRA_RECORD(ol_indexheader, 80);
VELDRA_OFFSET(ol_indexheader, Count, 8);
VELDRA_OFFSET(ol_indexheader, FileSize, 12);
VELDRA_OFFSET(ol_indexheader, Field16, 16);
VELDRA_OFFSET(ol_indexheader, Field20, 20);

// One index entry as it is held in memory; on disk the blocks follow each
// other without the gaps of absent parts (see above).
struct ol_indexrecord {
  // Block A.
  U32le Status;  // bit 0: processed
  U32le Field4;
  I32le MsgNumber;
  I32le EntryPos;
  I32le EntryLength;  // stored length, padding included
  I32le MsgOffset;
  I32le MsgRecordLength;
  // Block B.
  U32le Field28;  // 0: the entry length without padding - 31
  U16le Field32;
  std::uint8_t Byte34;
  std::uint8_t Byte35;
  U16le Field36;
  U32le Field38;
  I32le TextLength42;
  U32le Field46;
  U16le Field50;
  U32le Field52;
  U16le Field56;
  I32le TextLength58;
  U32le Field62;
  U16le Field66;
  std::uint8_t reserved_68[54];
  I32le HeaderLength;
  I32le TextLength126;
  std::uint8_t reserved_130[8];
  U16le Field138;
  std::uint8_t reserved_140[46];
  I32le StringPartLength;  // the strings' lengths + 58
  I32le Kind;              // 2 brings block C
  std::uint8_t BlockC[184];
  std::uint8_t BlockD[18];
  PStr<255> Strings[9];  // 1 subject, 2 recipient, 3 sender name, 7 the setup's text
  std::uint8_t reserved_2700[4];
};
VELDRA_RECORD(ol_indexrecord, 2704);
VELDRA_OFFSET(ol_indexrecord, EntryPos, 12);
VELDRA_OFFSET(ol_indexrecord, EntryLength, 16);
VELDRA_OFFSET(ol_indexrecord, MsgOffset, 20);
VELDRA_OFFSET(ol_indexrecord, MsgRecordLength, 24);
VELDRA_OFFSET(ol_indexrecord, Field28, 28);
VELDRA_OFFSET(ol_indexrecord, Byte34, 34);
VELDRA_OFFSET(ol_indexrecord, TextLength42, 42);
VELDRA_OFFSET(ol_indexrecord, Field46, 46);
VELDRA_OFFSET(ol_indexrecord, TextLength58, 58);
VELDRA_OFFSET(ol_indexrecord, Field66, 66);
VELDRA_OFFSET(ol_indexrecord, HeaderLength, 122);
VELDRA_OFFSET(ol_indexrecord, TextLength126, 126);
VELDRA_OFFSET(ol_indexrecord, Field138, 138);
VELDRA_OFFSET(ol_indexrecord, StringPartLength, 186);
VELDRA_OFFSET(ol_indexrecord, Kind, 190);
VELDRA_OFFSET(ol_indexrecord, BlockC, 194);
VELDRA_OFFSET(ol_indexrecord, BlockD, 378);
VELDRA_OFFSET(ol_indexrecord, Strings, 396);

// The index of a folder file: its name up to its last "." + "IDX".
std::string OutlookIndexName(const std::string& folderFile);

bool ReadOutlookIndexHeader(platform::File& index, ol_indexheader& header);
// Stores the signature, version, the index's size and the two constants.
bool WriteOutlookIndexHeader(platform::File& index, ol_indexheader& header);
// Reads the entry at the index's position and leaves the position at the next
// one; false when no whole entry is there (the position is then undefined).
bool ReadOutlookIndexEntry(platform::File& index, ol_indexrecord& entry);
// Appends the entry and counts it in the header; the position is left after it.
bool AppendOutlookIndexEntry(platform::File& index, ol_indexrecord& entry);

// Completes a folder record whose text (textLength bytes) follows a 16-byte
// place holder at recordPos, at the end of the folder: pads it, counts it in
// the folder header and writes its record header. Gives the record's number.
std::int32_t WriteOutlookMsgHeader(platform::File& folder, std::int64_t recordPos, std::int32_t textLength,
                                   std::int32_t& recordLength);
bool WriteOutlookFolderHeader(platform::File& folder);

// ---- For tests ----

// Tests: the n-th write of the following rewrites fails (0: none fails); the
// count of RewriteMailFile calls since the last call of this.
void SetMailRewriteFaultForTests(unsigned failAtWrite);
unsigned MailRewritesForTests();
// Sets the string, entry and string-part lengths (and offset 28 when 0) and
// gives the bytes stored for the entry.
std::string OutlookIndexEntryBytes(ol_indexrecord& entry);
// Drops the entries of a folder record number from the folder's index.
void RemoveOutlookIndexEntry(const std::string& dir, const std::string& folderFile, std::int32_t msgNumber);

}  // namespace veldra
