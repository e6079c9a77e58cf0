// A run for the worker verbs end to end: a coordinator's shell pane ("lead")
// that started the run with our real `qv`, and workers under it tagged and
// recorded as a start leaves them: stand-in Claude agents (a real input box,
// hooks and a transcript) or plain shells. A worker runs `qv` as itself
// through `asWorker`.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/eventually.h"
#include "orch_verbs_fixture.h"
#include "qv/orch/ids.h"
#include "qv/orch/store.h"

namespace qv::testing {

class WorkerRun : public OrchVerbs {
 protected:
  void SetUp() override {
    OrchVerbs::SetUp();
    ::setenv("QUORVEL_HOME", share.home.path().c_str(), 1);
    lead = caller("lead");
    auto r = qv(lead, {"--json", "orch", "start", "--objective", "Ship it"});
    ASSERT_EQ(r.status, 0) << r.all();
    run = r.answer().value("run", "");
    ASSERT_TRUE(qv::orch::IsRun(run)) << r.all();
  }
  void TearDown() override { ::unsetenv("QUORVEL_HOME"); }

  std::string lead, run;

  // A stand-in Claude in a new window, tagged and recorded as `parent`'s
  // worker in the run, as a start leaves it.
  std::string worker(const std::string& name, const std::string& parent, std::string inRun = "") {
    std::string id = share.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", name, "-t",
                                 "=default:", "exec " + (bin / "claude")});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    EXPECT_TRUE(id.starts_with("%")) << id;
    tag(id, name, parent, inRun.empty() ? run : inRun);
    EXPECT_TRUE(agentIdle(id)) << screen(id);
    return id;
  }
  // A plain shell tagged as a worker.
  std::string shellWorker(const std::string& name, const std::string& parent) {
    std::string id = shell(name);
    tag(id, name, parent, run);
    return id;
  }
  void tag(const std::string& id, const std::string& name, const std::string& parent,
           const std::string& r) {
    for (auto [o, v] : std::vector<std::pair<std::string, std::string>>{
             {"@qv-run", r}, {"@qv-role", "worker"}, {"@qv-parent", parent}, {"@qv-name", name}})
      setOpt(id, o, v);
    if (!qv::orch::IsRun(r)) return;
    auto up = qv::orch::Update(r, [&](qv::orch::Run& rec) -> base::Status {
      qv::orch::Worker w;
      w.ID = id, w.Name = name, w.Agent = "claude", w.Started = qv::orch::Now();
      rec.Workers.push_back(w);
      return {};
    });
    EXPECT_TRUE(up) << up.error().text();
  }
  // The agent at rest: idle, or done with its turn.
  bool agentIdle(const std::string& pane) {
    return base::testing::eventually([&] {
      json p = servedPane(agents(), pane, nullptr);
      return p.is_object() && p["agent"] == "claude" &&
             (p["state"] == "idle" || p["state"] == "done");
    });
  }
  // `qv` as the worker itself runs it: TMUX and TMUX_PANE of its pane.
  Ran asWorker(const std::string& pane, const std::vector<std::string>& args) {
    return qvOutside(args, {"TMUX=" + socket() + ",1,0", "TMUX_PANE=" + pane});
  }
};

}  // namespace qv::testing
