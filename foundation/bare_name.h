#pragma once
// The checks of names that arrive from other systems or are handed on to
// them: file names (TIC files, packets, mails, archives, requests, template
// arguments built from them), which must stay inside the directory they are
// meant for, and e-mail addresses, which are written into mail headers and
// mail-client job files that other programs read and run.
#include <string_view>

namespace veldra {

// True for a bare file name: not empty, not "." or "..", and holding no "/",
// "\", "*", "?", ":" and no control character (0..31 and 127).
bool IsBareFileName(std::string_view name);

// True for a plain e-mail address: exactly one "@" with text on both sides,
// otherwise only ASCII letters, digits and ".-_+=", and no "-" in front (a job
// file hands the address to a mail program as an argument). Blanks, quotes,
// angle brackets, separators, control and shell characters are all refused.
bool IsPlainMailAddress(std::string_view address);

}  // namespace veldra
