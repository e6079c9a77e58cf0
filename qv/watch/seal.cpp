#include "qv/watch/seal.h"

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include <cmath>
#include <ctime>
#include <memory>

#include "base/encoding.h"
#include "base/random.h"
#include "base/utf8_text.h"

namespace qv::watch {

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using CCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

constexpr size_t kPoint = 65;
constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;
constexpr unsigned char kVersion = 1;

// The DER prefix of a P-256 key's SubjectPublicKeyInfo, before its point.
constexpr unsigned char kSPKIPrefix[26] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                           0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                           0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

std::string sslError(const char* what) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return what;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

// The device's point as a key (the curve checks that it lies on it).
base::Result<PKey> keyOf(std::string_view point) {
  std::string group = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group.data(), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(point.data()),
                                        point.size()),
      OSSL_PARAM_construct_end()};
  PCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) <= 0)
    return base::fail(sslError("public key: not a point on the P-256 curve"));
  PKey out(key, EVP_PKEY_free);
  // Importing decodes the point; a check makes sure it lies on the curve.
  PCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, out.get(), nullptr), EVP_PKEY_CTX_free);
  if (!check || EVP_PKEY_public_check(check.get()) <= 0)
    return base::fail(sslError("public key: not a point on the P-256 curve"));
  return out;
}

base::Result<std::string> pointOf(EVP_PKEY* key) {
  unsigned char buf[kPoint];
  size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &len) <= 0 ||
      len != kPoint)
    return base::fail(sslError("the ephemeral key has no uncompressed point"));
  return std::string(reinterpret_cast<char*>(buf), len);
}

base::Result<std::string> agree(EVP_PKEY* mine, EVP_PKEY* theirs) {
  PCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, mine, nullptr), EVP_PKEY_CTX_free);
  size_t len = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
      EVP_PKEY_derive_set_peer(ctx.get(), theirs) <= 0 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &len) <= 0)
    return base::fail(sslError("key agreement"));
  std::string secret(len, '\0');
  if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(secret.data()), &len) <= 0)
    return base::fail(sslError("key agreement"));
  secret.resize(len);
  return secret;
}

base::Result<std::string> sealWithKey(const PublicKey& device, EVP_PKEY* ephemeral,
                                      std::string_view nonce, std::string_view body) {
  if (nonce.size() != kNonce) return base::fail("a nonce is 12 bytes");
  auto theirs = keyOf(device.point);
  if (!theirs) return base::fail(theirs.error());
  auto mine = pointOf(ephemeral);
  if (!mine) return base::fail(mine.error());
  auto secret = agree(ephemeral, theirs->get());
  if (!secret) return base::fail(secret.error());
  auto key = sealKey(*secret, *mine, device.point);
  if (!key) return base::fail(key.error());

  std::string header(1, static_cast<char>(kVersion));
  header += *mine;
  std::string out = header;
  out += nonce;
  size_t at = out.size();
  out.resize(at + body.size() + kTag);
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  CCtx c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0, fin = 0;
  bool ok =
      c && EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) > 0 &&
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) > 0 &&
      EVP_EncryptInit_ex(c.get(), nullptr, nullptr,
                         reinterpret_cast<const unsigned char*>(key->data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) > 0 &&
      EVP_EncryptUpdate(c.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(header.data()),
                        static_cast<int>(header.size())) > 0 &&
      EVP_EncryptUpdate(c.get(), dst + at, &n, reinterpret_cast<const unsigned char*>(body.data()),
                        static_cast<int>(body.size())) > 0 &&
      EVP_EncryptFinal_ex(c.get(), dst + at + n, &fin) > 0 &&
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTag, dst + at + body.size()) > 0;
  if (!ok) return base::fail(sslError("sealing"));
  return base::base64url_encode(out);
}

}  // namespace

