// The sign-in records: auth.json read with its kept keys and written back in
// its one form, and the identity provider's, the token's and the control
// plane's answers, each as a table of texts and what they give.
#include <gtest/gtest.h>

#include "desktop/records/auth.h"
#include "desktop/records/replies.h"
#include "desktop/records/testing.h"

namespace desktop::records {
namespace {

using testing::failures;

// The record as one JSON object, kept keys under "extra", or "!" and the failure.
std::string seen(std::string_view text) {
  auto got = parse_auth_record(text);
  if (!got) return "!" + got.error().text();
  Json j = {{"accessToken", got->accessToken},
            {"refreshToken", got->refreshToken},
            {"expiresAt", got->expiresAt},
            {"subject", got->subject},
            {"email", got->email},
            {"extra", got->extra}};
  return j.dump();
}

TEST(AuthRecords, ReadingAuthJson) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({"accessToken":"a","refreshToken":"r","expiresAt":5})",
       R"({"accessToken":"a","refreshToken":"r","expiresAt":5,"subject":"","email":"","extra":{}})"},
      {R"({"accessToken":"a","refreshToken":"r","expiresAt":5,"subject":"s","email":"e","theme":{"n":1,"l":[1,2]}})",
       R"({"accessToken":"a","refreshToken":"r","expiresAt":5,"subject":"s","email":"e","extra":{"theme":{"n":1,"l":[1,2]}}})"},
      // A kept key given twice: its first place, its last value.
      {R"({"x":1,"accessToken":"a","y":2,"refreshToken":"r","x":3,"expiresAt":-1})",
       R"({"accessToken":"a","refreshToken":"r","expiresAt":-1,"subject":"","email":"","extra":{"x":3,"y":2}})"},
      {R"({"accessToken":"a"})", "!missing field `refreshToken` at line 1 column 19"},
      {R"({"accessToken":"a","refreshToken":"r"})",
       "!missing field `expiresAt` at line 1 column 38"},
      {R"({"accessToken":"a","refreshToken":"r","expiresAt":1.5})",
       "!invalid type: floating point `1.5`, expected i64 at line 1 column 53"},
      {R"({"accessToken":"a","refreshToken":"r","expiresAt":1e3})",
       "!invalid type: floating point `1000.0`, expected i64 at line 1 column 53"},
      {R"({"accessToken":"a","refreshToken":"r","expiresAt":"5"})",
       "!invalid type: string \"5\", expected i64 at line 1 column 53"},
      {R"({"accessToken":"a","accessToken":"b"})",
       "!duplicate field `accessToken` at line 1 column 32"},
      {R"(["a","r",5,"s","e"])",
       "!invalid type: sequence, expected struct Auth at line 1 column 0"},
      {R"({"accessToken":"a","refreshToken":"r","expiresAt":5} x)",
       "!trailing characters at line 1 column 54"},
      {R"({"accessToken":null,"refreshToken":"r","expiresAt":5})",
       "!invalid type: null, expected a string at line 1 column 19"},
  };
  for (auto& c : cases) EXPECT_EQ(seen(c.text), c.want) << c.text;
}

TEST(AuthRecords, WrittenForm) {
  AuthRecord r;
  r.accessToken = "a.b.c";
  r.refreshToken = "r";
  r.expiresAt = 1700000000000;
  EXPECT_EQ(auth_record_text(r),
            "{\n  \"accessToken\": \"a.b.c\",\n  \"refreshToken\": \"r\",\n  \"expiresAt\": "
            "1700000000000,\n  \"subject\": \"\"\n}");

  // Kept keys follow the named ones, nested values indented further, a
  // fraction in its shortest form, text other than ASCII as it is.
  auto read = parse_auth_record(
      R"({"extra":{"n":1.50,"l":[1,2],"e":{},"a":[]},"accessToken":"a","refreshToken":"r",)"
      R"("expiresAt":5,"subject":"s","email":"\u00e9\u0001"})");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(auth_record_text(*read),
            "{\n  \"accessToken\": \"a\",\n  \"refreshToken\": \"r\",\n  \"expiresAt\": 5,\n"
            "  \"subject\": \"s\",\n  \"email\": \"\xC3\xA9\\u0001\",\n  \"extra\": {\n"
            "    \"n\": 1.5,\n    \"l\": [\n      1,\n      2\n    ],\n    \"e\": {},\n"
            "    \"a\": []\n  }\n}");
  // What is written reads back the same.
  auto again = parse_auth_record(auth_record_text(*read));
  ASSERT_TRUE(again);
  EXPECT_EQ(auth_record_text(*again), auth_record_text(*read));
}

