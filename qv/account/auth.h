// The sign-in record <home>/auth.json, shared with the desktop program: its
// reader, its writer and the claims of the access token it holds.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/error.h"

namespace qv::account {

struct Auth {
  std::string accessToken;
  std::string refreshToken;
  int64_t expiresAt = 0;  // Unix milliseconds
  std::string subject;
  std::string email;  // left out of the file when empty
  // Every other key of the file, in the order read: the desktop program's own,
  // carried over when a refresh saves the record again.
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();

  // The access token's "picture" claim when it begins with "https://", else "".
  std::string Picture() const;
};

// <home>/auth.json and the lock file beside it.
std::string File();
std::string LockPath();

// The record, or none when auth.json is missing, unreadable, not a JSON
// object, or holds one of its keys with another type. Takes no lock.
std::optional<Auth> Read();

// The identity provider's token answer.
struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_in = 0;  // seconds
  std::string error;       // the OAuth error code
};
// A body that does not decode leaves the fields empty.
TokenResponse decodeToken(const std::string& body);

// The payload of a JSON Web Token (its second part, base64url), or an empty
// object when it does not decode.
nlohmann::json claims(const std::string& token);

// Valid for at least another minute: now is below expiresAt - 60 s.
bool fresh(const Auth& a, int64_t nowMs);

// The file's text: the five keys in order, two-space indentation, no line
// feed at the end, then the carried-over keys.
std::string encode(const Auth& a);

// Makes the record from a token answer (subject and email from the access
// token, expiresAt from expires_in), carrying `extra` over, and writes it with
// writeFile. The caller holds the lock.
base::Result<Auth> save(const TokenResponse& tokens, const nlohmann::ordered_json& extra);

// Replaces auth.json atomically: a temporary ".auth-<random>.json" beside it,
// created 0600 and exclusive before a byte is written, flushed, then renamed
// over the target (retried every 25 ms, 21 attempts).
base::Status writeFile(const std::string& bytes);

}  // namespace qv::account
