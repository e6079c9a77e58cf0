// The newer calls against a real share (`qv __agent` on a private tmux
// server and a temporary home): the routes it serves (panes, health, pseudo
// terminals) read into their records, and the routes it does not serve yet
// fail with the status the share gives them.
#include <gtest/gtest.h>

#include "base/testing/testing.h"
#include "desktop/core/local/home.h"
#include "desktop/core/net/testing.h"
#include "desktop/core/share/doc_calls.h"
#include "desktop/core/share/git_calls.h"
#include "desktop/core/share/machine_calls.h"
#include "desktop/core/share/orch_calls.h"
#include "desktop/core/share/share_calls.h"
#include "tests/share_fixture.h"

namespace desktop::core {
namespace {

using qv::testing::ShareProcess;
using testing::QueueThread;
using testing::run_task;

constexpr const char* kToken = "desktop-machine-calls-token";

TEST(ShareMachineCalls, AgainstARealShare) {
  ShareProcess share({"--port", "0", "--mux", "tmux", "--session", "main"},
                     {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  share.recordForHooks(kToken);
  base::testing::ScopedEnv home("QUORVEL_HOME", share.data);
  QueueThread ui;
  auto record = read_agent_record();
  ASSERT_TRUE(record);
  ShareClient client = loopback_client(*record);

  share.tmux({"split-window", "-h", "-t", "main"});
  auto panes = run_task(ui, [client] { return get_panes(client, "main"); });
  ASSERT_TRUE(panes) << panes.error().text();
  ASSERT_EQ(panes->size(), 2u);
  int active = 0;
  for (auto& p : *panes) {
    EXPECT_TRUE(p.id.starts_with("%")) << p.id;
    active += p.active;
  }
  EXPECT_EQ(active, 1);
  EXPECT_EQ((*panes)[0].window, (*panes)[1].window);
  EXPECT_NE((*panes)[0].index, (*panes)[1].index);
  auto none = run_task(ui, [client] { return get_panes(client, "no-such-session"); });
  EXPECT_FALSE(none && !none->empty()) << "a session that is not there has no panes";

  auto health = run_task(ui, [client] { return get_health(client); });
  ASSERT_TRUE(health) << health.error().text();
  // The share's watchdog reads this machine's pty use; it counts no ghosts.
  if (health->ptys) {
    EXPECT_GT(health->ptys->max, 0u);
    EXPECT_FALSE(health->ptys->ghosts.has_value());
  }

  // This system's share looks for no ghost shells and cleans none.
  auto ptys = run_task(ui, [client] { return get_ptys(client); });
  ASSERT_TRUE(ptys) << ptys.error().text();
  EXPECT_FALSE(ptys->supported);
  EXPECT_FALSE(ptys->ptys.has_value());
  EXPECT_FALSE(ptys->ghosts.has_value());
  auto unnamed = run_task(ui, [client] { return clean_ptys(client, {}, false); });
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().text(), "name the ttys, or all (400)");
  auto named = run_task(ui, [client] { return clean_ptys(client, {"/dev/pts/9"}, true); });
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().text(), "no ghosts on this system (404)");

  // The machine's metrics as the share samples them.
  auto metrics = run_task(ui, [client] { return get_metrics(client); });
  ASSERT_TRUE(metrics) << metrics.error().text();
  EXPECT_EQ(metrics->every, 5000u);
  EXPECT_EQ(metrics->window, 600000u);
  for (const auto& s : metrics->samples) EXPECT_GE(s.qvProcs.value_or(0), 1u);
  if (!metrics->samples.empty()) {
    EXPECT_EQ(metrics->machine.os, "linux");
  }

  // Documents: a new one is kept and listed; an id that is none is not found.
  auto text = [](const auto& r) { return r ? std::string("answered") : r.error().text(); };
  EXPECT_EQ(text(run_task(ui, [client] { return create_doc(client, "t", "c", ""); })), "answered");
  EXPECT_EQ(text(run_task(ui, [client] { return list_docs(client); })), "answered");
  EXPECT_EQ(text(run_task(ui, [client] { return get_doc(client, "abc"); })), "HTTP 404");

  // The orchestration history, empty on a new share.
  EXPECT_EQ(text(run_task(ui, [client] { return get_orch_history(client, 10, std::nullopt); })),
            "answered");

  // A pane's git state: served, and not found for a pane that is none.
  EXPECT_EQ(text(run_task(ui, [client] { return get_git_diff(client, "%999", false); })),
            "no such pane (404)");

  // The CI routes answer for a pane: its board whatever the folder's state,
  // and a run only of a checkout that gh can read (this pane's folder is none).
  EXPECT_EQ(text(run_task(
                ui, [client] { return get_ci_board(client, "%0", std::nullopt, std::nullopt); })),
            "answered");
  EXPECT_EQ(text(run_task(
                ui, [client] { return get_ci_run(client, "%0", 1, std::nullopt, std::nullopt); })),
            "HTTP 409");

  // The orchestration routes answer, here with their refusals: no agent runs in these panes.
  EXPECT_EQ(text(run_task(ui, [client] { return post_orch_adopt(client, "%0", "%1"); })),
            "%0 runs no coding agent qv knows: only an agent can direct workers (409)");
  EXPECT_EQ(text(run_task(ui, [client] { return post_orch_about(client, "%0", "x"); })),
            "%0 is no one's worker (409)");
}

}  // namespace
}  // namespace desktop::core
