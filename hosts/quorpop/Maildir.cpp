#include "hosts/quorpop/Maildir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "hosts/quorpop/AccountKey.h"

namespace quorpop {
namespace {

constexpr const char* kKeyField = ",K=";
constexpr size_t kKeyLength = 32;
// The Maildir rule: a file in tmp/ untouched this long belongs to a delivery that died.
constexpr time_t kStaleSeconds = 36 * 60 * 60;
// Keeps the name within NAME_MAX whatever the host is called.
constexpr size_t kMaxHostBytes = 64;

std::string Hostname() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  std::string host;
  // '/' and ':' have meanings in Maildir names; RFC-style escapes keep the name safe.
  for (const char* p = name; *p && host.size() < kMaxHostBytes; ++p) {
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

void CloseIfOpen(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace

std::string Maildir::DefaultStateFile(const std::string& directory) {
  std::string base = directory;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + ".quorpop-uids";
}

Maildir::~Maildir() {
  CloseIfOpen(tmpFd_);
  CloseIfOpen(newFd_);
  CloseIfOpen(curFd_);
}

bool Maildir::OpenDirectory(const std::string& sub, int* fd, std::string* error) {
  const std::string path = directory_ + sub;
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = SystemError("cannot create", path, errno);
    return false;
  }
  if (fd == nullptr) return true;
  *fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (*fd < 0) {
    *error = SystemError("cannot open", path, errno);
    return false;
  }
  return true;
}

bool Maildir::Open(const std::string& directory, const std::string& stateFile, std::string* error) {
  directory_ = directory;
  if (!OpenDirectory("", nullptr, error) || !OpenDirectory("/tmp", &tmpFd_, error) ||
      !OpenDirectory("/new", &newFd_, error) || !OpenDirectory("/cur", &curFd_, error)) {
    return false;
  }
  if (!state_.Open(stateFile, error)) return false;
  RemoveStaleTemporaries();
  LearnFromNames(newFd_);
  LearnFromNames(curFd_);
  return true;
}

void Maildir::RemoveStaleTemporaries() {
  DIR* dir = fdopendir(dup(tmpFd_));
  if (!dir) return;
  const time_t cutoff = time(nullptr) - kStaleSeconds;
  while (dirent* entry = readdir(dir)) {
    struct stat st{};
    if (fstatat(tmpFd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    // Either time may be the recent one: a writer moves mtime, a reader atime.
    if (std::max(st.st_mtime, st.st_atime) >= cutoff) continue;
    if (unlinkat(tmpFd_, entry->d_name, 0) == 0) ++staleRemoved_;
  }
  closedir(dir);
}

void Maildir::LearnFromNames(int directoryFd) {
  DIR* dir = fdopendir(dup(directoryFd));
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const size_t field = name.find(kKeyField);
    if (field == std::string::npos || name.size() < field + 3 + kKeyLength) continue;
    namedKeys_.insert(name.substr(field + 3, kKeyLength));
  }
  closedir(dir);
}

bool Maildir::Holds(const std::string& accountText, const std::string& uid, std::string* error) {
  error->clear();
  const std::string key = MessageKey(accountText, uid);
  if (state_.Holds(key)) return true;
  if (namedKeys_.count(key) == 0) return false;
  return state_.Record(accountText, uid, error);
}

bool Maildir::CreateTemporary(IncomingFile& file, const std::string& accountText,
                              const std::string& uid, std::string* name, std::string* error) {
  static const std::string host = Hostname();
  timeval now{};
  gettimeofday(&now, nullptr);
  // Microseconds in six digits: the names of one run differ in nothing but their counter.
  char micro[8];
  std::snprintf(micro, sizeof micro, "%06ld", static_cast<long>(now.tv_usec));
  static const std::string pid = std::to_string(getpid());
  *name = std::to_string(now.tv_sec) + ".M" + micro + "P" + pid + "Q" +
          std::to_string(++sequence_) + "." + host + kKeyField + MessageKey(accountText, uid);
  return file.Create(tmpFd_, directory_ + "/tmp", *name, error) == 0;
}

void Maildir::Hold(std::unique_ptr<IncomingFile> file, const std::string& name, const std::string& accountText,
                   const std::string& uid) {
  held_.push_back({std::move(file), name, {accountText, uid}});
}

bool Maildir::Commit(std::string* error) {
  std::vector<Held> held = std::exchange(held_, {});
  if (held.empty()) return true;
  // One flush of the file system writes the files of the whole batch in one pass (a
  // flush of each file writes them one by one). It reports any write that failed since
  // new/ was opened (Linux 5.8 and later); where it fails, each file's own flush says
  // which one.
  const bool flushed = syncfs(newFd_) == 0;
  for (Held& h : held) {
    if (!h.file->Settle(flushed, error)) return false;
  }
  for (Held& h : held) {
    // Those moved already are found by their names on the next run.
    if (h.file->Publish(newFd_, directory_ + "/new", h.name, error) != 0) return false;
  }
  if (const int failure = SyncDirectory(newFd_); failure != 0) {
    *error = SystemError("cannot make durable the directory", directory_ + "/new", failure);
    return false;
  }
  std::vector<StateFile::Saved> records;
  for (const Held& h : held) records.push_back(h.record);
  return state_.RecordAll(records, error);
}

}  // namespace quorpop
