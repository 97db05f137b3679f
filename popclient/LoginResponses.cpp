/*
 * Turns a name and a secret into the text of a login line, and recognises the server lines that
 * steer a login. Each SASL builder works the same way: refuse a value that holds the separator
 * byte, join the fields around that byte, and pass the joined message to Base64 last. A nullopt
 * means that no text could be built from the input.
 */
#include "popclient/LoginResponses.h"

#include <openssl/evp.h>

#include <cstdio>

namespace quor::pop {

std::optional<std::string> ApopTimestamp(std::string_view greeting) {
  const size_t open = greeting.find('<');
  if (open == std::string_view::npos) return std::nullopt;
  // The search starts at the '<', so a stray '>' earlier in the greeting is ignored. "ready >
  // <17.5@host> hi" gives "<17.5@host>", with the brackets kept because they are part of what APOP
  // hashes.
  const size_t close = greeting.find('>', open);
  if (close == std::string_view::npos) return std::nullopt;
  // RFC 1939 shapes it as a msg-id: an '@' inside, no blanks.
  const std::string_view stamp = greeting.substr(open, close - open + 1);
  if (stamp.find('@') == std::string_view::npos || stamp.find(' ') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(stamp);
}

std::string ApopDigest(std::string_view timestamp, std::string_view secret) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_md5(), nullptr);
  EVP_DigestUpdate(context, timestamp.data(), timestamp.size());
  EVP_DigestUpdate(context, secret.data(), secret.size());
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    // Two digits per byte keep the leading zero: 10 becomes "0a", so 16 digest bytes give 32
    // digits.
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

std::string Base64(std::string_view bytes) {
  // Three input bytes become four characters, rounded up: 4 bytes give 4 * ((4 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a NUL after them, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(written));
  return out;
}

namespace {

bool Holds(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

std::string EscapedSaslName(std::string_view name) {
  std::string out;
  // One pass over the input, so the '=' of an inserted "=2C" is not escaped again: "a,b=c" becomes
  // "a=2Cb=3Dc".
  for (char c : name) {
    if (c == ',') {
      out += "=2C";
    } else if (c == '=') {
      out += "=3D";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> PlainResponse(std::string_view user, std::string_view password) {
  if (Holds(user, '\0') || Holds(password, '\0')) return std::nullopt;
  std::string message;
  // Appended as a char, since the literal "\0" would count as an empty C string and add nothing.
  // The leading NUL leaves the authorization identity empty.
  message += '\0';
  message += user;
  message += '\0';
  message += password;
  return Base64(message);
}

std::optional<std::string> XOAuth2Response(std::string_view user, std::string_view token) {
  if (Holds(user, '\1') || Holds(token, '\1')) return std::nullopt;
  // The octal escape ends before the 'a' of "auth". A hexadecimal "\x01auth" would take that 'a'
  // as another digit.
  return Base64("user=" + std::string(user) + "\1auth=Bearer " + std::string(token) + "\1\1");
}

std::optional<std::string> OAuthBearerResponse(std::string_view user, std::string_view host,
                                               int32_t port, std::string_view token) {
  if (Holds(user, '\1') || Holds(host, '\1') || Holds(token, '\1')) return std::nullopt;
  return Base64("n,a=" + EscapedSaslName(user) + ",\1host=" + std::string(host) +
                "\1port=" + std::to_string(port) + "\1auth=Bearer " + std::string(token) + "\1\1");
}

bool IsContinuation(std::string_view line) {
  return line == "+" || (line.size() >= 2 && line[0] == '+' && line[1] == ' ');
}

}  // namespace quor::pop
