#include "desktop/terminal/vt/vt52.h"

namespace desktop::terminal {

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
        out += "\x1b(0";
        break;
      case 'G':
        out += "\x1b(B";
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
