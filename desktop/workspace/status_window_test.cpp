// The status views in a window, headless, against a real share (temporary
// HOME and QUORVEL_HOME, private tmux): the bar's machine, memory and plan
// usage, the Metrics tab opened from it with the share's terminal slots,
// the Ghosts tab of a share that cannot list ghost shells, and the usage
// guard turned on from the Settings page.
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "desktop/core/share/api.h"
#include "desktop/settings/apply.h"
#include "desktop/settings/usage_guard.h"
#include "desktop/workspace/window_fixture.h"
#include "tests/agents_api.h"

namespace desktop::workspace {
namespace {

using namespace window_testing;
using namespace std::chrono_literals;
using nlohmann::json;

struct StatusWindow : WindowTest {
  std::unique_ptr<qv::testing::ShareProcess> share = start_share();
  std::optional<base::testing::ScopedEnv> home;

  void SetUp() override {
    ASSERT_GT(share->port, 0);
    home.emplace("QUORVEL_HOME", share->home.path());
    tune = [](WorkspaceOptions& o) { o.poll_period = 150ms; };
  }
  void put(const std::string& path, const std::string& text) {
    ASSERT_TRUE(base::make_dirs(base::dirname(path), 0700));
    ASSERT_TRUE(base::write_file(path, text, 0600));
  }
  json call(const std::string& method, const std::string& target, const std::string& body = "") {
    auto a = qv::testing::callShare(share->port, method, target, body,
                                    {{"x-quorvel-token", kToken}}, 20s);
    return json::parse(a.body, nullptr, false);
  }
  // Claude Code's folder with a reading of two windows, as qv's usage
  // service reads them.
  void feed_usage() {
    const int64_t now = base::now_ms();
    ASSERT_TRUE(base::make_dirs(share->user_home / ".claude", 0700));
    put(share->user_home / ".claude.json",
        R"({"oauthAccount":{"accountUuid":"u1","organizationType":"claude_max"}})");
    json windows = {{{"id", "five_hour"},
                     {"kind", "session"},
                     {"minutes", 300},
                     {"usedPercent", 30},
                     {"resetsAt", now + 2 * 3'600'000}},
                    {{"id", "seven_day"},
                     {"kind", "weekly"},
                     {"minutes", 10080},
                     {"usedPercent", 97},
                     {"resetsAt", now + 3 * 86'400'000}}};
    put(share->home / "usage/claude-default.json",
        json{{"observedAt", now}, {"windows", windows}}.dump());
  }
  std::string bar() { return h->text_of("status-bar"); }
};

TEST_F(StatusWindow, TheBarAndTheMetricsTabOfThisMachine) {
  feed_usage();
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "status-window");
  ASSERT_TRUE(until([&] { return std::holds_alternative<ShareFound>(w().local_share); }))
      << share->log();
  std::string host = std::get<ShareFound>(w().local_share).share.version.hostname;
  ASSERT_TRUE(until([&] { return h->text_of("status-machine").find(host) != std::string::npos; }))
      << bar();
  ASSERT_TRUE(until([&] { return h->text_of("status-metrics").starts_with("mem "); }, 30s))
      << bar();
  // The plan usage of the share's report.
  ASSERT_TRUE(until([&] { return h->find("status-usage-chip-0") != nullptr; }, 30s)) << bar();
  std::string chip = h->text_of("status-usage-chip-0");
  EXPECT_NE(chip.find("30%"), std::string::npos) << chip;
  EXPECT_NE(chip.find("97%"), std::string::npos) << chip;
  EXPECT_NEAR(h->bounds_of("status-usage-chip-0-fill")->size.width, 31.04f, 0.01f);
  EXPECT_FALSE(h->find("status-guard")) << "the guard is off";
  auto bar_box = h->bounds_of("status-bar");
  ASSERT_TRUE(bar_box);
  EXPECT_EQ(bar_box->origin.y + bar_box->size.height, window->viewport().height)
      << "along the bottom edge, under a terminal tab too";

  // The pop-up, and a press beside it.
  ASSERT_TRUE(h->click("status-usage"));
  h->draw();
  ASSERT_TRUE(h->find("status-pop"));
  EXPECT_NE(h->text_of("pop-machine-0").find(host), std::string::npos);
  h->click_at({640, 300});
  h->draw();
  EXPECT_FALSE(h->find("status-pop"));

  // Resting on the memory item shows what it is.
  h->move_to(h->bounds_of("status-metrics")->center());
  ASSERT_TRUE(until([&] { return !h->shown_tooltip().empty(); }));
  EXPECT_EQ(h->shown_tooltip(),
            "Memory and swap now; swap over the last ten minutes. Click for Metrics");

