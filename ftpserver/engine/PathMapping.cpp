#include "ftpserver/engine/PathMapping.h"

#include <algorithm>

#include "platform/ExclusiveOpen.h"
#include "platform/Paths.h"

namespace quor::ftp {
namespace {

std::string Replace(std::string_view text, char from, char to) {
  std::string out(text);
  std::replace(out.begin(), out.end(), from, to);
  return out;
}

// A file name can never hold a zero byte, but the C calls below would stop at one and act
// on a shorter path than the one that was checked; such a path names nothing.
bool HoldsZero(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

// The canonical form of the server's root, which is what every canonical path below it
// starts with. None when the root has gone away: then nothing is inside it.
std::optional<std::string> CanonicalRoot(std::string_view root) {
  return CanonicalDirectory(FileSystemPath(root));
}

// The canonical directory that the joined path names, when it lies inside the root.
std::optional<std::string> CanonicalInside(std::string_view root, std::string_view path) {
  if (HoldsZero(path)) return std::nullopt;
  auto canonicalRoot = CanonicalRoot(root);
  if (!canonicalRoot) return std::nullopt;
  auto canonical = CanonicalDirectory(FileSystemPath(path));
  if (!canonical || !IsWithinRoot(*canonical, *canonicalRoot)) return std::nullopt;
  return canonical;
}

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

bool IsInsideRoot(std::string_view root, std::string_view path, size_t length) {
  return CanonicalInside(root, path.substr(0, std::min(length, path.size()))).has_value();
}

std::optional<std::string> ResolveDirectory(std::string_view root, std::string_view clientPath,
                                            std::string_view currentPath) {
  auto canonical = CanonicalInside(root, JoinPath(root, clientPath, currentPath));
  if (!canonical) return std::nullopt;
  auto canonicalRoot = CanonicalRoot(root);
  // Below the root "/" every canonical path keeps its leading slash as the separator.
  std::string rest = *canonicalRoot == "/" ? *canonical : canonical->substr(canonicalRoot->size());
  if (rest == "/") rest.clear();
  return Replace(rest, '/', '\\');
}

std::optional<std::string> ResolveFile(std::string_view root, std::string_view clientPath,
                                       std::string_view currentPath, bool mustExist) {
  std::string joined = JoinPath(root, clientPath, currentPath);
  if (HoldsZero(joined)) return std::nullopt;
  size_t lastSeparator = joined.rfind('\\');
  if (lastSeparator == std::string::npos) return std::nullopt;
  // Only the directory part is canonicalised: the file itself may not exist yet (RNTO,
  // uploads), and the directory decides which tree the name lands in.
  if (!IsInsideRoot(root, joined, lastSeparator + 1)) return std::nullopt;
  if (mustExist && !CanOpenExclusive(FileSystemPath(joined))) return std::nullopt;
  return joined;
}

std::optional<std::string> ResolveExistingDirectory(std::string_view root,
                                                    std::string_view clientPath,
                                                    std::string_view currentPath) {
  std::string joined = JoinPath(root, clientPath, currentPath);
  if (!IsInsideRoot(root, joined, joined.size())) return std::nullopt;
  return joined;
}

std::optional<std::string> ResolveForCreate(std::string_view root, std::string_view clientPath,
                                            std::string_view currentPath, bool parentOnly) {
  std::string joined = JoinPath(root, clientPath, currentPath);
  if (HoldsZero(joined)) return std::nullopt;
  if (!parentOnly) {
    if (!IsInsideRoot(root, joined, joined.size())) return std::nullopt;
    return joined;
  }
  std::string_view name(joined);
  if (!name.empty() && name.back() == '\\') name.remove_suffix(1);
  size_t parentEnd = name.rfind('\\');
  if (parentEnd == std::string_view::npos) return std::nullopt;
  if (!IsInsideRoot(root, joined, parentEnd + 1)) return std::nullopt;
  return joined;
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
