#include "desktop/core/update/release_signature.h"

#include "base/crypto.h"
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
  if (!base::ed25519_verify(*raw_key, *raw_signature, bytes))
    return base::fail("the signature does not verify");
  return {};
}

}  // namespace desktop::core
