// Which mailbox a message came from, and the fixed-length key that names one message of
// one mailbox on the local side.
//
// A server's unique identifiers (UIDL) are unique within one mailbox only: two accounts,
// even on one server, may both number their messages 1, 2, 3. Everything quorpop records
// about a message (state lines, Maildir names) is therefore keyed by the account (server,
// port, user) together with the identifier, never by the identifier alone. Pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace quorpop {

struct Account {
  std::string host;  // compared without case: DNS names are case-insensitive
  int32_t port = 0;  // the port actually connected to, never 0
  std::string user;

  // "user@host:port", the host lower-cased; the form stored in state files.
  std::string Text() const;
};

// 32 lower-case hex digits (128 bits of SHA-256 over the account and the identifier): the
// same length whatever the identifier's length, so local names never outgrow NAME_MAX.
std::string MessageKey(const std::string& accountText, const std::string& uid);

std::string Hex(const std::string& bytes);
// Inverse of Hex; false for text that Hex cannot have written.
bool Unhex(const std::string& hex, std::string* bytes);

}  // namespace quorpop
