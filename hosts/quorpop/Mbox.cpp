/*
 * Appends spooled messages to one mbox file. Append takes the locks, notes the file's length, lets
 * WriteMessage convert and write the message, and on failure cuts the file back before unlocking.
 * The descriptor from Open serves for writing and for the fcntl lock, so it stays open for the
 * life of the object.
 */
#include "hosts/quorpop/Mbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "hosts/quorpop/EnvelopeSender.h"
#include "hosts/quorpop/IncomingFile.h"

namespace quorpop {
namespace {

constexpr int kLockWaitMs = 30000;
constexpr int kLockRetryMs = 100;
constexpr time_t kStaleDotLockSeconds = 5 * 60;
// Bounds how much of the message is searched for the envelope sender.
constexpr size_t kHeadBytes = 64 * 1024;
constexpr size_t kWriteChunk = 64 * 1024;

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryMs)); }

}  // namespace

// The text has no line end; the caller adds it. %e pads the day with a blank, so the date keeps
// its width: "Dec  8".
std::string MboxSeparator(const std::string& sender, long long unixTime) {
  const time_t when = static_cast<time_t>(unixTime);
  tm local{};
  localtime_r(&when, &local);
  char date[64];
  strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &local);
  return "From " + sender + " " + date;
}

std::string MboxQuoted(const std::string& line) {
  // Looks past the '>' already there, so that quoting can be undone: "From x" becomes ">From x"
  // and ">From x" becomes ">>From x". A line of '>' alone gives npos and stays unchanged.
  const size_t first = line.find_first_not_of('>');
  if (first != std::string::npos && line.compare(first, 5, "From ") == 0) return ">" + line;
  return line;
}

Mbox::~Mbox() {
  Unlock();
  if (fd_ >= 0) close(fd_);
}

bool Mbox::Open(const std::string& path, std::string* error) {
  path_ = path;
  // O_APPEND puts each write at the current end of the file, wherever other programs have moved
  // it.
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    *error = SystemError("cannot open the mbox", path, errno);
    return false;
  }
  return true;
}

// Takes the dot-lock first, then the fcntl lock, and keeps the dot-lock while it waits for the
// other. On a false return neither is held.
bool Mbox::Lock(std::string* error) {
  const std::string lockPath = path_ + ".lock";
  bool useDotLock = true;
  for (int waited = 0;; waited += kLockRetryMs) {
    if (useDotLock && !dotLocked_) {
      // O_EXCL makes creation the test: of several programs trying at once, one succeeds. The
      // file's existence is the lock, so its descriptor is closed at once.
      const int fd = open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        close(fd);
        dotLocked_ = true;
      } else if (errno == EACCES || errno == EROFS || errno == EPERM) {
        // The directory does not take a lock file, so later rounds rely on fcntl alone.
        useDotLock = false;
      } else if (errno == EEXIST) {
        struct stat st{};
        if (lstat(lockPath.c_str(), &st) == 0 && st.st_mtime + kStaleDotLockSeconds < time(nullptr)) {
          unlink(lockPath.c_str());
          continue;
        }
      } else {
        *error = SystemError("cannot make the lock file", lockPath, errno);
        return false;
      }
    }
    if (!useDotLock || dotLocked_) {
      // Start and length are zero, which for fcntl means the whole file, including what is
      // appended later.
      struct flock lock{};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (fcntl(fd_, F_SETLK, &lock) == 0) return true;
      // POSIX allows either code for a lock held by another process; these two lead to a wait,
      // others end the attempt.
      if (errno != EACCES && errno != EAGAIN) {
        *error = SystemError("cannot lock the mbox", path_, errno);
        Unlock();
        return false;
      }
    }
    // Checked after the attempt, so there is one more try after the last pause; 300 pauses of 100
    // ms make 30 s.
    if (waited >= kLockWaitMs) {
      *error = "the mbox " + path_ + " stayed locked by another program for " +
               std::to_string(kLockWaitMs / 1000) + " s";
      Unlock();
      return false;
    }
    Pause();
  }
}

// Works from a partly locked state too: unlocking an fcntl lock that is not held does nothing, and
// dotLocked_ keeps it from removing another program's lock file.
void Mbox::Unlock() {
  if (fd_ >= 0) {
    struct flock lock{};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    fcntl(fd_, F_SETLK, &lock);
  }
  if (dotLocked_) unlink((path_ + ".lock").c_str());
  dotLocked_ = false;
}

// Expects the locks to be held. On false, part of the message may be in the file already, and
// Append takes it out again.
bool Mbox::WriteMessage(Spool& message, std::string* error) {
  std::string out = MboxSeparator(EnvelopeSender(message.Head(kHeadBytes)), time(nullptr)) + "\n";
  const int in = message.Rewound();
  std::string line;
  char buffer[kWriteChunk];
  // Lines are gathered and written a chunk at a time; 0 or the errno of the failed write.
  const auto flush = [&](bool whatever) {
    // Below the threshold nothing is written unless the caller forces it, as the last call does.
    if (out.size() < kWriteChunk && !whatever) return 0;
    const int failure = WriteFully(fd_, {reinterpret_cast<const uint8_t*>(out.data()), out.size()});
    out.clear();
    return failure;
  };
  const auto endLine = [&] {
    // Drops the CR of a CR LF end before quoting. One CR at most goes; others belong to the text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out += MboxQuoted(line);
    out += '\n';
    line.clear();
  };
  int failure = 0;
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = SystemError("cannot read the spooled message for", path_, errno);
      return false;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        endLine();
      } else {
        // The line outlives the read loop's rounds, so one split between two chunks is still
        // quoted as a whole.
        line += buffer[i];
      }
    }
    if ((failure = flush(false)) != 0) break;
  }
  if (failure == 0) {
    // A last line without LF is completed first, so that the next LF makes a blank line: "a\r\nb"
    // is stored as "a\nb\n\n".
    if (!line.empty()) endLine();
    out += '\n';
    failure = flush(true);
  }
  if (failure == 0 && fsync(fd_) != 0) failure = errno;
  if (failure != 0) {
    *error = SystemError("cannot write the mbox", path_, failure);
    return false;
  }
  return true;
}

bool Mbox::Append(Spool& message, std::string* error) {
  // The length is read under the lock; read earlier, it could miss another program's append, and
  // cutting back would destroy that mail.
  if (!Lock(error)) return false;
  struct stat before{};
  if (fstat(fd_, &before) != 0) {
    *error = SystemError("cannot read the size of the mbox", path_, errno);
    Unlock();
    return false;
  }
  const bool written = WriteMessage(message, error);
  // Half a message would run into the next one: the file goes back to what it was.
  if (!written && ftruncate(fd_, before.st_size) == 0) (void)fsync(fd_);
  Unlock();
  return written;
}

}  // namespace quorpop
