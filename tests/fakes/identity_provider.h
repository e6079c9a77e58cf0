// A stand-in for the OpenID Connect identity provider: the device flow
// (device authorization, the token endpoint's device-code and refresh
// grants), the logout endpoint, and a key set with the RS256 tokens it signs.
// Loopback only. What it does by itself is below; any answer can be scripted
// ahead of it through http().script(...), and http().requests(...) gives
// every request with its headers and body.
//
// Paths under the issuer (issuer() = <address>/realms/<realm>):
//   POST /protocol/openid-connect/auth/device  -> a device code
//   POST /protocol/openid-connect/token        -> device-code and refresh grants
//   POST /protocol/openid-connect/logout       -> revokes the refresh token, 204
//   GET  /protocol/openid-connect/certs        -> the key set (JWKS)
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/fake_http.h"

namespace qvtest {

class FakeIdentityProvider {
 public:
  struct Options {
    std::string realm = "test";
    std::string client_id = "qv-cli";  // other clients get 401 invalid_client
    std::string subject = "user-1";    // who approves device codes
    std::string email = "ada@example.com";
    std::string picture;              // the picture claim, when not empty
    int64_t token_lifetime = 300;     // expires_in of issued access tokens
    int64_t device_expires_in = 600;  // of device codes; < 0 leaves the key out
    int64_t interval = 1;             // < 0 leaves the key out
    int pending_polls = 0;            // device-code polls answered authorization_pending first
    bool rotate_refresh = true;       // a refresh spends its refresh token
    std::optional<TlsIdentity> tls;
  };

  FakeIdentityProvider();
  explicit FakeIdentityProvider(Options options);
  ~FakeIdentityProvider();

  FakeHttpServer& http() { return *http_; }
  std::string issuer() const;
  // An endpoint's path as requests record it ("device", "token", "logout", "certs").
  std::string path(const std::string& endpoint) const;

  struct Tokens {
    std::string access;
    std::string refresh;
    int64_t expires_in = 0;
  };
  // Signs a fresh pair for the user, as a completed sign-in would; a
  // lifetime below 0 takes the options'.
  Tokens issue(const std::string& subject, const std::string& email, int64_t lifetime = -1);
  // An access token this provider signed that has not expired.
  bool valid(const std::string& access) const;
  bool refresh_live(const std::string& refresh) const;
  // Every token it ever gave out, access and refresh.
  std::vector<std::string> issued() const;
  // Refresh grants answered 200 so far.
  int refreshes() const;
  // A JWT signed with this provider's key with the given claims.
  std::string sign(const nlohmann::json& claims) const;
  nlohmann::json jwks() const;

 private:
  Answer handle(const Recorded& r);
  Answer token(const Recorded& r);
  nlohmann::json grant(const std::string& subject, const std::string& email, int64_t lifetime);

  Options o_;
  void* key_ = nullptr;  // EVP_PKEY*
  mutable std::mutex mu_;
  struct Device {
    std::string code;
    int64_t expires_ms;
    int polls = 0;
  };
  std::vector<Device> devices_;
  std::map<std::string, int64_t> access_;  // token -> expiry (Unix ms)
  // Live refresh tokens and the user each signs in.
  std::map<std::string, std::pair<std::string, std::string>> refresh_;
  std::vector<std::string> issued_;
  int refreshes_ = 0;
  std::unique_ptr<FakeHttpServer> http_;
};

}  // namespace qvtest
