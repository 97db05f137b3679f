// What an account of the users file may do beyond logging in, written after its hash:
// "NAME:HASH:key=value,key=value" (quorftpd passwd FILE NAME --set key=value). Keys:
//   root=DIR       the session's "/" (SessionRoot); every path resolves beneath it
//   mkroot=yes     create root (mode 0750) at the account's first login
//   rights=R       full | read-only | upload-only | a '+'-joined subset of
//                  list+download+upload+overwrite+delete+rename+mkdir+rmdir+chmod
//   sessions=N     at most N sessions of the account at once
//   download-rate=BYTES, upload-rate=BYTES   per second, each data connection
//   quota-bytes=N, quota-files=N             what the account's root may hold
// Pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace quorftpd {

enum Right : unsigned {
  kList = 1u << 0,
  kDownload = 1u << 1,
  kUpload = 1u << 2,
  kOverwrite = 1u << 3,
  kDelete = 1u << 4,
  kRename = 1u << 5,
  kMakeDirectory = 1u << 6,
  kRemoveDirectory = 1u << 7,
  kChmod = 1u << 8,
};
inline constexpr unsigned kAllRights = (1u << 9) - 1;
inline constexpr unsigned kReadOnly = kList | kDownload;
// The drop box: new files only, and nothing of what is there is shown or given.
inline constexpr unsigned kUploadOnly = kUpload;

struct UserSettings {
  std::string root;
  bool makeRoot = false;
  unsigned rights = kAllRights;
  int sessions = 0;  // 0: no limit of its own
  int64_t downloadRate = 0;  // bytes per second; 0: no limit
  int64_t uploadRate = 0;
  int64_t quotaBytes = -1;  // negative: no quota
  int64_t quotaFiles = -1;

  bool HasQuota() const { return quotaBytes >= 0 || quotaFiles >= 0; }
};

// Empty text gives the defaults. False with *error naming the key or value.
bool ParseUserSettings(const std::string& text, UserSettings* settings, std::string* error);
// The rights as the users file writes them.
bool ParseRights(const std::string& text, unsigned* rights);
// text with key set to value (added, or replacing the key's earlier value); false when
// the pair would not parse.
bool SetUserSetting(const std::string& text, const std::string& assignment, std::string* result,
                    std::string* error);

}  // namespace quorftpd
