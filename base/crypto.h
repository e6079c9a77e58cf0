// Digests and message authentication (OpenSSL underneath).
#pragma once

#include <string>
#include <string_view>

namespace base {

// The 32-byte SHA-256 digest.
std::string sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// SHA-256 over bytes given in pieces (a file read a block at a time).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view bytes);
  // The digest of everything given, as 64 lower-case hex digits; the stream
  // is done after it.
  std::string hex();

 private:
  void* ctx_;
};

// The 32-byte HMAC-SHA-256 of the message under the key.
std::string hmac_sha256(std::string_view key, std::string_view message);

// Whether `signature` (64 raw bytes) signs `message` under the raw 32-byte
// Ed25519 public key; false for a key or signature of the wrong size.
bool ed25519_verify(std::string_view public_key, std::string_view signature,
                    std::string_view message);

// Equality whose time does not depend on where the inputs differ. Without
// OpenSSL (constant_time.cpp), so that checking a secret links no digests.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace base
