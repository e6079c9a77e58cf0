// The run store: every run is a folder under <home>/orch holding its record
// in "run.json". Records are read whole and replaced whole by a rename;
// every change goes through `Update`, which holds the run's lock file from
// before the read until after the save, so that the share and the verbs in
// other processes never lose each other's changes.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace qv::orch {

// How merging a worktree's branch went: merged, or the conflicting paths
// (the merge then undone), the branch or folder merged into, and how many
// commits of the worker's branch the target lacked.
struct MergeResult {
  bool Merged = false;
  std::vector<std::string> Conflicts;
  std::string Into;
  int64_t Commits = 0;
};

// A worker's git worktree, or a snapshot worktree of a folder outside git
// (`Shadow` set). Its operations are in worktree.cpp and shadow.cpp.
struct Worktree {
  std::string Repo, Path, Branch, Base, Dir, ID, Shadow;
  int64_t Snapshot = 0;

  // "snapshot" with a shadow repository, else "commit".
  std::string BaseKind() const;
  // `ID`, or for a record without one its branch less "qv/".
  std::string TreeID() const;
  // One line saying what the worktree starts from.
  std::string BaseLine() const;
  // Whether the record is one qv made: its branch "qv/<run>/<name>", its
  // folder under <home>/worktrees or one that git lists (`Listed`), its
  // base a commit id, a shadow repository under <home>/shadow, the worker's
  // folder inside the worktree. Records come from files (a project file, a
  // run copied in), and their names drive git: none other is given to git.
  base::Status Sound() const;
  // Whether git lists the folder as a worktree of the record's repository,
  // other than the checkout itself, on the record's branch; the folder, the
  // repository and the shadow each named without a link on the way.
  bool Listed() const;

  // Short status and the diff against the base (with --stat when asked).
  struct ChangesText {
    std::string status, diff;
  };
  base::Result<ChangesText> Changes(bool stat) const;
  base::Result<bool> Dirty() const;
  base::Status Commit(const std::string& message) const;
  // The result and the error can both be present.
  std::pair<MergeResult, std::optional<base::Error>> Merge(bool squash) const;
  base::Status Remove(bool force, bool keepBranch) const;

  // Files a snapshot would add and their bytes (shadow.cpp).
  std::pair<int64_t, int64_t> untracked() const;
  base::Status snapshot(bool first) const;
  void dropShadowIfUnused() const;
};

struct Task {
  std::string Name;
  std::vector<std::string> Deps;
  std::string File, Agent;
  std::vector<std::string> Owns;
  bool Worktree = false;
  // The pane id of the worker that took it, and that worker's pane key:
  // the key finds the worker after a new tmux server or a project opened
  // elsewhere gave it another id.
  std::string Worker;
  int64_t Created = 0;
  std::string WorkerKey;
};

struct Worker {
  std::string ID, Name, Agent, Task;
  int Window = 0;
  int64_t Started = 0;
  bool Done = false;
  // The agent's words: saved and loaded without control characters (line
  // feeds and tabs stay), as the run's objective is.
  std::string Summary;
  int64_t Ended = 0;
  bool Adopted = false;
  std::vector<std::string> Owns;
  std::optional<orch::Worktree> Worktree;
  std::string Fan, Machine, Team, Key, Conv, ParentKey;
  bool Live = false;
  std::string Place, Seen, Parent, About, Brief, BriefState;
  int64_t BriefAt = 0;

  // The pane that holds it now: none for a keyed worker of this machine
  // that is no longer live (stopped, or not found again by a restore),
  // whose old id a new tmux server may have given another pane.
  std::string PaneNow() const { return Machine.empty() && !Key.empty() && !Live ? "" : ID; }
};

struct Run {
  std::string ID, Objective, Coordinator, Session;
  int64_t Created = 0;
  std::vector<Worker> Workers;
  std::vector<orch::Task> Tasks;
  std::string CoordinatorKey, CoordinatorConv;
  bool CoordinatorLive = false;
  std::string CoordinatorPlace, Server;
  int64_t Retired = 0;
  std::string RetiredWhy;

  // Writes the record whole: a temporary file in the run's folder renamed
  // over "run.json"; a failed write leaves the old record as it was.
  base::Status Save() const;
  // The worker with the id: the newest live one, else the newest; none
  // when the run lists no such worker.
  Worker* worker(const std::string& id);
  const Worker* worker(const std::string& id) const;

  // Tasks (tasks.cpp). Adds a task in memory, the caller saves the run; a
  // task waits only for tasks added before it, so waiting has no cycles.
  base::Status AddTask(Task t);
  // "ready", "waiting", "running", "blocked" or "done", from the workers.
  std::string TaskState(const orch::Task& t) const;
  // The tasks it waits for that are missing or not done, in `deps` order.
  std::vector<std::string> WaitingFor(const orch::Task& t) const;
  const orch::Task* task(const std::string& name) const;
  // The worker that took the task: the one with its key when it keeps one,
  // else the one with its pane id; none when the run no longer lists it.
  const Worker* taskWorker(const orch::Task& t) const;
  // The pane of the task's worker now (Worker::PaneNow); the task's pane id
  // when the run no longer lists its worker.
  std::string TaskPane(const orch::Task& t) const;
  // Gives each started task without a key its worker's key, found by the
  // pane id: called before the workers' ids are rewritten.
  void KeyTasks();
  // Points each keyed task at its worker's pane id of now.
  void FollowTasks();
};

nlohmann::ordered_json toJSON(const Run& r);
Run runFromJSON(const nlohmann::json& j);

// <home>/orch, and a run's folder in it (the id unchecked).
std::string Dir();
std::string RunDir(const std::string& id);

// "r-" and 8 random hexadecimal digits.
std::string NewID();

// The record of a run ("bad run id" for an id of another form).
base::Result<Run> Load(const std::string& id);
// The record of a run kept in another folder (an archived run's).
base::Result<Run> LoadFrom(const std::string& dir, const std::string& id);

// Loads the run under its lock, changes it and saves it when the change
// returns no error; the change's error comes back and nothing is saved.
base::Status Update(const std::string& id, const std::function<base::Status(Run&)>& change);

// Every run that loads, newest first.
std::vector<Run> Runs();

// The newest run the pane coordinates: by key when a key is given, else by
// the pane id among runs without a coordinator key.
std::optional<Run> RunOf(const std::string& pane, const std::string& key);

// The newest run listing the worker, and that worker.
struct FoundWorker {
  Run run;
  Worker worker;
};
std::optional<FoundWorker> FindWorker(const std::string& id);

// Writes <orch>/<run>/<name>.md: the task and the worker footer. The name is
// taken as given (already cleaned).
base::Result<std::string> WriteTask(const std::string& run, const std::string& name,
                                    const std::string& task);

}  // namespace qv::orch
