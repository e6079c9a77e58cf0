// The worktrees of every run on this machine as the list and questions
// routes show them, and the fan and pick of workers' changes.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "qv/orch/adopter.h"
#include "qv/orch/store.h"
#include "qv/orch/worktree.h"

namespace qv::orch {

struct Tree {
  std::string ID, Run, Worker, Pane, Agent, Branch, Base, BaseKind;
  int64_t Snapshot = 0;
  std::string Path, Dir, Repo;
  bool Done = false;
  std::string Summary, Fan, Asker;
  bool Missing = false;
  // Closed by `worker stop` before it reported done (its record says so).
  bool Stopped = false;
};

struct AskResult {
  std::string Tree, Pane;
  int Window = 0;
  std::string Session, Agent;
  bool Reused = false;
  std::string File, Stage, Error;
};

nlohmann::ordered_json toJSON(const Tree& t);
nlohmann::ordered_json toJSON(const AskResult& a);

// Every worktree of every run, newest run first, workers in run order.
std::vector<Tree> Trees();
Tree worktreeOf(const Run& r, const Worker& w);
// By a worktree id ("<run>/<name>"), else by a worker's pane id.
std::optional<FoundWorker> FindTree(const std::string& text);
// Writes the changes file of a worktree; the path the agent should read.
base::Result<std::string> askFile(const Run& r, const Worker& w);
// The read-only command of a reading agent; empty for an unknown agent.
std::string readerCommand(const std::string& agent);
// A session name tmux takes as a name: no ":" or ".", no control characters.
bool sessionNameOK(const std::string& s);
// "#" doubled, for texts that tmux reads as formats (-s, -n, -c).
std::string formatSafe(std::string s);

// The tmux words that open a window named `name` in `folder` at the end of
// `session`, or the session itself when it is not there yet, with `env` as
// its -e entries and `command` as its pane's program. They print what `openedWindow`
// reads: the new pane and its window's index.
std::vector<std::string> openWindowWords(bool sessionThere, const std::string& session,
                                         const std::string& name, const std::string& folder,
                                         const std::vector<std::string>& env,
                                         const std::string& command);
struct OpenedWindow {
  std::string Pane;
  int Window = 0;
};
OpenedWindow openedWindow(std::string_view printed);

// A fan member as listed beside a worker's changes.
struct FanMember {
  std::string ID, Name, Agent;
  bool Done = false;
  std::string Summary, Branch, Stat;
  bool Dirty = false;
};
FanMember Member(const Worker& w);
nlohmann::ordered_json toJSON(const FanMember& m);

struct PickResult {
  std::optional<MergeResult> Merge;
  std::vector<std::string> Removed, Closed, Trees, Readers;
};
nlohmann::ordered_json toJSON(const PickResult& p);

// Merges the worker's branch and, unless kept, closes the other members of
// its fan and removes their worktrees; the run is saved under its lock.
std::pair<std::optional<PickResult>, std::optional<base::Error>> Pick(
    const std::string& run, const std::string& worker, bool commit, bool keep,
    const std::function<base::Status(const std::string&)>& close);

}  // namespace qv::orch
