#pragma once
// The TIC files this system writes: one per destination of a forwarded file,
// in the TIC outbound directory, under a name no other file there has.
//
// Names: "A", the day of the month as one base-32 digit (1-9, A-V), the six
// base-32 digits of the low 30 bits of the run's TIC counter, ".TIC"
// ("AK000001.TIC" on the 20th with counter 1). The counter is seeded once a
// run from the time of day (hour << 25, minute << 19, second << 13,
// hundredths << 8) and steps by one for every name tried.
//
// A TIC holds the link's password, so it is created new (never through an
// existing name) with mode 0640, written whole in one write with CR LF line
// ends, and removed again when that write fails: the outbound never holds
// half a TIC.
//
// The lines, in this order ("Advanced": the destination's TIC file mode is
// Advanced; "known Advanced": and the node is in the node list):
//   Area; Areadesc (Advanced); Release (when set); Origin; From; To (known
//   Advanced with a route-via address); Destination (known Advanced);
//   Replaces; Magic; File; Size; Cost (known Advanced, cost not 0, in
//   hundredths); Desc (the long description line by line for an unknown or
//   Normal node, else the short one); Ldesc (known Advanced); Crc; the
//   extra lines; Created by; the received Path lines; the own Path line;
//   Seenby lines; Pw (empty when the node is unknown or has none).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/exports.h"

namespace veldra {

// A 12-character name that no file in directory has and that is not
// reserved; "" when none was found within a bounded number of tries. The
// name returned is reserved from then on, so that a name taken before its
// TIC is written (the links of a file are named together) goes to no
// other link.
std::string MakeUniqueTicName(const std::string& directory);
// A name a journal holds for a link whose TIC may not be written yet;
// cleared at the start of each TIC run, with what the writer learnt of the
// modes its TICs are created with.
void ReserveTicName(const std::string& name);
void ClearReservedTicNames();
// The paths MakeUniqueTicName tries next, n of them, in the directory it was
// last called for, and the counter they start after (nothing before its
// first call). For a thread that looks them up ahead, so that the run's own
// look at a name no file has yet finds the answer in the kernel's cache;
// safe from any thread.
struct UpcomingTicNames {
  std::uint32_t after = 0;
  std::vector<std::string> paths;
};
UpcomingTicNames NextTicPaths(std::size_t n);

// What the forwarding step hands the writer for one destination. CurTic,
// CurFileEcho, CurNode and NodeFound describe the file and the destination.
struct TicWriteInput {
  std::uint8_t akaIndex = 0;                  // the own address that sends it
  const ExportArray_type2* list = nullptr;    // the forward list
  bool seenByFromList = false;                // seen-bys from the forward list
  std::string fileName;                       // the File line
  std::int64_t fileSize = 0;                  // the Size line
  // The TIC's name, when it was chosen before (a journal took it down for a
  // link that a killed run began): a file of that name is written anew.
  std::string name;
};

// Writes the TIC for the destination into the TIC outbound directory; its
// full path, or "" ("Msg  Unable to create TIC file. IO error n" logged)
// when it could not be made whole. A name given that is taken (by the TIC a
// killed run began to write) is replaced crash-safely.
std::string WriteTicFile(const TicWriteInput& input);

// The same in two steps: the TIC made (its name and text), then written.
struct MadeTic {
  std::string path;     // "" when no name was free
  std::string text;
  bool named = false;   // under a name given
  bool setMode = false; // its mode set after the create
};
MadeTic MakeTic(const TicWriteInput& input);
std::string WriteMadeTic(const MadeTic& tic);

// Hands the TIC for to over to a thread that writes it, for a destination
// whose flow lines wait in the run's flow batch: its path, as if written.
// Where no thread helps it is written at once, as WriteMadeTic. The batch
// is written only after FinishTicWrites, without the lines of the TICs that
// it gives (each logged as above): those files go without their TIC.
std::string WriteMadeTicLater(MadeTic tic, const netaddress& to);
// Waits for the TIC of path handed over, for a line that goes another way
// than the batch: false when it could not be written (logged as above; no
// more given by FinishTicWrites).
bool WaitForTicWrite(const std::string& path);
struct UnwrittenTic {
  std::string path;
  netaddress to;
};
std::vector<UnwrittenTic> FinishTicWrites();

// Appends one line per line of the description text (lines separated by CR)
// to text: keyword, a blank, the line, CR LF. The plain writer of the TIC
// description lines; a module with its own rules replaces it.
using TicDescLinesWriter = std::function<void(std::string& text, std::string_view keyword, std::string_view desc)>;

// Tests: the counter unseeded again, the plain description writer, and a
// write fault: when set it is asked before the TIC's bytes are written, and
// a result other than 0 fails the write with that DOS code.
void ResetTicWriterForTests();

// ---- For tests ----

// The next value of the run's TIC-name counter: seeded from the time of day
// when not yet seeded, else one up.
std::int32_t NextTicCounter(std::int32_t counter);
void SetTicWriteFaultForTests(std::function<int()> fault);

}  // namespace veldra