  // The memory item opens the Metrics tab: reading, then the panels once
  // the share holds two samples, and its terminal slots.
  ASSERT_TRUE(h->click("status-metrics"));
  ASSERT_TRUE(until([&] { return h->find("metrics-title") != nullptr; }));
  EXPECT_EQ(h->text_of("metrics-title"), host + " · last 10 minutes");
  ASSERT_TRUE(until([&] { return h->find("metrics-memory") != nullptr; }, 40s))
      << h->text_of("metrics");
  EXPECT_NE(h->text_of("metrics-memory-caption").find(" of "), std::string::npos);
  ASSERT_TRUE(until([&] { return h->find("metrics-terminals") != nullptr; }, 20s));
  EXPECT_TRUE(h->text_of("metrics-slots").starts_with("PTY ")) << h->text_of("metrics-slots");
  // A second click on the item brings the same tab forward.
  size_t tabs = w().tabs.size();
  ASSERT_TRUE(h->click("status-metrics"));
  h->draw();
  EXPECT_EQ(w().tabs.size(), tabs);

  // The sidebar's Documents button opens this machine's documents; its
  // Metrics button brings the Metrics tab back.
  ASSERT_TRUE(until([&] { return h->find("docs-local") != nullptr; }));
  ASSERT_TRUE(h->click("docs-local"));
  ASSERT_TRUE(until([&] {
    return w().active && std::holds_alternative<kinds::Docs>(w().tabs[*w().active].key);
  }));
  EXPECT_EQ(w().tabs.size(), tabs + 1);
  ASSERT_TRUE(h->click("metrics-local"));
  h->draw();
  ASSERT_TRUE(w().active);
  EXPECT_TRUE(std::holds_alternative<kinds::Metrics>(w().tabs[*w().active].key));
  EXPECT_EQ(w().tabs.size(), tabs + 1);
}

TEST_F(StatusWindow, TheGhostsTabOfAShareThatCannotListThem) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_TRUE(until([&] { return std::holds_alternative<ShareFound>(w().local_share); }));
  update([](Workspace& x, Workspace::Cx& c) { x.open_view_tab(kinds::Ghosts{LocalTarget{}}, c); });
  ASSERT_TRUE(until([&] { return h->find("ghost-status-text") != nullptr; }, 20s))
      << h->text_of("ghosts");
  EXPECT_EQ(h->text_of("ghost-status-text"), "Couldn't check for ghost shells.");
  EXPECT_NE(h->text_of("ghost-title").find("Ghost shells · "), std::string::npos);
  // The bar along the window's bottom edge, under the tab's content.
  auto bar = h->bounds_of("status-bar");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->origin.y + bar->size.height, window->viewport().height);
  EXPECT_EQ(bar->size.height, 26);
  EXPECT_LE(h->bounds_of("ghosts")->origin.y + h->bounds_of("ghosts")->size.height, bar->origin.y);
}

TEST_F(StatusWindow, TheSettingsSwitchTurnsTheGuardOn) {
  // No poll: its usage refresh of a signed-out window mirrors no guard.
  tune = [](WorkspaceOptions& o) { o.poll_period = std::chrono::hours(1); };
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_TRUE(until([&] { return std::holds_alternative<ShareFound>(w().local_share); }));
  ASSERT_EQ(call("GET", "/api/usage/guard")["on"], false);
  // The guard as the usage refresh of a signed-in window mirrors it.
  core::ShareClient client =
      core::loopback_client(std::get<ShareFound>(w().local_share).share.record);
  settings::set_local_guard(app, records::Guard{.on = false}, client);
  // Tall enough for the whole page.
  window->resize({1280, 2400});
  update([](Workspace& x, Workspace::Cx& c) { x.open_settings(c); });
  ASSERT_TRUE(until([&] { return h->find("usage-guard") != nullptr; }));
  ASSERT_TRUE(h->click("usage-guard"));
  EXPECT_TRUE(settings::local_guard(app).busy);
  ASSERT_TRUE(until([&] { return !settings::local_guard(app).busy; }));
  EXPECT_FALSE(settings::local_guard(app).error) << *settings::local_guard(app).error;
  // The next report of the share has it on.
  EXPECT_EQ(call("GET", "/api/usage")["guard"]["on"], true) << call("GET", "/api/usage");
  // The bar shows the guard item of a report that is on.
  settings::set_local_guard(app, records::Guard{.on = true}, client);
  ASSERT_TRUE(until([&] { return h->find("status-guard") != nullptr; }));
  EXPECT_EQ(h->text_of("status-guard"), "guard: nothing guarded");
  // With the usage pop-up open, the guard item closes it and shows Settings.
  update([](Workspace& x, Workspace::Cx& c) { x.activate_tab(0, c); });
  ASSERT_FALSE(std::holds_alternative<kinds::Settings>(w().tabs[0].key));
  ASSERT_TRUE(h->click("status-usage"));
  h->draw();
  ASSERT_TRUE(h->find("status-pop"));
  ASSERT_TRUE(h->click("status-guard"));
  h->draw();
  EXPECT_FALSE(h->find("status-pop"));
  ASSERT_TRUE(w().active);
  EXPECT_TRUE(std::holds_alternative<kinds::Settings>(w().tabs[*w().active].key));
}

