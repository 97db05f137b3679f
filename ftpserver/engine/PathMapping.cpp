#include "ftpserver/engine/PathMapping.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/BeneathRoot.h"
#include "platform/ExclusiveOpen.h"

namespace quor::ftp {
namespace {

std::string Replace(std::string_view text, char from, char to) {
  std::string out(text);
  std::replace(out.begin(), out.end(), from, to);
  return out;
}

// A file name can never hold a zero byte; such a path names nothing (and the C calls
// would act on a shorter one).
bool HoldsZero(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace

std::string JoinPath(std::string_view root, std::string_view clientPath,
                     std::string_view currentPath) {
  std::string client = Replace(clientPath, '/', '\\');
  if (!client.empty() && client.front() == '\\') return std::string(root) + client;
  // A host may store a current path without its leading backslash; joined as it stands it
  // would glue onto the root's last name ("/srv/ftp" + "pub" names "/srv/ftppub").
  std::string current = Replace(currentPath, '/', '\\');
  if (current.empty() || current.front() != '\\') current.insert(current.begin(), '\\');
  if (current.back() != '\\') current += '\\';
  return std::string(root) + current + client;
}

std::string FileSystemPath(std::string_view joinedPath) {
  return Replace(joinedPath, '\\', '/');
}

std::string PathBelowRoot(std::string_view clientPath, std::string_view currentPath) {
  return FileSystemPath(JoinPath("", clientPath, currentPath));
}

bool IsInsideRoot(const BeneathRoot& root, std::string_view relative) {
  return root.IsDirectory(relative);
}

std::optional<std::string> ResolveDirectory(const BeneathRoot& root, std::string_view clientPath,
                                            std::string_view currentPath) {
  FileHandle directory =
      root.OpenFile(PathBelowRoot(clientPath, currentPath), O_PATH | O_DIRECTORY);
  if (!directory || ::faccessat(directory.fd(), ".", X_OK, 0) != 0) return std::nullopt;
  // The name the directory has now, links and ".." resolved: the form CWD stores.
  auto below = root.PathBelow(directory.fd());
  if (!below) return std::nullopt;
  if (below->empty()) return std::string();
  return "\\" + Replace(*below, '/', '\\');
}

std::optional<std::string> ResolveFile(const BeneathRoot& root, std::string_view clientPath,
                                       std::string_view currentPath, bool mustExist) {
  std::string below = PathBelowRoot(clientPath, currentPath);
  if (HoldsZero(below)) return std::nullopt;
  // Only the directory part must exist: the file itself may not yet (RNTO, uploads).
  if (!IsInsideRoot(root, below.substr(0, below.rfind('/') + 1))) return std::nullopt;
  if (mustExist && !OpenExclusive(root, below)) return std::nullopt;
  return below;
}

std::optional<std::string> ResolveExistingDirectory(const BeneathRoot& root,
                                                    std::string_view clientPath,
                                                    std::string_view currentPath) {
  std::string below = PathBelowRoot(clientPath, currentPath);
  if (!IsInsideRoot(root, below)) return std::nullopt;
  return below;
}

std::optional<std::string> ResolveForCreate(const BeneathRoot& root, std::string_view clientPath,
                                            std::string_view currentPath, bool parentOnly) {
  std::string below = PathBelowRoot(clientPath, currentPath);
  if (HoldsZero(below)) return std::nullopt;
  if (!parentOnly) {
    if (!IsInsideRoot(root, below)) return std::nullopt;
    return below;
  }
  std::string_view name(below);
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  const size_t parentEnd = name.rfind('/');
  if (parentEnd == std::string_view::npos) return std::nullopt;
  if (!IsInsideRoot(root, name.substr(0, parentEnd + 1))) return std::nullopt;
  return below;
}

bool IsCreatableName(std::string_view clientPath) {
  return clientPath.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string ParentPath(std::string_view currentPath) {
  if (currentPath.size() < 2) return "\\";
  size_t separator = currentPath.rfind('\\', currentPath.size() - 2);
  if (separator == std::string_view::npos) return "\\";
  return std::string(currentPath.substr(0, separator + 1));
}

std::string DisplayPath(std::string_view currentPath) {
  return Replace(currentPath, '\\', '/');
}

}  // namespace quor::ftp
