/*
 * Builds the text that identifies an account, hashes it with a message's identifier into a key,
 * and converts bytes to hex and back. MessageKey expects the form Account::Text gives, since
 * another spelling of the same account would yield other keys.
 */
#include "hosts/quorpop/AccountKey.h"

#include <openssl/evp.h>

#include <cctype>

namespace quorpop {
namespace {

// Half of the SHA-256 digest; Hex doubles it to 32 digits.
constexpr size_t kKeyBytes = 16;

// Upper-case digits are refused, as Hex never writes them.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string Account::Text() const {
  std::string lowered;
  for (unsigned char c : host) lowered += static_cast<char>(std::tolower(c));
  return user + "@" + lowered + ":" + std::to_string(port);
}

std::string MessageKey(const std::string& accountText, const std::string& uid) {
  // The NUL cannot occur in a user or host name, so ("a", "bc") and ("ab", "c") differ.
  std::string input = accountText;
  input += '\0';
  input += uid;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
  return Hex(std::string(reinterpret_cast<const char*>(digest), kKeyBytes));
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that a byte above 127 cannot give a negative index: 0xE9 splits into 14 and 9,
  // "e9".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool Unhex(const std::string& hex, std::string* bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexValue(hex[i]), low = HexValue(hex[i + 1]);
    // A bad digit leaves the pairs before it in *bytes, so the result counts only on true.
    if (high < 0 || low < 0) return false;
    *bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

}  // namespace quorpop
