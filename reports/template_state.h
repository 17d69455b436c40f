#pragma once
// The state of the report-template engine (template_engine.h) that the
// macros (template_macros.h) work on as well: the loaded lines, the repeat
// blocks and TEST entries, the variables, the overflow text, the counters,
// and the side channels (the @OPENOUTPUT file, an @INCLUDE file, a
// quotation of @COOKIE).
//
// COOKIE.DAT (in SetupDir), little-endian: offset 0 N (signed 32-bit), the
// number of quotations; offset 4 + 4(i - 1) the file offset of quotation i
// (signed 32-bit); at each offset up to 4096 bytes of quotation: lines ending
// in CR, the quotation ending in a byte 255. N <= 0, a short file or an offset
// outside the file gives no quotation.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "datafiles/tic_rec.h"
#include "foundation/netaddr.h"
#include "foundation/packed.h"
#include "foundation/textfile.h"
#include "foundation/turboint.h"
#include "foundation/unixtime.h"

namespace veldra {

inline constexpr int kTemplateMaxBlocks = 10;
inline constexpr int kTemplateMaxTests = 10;
inline constexpr std::size_t kTemplateMaxCallerVars = 99;
inline constexpr std::size_t kTemplateMaxAssignVars = 20;
inline constexpr std::size_t kTemplateVarNameMax = 15;
inline constexpr std::size_t kTemplateOverflowSize = 2001;  // 2000 characters and the NUL
inline constexpr std::size_t kCookieBufferSize = 4096;
// Files on the include stack of one load, the template itself included.
inline constexpr std::size_t kTemplateMaxIncludeLevels = 8;

enum TemplateBlockKind : std::uint8_t {
  tbNone = 0,
  tbArea = 1,
  tbFile = 2,
  tbGroup = 3,
  tbBill = 4,
  tbRequest = 5,
  tbPending = 6,
  tbConf = 7,
};

// One kept template line, with what the reader needs to know of it.
struct TemplateLine {
  std::string text;       // as read, at most 255 characters
  bool comment = false;   // begins with ";"
  bool overflow = false;  // holds "@OVERFLOW" in any case
};

struct BlockRecord {
  bool Active = false;  // set when the block-begin is met; the caller clears it after its last item
  bool Ended = false;   // its END was reached; cleared when the block restarts
  std::size_t FirstLine = 0;  // index into Lines of the line after the block-begin line
  std::uint8_t Kind = tbNone;
  // The TEST entry (1-based) whose ClosesAtEnd this block cleared when it
  // opened; it is set again when the block closes. 0: none.
  std::uint8_t ReopensTest = 0;
};

struct TemplateTestEntry {
  bool Open = false;
  bool Suppress = false;     // output is suppressed while this entry is the innermost
  bool ClosesAtEnd = false;  // the next END closes this entry
};

struct TemplateVar {
  std::string Name;   // at most 15 characters, compared exactly
  std::string Value;  // at most 255 characters
};

// Text still to be shown on @OVERFLOW lines, and how to lay it out.
struct TemplateOverflow {
  char Text[kTemplateOverflowSize];  // zero-terminated; empty when Text[0] is 0
  std::uint8_t Width;
  char Align;  // "L" or "R" (JUST)
  char Fill;
  std::uint8_t Start;  // start position of COPY
  std::uint8_t Kind;   // 0 JUST, 1 CENTER, 2 COPY or plain
};

struct TemplateEchoStat {
  char Status;
  PStr<10> AvgKB;
  PStr<10> AvgFiles;
};

// A block-begin that opened nothing (blocks locked or disabled, the block or
// TEST stack full): its END undoes it, the TEST depth at which it was met
// telling that END apart from the END of a TEST opened after it.
struct PassiveBegin {
  std::uint8_t testDepth;
  bool locked;
};

struct TemplateStateRec {
  // ---- The template ----
  bool Loaded = false;
  std::vector<TemplateLine> Lines;
  std::size_t Cursor = 0;  // the next line to read; Lines.size() when none is left
  std::string Pending;     // the unprocessed rest of the current line

  // ---- Repeat blocks and TEST entries (entry n is [n - 1]) ----
  std::array<BlockRecord, kTemplateMaxBlocks> Blocks{};
  std::uint8_t BlockDepth = 0;
  std::array<TemplateTestEntry, kTemplateMaxTests> Tests{};
  std::uint8_t TestDepth = 0;
  std::vector<PassiveBegin> PassiveBegins;

