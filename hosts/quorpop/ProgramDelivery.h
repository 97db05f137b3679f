// Delivery to a program of the user's (--mda "procmail -d %T"): each message spooled whole,
// then given to the program on its standard input, one run per message, no shell (%F the
// sender, %T the recipient; CommandWords.h). The message counts as delivered only when
// the program exits 0 within the time allowed; otherwise it stays on the server, the run
// says why and goes on with the next message.
#pragma once

#include <string>
#include <vector>

#include "hosts/quorpop/Delivery.h"

namespace quorpop {

class ProgramDelivery final : public Delivery {
 public:
  ProgramDelivery(std::vector<std::string> words, std::string recipient, int timeoutSeconds,
                  std::string stateFile)
      : words_(std::move(words)),
        recipient_(std::move(recipient)),
        timeoutMs_(timeoutSeconds * 1000),
        stateFile_(std::move(stateFile)) {}

  bool Open(std::string* error) override { return state_.Open(stateFile_, error); }
  Failure Save(PopSession& session, const std::string& account, const Wanted& message,
               ProgressDisplay& progress, int64_t* bytes) override;
  StateFile& State() override { return state_; }

 private:
  std::vector<std::string> words_;
  std::string recipient_;
  int timeoutMs_;
  std::string stateFile_;
  StateFile state_;
};

}  // namespace quorpop
