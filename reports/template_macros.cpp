/*
 * Turns one macro, with its arguments if it has any, into the text that replaces it. Expand sends
 * a macro with parentheses to ExpandFunction, whose arguments may be macros that come back through
 * Expand, and a plain one to SimpleValue, which tries the macro table before the variables.
 * Everything works on the shared TemplateState, so expanding is not neutral: it can count files,
 * open blocks, open output or change a node's credit. A long description or system list is parked
 * in the overflow text with its first line still in front; JUST, CENTER, COPY or finally
 * ClaimShownOverflow takes that line off, and @OVERFLOW then uses up the rest.
 */
#include "reports/template_macros.h"

#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "datafiles/data_access.h"
#include "foundation/bare_name.h"
#include "foundation/dates.h"
#include "foundation/dos_calls.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/msg_breaks.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/textbuf.h"
#include "reports/template_state.h"

namespace veldra {

// @ASSIGN variables: names cut to 15 without a leading "@", values to 255;
// a new name beyond the twentieth is dropped. Always true.
bool AssignTemplateVar(std::string_view name, std::string_view value);

// The position of a name is its number: AKATOUSE is 1, PKTPASSWORD 112, and the function macros
// follow from JUST at 113. A name put in, removed or moved here needs the same change in MacroId,
// or the names after it run another macro's code.
const std::array<std::string_view, kTemplateMacroCount> TemplateMacroNames = {
    "AKATOUSE",     "SYSTEMNAME",   "SYSOPNAME",     "PHONELINE1",  "PHONELINE2",  "PHONELINE3",   "LOCATION",
    "FLAGS",        "BAUD",         "PRGVERSION",    "DAYNR",       "DAY",         "MONTHNR",      "MONTH",
    "YEAR",         "COOKIE",       "AREABEGIN",     "FILEBEGIN",   "END",         "OVERFLOW",     "BLOCKBYTES",
    "BLOCKKB",      "BLOCKFILES",   "TOTALBYTES",    "TOTALKB",     "TOTALFILES",  "GROUPBEGIN",   "ELSE",
    "BILLBEGIN",    "FILECOST",     "FILENAME",      "FILEDESC",    "FILESIZE",    "FILEDATE",     "FILETIME",
    "FILEORIGIN",   "FILEFROM",     "FILECRC",       "FILEREPLACE", "FILEMAGIC",   "FILEECHO",     "GROUP",
    "GROUPNAME",    "ECHODESC",     "ECHOSTAT",      "AVGFILES",    "AVGKB",       "ECHOPASSWORD", "MGRPASSWORD",
    "AVAILGROUPS",  "FILESTAT",     "MAILSTAT",      "TICMODE",     "PACKMODE",    "TEMPLATE",     "NOTIFY",
    "FORWARD",      "AUTOADD",      "REMOTE",        "COMPRESSION", "FILESIZEKB",  "MSGTO",        "MSGFROM",
    "MSGSUBJECT",   "FILTERDESC",   "NOMSGOUTPUT",   "CLOSEOUTPUT", "BILLING",     "BILLGROUPS",   "CREDIT",
    "WARNLEVEL",    "STOPLEVEL",    "ADDPERCENT",    "BILLADDPERC", "BILLSUBTOTAL", "BILLTOTAL",   "UNITCOST",
    "UNITSIZE",     "INVOICENR",    "FILEYEAR",      "FILEMONTH",   "FILEDAY",     "FILEHOUR",     "FILEMIN",
    "MSGTOAKA",     "DESTDIR",      "ALLOWBREAK",    "FORCEBREAK",  "MEMBERSHIP",  "FILTERCR",     "FILTERANSI",
    "REQUESTBEGIN", "REQUESTNAME",  "REQUESTERR",    "PASSTHRU",    "PRGNAME",     "SYSTEMSTATUS", "SYSTEMS",
    "CLEAROVERFLOW", "DOWNTIME",    "RAIDLEVEL",     "RAIDFLAGS",   "HOUR",        "MIN",          "DAYOFYEAR",
    "FILEAGE",      "INCLUDEAPL",   "PENDINGBEGIN",  "CONFBEGIN",   "CONFERENCE",  "CONFDESC",     "PKTPASSWORD",
    "JUST",         "CENTER",       "COPY",          "TEST",        "ASSIGN",      "INCLUDE",      "ADD",
    "SUB",          "POS",          "LEN",           "OPENOUTPUT",  "SETOFLIMIT",  "UPPERCASE",    "LOWERCASE",
    "CAPITALIZE",
};

namespace {

// Table numbers of the macros.
enum MacroId : std::uint8_t {
  // The m and f numbers overlap, since JUST starts at 1 again. An m number belongs in the switches
  // on a table number, an f number only where FindFunctionMacro gave it.
  mAKATOUSE = 1, mSYSTEMNAME, mSYSOPNAME, mPHONELINE1, mPHONELINE2, mPHONELINE3, mLOCATION, mFLAGS, mBAUD,
  mPRGVERSION, mDAYNR, mDAY, mMONTHNR, mMONTH, mYEAR, mCOOKIE, mAREABEGIN, mFILEBEGIN, mEND, mOVERFLOW,
  mBLOCKBYTES, mBLOCKKB, mBLOCKFILES, mTOTALBYTES, mTOTALKB, mTOTALFILES, mGROUPBEGIN, mELSE, mBILLBEGIN,
  mFILECOST, mFILENAME, mFILEDESC, mFILESIZE, mFILEDATE, mFILETIME, mFILEORIGIN, mFILEFROM, mFILECRC,
  mFILEREPLACE, mFILEMAGIC, mFILEECHO, mGROUP, mGROUPNAME, mECHODESC, mECHOSTAT, mAVGFILES, mAVGKB,
  mECHOPASSWORD, mMGRPASSWORD, mAVAILGROUPS, mFILESTAT, mMAILSTAT, mTICMODE, mPACKMODE, mTEMPLATE, mNOTIFY,
  mFORWARD, mAUTOADD, mREMOTE, mCOMPRESSION, mFILESIZEKB, mMSGTO, mMSGFROM, mMSGSUBJECT, mFILTERDESC,
  mNOMSGOUTPUT, mCLOSEOUTPUT, mBILLING, mBILLGROUPS, mCREDIT, mWARNLEVEL, mSTOPLEVEL, mADDPERCENT,
  mBILLADDPERC, mBILLSUBTOTAL, mBILLTOTAL, mUNITCOST, mUNITSIZE, mINVOICENR, mFILEYEAR, mFILEMONTH, mFILEDAY,
  mFILEHOUR, mFILEMIN, mMSGTOAKA, mDESTDIR, mALLOWBREAK, mFORCEBREAK, mMEMBERSHIP, mFILTERCR, mFILTERANSI,
  mREQUESTBEGIN, mREQUESTNAME, mREQUESTERR, mPASSTHRU, mPRGNAME, mSYSTEMSTATUS, mSYSTEMS, mCLEAROVERFLOW,
  mDOWNTIME, mRAIDLEVEL, mRAIDFLAGS, mHOUR, mMIN, mDAYOFYEAR, mFILEAGE, mINCLUDEAPL, mPENDINGBEGIN, mCONFBEGIN,
  mCONFERENCE, mCONFDESC, mPKTPASSWORD,
  // Function macros, numbered from 1 as FindFunctionMacro gives them.
  fJUST = 1, fCENTER, fCOPY, fTEST, fASSIGN, fINCLUDE, fADD, fSUB, fPOS, fLEN, fOPENOUTPUT, fSETOFLIMIT,
  fUPPERCASE, fLOWERCASE, fCAPITALIZE,
};

constexpr char kCR = 13;
// The limit is for the text alone; the CR that ends a line is added after the cut, so a finished
// piece can be one character longer.
constexpr std::size_t kMaxValue = 255;
constexpr std::size_t kMaxArgument = 80;
constexpr std::size_t kMaxArguments = 5;
// One place of the buffer stays free for the closing zero.
constexpr std::size_t kOverflowMax = kTemplateOverflowSize - 1;

TemplateStateRec& S = TemplateState;

// The length of a @FILEDESC or @SYSTEMS value that still stands at the front
// of the overflow text because no JUST, CENTER or COPY took it off.
std::optional<std::size_t> g_unclaimedShown;


// Expects the name in upper case and without its "@". Numbers start at 1 so that 0 can mean "no
// such macro"; the map is built on the first call, and its keys point into the constant table.
std::uint8_t FindMacro(std::string_view upperName) {
  static const std::unordered_map<std::string_view, std::uint8_t> table = [] {
    std::unordered_map<std::string_view, std::uint8_t> t;
    for (std::size_t i = 0; i < TemplateMacroNames.size(); ++i)
      t.emplace(TemplateMacroNames[i], static_cast<std::uint8_t>(i + 1));
    return t;
  }();
  const auto it = table.find(upperName);
  return it == table.end() ? 0 : it->second;
}

// ---- The overflow text ----

bool OverflowEmpty() { return S.Overflow.Text[0] == 0; }
void ClearOverflow() { S.Overflow.Text[0] = 0; }
// The zero in the last place stops the length search inside the buffer whatever was written there
// before. The result is a view of the buffer itself, so it goes stale as soon as the overflow text
// is changed.
std::string_view OverflowText() {
  S.Overflow.Text[kOverflowMax] = 0;
  return std::string_view(S.Overflow.Text);
}
// Text beyond kOverflowMax is lost. The source must not lie in the overflow buffer, since memcpy
// does not allow overlapping areas.
void SetOverflowText(std::string_view s) {
  const std::size_t n = s.size() < kOverflowMax ? s.size() : kOverflowMax;
  std::memcpy(S.Overflow.Text, s.data(), n);
  S.Overflow.Text[n] = 0;
}
void RemoveOverflowFront(std::size_t n) { DeleteFromText(S.Overflow.Text, 0, n); }
// The CR right behind the shown part goes with it, or the first @OVERFLOW line would come out
// empty: with "ab", CR, "cd" and two characters shown, "cd" is left.
void RemoveShownFromOverflow(std::size_t n) {
  RemoveOverflowFront(n);
  if (S.Overflow.Text[0] == kCR) RemoveOverflowFront(1);
}
// Records how OverflowLine lays out the continuation lines: kind 0 pads on one side as JUST does,
// 1 centres, 2 shows the text bare. Align is stored for kind 0 alone because no other kind reads
// it. Setting a layout also means that the shown part has been taken off, hence the reset at the
// end.
void SetOverflowLayout(std::uint8_t kind, std::uint8_t width, char fill, char align, std::uint8_t start) {
  S.Overflow.Kind = kind;
  S.Overflow.Width = width;
  S.Overflow.Fill = fill;
  if (kind == 0) S.Overflow.Align = align;
  S.Overflow.Start = start;
  g_unclaimedShown.reset();
}

// A value shown bare: the overflow text goes on after it, line by line as it is.
void ClaimShownOverflow() {
  // The length has to be used before SetOverflowLayout clears it. With a width of 255,
  // OverflowLine does not look for a blank to break at, because it never handles more than 255
  // characters at once.
  if (!g_unclaimedShown) return;
  RemoveShownFromOverflow(*g_unclaimedShown);
  SetOverflowLayout(2, 255, ' ', 'L', 1);
}

// The first line of a long text: up to its first CR, or when it has none and
// fills a whole value, up to its last blank.
std::string FirstShownLine(std::string_view text) {
  std::string v = Cut(text, kMaxValue);
  const std::size_t cr = v.find(kCR);
  if (cr != std::string::npos) {
    // The CR itself is not shown; it stays in the overflow text, where RemoveShownFromOverflow
    // takes it off.
    v.resize(cr);
  } else if (v.size() == kMaxValue) {
    // b counts from 1, so a last blank in column 250 leaves 249 characters to show. Without a
    // blank b is 255 and 254 characters are shown; the one left over is still in the overflow
    // text. A text of exactly 255 characters is broken as well, since it looks the same as a
    // longer one that was cut.
    const std::uint8_t b = LastBlankAtOrBefore(v, kMaxValue);
    v.resize(b > 0 ? b - 1u : 0u);
  }
  return v;
}

// @FILEDESC and @SYSTEMS: the whole text goes to the overflow buffer.
std::string FillOverflow(std::string_view text) {
  // The buffer keeps the whole text, its first line included, until someone takes that line off.
  // For "one", CR, "two" the value is "one", the buffer holds all seven characters and
  // g_unclaimedShown is 3. ForceOverflow tells a surrounding JUST, CENTER or COPY that its value
  // stands at the front of the buffer.
  S.OverflowLines = 0;
  SetOverflowText(text);
  std::string v = FirstShownLine(OverflowText());
  // Compared with the buffer and not with the text passed in, because the buffer may hold a
  // shortened copy. A text that fits completely leaves the buffer empty, so no @OVERFLOW line
  // follows it.
  if (OverflowText().size() > v.size()) {
    S.ForceOverflow = true;
    g_unclaimedShown = v.size();
  } else {
    ClearOverflow();
    g_unclaimedShown.reset();
  }
  return v;
}

// @OVERFLOW: the next continuation line.
std::string OverflowLine(bool& endsLine) {
  // With nothing left the macro also gives up its line end, so it adds no empty line to the
  // output.
  if (OverflowEmpty()) {
    endsLine = false;
    return {};
  }
  // Stops at 255, the highest limit SETOFLIMIT can set, so the comparison with the limit below
  // still works on a very long text.
  if (S.OverflowLines < 255) ++S.OverflowLines;
  RepeatTemplateLine();
  g_unclaimedShown.reset();
  std::string v = Cut(OverflowText(), kMaxValue);
  const std::size_t w = S.Overflow.Width;
  const std::size_t cr = v.find(kCR);
  std::size_t remove = v.size();
  // A line that is too long for the width is broken at a blank; otherwise it runs to its CR or to
  // the end of the text taken.
  if ((cr == std::string::npos && v.size() > w) || (cr != std::string::npos && cr + 1 > w)) {
    const std::size_t b = LastBlankAtOrBefore(v, static_cast<std::uint8_t>(w));
    // A blank at the break is removed but not shown. With width 10, "hello brave new" has its last
    // usable blank in column 6: "hello" is shown and six characters go. Without a blank b is the
    // width itself, so "abcdefghijkl" shows "abcdefghi" and keeps "jkl".
    remove = b >= 1 && v[b - 1] == ' ' ? b : (b >= 1 ? b - 1 : 0);
    v.resize(b >= 1 ? b - 1 : 0);
    if (remove == 0) {  // a width of 0 or 1 still moves on by one character
      // Without this the overflow text would stay as it is, and the same empty line would come
      // again until the limit. A CR in front is used up as an empty line.
      remove = 1;
      v = OverflowText()[0] == kCR ? std::string() : Cut(OverflowText(), 1);
    }
  } else if (cr != std::string::npos) {
    v.resize(cr);
    remove = cr + 1;
  }
  RemoveOverflowFront(remove);
  std::string shown;
  const char fill = S.Overflow.Fill;
  if (S.Overflow.Kind == 0) {
    shown = S.Overflow.Align == 'L' ? PadRight(v, static_cast<int>(w), fill) : PadLeft(v, static_cast<int>(w), fill);
  } else if (S.Overflow.Kind == 1) {
    // An odd rest goes to the right: seven characters in a width of ten get one fill character
    // before and two after.
    const std::size_t before = w > v.size() ? (w - v.size()) / 2 : 0;
    const std::size_t after = w > v.size() + before ? w - v.size() - before : 0;
    shown = std::string(before, fill) + v + std::string(after, fill);
  } else {
    shown = v;
  }
  // Reaching the limit throws away the rest of the text, and the count goes back to 0 for the next
  // one.
  if (S.OverflowLines >= S.OverflowLimit || OverflowEmpty()) {
    S.OverflowLines = 0;
    ClearOverflow();
  }
  return Cut(shown, kMaxValue);
}

// JUST and CENTER: a value longer than the width (or one that came from the
// overflow text) is cut at the break and the rest kept for @OVERFLOW lines.
std::string WrapForOverflow(std::string value, std::size_t width, bool hardCut, std::uint8_t kind, char fill,
                            char align) {
  // A value that fits and did not come from the overflow text passes through untouched, and
  // whatever the buffer holds stays there.
  if (value.size() <= width && !S.ForceOverflow) return value;
  S.OverflowLines = 0;
  std::size_t b = 0;
  if (value.size() > width) {
    // With the R argument the cut falls exactly at the width; otherwise at the last blank, or at
    // the width when there is none. "hello brave new" in width 10 gives b = 6, so "brave new" is
    // kept for the overflow lines.
    b = hardCut ? width : LastBlankAtOrBefore(value, static_cast<std::uint8_t>(width));
    if (OverflowEmpty()) {
      SetOverflowText(std::string_view(value).substr(b));
    } else {
      RemoveOverflowFront(b);  // the value came from the overflow text
    }
  } else {
    // The value fits, but more text follows it in the buffer, so just the shown part and its CR
    // are taken off.
    RemoveShownFromOverflow(value.size());
  }
  SetOverflowLayout(kind, static_cast<std::uint8_t>(width), fill, align, 1);
  // JUST drops the blank at the break, so that right-aligned text reaches the margin; CENTER keeps
  // it and counts it in the centring. The tests on b keep a width of 0 from reading in front of
  // the value.
  if (kind == 0 && b >= 1) value.resize(value[b - 1] == ' ' ? b - 1 : b);
  if (kind == 1 && b > 0) value.resize(b);
  return value;
}

// ---- Values ----

const NodeMGRrec* KnownNode() { return S.NodeKnown && CurNode ? CurNode.get() : nullptr; }
// Null unless AreaKnown is set and an echo record is current; EchoValue turns that into an empty
// value.
const FileMGRrec* KnownEcho() { return S.AreaKnown && CurFileEcho ? CurFileEcho.get() : nullptr; }

// Returns the item's own buffer, ended with a zero in its last place, so what the filter macros
// change here is what @FILEDESC shows later.
char* ItemDescription() {
  S.Item.Description[kStringRecordSize - 1] = 0;
  return S.Item.Description;
}

// Both words are three characters long, so that columns after them stay aligned.
std::string YesNo(bool b) { return b ? "Yes" : "No "; }

// A number beyond the list gives an empty text instead of reading past its end, which matters
// because the numbers come straight from the node record.
std::string Pick(std::uint8_t n, std::initializer_list<const char*> words) {
  return n < words.size() ? std::string(words.begin()[n]) : std::string();
}

VDDateTime ItemDate() {
  VDDateTime dt;
  FileTimeToCalendar(S.Item.FileDate.get(), dt);
  return dt;
}

// A negative size counts as 0; converted directly it would add some four billion bytes to the
// totals.
std::uint32_t ItemSize() {
  const std::int32_t size = S.Item.Size.get();
  return size < 0 ? 0u : static_cast<std::uint32_t>(size);
}

// Called for @FILENAME and no other macro, so a FILE block that does not show the name adds
// nothing to the totals. FileCounted makes a second @FILENAME for the same item harmless, and
// CountingOff covers passed-over blocks and TEST conditions.
void CountFile() {
  if (S.CountingOff || S.FileCounted || TemplateOutputSuppressed()) return;
  S.FileCounted = true;
  ++S.FileCount;
  const std::uint32_t size = ItemSize();
  TurboIntAddInt(S.TotalBytes, size);
  // Each file is rounded down on its own: two files of 1536 bytes give 3072 bytes in total but 2
  // KB, not 3.
  TurboIntAddInt(S.TotalKB, size / 1024);
  if (S.BlockTotalsOn) {
    ++S.BlockFiles;
    TurboIntAddInt(S.BlockBytes, size);
    TurboIntAddInt(S.BlockKB, size / 1024);
  }
}

// A bill's cost counts once per repetition of its block, like its file.
void CountCost() {
  if (S.CountingOff || !S.BillTotalsOn || TemplateOutputSuppressed()) return;
  // Kept apart from FileCounted, so cost and file each count once, whichever macro comes first.
  if (S.CostCounted) return;
  S.CostCounted = true;
  S.BillTotal += S.Item.Cost.get();
}

// Works on the costs added so far, so its value is final only after the last @FILECOST. A total of
// 200 at 5 percent gives 10.
double Surcharge(const NodeMGRrec& node) { return S.BillTotal * node.AddPercent.get() / 100.0; }

// The node's credit loses the surcharge once per output: repeats of the macro
// (a second one, an @OVERFLOW repeat, a TEST condition) take nothing more.
std::string BillTotal() {
  const NodeMGRrec* node = KnownNode();
  if (!S.BillTotalsOn || !node) return {};
  const double surcharge = Surcharge(*node);
  if (!TemplateOutputSuppressed() && !S.CountingOff) {
    // Takes just the difference to what was deducted before. At 5 percent a total of 100 takes 5;
    // if the total then grows to 200, the surcharge is 10 and another 5 is taken, not 10.
    const double due = surcharge - S.SurchargeDeducted;
    if (due != 0) {
      // This changes the current node record itself, the same one that @CREDIT reads, so @CREDIT
      // shows the lower amount from here on.
      CurNode->Credit = CurNode->Credit.get() - due;
      S.SurchargeDeducted = surcharge;
    }
  }
  return RealToStr(S.BillTotal + surcharge);
}

// Changes the description for good, so a filter macro works only on a @FILEDESC that comes after
// it in the template.
void FilterDescription(const ByteSet& set) {
  if (!TemplateOutputSuppressed()) StripTextChars(ItemDescription(), set);
}

const ByteSet& ControlAndHighChars() {
  static const ByteSet set = [] {
    ByteSet s{};
    for (int c = 0; c < 256; ++c)
      if (c <= 12 || (c >= 14 && c <= 31) || c >= 128) s.add(static_cast<std::uint8_t>(c));
    return s;
  }();
  return set;
}

std::string NodeValue(std::uint8_t id) {
  const NodeMGRrec* n = KnownNode();
  // Every node macro comes out empty while no node is known, so a template can use them in any
  // report.
  if (!n) return {};
  switch (id) {
    case mECHOPASSWORD: return n->EchoPassword.str();
    case mMGRPASSWORD: return n->MgrPassword.str();
    case mPKTPASSWORD: return n->PktPassword.str();
    case mAVAILGROUPS: return GroupSetText(n->AuthGroups);
    case mFILESTAT: return std::string(NodeStatusText(n->FileStatus));
    case mMAILSTAT: return std::string(NodeStatusText(n->MailStatus));
    case mTICMODE: return Pick(n->TicMode, {"None", "Normal TIC file", "Advanced TIC file"});
    case mPACKMODE: return Pick(n->PackMode, {"No packing", "Pack TIC files", "Pack ALL files"});
    case mTEMPLATE: return YesNo(n->IncludeTemplate);
    case mNOTIFY: return YesNo(n->SendNotify);
    case mFORWARD: return YesNo(n->ForwardRequests);
    case mAUTOADD: return YesNo(n->AllowAutoAdd);
    case mREMOTE: return YesNo(n->RemoteMaint);
    case mCOMPRESSION:
      // The numbers 7 to 10 stand for Archivers entries 6 to 9; this test keeps a damaged number
      // from indexing beyond them.
      if (n->Compression > 10) return {};
      return NodeCompressionName(
          n->Compression,
          n->Compression >= 7 ? Setup.Programs.Archivers[n->Compression - 1].Extension.view() : std::string_view());
    case mBILLING: return Pick(n->Billing, {"No", "Yes", "Membership"});
    case mBILLGROUPS: return GroupSetText(n->BillGroups);
    case mCREDIT: return RealToStr(n->Credit);
    case mWARNLEVEL: return RealToStr(n->WarnLevel);
    case mSTOPLEVEL: return RealToStr(n->StopLevel);
    case mADDPERCENT: return RealToStr(n->AddPercent);
    case mMEMBERSHIP: return RealToStr(n->MemberFee);
    case mSYSTEMSTATUS: return n->Inactive ? "Inactive" : "Active";
    case mBILLADDPERC: return S.BillTotalsOn ? RealToStr(Surcharge(*n)) : std::string();
    default: return {};
  }
}

std::string EchoValue(std::uint8_t id) {
  const FileMGRrec* e = KnownEcho();
  if (!e) return {};
  switch (id) {
    case mDESTDIR: return e->DestDir.str();
    case mRAIDLEVEL: return NumToStr(e->RaidLevel.get());
    case mRAIDFLAGS: {
      // The first flag gives "!" for 0, "." for 1 and nothing otherwise; the other two add their
      // sign when set. The values 0, 1 and 0 give "!*".
      std::string f = e->RaidFlag1 == 0 ? "!" : (e->RaidFlag1 == 1 ? "." : "");
      if (e->RaidFlag2 == 1) f += '*';
      if (e->RaidFlag3 != 0) f += '&';
      return f;
    }
    case mSYSTEMS: {
      char list[kTemplateOverflowSize];
      SystemsListText(list);
      // FillOverflow copies the list into the shared buffer, so the local array may go out of
      // scope.
      return FillOverflow(list);
    }
    default: return {};
  }
}

// The value of a table entry 1-112; endsLine cleared by the macros that
// produce nothing.
std::string MacroValue(std::uint8_t id, bool& endsLine) {
  const ToBeRepRec& it = S.Item;
  // A value is worked out even while output is suppressed. The macros that change something
  // therefore test this themselves, here or in the function they call.
  const bool suppressed = TemplateOutputSuppressed();
  auto nothing = [&]() {
    endsLine = false;
    return std::string();
  };
  switch (id) {
    case mAKATOUSE: return NumToStr(S.AkaIndex);
    case mSYSTEMNAME: return Setup.SystemName.str();
    case mSYSOPNAME: return Setup.SysopName.str();
    case mPHONELINE1: return Setup.PhoneLine1.str();
    case mPHONELINE2: return Setup.PhoneLine2.str();
    case mPHONELINE3: return Setup.PhoneLine3.str();
    case mLOCATION: return Setup.Location.str();
    case mFLAGS: return Setup.NodelistFlags.str();
    case mBAUD: return Setup.Baud.str();
    case mPRGVERSION: return VersionText();
    case mDAYNR: return NumToStr(S.Now.Day.get());
    case mDAY: return S.Weekday < 7 ? Setup.LongDayNames[S.Weekday].str() : std::string();
    case mMONTHNR: return NumToStr(S.Now.Month.get());
    case mMONTH: {
      const int m = S.Now.Month.get();
      return m >= 1 && m <= 12 ? Setup.LongMonthNames[m - 1].str() : std::string();
    }
    case mYEAR: return NumToStr(S.Now.Year.get());
    case mHOUR: return NumToStr(S.Now.Hour.get());
    case mMIN: return NumToStr(S.Now.Min.get());
    // Asks the clock at the moment of expansion, as @FILEAGE does, while the date and time macros
    // around it show S.Now.
    case mDAYOFYEAR: return NumToStr(DayOfYear(GetCurrentFileTime()));
    case mCOOKIE:
      // The macro has no text of its own; it only sets CookieActive from the result of ReadCookie.
      if (!suppressed) S.CookieActive = ReadCookie();
      return nothing();
    // Block begins and ends are passed on even while output is suppressed; leaving one out would
    // put the block nesting out of step with the template's END macros.
    case mAREABEGIN: BeginTemplateBlock(tbArea); return nothing();
    case mFILEBEGIN: BeginTemplateBlock(tbFile); return nothing();
    case mGROUPBEGIN: BeginTemplateBlock(tbGroup); return nothing();
    case mBILLBEGIN: BeginTemplateBlock(tbBill); return nothing();
    case mREQUESTBEGIN: BeginTemplateBlock(tbRequest); return nothing();
    case mPENDINGBEGIN: BeginTemplateBlock(tbPending); return nothing();
    case mCONFBEGIN: BeginTemplateBlock(tbConf); return nothing();
    case mEND: EndTemplateBlock(); return nothing();
    case mELSE:
      if (ElseTemplateTest()) return nothing();
      return {};  // with no TEST open it ends its line
    case mOVERFLOW: return OverflowLine(endsLine);
    case mBLOCKBYTES: return S.BlockTotalsOn ? TurboIntToGroupedStr(S.BlockBytes) : std::string();
    case mBLOCKKB: return S.BlockTotalsOn ? TurboIntToGroupedStr(S.BlockKB) : std::string();
    case mBLOCKFILES: return S.BlockTotalsOn ? NumToStrSep(static_cast<std::int32_t>(S.BlockFiles)) : std::string();
    case mTOTALBYTES: return TurboIntToGroupedStr(S.TotalBytes);
    case mTOTALKB: return TurboIntToGroupedStr(S.TotalKB);
    case mTOTALFILES: return NumToStrSep(static_cast<std::int32_t>(S.FileCount));
    case mFILECOST: CountCost(); return RealToStr(it.Cost);
    case mFILENAME: CountFile(); return it.FileName.str();
    // The same field as @FILENAME, but without counting the file.
    case mREQUESTNAME: return it.FileName.str();
    case mFILEDESC: return FillOverflow(ItemDescription());
    // Unlike @FILEDESC this leaves the overflow text alone; what goes beyond one value is cut off
    // in SimpleValue.
    case mREQUESTERR: return TextToStr(ItemDescription());
    case mFILESIZE: return NumToStrSep(it.Size.get());
    case mFILESIZEKB: return NumToStrSep(static_cast<std::int32_t>(ItemSize() / 1023 + 1));
    case mFILEDATE: return FileDateText(static_cast<DateType>(Setup.DateFormat), it.FileDate.get());
    case mFILETIME: {
      const VDDateTime dt = ItemDate();
      return ZeroPad2(dt.Hour) + ":" + ZeroPad2(dt.Min) + ":" + ZeroPad2(dt.Sec);
    }
    case mFILEYEAR: return NumToStr(ItemDate().Year.get());
    case mFILEMONTH: return NumToStr(ItemDate().Month.get());
    case mFILEDAY: return NumToStr(ItemDate().Day.get());
    case mFILEHOUR: return NumToStr(ItemDate().Hour.get());
    case mFILEMIN: return NumToStr(ItemDate().Min.get());
    case mFILEAGE: return NumToStr(DaysBetweenFileTimes(GetCurrentFileTime(), it.FileDate.get()));
    case mFILEORIGIN: return NetAddressToStr(it.Origin);
    case mFILEFROM: return NetAddressToStr(it.From);
    case mFILECRC: return HexLong(static_cast<std::uint32_t>(it.Crc.get()));
    case mFILEREPLACE: return it.ReplacesName.str();
    case mFILEMAGIC: return it.MagicName.str();
    case mFILEECHO:
    case mCONFERENCE: return it.Area.str();
    case mGROUP: return NumToStr(it.Group);
    case mGROUPNAME: return GroupName(it.Group);
    case mECHODESC:
    case mCONFDESC: return it.AreaDesc.str();
    case mECHOSTAT:  // a status the caller did not set shows nothing, never a NUL
      return S.EchoStat.Status ? std::string(1, S.EchoStat.Status) : std::string();
    case mAVGFILES: return S.EchoStat.AvgFiles.str();
    case mAVGKB: return S.EchoStat.AvgKB.str();
    case mMSGTO: return S.MsgTo;
    case mMSGFROM: return S.MsgFrom;
    case mMSGSUBJECT: return S.MsgSubject;
    case mMSGTOAKA: return NetAddressToStr(S.AkaAddress);
    case mFILTERDESC: FilterDescription(ControlAndHighChars()); return nothing();
    case mFILTERCR: FilterDescription(MakeCharSet("\r\n")); return nothing();
    case mFILTERANSI:
      if (!suppressed) DeleteTextMatches(ItemDescription(), "\x1B*[mDHJK]");
      return nothing();
    // This macro, CLOSEOUTPUT and CLEAROVERFLOW give an empty text but keep endsLine, so a line
    // that ends with one of them still gets its CR.
    case mNOMSGOUTPUT:
      if (!suppressed) S.NoMsgOutput = true;
      return {};
    case mCLOSEOUTPUT:
      if (!suppressed) CloseTemplateOutput();
      return {};
    case mCLEAROVERFLOW:
      if (!suppressed) {
        ClearOverflow();
        S.OverflowLines = 0;
        g_unclaimedShown.reset();
      }
      return {};
    // Holds only until the next call of Expand, which clears it first; ForceBreak is not cleared
    // in this way.
    case mALLOWBREAK: AllowBreak = !suppressed; return nothing();
    case mFORCEBREAK:
      if (!suppressed) ForceBreak = true;
      return nothing();
    case mBILLSUBTOTAL: return S.BillTotalsOn ? RealToStr(S.BillTotal) : std::string();
    case mBILLTOTAL: return BillTotal();
    case mUNITCOST: return RealToStr(it.UnitCost);
    case mUNITSIZE: return it.UnitSize == 0 ? "100kb" : it.UnitSize == 1 ? "1024kb" : "file";
    case mINVOICENR: return NumToStr(Setup.InvoiceNumber.get());
    case mPASSTHRU: return it.PassThru ? "Yes" : "No";
    case mPRGNAME: return "VELDRA";
    case mDOWNTIME: return RealToStr(it.DownTime);
    case mDESTDIR:
    case mRAIDLEVEL:
    case mRAIDFLAGS:
    case mSYSTEMS: return EchoValue(id);
    // Numbers without a case here are the node macros.
    default: return NodeValue(id);
  }
}

// A simple macro's value; unknown set (and the marker given) when the name
// names neither a macro nor a variable.
std::string SimpleValue(std::string_view name, bool& endsLine, bool& unknown) {
  if (!name.empty() && name[0] == '@') name.remove_prefix(1);
  // Cut before the lookup, because variable names are stored cut to the same length.
  const std::string n = Cut(name, kTemplateVarNameMax);
  const std::uint8_t id = FindMacro(n);
  std::string v;
  bool fromVariable = false;
  // A table macro hides a variable of the same name, and a caller variable hides an assigned one.
  // A function macro written without parentheses has a number above the simple ones and is looked
  // up as a variable. An empty caller variable counts as missing, while an assigned variable may
  // be empty.
  if (id >= 1 && id <= kTemplateSimpleMacroCount && id != mINCLUDEAPL) {
    v = MacroValue(id, endsLine);
  } else if (v = GetTemplateVar(n); !v.empty()) {
    fromVariable = true;
  } else if (const std::uint8_t k = FindTemplateVar(n); k > 0) {
    v = S.AssignVars[k - 1].Value;
    fromVariable = true;
  } else {
    unknown = true;
    v = std::string(1, kTemplateUnknownMarker);
  }
  // ForceOverflow may outlive only the two macros that fill the overflow text. Left standing after
  // another value, it would make a surrounding JUST remove that value's length from a text it
  // never came from.
  if (id != mFILEDESC && id != mSYSTEMS) S.ForceOverflow = false;
  // Variables keep their byte 255 at this point; only values from the table are changed.
  if (!fromVariable && !unknown)
    for (char& c : v)
      if (c == '\xFF') c = ' ';
  return Cut(v, kMaxValue);
}

// ---- Function macros ----

std::string AsWritten(std::string_view macro, bool atEnd) {
  std::string r = Cut(macro, kMaxValue);
  if (atEnd) r += kCR;
  return r;
}

// Declared ahead because arguments can be macros themselves, so the argument helpers and Expand
// call each other.
std::string Expand(std::string_view macro, bool atEnd, bool keepMarker);

// Splits an argument text into at most five arguments of at most 80
// characters. A macro argument with parentheses runs to its closing one and
// a double-quoted argument to its closing quote, commas inside included.
std::vector<std::string> SplitArguments(std::string_view rest) {
  std::vector<std::string> args;
  bool afterComma = false;
  // Stops after four arguments so that everything left becomes the fifth, commas included:
  // "a,b,c,d,e,f" ends with "e,f".
  while (rest.find(',') != std::string_view::npos && args.size() < kMaxArguments - 1) {
    std::size_t len = 0;
    const std::size_t comma = rest.find(',');
    const std::size_t paren = rest.find('(');
    // The parenthesis must come before the first comma, or it belongs to a later argument. From
    // "@COPY(@FILENAME,1,8),L,10" this takes "@COPY(@FILENAME,1,8)" as one argument.
    if (!rest.empty() && rest[0] == '@' && paren != std::string_view::npos && paren < comma) {
      int depth = 0;
      // An argument whose parenthesis is never closed takes all of the remaining text.
      len = rest.size();
      for (std::size_t i = paren; i < rest.size(); ++i) {
        if (rest[i] == '(') ++depth;
        if (rest[i] == ')' && --depth == 0) {
          len = i + 1;
          break;
        }
      }
    } else if (!rest.empty() && rest[0] == '"') {
      const std::size_t q = rest.find('"', 1);
      len = q == std::string_view::npos ? rest.size() : q + 1;
    } else {
      len = comma;
    }
    args.push_back(Cut(rest.substr(0, len), kMaxArgument));
    // Remembers a comma at the very end, so that "A," gives two arguments, the second one empty,
    // while an empty text gives none.
    afterComma = len < rest.size() && rest[len] == ',';
    rest.remove_prefix(len < rest.size() ? len + 1 : rest.size());
  }
  if (!rest.empty() || afterComma) args.push_back(Cut(rest, kMaxArgument));
  return args;
}

bool HasMarker(const std::string& v) { return !v.empty() && v[0] == kTemplateUnknownMarker; }

std::optional<std::string> Expanded(const std::string& arg) {
  // Asks for the marker instead of the macro as written, so that an unknown macro inside an
  // argument makes the whole function macro fail and appear as written.
  std::string v = Expand(arg, false, true);
  if (HasMarker(v)) return std::nullopt;
  return v;
}

// The length test keeps a single quote character from counting as both the opening and the closing
// one.
bool DoubleQuoted(const std::string& s) { return s.size() >= 2 && s.front() == '"' && s.back() == '"'; }

std::optional<std::string> QuoteStripped(const std::string& arg) {
  // Quotes are looked at first, so a quoted macro name is plain text and is not expanded.
  if (DoubleQuoted(arg)) return arg.substr(1, arg.size() - 2);
  if (!arg.empty() && arg[0] == '@') return Expanded(arg);
  if (HasMarker(arg)) return std::nullopt;
  return arg;
}

// An unsigned decimal 0-255 and nothing else.
std::optional<std::uint8_t> ByteNumber(std::string_view s) {
  // At most three digits are read, so the sum cannot overflow: "010" gives 10, but "0010" is
  // refused.
  if (s.empty() || s.size() > 3) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

std::optional<std::uint8_t> Number(const std::string& arg) {
  if (!arg.empty() && arg[0] == '@') {
    const auto v = Expanded(arg);
    if (!v) return std::nullopt;
    return ByteNumber(*v);
  }
  return ByteNumber(arg);
}

bool IsR(const std::string& s) { return s == "R" || s == "r"; }

// Whole-text readings for ADD and SUB: blanks in front and a sign allowed.
bool ReadsAsLong(std::string_view s, std::int32_t& out) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    // Leaving the loop here keeps v from overflowing on a long row of digits. 2147483648 itself
    // must pass, because with a minus sign it is the lowest valid number; without one the test
    // below refuses it.
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > 2147483647LL) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

bool ReadsAsReal(std::string_view s, double& out) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  std::size_t j = i;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
  std::size_t digits = 0;
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  while (j < s.size() && isDigit(s[j])) ++j, ++digits;
  if (j < s.size() && s[j] == '.') {
    ++j;
    while (j < s.size() && isDigit(s[j])) ++j, ++digits;
  }
  // A digit is needed on either side of the point: "5." and ".5" are read, a lone "." is not.
  if (digits == 0) return false;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    ++j;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    std::size_t expDigits = 0;
    while (j < s.size() && isDigit(s[j])) ++j, ++expDigits;
    // An "e" without digits after it makes the whole text invalid, so "12e" is no number.
    if (expDigits == 0) return false;
  }
  if (j != s.size()) return false;
  out = StrToReal(s.substr(i));
  return true;
}

