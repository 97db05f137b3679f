/*
 * Reads the configuration file into one AccountSettings per section, or refuses it with a message.
 * LoadAccounts hands each line to the CLI11 reader on its own, opens a new account at a section
 * header, and passes other keys to the matching entry of Setters, which checks the value and
 * stores it in the newest account. Once the lines are read, Incomplete judges each section as a
 * whole, and a file with an inline password must not be readable by others. The caller's list is
 * replaced only when all of this has succeeded.
 */
#include "hosts/quorpop/ConfigFile.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "hosts/quorpop/Fingerprint.h"
#include "hosts/quorpop/LocalPaths.h"

namespace quorpop {
namespace {

using Setter = std::function<bool(AccountSettings&, const std::string& value, std::string* error)>;

// At most 18 digits keeps stoll from overflowing, as the largest int64_t has 19; digits alone also
// rule out signs and blanks. The value is stored before the range check, so *out counts only when
// the result is true.
bool Number(const std::string& value, int64_t low, int64_t high, int64_t* out) {
  if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoll(value);
  return *out >= low && *out <= high;
}

bool Boolean(const std::string& value, bool* out) {
  if (value == "true" || value == "yes" || value == "1") {
    *out = true;
  } else if (value == "false" || value == "no" || value == "0") {
    *out = false;
  } else {
    return false;
  }
  return true;
}

// The returned function outlives this call, so [=] has to copy the bounds and store; references
// would dangle. The same holds for the two makers below.
Setter NumberSetter(int64_t low, int64_t high, std::function<void(AccountSettings&, int64_t)> store) {
  return [=](AccountSettings& a, const std::string& value, std::string* error) {
    int64_t n = 0;
    if (!Number(value, low, high, &n)) {
      *error = "a number from " + std::to_string(low) + " to " + std::to_string(high) + " is wanted";
      return false;
    }
    store(a, n);
    return true;
  };
}

Setter FlagSetter(std::function<void(AccountSettings&, bool)> store) {
  return [=](AccountSettings& a, const std::string& value, std::string* error) {
    bool on = false;
    if (!Boolean(value, &on)) {
      *error = "true or false is wanted";
      return false;
    }
    store(a, on);
    return true;
  };
}

// Never refuses a value. An empty server or user is caught later by Incomplete, an unclosed quote
// in mda by CheckFetchDestination.
Setter TextSetter(std::function<void(AccountSettings&, const std::string&)> store) {
  return [=](AccountSettings& a, const std::string& value, std::string*) {
    store(a, value);
    return true;
  };
}

// One entry per key a section may hold, built on the first call and shared afterwards. Setters
// assign, so a key given twice keeps its last value, and password-command and token-command fill
// the same field. The ranges keep the narrowing casts exact: a timeout of 3600 s becomes 3600000
// ms, well within int32_t. A delete-after of 0 is accepted, since "not given" is a negative
// number.
const std::map<std::string, Setter>& Setters() {
  static const std::map<std::string, Setter> setters = {
      {"server", TextSetter([](AccountSettings& a, const std::string& v) { a.connect.host = v; })},
      {"port", NumberSetter(1, 65535, [](AccountSettings& a, int64_t n) { a.connect.port = static_cast<int32_t>(n); })},
      {"security",
       [](AccountSettings& a, const std::string& v, std::string* error) {
         if (ParseSecurity(v, &a.connect)) return true;
         *error = "tls, starttls or plain is wanted";
         return false;
       }},
      {"user", TextSetter([](AccountSettings& a, const std::string& v) { a.connect.user = v; })},
      {"login",
       [](AccountSettings& a, const std::string& v, std::string* error) {
         // ParseLogin writes the field only on a match, so a refused name leaves the former login
         // in place.
         if (ParseLogin(v, &a.connect.login)) return true;
         *error = std::string("one of ") + kLoginNames + " is wanted";
         return false;
       }},
      {"password", TextSetter([](AccountSettings& a, const std::string& v) {
         a.secret.hasInline = true;
         a.secret.inlineValue = v;
       })},
      {"password-file", TextSetter([](AccountSettings& a, const std::string& v) { a.secret.file = ExpandHome(v); })},
      {"password-env", TextSetter([](AccountSettings& a, const std::string& v) { a.secret.environment = v; })},
      {"password-command", TextSetter([](AccountSettings& a, const std::string& v) { a.secret.command = v; })},
      {"token-command", TextSetter([](AccountSettings& a, const std::string& v) { a.secret.command = v; })},
      {"ca-file", TextSetter([](AccountSettings& a, const std::string& v) { a.connect.caFile = ExpandHome(v); })},
      {"insecure", FlagSetter([](AccountSettings& a, bool on) { a.connect.insecure = on; })},
      {"fingerprint",
       [](AccountSettings& a, const std::string& v, std::string* error) {
         // The normalized form is what gets stored, so code that uses the fingerprint does not see
         // the user's spelling.
         const auto normal = NormalFingerprint(v);
         if (!normal) {
           *error = "SHA256: and 32 hex pairs are wanted";
           return false;
         }
         a.connect.fingerprint = *normal;
         return true;
       }},
      {"timeout", NumberSetter(1, 3600, [](AccountSettings& a, int64_t n) { a.connect.timeoutMs = static_cast<int32_t>(n) * 1000; })},
      {"maildir", TextSetter([](AccountSettings& a, const std::string& v) { a.fetch.maildir = ExpandHome(v); })},
      {"mbox", TextSetter([](AccountSettings& a, const std::string& v) { a.fetch.mbox = ExpandHome(v); })},
      {"mda", TextSetter([](AccountSettings& a, const std::string& v) { a.fetch.mda = v; })},
      {"mda-timeout", NumberSetter(1, 86400, [](AccountSettings& a, int64_t n) { a.fetch.mdaTimeoutSeconds = static_cast<int>(n); })},
      {"state", TextSetter([](AccountSettings& a, const std::string& v) { a.fetch.stateFile = ExpandHome(v); })},
      {"keep", FlagSetter([](AccountSettings& a, bool on) { a.fetch.keep = on; })},
      {"delete-after", NumberSetter(0, 100000, [](AccountSettings& a, int64_t n) { a.fetch.deleteAfterDays = static_cast<int>(n); })},
      {"max-size", NumberSetter(1, INT64_C(1) << 50, [](AccountSettings& a, int64_t n) { a.fetch.maxSize = n; })},
  };
  return setters;
}

// What a section must hold once all its lines are read; empty when it is complete.
std::string Incomplete(const AccountSettings& a) {
  if (a.connect.host.empty()) return "no server";
  if (a.connect.user.empty()) return "no user";
  if (!a.fetch.directory.empty()) return "no destination";
  return CheckFetchDestination(a.fetch);
}

// An empty line or a comment.
bool NothingSaid(const std::string& line) {
  // '\r' is among the blanks so that empty lines of a file with CRLF ends pass as well.
  const size_t first = line.find_first_not_of(" \t\r");
  return first == std::string::npos || line[first] == '#' || line[first] == ';';
}

// Only the read bits of group and others decide: 0640 and 0604 give true, 0600 and 0711 false. The
// mode handed back keeps the permission bits without the file type, ready for the message.
bool OthersMayRead(const std::string& path, mode_t* mode) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return false;
  *mode = st.st_mode & 07777;
  return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace

// Works on a local list and moves it out at the very end, so a refusal at any point leaves
// *accounts as it was.
bool LoadAccounts(const std::string& path, std::vector<AccountSettings>* accounts, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the configuration file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<AccountSettings> found;
  std::vector<size_t> sectionLines;
  bool holdsPassword = false;
  std::string line;
  // Always returns false, so that a caller can set the message and leave in one statement.
  const auto refuse = [&](size_t number, const std::string& what) {
    *error = path + " line " + std::to_string(number) + ": " + what;
    return false;
  };
  CLI::ConfigTOML reader;
  // Each line gets a stream of its own, which ties an error to its line number. In return the
  // reader knows nothing of earlier lines: the current section is found.back(), and a value has to
  // fit on one line.
  for (size_t number = 1; std::getline(in, line); ++number) {
    std::istringstream one(line);
    const std::vector<CLI::ConfigItem> items = reader.from_config(one);
    // An empty result has two meanings: a blank or comment line is skipped here, anything else
    // falls to the refusal below.
    if (items.empty() && NothingSaid(line)) continue;
    if (items.empty() || items.front().name.empty()) return refuse(number, "not KEY = VALUE nor [ACCOUNT]");
    const CLI::ConfigItem& item = items.front();
    // A section's start is an item "++" with the section as parent; a key a line names
    // "++" itself has none.
    if (item.name == "++" && !item.parents.empty()) {
      const std::string name = item.parents.back();
      // Account names must be unique, as messages tell accounts apart by name; two sections are
      // not merged.
      for (const AccountSettings& a : found) {
        if (a.name == name) return refuse(number, "a second section [" + name + "]");
      }
      if (item.parents.size() != 1) return refuse(number, "an account name may not hold '.'");
      found.push_back({});
      found.back().name = name;
      // Grows in step with found, so that index i in both means the same section.
      sectionLines.push_back(number);
      continue;
    }
    // Headers are dealt with above, so parents here come from a dotted key such as "a.port", which
    // no setting uses.
    if (!item.parents.empty()) return refuse(number, "unknown key \"" + item.fullname() + "\"");
    // Guards the found.back() below, which needs at least one section.
    if (found.empty()) return refuse(number, "\"" + item.name + "\" comes before the first [ACCOUNT]");
    const auto setter = Setters().find(item.name);
    if (setter == Setters().end()) return refuse(number, "unknown key \"" + item.name + "\"");
    // Refuses a list as well as a key without a value, so front() below has something to return.
    if (item.inputs.size() != 1) return refuse(number, "\"" + item.name + "\" takes one value");
    std::string why;
    if (!setter->second(found.back(), item.inputs.front(), &why)) return refuse(number, item.name + ": " + why);
    if (item.name == "password") holdsPassword = true;
  }
  // Waits until the end because keys may come in any order and some rules join several of them.
  // The message points at the line of the section's header.
  for (size_t i = 0; i < found.size(); ++i) {
    if (std::string why = Incomplete(found[i]); !why.empty()) {
      return refuse(sectionLines[i], "account " + found[i].name + ": " + why);
    }
  }
  if (found.empty()) {
    *error = path + " holds no [ACCOUNT] section";
    return false;
  }
  mode_t mode = 0;
  // Applies just to passwords written in the file itself; one that names a command, a file or a
  // variable may be readable by others.
  if (holdsPassword && OthersMayRead(path, &mode)) {
    // Room enough: the mask 07777 leaves at most four octal digits, and 0644 prints as "0644".
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    *error = path + " holds a password and others may read it (mode " + octal + "): chmod 600 " + path;
    return false;
  }
  *accounts = std::move(found);
  return true;
}

}  // namespace quorpop
