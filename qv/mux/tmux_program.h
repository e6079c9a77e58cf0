// The program behind the tmux-language driver, tmux or psmux, on one server:
// how each of its commands runs and how it names panes. It holds nothing
// that changes after it is made.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/mux/exec.h"

namespace qv::mux {

class TmuxProgram {
 public:
  // `psmux`: psmux numbers its panes per session ("session:%N").
  TmuxProgram(std::string bin, bool psmux, std::vector<std::string> server)
      : bin_(std::move(bin)), psmux_(psmux), server_(std::move(server)) {}

  const std::string& bin() const { return bin_; }
  // The server arguments every command carries.
  const std::vector<std::string>& server() const { return server_; }

  std::vector<std::string> argv(std::vector<std::string> args) const;
  // Every command of the driver runs here: with the server arguments, and
  // through the control gate when tmux tells control-mode clients about it.
  Output run(const Context& ctx, std::chrono::milliseconds limit, const EnvChange& env,
             std::vector<std::string> args, const std::string* input = nullptr) const;
  // One command on the server (30 s), its standard error dropped.
  Output tmux(const Context& ctx, std::vector<std::string> args) const;
  // Commands one after another (30 s in all, standard error dropped), up to
  // the first that fails: one process for tmux (through the control gate
  // as one command line; never in band or kept), one each for psmux.
  Output tmuxEach(const Context& ctx, const std::vector<std::vector<std::string>>& commands) const;
  // display-message -p -t <target> <format> (1.5 s): trimmed, nothing when empty.
  std::optional<std::string> ask(const Context& ctx, std::string_view target,
                                 std::string_view format) const;
  // The server's socket as a client with `env` would reach it; empty when
  // none answers.
  std::string socket(const Context& ctx, const EnvChange& env) const;
  // The socket that a terminal outside the multiplexer would reach (TMUX and
  // TMUX_PANE left out of the environment).
  std::string OutsideSocket(const Context& ctx) const;
  // Puts `dir` first on the PATH of the server's global environment, which
  // new panes take, unless it is on it already. Nothing when no server runs:
  // a server started later inherits its starter's PATH.
  void PutFirstOnPath(const Context& ctx, const std::string& dir) const;

  // The pane id as the driver hands it out.
  std::string paneOut(std::string_view session, std::string_view pane) const;
  // The command target of a pane.
  std::string paneTarget(std::string_view session, std::string_view pane) const;

 private:
  std::string bin_;
  bool psmux_;
  std::vector<std::string> server_;
};

}  // namespace qv::mux
