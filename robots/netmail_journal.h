#pragma once
// The journal of the netmail pass, "NETMAIL.JNL" in the setup directory (the
// journal module is foundation/job_journal.h). The pass holds it for its
// whole length: a second pass started meanwhile does nothing.
//
// A message copied into a packet for the mail packer (local netmail,
// transit mail for a pack-via system, mail for a holding directory) is
// recorded before the append, with its path and which file it is, the
// packet, and the packet's length and where the message goes in; then the
// append, and the message's end (erased or marked sent). The next pass,
// before it reads a folder, looks at each message that a killed pass left
// between the two records:
//   - the message is gone or is another file now: it was finished;
//   - the packet has grown by that message (its names and subject): the
//     append stands, and the pass finishes the message without copying it
//     again (the flow-file lines of its attaches only where missing);
//   - the packet ends inside a message there: it is cut back to its length
//     before the append; the message is then packed again as usual, as it
//     is when the packet did not grow.
//
// The message work files and temporary directories that killed runs left
// in the work directory ("<n>.TMP") are removed at the start, while no
// other job's run holds its journal; so are the work files of rewrites that
// the killed pass noted.
#include <string>

namespace veldra {

// Takes the journal at the start of the pass. False when another netmail
// pass holds it (logged): this pass then does nothing.
bool StartNetmailJournal();
// The journal keeps only messages still to be finished, and is released.
void EndNetmailJournal();
// Before the folders are read: what a killed pass left.
void RecoverNetmailPass();
// The pass's own work directory ("" without a journal).
std::string NetmailWorkDir();

// Around each message of the pass; finished: it was erased or marked sent.
void BeginNetmailMessage(const std::string& path);
void EndNetmailMessage(bool finished);

}  // namespace veldra
