#include "ftpserver/engine/Listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <memory>

#include "ftpserver/engine/PathMapping.h"
#include "outside/utility/QuorStream.h"
#include "platform/BeneathRoot.h"
#include "platform/Text.h"

namespace quor::ftp {
namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool GlobMatch(std::string_view pattern, std::string_view name) {
  // Iterative: on a mismatch after a '*', that '*' takes one byte more. Linear in practice
  // and never recursive, whatever a client puts in the pattern.
  size_t p = 0, n = 0;
  size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    // '*' is tested first: a name may hold a '*' itself, which must not use the star up
    // as a literal byte.
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The status an entry is listed with, never that of anything outside the root. Plain
// entries are asked of the directory's descriptor without following; a link's target
// counts only when it resolves beneath the root from the directory's path below it.
bool EntryStatus(const BeneathRoot& root, int directory, const std::string& directoryBelow,
                 std::string_view name, struct stat* st) {
  const std::string entry(name);
  if (entry == "..") {
    // The root's ".." is the root's parent, outside: shown as the root itself.
    if (root.Stat(directoryBelow + "..", st)) return true;
    return ::fstat(root.fd(), st) == 0;
  }
  if (::fstatat(directory, entry.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISLNK(st->st_mode)) return true;
  struct stat target {};
  if (root.Stat(directoryBelow + entry, &target)) *st = target;
  return true;
}

}  // namespace

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  if (GlobMatch(pattern, name)) return true;
  // "*.*" has always meant "every file", extension or not; clients send it that way.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    return GlobMatch(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

std::string FormatListLine(std::string_view name, bool directory, uint64_t size,
                           time_t lastWrite, time_t now, long bias) {
  tm local{};
  // A file system may hold any 64-bit time; one at the end of the range stays there
  // rather than overflowing when the local offset is added.
  time_t shifted = 0;
  if (__builtin_add_overflow(lastWrite, static_cast<time_t>(bias), &shifted)) {
    shifted = bias > 0 ? std::numeric_limits<time_t>::max() : std::numeric_limits<time_t>::min();
  }
  gmtime_r(&shifted, &local);
  tm utcNow{};
  gmtime_r(&now, &utcNow);
  char date[32];
  const char* month = kMonths[(local.tm_mon % 12 + 12) % 12];
  if (local.tm_year == utcNow.tm_year) {
    std::snprintf(date, sizeof date, "%s %02d %02d:%02d", month, local.tm_mday, local.tm_hour,
                  local.tm_min);
  } else {
    // tm_year may be as large as an int holds: the calendar year is taken in 64 bits.
    std::snprintf(date, sizeof date, "%s %02d %04lld", month, local.tm_mday,
                  static_cast<long long>(local.tm_year) + 1900);
  }
  char sizeText[24];
  std::snprintf(sizeText, sizeof sizeText, "%" PRIu64, size);
  char head[96];
  std::snprintf(head, sizeof head, "%s   1 owner    group %5s %s ",
                directory ? "dr-xr-xr-x" : "-r-xr-xr-x", sizeText, date);
  std::string line = head;
  line += name;
  line += "\r\n";
  return line;
}

bool BuildListing(const BeneathRoot& root, std::string_view argument,
                  std::string_view currentPath, bool detailed, QuorStream& stream) {
  std::string pattern = ToProtocolText(argument);
  for (char& c : pattern) {
    if (c == '/') c = '\\';
  }
  if (pattern.empty() || pattern.back() == '\\') pattern += "*.*";
  const std::string searchPath = PathBelowRoot(pattern, currentPath);
  const size_t lastSeparator = searchPath.rfind('/');
  if (lastSeparator == std::string::npos) return false;
  const std::string directoryBelow = searchPath.substr(0, lastSeparator + 1);
  const std::string_view namePattern = std::string_view(searchPath).substr(lastSeparator + 1);

  FileHandle directory = root.OpenFile(directoryBelow, O_RDONLY | O_DIRECTORY);
  if (!directory || ::faccessat(directory.fd(), ".", X_OK, 0) != 0) return false;
  // The stream of entries reads a descriptor of its own; ours stays for the fstatat calls.
  FileHandle entries(::fcntl(directory.fd(), F_DUPFD_CLOEXEC, 0));
  if (!entries) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(entries.fd()), ::closedir);
  if (!dir) return false;
  entries.Release();  // closedir closes it now

  const time_t now = ::time(nullptr);
  tm localNow{};
  localtime_r(&now, &localNow);
  const long bias = localNow.tm_gmtoff;

  // Lines are gathered and written in large pieces: a directory of many thousand entries
  // should not cost a system call per line.
  constexpr size_t kFlushAt = 64 * 1024;
  std::string pending;
  while (dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (!MatchesPattern(namePattern, name)) continue;
    std::string line;
    if (detailed) {
      struct stat st {};
      if (!EntryStatus(root, directory.fd(), directoryBelow, name, &st)) continue;
      line = FormatListLine(name, S_ISDIR(st.st_mode), static_cast<uint64_t>(st.st_size),
                            st.st_mtime, now, bias);
    } else {
      line = std::string(name) + "\r\n";
    }
    pending += line;
    if (pending.size() >= kFlushAt) {
      stream.WriteText(pending);
      pending.clear();
    }
  }
  if (!pending.empty()) stream.WriteText(pending);
  stream.SetPosition(0);
  return true;
}

}  // namespace quor::ftp
