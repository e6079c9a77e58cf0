// The poll's requests, read from what a stand-in share recorded: ticks 1
// to 22, the window active or not, and what the answers change.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/fs.h"
#include "base/testing/http_fake.h"
#include "base/testing/testing.h"
#include "desktop/core/account/auth.h"
#include "desktop/core/local/local.h"
#include "desktop/core/net/url.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/account_window_fixture.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/qv_updates.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/identity_provider.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;
using base::testing::CannedAnswer;
using base::testing::FakeRequest;

using testing::sign_in;

TEST(WindowPoll, TicksAskTheShareOnlyWhileTheWindowIsActive) {
  base::testing::TempDir home;
  base::testing::ScopedEnv env("QUORVEL_HOME", home.path());
  // Signed in to an account with two other machines: box is up and lists
  // main, den is not.
  qvtest::FakeIdentityProvider idp;
  qvtest::FakeControlPlane cp(&idp);
  base::testing::ScopedEnv issuer("QUORVEL_ISSUER", idp.issuer());
  base::testing::ScopedEnv control("QUORVEL_CONTROL", cp.address());
  sign_in(home.path(), idp);
  cp.add({{"slug", "box"},
          {"name", "box"},
          {"online", true},
          {"sessions", nlohmann::json::array({{{"name", "main"}, {"windows", 2}}})}});
  cp.add({{"slug", "den"},
          {"name", "den"},
          {"online", false},
          {"sessions", nlohmann::json::array({{{"name", "old"}}})}});
  base::testing::HttpFake share([](const FakeRequest& r) -> std::optional<std::string> {
    if (r.target == "/api/sessions")
      return CannedAnswer(200, R"([{"name":"main","windows":2}])", "application/json");
    if (r.target.starts_with("/api/windows"))
      return CannedAnswer(200,
                          R"([{"index":0,"id":"@0","name":"sh","active":true},)"
                          R"({"index":1,"id":"@1","name":"<b>vim</b>"}])",
                          "application/json");
    if (r.target == "/api/version")
      return CannedAnswer(200, R"({"version":"9.9.9","hostname":"box","ptys":1})",
                          "application/json");
    // Usage, metrics, health and the graph: asked, and refused.
    return CannedAnswer(404, "");
  });
  // The panes' windows are asked of the same share as the session list.
  core::ShareClient client;
  client.auth = {core::ShareAuth::Kind::Token, "poll-token"};
  client.base = *core::parse_url("http://127.0.0.1:" + std::to_string(share.port()));
  auto to_share = [client](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    co_return client;
  };
  // The other machine's share stands in the same place under its own token.
  core::ShareClient remote = client;
  remote.auth.text = "remote-token";
  auto to_remote = [remote](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    co_return remote;
  };

  ui::App app;
  ui::kit::init(app);
  ui::WindowOptions o;
  auto w = ui::Window::open(app, o);
  ASSERT_TRUE(w.has_value());
  WorkspaceOptions opts = testing::offline_options();
  auto root = Workspace::open(**w, opts);
  (*w)->set_root(root);
  ui::testing::Harness h(**w);

  core::LocalShare found;
  found.record.port = static_cast<uint16_t>(share.port());
  found.record.token = "poll-token";
  found.record.session = "main";
  root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    WorkspaceProbe::cards_window(ws).finish_start(found, std::nullopt, cx);
    WorkspaceProbe::set_connector(ws, [to_share, to_remote](const SavedTarget& target) {
      return is_local(target) ? terminal::Connector(to_share) : terminal::Connector(to_remote);
    });
    WorkspaceProbe::tab_part(ws).split_pane(
        WorkspaceProbe::tabs_window(ws), false,
        std::make_pair(SavedTarget(LocalTarget{}), std::string("main")), cx);
  });
  ASSERT_EQ(WorkspaceProbe::tabs(root.read(app)).size(), 1u);
  ASSERT_EQ(WorkspaceProbe::tabs(root.read(app))[0].panes.size(), 2u);

  auto count_as = [&](std::string_view prefix, std::string_view token) {
    size_t n = 0;
    for (const auto& r : share.requests())
      if (r.target.starts_with(prefix) && r.header("x-quorvel-token") == token) ++n;
    return n;
  };
  auto count = [&](std::string_view prefix) { return count_as(prefix, "poll-token"); };
  // A session's own windows: asked without a client (the panes ask as theirs).
  auto session_lists = [&](std::string_view token) {
    return count_as("/api/windows?session=main", token) -
           count_as("/api/windows?session=main&client=", token);
  };
  auto machine_lists = [&] { return cp.http().requests("GET", "/api/machines").size(); };
  // The start asked for the sessions once, and its answer is in.
  ASSERT_TRUE(h.run_until([&] {
    return count("/api/sessions") == 1 &&
           !WorkspaceProbe::poll(root.read(app)).local_sessions().empty();
  }));
  size_t sessions = 1, windows = count("/api/windows");
  size_t local_lists = session_lists("poll-token"), remote_lists = 0, lists = 0;
  // The start reads this machine's metrics once.
  std::map<std::string, size_t> want = {{"/api/graph", 0},   {"/api/usage", 0},
                                        {"/api/metrics", 1}, {"/api/version", 0},
                                        {"/api/health", 0},  {"/api/agents", count("/api/agents")}};
  auto counts_match = [&] {
    for (const auto& [path, n] : want)
      if (count(path) != n) return false;
    return true;
  };
  bool version_known = false;

  for (uint64_t n = 1; n <= 22; ++n) {
    bool active = n % 4 != 3;  // every fourth tick finds the window behind another
    root.update(app, [&](Workspace& ws, Workspace::Cx& cx) { ws.poll_tick(n, active, cx); });
    if (active) {
      ++sessions;
      windows += 3;  // one per share pane of the active tab, and main's own
      ++local_lists;
      ++want["/api/agents"];  // this machine's agents, every tick
      // The account's machines every 30 s; box's sessions every other
      // tick once they are known.
      if (n % 10 == 0) ++lists;
      if (n % 2 == 0 && n > 10) ++remote_lists;
      // This machine's graphs (the panes are all here), and main's for the
      // agents charts of the active tab.
      if (n % 2 == 0) want["/api/graph"] += 2;
      if (n % 20 == 1) ++want["/api/usage"];
      if (n % 10 == 1) {
        ++want["/api/metrics"];
        ++want["/api/version"];  // the focused pane's machine
        ++want["/api/health"];
      }
      // The machines' versions: only those not known yet.
      if (n % 20 == 2 && !version_known) ++want["/api/version"];
      // The CI board's first refresh asks the version it has not cached yet;
      // this share offers no board, so the refresh ends there and is not due
      // again for a minute.
      if (n == 1) ++want["/api/version"];
    }
    ASSERT_TRUE(h.run_until([&] {
      return count("/api/sessions") == sessions && count("/api/windows") == windows &&
             counts_match() && machine_lists() == lists &&
             session_lists("remote-token") == remote_lists &&
             (n < 10 || !WorkspaceProbe::account(root.read(app)).machines().empty());
    })) << "tick "
        << n;
    h.run_for(20ms);
    EXPECT_EQ(session_lists("poll-token"), local_lists) << "tick " << n;
    EXPECT_EQ(session_lists("remote-token"), remote_lists) << "tick " << n;
    EXPECT_EQ(machine_lists(), lists) << "tick " << n;
    EXPECT_EQ(count("/api/sessions"), sessions) << "tick " << n;
    EXPECT_EQ(count("/api/windows"), windows) << "tick " << n;
    for (const auto& [path, k] : want) EXPECT_EQ(count(path), k) << path << " tick " << n;
    version_known = !WorkspaceProbe::machine_states(root.read(app)).all().empty() &&
                    WorkspaceProbe::machine_states(root.read(app)).all()[0].version;
  }
  // Each pane asked under its own client name, and its windows came back.
  std::set<std::string> clients;
  for (const auto& r : share.requests())
    if (r.target.starts_with("/api/windows")) {
      EXPECT_NE(r.target.find("session=main"), std::string::npos) << r.target;
      auto at = r.target.find("client=");
      if (at != std::string::npos) clients.insert(r.target.substr(at));
    }
  EXPECT_EQ(clients.size(), 2u);
  const auto& panes = WorkspaceProbe::tabs(root.read(app))[0].panes;
  ASSERT_EQ(panes[0].windows.size(), 2u);
  EXPECT_EQ(panes[0].windows[1].name, "<b>vim</b>") << "kept as text";
  EXPECT_EQ(WorkspaceProbe::poll(root.read(app)).local_sessions().size(), 1u);
  // Ticks 1 and 21 asked the focused pane's machine, and tick 1 the CI
  // board's refresh; tick 2 found its version known and asked nothing
  // more; 11 fell on a window behind.
  EXPECT_EQ(want["/api/version"], 3u);
  EXPECT_EQ(want["/api/graph"], 22u) << "two every even tick";
  // This machine, and at tick 22 the account's box that is up (its row's
  // qv badge reads it); den is offline and not asked.
  const auto& machines = WorkspaceProbe::machine_states(root.read(app)).all();
  ASSERT_EQ(machines.size(), 2u);
  EXPECT_EQ(machines[1].target, SavedTarget(RemoteTarget{"box", "box"}));
  EXPECT_TRUE(WorkspaceProbe::qv_updates(root.read(app)).entries().contains("box"));
  EXPECT_FALSE(WorkspaceProbe::qv_updates(root.read(app)).entries().contains("den"));
  EXPECT_TRUE(machines[0].online);
  EXPECT_EQ(machines[0].version->version, "9.9.9");
  EXPECT_FALSE(machines[0].health) << "a refused health answer keeps nothing";
  EXPECT_FALSE(machines[0].version_stale) << "read again at tick 21";
  EXPECT_FALSE(WorkspaceProbe::poll(root.read(app)).usage_report());

  // The account as the control plane listed it, and the windows of each
  // session the sidebar shows: this machine's main and box's, not den's.
  const auto& ws = root.read(app);
  ASSERT_EQ(WorkspaceProbe::account(ws).machines().size(), 2u);
  EXPECT_EQ(WorkspaceProbe::account(ws).label(), std::optional<std::string>("ada@example.com"));
  EXPECT_FALSE(WorkspaceProbe::account(ws).control_plane_offline());
  EXPECT_FALSE(WorkspaceProbe::account(ws).note());
  for (const auto& r : cp.http().requests("GET", "/api/machines"))
    EXPECT_TRUE(r.header("authorization").starts_with("Bearer ")) << "the stored sign-in's token";
  std::vector<std::string> listed;
  for (const auto& s : WorkspaceProbe::poll(ws).session_windows()) {
    const auto* r = std::get_if<RemoteTarget>(&s.target);
    listed.push_back((r ? r->slug : "local") + "/" + s.session);
    EXPECT_EQ(s.windows.size(), 2u);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"local/main", "box/main"}));
  for (const auto& r : share.requests())
    EXPECT_EQ(r.target.find("session=old"), std::string::npos) << "den is offline";
}