template <typename T, typename Reader>
bool ReadNumber(const std::string& s, T& out, Reader read) {
  std::string plain = s;
  // Grouped numbers such as "12,345" can be used in calculations, since the commas are taken out
  // before reading.
  RemoveChar(plain, ',');
  return read(plain, out) || read(s, out);
}

void Arithmetic(TemplateVar& var, const std::string& value, bool add) {
  // Real arithmetic needs a point in both numbers. Otherwise both must read as whole numbers, as
  // with "10" and "5", which add to "15".
  if (var.Value.find('.') != std::string::npos && value.find('.') != std::string::npos) {
    double a = 0, b = 0;
    if (ReadNumber(var.Value, a, ReadsAsReal) && ReadNumber(value, b, ReadsAsReal)) {
      var.Value = RealToStr(add ? a + b : a - b);
      return;
    }
  }
  std::int32_t a = 0, b = 0;
  if (ReadNumber(var.Value, a, ReadsAsLong) && ReadNumber(value, b, ReadsAsLong)) {
    const std::int64_t r = add ? static_cast<std::int64_t>(a) + b : static_cast<std::int64_t>(a) - b;
    // The sum is worked out in 64 bits and then wraps to 32: 2147483647 plus 1 gives -2147483648.
    var.Value = NumToStr(static_cast<std::int32_t>(static_cast<std::uint32_t>(r)));
    return;
  }
  // When the texts are not two numbers of one kind, ADD joins them, so "10" and "x" give "10x";
  // SUB leaves the variable as it was.
  if (add) var.Value = Cut(var.Value + value, kMaxValue);
}

