// Running multiplexer commands: every command of every driver goes through
// these, from an argument vector and under a time limit.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "qv/mux/context.h"

namespace qv::mux {

using namespace std::chrono_literals;

// Changes to this process's environment for one command.
struct EnvChange {
  std::vector<std::string> set;    // "NAME=value"
  std::vector<std::string> unset;  // names
};

struct Output {
  std::string out;  // standard output, also when the run failed
  std::string err;  // standard error when the program ran and exited non-zero
  bool ok = false;  // started and exited with status 0
};

// Runs argv[0] with the rest as arguments under `limit` (shortened by the
// context), with standard input `input` when given.
Output runEnv(const Context& ctx, std::chrono::milliseconds limit, const EnvChange& env,
              const std::vector<std::string>& argv, const std::string* input = nullptr);

// One word of a tmux command as tmux must receive it to keep it whole: tmux
// ends a command at a word that ends in ";" and reads a word ending in "\;"
// as one ending in ";", so a last ";" goes as "\;". Not idempotent: applied
// once, by TmuxArgv.
std::string TmuxWord(std::string_view word);

// The words of a tmux command as they are sent: a listing of every pane
// (`list-panes -a`) leaves out our views (a filter on kViewOption, views.h).
// A window's panes are listed once for every session it is linked in, and a
// view shares every window of its session: each client's view would list
// every pane once more.
std::vector<std::string> WithoutViews(const std::vector<std::string>& words);

// The command line of one tmux command: the program, the arguments that name
// its server (passed as they are), then the command's words (WithoutViews,
// but for psmux), each through TmuxWord. Every tmux command line with words from outside is built
// here.
std::vector<std::string> TmuxArgv(std::string_view bin, const std::vector<std::string>& server,
                                  const std::vector<std::string>& words);
// The command line of commands run one after another by one tmux process
// (tmux stops at the first that fails): each command's words as TmuxArgv
// sends them, and a ";" of ours between two commands, the only one that
// separates.
std::vector<std::string> TmuxArgvEach(std::string_view bin, const std::vector<std::string>& server,
                                      const std::vector<std::vector<std::string>>& commands);

// 30 s, this process's environment.
Output sh(const Context& ctx, const std::vector<std::string>& argv);

// Like sh; `err` holds standard error only when the program ran and failed.
Output shErr(const Context& ctx, const std::vector<std::string>& argv);

// The lines that hold something other than white space, not trimmed.
std::vector<std::string> lines(std::string_view text);

// A path (with "/"): present unless the file system says it does not exist;
// a bare name: found on PATH. False for an empty name.
bool installed(std::string_view program);

// The full path that a search of PATH finds, or empty.
std::string lookPath(std::string_view name);

// The text says the multiplexer does not know the command.
bool notACommand(std::string_view text);

// A decimal integer; else a decimal number truncated towards zero; else the
// leading integer; else 0.
long long num(std::string_view text);

// Trims white space at both ends.
std::string trim(std::string_view s);

// Splits at `sep` into at most `max` parts (the last keeps the rest); missing
// parts are empty when `pad` is set.
std::vector<std::string> splitN(std::string_view s, std::string_view sep, size_t max, bool pad);

}  // namespace qv::mux
