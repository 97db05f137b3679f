#include "hosts/quorftpd/Accounts.h"

#include <crypt.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

namespace quorftpd {
namespace {

// A descriptor closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  explicit operator bool() const { return fd_ >= 0; }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The users file open and locked against other runs of passwd, with its status.
struct UsersFileLock {
  UniqueFd file;
  struct stat status {};
};

bool Fail(std::string* error, const std::string& what) {
  *error = what + ": " + std::strerror(errno);
  return false;
}

// Compares without leaking through timing how much of the secret was right.
bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    CRYPTO_memcmp(a.data(), a.data(), a.size());  // spend comparable time anyway
    return false;
  }
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool LooksLikeHash(const std::string& text) {
  return text.size() > 3 && text[0] == '$' && text.find_first_of(":\r\n") == std::string::npos;
}

std::string Crypt(const std::string& password, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof *data);
  const char* hash = crypt_rn(password.c_str(), setting.c_str(), data.get(), sizeof *data);
  // A failed crypt yields a string starting with '*', which matches no stored hash.
  return hash && hash[0] != '*' ? hash : std::string();
}

bool ValidName(const std::string& name) {
  return !name.empty() && name.find_first_of(":\r\n") == std::string::npos && name[0] != '#';
}

std::string Line(std::istream& in) {
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string AskWithoutEcho(const char* prompt) {
  std::cerr << prompt << std::flush;
  termios saved{};
  tcgetattr(STDIN_FILENO, &saved);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::string answer = Line(std::cin);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  std::cerr << "\n";
  return answer;
}


std::optional<std::string> LinkTarget(const std::string& path) {
  std::string current = path;
  // As many links as the kernel itself follows in one lookup.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string next(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    const ssize_t length = readlink(current.c_str(), next.data(), next.size());
    if (length < 0 || static_cast<size_t>(length) >= next.size()) return std::nullopt;
    next.resize(static_cast<size_t>(length));
    if (next[0] != '/') {
      const size_t slash = current.rfind('/');
      if (slash != std::string::npos) next = current.substr(0, slash + 1) + next;
    }
    current = std::move(next);
  }
  return std::nullopt;
}

UsersFileLock LockUsersFile(const std::string& path) {
  // A run that waited for the lock holds the file its predecessor has since renamed over;
  // it must start again on the new file, or it would write back the old lines and lose
  // the predecessor's. Bounded only by how many runs keep replacing the file meanwhile.
  for (;;) {
    UsersFileLock held;
    held.file = UniqueFd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!held.file || flock(held.file.get(), LOCK_EX) != 0 ||
        fstat(held.file.get(), &held.status) != 0) {
      return {};
    }
    struct stat now {};
    if (stat(path.c_str(), &now) == 0 && now.st_dev == held.status.st_dev &&
        now.st_ino == held.status.st_ino) {
      return held;
    }
  }
}

bool ReadAll(int fd, std::string* text) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    text->append(buffer, static_cast<size_t>(got));
  }
}

// The lines of text with name's line changed by change (given the line's hash and
// settings, it returns the new ones); a missing line is added when added is true. False
// when there was no line to change.
template <typename Change>
bool WithAccount(const std::string& text, const std::string& name, bool added, Change change,
                 std::string* out) {
  std::istringstream in(text);
  bool found = false;
  while (in) {
    std::string line = Line(in);
    if (!in && line.empty()) break;
    if (line.rfind(name + ":", 0) == 0) {
      const std::string rest = line.substr(name.size() + 1);
      const size_t colon = rest.find(':');
      std::string hash = rest.substr(0, colon);
      std::string settings = colon == std::string::npos ? "" : rest.substr(colon + 1);
      change(&hash, &settings);
      line = name + ":" + hash + (settings.empty() ? "" : ":" + settings);
      found = true;
    }
    *out += line + "\n";
  }
  if (found || !added) return found;
  std::string hash, settings;
  change(&hash, &settings);
  *out += name + ":" + hash + (settings.empty() ? "" : ":" + settings) + "\n";
  return true;
}

// A short write sets no errno; writing on until the call fails gives the reason (a full
// disk, a file size limit) for the message.
bool WriteWhole(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The new content goes to a file beside the old one that is renamed into place, so a crash
// leaves one whole file or the other. It takes the old file's mode, owner and group first:
// the server reading it usually runs as another user, and root running passwd would
// otherwise leave a file only root can read.
bool ReplaceFile(const std::string& path, const struct stat& old, const std::string& text,
                 std::string* error) {
  std::string temporary = path + ".XXXXXX";
  UniqueFd fd(mkstemp(temporary.data()));
  if (!fd) return Fail(error, "cannot write beside " + path);
  const bool ok = fchown(fd.get(), old.st_uid, old.st_gid) == 0 &&
                  fchmod(fd.get(), old.st_mode & 07777) == 0 &&
                  WriteWhole(fd.get(), text) &&
                  fsync(fd.get()) == 0 && close(fd.release()) == 0 &&
                  rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    Fail(error, "cannot write " + path);
    unlink(temporary.c_str());
    return false;
  }
  // The rename itself is durable only once the directory is.
  const size_t slash = path.rfind('/');
  UniqueFd directory(open(slash == std::string::npos ? "." : path.substr(0, slash + 1).c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory) fsync(directory.get());
  return true;
}

// Reads the users file under its lock, lets change make the new text, and puts it in place.
template <typename Change>
bool ChangeUsersFile(const std::string& path, Change change, std::string* error) {
  auto target = LinkTarget(path);
  if (!target) return Fail(error, "cannot follow the link " + path);
  UsersFileLock held = LockUsersFile(*target);
  if (!held.file) return Fail(error, "cannot open " + *target);
  std::string text, changed;
  if (!ReadAll(held.file.get(), &text)) return Fail(error, "cannot read " + *target);
  if (!change(text, &changed, error)) return false;
  return ReplaceFile(*target, held.status, changed, error);
}

}  // namespace

