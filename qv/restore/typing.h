// Typing lines into panes once their shells are ready: the restore's resume
// lines and the coding-agent launcher's command line.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "qv/restore/runner.h"

namespace qv::restore {

// One line to type.
struct TypedLine {
  std::string pane;  // pane id
  std::string line;
  bool enter = false;  // press Enter after it
};

// How long a line waits for its pane's shell before it is typed anyway.
inline constexpr std::chrono::seconds kWait{15};

// Types each line once its pane's terminal is being edited (or when that
// cannot be told), the rest when kWait has passed or the context ended.
// Typing failures are ignored.
void typeWhenReady(const Context& ctx, const Tmux& tmux, const std::vector<TypedLine>& lines);
// One line with Enter.
void TypeWhenReady(const Context& ctx, const Tmux& tmux, const std::string& pane,
                   const std::string& line);

// Whether the terminal (a path such as /dev/pts/3) is reading a line for
// someone to edit, and whether that could be told: a program has taken its
// line handling (no canonical mode or no echo: a shell's line editor, an
// agent's screen), or every process in front of it is a shell reading its
// commands (not one running "-c"). Unknown when the terminal cannot be
// examined.
std::pair<bool, bool> Editing(const std::string& tty);

}  // namespace qv::restore
