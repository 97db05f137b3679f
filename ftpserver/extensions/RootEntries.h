// What the extension module reads of the file system, always beneath the session's root
// (BeneathRoot): the status of a path and the entries of a directory.
//
// Symbolic links count with their target's status only when the target resolves beneath
// the root; a link that leads out of the root, or dangles, is left out of every listing
// and fails as a missing name would: from the client's side nothing outside its tree
// exists. Plain entries are asked of the directory's own descriptor without following.
//
// Free functions; any thread (BeneathRoot is immutable).
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace quor {
class BeneathRoot;
}

namespace quor::ftpext {

// Without needStatus (names only, as NLST wants), a regular file or directory whose
// directory entry says so is not stat'ed: its status holds only the kind (S_IFREG or
// S_IFDIR). Links are always followed beneath the root, so one that leads out is left out.
struct RootEntry {
  std::string name;
  struct stat status {};
  bool viaLink = false;  // a link inside the root: status is its target's
};

// The status of relative (a '/'-separated path below the root), links inside followed.
std::optional<struct stat> StatBeneath(const BeneathRoot& root, const std::string& relative);

// The entries of the directory relative, sorted by name; "." and ".." only when withDots
// (".." of the root is the root itself), other names that begin with '.' only when
// withHidden. Names holding CR or LF are left out: no client could name them in a command,
// and in a listing they would start lines of their own. None when the directory cannot be
// opened and read beneath the root.
std::optional<std::vector<RootEntry>> ReadEntries(const BeneathRoot& root,
                                                  const std::string& relative, bool withHidden,
                                                  bool withDots,
                                                  bool needStatus = true);

// The status of the directory that holds relative's last name; none for the root itself.
std::optional<struct stat> ParentStatus(const BeneathRoot& root, const std::string& relative);

// relative with a trailing '/' (the root: "").
std::string AsDirectory(std::string relative);

}  // namespace quor::ftpext
