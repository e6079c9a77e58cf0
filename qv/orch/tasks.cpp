// The tasks of a run: added with their checks, their states worked out from
// the run's workers each time, never stored.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/runes.h"
#include "base/utf8_text.h"
#include "qv/orch/store.h"

namespace qv::orch {

namespace {

// Deeper than this is a record edited by hand into a circle: not done.
constexpr int kMostDepth = 64;

std::string stateOf(const Run& r, const Task& t, int depth);

bool doneTask(const Run& r, const std::string& name, int depth) {
  const Task* t = r.task(name);
  return t && depth < kMostDepth && stateOf(r, *t, depth + 1) == "done";
}

std::string stateOf(const Run& r, const Task& t, int depth) {
  if (!t.Worker.empty() || !t.WorkerKey.empty()) {
    const Worker* w = r.taskWorker(t);
    if (!w || !w->Done) return "running";
    const std::string summary = base::ascii_lower(base::runes::trim(w->Summary));
    return summary.starts_with("blocked") ? "blocked" : "done";
  }
  for (const auto& dep : t.Deps)
    if (!doneTask(r, dep, depth)) return "waiting";
  return "ready";
}

}  // namespace

const Task* Run::task(const std::string& name) const {
  auto it = std::find_if(Tasks.begin(), Tasks.end(), [&](const Task& t) { return t.Name == name; });
  return it == Tasks.end() ? nullptr : &*it;
}

const Worker* Run::taskWorker(const Task& t) const {
  if (t.WorkerKey.empty()) return t.Worker.empty() ? nullptr : worker(t.Worker);
  // A pane adopted again later has its key twice: the entry with the
  // task's id is the one that took it, else the newest.
  const Worker* found = nullptr;
  for (const auto& w : Workers) {
    if (w.Key != t.WorkerKey || !w.Machine.empty()) continue;
    if (w.ID == t.Worker) return &w;
    found = &w;
  }
  return found;
}

std::string Run::TaskPane(const Task& t) const {
  const Worker* w = taskWorker(t);
  return w ? w->PaneNow() : t.Worker;
}

void Run::KeyTasks() {
  for (auto& t : Tasks)
    if (t.WorkerKey.empty() && !t.Worker.empty())
      if (const Worker* w = worker(t.Worker)) t.WorkerKey = w->Key;
}

void Run::FollowTasks() {
  for (auto& t : Tasks)
    if (!t.WorkerKey.empty())
      if (const Worker* w = taskWorker(t); w && !w->ID.empty()) t.Worker = w->ID;
}

base::Status Run::AddTask(Task t) {
  const std::string& name = t.Name;
  if (name.empty()) return base::fail("a task needs a name");
  if (task(name)) return base::fail(fmt::format("task {} exists", base::quoted(name)));
  std::set<std::string> seen;
  for (const auto& dep : t.Deps) {
    if (dep == name)
      return base::fail(fmt::format("task {} cannot wait for itself", base::quoted(name)));
    if (!task(dep))
      return base::fail(fmt::format("no task {} to wait for (create it first)", base::quoted(dep)));
    if (!seen.insert(dep).second)
      return base::fail(fmt::format("{} twice in --deps", base::quoted(dep)));
  }
  Tasks.push_back(std::move(t));
  return {};
}

std::string Run::TaskState(const Task& t) const {
  return stateOf(*this, t, 0);
}

std::vector<std::string> Run::WaitingFor(const Task& t) const {
  std::vector<std::string> out;
  for (const auto& dep : t.Deps)
    if (!doneTask(*this, dep, 0)) out.push_back(dep);
  return out;
}

}  // namespace qv::orch
