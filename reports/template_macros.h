#pragma once
// The macro vocabulary of report templates: 112 simple macros (@FILENAME),
// 15 function macros with arguments (@JUST(@FILENAME,L,12)), the template's
// own @ASSIGN variables, the wrapping of long values onto @OVERFLOW lines and
// the counters that reports show. Names are case-insensitive. The engine
// (template_engine) hands each macro it finds to ExpandFunctionMacro; the
// value returned is the piece that takes the macro's place.
//
// A macro that is unknown, or a function whose arguments do not fit (count,
// a width that is no number 0-255, an alignment other than L or R, a further
// flag other than R, an argument naming an unknown macro, a full @ASSIGN
// table, ADD or SUB of an unknown variable, a second @OPENOUTPUT), is output
// exactly as written. Values are at most 255 characters, arguments 80.
//
// Function macros and their arguments (value, text: expanded; "quoted": a
// double-quoted argument loses its quotes and is not expanded, "@..." is
// expanded, anything else taken as written; n: a number 0-255):
//   JUST(value, L|R, width [, fill [, R]])  CENTER(value, width [, fill [, R]])
//   COPY(value, start [, length [, R]])     TEST(quoted, = <> < >, quoted)
//   ASSIGN(name, value)  ADD(name, quoted)  SUB(name, quoted)  INCLUDE(file)
//   POS(text, search)    LEN(quoted)        OPENOUTPUT(file, REWRITE|APPEND)
//   SETOFLIMIT(quoted)   UPPERCASE(quoted)  LOWERCASE(quoted)  CAPITALIZE(quoted)
// A final R to JUST and CENTER cuts a long value at the width instead of at
// the last blank. @INCLUDE and @OPENOUTPUT of a name that came from a macro
// (it may carry a file name, tag or request from outside) take only a bare
// name, in the template directory.
//
// Continuation lines: @FILEDESC and @SYSTEMS put their whole text into the
// overflow buffer; JUST, CENTER and COPY around them show what fits and keep
// the rest, and each later template line holding @OVERFLOW shows the next
// piece laid out the same way, the line being read again until the text is
// used up or @SETOFLIMIT lines were shown. COPY shows exactly its length and
// its continuation lines go on right after what it showed.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/byteset.h"

namespace veldra {

// The value of a simple macro that names nothing: never output (the macro
// is shown as written instead); function arguments holding it fail.
inline constexpr char kTemplateUnknownMarker = '\xFF';

inline constexpr std::size_t kTemplateMacroCount = 127;
inline constexpr std::size_t kTemplateSimpleMacroCount = 112;
// In table order: entries 1-112 simple macros, 113-127 function macros.
extern const std::array<std::string_view, kTemplateMacroCount> TemplateMacroNames;

// The one entry for every macro ("@" first); literal text (no "@") comes
// back unchanged. atEnd: the macro ends its template line, so a macro that
// produces output ends the output line (CR).
std::string ExpandFunctionMacro(std::string_view macro, bool atEnd);

// ---- For tests ----

// The value of a simple macro (upper-cased name, a leading "@" dropped), or
// the unknown marker.
std::string ExpandMacro(std::string_view name);
// 1-15 for JUST ... CAPITALIZE, 0 for any other name.
std::uint8_t FindFunctionMacro(std::string_view name);
// 1-20, 0 when there is no such variable (a leading "@" ignored).
std::uint8_t FindTemplateVar(std::string_view name);
// The ByteSet text form ("1,3,5..9").
std::string GroupSetText(const GroupArray& set);
// The current fileecho's connected systems, addresses cut to 25 characters
// and separated by one blank, into a buffer of 2001 bytes; an address that
// would not fit below 2001 characters is left out.
void SystemsListText(char* text);
// The 1-based position of the last blank at or before column, or column
// itself when there is none.
std::uint8_t LastBlankAtOrBefore(std::string_view line, std::uint8_t column);

}  // namespace veldra
