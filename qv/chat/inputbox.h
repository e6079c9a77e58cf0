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
struct Cell {
  char32_t r = 0;
  bool dim = false;     // faint, or a grey foreground
  bool color = false;   // an explicit foreground colour
  bool cursor = false;  // reverse video

  bool operator==(const Cell&) const = default;
};

// The style in force while a screen is read; it carries from line to line.
struct StyleState {
  bool faint = false, grey = false, coloured = false, reverse = false;

  // Applies the parameters of one SGR sequence (between "ESC [" and "m").
  void apply(std::string_view params);
  Cell make(char32_t r) const { return {r, faint || grey, coloured, reverse}; }
};

// The screen as lines of styled cells: CSI sequences read and left out,
// other control characters dropped, a broken escape costing only its ESC.
std::vector<std::vector<Cell>> styledLines(std::string_view screen);

// The characters of a line.
std::string cellText(const std::vector<Cell>& line);

}  // namespace inputbox
}  // namespace qv::chat