std::vector<std::string> Accounts::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : users_) names.push_back(entry.first);
  return names;
}

const UserSettings& Accounts::SettingsOf(const std::string& name) const {
  static const UserSettings defaults;
  const auto found = users_.find(name);
  return found == users_.end() ? defaults : found->second.settings;
}

bool Accounts::LoadFile(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::map<std::string, Secret> loaded;
  int number = 0;
  while (in) {
    std::string line = Line(in);
    ++number;
    if (line.empty() || line[0] == '#') continue;
    auto colon = line.find(':');
    std::string name = colon == std::string::npos ? "" : line.substr(0, colon);
    std::string hash = colon == std::string::npos ? "" : line.substr(colon + 1);
    const size_t settingsColon = hash.find(':');
    const std::string settingsText = settingsColon == std::string::npos ? "" : hash.substr(settingsColon + 1);
    if (settingsColon != std::string::npos) hash.resize(settingsColon);
    if (!ValidName(name) || !LooksLikeHash(hash)) {
      *error = path + " line " + std::to_string(number) +
               ": not NAME:HASH (add users with: quorftpd passwd " + path + " NAME)";
      return false;
    }
    UserSettings settings;
    std::string why;
    if (!ParseUserSettings(settingsText, &settings, &why)) {
      *error = path + " line " + std::to_string(number) + ": " + why;
      return false;
    }
    loaded[name] = Secret{hash, true, std::move(settings)};
  }
  for (auto& [name, secret] : loaded) users_[name] = std::move(secret);
  return true;
}

bool Accounts::AddPlain(const std::string& entry) {
  auto colon = entry.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  users_[entry.substr(0, colon)] = Secret{entry.substr(colon + 1), false, {}};
  return true;
}

bool Accounts::Check(const std::string& name, const std::string& password) const {
  auto known = users_.find(name);
  if (known == users_.end()) {
    // The cost of a hash, so an unknown name answers as slowly as a known one.
    static const std::string decoy = HashPassword("decoy");
    Crypt(password, decoy);
    return false;
  }
  const Secret& secret = known->second;
  if (!secret.hashed) return SameSecret(secret.text, password);
  // A password with a zero byte would be cut short by crypt: refuse it outright.
  if (password.find('\0') != std::string::npos) return false;
  return SameSecret(Crypt(password, secret.text), secret.text);
}

std::string HashPassword(const std::string& password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting)) return {};
  return Crypt(password, setting);
}

bool StorePassword(const std::string& path, const std::string& name, const std::string& password,
                   std::string* error) {
  if (!ValidName(name)) {
    *error = "a user name may not be empty, start with '#' or hold ':' or a line end";
    return false;
  }
  const std::string hash = HashPassword(password);
  if (hash.empty()) {
    *error = "crypt could not hash the password";
    return false;
  }
  return ChangeUsersFile(path, [&](const std::string& text, std::string* out, std::string*) {
    return WithAccount(text, name, true, [&](std::string* h, std::string*) { *h = hash; }, out);
  }, error);
}

bool StoreSetting(const std::string& path, const std::string& name, const std::string& assignment,
                  std::string* error) {
  return ChangeUsersFile(path, [&](const std::string& text, std::string* out, std::string* why) {
    bool valid = true;
    const bool found = WithAccount(text, name, false, [&](std::string*, std::string* settings) {
      std::string changed;
      valid = SetUserSetting(*settings, assignment, &changed, why);
      if (valid) *settings = changed;
    }, out);
    if (!found) *why = "no user " + name + " in " + path + " (add it with: quorftpd passwd " + path + " " + name + ")";
    return found && valid;
  }, error);
}

std::string ReadNewPassword(std::string* error) {
  if (!isatty(STDIN_FILENO)) {
    std::string password = Line(std::cin);
    if (password.empty()) *error = "no password on standard input";
    return password;
  }
  std::string first = AskWithoutEcho("New password: ");
  std::string second = AskWithoutEcho("Again: ");
  if (first.empty() || first != second) {
    *error = first.empty() ? "an empty password is not allowed" : "the passwords differ";
    return {};
  }
  return first;
}

}  // namespace quorftpd
