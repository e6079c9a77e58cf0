// The running share as the attach, ls and exit verbs find it, and the small
// pieces they share with other verbs.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/cli/running.h"
#include "qv/mux/mux.h"
#include "qv/state/state.h"

namespace qv::cli {

// "1 agent", "0 agents", "2 terminals".
std::string count(long long n, std::string_view word);

// What the exit verb says of shares it could not stop: their pids, and the
// command that stops them from a shell with the rights to.
std::string notStoppedText(const std::vector<int>& pids);

// A browser's user agent in a few words: "iPhone · Chrome", "curl", "unknown".
std::string summarise(std::string_view userAgent);

// The number after the first "--window" that has an argument after it; -1
// when there is none. A value that is not a whole number of at least 0 ends
// the verb with status 1.
int windowFlag(const std::vector<std::string>& args);

// Whether two paths name the same file once symbolic links are resolved.
bool samePath(const std::string& a, const std::string& b);

// The tmux server socket named by a TMUX value ("socket,pid,session").
std::string socketOfTMUX(std::string_view tmux);

using CommandLines = std::vector<std::vector<std::string>>;

// The command lines that put this terminal on the session, or the text that
// refuses it.
std::variant<CommandLines, std::string> planAttach(const mux::Multiplexer& m,
                                                   const std::string& session,
                                                   const std::string& tmuxEnv,
                                                   const std::function<std::string()>& shareSocket);

// The plan with the window selected first (tmux only).
CommandLines withWindow(const mux::Multiplexer& m, const std::string& session, CommandLines plan,
                        int window);

// Puts this terminal on the session; returns 0 when the multiplexer ended
// with status 0, else ends the verb with the multiplexer's status.
int attachTo(const state::Agent& share, const std::string& session, int window);

// Whether the process runs the share on `port`: a qv program (this one, or
// a copy of qv elsewhere) whose command line is a share's, `qv __agent …
// --port <port>` (or --port 0). A pid taken again by another program is
// neither.
bool runsShare(int pid, int port);

// Whether the process is a share's tunnel: cloudflared as the share runs it
// (the kept copy in the home folder, or the one on PATH), or the share's
// program (`shareProgram` or this one) running "__relay" or "__tailscale".
bool runsTunnel(int pid, const std::string& shareProgram);

}  // namespace qv::cli
