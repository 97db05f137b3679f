/*
 * Answers path questions from the file system through realpath, stat and lstat, keeping no state;
 * only containment is decided on the text alone.
 */
#include "platform/Paths.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quor {

std::optional<std::string> CanonicalPath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  free(resolved);
  return out;
}

std::optional<std::string> CanonicalDirectory(const std::string& path) {
  auto canonical = CanonicalPath(path);
  if (!canonical || !IsDirectory(*canonical) || access(canonical->c_str(), X_OK) != 0) {
    return std::nullopt;
  }
  return canonical;
}

bool IsWithinRoot(std::string_view path, std::string_view root) {
  // The general test below would fail here: for "/srv" the character after the one-byte root is
  // 's', not '/'.
  if (root == "/") return !path.empty() && path.front() == '/';
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // lstat does not follow a final symbolic link, so a dangling link exists here although
  // CanonicalPath returns nothing for it.
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace quor
