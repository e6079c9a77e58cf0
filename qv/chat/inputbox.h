// What stands in a coding agent's input box, read off the pane's screen as
// `capture-pane -p -e` prints it: typed text is told from the agent's dim
// placeholder and its reverse-video cursor by the styles it was drawn in.
// Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::chat {

struct InputBox {
  bool found = false;  // the agent's box was on screen
  std::string text;    // what was typed in it; empty for a placeholder or nothing
};

// Reads the box of "claude", "codex", "pi" or "opencode" within the last 30
// lines of the screen; any other agent's box is never found.
InputBox ReadInput(std::string_view screen, std::string_view agent);

namespace inputbox {

// One character on the screen with the style it was drawn in.
struct cell {
  char32_t r = 0;
  bool dim = false;     // faint, or a grey foreground
  bool color = false;   // an explicit foreground colour
  bool cursor = false;  // reverse video

  bool operator==(const cell&) const = default;
};

// The style in force while a screen is read; it carries from line to line.
struct styleState {
  bool faint = false, grey = false, coloured = false, reverse = false;

  // Applies the parameters of one SGR sequence (between "ESC [" and "m").
  void apply(std::string_view params);
  cell make(char32_t r) const { return {r, faint || grey, coloured, reverse}; }
};

// The screen as lines of styled cells: CSI sequences read and left out,
// other control characters dropped, a broken escape costing only its ESC.
std::vector<std::vector<cell>> styledLines(std::string_view screen);

// The characters of a line.
std::string cellText(const std::vector<cell>& line);

}  // namespace inputbox
}  // namespace qv::chat
