// Lengths in packed strings (a kept record, a note's link texts): 7 bits a
// byte, the high bit set on all but the last, so a short text costs one byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::docs {

inline void putLength(std::string& out, size_t n) {
  for (; n >= 0x80; n >>= 7) out += static_cast<char>((n & 0x7F) | 0x80);
  out += static_cast<char>(n);
}

// The length at `at`, which is moved past it.
inline size_t takeLength(std::string_view in, size_t& at) {
  size_t n = 0;
  for (int shift = 0; at < in.size() && shift < 64; shift += 7) {
    const auto c = static_cast<unsigned char>(in[at++]);
    n |= static_cast<size_t>(c & 0x7F) << shift;
    if (!(c & 0x80)) break;
  }
  return n;
}

}  // namespace qv::docs
