#include "tests/fakes/identity_provider.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <stdexcept>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/random.h"

namespace qvtest {

namespace {

EVP_PKEY* pkey(void* k) {
  return static_cast<EVP_PKEY*>(k);
}

std::string bn(EVP_PKEY* k, const char* name) {
  BIGNUM* n = nullptr;
  if (EVP_PKEY_get_bn_param(k, name, &n) != 1) return {};
  std::string bytes(static_cast<size_t>(BN_num_bytes(n)), '\0');
  BN_bn2bin(n, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_free(n);
  return base::base64url_encode(bytes);
}

Answer oauthError(int status, const std::string& code) {
  return Answer::json(status, {{"error", code}});
}

}  // namespace

FakeIdentityProvider::FakeIdentityProvider() : FakeIdentityProvider(Options{}) {}

FakeIdentityProvider::FakeIdentityProvider(Options options) : o_(std::move(options)) {
  key_ = EVP_RSA_gen(2048);
  if (!key_) throw std::runtime_error("fake identity provider: no key");
  http_ = std::make_unique<FakeHttpServer>([this](const Recorded& r) { return handle(r); }, o_.tls);
}

FakeIdentityProvider::~FakeIdentityProvider() {
  http_.reset();  // no request runs past here
  EVP_PKEY_free(pkey(key_));
}

std::string FakeIdentityProvider::issuer() const {
  return http_->address() + "/realms/" + o_.realm;
}

std::string FakeIdentityProvider::path(const std::string& endpoint) const {
  std::string base = "/realms/" + o_.realm + "/protocol/openid-connect/";
  if (endpoint == "device") return base + "auth/device";
  return base + endpoint;
}

std::string FakeIdentityProvider::sign(const nlohmann::json& claims) const {
  std::string input =
      base::base64url_encode(
          nlohmann::json{{"alg", "RS256"}, {"kid", "fake-1"}, {"typ", "JWT"}}.dump()) +
      "." + base::base64url_encode(claims.dump());
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  size_t len = 0;
  std::string sig;
  if (EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, pkey(key_)) == 1 &&
      EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size()) == 1) {
    sig.resize(len);
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    sig.resize(len);
  }
  EVP_MD_CTX_free(md);
  return input + "." + base::base64url_encode(sig);
}

nlohmann::json FakeIdentityProvider::jwks() const {
  return {{"keys",
           {{{"kty", "RSA"},
             {"kid", "fake-1"},
             {"use", "sig"},
             {"alg", "RS256"},
             {"n", bn(pkey(key_), OSSL_PKEY_PARAM_RSA_N)},
             {"e", bn(pkey(key_), OSSL_PKEY_PARAM_RSA_E)}}}}};
}

nlohmann::json FakeIdentityProvider::grant(const std::string& subject, const std::string& email,
                                           int64_t lifetime) {
  int64_t now = base::now_ms();
  if (lifetime < 0) lifetime = o_.token_lifetime;
  nlohmann::json c = {{"iss", issuer()},           {"sub", subject},
                      {"azp", o_.client_id},       {"aud", "account"},
                      {"iat", now / 1000},         {"exp", now / 1000 + lifetime},
                      {"jti", base::random_hex(8)}};
  if (!email.empty()) c["email"] = email;
  if (!o_.picture.empty()) c["picture"] = o_.picture;
  std::string access = sign(c);
  std::string refresh = "fake-refresh-" + base::random_hex(16);
  access_[access] = now + lifetime * 1000;
  refresh_[refresh] = {subject, email};
  issued_.push_back(access);
  issued_.push_back(refresh);
  return {{"access_token", access},
          {"refresh_token", refresh},
          {"expires_in", lifetime},
          {"token_type", "Bearer"}};
}

FakeIdentityProvider::Tokens FakeIdentityProvider::issue(const std::string& subject,
                                                         const std::string& email,
                                                         int64_t lifetime) {
  std::lock_guard<std::mutex> l(mu_);
  auto g = grant(subject, email, lifetime);
  return {g["access_token"], g["refresh_token"], g["expires_in"]};
}

bool FakeIdentityProvider::valid(const std::string& access) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = access_.find(access);
  return it != access_.end() && it->second > base::now_ms();
}

bool FakeIdentityProvider::refresh_live(const std::string& refresh) const {
  std::lock_guard<std::mutex> l(mu_);
  return refresh_.contains(refresh);
}

std::vector<std::string> FakeIdentityProvider::issued() const {
  std::lock_guard<std::mutex> l(mu_);
  return issued_;
}

int FakeIdentityProvider::refreshes() const {
  std::lock_guard<std::mutex> l(mu_);
  return refreshes_;
}

Answer FakeIdentityProvider::handle(const Recorded& r) {
  if (r.method == "GET" && r.path == path("certs")) return Answer::json(200, jwks());
  if (r.method != "POST") return Answer::json(405, {{"error", "method not allowed"}});
  auto form = r.form();
  if (r.path == path("device")) {
    if (form["client_id"] != o_.client_id) return oauthError(401, "invalid_client");
    std::lock_guard<std::mutex> l(mu_);
    Device d{"fake-device-" + base::random_hex(12), base::now_ms() + o_.device_expires_in * 1000};
    devices_.push_back(d);
    std::string verify = http_->address() + "/device";
    nlohmann::json j = {{"device_code", d.code},
                        {"user_code", "WDJB-MJHT"},
                        {"verification_uri", verify},
                        {"verification_uri_complete", verify + "?user_code=WDJB-MJHT"}};
    if (o_.device_expires_in >= 0) j["expires_in"] = o_.device_expires_in;
    if (o_.interval >= 0) j["interval"] = o_.interval;
    return Answer::json(200, j);
  }
  if (r.path == path("token")) return token(r);
  if (r.path == path("logout")) {
    std::lock_guard<std::mutex> l(mu_);
    refresh_.erase(form["refresh_token"]);
    return Answer::empty(204);
  }
  return Answer::json(404, {{"error", "not found"}});
}

Answer FakeIdentityProvider::token(const Recorded& r) {
  auto form = r.form();
  if (form["client_id"] != o_.client_id) return oauthError(401, "invalid_client");
  std::lock_guard<std::mutex> l(mu_);
  if (form["grant_type"] == "urn:ietf:params:oauth:grant-type:device_code") {
    for (auto& d : devices_) {
      if (d.code != form["device_code"]) continue;
      if (base::now_ms() >= d.expires_ms) return oauthError(400, "expired_token");
      if (d.polls++ < o_.pending_polls) return oauthError(400, "authorization_pending");
      return Answer::json(200, grant(o_.subject, o_.email, -1));
    }
    return oauthError(400, "invalid_grant");
  }
  if (form["grant_type"] == "refresh_token") {
    std::string refresh = form["refresh_token"];
    auto it = refresh_.find(refresh);
    if (it == refresh_.end()) return oauthError(400, "invalid_grant");
    auto [subject, email] = it->second;
    if (o_.rotate_refresh) refresh_.erase(it);
    ++refreshes_;
    return Answer::json(200, grant(subject, email, -1));
  }
  return oauthError(400, "unsupported_grant_type");
}

}  // namespace qvtest
