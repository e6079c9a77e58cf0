// VT52 mode (entered with DECRST 2, `CSI ? 2 l`; left with ESC <): the
// program's VT52 sequences turned into the ANSI ones the terminal core
// reads, the rest of its output as it is. A part of its Term, which hands
// it the output while the mode is on.
#pragma once

#include <string>
#include <string_view>

namespace desktop::terminal {

class Vt52 {
 public:
  bool on() const { return on_; }
  void enter() {
    on_ = true;
    graphics_ = false;
    state_ = State::Text;
  }
  void reset() { on_ = false; }

  // The ANSI form of `in` up to the ESC < that leaves the mode (`used`
  // says how far that was: all of `in` while the mode stays on); what the
  // terminal answers (ESC Z's "ESC / Z") is appended to `answer`. A
  // sequence cut by the end of a read goes on in the next.
  std::string translate(std::string_view in, size_t& used, std::string& answer);

 private:
  enum class State { Text, Escape, Row, Column };
  bool on_ = false;
  bool graphics_ = false;  // ESC F's graphics set, until ESC G
  State state_ = State::Text;
  int row_ = 0;
};

}  // namespace desktop::terminal
