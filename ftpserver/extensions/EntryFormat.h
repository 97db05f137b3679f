// How one directory entry is written: the ls -l line of LIST, the fact list of MLSD and
// MLST (RFC 3659), and the UTC time stamps of MDTM and MFMT.
//
// Pure functions of a struct stat and the caller's identity; any thread. Every time here
// is UTC: clients compare these times with their own files, and a listing in the server's
// local time would shift them by its offset.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::ftpext {

// "drwxr-xr-x" from the mode: type letter, then the nine permission letters with s/S and
// t/T for set-id and sticky bits.
std::string PermissionString(mode_t mode);

// One LIST line, "-rw-r--r--    1 owner    group          3 Jan  2 03:04 name\r\n". The
// date shows hours and minutes for times within the six months before now (and up to an
// hour ahead), otherwise the year, as ls does.
std::string LongListLine(std::string_view name, const struct stat& st, time_t now);

// "YYYYMMDDHHMMSS" in UTC (MDTM, MFMT, the modify fact).
std::string FactTime(time_t t);
// MFMT's time: exactly fourteen digits of a valid UTC date and time (no leap second),
// optionally followed by '.' and one to three digits of a fraction (dropped); none
// otherwise.
std::optional<time_t> ParseFactTime(std::string_view text);

// The credentials an access is judged for (the server process's, by default).
struct Identity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  static Identity Current();
};
// Whether identity may read (4), write (2) or search/execute (1) what st describes, by
// its mode bits as the kernel judges them (uid 0 passes read and write always, execute
// when any execute bit is set or it is a directory).
bool MayAccess(const struct stat& st, const Identity& identity, int want);

// MLSx facts, as bits; kAllFacts is what a session starts with.
enum Fact : unsigned {
  kFactType = 1,
  kFactSize = 2,
  kFactModify = 4,
  kFactPerm = 8,
  kFactUnique = 16,
  kAllFacts = 31,
};
// The perm fact (RFC 3659 7.5.5): for a file r (retrieve), a and w (append, store); for
// a directory e and l (enter, list), c, m and p (create, make directory, purge); d and f
// (delete, rename) for both when the containing directory may be written.
std::string PermFact(const struct stat& st, bool parentWritable, const Identity& identity);
// "type=file;size=3;modify=20240102030405;perm=rw;unique=803U1f2b;" with the selected
// facts in that order; type is "dir", "file" or "OS.unix=<kind>" for other entries (or
// typeOverride, e.g. "cdir"); size only for files.
std::string FactList(const struct stat& st, unsigned selected, const std::string& perm,
                     std::string_view typeOverride = {});
// OPTS MLST's argument "type;size;" (case-insensitive, unknown names ignored) as bits.
unsigned ParseFactNames(std::string_view text);
// "type;size;" for the bits; with marks, each followed by '*' when selected, all listed
// (FEAT's "MLST type*;size*;...").
std::string FactNames(unsigned facts, bool marks);

}  // namespace quor::ftpext