base::Result<PublicKey> ParsePublicKey(std::string_view text) {
  std::string s(base::trim_space(text));
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!s.empty() && s.back() == '=') s.pop_back();
  auto raw = base::base64url_decode(s);
  if (!raw) return base::fail("public key: not base64");
  std::string bytes = *raw;
  if (bytes.size() == sizeof kSPKIPrefix + kPoint &&
      bytes.compare(0, sizeof kSPKIPrefix, reinterpret_cast<const char*>(kSPKIPrefix),
                    sizeof kSPKIPrefix) == 0)
    bytes.erase(0, sizeof kSPKIPrefix);
  if (bytes.size() != kPoint || static_cast<unsigned char>(bytes[0]) != 4)
    return base::fail("public key must be an uncompressed P-256 point");
  auto key = keyOf(bytes);
  if (!key) return base::fail(key.error());
  return PublicKey{bytes};
}

base::Result<std::string> sealKey(std::string_view secret, std::string_view ephemeralPoint,
                                  std::string_view devicePoint) {
  std::string info(kSealInfo);
  info += ephemeralPoint;
  info += devicePoint;
  PCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), EVP_PKEY_CTX_free);
  std::string key(32, '\0');
  size_t len = key.size();
  bool ok =
      ctx && EVP_PKEY_derive_init(ctx.get()) > 0 &&
      EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) > 0 &&
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), reinterpret_cast<const unsigned char*>(secret.data()),
                                 static_cast<int>(secret.size())) > 0 &&
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(info.data()),
                                  static_cast<int>(info.size())) > 0 &&
      EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(key.data()), &len) > 0;
  if (!ok || len != 32) return base::fail(sslError("key derivation"));
  return key;
}

base::Result<std::string> Seal(const PublicKey& device, std::string_view body) {
  PKey ephemeral(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  if (!ephemeral) return base::fail(sslError("making an ephemeral key"));
  std::string nonce = base::random_bytes(kNonce);
  if (nonce.size() != kNonce) return base::fail("the random source failed");
  return sealWithKey(device, ephemeral.get(), nonce, body);
}

base::Result<std::string> sealWith(const PublicKey& device, std::string_view ephemeralDER,
                                   std::string_view nonce, std::string_view body) {
  const auto* p = reinterpret_cast<const unsigned char*>(ephemeralDER.data());
  PKey ephemeral(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(ephemeralDER.size())),
                 EVP_PKEY_free);
  if (!ephemeral) return base::fail(sslError("the ephemeral key does not read"));
  return sealWithKey(device, ephemeral.get(), nonce, body);
}

std::string usageTitle(const UsageHighInfo& u) {
  std::string agent = u.AgentName;
  if (!u.AccountLabel.empty())
    agent += " (" + u.AccountLabel + ")";
  else if (!u.Profile.empty())
    agent += " (" + u.Profile + ")";
  std::string window = u.WindowName;
  if (!u.Label.empty()) window += " " + u.Label;
  if (!window.empty()) window += " ";
  return fmt::format("{} {}limit at {:.0f}%", agent, window, u.UsedPercent);
}

std::optional<std::string> usageSealed(nlohmann::json common, const UsageHighInfo& u) {
  if (!std::isfinite(u.UsedPercent)) return std::nullopt;
  common["title"] = usageTitle(u);
  std::string body;
  if (u.ResetsAt > 0) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::time_t t = static_cast<std::time_t>(u.ResetsAt / 1000);
    std::tm local{};
    ::localtime_r(&t, &local);
    body =
        fmt::format("Resets {} {:02}:{:02}", kDays[local.tm_wday % 7], local.tm_hour, local.tm_min);
  }
  common["body"] = body;
  nlohmann::json usage = {{"agent", u.Agent},
                          {"window", u.Window},
                          {"minutes", u.Minutes},
                          {"level", u.Level},
                          {"usedPercent", u.UsedPercent}};
  for (auto [key, value] :
       {std::pair{"kind", &u.Kind}, std::pair{"label", &u.Label},
        std::pair{"accountId", &u.AccountID}, std::pair{"accountLabel", &u.AccountLabel},
        std::pair{"plan", &u.Plan}, std::pair{"profile", &u.Profile}})
    if (!value->empty()) usage[key] = *value;
  if (u.ResetsAt > 0) usage["resetsAt"] = u.ResetsAt;
  common["usage"] = usage;
  return sealedJSON(common);
}

std::string sealedJSON(const nlohmann::json& j) {
  return escapeJSON(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string escapeJSON(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // These characters only ever stand inside strings in JSON text.
  for (char c : text) {
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else
      out += c;
  }
  return out;
}

}  // namespace qv::watch
