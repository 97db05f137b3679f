/*
 * Reads statuses and directory entries through BeneathRoot, so path lookups stay under the root.
 * ReadEntries opens the directory once, walks its names, drops the unwanted ones, fills in a
 * status for the rest and sorts them; an entry whose status cannot be had is left out without
 * failing the listing.
 */
#include "ftpserver/extensions/RootEntries.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/BeneathRoot.h"

namespace quor::ftpext {

std::optional<struct stat> StatBeneath(const BeneathRoot& root, const std::string& relative) {
  struct stat st {};
  if (!root.Stat(relative, &st)) return std::nullopt;
  return st;
}

// Lets callers append a name directly: "/pub" becomes "pub/", while "/" and "" both become "".
std::string AsDirectory(std::string relative) {
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  if (!relative.empty() && relative.back() != '/') relative += '/';
  return relative;
}

std::optional<std::vector<RootEntry>> ReadEntries(const BeneathRoot& root,
                                                  const std::string& relative, bool withHidden,
                                                  bool withDots, bool needStatus) {
  const std::string below = AsDirectory(relative);
  FileHandle directory = root.OpenFile(below, O_RDONLY | O_DIRECTORY);
  if (!directory) return std::nullopt;
  // The entry stream reads a descriptor of its own; ours stays for the fstatat calls.
  FileHandle entries(::fcntl(directory.fd(), F_DUPFD_CLOEXEC, 0));
  if (!entries) return std::nullopt;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(entries.fd()), ::closedir);
  if (!dir) return std::nullopt;
  // The stream now owns this descriptor and closedir will close it; keeping it in entries as well
  // would close it twice.
  entries.Release();

  std::vector<RootEntry> out;
  while (dirent* entry = ::readdir(dir.get())) {
    RootEntry item;
    item.name = entry->d_name;
    const bool dot = item.name == "." || item.name == "..";
    // Dot names are judged by withDots alone: with withHidden but not withDots, ".profile" stays
    // while "." and ".." go.
    if (dot ? !withDots : (item.name[0] == '.' && !withHidden)) continue;
    if (item.name.find_first_of("\r\n") != std::string::npos) continue;
    // Links, and entries whose kind the file system does not report, fall through to the status
    // calls below.
    if (!needStatus && !dot && (entry->d_type == DT_REG || entry->d_type == DT_DIR)) {
      item.status.st_mode = entry->d_type == DT_DIR ? S_IFDIR : S_IFREG;
    } else if (item.name == "..") {
      // The root's ".." is its parent, outside: shown as the root itself.
      if (!root.Stat(below + "..", &item.status) && ::fstat(root.fd(), &item.status) != 0) {
        continue;
      }
    } else if (::fstatat(directory.fd(), item.name.c_str(), &item.status, AT_SYMLINK_NOFOLLOW) !=
               0) {
      continue;
    } else if (S_ISLNK(item.status.st_mode)) {
      // Replaces the link's own status with its target's.
      if (!root.Stat(below + item.name, &item.status)) continue;
      item.viaLink = true;
    }
    out.push_back(std::move(item));
  }
  std::sort(out.begin(), out.end(),
            [](const RootEntry& a, const RootEntry& b) { return a.name < b.name; });
  return out;
}

std::optional<struct stat> ParentStatus(const BeneathRoot& root, const std::string& relative) {
  auto parent = root.OpenParent(relative);
  struct stat st {};
  if (!parent || ::fstat(parent->directory.fd(), &st) != 0) return std::nullopt;
  return st;
}

}  // namespace quor::ftpext
