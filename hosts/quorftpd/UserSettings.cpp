/*
 * Reads an account's settings, written as comma-separated key=value pairs, into a UserSettings,
 * and edits one pair within such text. Both the parser and the editor pass a pair through Apply,
 * so an edit cannot add a pair that a later parse would refuse. Each works on a scratch object or
 * string and writes the caller's result only on success; on failure the caller gets a message in
 * *error. No state is kept between calls.
 */
#include "hosts/quorftpd/UserSettings.h"

#include <utility>
#include <vector>

namespace quorftpd {
namespace {

constexpr std::pair<const char*, unsigned> kRightNames[] = {
    {"list", kList},     {"download", kDownload}, {"upload", kUpload},
    {"overwrite", kOverwrite}, {"delete", kDelete}, {"rename", kRename},
    {"mkdir", kMakeDirectory}, {"rmdir", kRemoveDirectory}, {"chmod", kChmod}};

// Keeps empty parts, so "a,,b" gives three and an empty text gives one empty part. Callers for
// whom empty text means no pairs must test for it first.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// At most six digits, so stoi cannot overflow or throw. "0" is refused only after *count has been
// set to 0, so the target must be one the caller discards on failure.
bool ParseCount(const std::string& text, int* count) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *count = std::stoi(text);
  return *count > 0;
}

// A count of bytes or files: digits only, at most 18 of them.
bool ParseAmount(const std::string& text, int64_t* amount) {
  // The largest value let through, 18 nines, fits int64_t, so stoll cannot throw. Zero passes
  // here; Apply refuses it for the rates but takes it for the quotas.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *amount = std::stoll(text);
  return true;
}

bool Apply(const std::string& key, const std::string& value, UserSettings* s, std::string* error) {
  if (key == "root") {
    if (value.empty() || value[0] != '/') {
      *error = "root: an absolute directory is wanted";
      return false;
    }
    s->root = value;
  } else if (key == "mkroot") {
    if (value != "yes" && value != "no") {
      *error = "mkroot: yes or no is wanted";
      return false;
    }
    s->makeRoot = value == "yes";
  } else if (key == "rights") {
    if (!ParseRights(value, &s->rights)) {
      *error = "rights: full, read-only, upload-only or list+download+upload+overwrite+delete+"
               "rename+mkdir+rmdir+chmod (any of them joined by '+') is wanted";
      return false;
    }
  } else if (key == "sessions") {
    if (!ParseCount(value, &s->sessions)) {
      *error = "sessions: a number from 1 is wanted";
      return false;
    }
  } else if (key == "download-rate" || key == "upload-rate" || key == "quota-bytes" || key == "quota-files") {
    int64_t amount = 0;
    if (!ParseAmount(value, &amount) || (amount == 0 && (key == "download-rate" || key == "upload-rate"))) {
      *error = key + ": a number" + (key.find("rate") != std::string::npos ? std::string(" from 1") : "") +
               " is wanted";
      return false;
    }
    (key == "download-rate"  ? s->downloadRate
     : key == "upload-rate"  ? s->uploadRate
     : key == "quota-bytes"  ? s->quotaBytes
                             : s->quotaFiles) = amount;
  } else {
    *error = "unknown key \"" + key +
             "\" (root, mkroot, rights, sessions, download-rate, upload-rate, quota-bytes, quota-files)";
    return false;
  }
  return true;
}

}  // namespace

// The three presets stand alone: "full+list" is refused because "full" is no single right.
// "list+download" yields kList | kDownload, a repeated name changes nothing, and an empty name, as
// in "list+", fails. *rights is untouched on failure.
bool ParseRights(const std::string& text, unsigned* rights) {
  if (text == "full") {
    *rights = kAllRights;
    return true;
  }
  if (text == "read-only") {
    *rights = kReadOnly;
    return true;
  }
  if (text == "upload-only") {
    *rights = kUploadOnly;
    return true;
  }
  unsigned result = 0;
  for (const std::string& name : Split(text, '+')) {
    bool known = false;
    for (const auto& [word, bit] : kRightNames) {
      if (name == word) {
        result |= bit;
        known = true;
      }
    }
    if (!known) return false;
  }
  *rights = result;
  return true;
}

bool ParseUserSettings(const std::string& text, UserSettings* settings, std::string* error) {
  UserSettings parsed;
  if (!text.empty()) {
    for (const std::string& pair : Split(text, ',')) {
      const size_t equals = pair.find('=');
      if (equals == std::string::npos) {
        *error = "\"" + pair + "\" is not key=value";
        return false;
      }
      // Only the first '=' separates, so a value may hold more of them. Pairs apply in order: of
      // "sessions=2,sessions=5" the 5 stays.
      if (!Apply(pair.substr(0, equals), pair.substr(equals + 1), &parsed, error)) return false;
    }
  }
  *settings = std::move(parsed);
  return true;
}

bool SetUserSetting(const std::string& text, const std::string& assignment, std::string* result,
                    std::string* error) {
  const size_t equals = assignment.find('=');
  // A ',' in the value would split into a second pair when the text is next parsed.
  if (equals == std::string::npos || assignment.find_first_of(",:\r\n") != std::string::npos) {
    *error = "--set takes key=value (no ',' or ':')";
    return false;
  }
  const std::string key = assignment.substr(0, equals);
  UserSettings check;
  if (!Apply(key, assignment.substr(equals + 1), &check, error)) return false;
  std::string out;
  if (!text.empty()) {
    for (const std::string& pair : Split(text, ',')) {
      // Drops every earlier pair with this key; the new one goes last. Setting root=/b in
      // "root=/a,sessions=2" gives "sessions=2,root=/b". The pairs kept are copied without being
      // checked.
      if (pair.substr(0, pair.find('=')) == key) continue;
      out += (out.empty() ? "" : ",") + pair;
    }
  }
  *result = out + (out.empty() ? "" : ",") + assignment;
  return true;
}

}  // namespace quorftpd
