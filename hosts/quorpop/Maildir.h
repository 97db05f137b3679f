// Delivery into a Maildir, and the record of the messages already fetched from a server.
//
// A message is written into tmp/ under a unique name, made durable (fsync of the file),
// then renamed into new/ and the rename made durable (fsync of new/). Only then is it
// "delivered": a process killed at any earlier point leaves at most a file in tmp/, which
// readers of the Maildir ignore, and the message is fetched again on the next run.
//
// Which server messages a Maildir already holds is known from two places: the state file
// (one unique identifier per line, appended and fsync'ed after each delivery) and the names
// in new/ and cur/ themselves, which carry the identifier (",U=<hex>"). A run killed after
// the rename but before the state line is written therefore still knows the message: no
// message is delivered twice. The state file is locked for the run, so two fetchers cannot
// race on one Maildir. Single thread.
#pragma once

#include <set>
#include <string>

namespace quorpop {

class Maildir {
 public:
  // Creates DIR/{tmp,new,cur} as needed; opens and locks the state file. false with *error.
  bool Open(const std::string& directory, const std::string& stateFile, std::string* error);
  ~Maildir();

  bool Known(const std::string& uid) const { return known_.count(uid) != 0; }
  // A new unique path in tmp/ for the message with this identifier.
  std::string TemporaryPath(const std::string& uid);
  // Makes the file at the temporary path durable, moves it into new/ and records uid.
  bool Deliver(const std::string& temporaryPath, const std::string& uid, std::string* error);

  static std::string DefaultStateFile(const std::string& directory);

 private:
  void LearnFromNames(const std::string& subdirectory);

  std::string directory_;
  int stateFd_ = -1;
  std::set<std::string> known_;
  unsigned sequence_ = 0;
};

}  // namespace quorpop
