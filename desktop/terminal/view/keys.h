// What the user does, as the bytes a program in an xterm-compatible terminal
// receives: key presses with their modifiers and the terminal's modes,
// pastes (bracketed when the program asked), and files dropped on the view.
// Pure functions: the view reads the modes under the terminal's lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::terminal {

struct KeyPress {
  std::string key;                      // lower case: "a", "enter", "pageup", "f5", "space"...
  std::optional<std::string> key_char;  // what it types with the layout and Shift ("A")
  bool ctrl = false, alt = false, shift = false, platform = false, function = false;
  bool keypad = false;  // a key of the numeric keypad
};

struct KeyModes {
  bool app_cursor = false;       // DECSET 1
  bool bracketed_paste = false;  // DECSET 2004
  bool app_keypad = false;       // DECKPAM
  bool vt52 = false;             // VT52 mode: the cursor keys are ESC A to ESC D
};

// The escape sequence of a key, or nothing when it is text for the text
// input (or a key for the bindings).
std::optional<std::string> encode_key_for_terminal(const KeyPress& key, KeyModes modes);
std::string encode_tilde_key(bool no_modifier, int m, int n);
std::string encode_letter_key(bool no_modifier, bool app_cursor, int m, char final);
// The Latin letter of the key that types a Hangul jamo (two-set layout).
std::optional<char> hangul_key_letter(std::string_view key);

std::string paste_bytes(std::string_view text, KeyModes modes);
std::string strip_escapes(std::string_view text);
std::string quote_dropped_paths(const std::vector<std::string>& paths);

}  // namespace desktop::terminal
