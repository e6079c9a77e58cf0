#include "qv/account/auth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/testing/testing.h"

namespace qv::account {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;

std::string token(const std::string& payload) {
  return "eyJhbGciOiJub25lIn0." + payload + ".sig";
}
std::string b64(const std::string& s) {
  return base::base64url_encode(s);
}

TEST(SignInRecord, TheFileHasTheSharedFormAndKeepsKeysItDoesNotKnow) {
  TempDir home;
  ScopedEnv h("QUORVEL_HOME", home.path());
  Auth a;
  a.accessToken = "a.b.c";
  a.refreshToken = "r";
  a.expiresAt = 1765849174000;
  a.subject = "";
  a.extra = nlohmann::ordered_json::parse(
      R"({"zeta": 1, "desktop": {"seen": true}, "email": "ignored"})");
  EXPECT_EQ(encode(a),
            "{\n  \"accessToken\": \"a.b.c\",\n  \"refreshToken\": \"r\",\n  \"expiresAt\": "
            "1765849174000,\n"
            "  \"subject\": \"\",\n  \"zeta\": 1,\n  \"desktop\": {\n    \"seen\": true\n  }\n}");
  a.email = "ada@example.com";
  ASSERT_TRUE(writeFile(encode(a)));
  auto back = Read();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->email, "ada@example.com");
  EXPECT_EQ(back->extra.dump(), R"({"zeta":1,"desktop":{"seen":true}})");
  EXPECT_EQ(encode(*back), encode(a));

  struct stat st {};
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (auto& e : std::filesystem::directory_iterator(home.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".auth-"))
        << "temporary left: " << e.path();

  // What is not a record reads as no sign-in.
  for (const char* text :
       {"", "not json", "[]", R"({"accessToken": 7})", R"({"expiresAt": "soon"})"}) {
    ASSERT_TRUE(base::write_file(File(), text, 0600));
    EXPECT_FALSE(Read()) << text;
  }
  ASSERT_TRUE(base::write_file(File(), R"({"accessToken":"x","other":[1]})", 0600));
  ASSERT_TRUE(Read());
  EXPECT_EQ(Read()->accessToken, "x");
}

TEST(SignInRecord, ClaimsOfTheAccessToken) {
  struct {
    std::string token;
    std::string sub, email, picture;
  } cases[] = {
      {token(b64(R"({"sub":"u1","email":"a@b.c","picture":"https://p.example/a.png"})")), "u1",
       "a@b.c", "https://p.example/a.png"},
      {token(b64(R"({"sub":"u1","picture":"http://p.example/a.png"})")), "u1", "", ""},
      {token(b64(R"({"sub":"u2"})") + "=="), "u2", "", ""},  // trailing "=" is dropped first
      {"only-one-part", "", "", ""},
      {token("%%%"), "", "", ""},
      {token(b64("[1,2]")), "", "", ""},
      {"head." + b64(R"({"sub":"two-parts"})"), "two-parts", "", ""},
  };
  for (auto& c : cases) {
    auto j = claims(c.token);
    EXPECT_EQ(j.value("sub", ""), c.sub) << c.token;
    EXPECT_EQ(j.value("email", ""), c.email) << c.token;
    Auth a;
    a.accessToken = c.token;
    EXPECT_EQ(a.Picture(), c.picture) << c.token;
  }
}

TEST(SignInRecord, SaveTakesTheUserFromTheTokenAndFreshnessKeepsAMinute) {
  TempDir home;
  ScopedEnv h("QUORVEL_HOME", home.path() + "/made");
  TokenResponse t{token(b64(R"({"sub":"u1","email":"a@b.c"})")), "r1", 300, ""};
  int64_t before = base::now_ms();
  auto saved = save(t, nlohmann::ordered_json::parse(R"({"kept": "yes"})"));
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(saved->subject, "u1");
  EXPECT_EQ(saved->email, "a@b.c");
  EXPECT_GE(saved->expiresAt, before + 300000);
  EXPECT_LE(saved->expiresAt, base::now_ms() + 300000);
  EXPECT_EQ(Read()->extra.dump(), R"({"kept":"yes"})");
  struct stat st {};
  ASSERT_EQ(::stat((home.path() + "/made").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A token without a payload is saved all the same, without a subject or email.
  auto bare = save({"opaque", "r2", 60, ""}, {});
  ASSERT_TRUE(bare);
  EXPECT_EQ(base::read_file(File())->find("\"email\""), std::string::npos);
  EXPECT_NE(base::read_file(File())->find("\"subject\": \"\""), std::string::npos);

  Auth a;
  int64_t now = 1'000'000'000;
  a.expiresAt = now + 59'000;
  EXPECT_FALSE(fresh(a, now));
  a.expiresAt = now + 61'000;
  EXPECT_TRUE(fresh(a, now));
  a.expiresAt = now + 60'000;
  EXPECT_FALSE(fresh(a, now));
}

TEST(SignInRecord, TokenAnswersThatDoNotDecodeLeaveTheFieldsEmpty) {
  auto t = decodeToken(R"({"access_token":"a","refresh_token":"r","expires_in":30,"error":""})");
  EXPECT_EQ(t.access_token, "a");
  EXPECT_EQ(t.expires_in, 30);
  // Outside numbers stay where an expiry made of them cannot overflow.
  EXPECT_EQ(decodeToken(R"({"expires_in":9223372036854775807})").expires_in,
            10LL * 365 * 24 * 3600);
  EXPECT_EQ(decodeToken(R"({"expires_in":-5})").expires_in, 0);
  for (const char* body : {"", "<html>", "[]", R"({"access_token": 5})"}) {
    auto e = decodeToken(body);
    EXPECT_EQ(e.access_token, "") << body;
    EXPECT_EQ(e.error, "") << body;
  }
}

}  // namespace
}  // namespace qv::account
