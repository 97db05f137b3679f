// Delivery into an mbox file, as mutt and the other mail readers read one (mboxrd): each
// message starts with a "From SENDER DATE" line, its lines end in LF, a line that starts
// with "From " (after any number of '>') gets one more '>', and a blank line ends it.
//
// Locking as the readers of the file expect, both kinds: a dot-lock (FILE.lock, made with
// O_EXCL; one older than five minutes is a dead writer's and is removed) and an fcntl
// write lock; either is waited for up to 30 s, then the delivery fails. Where the
// directory may not take a lock file (a mail spool owned by another group), fcntl alone.
// A message is appended whole or not at all: after a failed write the file is cut back to
// its former length. Made durable (fsync) before it counts as delivered. Single thread.
#pragma once

#include <string>

#include "hosts/quorpop/Spool.h"

namespace quorpop {

class Mbox {
 public:
  Mbox() = default;
  ~Mbox();
  Mbox(const Mbox&) = delete;
  Mbox& operator=(const Mbox&) = delete;

  // Opens (creating it, mode 0600) the file; a symbolic link is refused.
  bool Open(const std::string& path, std::string* error);
  bool Append(Spool& message, std::string* error);
  const std::string& Path() const { return path_; }

 private:
  bool Lock(std::string* error);
  void Unlock();
  bool WriteMessage(Spool& message, std::string* error);

  std::string path_;
  int fd_ = -1;
  bool dotLocked_ = false;
};

// The first line of a message in an mbox, for the sender at the given time (local time,
// in the asctime form readers parse): "From ann@example.org Fri Dec 18 06:40:00 2026".
std::string MboxSeparator(const std::string& sender, long long unixTime);
// One line of a message (without its line end) as the mbox holds it.
std::string MboxQuoted(const std::string& line);

}  // namespace quorpop
