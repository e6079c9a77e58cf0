// Listings answered in band by an attached control-mode client of the
// share: a read such as `list-panes -a` written to the client's input comes
// back as its reply block, with no tmux process started for it and no
// client for the server to accept and identify. The watch loop offers its
// clients here for its server while it runs; every listing of the process
// asks here first and starts tmux only when no client answers. Like the
// read cache, it belongs to the process.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv/mux/context.h"
#include "qv/mux/exec.h"

namespace qv::mux {

class ControlReads {
 public:
  // Answers one command line (as written to a client's input) within the
  // context, or none when no client took it.
  using Asker = std::function<std::optional<Output>(const std::string& line, const Context& ctx)>;

  ControlReads() = default;
  ControlReads(const ControlReads&) = delete;
  ControlReads& operator=(const ControlReads&) = delete;

  static ControlReads& Shared();

  // The line a client is given for a command, or none when the command may
  // answer otherwise in a client's context than on its own: only listings
  // that name their scope (every pane, a target, the sessions or the
  // clients), with no client's own figures in them, and words that single
  // quotes carry unchanged.
  static std::optional<std::string> LineFor(const std::vector<std::string>& args);

  // Who answers for the server that `server` (its arguments, ["-S",
  // socket]) names; an empty asker takes the offer back.
  void Offer(const std::vector<std::string>& server, Asker asker);
  // The answer of a client of the server within a second at most, or none
  // (then tmux is run).
  std::optional<Output> Ask(const std::vector<std::string>& server,
                            const std::vector<std::string>& args, const Context& ctx);

 private:
  std::mutex mu_;
  std::vector<std::pair<std::vector<std::string>, std::shared_ptr<const Asker>>> askers_;
};

}  // namespace qv::mux
