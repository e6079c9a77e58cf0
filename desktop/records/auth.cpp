#include "desktop/records/auth.h"

#include <algorithm>

namespace desktop::records {

namespace {

constexpr std::string_view kAuthKeys[] = {"accessToken", "refreshToken", "expiresAt", "subject",
                                          "email"};
constexpr size_t kAuthRequired = 3;  // the first three

size_t auth_key(std::string_view key) {
  for (size_t i = 0; i < std::size(kAuthKeys); ++i)
    if (key == kAuthKeys[i]) return i;
  return std::size(kAuthKeys);
}

bool read_auth_field(JsonReader& r, AuthRecord& out, size_t i) {
  switch (i) {
    case 0:
      return read(r, out.accessToken);
    case 1:
      return read(r, out.refreshToken);
    case 2:
      return read(r, out.expiresAt);
    case 3:
      return read(r, out.subject);
    default:
      return read(r, out.email);
  }
}

}  // namespace

bool read(JsonReader& r, AuthRecord& out) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '{') return r.invalid_type("struct Auth");
  if (!r.enter()) return false;
  Json::object_t::Container& kept = out.extra.get_ref<Json::object_t&>();
  bool seen[std::size(kAuthKeys)] = {};
  bool first = true;
  std::string scratch;
  for (;;) {
    std::string_view key;
    int e = r.next_key(first, scratch, key);
    if (e < 0) return false;
    if (e == 0) break;
    size_t i = auth_key(key);
    if (i < std::size(kAuthKeys)) {
      if (seen[i]) {
        r.fail_later("duplicate field `" + std::string(key) + "`");
        r.end_object_after_failure();
        r.settle_position();
        return false;
      }
      seen[i] = true;
      if (!r.colon()) return false;
      if (!read_auth_field(r, out, i)) {
        r.end_object_after_failure();
        r.settle_position();
        return false;
      }
      continue;
    }
    // Another program's key: kept whole, in its first place.
    std::string name(key);
    if (!r.colon()) return false;
    Json value;
    if (!read(r, value)) return false;
    auto it =
        std::find_if(kept.begin(), kept.end(), [&](const auto& m) { return m.first == name; });
    if (it != kept.end()) {
      it->second = std::move(value);
    } else {
      kept.emplace_back(std::move(name), std::move(value));
    }
  }
  for (size_t i = 0; i < kAuthRequired; ++i) {
    if (!seen[i]) {
      r.fail_later("missing field `" + std::string(kAuthKeys[i]) + "`");
      r.end_object_after_failure();
      r.settle_position();
      return false;
    }
  }
  r.leave();
  return r.end_object();
}

base::Result<AuthRecord> parse_auth_record(std::string_view text) {
  return parse<AuthRecord>(text);
}

std::string auth_record_text(const AuthRecord& record) {
  Json out = Json::object();
  out["accessToken"] = record.accessToken;
  out["refreshToken"] = record.refreshToken;
  out["expiresAt"] = record.expiresAt;
  out["subject"] = record.subject;
  if (!record.email.empty()) out["email"] = record.email;
  if (record.extra.is_object()) {
    for (auto& [key, value] : record.extra.items())
      if (auth_key(key) == std::size(kAuthKeys)) out[key] = value;
  }
  return out.dump(2, ' ', false, Json::error_handler_t::replace);
}

base::Result<AccountSettings> read_account_settings(const Json& value) {
  return parse_value<AccountSettings>(value);
}

base::Result<TokenResponse> parse_token_response(std::string_view body) {
  return parse<TokenResponse>(body);
}
base::Result<DeviceStart> parse_device_start(std::string_view body) {
  return parse<DeviceStart>(body);
}
base::Result<TokenClaims> parse_token_claims(std::string_view payload) {
  return parse<TokenClaims>(payload);
}
base::Result<TokenProfile> parse_token_profile(std::string_view payload) {
  return parse<TokenProfile>(payload);
}
base::Result<Json> parse_json_value(std::string_view body) {
  return parse<Json>(body);
}

}  // namespace desktop::records
