// The capture of a running tmux server into a snapshot: one listing of every
// pane, the groups' leaders, and the command line of each pane's foreground
// program (from `ps`, cached for a minute).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/restore/runner.h"
#include "qv/restore/snapshot.h"

namespace qv::restore {

// Whether to leave a session out: its name, its group (empty when none) and
// the sessions of that group.
using SkipSession = std::function<bool(const std::string& name, const std::string& group,
                                       const std::vector<std::string>& members)>;

// The server as it is now, or nothing when no server runs or it cannot be
// listed. Sessions come sorted by name, windows and panes by index; a
// grouped session is recorded with `groupOf` and no windows.
std::optional<Snapshot> Capture(const Context& ctx, const Tmux& tmux, const SkipSession& skip = {});

// The list-panes format of a capture: 16 fields joined by the unit
// separator, the row ended by kRowEnd.
std::string captureFormat();

// The snapshot of a listing as `Capture` reads it (exposed for tests):
// `args` gives a pane's foreground command line from its terminal and
// command.
using ArgsOf = std::function<std::string(const std::string& tty, const std::string& command)>;
Snapshot captureListing(std::string_view listing, const Server& server, const SkipSession& skip,
                        const ArgsOf& args);

// The restore package's shell test: the base name without one leading "-"
// is one of bash, zsh, fish, sh, dash, ksh, mksh, tcsh, csh, nu, xonsh,
// elvish, pwsh, login. Exact: no case folding, no ".exe" removed.
bool IsShell(std::string_view command);

// The command line of the terminal's foreground program unless the command
// is a shell; answers from a process-wide cache for 60 s. A reading that
// failed (ps timed out on a busy machine) is not kept: the next asks again.
std::string foregroundArgs(const Context& ctx, const std::string& tty, const std::string& command);
// The last process of the terminal's foreground group that is not a shell,
// as `ps` prints it (at most 300 bytes); nothing when ps fails.
std::optional<std::string> psForeground(const Context& ctx, const std::string& tty);
// The foreground lines of a `ps -o stat=,args=` listing (exposed for tests).
std::string foregroundOf(std::string_view psOutput);

// Empties the cache of foregroundArgs (tests and benchmarks).
void forgetForegroundArgs();

}  // namespace qv::restore
