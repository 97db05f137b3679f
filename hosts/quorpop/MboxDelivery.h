// Delivery into an mbox (Mbox.h): each message spooled whole first, so that a message cut
// short by the connection never reaches the file, then appended under the locks.
#pragma once

#include <string>

#include "hosts/quorpop/Delivery.h"
#include "hosts/quorpop/Mbox.h"

namespace quorpop {

class MboxDelivery final : public Delivery {
 public:
  MboxDelivery(std::string path, std::string stateFile)
      : path_(std::move(path)), stateFile_(std::move(stateFile)) {}

  bool Open(std::string* error) override {
    return mbox_.Open(path_, error) && state_.Open(stateFile_, error);
  }
  Failure Save(PopSession& session, const std::string& account, const Wanted& message,
               ProgressDisplay& progress, int64_t* bytes) override;
  StateFile& State() override { return state_; }

 private:
  std::string path_;
  std::string stateFile_;
  Mbox mbox_;
  StateFile state_;
};

}  // namespace quorpop
