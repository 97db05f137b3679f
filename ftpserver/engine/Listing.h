// Directory listings for LIST (lines in the style of "ls -l", with fixed permission, link,
// owner and group columns) and NLST (bare names), built whole into a stream before the
// command's event so that the host can inspect or replace them.
//
// The directory is opened beneath the root's descriptor and its entries are looked at
// through that descriptor, so a listing shows nothing outside the root: an entry that is
// a symbolic link is shown with its target's type, size and date only when the target
// resolves beneath the root; a link that leads out (or dangles) is shown as the link
// itself, never followed; ".." of the root is shown as the root, its own parent.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace quor {
class BeneathRoot;
class QuorStream;
}

namespace quor::ftp {

// Writes the listing of the entries that match argument (a directory ending in a
// separator, a name, or a pattern with '*' and '?'), relative to currentPath below root,
// and rewinds the stream. False when the directory is outside the root or cannot be read;
// true with an empty stream when nothing matches.
bool BuildListing(const BeneathRoot& root, std::string_view argument,
                  std::string_view currentPath, bool detailed, QuorStream& stream);

// '*' matches any run of bytes, '?' any one byte, everything else itself (case counts).
// A pattern ending in ".*" also matches names without an extension, so "*.*" matches
// every name.
bool MatchesPattern(std::string_view pattern, std::string_view name);

// One LIST line. lastWrite and now are UTC; bias is the local offset east of UTC in force
// now, in seconds, applied to every entry alike.
std::string FormatListLine(std::string_view name, bool directory, uint64_t size,
                           time_t lastWrite, time_t now, long bias);

}  // namespace quor::ftp
