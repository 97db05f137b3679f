// The hash login's answer decoder (and the client-side answer maker it must invert).
//
// Input: a key text up to the first LF, then the bytes taken as a PASS answer, as a
// password and as a 331 reply to answer.
//
// Properties: an answer shorter than 512 characters, or one for a session that never got
// a challenge, decodes to nothing; a longer one decodes to 256 bytes from its last 512
// characters alone; what HashLoginAnswer makes for a password decodes to that password
// padded with zero bytes; HashLoginAnswer gives nothing or 512 characters '@'..'O'.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "ftpserver/engine/HashLogin.h"
#include "ftpserver/engine/SecureDataConnection.h"
#include "ftpserver/engine/SessionRecord.h"

namespace {

using quor::ftp::DecodeAnswer;
using quor::ftp::HashLoginAnswer;
using quor::ftp::HashLoginKeys;
using quor::ftp::SessionRecord;

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "Does not hold: %s\n", what);
  std::abort();
}

bool IsAnswerText(const std::string& text) {
  if (text.size() != 512) return false;
  for (char c : text) {
    if (c < '@' || c > 'O') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t lf = input.find('\n');
  const std::string_view keyText = input.substr(0, lf);
  const std::string_view rest = lf == std::string_view::npos ? "" : input.substr(lf + 1);

  HashLoginKeys keys;
  keys.SetKeyText(keyText);
  SessionRecord withChallenge;
  // A fixed challenge keeps every finding reproducible (the server draws a random one).
  std::array<uint8_t, 256> challenge{};
  for (size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<uint8_t>(i * 37 + size);
  withChallenge.LoginChallenge = challenge;
  SessionRecord without;

  const std::optional<std::string> decoded = DecodeAnswer(withChallenge, keys, rest);
  Require(!DecodeAnswer(without, keys, rest), "no challenge, no password");
  if (rest.size() < 512) {
    Require(!decoded, "a short answer decodes to nothing");
  } else {
    Require(decoded && decoded->size() == 256, "an answer decodes to 256 bytes");
    Require(DecodeAnswer(withChallenge, keys, rest.substr(rest.size() - 512)) == decoded,
            "only the last 512 characters count");
  }

  // The client's side of the same challenge, for the input taken as a password.
  std::array<uint8_t, 256> enciphered{};
  Require(keys.Encipher(challenge.data(), enciphered.data()), "the challenge enciphers");
  const std::string prompt = "331 Password required for fuzz." +
                             quor::ftp::EncodeHashText(enciphered.data(), enciphered.size()) +
                             "\r\n";
  const std::string_view password = rest.substr(0, 256);
  const std::string answer = HashLoginAnswer(prompt, keyText, password);
  Require(IsAnswerText(answer), "the answer to a real prompt is 512 characters");
  std::string padded(password);
  padded.resize(256, '\0');
  Require(DecodeAnswer(withChallenge, keys, answer) == padded, "the password comes back");

  const std::string any = HashLoginAnswer(rest, keyText, "password");
  Require(any.empty() || IsAnswerText(any), "an answer is 512 characters or none");
  return 0;
}
