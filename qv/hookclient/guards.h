// The answers the hook verb gives Claude Code before it hands the event on:
// a worker may change only its owned paths, the agent may not stop the tmux
// server that holds this machine's sessions, and a pane with a goal may not
// end its turn unless the usage guard says the weekly limit is running out.
// Each guard answers one line of JSON, or nothing when it cannot decide.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::hookclient {

// What the pane options say a worker owns.
struct PaneOwned {
  std::vector<std::string> owned;
  std::string root;
};

// The usage guard's word for Claude: on, and when on, whether to stop and why.
struct HomeVerdict {
  bool on = false;
  bool stop = false;
  std::string reason;
};

// Lookups made by the verb, so that a guard queries the multiplexer or reads
// files only when it gets that far.
using PaneOwnsLookup = std::function<PaneOwned()>;
using PaneGoalLookup = std::function<std::string()>;
using HomeGuardLookup = std::function<HomeVerdict()>;

// A deny answer for an edit outside the worker's owned paths, or empty.
std::string ownsCheck(std::string_view agent, std::string_view event, std::string_view raw,
                      const PaneOwnsLookup& paneOwns);

// A deny answer for a shell command that would stop this machine's tmux
// server, or empty. ownSocket is TMUX up to its first comma.
std::string tmuxGuard(std::string_view agent, std::string_view event, std::string_view raw,
                      std::string_view ownSocket);

// A refuse-to-stop answer for a pane with a goal, a stop-the-loop answer when
// the usage guard trips, or empty.
std::string stopDecision(std::string_view agent, std::string_view event, std::string_view raw,
                         const PaneGoalLookup& paneGoal, const HomeGuardLookup& homeGuard);

// One value per option name of the pane (an empty value is an unset option),
// from one display-message on our own tmux server; none when tmux does not
// answer within 500 ms.
std::optional<std::vector<std::string>> paneOptions(const std::string& pane,
                                                    const std::vector<std::string>& names);

// The goal text: at most the first 64 KiB of the file, trimmed; empty for an
// empty path or a file that cannot be opened.
std::string ReadGoal(const std::string& path);

// The reason given when a pane with a goal tries to stop.
std::string goalReason(std::string_view goal);

// Why a shell command must not run here, or empty.
std::string tmuxKillReason(std::string_view command, std::string_view ownSocket);

// The command without the bodies of its here-documents.
std::string commandWords(std::string_view command);

// The simple commands of a command line, each as its words; a quoted word
// holding white space reads as "_".
std::vector<std::vector<std::string>> segments(std::string_view command);

// A word that may name tmux: ends with "tmux" or begins with "$".
bool tmuxish(std::string_view word);

}  // namespace qv::hookclient
