// How the restore package talks to the multiplexer: one command at a time
// through a `Tmux` runner, and the probe that says whether a server runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "qv/mux/context.h"

namespace qv::restore {

using Context = mux::Context;
using mux::Background;

// Runs one multiplexer command (its words, without the program) and answers
// its standard output, or an error.
class Tmux {
 public:
  virtual ~Tmux() = default;
  virtual base::Result<std::string> Run(const Context& ctx,
                                        const std::vector<std::string>& args) const = 0;
};

// A Tmux that runs a program: `Bin` with `Prefix` (the arguments that name
// the server) before each command's words, every word as tmux must receive
// it to keep it whole, through this process's control gate, under 5 s.
struct Exec : Tmux {
  std::string Bin;
  std::vector<std::string> Prefix;
  // When set, the child's whole environment; else it inherits ours.
  std::optional<std::vector<std::string>> Env;

  Exec() = default;
  Exec(std::string bin, std::vector<std::string> prefix = {})
      : Bin(std::move(bin)), Prefix(std::move(prefix)) {}

  // Failures: "<first two words>: <standard error>" when the program said
  // why (of kind Exited when the server ended under the command), "...
  // deadline exceeded" (TimedOut) after the limit, "signal: killed" (Killed)
  // when a signal ended it, else the runner's own error.
  base::Result<std::string> Run(const Context& ctx,
                                const std::vector<std::string>& args) const override;
};

inline constexpr std::chrono::seconds kCommandLimit{5};
// tmux's answer when the server it reached ended under the command.
inline constexpr std::string_view kServerExited = "server exited unexpectedly";

// What a probe found.
enum class ServerState { none = 0, running = 1, unsure = 2 };

struct ProbeResult {
  int64_t pid = 0;
  int64_t start = 0;  // Unix seconds
  ServerState state = ServerState::none;
};

// Whether a server runs: its pid and start when it does; "unsure" when the
// multiplexer did not answer in time or answered what cannot be read.
ProbeResult Probe(const Context& ctx, const Tmux& tmux);

// Whether a failed command says nothing about the server (the context ended,
// a deadline, a kill).
bool unsure(const Context& ctx, const base::Error& error);

// The lines of an output whose rows end in kRowEnd and a line feed (a field
// may hold a line feed of its own); a last row without its end is kept.
std::vector<std::string> rows(std::string_view output);

// Ends every row of our listings, so that a line break inside a name or a
// folder cannot split a row.
inline constexpr std::string_view kRowEnd = "\x1e";

}  // namespace qv::restore
