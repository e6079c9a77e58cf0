// The sign-in records: auth.json (read, and written in its one form), the
// identity provider's device and token answers, the claims of an access
// token and the account's settings as the control plane keeps them (its
// answer to opening a machine is `Location` in replies.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/wire/settings.h"
#include "desktop/records/record.h"

namespace desktop::records {

// <home>/auth.json, shared with qv. Read as an object only: the five named
// keys, and every other key kept in `extra` in the order the file holds it
// (a key given twice keeps its first place and its last value).
struct AuthRecord {
  std::string accessToken;
  std::string refreshToken;
  int64_t expiresAt = 0;  // Unix milliseconds
  std::string subject;
  std::string email;
  Json extra = Json::object();
};

bool read(JsonReader& r, AuthRecord& out);
base::Result<AuthRecord> parse_auth_record(std::string_view text);
// The one form the desktop writes: two-space indentation, the five keys in
// order ("email" only when not empty), then the kept keys, no line feed at
// the end.
std::string auth_record_text(const AuthRecord& record);

// The token endpoint's answer, to every grant, success or refusal alike.
struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_in = 0;  // seconds
  std::string error;       // the OAuth error code
};
template <>
struct Decl<TokenResponse> {
  static constexpr std::string_view name = "TokenResponse";
  static constexpr auto fields =
      record_fields(defaulted("access_token", &TokenResponse::access_token),
                    defaulted("refresh_token", &TokenResponse::refresh_token),
                    defaulted("expires_in", &TokenResponse::expires_in),
                    defaulted("error", &TokenResponse::error));
};

// The device authorization answer.
struct DeviceStart {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  uint64_t expires_in = 0;  // seconds
  uint64_t interval = 0;    // seconds
};
template <>
struct Decl<DeviceStart> {
  static constexpr std::string_view name = "DeviceStart";
  static constexpr auto fields =
      record_fields(required("device_code", &DeviceStart::device_code),
                    required("user_code", &DeviceStart::user_code),
                    required("verification_uri", &DeviceStart::verification_uri),
                    defaulted("verification_uri_complete", &DeviceStart::verification_uri_complete),
                    required("expires_in", &DeviceStart::expires_in),
                    defaulted("interval", &DeviceStart::interval));
};

// What a save takes from the new access token's payload.
struct TokenClaims {
  std::string sub;
  std::string email;
};
template <>
struct Decl<TokenClaims> {
  static constexpr std::string_view name = "Claims";
  static constexpr auto fields =
      record_fields(defaulted("sub", &TokenClaims::sub), defaulted("email", &TokenClaims::email));
};

// What the window shows of the account, from the stored access token.
struct TokenProfile {
  std::string name;
  std::string email;
  std::string picture;
};
template <>
struct Decl<TokenProfile> {
  static constexpr std::string_view name = "Profile";
  static constexpr auto fields = record_fields(defaulted("name", &TokenProfile::name),
                                               defaulted("email", &TokenProfile::email),
                                               defaulted("picture", &TokenProfile::picture));
};

// The account's settings as the control plane keeps them.
struct AccountSettings {
  Json terminal;                     // null when missing
  std::optional<int64_t> updatedAt;  // none for null or missing
};
template <>
struct Decl<AccountSettings> {
  static constexpr std::string_view name = "Wire";
  static constexpr auto fields =
      std::apply([](const auto&... f) { return record_fields(f...); },
                 std::tuple_cat(base::wire::account_settings_fields<
                                    base::wire::AccountSettingsNamesOf<AccountSettings>>(),
                                base::wire::account_settings_stamp_fields<
                                    base::wire::AccountSettingsStampNamesOf<AccountSettings>>()));
};
// Read on the value path from a value already parsed: failures carry the
// message alone.
base::Result<AccountSettings> read_account_settings(const Json& value);

base::Result<TokenResponse> parse_token_response(std::string_view body);
base::Result<DeviceStart> parse_device_start(std::string_view body);
base::Result<TokenClaims> parse_token_claims(std::string_view payload);
base::Result<TokenProfile> parse_token_profile(std::string_view payload);
// Any JSON text as one value kept whole.
base::Result<Json> parse_json_value(std::string_view body);

}  // namespace desktop::records
