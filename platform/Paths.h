// File-system path helpers that never change the process's current directory.
//
// The root-containment test compares canonical paths byte for byte: Linux file systems are
// case-sensitive, so a case-insensitive test would let "/srv/FTP" pass for the root
// "/srv/ftp", and a plain prefix test would let the sibling "/srv/ftpdata" pass too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/PlatformExport.h"

namespace quor {

// The absolute path with every symbolic link, "." and ".." resolved; empty when the path
// does not exist or cannot be searched.
QUOR_PLATFORM_API std::optional<std::string> CanonicalPath(const std::string& path);
// As CanonicalPath, and the result must be a directory that this process can enter.
QUOR_PLATFORM_API std::optional<std::string> CanonicalDirectory(const std::string& path);

// True when canonicalPath is root itself or lies below it: root followed by '/' or the end.
// Both must be canonical; root "/" contains everything.
QUOR_PLATFORM_API bool IsWithinRoot(std::string_view canonicalPath, std::string_view root);

QUOR_PLATFORM_API bool IsDirectory(const std::string& path);
QUOR_PLATFORM_API bool PathExists(const std::string& path);

}  // namespace quor
