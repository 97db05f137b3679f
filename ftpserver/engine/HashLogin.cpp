/*
 * Carries out both sides of a password login in which a random challenge masks the password.
 * MakeChallenge keeps the plain challenge in the session record and returns it enciphered as text.
 * HashLoginAnswer, the client side, deciphers that text, XORs the password in and enciphers the
 * result. DecodeAnswer reverses this with the stored challenge, so it needs an earlier
 * MakeChallenge on the same record and the same key text on both sides. A HashLoginKeys object
 * works only after SetKeyText has prepared its two schedules.
 */
#include "ftpserver/engine/HashLogin.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "ftpserver/engine/SessionRecord.h"

namespace quor::ftp {
namespace {

constexpr size_t kBlockBytes = 256;
constexpr size_t kTextChars = 2 * kBlockBytes;

int AlphabetValue(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The caller owns the returned context; null means that allocation or key setup failed, which Run
// later turns into false.
EVP_CIPHER_CTX* NewSchedule(const HashKey& key, bool encipher) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return nullptr;
  if (EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encipher ? 1 : 0) !=
      1) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  // With padding on, deciphering would hold back the last 16-byte block, and the length check in
  // Run would fail.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  return ctx;
}

bool Run(EVP_CIPHER_CTX* schedule, const uint8_t* in, uint8_t* out) {
  if (!schedule) return false;
  // ECB keeps no state between blocks, so one prepared schedule serves every call.
  int written = 0;
  return EVP_CipherUpdate(schedule, out, &written, in, kBlockBytes) == 1 &&
         written == static_cast<int>(kBlockBytes);
}

// The 512 challenge characters: the run of '@'..'O' characters right before the line end,
// or the text itself when it is just those characters.
std::optional<std::string_view> ChallengeChars(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.size() < kTextChars) return std::nullopt;
  std::string_view tail = text.substr(text.size() - kTextChars);
  if (!std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '@' && c <= 'O'; })) {
    return std::nullopt;
  }
  return tail;
}

}  // namespace

// Bits queue in the accumulator, and the top eight leave as a key byte once enough are pending.
// "Qk" gives 16 * 64 + 36 = 0x424 with 12 bits pending: byte 0x42 comes out and the 4 stays for
// the next one. At most 7 bits wait when a character is added, so 16 bits are enough.
HashKey DeriveHashKey(std::string_view keyText) {
  HashKey key{};
  uint16_t accumulator = 0;
  int pending = 0;
  size_t next = 0;
  for (size_t produced = 0; produced < key.size();) {
    if (pending >= 8) {
      pending -= 8;
      key[produced++] = static_cast<uint8_t>(accumulator >> pending);
      accumulator = static_cast<uint16_t>(accumulator & ((1u << pending) - 1));
      continue;
    }
    // Only the first 64 bytes count; past the text's end they are zero bytes.
    uint8_t c = next < keyText.size() && next < 64 ? static_cast<uint8_t>(keyText[next]) : 0;
    ++next;
    int value = AlphabetValue(c);
    if (value >= 0) {
      accumulator = static_cast<uint16_t>(accumulator * 64 + value);
      pending += 6;
    } else {
      // The sign matters: a byte of 0x80 or more is added as a negative number and borrows from
      // the bits already waiting. With 4 bits of value 1 waiting, 0xFF gives 256 - 1 = 0x0FF, so
      // the next key byte is 0x0F, not 0x1F.
      accumulator = static_cast<uint16_t>(accumulator * 256 + static_cast<int8_t>(c));
      pending += 8;
    }
  }
  return key;
}

HashLoginKeys::HashLoginKeys() = default;

HashLoginKeys::~HashLoginKeys() {
  EVP_CIPHER_CTX_free(encipher_);
  EVP_CIPHER_CTX_free(decipher_);
}

