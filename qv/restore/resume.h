// Resume lines of coding agents: the command that continues a pane's
// conversation, the options of its starting command line that can be given
// again, and the decision whether the line is run, only typed for the user
// to confirm, or not used at all.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/restore/snapshot.h"

namespace qv::restore {

using TimePoint = std::chrono::system_clock::time_point;

// What a restore is asked to do (given to Apply, Describe, CountPanes and
// Decide).
struct ApplyOptions {
  bool Resume = false;   // run resume lines at all
  RecordTest HasRecord;  // none: the function HasRecord
  TimePoint Stopped{};   // when the old server was last seen; zero: unknown
  TimePoint Now{};       // the restore's time; zero: the clock
  restore::Keys Keys;    // conversations by pane key
  std::string Home;      // where a pane whose folder is gone starts; empty: $HOME
  bool DryRun = false;   // plan and count only
  // "<kind>\n<folder>" of every folder where several agents of one kind
  // ran (`Crowding`): there the last conversation may be another's.
  std::set<std::string> Crowded;
};

// The options with `Crowded` filled from the snapshot.
ApplyOptions Crowding(const Snapshot& s, ApplyOptions options);

struct Decision {
  std::string Outcome;  // "run", "type", "command" or empty
  std::string Line;     // the resume line for "run" and "type"
  std::string Note;     // why a line is only typed
  bool NoRecord = false;
  std::vector<std::string> Dropped;  // option names the line leaves out
  bool operator==(const Decision&) const = default;
};

// "claude --resume <id>" / "claude --continue", "codex resume <id>" /
// "codex resume --last"; empty for other kinds. Where several agents of the
// kind shared a folder, a pane without an id gets the agent's own choice of
// its conversations instead ("claude --resume", "codex resume"). An id that is not a
// conversation id (^[A-Za-z0-9_-]{1,128}$) is never put into a line.
std::string ResumeLine(std::string_view kind, std::string_view id);

// Whether the id may stand in a resume line and a record search.
bool validConversation(std::string_view id);

// The resume line with the carried options, and the dropped option names.
std::pair<std::string, std::vector<std::string>> resumeWith(const std::optional<Agent>& agent,
                                                            std::string_view args);
// The carried words (options with their quoted values) and the dropped
// option names of an agent's command line.
std::pair<std::vector<std::string>, std::vector<std::string>> resumeOptions(std::string_view kind,
                                                                            std::string_view line);
// The position just after the agent program's word, or -1.
int agentAt(std::string_view kind, const std::vector<std::string>& words);
bool isOpt(std::string_view word);
// Paths or JSON texts that white space split into words, joined again.
std::pair<std::vector<std::string>, bool> rejoin(const std::vector<std::string>& words, bool many,
                                                 bool json);
bool exists(const std::string& path);
bool balanced(const std::vector<std::string>& words);

Decision Decide(const Pane& pane, const ApplyOptions& options);

struct PaneCounts {
  int resumed = 0, typed = 0, noRecord = 0, commands = 0;
  bool operator==(const PaneCounts&) const = default;
};
// Decide over every pane of the sessions (all when `sessions` is none).
PaneCounts CountPanes(const Snapshot& s, const std::optional<std::set<std::string>>& sessions,
                      const ApplyOptions& options);

// The newest non-empty conversation record of the agent on this machine, or
// empty; HasRecord: whether there is one.
std::string RecordPath(const Agent& agent);
bool HasRecord(const Agent& agent);
std::vector<std::string> recordGlobs(std::string_view kind, std::string_view id);
// CLAUDE_CONFIG_DIR, else ~/.claude; CODEX_HOME, else ~/.codex.
std::string ClaudeDir();
std::string CodexDir();

// The text in single quotes for a POSIX shell ("'" as "'\''").
std::string shq(std::string_view text);

}  // namespace qv::restore
