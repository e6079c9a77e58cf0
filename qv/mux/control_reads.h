// Commands answered in band by an attached control-mode client of the
// share: a read such as `list-panes -a` written to the client's input comes
// back as its reply block, with no tmux process started for it and no
// client for the server to accept and identify (tmux's work for each client
// grows with its windows: at 1,000 a process costs the server 8 ms). The
// watch loop offers its clients here for its server while it runs; every
// command of the process that may go in band asks here first and starts
// tmux only when no client answers. Like the read cache, it belongs to the
// process.
//
// A reply block carries tmux's output as it is, so only output that outside
// text cannot shape travels in it: figures, and a listing's text fields as
// tmux quotes them for a shell (a folder's name may hold a line feed and a
// block's end after it; quoted, no row begins with '%'). A pane's captured
// screen is saved by the client to a file of the offered folder instead,
// and read from there: a program that prints a block's end in its pane
// cannot end a block early.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/mux/context.h"
#include "qv/mux/exec.h"

namespace qv::mux {

class ControlReads {
 public:
  // Answers command lines (as written to a client's input, each answered in
  // a block of its own) within the context: the last block's answer, or the
  // first refusal; none when no client took them.
  using Asker = std::function<std::optional<Output>(const std::string& lines, const Context& ctx)>;

  ControlReads() = default;
  ControlReads(const ControlReads&) = delete;
  ControlReads& operator=(const ControlReads&) = delete;

  static ControlReads& Shared();

  // The line a client is given for a command, or none when the command may
  // answer otherwise in a client's context than on its own: listings that
  // name their scope (every pane, a target, the sessions or the clients),
  // with no client's own figures in them, a format shown of a target, and
  // copy mode's steps on a target; in words that single quotes carry
  // unchanged, a listing's text fields quoted.
  static std::optional<std::string> LineFor(const std::vector<std::string>& args);
  // A listing's reply as the command run on its own prints it: the reply to
  // a line above, its text fields unquoted.
  static std::string Unquoted(std::string_view reply);

  // What a client is given for a command: its lines and, for a capture of a
  // pane's screen, the file in `folder` its text is saved to (empty: the
  // text is the last block's). None: the command runs as a process.
  struct Plan {
    std::string lines;
    std::string file;
  };
  static std::optional<Plan> PlanFor(const std::vector<std::string>& args,
                                     const std::string& folder);

  // Who answers for the server that `server` (its arguments, ["-S",
  // socket]) names, and the private folder its captures are saved to (empty:
  // captures run as processes); an empty asker takes the offer back.
  void Offer(const std::vector<std::string>& server, Asker asker, std::string folder = {});
  // The answer of a client of the server within a second at most, or none
  // (then tmux is run).
  std::optional<Output> Ask(const std::vector<std::string>& server,
                            const std::vector<std::string>& args, const Context& ctx);

 private:
  struct Offered {
    std::vector<std::string> server;
    std::shared_ptr<const Asker> asker;
    std::string folder;
  };
  std::mutex mu_;
  std::vector<Offered> askers_;
};

}  // namespace qv::mux