// A file argument: a name that came from a macro may carry outside text, so
// it must be a bare name and is looked for in the template directory.
std::optional<std::string> FilePath(const std::string& arg, const std::string& value) {
  // Tests the argument as the template has it and not the expanded value, since only the former
  // tells where the name came from.
  if (!arg.empty() && arg[0] == '@') {
    if (!IsBareFileName(value)) return std::nullopt;
    return TemplateDirFile(value);
  }
  return ResolveFileName(value);
}

std::string WithEnd(std::string v, bool atEnd) {
  // The cut comes before the CR, which would otherwise be lost from a full value.
  v = Cut(v, kMaxValue);
  if (atEnd) v += kCR;
  return v;
}

using Args = std::vector<std::string>;
using Result = std::optional<std::string>;

Result Just(const Args& a, bool atEnd) {
  // The arguments are the value, L or R, the width, the fill character and R for a hard cut. Their
  // form is checked before the value is expanded, because expanding may already count a file.
  if (a.size() < 3 || a.size() > 5) return std::nullopt;
  const std::string align = UpperStr(a[1]);
  if (align != "L" && align != "R") return std::nullopt;
  if (a.size() == 5 && !IsR(a[4])) return std::nullopt;
  const auto value = Expanded(a[0]);
  const auto width = Number(a[2]);
  if (!value || !width) return std::nullopt;
  const char fill = a.size() >= 4 && !a[3].empty() ? a[3][0] : ' ';
  const std::string v = WrapForOverflow(*value, *width, a.size() == 5, 0, fill, align[0]);
  return WithEnd(align == "L" ? PadRight(v, *width, fill) : PadLeft(v, *width, fill), atEnd);
}

