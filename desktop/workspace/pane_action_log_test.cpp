// What a refused pane action leaves in the log, by the step that sent it,
// against a stand-in share whose every action fails: a window's action
// warns "action failed: …", the previous pane's select-pane notes
// "previous pane: …".
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/log.h"
#include "base/testing/http_fake.h"
#include "base/testing/testing.h"
#include "desktop/core/local/local.h"
#include "desktop/core/net/url.h"
#include "desktop/theme/actions.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace {
namespace {

using base::testing::CannedAnswer;
using base::testing::FakeRequest;
namespace ws = theme::workspace;

// One window of two tmux panes, and an action answer of 500.
std::optional<std::string> refusing_share(const FakeRequest& r) {
  // The two lists are matched by prefix, so a query after the path does not matter; the action
  // path must match exactly.
  std::string_view target = r.target;
  if (target.starts_with("/api/windows"))
    return CannedAnswer(200, R"([{"index":0,"id":"@1","name":"sh","active":true}])",
                        "application/json");
  if (target.starts_with("/api/panes"))
    return CannedAnswer(200, R"([{"id":"%1","active":true},{"id":"%2"}])", "application/json");
  // This error text and status are what the log lines below must carry, as "no such pane (500)".
  if (r.method == "POST" && target == "/api/action")
    return CannedAnswer(500, R"({"error":"no such pane"})", "application/json");
  return CannedAnswer(404, "");
}

// Requests for windows and panes are left out, so a rise of one means exactly one action was sent.
size_t refused_actions(const base::testing::HttpFake& share) {
  size_t n = 0;
  for (const auto& r : share.requests()) n += r.method == "POST" && r.target == "/api/action";
  return n;
}

TEST(PaneActionLog, ARefusedActionIsLoggedAsTheStepThatSentIt) {
  base::testing::TempDir home, logs;
  // Points the program's home at the temporary directory, where `agent.json` is written below.
  base::testing::ScopedEnv env("QUORVEL_HOME", home.path());
  std::string log_path = logs / "log";
  ASSERT_TRUE(base::log::install_file(log_path, base::log::Level::Info));
  // Destroyed on every way out, a failed ASSERT included, and before `logs`, which was declared
  // earlier, so the log file is let go before its directory.
  struct Uninstall {
    ~Uninstall() { base::log::uninstall(); }
  } uninstall;
  base::testing::HttpFake share(refusing_share);
  ASSERT_TRUE(base::write_file(home.path() + "/agent.json",
                               nlohmann::json{{"port", share.port()}, {"token", "t"}}.dump(),
                               0600));

  ui::App app;
  ui::kit::init(app);
  auto w = ui::Window::open(app, ui::WindowOptions{});
  ASSERT_TRUE(w.has_value());
  WorkspaceOptions opts;
  // No search for a share: `finish_start` below is handed the found one directly.
  opts.find_share = false;
  // Long enough that no periodic poll should fall within the test.
  opts.poll_period = std::chrono::hours(1);
  core::ShareClient client;
  client.auth = {core::ShareAuth::Kind::Token, "t"};
  client.base = *core::parse_url("http://127.0.0.1:" + std::to_string(share.port()));
  opts.connector_for = [client](const SavedTarget&) -> terminal::Connector {
    return [client](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
      co_return client;
    };
  };
  auto root = Workspace::open(**w, opts);
  (*w)->set_root(root);
  ui::testing::Harness h(**w);
  core::LocalShare found;
  found.record.port = static_cast<uint16_t>(share.port());
  found.record.token = "t";
  found.record.session = "main";
  root.update(app, [&](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::cards_window(x).finish_start(found, std::nullopt, cx);
    WorkspaceProbe::cards_window(x).refresh_tab_windows(cx);
  });
  // The lists arrive through network tasks, so the actions wait until the first pane has its
  // windows.
  ASSERT_TRUE(h.run_until([&] {
    const Workspace& x = root.read(app);
    return !WorkspaceProbe::tabs(x).empty() && !WorkspaceProbe::tabs(x)[0].panes.empty() &&
           !WorkspaceProbe::tabs(x)[0].panes[0].windows.empty();
  }));

  // Read afresh at each call, because the file grows while the test runs; a file that cannot be
  // read counts as empty.
  auto log = [&] { return base::read_file(log_path).value_or(""); };
  struct Case {
    const char* what;
    std::function<void()> send;
    std::string logged, not_logged;
  };
  // The order matters: the log is never cleared, so "action failed" can be shown to be absent only
  // before the second case writes it. An empty `not_logged` skips that check.
  std::vector<Case> cases = {
      {"the previous pane", [&] { h.dispatch(ws::PrevPane{}); },
       "[INFO] previous pane: no such pane (500)", "action failed"},
      {"a window's action", [&] { h.dispatch(ws::NextWindow{}); },
       "[WARN] action failed: no such pane (500)", ""},
  };
  for (const auto& c : cases) {
    // Counted before sending, so the wait asks for one more request than the earlier cases left.
    size_t sent = refused_actions(share);
    c.send();
    // Both are awaited, since the share sees the request before the window has an answer to log.
    ASSERT_TRUE(h.run_until([&] {
      return refused_actions(share) == sent + 1 && log().find(c.logged) != std::string::npos;
    })) << c.what
        << "\n"
        << log();
    if (!c.not_logged.empty()) {
      EXPECT_EQ(log().find(c.not_logged), std::string::npos) << c.what << "\n" << log();
    }
  }
  // The previous pane's select-pane named the pane before the active one.
  bool named = false;
  // A later select-pane overwrites the result, so the last one sent decides. The share lists %1
  // first and active, so the pane before it wraps around to %2.
  for (const auto& r : share.requests())
    if (r.target == "/api/action" && r.body.find("\"select-pane\"") != std::string::npos)
      named = r.body.find("\"arg\":\"%2\"") != std::string::npos;
  EXPECT_TRUE(named);
}

}  // namespace
}  // namespace desktop::workspace
