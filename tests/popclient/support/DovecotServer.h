// Test support: a private Dovecot POP3 server (tests/dovecot/dovecot_server.py) run as a
// child process for the life of this object, on 127.0.0.1, plain and TLS, with a
// self-signed certificate for 127.0.0.1 and one user with a Maildir.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace quor::testing {

class DovecotServer {
 public:
  DovecotServer();
  ~DovecotServer();
  bool Running() const { return pid_ > 0; }
  // Why it is not running.
  const std::string& Problem() const { return problem_; }

  // Puts a message into the Maildir's new/ (named with its true size).
  void AddMessage(std::string_view bytes);
  // Messages in new/ and cur/.
  int StoredMessages() const;

  int plainPort = 0;
  int tlsPort = 0;
  std::string certFile, maildir, user, password;

 private:
  FILE* pipe_ = nullptr;
  int pid_ = 0;
  int sequence_ = 0;
  std::string problem_;
};

}  // namespace quor::testing
