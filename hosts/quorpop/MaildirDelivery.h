// Delivery into a Maildir (Maildir.h): straight from the connection into tmp/, durable,
// then moved into new/.
#pragma once

#include <string>

#include "hosts/quorpop/Delivery.h"
#include "hosts/quorpop/Maildir.h"

namespace quorpop {

// Adapts Maildir to the Delivery interface and owns it. Open must succeed before Holds, Save or
// Commit, which use the descriptors and the state file it opens.
class MaildirDelivery final : public Delivery {
 public:
  MaildirDelivery(std::string directory, std::string stateFile)
      : directory_(std::move(directory)), stateFile_(std::move(stateFile)) {}

  bool Open(std::string* error) override { return maildir_.Open(directory_, stateFile_, error); }
  // False has two meanings: with an empty error the message is not saved yet, with a text its
  // record could not be written.
  bool Holds(const std::string& account, const std::string& uid, std::string* error) override {
    return maildir_.Holds(account, uid, error);
  }
  Failure Save(PopSession& session, const std::string& account, const Wanted& message,
               ProgressDisplay& progress, int64_t* bytes) override;
  Failure Commit() override;
  StateFile& State() override { return maildir_.State(); }

 private:
  std::string directory_;
  std::string stateFile_;
  Maildir maildir_;
};

}  // namespace quorpop
