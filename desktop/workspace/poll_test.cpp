// The poll's requests, read from what a stand-in share recorded: ticks 1
// to 22, the window active or not, and what the answers change.
#include <gtest/gtest.h>

#include <set>

#include "base/testing/http_fake.h"
#include "base/testing/testing.h"
#include "desktop/core/net/url.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;
using base::testing::CannedAnswer;
using base::testing::FakeRequest;

terminal::Connector nowhere() {
  return [](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    co_return std::unexpected(base::Error("no terminal in this test"));
  };
}

TEST(WindowPoll, TicksAskTheShareOnlyWhileTheWindowIsActive) {
  base::testing::TempDir home;
  base::testing::ScopedEnv env("QUORVEL_HOME", home.path());
  base::testing::HttpFake share([](const FakeRequest& r) -> std::optional<std::string> {
    if (r.target == "/api/sessions")
      return CannedAnswer(200, R"([{"name":"main","windows":2}])", "application/json");
    if (r.target.starts_with("/api/windows"))
      return CannedAnswer(200,
                          R"([{"index":0,"id":"@0","name":"sh","active":true},)"
                          R"({"index":1,"id":"@1","name":"<b>vim</b>"}])",
                          "application/json");
    return CannedAnswer(404, "");
  });
  // The panes' windows are asked of the same share as the session list.
  core::ShareClient client;
  client.auth = {core::ShareAuth::Kind::Token, "poll-token"};
  client.base = *core::parse_url("http://127.0.0.1:" + std::to_string(share.port()));
  auto to_share = [client](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    co_return client;
  };

  ui::App app;
  ui::kit::init(app);
  ui::WindowOptions o;
  auto w = ui::Window::open(app, o);
  ASSERT_TRUE(w.has_value());
  WorkspaceOptions opts;
  opts.find_share = false;
  opts.poll_period = std::chrono::hours(1);
  opts.connector_for = [](const SavedTarget&) { return nowhere(); };
  auto root = Workspace::open(**w, opts);
  (*w)->set_root(root);
  ui::testing::Harness h(**w);

  core::LocalShare found;
  found.record.port = static_cast<uint16_t>(share.port());
  found.record.token = "poll-token";
  found.record.session = "main";
  root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    ws.finish_start(found, std::nullopt, cx);
    ws.options.connector_for = [to_share](const SavedTarget&) {
      return terminal::Connector(to_share);
    };
    ws.split_pane(false, std::make_pair(SavedTarget(LocalTarget{}), std::string("main")), cx);
  });
  ASSERT_EQ(root.read(app).tabs.size(), 1u);
  ASSERT_EQ(root.read(app).tabs[0].panes.size(), 2u);

  auto count = [&](std::string_view prefix) {
    size_t n = 0;
    for (const auto& r : share.requests())
      if (r.target.starts_with(prefix) && r.header("x-quorvel-token") == "poll-token") ++n;
    return n;
  };
  // The start asked for the sessions once.
  ASSERT_TRUE(h.run_until([&] { return count("/api/sessions") == 1; }));
  size_t sessions = 1, windows = count("/api/windows");

  for (uint64_t n = 1; n <= 22; ++n) {
    bool active = n % 4 != 3;  // every fourth tick finds the window behind another
    root.update(app, [&](Workspace& ws, Workspace::Cx& cx) { ws.poll_tick(n, active, cx); });
    if (active) {
      ++sessions;
      windows += 2;  // one per share pane of the active tab
    }
    ASSERT_TRUE(h.run_until([&] {
      return count("/api/sessions") == sessions && count("/api/windows") == windows;
    })) << "tick "
        << n;
    h.run_for(20ms);
    EXPECT_EQ(count("/api/sessions"), sessions) << "tick " << n;
    EXPECT_EQ(count("/api/windows"), windows) << "tick " << n;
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
  const auto& panes = root.read(app).tabs[0].panes;
  ASSERT_EQ(panes[0].windows.size(), 2u);
  EXPECT_EQ(panes[0].windows[1].name, "<b>vim</b>") << "kept as text";
  EXPECT_EQ(root.read(app).local_sessions.size(), 1u);
}

}  // namespace
}  // namespace desktop::workspace
