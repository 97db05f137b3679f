// --xferlog FILE: one line per transfer in the form wu-ftpd, vsftpd and pure-ftpd write
// (the "xferlog" that log analysers and fail2ban read):
//
//   Fri Dec 18 07:20:01 2026 1 127.0.0.1 5 /pub/a.txt b _ o r ann ftp 0 * c
//   date, seconds taken, client address, bytes, file, type, action, direction (o out, i in),
//   access (a anonymous, r real), user, service, authentication, user id, status (c done,
//   i cut short)
//
// Fed by a sink placed after the others, so that it sees what they decided; it needs the
// server's EndEvent, which raises each transfer's event once more when it has ended.
// Single thread (the server's).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "ftpserver/control/SecureFtpServer.h"

namespace quorftpd {

struct TransferRecord {
  int64_t unixTime = 0;  // when it ended
  int64_t seconds = 0;
  std::string address;
  int64_t bytes = 0;
  std::string file;
  bool incoming = false;
  bool anonymous = false;
  std::string user;
  bool complete = false;
};

// The line of one transfer, without its LF; blanks and control bytes in the file and user
// names become '_', so that each field stays one field.
std::string TransferLine(const TransferRecord& record);

class TransferLog {
 public:
  // Opens (creating, mode 0640) the file for appending; false with *error.
  bool Open(const std::string& path, std::string* error);
  ~TransferLog();
  void Write(const TransferRecord& record);

 private:
  int fd_ = -1;
};

// serverRoot: the served directory, for sessions without a root of their own.
quor::Ref<quor::SecureFtpServerEventSink> MakeTransferLogSink(std::shared_ptr<TransferLog> log,
                                                              std::string serverRoot);

}  // namespace quorftpd
