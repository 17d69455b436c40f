#pragma once
// The report-template engine. Every notice, AreaMgr reply, announcement,
// new-file report, FileFind reply, request report and bill is a template
// (NAME.apl in the setup's template directory, written by the sysop) whose
// macros ("@" words, expanded by template_macros) are turned into text piece
// by piece for the caller, who writes the pieces into its message work file
// or preview.
//
// One template at a time: the state is the one TemplateState
// (template_state.h), which the macros share.
//
// Calling order: LoadTemplate; then, with the shared flags, Item, EchoStat
// and caller variables set as needed, NextTemplateLine until it gives false;
// RestartTemplate before each further output of the same template (caller
// variables survive it); FreeTemplate when done.
//
// A piece is the text before a macro, the value of one macro, or the rest of
// a line; a piece ending in CR (13) ends an output line. A piece holds at
// most 255 characters of text and its CR.
//
// Template lines: ";" first is a comment (never output, not counted by the
// block check); a line holding "@INCLUDEAPL(name)" in any case is replaced at
// load time by the lines of that file (the rest of the line is lost); "@@" is
// a literal "@"; byte 255 comes out as a blank.
//
// Driving a repeat block (what every caller does): write pieces while
// NextTemplateLine gives true and the block entry at the level expected
// (TemplateBlockAt(1) for an outermost block, (2) for a FILE block inside an
// AREA block) is not Active. When it becomes Active, for each item: fill
// TemplateState.Item (and any current record its macros show), call
// LockTemplateBlocks(true) while repeating the innermost block, and write
// pieces until the entry is Ended; the next call restarts the block for the
// next item. After the last item clear the entry's Active (and unlock); the
// next call closes the block and goes on after its END. A block without items
// is passed over with CountingOff set: call NextTemplateLine without writing
// until the entry is Ended, then clear CountingOff and Active.
//
// The block check counts, per line that is not a comment, one when the
// upper-cased line contains any of "@AREABEGIN", "@GROUPBEGIN", "@FILEBEGIN",
// "@REQUESTBEGIN", "@BILLBEGIN", "@PENDINGBEGIN", "@CONFBEGIN", "@TEST", and
// minus one when it contains "@END". These are substring tests ("@TESTX" and
// "@ENDING" count too): existing templates are accepted or refused by exactly
// this rule, so it is kept.
//
// Read errors on COOKIE.DAT, on template and include files, and write errors
// on the @OPENOUTPUT file, after a successful open, throw RunTimeError.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/netaddr.h"
#include "reports/template_state.h"

namespace veldra {

// 0 loaded; 1 no line could be read; 2 the block check failed (the template
// has been released). Everything up to the last "/" or "\" of name is dropped,
// then a final ".apl" (these lower-case letters); the file is name + ".apl"
// in the setup's template directory, found whatever the case of its name.
std::uint8_t LoadTemplate(std::string_view name, std::uint8_t akaIndex, const netaddress& akaAddress,
                          std::string_view msgTo, std::string_view msgFrom, std::string_view msgSubject);
// 1 "Unable to open template", 2 "Syntax error: invalid number of @end macros
// in template", anything else "".
std::string TemplateErrorText(std::uint8_t code);
// False when the template is exhausted (piece empty); true otherwise, also
// with an empty piece.
bool NextTemplateLine(std::string& piece);
// Starts the next output from the first line; false when nothing is loaded.
bool RestartTemplate(std::uint8_t akaIndex, const netaddress& akaAddress, std::string_view msgTo,
                     std::string_view msgFrom, std::string_view msgSubject);
void FreeTemplate();
void LockTemplateBlocks(bool locked);
// Caller variables: names cut to 15, values to 255; a 100th new name is
// ignored. Callers define them in upper case (templates name them so).
void SetTemplateVar(std::string_view name, std::string_view value);

// The block entry of a nesting level, 1 the outermost.
BlockRecord& TemplateBlockAt(int level);

// ---- For tests ----

void ResetTemplateStateForTests();

}  // namespace veldra
