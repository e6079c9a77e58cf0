#include "qv/mux/utf8.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace qv::mux {

void EnsureUTF8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string upper = v;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper.find("UTF-8") != std::string::npos || upper.find("UTF8") != std::string::npos) return;
    break;
  }
  ::setenv("LC_CTYPE", "C.UTF-8", 1);
}

}  // namespace qv::mux
