#include "hosts/quorftpd/Accounts.h"

#include <crypt.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

namespace quorftpd {
namespace {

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

}  // namespace

bool Accounts::LoadFile(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  int number = 0;
  while (in) {
    std::string line = Line(in);
    ++number;
    if (line.empty() || line[0] == '#') continue;
    auto colon = line.find(':');
    std::string name = colon == std::string::npos ? "" : line.substr(0, colon);
    std::string hash = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (!ValidName(name) || !LooksLikeHash(hash)) {
      *error = path + " line " + std::to_string(number) +
               ": not NAME:HASH (add users with: quorftpd passwd " + path + " NAME)";
      return false;
    }
    users_[name] = Secret{hash, true};
  }
  return true;
}

bool Accounts::AddPlain(const std::string& entry) {
  auto colon = entry.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  users_[entry.substr(0, colon)] = Secret{entry.substr(colon + 1), false};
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
  std::vector<std::string> lines;
  bool replaced = false;
  if (std::ifstream in(path); in) {
    while (in) {
      std::string line = Line(in);
      if (!in && line.empty()) break;
      if (line.rfind(name + ":", 0) == 0) {
        line = name + ":" + hash;
        replaced = true;
      }
      lines.push_back(line);
    }
  }
  if (!replaced) lines.push_back(name + ":" + hash);

  std::string temporary = path + ".XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) {
    *error = "cannot write beside " + path + ": " + std::strerror(errno);
    return false;
  }
  fchmod(fd, 0600);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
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
