// How a client's path becomes a path below the root, and the tests that the path
// commands make before they act.
//
// Client paths use '/' or '\'; every '/' becomes '\' before use, and the session's current
// path keeps its documented form ("\" for the root, "\pub\docs\" below it). A joined path
// is root + current path + client path (or root + client path when the client path starts
// with a separator), still in that backslash form: it is what the host is shown. What the
// file system is asked about is the same path without the root, resolved beneath the
// root's descriptor (BeneathRoot): the kernel, not a string comparison made earlier,
// keeps every step inside the root, so "..", links that lead out and directories swapped
// for such links between a check and its use all fail as a missing path would. The
// results below are therefore tests and names to act on, not permissions: every action
// resolves its path beneath the root again. None of this changes the process's current
// directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quor {
class BeneathRoot;
}

namespace quor::ftp {

// Root + current path + client path, '/' turned into '\' (no test).
std::string JoinPath(std::string_view root, std::string_view clientPath,
                     std::string_view currentPath);
// The joined path as the file system wants it ('\' turned into '/').
std::string FileSystemPath(std::string_view joinedPath);
// The joined path without the root, '/'-separated, as BeneathRoot takes it: "/pub/a".
std::string PathBelowRoot(std::string_view clientPath, std::string_view currentPath);

// True when relative (a path below the root) names an existing directory beneath the
// root that this process may enter.
bool IsInsideRoot(const BeneathRoot& root, std::string_view relative);

// CWD: the canonical directory inside the root with the root removed ("" for the root,
// "\pub\docs" below it).
std::optional<std::string> ResolveDirectory(const BeneathRoot& root, std::string_view clientPath,
                                             std::string_view currentPath);
// RNFR, RNTO, DELE, SIZE: the path below the root when its directory part is a directory
// beneath the root and, with mustExist, the file opens for reading with exclusive access.
std::optional<std::string> ResolveFile(const BeneathRoot& root, std::string_view clientPath,
                                       std::string_view currentPath, bool mustExist);
// RNFR, RMD, MKD: the path below the root when it is an existing directory beneath it.
std::optional<std::string> ResolveExistingDirectory(const BeneathRoot& root,
                                                    std::string_view clientPath,
                                                    std::string_view currentPath);
// MKD (parentOnly) and the uploads: the path below the root when its parent (parentOnly)
// or the path itself is an existing directory beneath the root.
std::optional<std::string> ResolveForCreate(const BeneathRoot& root, std::string_view clientPath,
                                            std::string_view currentPath, bool parentOnly);
// False when the name holds CR, LF or a zero byte. Such a name cannot be read back from a
// reply line (a CR or LF ends the line early, and the rest reads as a reply of its own),
// so nothing is created under it.
bool IsCreatableName(std::string_view clientPath);
// "\pub\docs\" → "\pub\", "\pub\" → "\".
std::string ParentPath(std::string_view currentPath);
// Every '\' turned into '/'.
std::string DisplayPath(std::string_view currentPath);

}  // namespace quor::ftp
