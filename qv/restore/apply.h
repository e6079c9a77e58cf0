// Setting a snapshot's sessions up again in the server that runs now: a plan
// of one step per session against the live server, then the sessions made
// with their windows, panes, folders and layouts, a dimmed note in every new
// pane about what ran there, and the coding agents' resume lines typed.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qv/restore/resume.h"
#include "qv/restore/runner.h"
#include "qv/restore/snapshot.h"
#include "qv/restore/store.h"
#include "qv/restore/typing.h"

namespace qv::restore {

// One planned step.
struct Step {
  std::string session;
  std::string action;                      // "create", "fill", "group" or "skip"
  int windows = 0, panes = 0, agents = 0;  // what the snapshot holds for it
  std::string err;                         // omitted when empty
  // Panes of the snapshot that could not be made (a window too small to
  // split, a window that failed), named "<window name>:<pane index>".
  std::vector<std::string> lost;  // omitted when empty
  bool operator==(const Step&) const = default;
};
ojson toJSON(const Step& s);

// What the live server has under a session name.
struct LiveSession {
  int windows = 0;
  int64_t created = 0;  // Unix seconds
  std::string onlyCmd;  // the command of its only pane, when it has one window of one pane
  bool restored = false;
};

struct Live {
  std::map<std::string, LiveSession> sessions;
  Server server;
};
Live live(const Context& ctx, const Tmux& tmux);

// The sessions, those without `groupOf` first (otherwise in snapshot order).
std::vector<const Session*> ordered(const Snapshot& s);

// A "fill" is a placeholder this young at most.
inline constexpr int64_t kPlaceholderSeconds = 900;

std::vector<Step> Plan(const Context& ctx, const Tmux& tmux, const Snapshot& s, TimePoint now);
// The plan's decisions over a listing of the live server (exposed for tests).
std::vector<Step> planOver(const Live& l, const Snapshot& s, TimePoint now);

struct Result {
  std::vector<Step> Steps;
  // What was made (in a dry run: what the steps would make).
  int Windows = 0, Panes = 0, Agents = 0;
  int Resumed = 0, Typed = 0, NoRecord = 0, Commands = 0;
  // New pane id -> the agent whose resume line was run or typed there
  // (with its conversation id when the snapshot had one), and the line.
  std::map<std::string, std::pair<Agent, std::string>> Resumes;

  std::vector<std::string> Restored() const;  // steps not "skip" without an error
  std::vector<std::string> Skipped() const;
  std::vector<std::string> Failed() const;
  // Every lost pane, "<session>:<window name>:<pane index>".
  std::vector<std::string> Lost() const;
};

// The marker of a restore that made what `r` counts of `s` on the server
// `into`, at `at` (ms): shown already when a user ran it, to be shown once
// when the keeper ran it by itself.
Marker markerOf(const Result& r, const Snapshot& s, const ProbeResult& into, int64_t at,
                bool autoRestore);

// Runs to its end; the error is the first failed step's, "<session>: <why>",
// and the other steps still run.
std::pair<Result, base::Status> Apply(const Context& ctx, const Tmux& tmux, const Snapshot& s,
                                      ApplyOptions options);

// A session name as tmux lists it, its backslash escapes undone: the name
// to create it with.
std::string unescapeName(std::string_view name);

// Where a pane starts: its folder when it is there, else the home folder
// with a note naming both.
std::pair<std::string, std::string> dir(const std::string& folder, const std::string& home);

// The shell text a new pane runs (given to /bin/sh -c): its saved lines,
// the dimmed note, then the user's login shell.
std::string paneCommand(const std::string& note, const Pane& pane, const ApplyOptions& options);
// The note's lines (exposed for tests).
std::vector<std::string> noteLines(const std::string& note, const Pane& pane,
                                   const ApplyOptions& options);

}  // namespace qv::restore
