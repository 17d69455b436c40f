/*
 * Buffered reading of a message file and block-wise writing to it. The reading calls draw on one
 * buffer that Fill refills from the file once it is used up, so they can be mixed freely and each
 * goes on where the last one stopped. Read errors are kept rather than thrown, so a caller tells
 * them from a plain end of file through error().
 */
#include "msgbase/msg_io.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace {
std::function<void(std::size_t)> g_writeHook;
}  // namespace

// A capacity of 0 becomes 1, as an empty buffer could never take in a byte and would look like the
// end of the file.
MsgFileReader::MsgFileReader(platform::File& file, std::size_t capacity)
    : file_(file), buf_(capacity ? capacity : 1) {}

void MsgFileReader::Seek(std::uint64_t pos) {
  bufStart_ = pos;
  bufPos_ = bufEnd_ = 0;
}

bool MsgFileReader::Fill() {
  if (bufPos_ < bufEnd_) return true;
  // Moving on by the used-up length keeps Position() unchanged across a refill; after Seek bufEnd_
  // is 0, so pos stands.
  bufStart_ += bufEnd_;
  bufPos_ = bufEnd_ = 0;
  // An error sticks, even through Seek: what is buffered can still be read, but the file is not
  // read again.
  if (error_ != 0) return false;
  std::size_t got = 0;
  const int r = file_.ReadAt(bufStart_, buf_.data(), buf_.size(), &got);
  if (r != platform::kDosOk) error_ = r;
  bufEnd_ = got;
  return got > 0;
}

std::size_t MsgFileReader::Read(void* dest, std::size_t n) {
  auto* out = static_cast<char*>(dest);
  std::size_t done = 0;
  while (done < n && Fill()) {
    const std::size_t take = std::min(n - done, bufEnd_ - bufPos_);
    std::memcpy(out + done, buf_.data() + bufPos_, take);
    bufPos_ += take;
    done += take;
  }
  return done;
}

MsgRunEnd MsgFileReader::ReadToNul(std::string& out, std::size_t keep, std::size_t limit) {
  out.clear();
  std::size_t seen = 0;
  while (Fill()) {
    const char* start = buf_.data() + bufPos_;
    const std::size_t avail = bufEnd_ - bufPos_;
    const void* nul = std::memchr(start, 0, avail);
    const std::size_t len = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - start) : avail;
    // Exactly limit bytes and then a NUL still pass. With limit 10, seen 8 and len 5, the position
    // moves on by 2 and stops there.
    if (seen + len > limit) {
      bufPos_ += limit - seen;
      return MsgRunEnd::TooLong;
    }
    if (out.size() < keep) out.append(start, std::min(len, keep - out.size()));
    seen += len;
    bufPos_ += len;
    if (nul) {
      ++bufPos_;
      return MsgRunEnd::Nul;
    }
  }
  return MsgRunEnd::EndOfFile;
}

bool MsgFileReader::ReadUntilAny(std::string& out, std::string_view stops, std::size_t limit) {
  while (Fill()) {
    const char* b = buf_.data();
    std::size_t i = bufPos_;
    while (i < bufEnd_ && stops.find(b[i]) == std::string_view::npos) ++i;
    // What out already holds counts against limit: 3 bytes there and a limit of 10 leave room for
    // 7. The inner min keeps a longer out from wrapping the subtraction.
    const std::size_t room = limit - std::min(limit, out.size());
    if (i - bufPos_ > room) {
      out.append(b + bufPos_, room);
      bufPos_ += room;
      return false;
    }
    out.append(b + bufPos_, i - bufPos_);
    bufPos_ = i;
    if (i < bufEnd_) return true;
  }
  return false;
}

bool MsgFileReader::Peek(char& c) {
  if (!Fill()) return false;
  c = buf_[bufPos_];
  return true;
}

void MsgFileReader::Skip(std::size_t n) {
  while (n > 0 && Fill()) {
    const std::size_t take = std::min(n, bufEnd_ - bufPos_);
    bufPos_ += take;
    n -= take;
  }
}

void AppendWithoutNul(std::string& out, std::string_view text) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t nul = text.find('\0', start);
    if (nul == std::string_view::npos) nul = text.size();
    out.append(text.substr(start, nul - start));
    // Steps over the NUL, so "a", NUL, NUL, "b" appends "ab".
    start = nul + 1;
  }
}

int WriteMsgBytes(platform::File& file, std::uint64_t pos, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t n = std::min(kMsgWriteBlock, bytes.size() - done);
    const int r = file.WriteAt(pos + done, bytes.data() + done, n);
    // Blocks written before the failure stay in the file.
    if (r != platform::kDosOk) return r;
    done += n;
    if (g_writeHook) g_writeHook(done);
  }
  return platform::kDosOk;
}

void SetMsgWriteHookForTests(std::function<void(std::size_t)> hook) { g_writeHook = std::move(hook); }

std::string MsgFileErrorText(std::string_view verb, const std::string& fileName, int code) {
  return "Cannot " + std::string(verb) + " file \"" + fileName + "\": " + platform::DosErrorText(code);
}

}  // namespace veldra
