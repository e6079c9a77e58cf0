// A user's device as the tests play it: a P-256 key pair whose public half
// the control plane lists, and the opening of a body sealed to it, written
// apart from the share's sealing so that one checks the other.
#pragma once

#include <optional>
#include <string>

namespace qvtest {

class Device {
 public:
  // A fresh key pair, or the private key given as PKCS#8 DER in base64.
  Device();
  explicit Device(const std::string& pkcs8Base64);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The public key: the 65-byte uncompressed point, or its DER
  // SubjectPublicKeyInfo (91 bytes).
  std::string point() const;
  std::string spki() const;

  // The body of a sealed text (base64url: 1, ephemeral point, nonce,
  // ciphertext, tag), or none when it does not open.
  std::optional<std::string> open(const std::string& sealed) const;

 private:
  void* key_ = nullptr;  // EVP_PKEY*
};

}  // namespace qvtest
