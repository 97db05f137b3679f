// How a client's path becomes a file-system path below the root, and the test that keeps
// every such path inside the root.
//
// Client paths use '/' or '\'; every '/' becomes '\' before use, and the session's current
// path keeps its documented form ("\" for the root, "\pub\docs\" below it). A joined path
// is root + current path + client path (or root + client path when the client path starts
// with a separator), still in that backslash form; FileSystemPath turns it into what
// Linux calls the path, at the file-system boundary only. Containment is decided on the
// canonical path of a directory (symbolic links, "." and ".." resolved) compared with the
// canonical root byte for byte: Linux file systems are case-sensitive, so "/srv/FTP" is not
// "/srv/ftp", and the root must be followed by '/' or the end, so "/srv/ftpdata" is out.
// None of this changes the process's current directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quor::ftp {

// Root + current path + client path, '/' turned into '\' (no test).
std::string JoinPath(std::string_view root, std::string_view clientPath,
                     std::string_view currentPath);
// The joined path as the file system wants it ('\' turned into '/').
std::string FileSystemPath(std::string_view joinedPath);
// True when the first length bytes of path name an existing directory whose canonical path
// is the root or lies below it.
bool IsInsideRoot(std::string_view root, std::string_view path, size_t length);

// CWD: the canonical directory inside the root with the root removed ("" for the root,
// "\pub\docs" below it).
std::optional<std::string> ResolveDirectory(std::string_view root, std::string_view clientPath,
                                            std::string_view currentPath);
// RNFR, RNTO, DELE, SIZE, RETR: the joined path when its directory part is inside the root
// and, with mustExist, the file opens for reading with exclusive access.
std::optional<std::string> ResolveFile(std::string_view root, std::string_view clientPath,
                                       std::string_view currentPath, bool mustExist);
// RNFR, RMD, MKD: the joined path when it is an existing directory inside the root.
std::optional<std::string> ResolveExistingDirectory(std::string_view root,
                                                    std::string_view clientPath,
                                                    std::string_view currentPath);
// MKD (parentOnly) and the uploads: the joined path when its parent (parentOnly) or the
// path itself is an existing directory inside the root.
std::optional<std::string> ResolveForCreate(std::string_view root, std::string_view clientPath,
                                            std::string_view currentPath, bool parentOnly);
// "\pub\docs\" → "\pub\", "\pub\" → "\".
std::string ParentPath(std::string_view currentPath);
// Every '\' turned into '/'.
std::string DisplayPath(std::string_view currentPath);

}  // namespace quor::ftp