// A schedule that cannot be built is left null, so Encipher or Decipher then returns false instead
// of using the former key.
void HashLoginKeys::SetKeyText(std::string_view keyText) {
  HashKey key = DeriveHashKey(keyText);
  EVP_CIPHER_CTX_free(encipher_);
  EVP_CIPHER_CTX_free(decipher_);
  encipher_ = NewSchedule(key, true);
  decipher_ = NewSchedule(key, false);
  // A plain memset on a buffer about to go out of scope could be optimized away.
  OPENSSL_cleanse(key.data(), key.size());
}

bool HashLoginKeys::Encipher(const uint8_t* in, uint8_t* out) const { return Run(encipher_, in, out); }
bool HashLoginKeys::Decipher(const uint8_t* in, uint8_t* out) const { return Run(decipher_, in, out); }

std::string EncodeHashText(const uint8_t* bytes, size_t count) {
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    text += static_cast<char>(64 + (bytes[i] >> 4));
    text += static_cast<char>(64 + (bytes[i] & 15));
  }
  return text;
}

void DecodeHashText(std::string_view text, uint8_t* bytes) {
  for (size_t i = 0; i < text.size() / 2; ++i) {
    // The first character's offset needs no subtraction, since 16 * 64 is a multiple of 256. "AB"
    // gives 16 * 65 + 66 - 64 = 1042, which is 0x12 after the cast.
    bytes[i] = static_cast<uint8_t>(16 * static_cast<uint8_t>(text[2 * i]) +
                                    static_cast<uint8_t>(text[2 * i + 1]) - 64);
  }
}

std::string MakeChallenge(SessionRecord& record, const HashLoginKeys& keys) {
  // The client treats the challenge as opaque; the system's random generator makes it
  // unpredictable, which a clock and a seeded rand() would not.
  std::array<uint8_t, kBlockBytes> challenge{};
  RAND_bytes(challenge.data(), static_cast<int>(challenge.size()));
  record.LoginChallenge = challenge;
  std::array<uint8_t, kBlockBytes> enciphered{};
  keys.Encipher(challenge.data(), enciphered.data());
  return EncodeHashText(enciphered.data(), enciphered.size());
}

std::optional<std::string> DecodeAnswer(const SessionRecord& record, const HashLoginKeys& keys,
                                        std::string_view answer) {
  // The length test must come before the substr below, whose start would otherwise wrap around.
  if (answer.size() < kTextChars || !record.LoginChallenge) return std::nullopt;
  std::array<uint8_t, kBlockBytes> enciphered{}, plain{};
  DecodeHashText(answer.substr(answer.size() - kTextChars), enciphered.data());
  if (!keys.Decipher(enciphered.data(), plain.data())) return std::nullopt;
  for (size_t i = 0; i < plain.size(); ++i) plain[i] ^= (*record.LoginChallenge)[i];
  // All 256 bytes are returned, including the zero bytes that HashLoginAnswer pads a shorter
  // password with.
  return std::string(plain.begin(), plain.end());
}

std::string HashLoginAnswer(std::string_view challengeText, std::string_view keyText,
                            std::string_view password) {
  auto chars = ChallengeChars(challengeText);
  if (!chars) return {};
  HashLoginKeys keys;
  keys.SetKeyText(keyText);
  std::array<uint8_t, kBlockBytes> enciphered{}, challenge{}, answer{};
  DecodeHashText(*chars, enciphered.data());
  if (!keys.Decipher(enciphered.data(), challenge.data())) return {};
  std::array<uint8_t, kBlockBytes> padded{};
  // Bytes of the password past 256 are dropped.
  std::memcpy(padded.data(), password.data(), std::min(password.size(), padded.size()));
  for (size_t i = 0; i < padded.size(); ++i) padded[i] ^= challenge[i];
  if (!keys.Encipher(padded.data(), answer.data())) return {};
  return EncodeHashText(answer.data(), answer.size());
}

}  // namespace quor::ftp