  // ---- Variables ----
  std::vector<TemplateVar> CallerVars;  // SetTemplateVar, at most 99
  std::vector<TemplateVar> AssignVars;  // @ASSIGN, at most 20

  // ---- Overflow ----
  TemplateOverflow Overflow{};
  bool ForceOverflow = false;  // the value just expanded shows less than the buffer holds
  std::uint8_t OverflowLines = 0;
  std::uint8_t OverflowLimit = 255;

  // ---- Data of the current item, filled by the caller ----
  ToBeRepRec Item{};
  TemplateEchoStat EchoStat{};

  // ---- Flags shared with the callers ----
  bool BlocksEnabled = false;  // block-begin macros open repeat blocks
  bool AreaKnown = false;      // CurFileEcho may be shown
  bool NodeKnown = false;      // CurNode may be shown
  bool NoMsgOutput = false;    // @NOMSGOUTPUT: the caller posts no message
  bool BlocksLocked = false;   // LockTemplateBlocks
  std::uint8_t LockedNesting = 0;
  bool CountingOff = false;    // @FILENAME and @FILECOST count nothing

  // ---- Counters and totals ----
  std::uint32_t FileCount = 0;
  std::uint32_t BlockFiles = 0;
  TurboInt BlockBytes{}, BlockKB{}, TotalBytes{}, TotalKB{};
  double BillTotal = 0;
  bool BlockTotalsOn = false;
  bool BillTotalsOn = false;
  bool FileCounted = false;  // this repetition of the block has counted its file
  bool CostCounted = false;  // ... and added its cost to the bill
  double SurchargeDeducted = 0;  // what @BILLTOTAL took off the credit in this output

  // ---- Output description, set at load and restart ----
  VDDateTime Now{};
  std::uint8_t Weekday = 0;  // 0 Sunday
  std::uint8_t AkaIndex = 0;
  netaddress AkaAddress{};
  std::string MsgTo, MsgFrom, MsgSubject;

  // ---- Side channels ----
  bool OutputOpen = false;
  TextFile Output;
  std::string OutputBuffer;  // written pieces not yet in the file
  bool IncludeActive = false;
  TextFile Include;
  bool CookieActive = false;
  std::vector<std::uint8_t> Cookie;
  std::size_t CookieLength = 0;
  std::size_t CookiePos = 0;

  // ---- Line repeats by @OVERFLOW ----
  std::size_t CurrentLine = 0;  // the line being expanded
  bool RepeatAsked = false;
  std::uint16_t LineRepeats = 0;
};

extern TemplateStateRec TemplateState;

// The value of caller variable name (SetTemplateVar), "" when there is none.
std::string GetTemplateVar(std::string_view name);

// ---- For the macros ----
// The innermost TEST entry suppresses output.
bool TemplateOutputSuppressed();
// TEST: pushes an entry; false (nothing pushed) with ten entries open.
bool PushTemplateTest(bool suppress);
// The block-begin macros, END and ELSE. ElseTemplateTest gives false when no
// TEST entry is open.
void BeginTemplateBlock(TemplateBlockKind kind);
void EndTemplateBlock();
bool ElseTemplateTest();
// @COOKIE: draws a quotation from COOKIE.DAT; its lines become the next
// pieces. False when there is none.
bool ReadCookie();
// @INCLUDE: the file's lines (not scanned for macros) become the next pieces.
bool OpenTemplateInclude(const std::string& path);
// @OPENOUTPUT and @CLOSEOUTPUT: pieces are also written to the file (CR
// followed by LF) while it is open.
bool OpenTemplateOutput(const std::string& path, bool append);
void CloseTemplateOutput();
// @OVERFLOW: the line being expanded is read again after this one.
void RepeatTemplateLine();
// A file in the setup's template directory, found whatever its case.
std::string TemplateDirFile(std::string_view name);

// ---- For the engine ----
// A piece into the @OPENOUTPUT file (CR followed by LF), written out in
// large chunks; FlushTemplateOutput writes what is held back.
void WriteTemplateOutput(const std::string& piece);
void FlushTemplateOutput();
void CloseTemplateInclude();
void DropTemplateCookie();

}  // namespace veldra
