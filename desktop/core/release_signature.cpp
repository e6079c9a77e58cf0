#include "desktop/core/release_signature.h"

#include <openssl/evp.h>

#include <memory>

#include "base/encoding.h"
#include "base/utf8_text.h"

#ifndef QUORVEL_RELEASE_KEY
#error "QUORVEL_RELEASE_KEY is set by the build"
#endif

namespace desktop::core {

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kSignatureSize = 64;

}  // namespace

std::string built_in_release_key() {
  return QUORVEL_RELEASE_KEY;
}

base::Status verify_release_signature(std::string_view bytes, std::string_view signature,
                                      std::string_view key) {
  auto raw_key = base::base64_decode(base::trim_space(key));
  if (!raw_key || raw_key->size() != kKeySize)
    return base::fail("the release key is not an Ed25519 public key");
  auto raw_signature = base::base64_decode(base::trim_space(signature));
  if (!raw_signature || raw_signature->size() != kSignatureSize)
    return base::fail("the signature is not readable");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(raw_key->data()),
                                  raw_key->size()),
      EVP_PKEY_free);
  if (!pkey) return base::fail("the release key is not an Ed25519 public key");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return base::fail("the signature cannot be checked");
  int ok = EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(raw_signature->data()),
                            raw_signature->size(),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (ok != 1) return base::fail("the signature does not verify");
  return {};
}

}  // namespace desktop::core
