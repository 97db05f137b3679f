#include "hosts/quorpop/Maildir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorpop {
namespace {

constexpr const char* kUidField = ",U=";

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    out += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
  }
  return out;
}

bool SyncDirectory(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

std::string Hostname() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  std::string host;
  // '/' and ':' have meanings in Maildir names; RFC-style escapes keep the name safe.
  for (const char* p = name; *p; ++p) {
    if (*p == '/') {
      host += "\\057";
    } else if (*p == ':') {
      host += "\\072";
    } else {
      host += *p;
    }
  }
  return host.empty() ? "localhost" : host;
}

}  // namespace

std::string Maildir::DefaultStateFile(const std::string& directory) {
  std::string base = directory;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + ".quorpop-uids";
}

bool Maildir::Open(const std::string& directory, const std::string& stateFile, std::string* error) {
  directory_ = directory;
  for (const char* sub : {"", "/tmp", "/new", "/cur"}) {
    const std::string path = directory + sub;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot create " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  stateFd_ = open(stateFile.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (stateFd_ < 0) {
    *error = "cannot open the state file " + stateFile + ": " + std::strerror(errno);
    return false;
  }
  if (flock(stateFd_, LOCK_EX | LOCK_NB) != 0) {
    *error = "another quorpop is fetching into " + directory + " (" + stateFile + " is locked)";
    return false;
  }
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = pread(stateFd_, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line cut short by a kill is not a record
    if (end > start) known_.insert(Unhex(text.substr(start, end - start)));
    start = end + 1;
  }
  LearnFromNames("/new");
  LearnFromNames("/cur");
  return true;
}

Maildir::~Maildir() {
  if (stateFd_ >= 0) close(stateFd_);
}

void Maildir::LearnFromNames(const std::string& subdirectory) {
  DIR* dir = opendir((directory_ + subdirectory).c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    const size_t field = name.find(kUidField);
    if (field == std::string::npos) continue;
    size_t end = name.find_first_of(",:", field + 3);
    known_.insert(Unhex(name.substr(field + 3, end == std::string::npos ? end : end - field - 3)));
  }
  closedir(dir);
}

std::string Maildir::TemporaryPath(const std::string& uid) {
  timeval now{};
  gettimeofday(&now, nullptr);
  static const std::string host = Hostname();
  return directory_ + "/tmp/" + std::to_string(now.tv_sec) + ".M" + std::to_string(now.tv_usec) +
         "P" + std::to_string(getpid()) + "Q" + std::to_string(++sequence_) + "." + host +
         kUidField + Hex(uid);
}

bool Maildir::Deliver(const std::string& temporaryPath, const std::string& uid, std::string* error) {
  int fd = open(temporaryPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    *error = "cannot sync " + temporaryPath + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  const std::string name = temporaryPath.substr(temporaryPath.rfind('/') + 1);
  const std::string final = directory_ + "/new/" + name;
  if (rename(temporaryPath.c_str(), final.c_str()) != 0 || !SyncDirectory(directory_ + "/new")) {
    *error = "cannot move the message into " + directory_ + "/new: " + std::strerror(errno);
    return false;
  }
  known_.insert(uid);
  const std::string line = Hex(uid) + "\n";
  if (write(stateFd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
      fsync(stateFd_) != 0) {
    *error = "cannot record the message in the state file: " + std::string(std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace quorpop
