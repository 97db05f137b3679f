// A message held on local disk between its retrieval and its delivery (to a program, or
// into an mbox), in a file without a name: nothing is left behind whatever ends the run,
// and no other user can open it. Made in $TMPDIR (else /tmp). Single thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "hosts/quorpop/MessageWriter.h"

namespace quorpop {

class Spool final : public MessageWriter {
 public:
  Spool() = default;
  ~Spool() override;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  bool Open(std::string* error);
  bool Write(std::span<const uint8_t> bytes, std::string* error) override;
  bool Sync(std::string*) override { return true; }

  // Reading back: the descriptor, positioned at the start.
  int Rewound();
  // Up to `limit` bytes from the start (the header section, for the sender).
  std::string Head(size_t limit) const;

 private:
  int fd_ = -1;
  std::string directory_;
};

}  // namespace quorpop
