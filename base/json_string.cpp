#include "base/json_string.h"

#include "base/runes.h"
#include "base/utf8_text.h"

namespace base {

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\') {
        out += static_cast<char>(c);  // the common case, without a call
      } else if (auto e = runes::escape(c, "bfnrt"); !e.empty()) {
        out += e;
      } else {  // a control without a letter of its own
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
      ++i;
      continue;
    }
    size_t n = utf8_char_len(s, i);
    std::string_view ch = s.substr(i, n);
    if (n == 1) {
      out += "\\ufffd";
    } else if (ch == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (ch == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out += ch;
    }
    i += n;
  }
  out += '"';
}

}  // namespace base
