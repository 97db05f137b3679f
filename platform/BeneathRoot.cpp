#include "platform/BeneathRoot.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <vector>

#include "platform/Paths.h"

namespace quor {
namespace {

// The kernel follows at most 40 links in one resolution; the walk keeps the same bound,
// so a loop of links ends in ELOOP as it would there.
constexpr int kMaxLinks = 40;

// A rename anywhere on the system while openat2 resolves ".." makes it answer EAGAIN
// rather than risk a wrong answer; a few fresh tries settle it, after which it counts as
// a failure (a flood of renames must not keep the server's thread here).
constexpr int kResolveAttempts = 16;

// Set once the kernel has answered ENOSYS, so later resolutions go straight to the walk.
std::atomic<bool> gNoOpenat2{false};

bool HoldsZero(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// The path as openat wants it below a directory descriptor: no leading '/', "." for the
// directory itself.
std::string BelowRoot(std::string_view relative) {
  size_t start = relative.find_first_not_of('/');
  if (start == std::string_view::npos) return ".";
  return std::string(relative.substr(start));
}

std::deque<std::string> Components(std::string_view path) {
  std::deque<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > at) parts.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

// The text of the symbolic link name in directory dir ("" with an O_PATH descriptor of
// the link itself). None (errno set) when it cannot be read.
std::optional<std::string> ReadLinkAt(int dir, const char* name) {
  std::string target(256, '\0');
  while (true) {
    ssize_t n = ::readlinkat(dir, name, target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    if (target.size() >= 65536) {
      errno = ENAMETOOLONG;
      return std::nullopt;
    }
    target.resize(target.size() * 2);
  }
}

// Where the kernel says the open directory at fd is now.
std::optional<std::string> DescriptorPath(int fd) {
  return ReadLinkAt(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str());
}

int OpenAt(int dir, const std::string& name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenBeneath(int root, const std::string& path, int flags, mode_t mode) {
  open_how how{};
  // Unlike openat, openat2 refuses flags that do not apply: O_PATH takes no O_NOCTTY.
  const int extra = (flags & O_PATH) ? O_CLOEXEC : O_CLOEXEC | O_NOCTTY;
  how.flags = static_cast<uint64_t>(flags | extra);
  how.mode = (flags & O_CREAT) ? mode : 0;  // openat2 refuses a mode it would not use
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0; attempt < kResolveAttempts; ++attempt) {
    long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EINTR && errno != EAGAIN) break;
  }
  return -1;
}

}  // namespace

std::shared_ptr<const BeneathRoot> BeneathRoot::Open(const std::string& path) {
  FileHandle root(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return nullptr;
  return std::make_shared<const BeneathRoot>(std::move(root), true);
}

std::shared_ptr<const BeneathRoot> BeneathRoot::OpenWalking(const std::string& path) {
  FileHandle root(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return nullptr;
  return std::make_shared<const BeneathRoot>(std::move(root), false);
}

BeneathRoot::BeneathRoot(FileHandle root, bool kernelResolve)
    : root_(std::move(root)), kernelResolve_(kernelResolve) {}

FileHandle BeneathRoot::OpenFile(std::string_view relative, int flags, mode_t mode) const {
  return Resolve(relative, flags, mode);
}

FileHandle BeneathRoot::Resolve(std::string_view relative, int flags, mode_t mode) const {
  if (HoldsZero(relative)) {
    // The kernel would stop reading at the zero byte and act on a shorter path.
    errno = ENOENT;
    return {};
  }
  const std::string path = BelowRoot(relative);
  if (kernelResolve_ && !gNoOpenat2.load(std::memory_order_relaxed)) {
    FileHandle file(OpenBeneath(root_.fd(), path, flags, mode));
    if (file) return file;
    if (errno == ENOSYS) {
      gNoOpenat2.store(true, std::memory_order_relaxed);
    } else if (errno != EXDEV) {
      return {};
    }
    // EXDEV: the path left the root, or met an absolute link, which RESOLVE_BENEATH
    // refuses even when it names a place inside. The walk tells the two apart.
  }
  return Walk(path, flags, mode);
}

// One component at a time, each opened with O_NOFOLLOW below a descriptor we already
// hold, so nothing can be swapped in between a check and its use: what is checked (the
// type by fstat, the link text by readlinkat) is the object the next step starts from.
// "above" holds the directories walked through, so ".." returns to where the walk came
// from and can never climb past the root.
FileHandle BeneathRoot::Walk(std::string_view relative, int flags, mode_t mode) const {
  FileHandle current(OpenAt(root_.fd(), ".", O_PATH | O_DIRECTORY, 0));
  if (!current) return {};
  std::vector<FileHandle> above;
  std::deque<std::string> pending = Components(relative);
  int links = 0;

  // Puts the text of a link in front of what is left; an absolute text counts only when
  // it lies below the root's own path, and is then taken from the root.
  auto follow = [&](int dir, const char* name) -> bool {
    if (++links > kMaxLinks) {
      errno = ELOOP;
      return false;
    }
    auto target = ReadLinkAt(dir, name);
    if (!target) return false;
    if (target->empty()) {
      errno = ENOENT;
      return false;
    }
    std::string_view rest = *target;
    if (rest.front() == '/') {
      auto rootPath = DescriptorPath(root_.fd());
      if (!rootPath || !IsWithinRoot(rest, *rootPath)) {
        errno = EXDEV;
        return false;
      }
      rest.remove_prefix(*rootPath == "/" ? 0 : rootPath->size());
      FileHandle root(OpenAt(root_.fd(), ".", O_PATH | O_DIRECTORY, 0));
      if (!root) return false;
      current = std::move(root);
      above.clear();
    }
    std::deque<std::string> parts = Components(rest);
    pending.insert(pending.begin(), parts.begin(), parts.end());
    return true;
  };

  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (above.empty()) {
        errno = EXDEV;  // above the root
        return {};
      }
      current = std::move(above.back());
      above.pop_back();
      continue;
    }
    if (!pending.empty()) {
      FileHandle next(OpenAt(current.fd(), name, O_PATH | O_NOFOLLOW, 0));
      struct stat st {};
      if (!next || ::fstat(next.fd(), &st) != 0) return {};
      if (S_ISLNK(st.st_mode)) {
        if (!follow(next.fd(), "")) return {};
        continue;
      }
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return {};
      }
      above.push_back(std::move(current));
      current = std::move(next);
      continue;
    }
    // The last component: a link is read and its text walked like the rest; anything
    // else is opened as asked, still with O_NOFOLLOW, so a link swapped in after the look
    // fails the open instead of being followed.
    FileHandle probe(OpenAt(current.fd(), name, O_PATH | O_NOFOLLOW, 0));
    struct stat st {};
    if (probe) {
      if (::fstat(probe.fd(), &st) != 0) return {};
      if (S_ISLNK(st.st_mode)) {
        if (!follow(probe.fd(), "")) return {};
        continue;
      }
    } else if (errno != ENOENT) {
      return {};
    }
    return FileHandle(OpenAt(current.fd(), name, flags | O_NOFOLLOW, mode));
  }
  // The path ended on a directory we hold ("", ".", "..", or a link to a directory).
  return FileHandle(OpenAt(current.fd(), ".", flags, mode));
}

bool BeneathRoot::Stat(std::string_view relative, struct stat* out) const {
  FileHandle file = Resolve(relative, O_PATH, 0);
  return file && ::fstat(file.fd(), out) == 0;
}

bool BeneathRoot::IsDirectory(std::string_view relative) const {
  FileHandle directory = Resolve(relative, O_PATH | O_DIRECTORY, 0);
  return directory && ::faccessat(directory.fd(), ".", X_OK, 0) == 0;
}

std::optional<BeneathRoot::Parent> BeneathRoot::OpenParent(std::string_view relative) const {
  if (HoldsZero(relative)) {
    errno = ENOENT;
    return std::nullopt;
  }
  std::string path = BelowRoot(relative);
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path == "." || path.empty()) {
    errno = EBUSY;  // the root has no parent below itself
    return std::nullopt;
  }
  const size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash);
  Parent result;
  result.name = slash == std::string::npos ? path : path.substr(slash + 1);
  result.directory = Resolve(parent, O_PATH | O_DIRECTORY, 0);
  if (!result.directory) return std::nullopt;
  return result;
}

