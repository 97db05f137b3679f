#include "ftpserver/engine/HashLogin.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <string>

#include "ftpserver/engine/SecureDataConnection.h"
#include "ftpserver/engine/SessionRecord.h"

namespace quor::ftp {
namespace {

// 43 characters of the key alphabet.
const std::string kKey43 = "Kq3vZ8pLm2Xw9RtYb4Nc7Hd1Jf6Gs0Ae5Ui+Po/Qr2T";

TEST(HashTextTest, EachByteIsTwoCharactersHighHalfFirst) {
  const std::pair<uint8_t, const char*> cases[] = {
      {0x00, "@@"}, {0xFF, "OO"}, {0x5A, "EJ"}, {0x0F, "@O"}, {0xF0, "O@"}};
  for (const auto& [byte, text] : cases) {
    EXPECT_EQ(EncodeHashText(&byte, 1), text);
    uint8_t back = 0x99;
    DecodeHashText(text, &back);
    EXPECT_EQ(back, byte) << text;
  }
}

TEST(HashKeyTest, AnAlphabetKeyIsTheBase64DecodingOfItsFirst43Characters) {
  std::array<uint8_t, 32> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  unsigned char encoded[64] = {};
  ASSERT_EQ(EVP_EncodeBlock(encoded, bytes.data(), bytes.size()), 44);  // 43 + "="
  const std::string text(reinterpret_cast<char*>(encoded), 43);
  EXPECT_EQ(DeriveHashKey(text), bytes);
  EXPECT_EQ(DeriveHashKey(text + "="), bytes);
}

TEST(HashKeyTest, OnlyTheFirst43CharactersCount) {
  ASSERT_EQ(kKey43.size(), 43u);
  // The 44th character and beyond change nothing.
  EXPECT_EQ(DeriveHashKey(kKey43 + "A"), DeriveHashKey(kKey43 + "z"));
  EXPECT_EQ(DeriveHashKey(kKey43 + "A"), DeriveHashKey(kKey43));
  // Of the 43rd only the top four of its six bits are used: 'A' (0) and 'D' (3) differ in
  // the low two bits only, 'A' and 'E' (4) in the fourth bit.
  const std::string stem = kKey43.substr(0, 42);
  EXPECT_EQ(DeriveHashKey(stem + "A"), DeriveHashKey(stem + "D"));
  EXPECT_NE(DeriveHashKey(stem + "A"), DeriveHashKey(stem + "E"));
}

TEST(HashKeyTest, AShortKeyIsPaddedWithZeroBits) {
  const std::string key42 = kKey43.substr(0, 42);
  // 42 characters give 252 bits; the padding adds four zero bits, as an 'A' (value 0) would.
  EXPECT_EQ(DeriveHashKey(key42), DeriveHashKey(key42 + "A"));
  EXPECT_EQ(DeriveHashKey(key42).back() & 0x0F, 0);
  EXPECT_EQ(DeriveHashKey(""), HashKey{});
}

TEST(HashKeyTest, OtherBytesCountAsSigned8BitValues) {
  // 'A' leaves six zero bits pending; 0x80 as -128 fills the accumulator's high bits with
  // ones, so the first key byte is 0xFE (as unsigned 128 it would be 0x02).
  EXPECT_EQ(DeriveHashKey("A\x80")[0], 0xFE);
  // 'B' = 1, then 0xFF as -1: 1 * 256 - 1 = 0xFF, whose top eight of fourteen bits are 3
  // (unsigned 255 would give 0x1FF and 7).
  EXPECT_EQ(DeriveHashKey("B\xFF")[0], 0x03);
  // With nothing pending the sign does not show: the byte is taken as it is.
  EXPECT_EQ(DeriveHashKey("\x80")[0], 0x80);
}

class HashRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override { keys_.SetKeyText(kKey43); }

  // The prompt a client reads after USER ann.
  std::string Prompt() {
    return "331 Password required for ann." + MakeChallenge(record_, keys_) + "\r\n";
  }

  HashLoginKeys keys_;
  SessionRecord record_;
};

TEST_F(HashRoundTripTest, TheClientAnswerGivesBackThePasswordPaddedWithZeros) {
  const std::string prompt = Prompt();
  ASSERT_EQ(prompt.size(), std::string("331 Password required for ann.\r\n").size() + 512);

  const std::string answer = HashLoginAnswer(prompt, kKey43, "secret");
  ASSERT_EQ(answer.size(), 512u);
  EXPECT_EQ(answer.find_first_not_of("@ABCDEFGHIJKLMNO"), std::string::npos);

  std::string expected = "secret";
  expected.resize(256, '\0');
  EXPECT_EQ(DecodeAnswer(record_, keys_, answer), expected);
  // Whatever precedes the 512 characters in the PASS parameter is ignored.
  EXPECT_EQ(DecodeAnswer(record_, keys_, "x y " + answer), expected);
}

TEST_F(HashRoundTripTest, AWrongKeyOrAStaleChallengeYieldsAnotherPassword) {
  const std::string prompt = Prompt();
  std::string expected = "secret";
  expected.resize(256, '\0');

  std::string otherKey = kKey43;
  otherKey[0] = 'L';
  auto wrongKey = DecodeAnswer(record_, keys_, HashLoginAnswer(prompt, otherKey, "secret"));
  ASSERT_TRUE(wrongKey);
  EXPECT_NE(*wrongKey, expected);

  // A second USER replaces the challenge: the answer to the first one no longer fits.
  const std::string staleAnswer = HashLoginAnswer(prompt, kKey43, "secret");
  Prompt();
  EXPECT_NE(DecodeAnswer(record_, keys_, staleAnswer), expected);
}

TEST_F(HashRoundTripTest, UndecodableInputIsRefused) {
  EXPECT_EQ(HashLoginAnswer("331 Password required for ann.\r\n", kKey43, "pw"), "");
  SessionRecord fresh;  // never prompted
  EXPECT_FALSE(DecodeAnswer(fresh, keys_, std::string(512, '@')));
  Prompt();
  EXPECT_FALSE(DecodeAnswer(record_, keys_, std::string(511, '@')));
}

}  // namespace
}  // namespace quor::ftp
