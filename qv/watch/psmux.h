// The watcher on psmux, the tmux-compatible multiplexer of Windows: its
// listing comes per psmux server and numbers panes per session, so the
// watcher names a psmux pane by its session and pane id ("main:%3"); a
// foreground command may come as a path or a whole command line; command
// arguments are adapted before psmux runs them; and a hook event names its
// pane by the bare id and its server by the socket path. Pure, apart from
// the runner.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/watch/watcher.h"

namespace qv::watch {

// The separator between a psmux listing line's server id and its pane fields.
inline constexpr std::string_view kPsmuxSep = "|~|";

// The psmux runner: the arguments adapted by PsmuxArgs, then run as the
// tmux runner runs them.
class ExecPsmux : public ExecTmux {
 public:
  explicit ExecPsmux(std::string bin, std::vector<std::string> server = {})
      : ExecTmux(std::move(bin), std::move(server)) {}
  base::Result<std::string> Run(const mux::Context& ctx,
                                const std::vector<std::string>& args) override;
  base::Result<std::string> RunInput(const mux::Context& ctx, const std::vector<std::string>& args,
                                     const std::string& input) override;
};

// The psmux form of a tmux argument list: pane targets after "-t" as psmux
// resolves them ("main:.%3"), and for send-keys every argument after "--"
// that begins with "-" split into its characters, so that typed text is
// never read as an option.
std::vector<std::string> PsmuxArgs(const std::vector<std::string>& args);

// The list-panes format of a psmux listing: the server's process id first.
std::string psmuxPaneFormat();

// The rows of a psmux listing, ids qualified with their session, and the
// session of each server (server process id -> session name).
std::pair<std::vector<ListedPane>, std::map<std::string, std::string>> parsePsmuxPanes(
    std::string_view text);

// The program's name in a command that psmux may show as a path or a
// whole command line.
std::string psmuxCommand(std::string_view command);

// The server process id that a socket path names (".../psmux-4242/default"),
// or empty.
std::string psmuxServer(std::string_view socket);

}  // namespace qv::watch
