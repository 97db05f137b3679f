#include "ftpserver/engine/ActivityLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ftpserver/engine/EngineHost.h"
#include "ftpserver/engine/SessionRecord.h"
#include "outside/transport/SecureTcp.h"
#include "platform/ExclusiveOpen.h"
#include "platform/Text.h"

namespace quor::ftp {
namespace {

std::function<time_t()>& Clock() {
  static std::function<time_t()> clock;
  return clock;
}

time_t Now() { return Clock() ? Clock()() : time(nullptr); }

// The stored directory keeps its backslash form; the file system wants slashes.
std::string FileSystemDirectory(const std::string& logDirectory) {
  std::string dir = ToProtocolText(logDirectory);
  for (char& c : dir) {
    if (c == '\\') c = '/';
  }
  return dir;
}

// A client chooses the argument bytes: a CR or LF in them would end the entry and let the
// rest pose as a forged line, a TAB would add a column. Control bytes become '?'; blanks
// stay, as the format spreads an argument's words over tokens.
std::string LoggableField(std::string text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return text;
}

// Whether the last attempt to log failed; the process reports each change once, so a full
// disk is said once instead of on every command, and the operator learns when it is over.
std::atomic<bool>& Failing() {
  static std::atomic<bool> failing{false};
  return failing;
}

void NoteOutcome(const std::string& path, bool written, int error) {
  if (Failing().exchange(!written) == !written) return;
  if (written) {
    std::fprintf(stderr, "activity log: writing to %s again\n", path.c_str());
  } else {
    std::fprintf(stderr, "activity log: cannot write %s: %s (lines are lost until it can)\n",
                 path.c_str(), std::strerror(error));
  }
}

// One write per line: two writers never interleave inside a line. A short write (a full
// disk, a size limit) is cut back off, so the file holds whole lines only and the next
// line does not continue a torn one.
bool AppendWhole(int fd, const std::string& text) {
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) return false;
  const ssize_t written = write(fd, text.data(), text.size());
  if (written == static_cast<ssize_t>(text.size())) return true;
  const int error = written < 0 ? errno : ENOSPC;
  // Should even the cut fail, the error worth reporting is still the write's.
  if (written > 0 && ftruncate(fd, end) != 0) errno = error;
  errno = error;
  return false;
}

std::string Header(const std::tm& local) {
  char date[96];
  snprintf(date, sizeof date, "#Date: %4d-%02d-%02d %02d:%02d:00\r\n", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
  return std::string("#Version: 1.0\r\n") + date +
         "#Fields: time c-ip s-ip s-port cs-method cs-uri-stem sc-status\r\n";
}

// Today's file, locked; an empty handle (errno set) when it cannot be opened. The name is
// never followed as a link, and only a regular file with no other name is taken: anyone
// who may create entries in the log directory could otherwise plant a link there and have
// the server append to any file it may write.
FileHandle OpenActivityLog(const std::string& path) {
  FileHandle file(open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                       0644));
  if (!file) return {};
  struct stat st {};
  if (fstat(file.fd(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    errno = ELOOP;
    return {};
  }
  // Exclusive for the duration of one line, as the file was opened without sharing.
  if (!TryLock(file.fd(), LockKind::Exclusive)) {
    errno = EAGAIN;
    return {};
  }
  return file;
}

// Appends line to today's file, the header first when the file is empty (new, or left
// empty by a failed first write). False with errno set when the line is lost.
bool AppendLine(const std::string& path, const std::tm& local, const std::string& line) {
  // Servers on other threads of this process write the same file: they take turns here,
  // so none of them finds the file lock taken by its own process and loses its line.
  static std::mutex turns;
  std::lock_guard turn(turns);
  FileHandle file = OpenActivityLog(path);
  if (!file) return false;
  struct stat st {};
  if (fstat(file.fd(), &st) != 0) return false;
  return AppendWhole(file.fd(), st.st_size == 0 ? Header(local) + line : line);
}

}  // namespace

std::string ActivityLogFileName(const std::tm& local) {
  char name[64];
  snprintf(name, sizeof name, "QUOR%02d%02d%4d.log", local.tm_mday, local.tm_mon + 1,
           local.tm_year + 1900);
  return name;
}

void SetActivityLogClock(std::function<time_t()> clock) { Clock() = std::move(clock); }

void WriteActivityLine(SecureTcp& connection, SessionRecord& record, int32_t status,
                       std::string_view commandName) {
  EngineHost* server = record.Server;
  if (!server || server->Settings().logDirectory.empty()) return;
  time_t now = Now();
  std::tm local{};
  localtime_r(&now, &local);

  std::string argument;
  if (record.ParametersRead && record.Request && commandName != "PASS") {
    argument = LoggableField(ToProtocolText(record.Request->Parameters().All()));
  }
  if (argument.empty()) argument = "-";

  char time[32];
  snprintf(time, sizeof time, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  std::string line = std::string(time) + " " + connection.RemoteAddress() + " " +
                     server->ListenerAddress() + " " + std::to_string(server->ListenerPort()) +
                     " [" + std::to_string(record.SessionNumber) + "]" + std::string(commandName) +
                     " " + argument + " " + std::to_string(status) + "\r\n";

  std::string dir = FileSystemDirectory(server->Settings().logDirectory);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) mkdir(dir.c_str(), 0755);  // only the last level
  const std::string path = dir + ActivityLogFileName(local);
  const bool written = AppendLine(path, local, line);
  NoteOutcome(path, written, errno);
}

}  // namespace quor::ftp