Result Center(const Args& a, bool atEnd) {
  if (a.size() < 2 || a.size() > 4) return std::nullopt;
  if (a.size() == 4 && !IsR(a[3])) return std::nullopt;
  const auto value = Expanded(a[0]);
  const auto width = Number(a[1]);
  if (!value || !width) return std::nullopt;
  const char fill = a.size() >= 3 && !a[2].empty() ? a[2][0] : ' ';
  std::string v = WrapForOverflow(*value, *width, a.size() == 4, 1, fill, 'L');
  // WrapForOverflow leaves the value whole when the width is 0; without this cut the unsigned
  // subtraction below would wrap round to a huge count.
  if (v.size() > *width) v.resize(*width);
  const std::size_t before = (*width - v.size()) / 2;
  return WithEnd(std::string(before, fill) + v + std::string(*width - before - v.size(), fill), atEnd);
}

// COPY shows exactly its length; what follows in the value goes on in the
// @OVERFLOW lines, so no character is lost between them.
Result Copy(const Args& a, bool atEnd) {
  if (a.size() < 2 || a.size() > 4) return std::nullopt;
  // The R is accepted but changes nothing, as COPY cuts at its length in any case.
  if (a.size() == 4 && !IsR(a[3])) return std::nullopt;
  auto value = Expanded(a[0]);
  const auto start = Number(a[1]);
  if (!value || !start) return std::nullopt;
  // Expanded returns a quoted text with its quotes, so they come off here, before positions are
  // counted.
  if (DoubleQuoted(a[0])) *value = value->substr(1, value->size() - 2);
  std::size_t length = value->size();
  if (a.size() >= 3) {
    const auto n = Number(a[2]);
    if (!n) return std::nullopt;
    length = *n;
  }
  // Start counts from 1, and 0 means the same as 1. From "ABCDEFGH", start 3 and length 4 give
  // first = 2 and end = 6: "CDEF" is shown and "GH" goes on in the overflow lines.
  const std::size_t first = *start == 0 ? 0 : *start - 1u;
  const std::size_t end = first + length;  // index of the first character not shown
  if (end < value->size() || S.ForceOverflow) {
    S.OverflowLines = 0;
    // Counts from the beginning of the value, so the characters in front of start are dropped and
    // do not turn up in an @OVERFLOW line.
    const std::size_t taken = end < value->size() ? end : value->size();
    if (S.ForceOverflow || !OverflowEmpty()) {
      RemoveShownFromOverflow(taken);  // the value came from the overflow text
    } else {
      SetOverflowText(std::string_view(*value).substr(taken));
    }
    SetOverflowLayout(2, static_cast<std::uint8_t>(length), ' ', 'L', *start);
  }
  std::string shown = first < value->size() ? value->substr(first, length) : std::string();
  return WithEnd(shown, atEnd);
}

