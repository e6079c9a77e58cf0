// The release key: the maker's Ed25519 public key, built into the program (a
// setting of the build), with which every release's SHA256SUMS is signed.
// The checksums prove that the archive is the one the list names; the
// signature proves that the list is the maker's. There is no way around a
// signature that does not verify.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace desktop::core {

// The built-in key: base64 of the raw 32-byte public key.
std::string built_in_release_key();

// Whether `signature` (base64 of the 64-byte Ed25519 signature, white space
// around it allowed) signs `bytes` under `key` (base64 of the raw public key).
base::Status verify_release_signature(std::string_view bytes, std::string_view signature,
                                      std::string_view key);

}  // namespace desktop::core
