// Delivery into a Maildir, for one account at a time.
//
// Messages are delivered in batches: each is written into tmp/ under a new name (Hold);
// Commit then makes the batch's files durable (one syncfs; an fdatasync of each file where
// that fails), moves them into new/ by renames that replace nothing, makes the moves
// durable (one fsync of new/), and records the batch in the state file (StateFile.h) with
// one more. Only then are they "delivered". A name in new/ always stands for durable bytes;
// a process killed at any earlier point leaves at most files in tmp/, which readers of the
// Maildir ignore and Open removes once they are 36 hours old (the Maildir rule).
//
// Names are of bounded length whatever the server's UIDs: "<time>.M<usec>P<pid>Q<n>.<host>
// ,K=<32 hex>", the key being MessageKey(account, UID). The key in the name covers a run
// killed after the move but before its state line: Holds() finds the message by its name,
// writes the missing line, and the message is neither fetched twice nor taken for another
// account's. Names of an older quorpop (",U=<hex UID>", no account) prove nothing.
// Single thread.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hosts/quorpop/IncomingFile.h"
#include "hosts/quorpop/StateFile.h"

namespace quorpop {

class Maildir {
 public:
  Maildir() = default;
  ~Maildir();
  Maildir(const Maildir&) = delete;
  Maildir& operator=(const Maildir&) = delete;

  // Creates DIR/{tmp,new,cur} as needed (mode 0700), removes stale files from tmp/, opens
  // and locks the state file. false with *error.
  bool Open(const std::string& directory, const std::string& stateFile, std::string* error);

  // Whether this account saved the message whole already (recorded, or found by its name
  // and recorded now). false with *error non-empty when the record cannot be written.
  bool Holds(const std::string& accountText, const std::string& uid, std::string* error);
  // Creates the file of a new message in tmp/; *name receives its name.
  bool CreateTemporary(IncomingFile& file, const std::string& accountText, const std::string& uid,
                       std::string* name, std::string* error);
  // Keeps the written file (its writeback started) for the next Commit.
  void Hold(std::unique_ptr<IncomingFile> file, const std::string& name, const std::string& accountText,
            const std::string& uid);
  // Delivers and records every held message; false with *error, and then the messages not
  // yet moved stay undelivered (their files are removed).
  bool Commit(std::string* error);

  StateFile& State() { return state_; }
  size_t StaleFilesRemoved() const { return staleRemoved_; }

  static std::string DefaultStateFile(const std::string& directory);

 private:
  bool OpenDirectory(const std::string& sub, int* fd, std::string* error);
  void RemoveStaleTemporaries();
  void LearnFromNames(int directoryFd);

  std::string directory_;
  int tmpFd_ = -1, newFd_ = -1, curFd_ = -1;
  StateFile state_;
  struct Held {
    std::unique_ptr<IncomingFile> file;
    std::string name;
    StateFile::Saved record;
  };
  std::vector<Held> held_;
  std::set<std::string> namedKeys_;
  unsigned sequence_ = 0;
  size_t staleRemoved_ = 0;
};

}  // namespace quorpop
