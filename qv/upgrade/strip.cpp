/*
 * Copies text byte by byte, jumping over control sequences: in "a\033[1;2Hb" the sequence ends at
 * H, which leaves "ab".
 */
#include "qv/upgrade/strip.h"

namespace qv::upgrade {

std::string stripANSI(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() && !(text[j] >= 64 && text[j] <= 126)) ++j;
      if (j >= text.size()) break;
      i = j;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace qv::upgrade
