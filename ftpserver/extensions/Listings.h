// The listings the extension module sends instead of the engine's: LIST and NLST of a
// directory's contents with ls options, and MLSD (RFC 3659).
//
// Every path is resolved beneath the session's root (RootEntries.h). -R recurses, bounded:
// at most kMaxDepth directory levels below the listed one and kMaxRecursiveEntries entries
// in all; a tree beyond either is refused, not cut short, so a mirroring client never
// takes a partial tree for the whole.
//
// Free functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "ftpserver/extensions/ListArguments.h"

namespace quor {
class BeneathRoot;
}

namespace quor::ftpext {

inline constexpr int kMaxDepth = 32;
inline constexpr size_t kMaxRecursiveEntries = 100000;

// A listing, or the reply that refuses it (status 400 or more).
struct ListingResult {
  int32_t status = 0;  // 0: text holds the listing
  std::string text;
};

// LIST (detailed) or NLST. A directory lists its contents; a file lists itself under the
// path given; a last name with '*' or '?' lists the matching names of its directory,
// prefixed by the directory part as given. Anything else is "550 No such file or
// directory.". currentPath is the session's ("\pub\").
ListingResult BuildLsListing(const BeneathRoot& root, const ListArguments& arguments,
                             const std::string& currentPath, bool detailed, time_t now);

// MLSD of path: one "facts name" line per entry, dot files included, "." and ".." not.
// "501" when path is no directory, "550" when it does not exist.
ListingResult BuildMlsd(const BeneathRoot& root, const std::string& path,
                        const std::string& currentPath, unsigned facts);

// The path below the root that a client path names ("/pub/a"), as the engine maps it.
std::string BelowRoot(const std::string& clientPath, const std::string& currentPath);

}  // namespace quor::ftpext