// TEST always opens an entry while there is room, so that its END closes
// it; one whose arguments cannot be read is shown as written and suppresses
// nothing of its own.
Result Test(const Args& a, bool suppressed) {
  if (S.TestDepth >= kTemplateMaxTests) return std::nullopt;
  if (suppressed) {
    // The arguments are not expanded inside suppressed text, but the entry is still needed;
    // without it, this TEST's END would close an outer one.
    PushTemplateTest(true);
    return std::string();
  }
  bool valid = a.size() == 3 && (a[1] == "=" || a[1] == "<>" || a[1] == "<" || a[1] == ">");
  bool holds = true;
  if (valid) {
    // A condition such as a test on @FILENAME must not count the file or its cost. The old setting
    // is put back afterwards, since the caller may have turned counting off itself.
    const bool counting = S.CountingOff;
    S.CountingOff = true;
    const auto x = QuoteStripped(a[0]);
    const auto y = QuoteStripped(a[2]);
    S.CountingOff = counting;
    valid = x && y;
    if (valid) {
      // Compares as text without regard to case, not as numbers: "10" is less than "9" because "1"
      // comes before "9".
      const int c = UpperStr(*x).compare(UpperStr(*y));
      const std::string& op = a[1];
      holds = op == "=" ? c == 0 : op == "<>" ? c != 0 : op == "<" ? c < 0 : c > 0;
    }
  }
  // The arguments may have opened entries of their own.
  if (!PushTemplateTest(!holds) || !valid) return std::nullopt;
  return std::string();
}

