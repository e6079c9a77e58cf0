#include "base/encoding.h"

#include <gtest/gtest.h>

#include "base/crypto.h"

namespace base {
namespace {

TEST(Base64, KnownVectorsBothAlphabets) {
  // RFC 4648 section 10, plus bytes that differ between the two alphabets.
  struct {
    std::string in, std, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(base64_encode(c.in), c.std);
    EXPECT_EQ(base64url_encode(c.in), c.url);
    EXPECT_EQ(base64_decode(c.std), c.in);
    EXPECT_EQ(base64url_decode(c.url), c.in);
    EXPECT_EQ(base64url_decode(c.url + std::string((4 - c.url.size() % 4) % 4, '=')), c.in);
  }
}

TEST(Base64, RefusesForeignCharacters) {
  EXPECT_FALSE(base64_decode("Zm9v-_"));
  EXPECT_FALSE(base64url_decode("Zm9v+/"));
  EXPECT_FALSE(base64url_decode("Z"));  // a lone sixth of a byte
  EXPECT_FALSE(base64_decode("Zm 9v"));
}

TEST(Hex, RoundTripAndRefusal) {
  EXPECT_EQ(hex_encode(std::string("\x00\x7f\xff", 3)), "007fff");
  std::string appended = "at:";
  hex_encode_into(appended, std::string("\x00\x7f\xff", 3));
  EXPECT_EQ(appended, "at:007fff");
  EXPECT_EQ(hex_decode("007FfF"), std::string("\x00\x7f\xff", 3));
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("zz"));
}

TEST(Crypto, Sha256AndHmacKnownAnswers) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 test case 2.
  EXPECT_EQ(hex_encode(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Given in pieces, the same digest as given whole.
  Sha256Stream pieces;
  for (const char* p : {"a", "", "bc"}) pieces.update(p);
  EXPECT_EQ(pieces.hex(), sha256_hex("abc"));
  EXPECT_EQ(Sha256Stream().hex(), sha256_hex(""));
}

TEST(Crypto, ConstantTimeEqual) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("token", "token"));
  EXPECT_FALSE(constant_time_equal("token", "tokex"));
  EXPECT_FALSE(constant_time_equal("token", "toke"));
  EXPECT_FALSE(constant_time_equal("", "x"));
  // A difference in the first byte only, in the high bit only, after a NUL.
  EXPECT_FALSE(constant_time_equal("xoken", "token"));
  EXPECT_FALSE(constant_time_equal("\xff", "\x7f"));
  using namespace std::string_view_literals;
  EXPECT_FALSE(constant_time_equal("a\0b"sv, "a\0c"sv));
  EXPECT_TRUE(constant_time_equal("a\0b"sv, "a\0b"sv));
}

}  // namespace
}  // namespace base