bool BeneathRoot::MakeDirectory(std::string_view relative, mode_t mode) const {
  auto parent = OpenParent(relative);
  return parent && ::mkdirat(parent->directory.fd(), parent->name.c_str(), mode) == 0;
}

bool BeneathRoot::RemoveDirectory(std::string_view relative) const {
  auto parent = OpenParent(relative);
  return parent && ::unlinkat(parent->directory.fd(), parent->name.c_str(), AT_REMOVEDIR) == 0;
}

bool BeneathRoot::Unlink(std::string_view relative) const {
  auto parent = OpenParent(relative);
  return parent && ::unlinkat(parent->directory.fd(), parent->name.c_str(), 0) == 0;
}

bool BeneathRoot::RenameNoReplace(std::string_view from, std::string_view to) const {
  auto source = OpenParent(from);
  if (!source) return false;
  auto target = OpenParent(to);
  if (!target) return false;
  const int fromDir = source->directory.fd();
  const int toDir = target->directory.fd();
  const char* fromName = source->name.c_str();
  const char* toName = target->name.c_str();
  if (::renameat2(fromDir, fromName, toDir, toName, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: check, then move. Only another process could
  // slip a file in between, which is no worse than a move that lost the race.
  struct stat st {};
  if (::fstatat(toDir, toName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::renameat(fromDir, fromName, toDir, toName) == 0;
}

bool BeneathRoot::Rename(std::string_view from, std::string_view to) const {
  auto source = OpenParent(from);
  if (!source) return false;
  auto target = OpenParent(to);
  return target && ::renameat(source->directory.fd(), source->name.c_str(),
                              target->directory.fd(), target->name.c_str()) == 0;
}

bool BeneathRoot::IsRoot(int fd) const {
  struct stat mine {}, theirs {};
  return ::fstat(root_.fd(), &mine) == 0 && ::fstat(fd, &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

std::optional<std::string> BeneathRoot::PathBelow(int fd) const {
  if (IsRoot(fd)) return std::string();
  auto rootPath = DescriptorPath(root_.fd());
  auto path = DescriptorPath(fd);
  if (!rootPath || !path || !IsWithinRoot(*path, *rootPath)) return std::nullopt;
  std::string rest = *rootPath == "/" ? *path : path->substr(rootPath->size());
  size_t start = rest.find_first_not_of('/');
  return start == std::string::npos ? std::string() : rest.substr(start);
}

}  // namespace quor
