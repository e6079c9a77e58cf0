// The graph counts a machine's share gives the pane bar: kept while the
// share lists its sessions' graphs, dropped when it refuses the list, kept
// when it does not answer; the bar's agents button follows.
#include <gtest/gtest.h>

#include <mutex>

#include "base/fs.h"
#include "base/testing/http_fake.h"
#include "base/testing/testing.h"
#include "desktop/core/local/local.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/account_window_fixture.h"
#include "desktop/workspace/window_agents.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace {
namespace {

using base::testing::CannedAnswer;
using base::testing::FakeRequest;

// Runs a headless window against a fake HTTP share whose status code the test changes between
// requests. Each phase sets the status, calls `ask` to start a refresh, turns the loop until the
// stored counts appear or vanish, then checks the button drawn from them. The last phase destroys
// the fake, so that request gets no answer at all.
TEST(GraphCounts, FollowWhatTheShareAnswers) {
  base::testing::TempDir home;
  base::testing::ScopedEnv env("QUORVEL_HOME", home.path());
  // Guards `status`, which the fake's handler reads while the test body rewrites it.
  std::mutex mu;
  int status = 200;
  // Held by pointer so the test can destroy the share midway with `reset()`.
  auto share = std::make_unique<base::testing::HttpFake>(
      [&](const FakeRequest& r) -> std::optional<std::string> {
        std::lock_guard lock(mu);
        if (r.target == "/api/graph")
          return CannedAnswer(status,
                              R"({"sessions":[{"session":"main","nodes":3,"edges":0,)"
                              R"("working":0,"waiting":0}]})",
                              "application/json");
        return CannedAnswer(404, "");
      });
  ui::App app;
  ui::kit::init(app);
  ui::WindowOptions o;
  auto w = ui::Window::open(app, o);
  ASSERT_TRUE(w.has_value());
  WorkspaceOptions opts = testing::offline_options();
  auto root = Workspace::open(**w, opts);
  (*w)->set_root(root);
  ui::testing::Harness h(**w);
  ui::testing::SavePngOnFailure png(h, "graph-counts");
  ASSERT_TRUE(base::write_file(home.path() + "/agent.json",
                               nlohmann::json{{"port", share->port()}, {"token", "t"}}.dump(),
                               0600));
  core::LocalShare found;
  found.record.port = static_cast<uint16_t>(share->port());
  found.record.token = "t";
  found.record.session = "main";
  found.version.mux = "tmux";
  root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    WorkspaceProbe::cards_window(ws).finish_start(found, std::nullopt, cx);
  });
  // The button's name below is built from `panes[0]`, so the active tab must have a pane first.
  ASSERT_TRUE(h.run_until([&] {
    const Workspace& ws = root.read(app);
    return WorkspaceProbe::active(ws) &&
           !WorkspaceProbe::tabs(ws)[*WorkspaceProbe::active(ws)].panes.empty();
  }));
  root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    WorkspaceProbe::set_ui_mode(ws, true);
    cx.notify();
  });
  // The name carries the pane's id: pane 7 would give "pane-graph-7".
  std::string button =
      "pane-graph-" +
      std::to_string(WorkspaceProbe::tabs(root.read(app))[*WorkspaceProbe::active(root.read(app))]
                         .panes[0]
                         .id);
  auto ask = [&] {
    root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
      WorkspaceProbe::poll(ws).refresh_machine_graphs(
          WorkspaceProbe::poll_window(ws),
          WindowPoll::graph_machines(WorkspaceProbe::poll_window(ws)), cx);
    });
  };
  // Compares only whether counts exist, not how fresh they are. It proves an answer arrived only
  // when the state before `ask` was the opposite of `listed`.
  auto settled = [&](bool listed) {
    return h.run_until([&] {
      h.draw();
      return (WorkspaceProbe::poll(root.read(app)).machine_graph_of(LocalTarget{}) != nullptr) ==
             listed;
    });
  };

  h.draw();
  EXPECT_FALSE(h.find(button)) << "not before the share lists a graph";
  ask();
  ASSERT_TRUE(settled(true));
  EXPECT_EQ(h.text_of(button), "\u25c7 Agents 3");
  // The canned session has 3 nodes but 0 edges, so the label counts 3 while the colour stays
  // muted.
  EXPECT_TRUE(h.shows(button, theme::app_palette(app).muted_text)) << "no handoffs: not lit";
  EXPECT_EQ(h.tooltip_of(button),
            "This window's agents and who they handed work to (Ctrl+Alt+Shift+G)");

  // A refusal drops the counts and the button.
  {
    // The lock ends with this block; held across the wait below, it would block the handler that
    // must answer.
    std::lock_guard lock(mu);
    status = 404;
  }
  ask();
  ASSERT_TRUE(settled(false));
  EXPECT_FALSE(h.find(button));

  // Listed again, then the share goes: the last counts stay.
  {
    std::lock_guard lock(mu);
    status = 200;
  }
  // Counts were just dropped, so their return shows that this request was answered.
  ask();
  ASSERT_TRUE(settled(true));
  share.reset();
  ask();
  // Nothing is expected to change, so `settled(true)` would pass at once; a fixed 300 ms gives the
  // failed request time to take effect.
  h.run_for(std::chrono::milliseconds(300));
  h.draw();
  EXPECT_TRUE(WorkspaceProbe::poll(root.read(app)).machine_graph_of(LocalTarget{}));
  EXPECT_EQ(h.text_of(button), "\u25c7 Agents 3");
  (*w)->close();
}

}  // namespace
}  // namespace desktop::workspace
