#pragma once
// The journal of a job of several steps (the TIC run, the netmail pass, the
// new-file reports): a small file of ours in the setup directory that the
// job holds under an exclusive flock for its whole run, so that two runs of
// one job never work at once, and into which it writes what it is about to
// do before each step that cannot be undone. A run that is killed leaves
// its records behind; the next run of the job reads them before any other
// work and finishes or undoes what they name, checking the output itself so
// that nothing is done twice.
//
// Format: records back to back, each a 4-byte little-endian payload length,
// the 4-byte CRC-32 of the payload, then the payload. A record that is not
// whole or whose CRC does not match (a write cut by a power loss) ends the
// journal: it and what follows are dropped. The first payload byte is the
// record's kind: 0 is the journal's own (a path whose rewrite began, see
// below), every other value the job's. An empty journal means nothing is
// left to finish. While the journal is rewritten to what is still open, the
// new content is first written whole to "<name>.NEW" beside it; a journal
// found with such a file takes its content from it.
//
// Work files of rewrites: while a job holds its journal, every rewrite of a
// whole file (platform ReplaceFileAtomically, a copy) notes its path in the
// journal first, so the next run of the job removes the work files a killed
// rewrite left (".NAME.<n>.new") by their names. A job's message work files
// and temporary directories go into a directory of its own for its run
// (OwnWorkDir), which its next run empties; those that jobs share in the
// work directory ("<n>.TMP") are removed only while no other job's run
// holds its journal.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace veldra {

// The journals of the system, in SetupDir.
inline constexpr std::string_view kTicRunJournalName = "TICRUN.JNL";
inline constexpr std::string_view kNetmailJournalName = "NETMAIL.JNL";
inline constexpr std::string_view kAnnounceJournalName = "ANNOUNCE.JNL";

enum class JournalStart : std::uint8_t {
  Held,         // the lock is ours; Left() holds what a killed run left
  Busy,         // another run of the job holds it: this run does nothing of the job
  Unavailable,  // the journal cannot be opened: the job runs without one (logged)
};

class JobJournal {
 public:
  // name: the file in SetupDir; job: what the log lines call the job ("TIC
  // run").
  JobJournal(std::string_view name, std::string_view job);
  ~JobJournal();
  JobJournal(const JobJournal&) = delete;
  JobJournal& operator=(const JobJournal&) = delete;

  // Opens the journal (created 0600 when missing, never through a link) and
  // takes the job's lock without waiting; Busy is logged with one line.
  // Removes the work files of the rewrites a killed run noted.
  JournalStart Start();
  // The lock is ours (also while journals are off for a benchmark).
  bool Held() const { return held_; }
  // Records go to the file (false while journals are off, or without one).
  bool Writing() const { return file_.IsOpen(); }
  // The job's records a killed run left, in the order written.
  const std::vector<std::string>& Left() const { return left_; }
  // Appends a job record (its first byte is its kind, not 0). With sync it
  // is on disk before Record returns: the step after it cannot be undone. A
  // record that cannot be written is logged once; false.
  bool Record(std::string_view payload, bool sync);
  // Appends records made together, in one write: the step after them sees
  // all of them or, after a kill, none. With sync they are on disk first.
  bool RecordAll(const std::vector<std::string>& payloads, bool sync);
  // Puts the records so far on disk (what a record with sync does).
  bool Sync();
  // Keeps only the records given (what is still to be finished): written
  // whole first to "<name>.NEW", then into the journal; none empties it.
  bool Rewrite(const std::vector<std::string>& keep);
  // The bytes the journal holds.
  std::uint64_t Size() const { return end_; }
  // The job's own work directory, "<name>.wrk" in the work directory (the
  // journal's stem in lower case: "ticrun.wrk"), made when missing; "" while
  // the lock is not ours or it cannot be made. A run of the job puts its
  // work files there (ScopedWorkFilesDir), so that the next run knows that
  // everything there is a killed run's of its own; Close removes it when it
  // is empty.
  std::string OwnWorkDir() const;
  // Removes what the job's work directory holds (a file a writer holds
  // under a lock stays).
  void EmptyOwnWorkDir() const;
  // Releases the lock; what the journal holds stays for the next run.
  void Close();

 private:
  bool Open();
  void Load();
  void TakeSavedRewrite();
  bool WriteAll(const std::string& bytes);
  void NoteRewrite(const std::string& path);
  bool Append(const std::string& payload, bool sync);
  bool AppendFrames(const std::string& frames, bool sync);
  void ZeroAhead(std::uint64_t needed);
  void Failed(const std::string& what, int code);

  std::string name_;
  std::string job_;
  std::string path_;
  platform::File file_;
  bool held_ = false;
  bool failed_ = false;
  std::uint64_t end_ = 0;
  std::uint64_t zeroedTo_ = 0;  // the file's length: zeros from end_ on
  std::vector<std::string> left_;
  std::set<std::string> noted_;
  bool observing_ = false;
};

// The message work files and temporary directories ("<digits>.TMP") that
// killed runs left in the setup's work directory (else SetupDir) are
// removed, except the paths in keep (a file that a writer holds under a lock
// stays too). Nothing happens while another job's run holds its journal:
// every job that posts makes them. The names removed.
std::vector<std::string> RemoveStaleWorkTemps(std::string_view ownName, const std::set<std::string>& keep = {});

// The fields of a job record: little-endian integers and length-prefixed
// byte strings; Block packs the zero runs of a fixed-size record.
class JournalWriter {
 public:
  explicit JournalWriter(std::uint8_t kind) { data_.push_back(static_cast<char>(kind)); }
  JournalWriter& U8(std::uint8_t v);
  JournalWriter& U16(std::uint16_t v);
  JournalWriter& U32(std::uint32_t v);
  JournalWriter& U64(std::uint64_t v);
  JournalWriter& I64(std::int64_t v) { return U64(static_cast<std::uint64_t>(v)); }
  JournalWriter& F64(double v);
  JournalWriter& Str(std::string_view s);
  JournalWriter& Block(const void* data, std::size_t size);
  // A Block field from what PackBlock made of a record of size bytes.
  JournalWriter& PackedBlock(std::size_t size, std::string_view packed);
  const std::string& data() const { return data_; }

 private:
  std::string data_;
};

// The packed form of a Block field's record (its zero runs counted), for a
// writer that puts the same record into several records.
std::string PackBlock(const void* data, std::size_t size);

// Reads the fields back in the order written; a field past the end (a
// record of another layout) makes ok() false and gives zeros.
class JournalReader {
 public:
  explicit JournalReader(std::string_view payload) : rest_(payload) { kind_ = U8(); }
  std::uint8_t kind() const { return kind_; }
  std::uint8_t U8();
  std::uint16_t U16();
  std::uint32_t U32();
  std::uint64_t U64();
  std::int64_t I64() { return static_cast<std::int64_t>(U64()); }
  double F64();
  std::string Str();
  // Fills size bytes (a record of that size) from a Block field.
  bool Block(void* out, std::size_t size);
  bool ok() const { return ok_; }

 private:
  bool Take(std::size_t n, std::string_view& out);
  std::string_view rest_;
  std::uint8_t kind_ = 0;
  bool ok_ = true;
};


// ---- For tests ----

// Tests: called just before and just after every job record is written,
// so that a crash test can kill a run on either side of each step.
void SetJournalStepHookForTests(std::function<void()> hook);

}  // namespace veldra
