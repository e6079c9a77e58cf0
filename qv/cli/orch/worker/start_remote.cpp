// worker start --machine: the worker started by the other machine's share.
#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "base/runes.h"
#include "base/wire/error.h"
#include "base/wire/orch_workers.h"
#include "base/wire/version.h"
#include "qv/cli/account/machines.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/orch/remote.h"
#include "qv/cli/orch/worker/common.h"
#include "qv/cli/out.h"
#include "qv/orch/ids.h"
#include "qv/orch/text.h"

namespace qv::cli {

std::string workerStartRemote(const std::string& pane, const std::string& machine,
                              base::wire::WorkerStarted& answer, bool json, const StartOptions& o) {
  answer.stage = "open";
  answer.machine = machine;
  auto client = remoteClient(machine, json, base::records::write<nlohmann::json>(answer));
  const account::Machine& m = client->machine();
  const std::string label = m.name.empty() ? m.slug : m.name;
  std::string here = hereSlug();
  if (here.empty())
    die(json, answer, "this machine's qv has no address on the account: qv login, then qv");
  Levels lv = tooDeep(pane, base::records::write<nlohmann::json>(answer), json);
  auto run = ensureRun(pane, orch::FirstLine(o.task));
  if (!run) die(json, answer, run.error().text());
  answer.run = run->ID;

  base::wire::OrchWorkerStart asked{.agent = o.agent,
                                    .task = o.task,
                                    .name = o.name,
                                    .parent = here + "/" + pane,
                                    .run = run->ID,
                                    .cwd = {},
                                    .session = {},
                                    .owns = o.owns,
                                    .worktree = o.worktree,
                                    .anySize = o.anySize,
                                    .fan = o.fan,
                                    .depth = lv.depth,
                                    .chain = lv.chain};
  if (o.cwdSet) asked.cwd = o.cwd;
  nlohmann::json req = base::records::write<nlohmann::json>(asked);

  answer.stage = "window";
  nlohmann::json got;
  auto r = remoteDo(*client, "POST",
                    base::wire::path_of(base::wire::routes::orch_workers_start, {}), &req, &got);
  if (!got.is_object()) got = nlohmann::json::object();
  if (r.status == 0)
    die(json, answer, label + ": " + (r.error ? std::string("no answer") : r.error.error().text()));
  if (r.status == 404 || r.status == 405) {
    nlohmann::json version;
    remoteDo(*client, std::string(base::wire::routes::version.method),
             std::string(base::wire::routes::version.path), nullptr, &version);
    if (std::string why = cannotTakeWorkers(version); !why.empty())
      die(json, answer, label + " cannot take workers: " + why);
    die(json, answer,
        label + "'s qv is too old to take workers from other machines: qv upgrade there");
  }
  if (base::records::read<base::wire::ErrorAnswer>(got)
          .value_or(base::wire::ErrorAnswer{})
          .reason == "not-accepting")
    die(json, answer,
        label + " does not take workers from other machines. On it, run: qv orch accept-remote on");
  const orch::RemoteWorker started = hostedWorker(got);
  if (r.status != 200 || started.ID.empty())
    die(json, answer,
        fmt::format("{} could not start the worker (HTTP {}): {}", label, r.status, started.Error));

  const std::string& there = started.ID;
  const std::string id = m.slug + "/" + there;
  const int window = started.Window;
  answer.id = id;
  answer.name = started.Name;
  answer.window = window;
  if (!started.Branch.empty()) answer.branch = started.Branch;
  (void)orch::Update(run->ID, [&](orch::Run& rec) -> base::Status {
    orch::Worker w;
    w.ID = id;
    w.Name = started.Name;
    w.Agent = o.agent;
    w.Task = started.Task;
    w.Window = window;
    w.Started = orch::Now();
    w.Owns = o.owns;
    w.Fan = o.fan;
    w.Machine = m.slug;
    w.Parent = pane;
    rec.Workers.push_back(std::move(w));
    return {};
  });

  answer.stage = "deliver";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(150);
  while (true) {
    nlohmann::json w;
    auto p = remoteDo(*client, "GET",
                      base::wire::path_of(base::wire::routes::orch_worker, {pathEscape(there)}),
                      nullptr, &w);
    if (p.status == 200 && w.is_object()) {
      const orch::RemoteWorker now = hostedWorker(w);
      const std::string& stage = now.Stage;
      if (stage == "failed" || now.Exited) {
        std::string why = now.Error;
        if (why.empty()) why = "the worker's agent exited";
        die(json, answer,
            "on " + label + ": " + why + " (its window is left open: qv worker stop " + id +
                " --yes)");
      }
      if (stage == "started") break;
      if (!stage.empty()) answer.stage = stage;
    }
    if (std::chrono::steady_clock::now() >= until)
      die(json, answer,
          "the worker on " + label + " has not started in 150 s: qv worker read " + id);
    // The other machine's share gives no notice: asked again.
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  answer.stage = "started";
  answer.ok = true;
  if (json) {
    printJSON(base::records::write<nlohmann::json>(answer));
    return id;
  }
  // Names, the task and the branch come from the other machine.
  std::string said =
      fmt::format("  worker {} ({}, {}) started on {} in window {}\n  task: {} (on {})\n", id,
                  started.Name, o.agent, label, window, started.Task, label);
  if (!started.Branch.empty())
    said += fmt::format("  in its worktree on {}, on {}\n", label, started.Branch);
  put(base::runes::printable(said, true));
  return id;
}

}  // namespace qv::cli
