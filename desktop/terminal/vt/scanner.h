// A small incremental scanner of escape sequences in a program's output. It
// finds the end of each CSI and ESC sequence (skipping control strings such
// as OSC and DCS) so that the terminal can follow the few modes and
// attributes the parser underneath does not report. It keeps its state
// between chunks; plain text costs one memchr per chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace desktop::terminal {

struct EscSequence {
  enum class Kind : uint8_t { Csi, Esc };
  static constexpr int kMaxParams = 32;
  struct Param {
    uint32_t value = 0;
    bool missing = true;
    bool sub = false;  // joined to the one before by ':'
  };
  Kind kind = Kind::Csi;
  char leader = 0;        // '?', '>', '<', '=' or 0
  char intermediate = 0;  // the first intermediate byte or 0
  char final = 0;
  int count = 0;
  Param params[kMaxParams];

  // The value of parameter i, or `fallback` when missing or absent.
  uint32_t arg(int i, uint32_t fallback = 0) const {
    return i < count && !params[i].missing ? params[i].value : fallback;
  }
};

class EscScanner {
 public:
  static constexpr size_t npos = size_t(-1);
  // Scans bytes[from..] for the next complete sequence; fills `out` and
  // answers the offset just past it, or npos when the rest holds none (the
  // state carries over to the next chunk).
  // `start`, when given, receives where the sequence's ESC is (0 when it
  // began in an earlier chunk).
  size_t next(std::string_view bytes, size_t from, EscSequence& out, size_t* start = nullptr);
  void reset() { state_ = State::Ground; }
  // Outside any sequence or control string.
  bool ground() const { return state_ == State::Ground; }

 private:
  enum class State : uint8_t { Ground, Esc, EscIntermediate, Csi, String, StringEsc };
  void begin_csi();
  State state_ = State::Ground;
  EscSequence seq_;
  size_t start_ = 0;
  bool param_open_ = false;
  bool overflow_ = false;
};

}  // namespace desktop::terminal
