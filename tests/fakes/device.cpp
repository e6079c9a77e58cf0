#include "tests/fakes/device.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include <stdexcept>
#include <vector>

#include "base/encoding.h"

namespace qvtest {

namespace {

EVP_PKEY* pkey(void* k) {
  return static_cast<EVP_PKEY*>(k);
}

std::string ecdh(EVP_PKEY* mine, EVP_PKEY* theirs) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mine, nullptr);
  size_t len = 0;
  std::string out;
  if (ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_derive_set_peer(ctx, theirs) > 0 &&
      EVP_PKEY_derive(ctx, nullptr, &len) > 0) {
    out.resize(len);
    if (EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), &len) <= 0) out.clear();
  }
  EVP_PKEY_CTX_free(ctx);
  return out;
}

std::string hkdf(const std::string& secret, const std::string& info) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  std::string digest = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest.data(), 0),
                         OSSL_PARAM_construct_octet_string(
                             OSSL_KDF_PARAM_KEY, const_cast<char*>(secret.data()), secret.size()),
                         OSSL_PARAM_construct_octet_string(
                             OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
                         OSSL_PARAM_construct_end()};
  std::string key(32, '\0');
  if (EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(key.data()), key.size(), params) <= 0)
    key.clear();
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return key;
}

}  // namespace

Device::Device() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")) {
  if (!key_) throw std::runtime_error("no key");
}

Device::Device(const std::string& pkcs8Base64) {
  std::string der = base::base64_decode(pkcs8Base64).value_or("");
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  key_ = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
  if (!key_) throw std::runtime_error("no key");
}

Device::~Device() {
  EVP_PKEY_free(pkey(key_));
}

std::string Device::point() const {
  unsigned char buf[65];
  size_t len = 0;
  EVP_PKEY_get_octet_string_param(pkey(key_), OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &len);
  return std::string(reinterpret_cast<char*>(buf), len);
}

std::string Device::spki() const {
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(pkey(key_), &der);
  std::string out(reinterpret_cast<char*>(der), len > 0 ? static_cast<size_t>(len) : 0);
  OPENSSL_free(der);
  return out;
}

std::optional<std::string> Device::open(const std::string& sealed) const {
  auto raw = base::base64url_decode(sealed);
  if (!raw || raw->size() < 1 + 65 + 12 + 16 || (*raw)[0] != 1) return std::nullopt;
  std::string header = raw->substr(0, 66), ephemeral = raw->substr(1, 65),
              nonce = raw->substr(66, 12), tag = raw->substr(raw->size() - 16),
              cipher = raw->substr(78, raw->size() - 78 - 16);

  // The ephemeral point as a key, from its SubjectPublicKeyInfo.
  std::string spkiDER = spki().substr(0, 26) + ephemeral;
  const auto* p = reinterpret_cast<const unsigned char*>(spkiDER.data());
  EVP_PKEY* theirs = d2i_PUBKEY(nullptr, &p, static_cast<long>(spkiDER.size()));
  if (!theirs) return std::nullopt;
  std::string secret = ecdh(pkey(key_), theirs);
  EVP_PKEY_free(theirs);
  if (secret.empty()) return std::nullopt;
  std::string key = hkdf(secret, "quorvel-agent-watch/v1" + ephemeral + point());
  if (key.empty()) return std::nullopt;

  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string body(cipher.size(), '\0');
  int n = 0, fin = 0;
  auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, u(key), u(nonce)) > 0 &&
            EVP_DecryptUpdate(ctx, nullptr, &n, u(header), static_cast<int>(header.size())) > 0 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(body.data()), &n, u(cipher),
                              static_cast<int>(cipher.size())) > 0 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<char*>(tag.data())) > 0 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(body.data()) + n, &fin) > 0;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return body;
}

}  // namespace qvtest
