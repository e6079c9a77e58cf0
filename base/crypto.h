// Digests and message authentication (OpenSSL underneath).
#pragma once

#include <string>
#include <string_view>

namespace base {

// The 32-byte SHA-256 digest.
std::string sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// The 32-byte HMAC-SHA-256 of the message under the key.
std::string hmac_sha256(std::string_view key, std::string_view message);

// Whether `signature` (64 raw bytes) signs `message` under the raw 32-byte
// Ed25519 public key; false for a key or signature of the wrong size.
bool ed25519_verify(std::string_view public_key, std::string_view signature,
                    std::string_view message);

// Equality whose time does not depend on where the inputs differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace base
