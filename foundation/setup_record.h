#pragma once
// The setup record VELDRAcfg: the one record of "setup.vdr", 17884 bytes,
// packed little-endian, byte 0 the layout version (current 18).
//
// Every record below is declared from one field table (an X-macro list of
// name, offset, size, kind and type). The same table declares the members,
// checks each offset and size at compile time and yields the list of path
// fields, so the layout is written down exactly once.
//
// Path fields hold directory or file names that are often written in DOS
// form; the processor turns every "\" into "/" in them when it loads the
// record (SetupPathsToUnix). Fields named Reserved... or reserved_<offset>
// are kept in the file and moved by the layout upgrades; nothing reads them.
//
// Enumerations of other modules (MailerModeType, DateType, pop_style,
// MsgBaseType) are stored as their raw byte here, so an unknown value
// survives a rewrite; their owners give them their typed meaning.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/byteset.h"
#include "foundation/netaddr.h"
#include "foundation/packed.h"

namespace veldra {

inline constexpr std::uint8_t kSetupVersion = 18;
inline constexpr std::size_t kSetupRecordSize = 17884;

// Written as a type argument of the field tables (a template with two
// arguments would split a macro argument).
template <typename T, std::size_t N>
using RecArray = T[N];

enum class SetupFieldKind : std::uint8_t { Plain, Path };

// One path field of the setup record: the sub-record it sits in (empty for a
// field of VELDRAcfg itself), its name and its offset from the start of the
// enclosing record. Every path field is a PStr<60>.
struct SetupPathField {
  const char* record = "";
  const char* field = "";
  std::uint16_t offset = 0;
};

// The path fields a record type holds; none unless the type is one of the
// tabled records below.
template <typename T>
struct PathFieldsOf {
  static constexpr std::size_t count = 0;
  static constexpr std::array<SetupPathField, 0> list{};
};

#define VELDRA_SETUP_DECLARE_FIELD(nm, off, sz, kd, ...) __VA_ARGS__ nm;

#define VELDRA_SETUP_CHECK_FIELD(nm, off, sz, kd, ...) \
  VELDRA_OFFSET(Self, nm, off);                        \
  static_assert(sizeof(Self::nm) == (sz), #nm " has the wrong size");

#define VELDRA_SETUP_COUNT_PATH(nm, off, sz, kd, ...) \
  +((SetupFieldKind::kd == SetupFieldKind::Path) ? 1u : 0u) + PathFieldsOf<__VA_ARGS__>::count

#define VELDRA_SETUP_FILL_PATH(nm, off, sz, kd, ...)                                    \
  if (SetupFieldKind::kd == SetupFieldKind::Path)                                      \
    a[i++] = SetupPathField{"", #nm, static_cast<std::uint16_t>(off)};                 \
  for (const auto& sub : PathFieldsOf<__VA_ARGS__>::list)                              \
    a[i++] = SetupPathField{#nm, sub.field, static_cast<std::uint16_t>((off) + sub.offset)};

// The compile-time checks and the path list of a tabled record.
#define VELDRA_SETUP_TABLED_RECORD(Type, LIST, Size)                             \
  VELDRA_RECORD(Type, Size);                                                     \
  struct Type##_LayoutCheck {                                                    \
    using Self = Type;                                                           \
    LIST(VELDRA_SETUP_CHECK_FIELD)                                               \
  };                                                                             \
  template <>                                                                    \
  struct PathFieldsOf<Type> {                                                    \
    static constexpr std::size_t count = 0 LIST(VELDRA_SETUP_COUNT_PATH);        \
    static constexpr std::array<SetupPathField, count> list = [] {               \
      std::array<SetupPathField, count> a{};                                     \
      std::size_t i = 0;                                                         \
      LIST(VELDRA_SETUP_FILL_PATH)                                               \
      (void)i;                                                                   \
      return a;                                                                  \
    }();                                                                         \
  }

// ---------------------------------------------------------------------------
// External programs.

// One program to run: file name (searched in the PATH) and parameters; "@1"
// stands for the archive or file, "@2" for a second operand.
#define VELDRA_PROGRAMREC_FIELDS(X) \
  X(Program, 0, 61, Plain, PStr<60>) \
  X(Parameters, 61, 129, Plain, PStr<128>)
struct ProgramRec {
  VELDRA_PROGRAMREC_FIELDS(VELDRA_SETUP_DECLARE_FIELD)
};
VELDRA_SETUP_TABLED_RECORD(ProgramRec, VELDRA_PROGRAMREC_FIELDS, 190);

// One archiver. Signature: hexadecimal pairs in upper case, one pair per three
// characters ("50 4B 03 04"); a pair holding a blank matches any byte. The
// signature is compared at SignatureOffset (above 2048 counts as 0).
#define VELDRA_ARCRECORD_FIELDS(X)                  \
  X(PackProgram, 0, 61, Plain, PStr<60>)            \
  X(UnpackProgram, 61, 61, Plain, PStr<60>)         \
  X(PackParams, 122, 21, Plain, PStr<20>)           \
  X(UnpackParams, 143, 21, Plain, PStr<20>)         \
  X(CommentParams, 164, 21, Plain, PStr<20>)        \
  X(SignatureOffset, 185, 2, Plain, U16le)          \
  X(reserved_187, 187, 19, Plain, PStr<18>)         \
  X(Extension, 206, 4, Plain, PStr<3>)              \
  X(Signature, 210, 30, Plain, PStr<29>)
struct ArcRecord {
  VELDRA_ARCRECORD_FIELDS(VELDRA_SETUP_DECLARE_FIELD)
};
VELDRA_SETUP_TABLED_RECORD(ArcRecord, VELDRA_ARCRECORD_FIELDS, 240);

// The archiver entry of layouts before 8 (six of them); only the upgrade
// reads it.
#define VELDRA_ARCREC_FIELDS(X)              \
  X(PackProgram, 0, 13, Plain, PStr<12>)     \
  X(PackParams, 13, 21, Plain, PStr<20>)     \
  X(UnpackProgram, 34, 13, Plain, PStr<12>)  \
  X(UnpackParams, 47, 21, Plain, PStr<20>)   \
  X(CommentParams, 68, 21, Plain, PStr<20>)
struct ArcRec {
  VELDRA_ARCREC_FIELDS(VELDRA_SETUP_DECLARE_FIELD)
};
VELDRA_SETUP_TABLED_RECORD(ArcRec, VELDRA_ARCREC_FIELDS, 89);

// An archive type is the index 1-10 into Archivers (Archivers[type - 1]).
#define VELDRA_EXTERNALPROGRAMREC_FIELDS(X)                    \
  X(Archivers, 0, 2400, Plain, RecArray<ArcRecord, 10>)        \
  X(GeneralUnpacker, 2400, 190, Plain, ProgramRec)             \
  X(VirusScanner, 2590, 190, Plain, ProgramRec)                \
  X(Converter, 2780, 190, Plain, ProgramRec)                   \
  X(EditorProgram, 2970, 61, Plain, PStr<60>)                  \
  X(reserved_3031, 3031, 105, Plain, RecArray<std::uint8_t, 105>)
struct ExternalProgramRec {
  VELDRA_EXTERNALPROGRAMREC_FIELDS(VELDRA_SETUP_DECLARE_FIELD)
};
VELDRA_SETUP_TABLED_RECORD(ExternalProgramRec, VELDRA_EXTERNALPROGRAMREC_FIELDS, 3136);

// ---------------------------------------------------------------------------
// E-mail and message areas.

#define VELDRA_MAILOPTIONS_FIELDS(X)                  \
  X(OwnAddress, 0, 61, Plain, PStr<60>)               \
  X(InboxPath, 61, 61, Path, PStr<60>)                \
  X(OutboxPath, 122, 61, Path, PStr<60>)              \
  X(MailLogPath, 183, 61, Path, PStr<60>)             \
  X(ClientStyle, 244, 1, Plain, std::uint8_t)         \
  X(InExtension, 245, 4, Plain, PStr<3>)              \
  X(MailSerial, 249, 4, Plain, I32le)                 \
  X(PartSizeKB, 253, 1, Plain, std::uint8_t)          \
  X(ResendDays, 254, 1, Plain, std::uint8_t)          \
  X(MaxResends, 255, 1, Plain, std::uint8_t)          \
  X(UucpSystemName, 256, 31, Plain, PStr<30>)         \
  X(UucpText2, 287, 31, Plain, PStr<30>)              \
  X(SpoolKeepDays, 318, 1, Plain, std::uint8_t)       \
  X(OutExtension, 319, 4, Plain, PStr<3>)             \
  X(RouteAtAddressees, 323, 1, Plain, PBool)          \
  X(IndexEntryText, 324, 31, Plain, PStr<30>)
struct MailOptions {
  VELDRA_MAILOPTIONS_FIELDS(VELDRA_SETUP_DECLARE_FIELD)
};
VELDRA_SETUP_TABLED_RECORD(MailOptions, VELDRA_MAILOPTIONS_FIELDS, 355);

// A message area: BaseType is a MsgBaseType value; Board the board number of
// Hudson, EzyCom and GoldBase; Name the area tag (the e-mail address for the
// Internet type).
#define VELDRA_MSGAREAREC_FIELDS(X)            \
  X(BaseType, 0, 1, Plain, std::uint8_t)       \
  X(Board, 1, 2, Plain, U16le)                 \
  X(Path, 3, 61, Path, PStr<60>)               \
  X(Name, 64, 41, Plain, PStr<40>)
struct MsgAreaRec {
  VELDRA_MSGAREAREC_FIELDS(VELDRA_SETUP_DECLARE_FIELD)
};
VELDRA_SETUP_TABLED_RECORD(MsgAreaRec, VELDRA_MSGAREAREC_FIELDS, 105);

// ---------------------------------------------------------------------------
// Tables and options of the second half.

#define VELDRA_ZONEDOMAINREC_FIELDS(X) \
  X(Zone, 0, 2, Plain, U16le)          \
  X(Domain, 2, 26, Plain, PStr<25>)
struct ZoneDomainRec {
  VELDRA_ZONEDOMAINREC_FIELDS(VELDRA_SETUP_DECLARE_FIELD)
};
VELDRA_SETUP_TABLED_RECORD(ZoneDomainRec, VELDRA_ZONEDOMAINREC_FIELDS, 28);

// Bits of UplinkRec::Options.
enum UplinkOption : std::uint16_t {
  uoPlusPrefix = 1 << 0,    // connect requests written as "+TAG"
  uoCarriesAll = 1 << 1,    // asked for areas its list does not name
  uoDirect = 1 << 2,        // requests sent with the Direct flavour
  uoKeywordList = 1 << 3,   // area list lines: keyword, tag, two words, description
  uoOutOfUse = 1 << 4,      // skipped by every uplink search
};

// Password is the subject of request netmail: compared and sent, never logged.
#define VELDRA_UPLINKREC_FIELDS(X)                \
  X(Address, 0, 8, Plain, netaddress)             \
  X(RobotName, 8, 9, Plain, PStr<8>)              \
  X(Password, 17, 17, Plain, PStr<16>)            \
  X(Options, 34, 2, Plain, U16le)                 \
  X(Groups, 36, 32, Plain, GroupArray)            \
  X(AreaListFile, 68, 13, Plain, PStr<12>)        \
  X(AkaIndex, 81, 1, Plain, std::uint8_t)
struct UplinkRec {
  VELDRA_UPLINKREC_FIELDS(VELDRA_SETUP_DECLARE_FIELD)
};
VELDRA_SETUP_TABLED_RECORD(UplinkRec, VELDRA_UPLINKREC_FIELDS, 82);

// Option values given to a node when it is created or added automatically.
#define VELDRA_NODEDEFAULTS_FIELDS(X)                       \
  X(reserved_0, 0, 1, Plain, std::uint8_t)                  \
  X(FileAttachStatus, 1, 1, Plain, std::uint8_t)            \
  X(OtherMailStatus, 2, 1, Plain, std::uint8_t)             \
  X(TicFileMode, 3, 1, Plain, std::uint8_t)                 \
  X(IncludeTemplate, 4, 1, Plain, PBool)                    \
  X(SendNotifyList, 5, 1, Plain, PBool)                     \
  X(CompressionType, 6, 1, Plain, std::uint8_t)             \
  X(ForwardRequests, 7, 1, Plain, PBool)                    \
  X(AllowAutoAdd, 8, 1, Plain, PBool)                       \
  X(PackingMode, 9, 1, Plain, std::uint8_t)                 \
  X(RemoteMaintenance, 10, 1, Plain, PBool)                 \
  X(Groups, 11, 32, Plain, GroupArray)                      \
  X(reserved_43, 43, 44, Plain, RecArray<std::uint8_t, 44>)
struct NodeDefaults {
  VELDRA_NODEDEFAULTS_FIELDS(VELDRA_SETUP_DECLARE_FIELD)
};
VELDRA_SETUP_TABLED_RECORD(NodeDefaults, VELDRA_NODEDEFAULTS_FIELDS, 87);

// Net 0 in ZoneNet matches the whole zone; AkaIndex 0-40.
#define VELDRA_AKAMATCHREC_FIELDS(X)    \
  X(ZoneNet, 0, 4, Plain, zonenet)      \
  X(AkaIndex, 4, 1, Plain, std::uint8_t)
struct AkaMatchRec {
  VELDRA_AKAMATCHREC_FIELDS(VELDRA_SETUP_DECLARE_FIELD)
};
VELDRA_SETUP_TABLED_RECORD(AkaMatchRec, VELDRA_AKAMATCHREC_FIELDS, 5);

// Options of the file-request processor; levels 1 (everyone), 2 (listed),
// 3 (listed and password-protected); a limit of 0 is no limit.
#define VELDRA_FREQOPTIONS_FIELDS(X)                          \
  X(Groups2, 0, 32, Plain, GroupArray)                        \
  X(Groups3, 32, 32, Plain, GroupArray)                       \
  X(VirfReportTemplate, 64, 9, Plain, PStr<8>)                \
  X(ReportTemplate, 73, 9, Plain, PStr<8>)                    \
  X(MaxFiles2, 82, 2, Plain, U16le)                           \
  X(MaxKB2, 84, 2, Plain, U16le)                              \
  X(PasswordList2, 86, 61, Path, PStr<60>)                    \
  X(PasswordList3, 147, 61, Path, PStr<60>)                   \
  X(UpdateAliasList, 208, 1, Plain, PBool)                    \
  X(PasswordList1, 209, 61, Path, PStr<60>)                   \
  X(Groups1, 270, 32, Plain, GroupArray)                      \
  X(MaxFiles3, 302, 2, Plain, U16le)                          \
  X(MaxKB3, 304, 2, Plain, U16le)                             \
  X(MaxFiles1, 306, 2, Plain, U16le)                          \
  X(MaxKB1, 308, 2, Plain, U16le)                             \
  X(AliasList2, 310, 61, Path, PStr<60>)                      \
  X(AliasList3, 371, 61, Path, PStr<60>)                      \
  X(ResponseListStyle, 432, 1, Plain, std::uint8_t)           \
  X(MaxMinutes2, 433, 1, Plain, std::uint8_t)                 \
  X(MaxMinutes1, 434, 1, Plain, std::uint8_t)                 \
  X(MaxMinutes3, 435, 1, Plain, std::uint8_t)                 \
  X(ReportCopyMode, 436, 1, Plain, std::uint8_t)              \
  X(MailMaxFiles, 437, 2, Plain, U16le)                       \
  X(MailMaxKB, 439, 2, Plain, U16le)                          \
  X(reserved_441, 441, 11, Plain, RecArray<std::uint8_t, 11>)
struct FreqOptions {
  VELDRA_FREQOPTIONS_FIELDS(VELDRA_SETUP_DECLARE_FIELD)
};
VELDRA_SETUP_TABLED_RECORD(FreqOptions, VELDRA_FREQOPTIONS_FIELDS, 452);

// ---------------------------------------------------------------------------
// The whole record.

// Bytes 0-9644: version, directories, file names, system texts, programs,
// e-mail, netmail copy areas and version marks.
#define VELDRA_SETUP_FIELDS_PATHS_PROGRAMS(X)                          \
  X(Version, 0, 1, Plain, std::uint8_t)                                \
  X(ReservedPath1, 1, 61, Path, PStr<60>)                              \
  X(NetmailPath, 62, 61, Path, PStr<60>)                               \
  X(MsgBasePath, 123, 61, Path, PStr<60>)                              \
  X(InboundPath, 184, 61, Path, PStr<60>)                              \
  X(LogFileName, 245, 61, Path, PStr<60>)                              \
  X(ReservedPath2, 306, 61, Path, PStr<60>)                            \
  X(OutboundPath, 367, 61, Path, PStr<60>)                             \
  X(QueuePath, 428, 61, Path, PStr<60>)                                \
  X(TicOutPath, 489, 61, Path, PStr<60>)                               \
  X(FreqAliasFile, 550, 61, Path, PStr<60>)                            \
  X(EchomailSemaphore, 611, 61, Path, PStr<60>)                        \
  X(RcvdPath, 672, 61, Path, PStr<60>)                                 \
  X(UtilityLogName, 733, 61, Path, PStr<60>)                           \
  X(BadTicPath, 794, 61, Path, PStr<60>)                               \
  X(AreaMgrLogName, 855, 61, Path, PStr<60>)                           \
  X(MailerOutboundPath, 916, 61, Path, PStr<60>)                       \
  X(NetmailOutPath, 977, 61, Path, PStr<60>)                           \
  X(SecondInboundPath, 1038, 61, Path, PStr<60>)                       \
  X(SysopName, 1099, 31, Plain, PStr<30>)                              \
  X(ReservedName, 1130, 25, Plain, PStr<24>)                           \
  X(ReservedPath3, 1155, 61, Path, PStr<60>)                           \
  X(SystemName, 1216, 31, Plain, PStr<30>)                             \
  X(Baud, 1247, 6, Plain, PStr<5>)                                     \
  X(NodelistFlags, 1253, 31, Plain, PStr<30>)                          \
  X(Location, 1284, 31, Plain, PStr<30>)                               \
  X(ReservedText1, 1315, 61, Plain, PStr<60>)                          \
  X(PhoneLine1, 1376, 31, Plain, PStr<30>)                             \
  X(PhoneLine2, 1407, 31, Plain, PStr<30>)                             \
  X(PhoneLine3, 1438, 31, Plain, PStr<30>)                             \
  X(reserved_1469, 1469, 1, Plain, std::uint8_t)                       \
  X(ReservedText2, 1470, 25, Plain, PStr<24>)                          \
  X(ReservedText3, 1495, 25, Plain, PStr<24>)                          \
  X(ReservedNumber, 1520, 4, Plain, I32le)                             \
  X(Programs, 1524, 3136, Plain, ExternalProgramRec)                   \
  X(AltPrograms, 4660, 3136, Plain, ExternalProgramRec)                \
  X(Mail, 7796, 355, Plain, MailOptions)                               \
  X(reserved_8151, 8151, 1078, Plain, RecArray<std::uint8_t, 1078>)    \
  X(ReservedWord, 9229, 2, Plain, U16le)                               \
  X(SentMailArea, 9231, 105, Plain, MsgAreaRec)                        \
  X(RcvdMailArea, 9336, 105, Plain, MsgAreaRec)                        \
  X(ProgramVersion, 9441, 2, Plain, U16le)                             \
  X(ProgramRevision, 9443, 1, Plain, std::uint8_t)                     \
  X(ReservedText4, 9444, 25, Plain, PStr<24>)                          \
  X(PointNetAddress, 9469, 8, Plain, netaddress)                       \
  X(BadTicLogName, 9477, 61, Path, PStr<60>)                           \
  X(DupeTicLogName, 9538, 61, Path, PStr<60>)                          \
  X(TicArchiveMasks, 9599, 41, Plain, PStr<40>)                        \
  X(DescContinuationGap, 9640, 1, Plain, std::uint8_t)                 \
  X(PointNet, 9641, 2, Plain, U16le)                                   \
  X(FlagsKludgeNPD, 9643, 1, Plain, PBool)                             \
  X(FlagsKludgePGM, 9644, 1, Plain, PBool)

// Bytes 9645-14970: texts, tables, uplinks and new-node defaults.
#define VELDRA_SETUP_FIELDS_TEXTS_TABLES(X)                              \
  X(OriginLines, 9645, 1220, Plain, RecArray<PStr<60>, 20>)              \
  X(LongDayNames, 10865, 147, Plain, RecArray<PStr<20>, 7>)              \
  X(LongMonthNames, 11012, 252, Plain, RecArray<PStr<20>, 12>)           \
  X(ZoneDomains, 11264, 1120, Plain, RecArray<ZoneDomainRec, 40>)        \
  X(reserved_12384, 12384, 580, Plain, RecArray<std::uint8_t, 580>)      \
  X(ReRequestDays, 12964, 1, Plain, std::uint8_t)                        \
  X(ReRequestCount, 12965, 1, Plain, std::uint8_t)                       \
  X(AutoRemovePassThru, 12966, 1, Plain, PBool)                          \
  X(AutoAddBlockDays, 12967, 1, Plain, std::uint8_t)                     \
  X(Uplinks, 12968, 1640, Plain, RecArray<UplinkRec, 20>)                \
  X(KeepArchiveDate, 14608, 1, Plain, PBool)                             \
  X(reserved_14609, 14609, 1, Plain, std::uint8_t)                       \
  X(KeepSentNetmail, 14610, 1, Plain, PBool)                             \
  X(KeepAreaMgrReplies, 14611, 1, Plain, PBool)                          \
  X(ExecMode, 14612, 1, Plain, std::uint8_t)                             \
  X(ReportExcludeMasks, 14613, 260, Plain, RecArray<PStr<12>, 20>)       \
  X(DescPrefix, 14873, 9, Plain, PStr<8>)                                \
  X(reserved_14882, 14882, 1, Plain, std::int8_t)                        \
  X(StripAnsi, 14883, 1, Plain, PBool)                                   \
  X(NewNodeDefaults, 14884, 87, Plain, NodeDefaults)

// Bytes 14971-17883: settings, addresses and file requests.
#define VELDRA_SETUP_FIELDS_SETTINGS(X)                                  \
  X(LogStyle, 14971, 1, Plain, std::uint8_t)                             \
  X(FileFindLocal, 14972, 1, Plain, PBool)                               \
  X(LogMask, 14973, 4, Plain, I32le)                                     \
  X(AkaMatches, 14977, 100, Plain, RecArray<AkaMatchRec, 20>)            \
  X(FileFindAnyExtension, 15077, 1, Plain, PBool)                        \
  X(DeleteAreaMgrRequests, 15078, 1, Plain, PBool)                       \
  X(AreaMgrCommands, 15079, 2, Plain, U16le)                             \
  X(AutoAddNodes, 15081, 1, Plain, PBool)                                \
  X(PublicGroups, 15082, 32, Plain, GroupArray)                          \
  X(reserved_15114, 15114, 1, Plain, PBool)                              \
  X(MailerMode, 15115, 1, Plain, std::uint8_t)                           \
  X(reserved_15116, 15116, 1, Plain, std::uint8_t)                       \
  X(reserved_15117, 15117, 1, Plain, std::uint8_t)                       \
  X(MaxLinksPerArea, 15118, 1, Plain, std::uint8_t)                      \
  X(DescContinuationChar, 15119, 1, Plain, char)                         \
  X(DescCharFilter, 15120, 1, Plain, std::uint8_t)                       \
  X(SingleLineDesc, 15121, 1, Plain, PBool)                              \
  X(FileAttachMaxAgeDays, 15122, 1, Plain, std::uint8_t)                 \
  X(reserved_15123, 15123, 1, Plain, std::uint8_t)                       \
  X(DateFormat, 15124, 1, Plain, std::uint8_t)                           \
  X(KeepStatistics, 15125, 2, Plain, U16le)                              \
  X(WriteDescriptIon, 15127, 1, Plain, PBool)                            \
  X(ConferenceRobotNames, 15128, 105, Plain, RecArray<PStr<20>, 5>)      \
  X(BadMailArea, 15233, 105, Plain, MsgAreaRec)                          \
  X(BundleLetters, 15338, 1, Plain, PBool)                               \
  X(reserved_15339, 15339, 1, Plain, std::uint8_t)                       \
  X(reserved_15340, 15340, 18, Plain, PStr<17>)                          \
  X(UplinkListPath, 15358, 61, Path, PStr<60>)                           \
  X(CheckAttachFiles, 15419, 1, Plain, PBool)                            \
  X(AreasByGroup, 15420, 1, Plain, PBool)                                \
  X(reserved_15421, 15421, 25, Plain, PStr<24>)                          \
  X(reserved_15446, 15446, 5, Plain, RecArray<std::uint8_t, 5>)          \
  X(CaptureProgramOutput, 15451, 1, Plain, PBool)                        \
  X(VirusScanMaxOk, 15452, 1, Plain, std::uint8_t)                       \
  X(ScanWholeArchive, 15453, 1, Plain, std::uint8_t)                     \
  X(DizMaxLines, 15454, 1, Plain, std::uint8_t)                          \
  X(DescIndent, 15455, 1, Plain, std::uint8_t)                           \
  X(CreatedDate, 15456, 4, Plain, I32le)                                 \
  X(EchoTossLog, 15460, 61, Path, PStr<60>)                              \
  X(MaxTicArchiveKB, 15521, 2, Plain, U16le)                             \
  X(FileFindMaxAgeDays, 15523, 1, Plain, std::uint8_t)                   \
  X(WorkPath, 15524, 61, Path, PStr<60>)                                 \
  X(FileRobotNames, 15585, 105, Plain, RecArray<PStr<20>, 5>)            \
  X(reserved_15690, 15690, 36, Plain, RecArray<std::uint8_t, 36>)        \
  X(UploaderName, 15726, 1, Plain, std::uint8_t)                         \
  X(AreaTagInDesc, 15727, 1, Plain, std::uint8_t)                        \
  X(TemplatePath, 15728, 61, Path, PStr<60>)                             \
  X(TimeZoneOffset, 15789, 2, Plain, I16le)                              \
  X(ConverterLimitA, 15791, 1, Plain, std::uint8_t)                      \
  X(ConverterLimitB, 15792, 1, Plain, std::uint8_t)                      \
  X(MinFreeSpaceKB, 15793, 2, Plain, U16le)                              \
  X(Colours, 15795, 41, Plain, PStr<40>)                                 \
  X(reserved_15836, 15836, 61, Plain, PStr<60>)                          \
  X(reserved_15897, 15897, 61, Plain, RecArray<std::uint8_t, 61>)        \
  X(ReservedPath4, 15958, 61, Path, PStr<60>)                            \
  X(DescStripPattern1, 16019, 21, Plain, PStr<20>)                       \
  X(DescStripPattern2, 16040, 21, Plain, PStr<20>)                       \
  X(DescStripPattern3, 16061, 21, Plain, PStr<20>)                       \
  X(reserved_16082, 16082, 1, Plain, std::uint8_t)                       \
  X(ExtraFlowExt, 16083, 4, Plain, PStr<3>)                              \
  X(reserved_16087, 16087, 1, Plain, char)                               \
  X(CollapseEmptyLines, 16088, 1, Plain, PBool)                          \
  X(PackLocalNetmail, 16089, 1, Plain, PBool)                            \
  X(TearLine, 16090, 1, Plain, PBool)                                    \
  X(reserved_16091, 16091, 1, Plain, std::uint8_t)                       \
  X(DupeKeyMode, 16092, 1, Plain, std::uint8_t)                          \
  X(MaxPackFileKB, 16093, 2, Plain, U16le)                               \
  X(NetmailDateMode, 16095, 1, Plain, std::uint8_t)                      \
  X(BillPath, 16096, 61, Path, PStr<60>)                                 \
  X(DupeTicPath, 16157, 61, Path, PStr<60>)                              \
  X(reserved_16218, 16218, 492, Plain, RecArray<std::uint8_t, 492>)      \
  X(UnwantedFilesList, 16710, 61, Path, PStr<60>)                        \
  X(MaxMsgSizeKB, 16771, 1, Plain, std::uint8_t)                         \
  X(InvoiceFileBase, 16772, 61, Path, PStr<60>)                          \
  X(InvoiceNumber, 16833, 4, Plain, I32le)                               \
  X(AddFilesList, 16837, 61, Path, PStr<60>)                             \
  X(NetmailSemaphore, 16898, 61, Path, PStr<60>)                         \
  X(DescLineWidth, 16959, 1, Plain, std::uint8_t)                        \
  X(reserved_16960, 16960, 142, Plain, RecArray<std::uint8_t, 142>)      \
  X(reserved_17102, 17102, 1, Plain, PBool)                              \
  X(reserved_17103, 17103, 1, Plain, PBool)                              \
  X(Akas, 17104, 328, Plain, RecArray<netaddress, 41>)                   \
  X(FileRequests, 17432, 452, Plain, FreqOptions)

#define VELDRA_SETUP_FIELDS(X)            \
  VELDRA_SETUP_FIELDS_PATHS_PROGRAMS(X)   \
  VELDRA_SETUP_FIELDS_TEXTS_TABLES(X)     \
  VELDRA_SETUP_FIELDS_SETTINGS(X)

// Akas[0] is the main address; an entry with zone 0 is empty. An index of
// one of these addresses stored as 255 asks for the automatic choice.
struct VELDRAcfg {
  VELDRA_SETUP_FIELDS(VELDRA_SETUP_DECLARE_FIELD)
};
VELDRA_SETUP_TABLED_RECORD(VELDRAcfg, VELDRA_SETUP_FIELDS, kSetupRecordSize);

// Every path field of the setup record with its offset from the start of the
// record, in record order.
inline constexpr const auto& kSetupPathFields = PathFieldsOf<VELDRAcfg>::list;

// Turns every "\" into "/" in every path field (the processor's load step).
void SetupPathsToUnix(VELDRAcfg& cfg);

// The default archiver tables: Programs (first) and AltPrograms (second).
enum class DefaultArchiverTable : std::uint8_t { Programs, AltPrograms };

// Writes default archivers 1-8 of a table over Archivers[0..7] (each entry
// zero-filled first); 9 and 10 are left alone.
void ApplyDefaultArchivers(ExternalProgramRec& programs, DefaultArchiverTable table);

// ---------------------------------------------------------------------------
// Rules that the fields above carry for the modules that read them.

// The archive type of a file from its first bytes (at most the first
// kSignatureBytes are looked at): 1-10 the first archiver of programs whose
// every signature pair matches; otherwise kUnknownArchive when the general
// unpacker has a program and the name contains neither ".JPG" nor ".GIF"
// (exact case), else 0 (not an archive). A pair that would compare a byte
// the file does not have does not match.
inline constexpr std::size_t kSignatureBytes = 2048;
inline constexpr std::uint8_t kUnknownArchive = 255;
std::uint8_t ArchiveTypeBySignature(const ExternalProgramRec& programs, const std::uint8_t* head,
                                    std::size_t size, std::string_view fileName);

// The 32-bit duplicate key of a received file by DupeKeyMode (sums modulo
// 2^32 of the CRC-32 of the name, of the name before its first dot, of the
// fileecho tag, and of the file's CRC-32 read from the TIC's hexadecimal
// text; an unreadable text counts as 0).
std::uint32_t DuplicateKey(std::uint8_t mode, std::string_view fileName, std::string_view tag,
                           std::string_view crcText);

// What a TIC import does with the received file after the archive converter
// ended with code (ConverterLimitA and ConverterLimitB).
enum class ConverterVerdict : std::uint8_t { ImportConverted, LeaveOut, PossibleVirus, ImportUnchanged };
ConverterVerdict ConverterOutcome(std::uint8_t code, std::uint8_t limitA, std::uint8_t limitB);

// One line of the response list handed back to the mailer for
// FreqOptions::ResponseListStyle: the file to send, deleted afterwards when
// sendAndDelete. A style above 3 gives the path alone.
std::string ResponseListLine(std::uint8_t style, std::string_view path, bool sendAndDelete);

// The free space in KB that must remain on a destination disk: values below
// 100 count as 100.
std::uint16_t EffectiveMinFreeSpaceKB(std::uint16_t minFreeSpaceKB);

// Hours from UTC as the processor takes them at load: "TZUTC" (its number
// divided by 100, toward zero; 0 when it is no number) or, when that is unset
// or empty, "TZ": its number with the sign turned (POSIX counts west of
// Greenwich as positive), or the local clock's offset in whole hours for a
// zone given by name alone. nullopt when neither is set.
std::optional<std::int16_t> TimeZoneOffsetFromEnvironment();

// ---- For tests ----

// The path field at an entry of kSetupPathFields.
PStr<60>& SetupPathAt(VELDRAcfg& cfg, const SetupPathField& field);
// Entry i (1-8) of a default table, as a whole ArcRecord.
ArcRecord DefaultArchiver(DefaultArchiverTable table, int i);

}  // namespace veldra
