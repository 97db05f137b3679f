#include "ftpserver/engine/ActivityLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

bool WriteAll(int fd, const std::string& text) {
  return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Today's file, positioned at its end, with the header written when it was just created;
// an empty handle when the log is off or the file cannot be opened.
FileHandle OpenActivityLog(const std::string& logDirectory, const std::tm& local) {
  if (logDirectory.empty()) return {};
  std::string dir = FileSystemDirectory(logDirectory);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) mkdir(dir.c_str(), 0755);  // only the last level
  std::string path = dir + ActivityLogFileName(local);

  bool created = true;
  FileHandle file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!file && errno == EEXIST) {
    created = false;
    file = FileHandle(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  }
  // Exclusive for the duration of one line, as the file was opened without sharing.
  if (!file || !TryLock(file.fd(), LockKind::Exclusive)) return {};
  if (created) {
    char date[96];
    snprintf(date, sizeof date, "#Date: %4d-%02d-%02d %02d:%02d:00\r\n", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    if (!WriteAll(file.fd(), "#Version: 1.0\r\n") || !WriteAll(file.fd(), date) ||
        !WriteAll(file.fd(), "#Fields: time c-ip s-ip s-port cs-method cs-uri-stem sc-status\r\n")) {
      return {};
    }
  }
  if (lseek(file.fd(), 0, SEEK_END) < 0) return {};
  return file;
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
  FileHandle file = OpenActivityLog(server->Settings().logDirectory, local);
  if (!file) return;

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
  WriteAll(file.fd(), line);
}

}  // namespace quor::ftp