TEST(WindowPoll, TheAccountsMachinesFollowTheSignInAndTheControlPlane) {
  base::testing::TempDir home;
  base::testing::ScopedEnv env("QUORVEL_HOME", home.path());
  qvtest::FakeIdentityProvider idp;
  qvtest::FakeControlPlane cp(&idp);
  base::testing::ScopedEnv issuer("QUORVEL_ISSUER", idp.issuer());
  base::testing::ScopedEnv control("QUORVEL_CONTROL", cp.address());
  cp.add({{"slug", "box"}, {"name", "box"}, {"online", true}});

  ui::App app;
  ui::kit::init(app);
  auto w = ui::Window::open(app, ui::WindowOptions{});
  ASSERT_TRUE(w.has_value());
  WorkspaceOptions opts = testing::offline_options();
  auto root = Workspace::open(**w, opts);
  (*w)->set_root(root);
  ui::testing::Harness h(**w);
  auto refresh = [&] {
    root.update(app, [](Workspace& ws, Workspace::Cx& cx) {
      WorkspaceProbe::account(ws).refresh_machines(cx);
    });
  };
  const Workspace& ws = root.read(app);
  auto slugs = [&] {
    std::string out;
    for (const auto& m : WorkspaceProbe::account(ws).machines())
      out += (out.empty() ? "" : ",") + m.slug;
    return out;
  };

  // Signed in: the list, with the account's label.
  sign_in(home.path(), idp);
  refresh();
  ASSERT_TRUE(h.run_until([&] { return slugs() == "box"; }));
  EXPECT_EQ(WorkspaceProbe::account(ws).label(), std::optional<std::string>("ada@example.com"));

  // The control plane refuses: the list stays and the note says why.
  cp.http().script("GET", "/api/machines", {qvtest::Answer::json(500, {{"error", "down"}})});
  refresh();
  ASSERT_TRUE(h.run_until([&] { return WorkspaceProbe::account(ws).note().has_value(); }));
  EXPECT_EQ(*WorkspaceProbe::account(ws).note(), "control plane: HTTP 500");
  EXPECT_EQ(slugs(), "box");
  EXPECT_FALSE(WorkspaceProbe::account(ws).control_plane_offline());

  // Out of reach: the list stays, no note, the offline mark; the poll then
  // asks every even tick.
  {
    base::testing::ScopedEnv gone("QUORVEL_CONTROL", "http://127.0.0.1:1");
    refresh();
    ASSERT_TRUE(h.run_until([&] { return WorkspaceProbe::account(ws).control_plane_offline(); }));
    EXPECT_FALSE(WorkspaceProbe::account(ws).note());
    EXPECT_EQ(slugs(), "box");
    // The tab strip's mark names the control plane's host.
    h.draw();
    EXPECT_EQ(h.text_of("offline"), "Offline");
    EXPECT_EQ(h.tooltip_of("offline"),
              "No connection to 127.0.0.1. This machine's sessions keep working; other machines, "
              "sharing, and sign-in wait for it.");
  }
  cp.http().clear_requests();
  for (uint64_t n : {1, 2, 3, 4}) {
    root.update(app, [&](Workspace& x, Workspace::Cx& cx) { x.poll_tick(n, true, cx); });
    if (n == 2) {
      ASSERT_TRUE(
          h.run_until([&] { return !WorkspaceProbe::account(ws).control_plane_offline(); }));
      h.draw();
      EXPECT_FALSE(h.find("offline")) << "back in reach";
    }
  }
  h.run_for(100ms);
  EXPECT_EQ(cp.http().requests("GET", "/api/machines").size(), 1u)
      << "tick 2 while offline; back in reach, tick 4 waits for the 10th";

  // Signed out: the list empties and only the reachability is asked.
  core::remove_auth_file();
  cp.http().clear_requests();
  root.update(app, [](Workspace& x, Workspace::Cx&) {
    WorkspaceProbe::account(x).set_control_plane_offline(true);
  });
  refresh();
  EXPECT_TRUE(WorkspaceProbe::account(ws).machines().empty());
  EXPECT_FALSE(WorkspaceProbe::account(ws).label());
  ASSERT_TRUE(h.run_until([&] { return !WorkspaceProbe::account(ws).control_plane_offline(); }))
      << "it answered";
  EXPECT_TRUE(cp.http().requests("GET", "/api/machines").empty());
  EXPECT_EQ(cp.http().requests("GET", "/")[0].header("authorization"), "");
  {
    base::testing::ScopedEnv gone("QUORVEL_CONTROL", "http://127.0.0.1:1");
    refresh();
    ASSERT_TRUE(h.run_until([&] { return WorkspaceProbe::account(ws).control_plane_offline(); }));
  }
}

}  // namespace
}  // namespace desktop::workspace
