/*
 * Writes a file's status as the text of a listing line or a fact list, and parses the time stamps
 * and fact names that clients send. PermissionString feeds LongListLine; FactTime feeds FactList,
 * whose perm text the caller prepares first with PermFact, which asks MayAccess about each right.
 * No state is kept between calls, and Identity::Current alone asks the system for anything.
 */
#include "ftpserver/extensions/EntryFormat.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "platform/Text.h"

namespace quor::ftpext {
namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct FactName {
  Fact fact;
  const char* name;
};
// ParseFactNames and FactNames both work from this table, and its order is the order FactNames
// writes. FactList spells the same names out itself, so a renamed fact must change in both places.
constexpr FactName kFactNames[] = {{kFactType, "type"},
                                   {kFactSize, "size"},
                                   {kFactModify, "modify"},
                                   {kFactPerm, "perm"},
                                   {kFactUnique, "unique"}};

char TypeLetter(mode_t mode) {
  if (S_ISDIR(mode)) return 'd';
  if (S_ISLNK(mode)) return 'l';
  if (S_ISFIFO(mode)) return 'p';
  if (S_ISSOCK(mode)) return 's';
  if (S_ISCHR(mode)) return 'c';
  if (S_ISBLK(mode)) return 'b';
  return '-';
}

// The third letter of a triplet: x, or the special bit's letter (lower case when x is
// set too, upper case when not).
char ExecuteLetter(bool execute, bool special, char letter) {
  // With 's', mode 04755 gives "rws" for the owner and 04644 gives "rwS".
  if (!special) return execute ? 'x' : '-';
  return execute ? letter : static_cast<char>(letter - 'a' + 'A');
}

bool InGroup(gid_t gid, const Identity& identity) {
  // Compared on its own because getgroups may leave the effective group out of its list.
  if (gid == identity.gid) return true;
  for (gid_t g : identity.groups) {
    if (g == gid) return true;
  }
  return false;
}

// True for empty text as well, so callers check the length themselves.
bool AllDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects digits only, and few enough for an int; ParseFactTime passes at most four.
int Number(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

std::string PermissionString(mode_t mode) {
  std::string out(10, '-');
  out[0] = TypeLetter(mode);
  out[1] = (mode & S_IRUSR) ? 'r' : '-';
  out[2] = (mode & S_IWUSR) ? 'w' : '-';
  out[3] = ExecuteLetter(mode & S_IXUSR, mode & S_ISUID, 's');
  out[4] = (mode & S_IRGRP) ? 'r' : '-';
  out[5] = (mode & S_IWGRP) ? 'w' : '-';
  out[6] = ExecuteLetter(mode & S_IXGRP, mode & S_ISGID, 's');
  out[7] = (mode & S_IROTH) ? 'r' : '-';
  out[8] = (mode & S_IWOTH) ? 'w' : '-';
  out[9] = ExecuteLetter(mode & S_IXOTH, mode & S_ISVTX, 't');
  return out;
}

std::string LongListLine(std::string_view name, const struct stat& st, time_t now) {
  const time_t t = st.st_mtime;
  tm utc{};
  gmtime_r(&t, &utc);
  constexpr time_t kSixMonths = 182 * 24 * 3600;
  // A file system may hold any 64-bit time and a clock may be set anywhere: the distance
  // is taken only where it cannot overflow.
  time_t age = 0;
  // 182 days are 15,724,800 seconds: a file exactly that old already shows its year, one exactly
  // an hour ahead still shows its time. An overflowing distance counts as not recent.
  const bool recent = !__builtin_sub_overflow(now, t, &age) && age >= -3600 && age < kSixMonths;
  char date[40];
  // The double remainder keeps the index within 0 to 11 for any tm_mon; -1 would give 11.
  const char* month = kMonths[(utc.tm_mon % 12 + 12) % 12];
  if (recent) {
    std::snprintf(date, sizeof date, "%s %2d %02d:%02d", month, utc.tm_mday, utc.tm_hour,
                  utc.tm_min);
  } else {
    // Width 5 makes the year as wide as "03:04", so the names stay aligned. The sum is taken in
    // long long because tm_year near the top of int would overflow.
    std::snprintf(date, sizeof date, "%s %2d %5lld", month, utc.tm_mday,
                  static_cast<long long>(utc.tm_year) + 1900);
  }
  char head[128];
  std::snprintf(head, sizeof head, "%s %4" PRIuMAX " owner    group %12" PRIuMAX " %s ",
                PermissionString(st.st_mode).c_str(), static_cast<uintmax_t>(st.st_nlink),
                static_cast<uintmax_t>(st.st_size < 0 ? 0 : st.st_size), date);
  // The name is appended outside the fixed buffer, so its length is not limited by head.
  std::string line = head;
  line += name;
  line += "\r\n";
  return line;
}

std::string FactTime(time_t t) {
  tm utc{};
  gmtime_r(&t, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld%02d%02d%02d%02d%02d",
                static_cast<long long>(utc.tm_year) + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

std::optional<time_t> ParseFactTime(std::string_view text) {
  if (text.size() > 14) {
    // At least 15 characters are present here, so substr cannot throw; a bare trailing '.' leaves
    // an empty fraction and is refused.
    const std::string_view fraction = text.substr(15);
    if (text[14] != '.' || fraction.empty() || fraction.size() > 3 || !AllDigits(fraction)) {
      return std::nullopt;
    }
    text = text.substr(0, 14);
  }
  if (text.size() != 14 || !AllDigits(text)) return std::nullopt;
  tm fields{};
  fields.tm_year = Number(text.substr(0, 4)) - 1900;
  fields.tm_mon = Number(text.substr(4, 2)) - 1;
  fields.tm_mday = Number(text.substr(6, 2));
  fields.tm_hour = Number(text.substr(8, 2));
  fields.tm_min = Number(text.substr(10, 2));
  fields.tm_sec = Number(text.substr(12, 2));
  // Number never returns a negative, so only the month, which had 1 subtracted, needs a lower
  // check against "00". Days past the month's end are left to the comparison after timegm.
  if (fields.tm_mon < 0 || fields.tm_mon > 11 || fields.tm_mday < 1 || fields.tm_hour > 23 ||
      fields.tm_min > 59 || fields.tm_sec > 59) {
    return std::nullopt;
  }
  // Copied first because timegm rewrites fields: 20230229 comes back as 1 March and no longer
  // matches.
  const tm asked = fields;
  const time_t t = timegm(&fields);
  // timegm normalises 31 February into March: such a date is refused, not moved.
  if (fields.tm_mday != asked.tm_mday || fields.tm_mon != asked.tm_mon) return std::nullopt;
  // -1 is a valid result here, for 19691231235959, so it is not treated as a failure.
  return t;
}

Identity Identity::Current() {
  Identity identity;
  identity.uid = ::geteuid();
  identity.gid = ::getegid();
  // A size of 0 only asks for the count. The second call may return fewer groups or fail, so the
  // list is cut to what it delivered, or emptied.
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    identity.groups.resize(static_cast<size_t>(count));
    const int got = ::getgroups(count, identity.groups.data());
    identity.groups.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  return identity;
}

bool MayAccess(const struct stat& st, const Identity& identity, int want) {
  const mode_t mode = st.st_mode;
  if (identity.uid == 0) {
    if (!(want & 1)) return true;
    return S_ISDIR(mode) || (mode & (S_IXUSR | S_IXGRP | S_IXOTH));
  }
  int granted;
  // The first class that matches decides alone: an owner with mode 0077 gets nothing, although
  // everyone else may do everything.
  if (st.st_uid == identity.uid) {
    granted = (mode >> 6) & 7;
  } else if (InGroup(st.st_gid, identity)) {
    granted = (mode >> 3) & 7;
  } else {
    granted = mode & 7;
  }
  // Every bit in want must be granted: 3 needs both write and search, so a class with 6 fails it.
  return (granted & want) == want;
}

std::string PermFact(const struct stat& st, bool parentWritable, const Identity& identity) {
  std::string perm;
  if (S_ISDIR(st.st_mode)) {
    // Listing or changing a directory's entries also needs search permission, so without 'e'
    // neither 'l' nor "cmp" appears. Mode 0755 gives "el" to a user who is neither its owner nor
    // root.
    const bool enter = MayAccess(st, identity, 1);
    if (enter) perm += 'e';
    if (enter && MayAccess(st, identity, 4)) perm += 'l';
    if (enter && MayAccess(st, identity, 2)) perm += "cmp";
  } else {
    if (MayAccess(st, identity, 4)) perm += 'r';
    if (MayAccess(st, identity, 2)) perm += "aw";
  }
  // Deleting and renaming change the containing directory, so the entry's own mode has no say.
  if (parentWritable) perm += "df";
  return perm;
}

std::string FactList(const struct stat& st, unsigned selected, const std::string& perm,
                     std::string_view typeOverride) {
  std::string out;
  if (selected & kFactType) {
    out += "type=";
    if (!typeOverride.empty()) {
      out += typeOverride;
    } else if (S_ISDIR(st.st_mode)) {
      out += "dir";
    } else if (S_ISREG(st.st_mode)) {
      out += "file";
    } else if (S_ISFIFO(st.st_mode)) {
      out += "OS.unix=fifo";
    } else if (S_ISSOCK(st.st_mode)) {
      out += "OS.unix=socket";
    } else if (S_ISCHR(st.st_mode)) {
      out += "OS.unix=chr";
    } else {
      out += "OS.unix=blk";
    }
    out += ';';
  }
  if ((selected & kFactSize) && S_ISREG(st.st_mode)) {
    out += "size=" + std::to_string(st.st_size) + ';';
  }
  if (selected & kFactModify) out += "modify=" + FactTime(st.st_mtime) + ';';
  if (selected & kFactPerm) out += "perm=" + perm + ';';
  if (selected & kFactUnique) {
    // Device and inode in hexadecimal, so hard links to one file share the value. Two 64-bit
    // numbers need at most 34 bytes with the 'U' and the terminator.
    char unique[48];
    std::snprintf(unique, sizeof unique, "%" PRIxMAX "U%" PRIxMAX,
                  static_cast<uintmax_t>(st.st_dev), static_cast<uintmax_t>(st.st_ino));
    out += "unique=";
    out += unique;
    out += ';';
  }
  return out;
}

unsigned ParseFactNames(std::string_view text) {
  unsigned facts = 0;
  while (!text.empty()) {
    size_t end = text.find(';');
    // Without a final ';' end is npos and substr takes the rest, so the last name still counts:
    // "Size;foo;modify" gives 2 | 4 = 6. Empty text gives 0.
    const std::string name = AsciiLower(text.substr(0, end));
    for (const FactName& known : kFactNames) {
      if (name == known.name) facts |= known.fact;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return facts;
}

std::string FactNames(unsigned facts, bool marks) {
  std::string out;
  for (const FactName& known : kFactNames) {
    const bool on = (facts & known.fact) != 0;
    // For facts 6 this gives "size;modify;" without marks and "type;size*;modify*;perm;unique;"
    // with them.
    if (!on && !marks) continue;
    out += known.name;
    if (marks && on) out += '*';
    out += ';';
  }
  return out;
}

}  // namespace quor::ftpext
