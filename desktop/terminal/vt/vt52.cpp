#include "desktop/terminal/vt/vt52.h"

#include <iterator>

namespace desktop::terminal {

namespace {

// VT52's graphics set for '_' (0x5f) to '~' (0x7e): a blank, a solid
// block, the fractions 1/, 3/, 5/ and 7/ (one cell each: the last three
// as their superscript numerator), degree, plus-minus, right arrow,
// ellipsis, divide, down arrow, bars at the eight scan lines from the top,
// the subscript digits and the pilcrow.
constexpr const char* kGraphics[] = {
    " ",      " ",      "\u2588", "\u215f", "\u00b3", "\u2075", "\u2077", "\u00b0",
    "\u00b1", "\u2192", "\u2026", "\u00f7", "\u2193", "\u23ba", "\u23ba", "\u23bb",
    "\u23bb", "\u2500", "\u2500", "\u23bc", "\u23bd", "\u2080", "\u2081", "\u2082",
    "\u2083", "\u2084", "\u2085", "\u2086", "\u2087", "\u2088", "\u2089", "\u00b6"};

static_assert(std::size(kGraphics) == '~' - '_' + 1);

}  // namespace

std::string Vt52::translate(std::string_view in, size_t& used, std::string& answer) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  for (; i < in.size(); ++i) {
    const char c = in[i];
    switch (state_) {
      case State::Text:
        if (c == '\x1b')
          state_ = State::Escape;
        else if (graphics_ && c >= '_' && c <= '~')
          out += kGraphics[c - '_'];
        else
          out += c;
        continue;
      case State::Row:
        row_ = static_cast<unsigned char>(c) - 31;
        state_ = State::Column;
        continue;
      case State::Column: {
        int column = static_cast<unsigned char>(c) - 31;
        out += "\x1b[" + std::to_string(row_ < 1 ? 1 : row_) + ";" +
               std::to_string(column < 1 ? 1 : column) + "H";
        state_ = State::Text;
        continue;
      }
      case State::Escape:
        break;
    }
    state_ = State::Text;
    switch (c) {
      case 'A':
      case 'B':
      case 'C':
      case 'D':
      case 'H':
      case 'J':
      case 'K':
        out += "\x1b[";
        out += c;
        break;
      case 'F':  // the graphics character set
        graphics_ = true;
        break;
      case 'G':
        graphics_ = false;
        break;
      case 'I':  // reverse line feed
        out += "\x1bM";
        break;
      case 'Y':
        state_ = State::Row;
        break;
      case 'Z':
        answer += "\x1b/Z";
        break;
      case '=':
      case '>':
        out += '\x1b';
        out += c;
        break;
      case '<':
        on_ = false;
        used = i + 1;
        return out;
      case '\x1b':
        state_ = State::Escape;
        break;
      default:
        break;  // not a VT52 sequence: dropped
    }
  }
  used = i;
  return out;
}

}  // namespace desktop::terminal