TEST(AuthRecords, TokenAnswers) {
  EXPECT_EQ(failures<TokenResponse>({
                {"{}", R"({"access_token":"","refresh_token":"","expires_in":0,"error":""})"},
                {R"({"error":"slow_down"})", R"({"access_token":"","error":"slow_down"})"},
                {R"(["a","r",300,""])",
                 R"({"access_token":"a","refresh_token":"r","expires_in":300,"error":""})"},
                {R"({"access_token":"a","token_type":"Bearer","scope":"openid","expires_in":60})",
                 R"({"access_token":"a","expires_in":60})"},
                {R"({"expires_in":"60"})",
                 "!invalid type: string \"60\", expected i64 at line 1 column 18"},
                {R"({"error":"a","error":"b"})", "!duplicate field `error` at line 1 column 20"},
                {"<html>", "!expected value at line 1 column 1"},
            }),
            "");
  EXPECT_EQ(
      failures<DeviceStart>({
          {R"({"device_code":"d","user_code":"u","verification_uri":"v","expires_in":600,"message":"m"})",
           R"({"device_code":"d","user_code":"u","verification_uri":"v","verification_uri_complete":"",)"
           R"("expires_in":600,"interval":0})"},
          {R"({"device_code":"d","user_code":"u","verification_uri":"v"})",
           "!missing field `expires_in` at line 1 column 58"},
          {R"({"device_code":"d","user_code":"u","verification_uri":"v","expires_in":-1})",
           "!invalid value: integer `-1`, expected u64 at line 1 column 73"},
          {R"(["d","u","v","c",5])",
           R"({"device_code":"d","verification_uri_complete":"c","expires_in":5,"interval":0})"},
          {R"(["d","u","v"])",
           "!invalid length 4, expected struct DeviceStart with 6 elements at line 1 column 13"},
      }),
      "");
  EXPECT_EQ(
      failures<TokenClaims>({
          {R"({"sub":"s","name":"n"})", R"({"sub":"s","email":""})"},
          {R"("x")", "!invalid type: string \"x\", expected struct Claims at line 1 column 3"},
      }),
      "");
  EXPECT_EQ(failures<TokenProfile>(
                {{R"({"sub":"s","name":"n"})", R"({"name":"n","email":"","picture":""})"}}),
            "");
  EXPECT_EQ(
      failures<Location>({
          {R"({"location":"https://x","k":1})", R"({"location":"https://x"})"},
          {"{}", "!missing field `location` at line 1 column 2"},
          {"[]", "!invalid length 0, expected struct Location with 1 element at line 1 column 2"},
      }),
      "");
}

TEST(AuthRecords, AccountSettingsFromAValue) {
  struct Case {
    const char* json;
    const char* want;  // the record as {"terminal", "updatedAt"}, or "!" and the failure
  } cases[] = {
      {R"({"updatedAt":null})", R"({"terminal":null,"updatedAt":null})"},
      {R"([{"a":1},5])", R"({"terminal":{"a":1},"updatedAt":5})"},
      {R"([])", R"({"terminal":null,"updatedAt":null})"},
      {R"({"terminal":{"fontSize":13},"updatedAt":-7,"other":1})",
       R"({"terminal":{"fontSize":13},"updatedAt":-7})"},
      {R"({"updatedAt":1.5})", "!invalid type: floating point `1.5`, expected i64"},
      {R"({"updatedAt":"5"})", "!invalid type: string \"5\", expected i64"},
      {R"({"updatedAt":9223372036854775808})",
       "!invalid value: integer `9223372036854775808`, expected i64"},
      {R"([1,2,3])", "!invalid length 3, expected fewer elements in array"},
      {R"("x")", "!invalid type: string \"x\", expected struct Wire"},
  };
  for (auto& c : cases) {
    auto value = parse_json_value(c.json);
    ASSERT_TRUE(value) << c.json;
    auto got = read_account_settings(*value);
    std::string have =
        got ? Json{{"terminal", got->terminal},
                   {"updatedAt", got->updatedAt ? Json(*got->updatedAt) : Json(nullptr)}}
                  .dump()
            : "!" + got.error().text();
    EXPECT_EQ(have, c.want) << c.json;
  }
}

}  // namespace
}  // namespace desktop::records
