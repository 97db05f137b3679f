/*
 * Keeps a text file of saved messages and a map of the same records in memory. Open must succeed
 * first: it locks the file, reads it whole, cuts an unfinished last line and passes each line to
 * ReadLine. Record and RecordAll go through Append, which changes the map only after AppendDurably
 * has synced the lines, so a failed write leaves the map as it was.
 */
#include "hosts/quorpop/StateFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "hosts/quorpop/AccountKey.h"
#include "hosts/quorpop/IncomingFile.h"

namespace quorpop {

StateFile::~StateFile() {
  if (fd_ >= 0) close(fd_);
}

bool StateFile::Open(const std::string& path, std::string* error) {
  path_ = path;
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    *error = SystemError("cannot open the state file", path, errno);
    return false;
  }
  // LOCK_NB makes a second run fail at once instead of waiting. The lock comes before the read, so
  // no other quorpop can append between the two.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK ? "another quorpop is using the state file " + path + " (it is locked)"
                                  : SystemError("cannot lock the state file", path, errno);
    return false;
  }
  std::string text;
  char buffer[65536];
  ssize_t n;
  // The length of text doubles as the file offset, so after a short read the next one continues
  // where it stopped.
  while ((n = pread(fd_, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  if (n < 0) {
    *error = SystemError("cannot read the state file", path, errno);
    return false;
  }
  // Without any newline rfind gives npos, and npos + 1 wraps to 0, so the file is emptied. For
  // "ab\ncd" kept is 3 and "cd" is cut.
  if (const size_t kept = text.rfind('\n') + 1; kept != text.size()) {
    if (ftruncate(fd_, static_cast<off_t>(kept)) != 0) {
      *error = SystemError("cannot cut the unfinished last line of the state file", path, errno);
      return false;
    }
    text.resize(kept);
  }
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    ReadLine(text.substr(start, end - start));
  }
  return true;
}

namespace {

// Seconds since 1970 written by Record: digits only, at most 18 of them (no overflow).
bool ParseTime(const std::string& text, int64_t* when) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *when = std::stoll(text);
  return true;
}

}  // namespace

void StateFile::ReadLine(const std::string& line) {
  const size_t blank = line.find(' ');
  std::string account, uid;
  if (blank == std::string::npos) {
    if (!line.empty()) ++legacyLines_;
    return;
  }
  const size_t second = line.find(' ', blank + 1);
  int64_t when = 0;
  // A line whose third field is not a time is skipped whole, not taken as saved at an unknown
  // time.
  if (second != std::string::npos && !ParseTime(line.substr(second + 1), &when)) return;
  // In "61 62 5" blank is 2 and second is 5, so the UID field has 2 characters. Without a second
  // blank the count is huge and substr stops at the end of the line.
  if (Unhex(line.substr(0, blank), &account) && Unhex(line.substr(blank + 1, second - blank - 1), &uid)) {
    savedAt_[MessageKey(account, uid)] = when;
    // Counts lines read by Open: a message recorded twice counts twice, and what Append adds later
    // is not counted.
    ++records_;
  }
}

int64_t StateFile::SavedAt(const std::string& key) const {
  const auto found = savedAt_.find(key);
  return found == savedAt_.end() ? 0 : found->second;
}

bool StateFile::Record(const std::string& accountText, const std::string& uid, std::string* error,
                       int64_t when) {
  return Append({{accountText, uid}}, when > 0 ? when : static_cast<int64_t>(time(nullptr)), error);
}

bool StateFile::RecordAll(const std::vector<Saved>& saved, std::string* error) {
  // With nothing to record it succeeds without touching the file.
  return saved.empty() || Append(saved, static_cast<int64_t>(time(nullptr)), error);
}

bool StateFile::Append(const std::vector<Saved>& saved, int64_t when, std::string* error) {
  std::string lines;
  // Hex keeps a blank or newline inside an account or UID from breaking the line into wrong
  // fields.
  for (const Saved& s : saved) lines += Hex(s.accountText) + " " + Hex(s.uid) + " " + std::to_string(when) + "\n";
  if (const int failure = AppendDurably(lines); failure != 0) {
    *error = SystemError(saved.size() == 1 ? "cannot record the message in the state file"
                                           : "cannot record the messages in the state file",
                         path_, failure);
    return false;
  }
  for (const Saved& s : saved) savedAt_[MessageKey(s.accountText, s.uid)] = when;
  return true;
}

int StateFile::AppendDurably(const std::string& lines) {
  // One write: a kill leaves at most the last line cut short, which Open cuts off. A short
  // write (a full disk) is cut back, so that no later line is appended to a cut one.
  const off_t before = lseek(fd_, 0, SEEK_END);
  const ssize_t written = write(fd_, lines.data(), lines.size());
  if (written == static_cast<ssize_t>(lines.size())) return fsync(fd_) != 0 ? errno : 0;
  // A short write sets no errno, so EIO stands in for it. The value is taken before ftruncate,
  // which may change errno.
  const int failure = written < 0 ? errno : EIO;
  if (before >= 0) (void)ftruncate(fd_, before);
  return failure;
}

}  // namespace quorpop
