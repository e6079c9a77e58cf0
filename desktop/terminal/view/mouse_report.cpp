#include "desktop/terminal/view/mouse_report.h"

#include <algorithm>

namespace desktop::terminal {

namespace {

// X10's and UTF-8's coordinates travel as 32 plus the value: one byte up to
// 223, two bytes of UTF-8 up to 2015.
constexpr uint32_t kByteLimit = 255 - 32;
constexpr uint32_t kUtf8Limit = 2047 - 32;

void put_coordinate(std::string& out, uint32_t value, MouseEncoding e) {
  uint32_t c = 32 + value;
  if (e == MouseEncoding::Utf8 && c >= 0x80) {
    out.push_back(char(0xc0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3f)));
  } else {
    out.push_back(char(c));
  }
}

}  // namespace

std::string encode_mouse_report(const MouseReport& r, MouseEncoding e) {
  int code = r.button;
  if (r.shift) code += 4;
  if (r.alt) code += 8;
  if (r.ctrl) code += 16;
  const uint32_t x = r.column + 1, y = uint32_t(std::max(r.row, 0)) + 1;
  if (e == MouseEncoding::Sgr)
    return "\x1b[<" + std::to_string(code) + ";" + std::to_string(x) + ";" + std::to_string(y) +
           (r.pressed ? "M" : "m");
  // Outside SGR a release names no button.
  if (!r.pressed) code = (code & ~0x23) | mouse_button::kNone;
  if (e == MouseEncoding::Urxvt)
    return "\x1b[" + std::to_string(32 + code) + ";" + std::to_string(x) + ";" + std::to_string(y) +
           "M";
  // Past what the bytes can say, the last cell they can.
  const uint32_t limit = e == MouseEncoding::Utf8 ? kUtf8Limit : kByteLimit;
  std::string out = "\x1b[M";
  out.push_back(char(32 + code));
  put_coordinate(out, std::min(x, limit), e);
  put_coordinate(out, std::min(y, limit), e);
  return out;
}

}  // namespace desktop::terminal
