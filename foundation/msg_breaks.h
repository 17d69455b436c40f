#pragma once
// The two part-break flags of a message being written. The template macros
// @ALLOWBREAK and @FORCEBREAK set them while a template line is expanded; the
// writer of the message work file reads them when it decides where a long
// message is split into parts, and clears both whenever it writes a break.
// They are the only state that the message bases and the report templates
// share, so they live here, below both.
namespace veldra {

inline bool AllowBreak = false;  // a break may come at the next line end
inline bool ForceBreak = false;  // a break comes after the current line

inline void ResetMsgBreaksForTests() {
  AllowBreak = false;
  ForceBreak = false;
}

}  // namespace veldra