Result Assign(const Args& a) {
  if (a.size() != 2 || S.AssignVars.size() >= kTemplateMaxAssignVars) return std::nullopt;
  std::string value = a[1];
  // ASSIGN accepts single quotes too, as long as both ends match.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  } else if (!value.empty() && value[0] == '@') {
    // The macro is expanded once, now; the variable keeps that value even when the macro would
    // later give another.
    const auto v = Expanded(value);
    if (!v) return std::nullopt;
    value = *v;
  }
  // Stored in upper case because Expand turns a macro name to upper case before it is looked up.
  AssignTemplateVar(UpperStr(a[0]), value);
  return std::string();
}

Result Include(const Args& a) {
  if (a.size() != 1) return std::nullopt;
  const auto file = Expanded(a[0]);
  if (!file) return std::nullopt;
  const auto path = FilePath(a[0], *file);
  if (!path) return std::nullopt;
  // The file's text is not returned here. When it cannot be opened, the macro gives an empty text
  // and no message.
  S.IncludeActive = OpenTemplateInclude(*path);
  return std::string();
}

Result AddSub(const Args& a, bool add) {
  if (a.size() != 2) return std::nullopt;
  const std::uint8_t k = FindTemplateVar(UpperStr(a[0]));
  // The variable must exist already; ADD and SUB do not create one. The number stays valid while
  // the value is expanded, even if that assigns a new variable, because new ones go to the end.
  if (k == 0) return std::nullopt;
  const auto value = QuoteStripped(a[1]);
  if (!value) return std::nullopt;
  Arithmetic(S.AssignVars[k - 1], *value, add);
  return std::string();
}

