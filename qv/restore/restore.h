// The one-command multiplexer runner (`Exec`), and typing lines into panes
// once their shells are ready (`typeWhenReady`).
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "qv/mux/exec.h"

namespace qv::restore {

// Runs one multiplexer command: its standard output, or its failure.
class Tmux {
 public:
  virtual ~Tmux() = default;
  virtual base::Result<std::string> Run(const base::Context& ctx,
                                        const std::vector<std::string>& args) const = 0;
};

// `Bin` with `Prefix` (the server arguments) and the command's words, under a
// limit of 5 s, through the control gate. A failure with error output reads
// "<first two words>: <error output>".
struct Exec : Tmux {
  std::string Bin;
  std::vector<std::string> Prefix;
  mux::EnvChange Env;
  base::Result<std::string> Run(const base::Context& ctx,
                                const std::vector<std::string>& args) const override;
};

// One line to type into a pane, with Enter after it when asked.
struct typed {
  std::string pane;
  std::string line;
  bool enter = false;
};

// How long typeWhenReady waits for shells at most.
inline constexpr std::chrono::seconds kTypeWait{15};

// Whether the terminal's shell is reading a line (at its prompt), and
// whether that could be told at all.
struct Readiness {
  bool editing = false;
  bool known = false;
};
Readiness Editing(const std::string& terminal);

// Types each line once its pane's shell is ready or its readiness cannot be
// told, looking every 100 ms for up to kTypeWait, and then types the rest
// anyway. Typing failures are ignored.
void typeWhenReady(const base::Context& ctx, const Tmux& runner, const std::vector<typed>& lines);
// One line, with Enter.
void TypeWhenReady(const base::Context& ctx, const Tmux& runner, const std::string& pane,
                   const std::string& line);

}  // namespace qv::restore
