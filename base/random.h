// Cryptographic randomness: tokens, ids and temporary names.
#pragma once

#include <cstddef>
#include <string>

namespace base {

// n random bytes from the system's cryptographic source.
std::string random_bytes(size_t n);

// n random bytes as 2n lowercase hexadecimal digits.
std::string random_hex(size_t n);

}  // namespace base