Result PosOf(const Args& a) {
  if (a.size() != 2) return std::nullopt;
  const auto text = Expanded(a[0]);
  if (!text || text->empty()) return std::nullopt;
  std::optional<std::string> search;
  if (DoubleQuoted(a[1])) search = a[1].substr(1, a[1].size() - 2);
  else if (!a[1].empty() && a[1][0] == '@') search = Expanded(a[1]);
  else search = a[1];
  if (!search) return std::nullopt;
  // The position counts from 0, while the start of COPY counts from 1: a "." in the value
  // "ABC.ZIP" is found at 3. Case is ignored, and an empty search text gives "NIL" like one that
  // is not found.
  const std::size_t p = search->empty() ? std::string::npos : UpperStr(*text).find(UpperStr(*search));
  return p == std::string::npos ? std::string("NIL") : NumToStr(static_cast<std::int32_t>(p));
}

Result OpenOutput(const Args& a) {
  // Only one output file can be open at a time; a second OPENOUTPUT before a CLOSEOUTPUT is shown
  // as written.
  if (a.size() != 2 || S.OutputOpen) return std::nullopt;
  const std::string mode = UpperStr(a[1]);
  if (mode != "REWRITE" && mode != "APPEND") return std::nullopt;
  const auto file = Expanded(a[0]);
  if (!file || file->empty()) return std::nullopt;
  const std::string failed = Cut("Error opening " + *file + " for output", kMaxValue);
  const auto path = FilePath(a[0], *file);
  // A file that will not open puts this message into the text, whereas wrong arguments show the
  // macro as written.
  if (!path || !OpenTemplateOutput(*path, mode == "APPEND")) return failed;
  return std::string();
}

Result SetOverflowLimit(const Args& a) {
  if (a.size() != 1) return std::nullopt;
  const auto v = QuoteStripped(a[0]);
  if (!v) return std::nullopt;
  const auto n = ByteNumber(*v);
  if (!n) return std::nullopt;
  // A limit of 0 works like 1, because OverflowLine counts its line before it compares.
  S.OverflowLimit = *n;
  return std::string();
}

