#include "qv/mux/utf8.h"

#include <cstdlib>
#include <string_view>

namespace qv::mux {

namespace {

// Whether the value names UTF-8 in any case, with or without the hyphen.
// Compared by hand: every start runs this, and the C library's case tables
// would cost it a page and a symbol's binding.
bool namesUTF8(std::string_view v) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i + 4 <= v.size(); ++i) {
    if (lower(v[i]) != 'u' || lower(v[i + 1]) != 't' || lower(v[i + 2]) != 'f') continue;
    size_t k = i + 3;
    if (v[k] == '-') ++k;
    if (k < v.size() && v[k] == '8') return true;
  }
  return false;
}

}  // namespace

void EnsureUTF8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    if (namesUTF8(v)) return;
    break;
  }
  ::setenv("LC_CTYPE", "C.UTF-8", 1);
}

}  // namespace qv::mux
