// The hash login: the password prompt carries a 512-character challenge and PASS carries
// a 512-character answer from which the password is recovered, so the password never
// travels in the clear. Server and client share a key text.
//
// Key alphabet: the standard base64 alphabet, "A"-"Z" = 0..25, "a"-"z" = 26..51,
// "0"-"9" = 52..61, "+" = 62, "/" = 63. The first 43 alphabet characters of the key text
// give the 256-bit AES key (most significant bit first); other bytes count as signed 8-bit
// values. Challenge and answer are 256 bytes enciphered with AES-256-ECB and written two
// characters per byte, each character '@' + a 4-bit value, high half first.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ftpserver/control/HashLoginAnswer.h"

namespace quor::ftp {

struct SessionRecord;

using HashKey = std::array<uint8_t, 32>;

HashKey DeriveHashKey(std::string_view keyText);

// The two key schedules of the server (one to encipher challenges, one to decipher
// answers), rebuilt whenever the key text is set. There is no way to read the key back.
class HashLoginKeys {
 public:
  HashLoginKeys();
  ~HashLoginKeys();
  HashLoginKeys(const HashLoginKeys&) = delete;
  HashLoginKeys& operator=(const HashLoginKeys&) = delete;

  void SetKeyText(std::string_view keyText);
  // 256 bytes in, 256 bytes out, ECB, no padding.
  bool Encipher(const uint8_t* in, uint8_t* out) const;
  bool Decipher(const uint8_t* in, uint8_t* out) const;

 private:
  EVP_CIPHER_CTX* encipher_ = nullptr;
  EVP_CIPHER_CTX* decipher_ = nullptr;
};

// Two characters per byte: '@' + high half, '@' + low half.
std::string EncodeHashText(const uint8_t* bytes, size_t count);
// The inverse for characters made that way: (16 * first + second - 64) mod 256.
void DecodeHashText(std::string_view text, uint8_t* bytes);

// A new 256-byte challenge, stored in the record's LoginChallenge, as 512 characters.
std::string MakeChallenge(SessionRecord& record, const HashLoginKeys& keys);
// The 256-byte password from the 512 characters that end the answer; none when the answer
// is shorter or the session never got a challenge.
std::optional<std::string> DecodeAnswer(const SessionRecord& record, const HashLoginKeys& keys,
                                        std::string_view answer);

}  // namespace quor::ftp