// A coordinator's window with two workers, tagged as qv's orchestration
// verbs tag them: the chart over the pane lists three rows; its corner
// button goes round in four clicks; its header folds the window's charts.
TEST_F(StatusWindow, TheAgentsChartOverACoordinatorsPane) {
  std::string config = share->user_home / "claude-config";
  ASSERT_TRUE(base::make_dirs(config, 0700));
  auto claude = [&](const std::string& name, const std::string& session) {
    std::string id = share->tmux(
        {"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", name, "-c", share->user_home.path(),
         "-t", "=main:",
         "exec env QV_BIN=" + base::testing::program("qv-dev") +
             " QUORVEL_HOME=" + share->home.path() + " CLAUDE_CONFIG_DIR=" + config +
             " FAKE_CLAUDE_SESSION=" + session + " " + base::testing::program("fakes/claude")});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  };
  // The coordinator in the session's first window, which the pane shows.
  std::string lead = share->tmux({"display-message", "-p", "-t", "=main:0", "#{pane_id}"});
  while (!lead.empty() && lead.back() == '\n') lead.pop_back();
  share->tmux({"respawn-pane", "-k", "-t", lead, "-c", share->user_home.path(),
               "exec env QV_BIN=" + base::testing::program("qv-dev") +
                   " QUORVEL_HOME=" + share->home.path() + " CLAUDE_CONFIG_DIR=" + config +
                   " FAKE_CLAUDE_SESSION=11111111-2222-3333-4444-000000000001 " +
                   base::testing::program("fakes/claude")});
  std::string one = claude("one", "11111111-2222-3333-4444-000000000002");
  std::string two = claude("two", "11111111-2222-3333-4444-000000000003");
  auto tag = [&](const std::string& pane, std::vector<std::pair<std::string, std::string>> tags) {
    for (const auto& [k, v] : tags) share->tmux({"set-option", "-p", "-t", pane, k, v});
  };
  tag(lead, {{"@qv-run", "r-1"}, {"@qv-in-run", "r-1"}, {"@qv-role", "coordinator"}});
  tag(one, {{"@qv-run", "r-1"}, {"@qv-parent", lead}, {"@qv-role", "worker"}});
  tag(two, {{"@qv-run", "r-1"}, {"@qv-parent", lead}, {"@qv-role", "worker"}});

  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "status-agents-chart");
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  uint32_t pane = tab0()->panes[0].id;
  std::string chart = "chart-" + std::to_string(pane);
  auto graph_text = [&] {
    auto g = w().session_agents_summary(LocalTarget{}, "main");
    if (!g) return std::string("none");
    std::string out;
    for (const auto& n : g->nodes)
      out += n.id + " " + n.kind + " w" + std::to_string(n.window.value_or(-1)) + " p=" + n.parent +
             " s=" + n.session + "\n";
    for (const auto& e : g->edges) out += e.from + "->" + e.to + " " + e.kind + "\n";
    std::string wins;
    for (const auto& wi : tab0()->panes[0].windows)
      wins += std::to_string(wi.index) + (wi.active ? "*" : "") + " ";
    return out + "windows " + wins;
  };
  ASSERT_TRUE(until([&] { return h->find(chart) != nullptr; }, 60s)) << graph_text();
  EXPECT_EQ(h->text_of("chart-title-" + std::to_string(pane)), "Agents · 3");
  EXPECT_TRUE(h->find(chart + "-2"));
  EXPECT_NE(h->text_of(chart + "-0").find("coordinator"), std::string::npos);

  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(h->click("chart-move-" + std::to_string(pane)));
    h->draw();
  }
  EXPECT_EQ(settings::settings(app).agent_chart_corner, core::ChartCorner::TopRight);
  EXPECT_FALSE(w().chart_folded) << "the corner button does not fold";
  ASSERT_TRUE(h->click("chart-head-" + std::to_string(pane)));
  h->draw();
  EXPECT_TRUE(w().chart_folded);
  EXPECT_FALSE(h->find(chart + "-0")) << "folded to its header";
  EXPECT_TRUE(h->find(chart));
}

}  // namespace
}  // namespace desktop::workspace