Result ChangeCase(const Args& a, std::uint8_t fn, bool atEnd) {
  if (a.size() != 1) return std::nullopt;
  const auto v = QuoteStripped(a[0]);
  if (!v) return std::nullopt;
  std::string r = fn == fUPPERCASE ? UpperStr(*v) : LowerStr(*v);
  // Only the very first character is raised, after everything has been lowered: "hELLO wORLD"
  // becomes "Hello world".
  if (fn == fCAPITALIZE && !r.empty()) r[0] = UpCase(r[0]);
  return WithEnd(r, atEnd);
}

std::string ExpandFunction(std::string_view macro, std::string_view t, std::size_t paren, bool atEnd) {
  const std::string name = Cut(UpperStr(t.substr(0, paren)), kTemplateVarNameMax);
  // Leaves out both outer parentheses: for "LEN(AB)" the opening one is at 3 and the length is 7 -
  // 3 - 2 = 2.
  const Args args = SplitArguments(t.substr(paren + 1, t.size() - paren - 2));
  const std::uint8_t fn = FindFunctionMacro(name);
  const bool suppressed = TemplateOutputSuppressed();
  // TEST is handled before the check on suppression, because it must open its entry even in
  // suppressed text. All other function macros are skipped there, together with whatever they
  // would change.
  if (fn == fTEST) {
    const Result r = Test(args, suppressed);
    if (suppressed) return {};
    return r ? *r : AsWritten(macro, atEnd);
  }
  if (suppressed) return {};
  Result r;
  switch (fn) {
    case fJUST: r = Just(args, atEnd); break;
    case fCENTER: r = Center(args, atEnd); break;
    case fCOPY: r = Copy(args, atEnd); break;
    // The macros that set something rather than show it are not given atEnd, so a line ending in
    // one gets no CR from them.
    case fASSIGN: r = Assign(args); break;
    case fINCLUDE: r = Include(args); break;
    case fADD: r = AddSub(args, true); break;
    case fSUB: r = AddSub(args, false); break;
    case fPOS: r = PosOf(args); break;
    case fLEN: {
      const auto v = args.size() == 1 ? QuoteStripped(args[0]) : std::nullopt;
      if (v) r = NumToStr(static_cast<std::int32_t>(v->size()));
      break;
    }
    case fOPENOUTPUT: r = OpenOutput(args); break;
    case fSETOFLIMIT: r = SetOverflowLimit(args); break;
    case fUPPERCASE:
    case fLOWERCASE:
    case fCAPITALIZE: r = ChangeCase(args, fn, atEnd); break;
    default: break;
  }
  // An unknown name and arguments that could not be used end up here alike, which lets the sysop
  // see the faulty macro in the output.
  return r ? *r : AsWritten(macro, atEnd);
}

std::string Expand(std::string_view macro, bool atEnd, bool keepMarker) {
  // Done for nested macros too, so AllowBreak is true only if the last macro expanded was an
  // active @ALLOWBREAK.
  AllowBreak = false;
  if (macro.empty() || macro[0] != '@') return std::string(macro);
  const std::string_view t = macro.substr(1);
  const std::size_t paren = t.find('(');
  // Without a ")" as its last character the macro is treated as a simple one, parenthesis and all.
  if (paren != std::string_view::npos && t.back() == ')') return ExpandFunction(macro, t, paren, atEnd);
  bool endsLine = atEnd, unknown = false;
  std::string v = SimpleValue(UpperStr(t), endsLine, unknown);
  if (unknown) return keepMarker ? v : AsWritten(macro, atEnd);
  if (endsLine) v += kCR;
  return v;
}

}  // namespace

std::string ExpandFunctionMacro(std::string_view macro, bool atEnd) {
  std::string r = Expand(macro, atEnd, false);
  // Comes after the whole macro is expanded, not inside Expand, because a surrounding JUST, CENTER
  // or COPY needs the shown part still in front of the overflow text.
  ClaimShownOverflow();
  return r;
}

// The name must come in upper case, as it is not converted here. An unknown name gives the marker,
// and a long @FILEDESC or @SYSTEMS keeps its first line in the overflow text, since nothing claims
// it here.
std::string ExpandMacro(std::string_view name) {
  bool endsLine = false, unknown = false;
  return SimpleValue(name, endsLine, unknown);
}

std::uint8_t FindFunctionMacro(std::string_view name) {
  const std::uint8_t id = FindMacro(name);
  // The 112 simple macros come first, so JUST at 113 becomes 1; the name of a simple macro gives 0
  // like an unknown one.
  return id > kTemplateSimpleMacroCount ? static_cast<std::uint8_t>(id - kTemplateSimpleMacroCount) : 0;
}

bool AssignTemplateVar(std::string_view name, std::string_view value) {
  if (!name.empty() && name[0] == '@') name.remove_prefix(1);
  const std::string n = Cut(name, kTemplateVarNameMax);
  // The name is cut before the search, so two names that differ only after the cut are one
  // variable, and the later value replaces the earlier.
  if (const std::uint8_t k = FindTemplateVar(n); k > 0) {
    S.AssignVars[k - 1].Value = Cut(value, kMaxValue);
  } else if (S.AssignVars.size() < kTemplateMaxAssignVars) {
    S.AssignVars.push_back(TemplateVar{n, Cut(value, kMaxValue)});
  }
  return true;
}

// Gives the position counted from 1, with 0 for not found, so callers subtract 1. The comparison
// is exact, so the name has to be in upper case as ASSIGN stores it.
std::uint8_t FindTemplateVar(std::string_view name) {
  if (!name.empty() && name[0] == '@') name.remove_prefix(1);
  for (std::size_t i = 0; i < S.AssignVars.size(); ++i)
    if (S.AssignVars[i].Name == name) return static_cast<std::uint8_t>(i + 1);
  return 0;
}

std::string GroupSetText(const GroupArray& set) { return ByteSetToStr(set); }

void SystemsListText(char* text) {
  text[0] = 0;
  const FileMGRrec* echo = CurFileEcho.get();
  if (!echo) return;
  // A setting of 0 means no limit of its own, and the full link table is searched.
  const int n = Setup.MaxLinksPerArea == 0 ? kMaxExports : Setup.MaxLinksPerArea;
  for (int i = 1; i <= n; ++i) {
    const netaddress& a = echo->Links.at(i).address;
    // The links are read up to the first one with zone 0, which ends the list.
    if (a.zone.get() == 0) break;
    const std::string addr = Cut(NetAddressToStr(a), 25);
    // The blank between two addresses also gives the line breaking a place to cut, so an address
    // is not split while a blank is in reach.
    AppendToText(text, text[0] ? " " + addr : addr, kStringRecordLimit);
  }
}

std::uint8_t LastBlankAtOrBefore(std::string_view line, std::uint8_t column) {
  std::size_t i = column < line.size() ? column : line.size();
  for (; i >= 1; --i)
    if (line[i - 1] == ' ') return static_cast<std::uint8_t>(i);
  // Also returned when there is no blank, so the result alone does not tell the two cases apart; a
  // caller that needs to know looks at the character in that column. "ab cd" with column 4 gives
  // 3, and so does "abcd" with column 3.
  return column;
}

}  // namespace veldra
