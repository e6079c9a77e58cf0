#include "desktop/terminal/vt/scanner.h"

#include <cstring>

namespace desktop::terminal {

void EscScanner::begin_csi() {
  seq_ = EscSequence{};
  seq_.kind = EscSequence::Kind::Csi;
  param_open_ = false;
  overflow_ = false;
}

size_t EscScanner::next(std::string_view bytes, size_t from, EscSequence& out, size_t* start) {
  const char* data = bytes.data();
  const size_t n = bytes.size();
  size_t i = from;
  if (state_ != State::Ground) start_ = 0;  // the sequence began in an earlier chunk
  while (i < n) {
    if (state_ == State::Ground) {
      const void* esc = std::memchr(data + i, 0x1b, n - i);
      if (!esc) return npos;
      i = size_t(static_cast<const char*>(esc) - data) + 1;
      start_ = i - 1;
      state_ = State::Esc;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(data[i++]);
    if (c == 0x18 || c == 0x1a) {  // CAN and SUB abort any sequence
      state_ = State::Ground;
      continue;
    }
    switch (state_) {
      case State::Ground:
        break;
      case State::Esc:
        if (c == 0x1b) break;
        if (c == '[') {
          begin_csi();
          state_ = State::Csi;
        } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
          state_ = State::String;
        } else if (c >= 0x20 && c <= 0x2f) {
          seq_ = EscSequence{};
          seq_.kind = EscSequence::Kind::Esc;
          seq_.intermediate = char(c);
          state_ = State::EscIntermediate;
        } else if (c >= 0x30 && c <= 0x7e) {
          seq_ = EscSequence{};
          seq_.kind = EscSequence::Kind::Esc;
          seq_.final = char(c);
          state_ = State::Ground;
          out = seq_;
          if (start) *start = start_;
          return i;
        }  // other controls run inside the sequence and leave it open
        break;
      case State::EscIntermediate:
        if (c == 0x1b) {
          state_ = State::Esc;
        } else if (c >= 0x30 && c <= 0x7e) {
          seq_.final = char(c);
          state_ = State::Ground;
          out = seq_;
          if (start) *start = start_;
          return i;
        }
        break;
      case State::Csi:
        if (c == 0x1b) {
          state_ = State::Esc;
        } else if (c >= '0' && c <= '9') {
          if (seq_.intermediate) break;  // malformed: parameters after intermediates
          if (!param_open_) {
            if (seq_.count < EscSequence::kMaxParams) {
              seq_.params[seq_.count++] = EscSequence::Param{};
            } else {
              overflow_ = true;
            }
            param_open_ = true;
          }
          if (!overflow_) {
            auto& p = seq_.params[seq_.count - 1];
            p.missing = false;
            p.value = p.value > 100000000u ? p.value : p.value * 10 + uint32_t(c - '0');
          }
        } else if (c == ';' || c == ':') {
          if (!param_open_ && seq_.count < EscSequence::kMaxParams)
            seq_.params[seq_.count++] = EscSequence::Param{};  // an empty parameter
          if (seq_.count < EscSequence::kMaxParams) {
            seq_.params[seq_.count++] = EscSequence::Param{};
            seq_.params[seq_.count - 1].sub = (c == ':');
            param_open_ = true;
          } else {
            overflow_ = true;
          }
        } else if (c >= 0x3c && c <= 0x3f) {
          if (seq_.count == 0 && !seq_.leader) seq_.leader = char(c);
        } else if (c >= 0x20 && c <= 0x2f) {
          if (!seq_.intermediate) seq_.intermediate = char(c);
        } else if (c >= 0x40 && c <= 0x7e) {
          seq_.final = char(c);
          state_ = State::Ground;
          out = seq_;
          if (start) *start = start_;
          return i;
        }
        break;
      case State::String:
        if (c == 0x07) {
          state_ = State::Ground;
        } else if (c == 0x1b) {
          state_ = State::StringEsc;
        }
        break;
      case State::StringEsc:
        if (c == '\\') {
          state_ = State::Ground;
        } else {
          // The ESC ended the string and starts a sequence of its own.
          state_ = State::Esc;
          start_ = i >= 2 ? i - 2 : 0;
          --i;
        }
        break;
    }
  }
  return npos;
}

}  // namespace desktop::terminal
