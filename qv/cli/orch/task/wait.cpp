// qv task wait: passes every two seconds over the run's tasks until one is
// ready, all are done, a worker asks, nothing can move, or the time is up.
#include "qv/cli/orch/worker/wait.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "qv/cli/orch/ops.h"
#include "qv/cli/orch/task/task.h"
#include "qv/cli/out.h"
#include "qv/cli/verbs.h"

namespace qv::cli {

using json = nlohmann::json;
using namespace std::chrono;

TaskVerdict taskVerdict(const orch::Run& run, const std::map<std::string, AgentPane>& panes) {
  size_t done = 0, ready = 0, blocked = 0, running = 0;
  std::string askers, waiting;
  for (const auto& t : run.Tasks) {
    const std::string state = run.TaskState(t);
    if (state == "done") ++done;
    if (state == "ready") ++ready;
    if (state == "blocked") ++blocked;
    if (state == "waiting") waiting += (waiting.empty() ? "" : ", ") + t.Name;
    if (state != "running") continue;
    ++running;
    const std::string pane = run.TaskPane(t);
    auto p = panes.find(pane);
    if (!pane.empty() && p != panes.end() && p->second.State == "waiting")
      askers += (askers.empty() ? "" : ", ") + pane;
  }
  if (run.Tasks.empty()) return {"no tasks", 0};
  if (ready > 0) return {fmt::format("{} ready", ready), 0};
  if (done == run.Tasks.size()) return {"all done", 0};
  if (!askers.empty()) return {"a worker asks: " + askers, 3};
  if (running > 0) return {"", -1};
  // Nothing blocked, nothing runs, and tasks still wait: they wait for one
  // another (a record written by hand or by another program can hold a circle).
  if (blocked == 0)
    return {"nothing can move: " + waiting + " wait for one another in a circle", 4};
  return {fmt::format("nothing can move: {} blocked", blocked), 4};
}

int taskWait(const Args& args, bool asJSON) {
  const Here h = here(asJSON);
  const std::string id = paneOpt(h.pane, "@qv-run");
  if (id.empty()) die(asJSON, json::object(), "this pane has no run: qv task create makes one");
  auto first = orch::Load(id);
  if (!first) die(asJSON, json::object(), runUnread(id, first.error()));
  orch::Run run = std::move(*first);

  nanoseconds limit = minutes(15);
  if (auto v = flagValue(args, "--timeout"))
    if (auto d = parseDuration(*v)) limit = *d;
  const auto deadline = system_clock::now() + limit;

  TaskVerdict v;
  for (bool firstPass = true;; firstPass = false) {
    // A record being replaced may not load for a moment: the last one stands.
    if (!firstPass)
      if (auto again = orch::Load(id)) run = std::move(*again);
    v = taskVerdict(run, agentPanes(h.share));
    if (v.status >= 0) break;
    if (system_clock::now() > deadline) {
      v = {"timed out", 2};
      break;
    }
    // The workers' states are the share's, which gives no notice: asked again.
    std::this_thread::sleep_for(seconds(2));
  }

  if (asJSON) {
    printJSON(base::records::write<json>(
        base::wire::TaskList{.run = run.ID, .tasks = taskRowsOf(run), .why = v.why}));
  } else {
    std::printf("  %s\n", v.why.c_str());
    for (const auto& t : run.Tasks)
      std::printf("  %-20s %s\n", t.Name.c_str(), run.TaskState(t).c_str());
  }
  return v.status;
}

}  // namespace qv::cli
