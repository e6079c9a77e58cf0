// A mouse event as the bytes a program in an xterm-compatible terminal
// receives, in each of the encodings it may ask for (X10's bytes, UTF-8
// coordinates, SGR's and urxvt's decimal forms). Pure: the view reads the
// mode under the terminal's lock.
#pragma once

#include <cstdint>
#include <string>

#include "desktop/terminal/vt/sequence_state.h"

namespace desktop::terminal {

namespace mouse_button {
constexpr int kLeft = 0, kMiddle = 1, kRight = 2;
constexpr int kNone = 3;  // motion with no button held
constexpr int kWheelUp = 64, kWheelDown = 65;
constexpr int kMotion = 32;  // added to a button while the pointer moves
}  // namespace mouse_button

struct MouseReport {
  int button = mouse_button::kLeft;  // mouse_button's, kMotion added for a move
  uint32_t column = 0;               // the cell, from 0
  int32_t row = 0;
  bool pressed = true;  // false: the button's release
  bool shift = false, alt = false, ctrl = false;
};

// The report's bytes.
std::string encode_mouse_report(const MouseReport& report, MouseEncoding encoding);

}  // namespace desktop::terminal
