// The status views in a window, headless, against a real share (temporary
// HOME and QUORVEL_HOME, private tmux): the bar's machine, memory and plan
// usage, the Metrics tab opened from it with the share's terminal slots
// and kept in tabs.json, the Ghosts tab of a share that cannot list ghost
// shells, the usage guard turned on from the Settings page, and the agents
// chart over a coordinator's panes with workers started by qv's verbs.
#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "desktop/core/account/auth.h"
#include "desktop/core/local/local.h"
#include "desktop/core/share/api.h"
#include "desktop/settings/apply.h"
#include "desktop/settings/usage_guard.h"
#include "desktop/status/status_bar.h"
#include "desktop/status/tab.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/theme/actions.h"
#include "desktop/theme/palette.h"
#include "desktop/vault/recent_vaults.h"
#include "desktop/workspace/known_machines.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/view_tabs_host.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_agents.h"
#include "desktop/workspace/window_fixture.h"
#include "desktop/workspace/window_share.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace_testing.h"
#include "tests/agents_api.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/identity_provider.h"
#include "tests/orch_verbs_fixture.h"

namespace desktop::workspace {
namespace {

using namespace window_testing;
using namespace std::chrono_literals;
using nlohmann::json;
namespace ws = theme::workspace;

// A tab of the key opened through the view tabs' part, and its answer of a
// session's graph merged with the other machines' agents.
void open_tab(WindowRig& rig, const TabKind& kind) {
  rig.update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::in_view_tabs(x, c,
                                 [&](ViewTabs& v, ViewTabsHost& h) { v.open_view_tab(h, kind); });
  });
}
std::optional<records::Graph> agents_summary(WindowRig& rig, const std::string& session) {
  std::optional<records::Graph> graph;
  rig.update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::in_view_tabs(x, c, [&](ViewTabs& v, ViewTabsHost& h) {
      graph = v.session_agents_summary(h, LocalTarget{}, session);
    });
  });
  return graph;
}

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
  ASSERT_TRUE(until([&] {
    return std::holds_alternative<ShareFound>(WorkspaceProbe::local_share(w()));
  })) << share->log();
  std::string host = std::get<ShareFound>(WorkspaceProbe::local_share(w())).share.version.hostname;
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
  size_t tabs = WorkspaceProbe::tabs(w()).size();
  ASSERT_TRUE(h->click("status-metrics"));
  h->draw();
  EXPECT_EQ(WorkspaceProbe::tabs(w()).size(), tabs);

  // The sidebar's Documents button opens this machine's documents (the
  // share's vault page is left out here: the vault page tests click "Doc");
  // its Metrics button brings the Metrics tab back.
  std::error_code gone;
  std::filesystem::remove(base::join(vault::machine_vault_dir(), ".qv/index.json"), gone);
  update([](Workspace& x, Workspace::Cx& cx) {
    if (const auto* f = std::get_if<ShareFound>(&WorkspaceProbe::local_share(x))) {
      core::LocalShare share = f->share;
      share.version.vault = 0;
      WorkspaceProbe::set_found_share(x, std::move(share));
    }
    cx.notify();
  });
  ASSERT_TRUE(until([&] { return h->find("docs-local") != nullptr; }));
  // Each click also selects its mode on the machine's switch (Agents until
  // one is picked).
  auto selected = [&](const char* id) {
    ui::Element* e = h->find(id);
    return e && e->style.background == std::optional<ui::Hsla>(theme::app_palette(app).selection);
  };
  EXPECT_TRUE(selected("agents-local"));
  ASSERT_TRUE(h->click("docs-local"));
  ASSERT_TRUE(until([&] {
    return WorkspaceProbe::active(w()) &&
           std::holds_alternative<kinds::Docs>(
               *WorkspaceProbe::tabs(w())[*WorkspaceProbe::active(w())].key);
  }));
  EXPECT_EQ(WorkspaceProbe::tabs(w()).size(), tabs + 1);
  EXPECT_TRUE(until([&] { return selected("docs-local") && !selected("agents-local"); }));
  ASSERT_TRUE(h->click("metrics-local"));
  h->draw();
  ASSERT_TRUE(WorkspaceProbe::active(w()));
  EXPECT_TRUE(std::holds_alternative<kinds::Metrics>(
      *WorkspaceProbe::tabs(w())[*WorkspaceProbe::active(w())].key));
  EXPECT_EQ(WorkspaceProbe::tabs(w()).size(), tabs + 1);
  EXPECT_TRUE(until([&] { return selected("metrics-local") && !selected("docs-local"); }));
}

TEST_F(StatusWindow, TheGhostsTabOfAShareThatCannotListThem) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_TRUE(
      until([&] { return std::holds_alternative<ShareFound>(WorkspaceProbe::local_share(w())); }));
  open_tab(*this, kinds::Ghosts{LocalTarget{}});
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

// A Metrics tab is kept in tabs.json, so Reopen Tab and the next start
// bring it back; a Ghosts tab has no saved form and comes back neither way.
TEST_F(StatusWindow, TheMetricsTabComesBackAndTheGhostsTabDoesNot) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_TRUE(
      until([&] { return std::holds_alternative<ShareFound>(WorkspaceProbe::local_share(w())); }));
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  auto index_of = [&](auto kind) -> std::optional<size_t> {
    for (size_t i = 0; i < WorkspaceProbe::tabs(w()).size(); ++i)
      if (std::holds_alternative<decltype(kind)>(*WorkspaceProbe::tabs(w())[i].key)) return i;
    return std::nullopt;
  };
  auto saved_kinds = [&] {
    auto saved = load_tabs_file();
    if (!saved) return std::string("none");
    std::string out;
    for (const auto& t : saved->tabs) {
      if (std::holds_alternative<SavedTermTab>(t)) out += "term ";
      if (const auto* m = std::get_if<SavedMetricsTab>(&t))
        out += is_local(m->target) ? "metrics(local) " : "metrics(other) ";
    }
    return out + "active " + (saved->active ? std::to_string(*saved->active) : "none");
  };
  open_tab(*this, kinds::Metrics{LocalTarget{}});
  open_tab(*this, kinds::Ghosts{LocalTarget{}});
  h->draw();
  ASSERT_TRUE(index_of(kinds::Metrics{}) && index_of(kinds::Ghosts{}));
  // The Ghosts tab is active: the saved tab before it stands for it.
  ASSERT_TRUE(until([&] { return saved_kinds() == "term metrics(local) active 1"; }))
      << saved_kinds();

  // Closed, the Metrics tab is among the closed tabs; the Ghosts tab is not.
  h->draw();
  ASSERT_TRUE(h->click(fmt::format("close-tab-{}", *index_of(kinds::Ghosts{}))));
  h->draw();
  ASSERT_TRUE(h->click(fmt::format("close-tab-{}", *index_of(kinds::Metrics{}))));
  h->draw();
  ASSERT_EQ(WorkspaceProbe::closed_tabs(w()).size(), 1u);
  EXPECT_TRUE(std::holds_alternative<SavedMetricsTab>(WorkspaceProbe::closed_tabs(w()).back()));
  ASSERT_TRUE(until([&] { return saved_kinds() == "term active 0"; })) << saved_kinds();
  ASSERT_TRUE(h->dispatch(theme::workspace::ReopenTab{}));
  ASSERT_TRUE(until([&] { return index_of(kinds::Metrics{}).has_value(); }));
  EXPECT_EQ(WorkspaceProbe::active(w()), index_of(kinds::Metrics{}));
  ASSERT_TRUE(until([&] { return h->find("metrics-title") != nullptr; }));
  EXPECT_TRUE(WorkspaceProbe::closed_tabs(w()).empty());
  ASSERT_TRUE(h->dispatch(theme::workspace::ReopenTab{}));
  h->draw();
  EXPECT_FALSE(index_of(kinds::Ghosts{})) << "nothing brings a Ghosts tab back";
  ASSERT_TRUE(until([&] { return saved_kinds() == "term metrics(local) active 1"; }))
      << saved_kinds();

  // The next window opens it again, active as it was, reading the share.
  close_window();
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_TRUE(until([&] { return index_of(kinds::Metrics{}).has_value(); }, 40s)) << share->log();
  EXPECT_EQ(WorkspaceProbe::tabs(w()).size(), 2u);
  EXPECT_EQ(WorkspaceProbe::active(w()), index_of(kinds::Metrics{}));
  ASSERT_TRUE(until([&] { return h->find("metrics-title") != nullptr; }));
  std::string host = std::get<ShareFound>(WorkspaceProbe::local_share(w())).share.version.hostname;
  EXPECT_EQ(h->text_of("metrics-title"), host + " · last 10 minutes");
}

// A pane whose machine has no free terminal: the panel's "Review ghost
// shells" opens the Ghosts tab of the pane's machine.
TEST_F(StatusWindow, ThePanelOfAPaneWithoutATerminalOpensItsGhosts) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  // Once connected, so that the session's own status does not replace the
  // one set here.
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty() && tab0()->panes[0].connected; }))
      << share->log();
  tab0()->panes[0].terminal.update(app, [](terminal::TerminalView& tv, auto& cx) {
    tv.session().shared()->set_status(terminal::SessionStatus::no_free_pty());
    cx.notify();
  });
  ASSERT_TRUE(until([&] { return h->find("no-pty-review") != nullptr; }))
      << "without the machine's counts the review is offered";
  ASSERT_TRUE(h->click("no-pty-review"));
  ASSERT_TRUE(until([&] {
    return WorkspaceProbe::active(w()) &&
           view_of<status::GhostsTab>(WorkspaceProbe::tabs(w())[*WorkspaceProbe::active(w())]);
  }));
  const auto* k =
      std::get_if<kinds::Ghosts>(&*WorkspaceProbe::tabs(w())[*WorkspaceProbe::active(w())].key);
  ASSERT_TRUE(k);
  EXPECT_TRUE(is_local(k->target));
  ASSERT_TRUE(until([&] { return h->find("ghost-status-text") != nullptr; }, 20s));
  // Again from the pane: the same tab comes forward.
  size_t tabs = WorkspaceProbe::tabs(w()).size();
  h->draw();
  ASSERT_TRUE(h->click("tab-0"));
  ASSERT_TRUE(until([&] { return h->find("no-pty-review") != nullptr; }));
  ASSERT_TRUE(h->click("no-pty-review"));
  h->draw();
  EXPECT_EQ(WorkspaceProbe::tabs(w()).size(), tabs);
  EXPECT_TRUE(view_of<status::GhostsTab>(WorkspaceProbe::tabs(w())[*WorkspaceProbe::active(w())]));
}

TEST_F(StatusWindow, TheSettingsSwitchTurnsTheGuardOn) {
  // No poll: its usage refresh of a signed-out window mirrors no guard.
  tune = [](WorkspaceOptions& o) { o.poll_period = std::chrono::hours(1); };
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_TRUE(
      until([&] { return std::holds_alternative<ShareFound>(WorkspaceProbe::local_share(w())); }));
  ASSERT_EQ(call("GET", "/api/usage/guard")["on"], false);
  // The guard as the usage refresh of a signed-in window mirrors it.
  core::ShareClient client =
      core::loopback_client(std::get<ShareFound>(WorkspaceProbe::local_share(w())).share.record);
  settings::set_local_guard(app, records::Guard{.on = false}, client);
  // Tall enough for the whole page.
  window->resize({1280, 2400});
  ASSERT_TRUE(h->dispatch(ws::OpenSettings{}));
  ASSERT_TRUE(until([&] { return h->find("usage-guard") != nullptr; }));
  ASSERT_TRUE(h->click("usage-guard"));
  // The request is out, or already answered with the guard on.
  {
    const auto& g = settings::local_guard(app);
    EXPECT_TRUE(g.busy || (g.guard && g.guard->on));
  }
  ASSERT_TRUE(until([&] { return !settings::local_guard(app).busy; }));
  EXPECT_FALSE(settings::local_guard(app).error) << *settings::local_guard(app).error;
  // The next report of the share has it on.
  EXPECT_EQ(call("GET", "/api/usage")["guard"]["on"], true) << call("GET", "/api/usage");
  // The bar shows the guard item of a report that is on.
  settings::set_local_guard(app, records::Guard{.on = true}, client);
  ASSERT_TRUE(until([&] { return h->find("status-guard") != nullptr; }));
  EXPECT_EQ(h->text_of("status-guard"), "guard: nothing guarded");
  // With the usage pop-up open, the guard item closes it and shows Settings.
  h->draw();
  ASSERT_TRUE(h->click("tab-0"));
  ASSERT_FALSE(std::holds_alternative<kinds::Settings>(*WorkspaceProbe::tabs(w())[0].key));
  ASSERT_TRUE(h->click("status-usage"));
  h->draw();
  ASSERT_TRUE(h->find("status-pop"));
  ASSERT_TRUE(h->click("status-guard"));
  h->draw();
  EXPECT_FALSE(h->find("status-pop"));
  ASSERT_TRUE(WorkspaceProbe::active(w()));
  EXPECT_TRUE(std::holds_alternative<kinds::Settings>(
      *WorkspaceProbe::tabs(w())[*WorkspaceProbe::active(w())].key));
}

// Signed in, the window's own usage refresh mirrors the share's guard: the
// switch turns it on (a second click while the first is out changes
// nothing; the mirror's own test counts the requests) and the next report
// puts the guard item in the bar, which opens the Settings tab.
TEST_F(StatusWindow, TheGuardItemFollowsTheSharesReportWhileSignedIn) {
  feed_usage();
  qvtest::FakeIdentityProvider idp;
  qvtest::FakeControlPlane cp(&idp);
  base::testing::ScopedEnv issuer("QUORVEL_ISSUER", idp.issuer());
  base::testing::ScopedEnv control("QUORVEL_CONTROL", cp.address());
  auto t = idp.issue("user-1", "ada@example.com", 3 * 3600);
  put(share->home / "auth.json", json{{"accessToken", t.access},
                                      {"refreshToken", t.refresh},
                                      {"expiresAt", core::wall_ms() + 3 * 3600'000},
                                      {"subject", "user-1"},
                                      {"email", "ada@example.com"}}
                                     .dump());
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "status-guard-signed-in");
  ASSERT_TRUE(until([&] { return WorkspaceProbe::account(w()).label().has_value(); }))
      << share->log();
  ASSERT_TRUE(until([&] {
    const auto& g = settings::local_guard(app).guard;
    return g && !g->on;
  })) << "the share's report, guard off";
  EXPECT_FALSE(h->find("status-guard"));

  window->resize({1280, 2400});
  ASSERT_TRUE(h->dispatch(ws::OpenSettings{}));
  ASSERT_TRUE(until([&] { return h->find("usage-guard") != nullptr; }));
  ASSERT_TRUE(h->click("usage-guard"));
  // The request is out, or already answered with the guard on; while it is
  // out, a second click is dropped (once answered, a click would turn the
  // guard off again, which is not what this checks).
  {
    const auto& g = settings::local_guard(app);
    EXPECT_TRUE(g.busy || (g.guard && g.guard->on));
    if (g.busy) {
      ASSERT_TRUE(h->click("usage-guard")) << "dropped while the first is out";
    }
  }
  ASSERT_TRUE(until([&] { return !settings::local_guard(app).busy; }));
  EXPECT_FALSE(settings::local_guard(app).error) << *settings::local_guard(app).error;
  ASSERT_TRUE(settings::local_guard(app).guard);
  EXPECT_TRUE(settings::local_guard(app).guard->on) << "the second click did not turn it off";
  EXPECT_EQ(call("GET", "/api/usage")["guard"]["on"], true);
  // The bar's item, from the next report of the window's own refresh.
  ASSERT_TRUE(until([&] { return h->find("status-guard") != nullptr; }, 30s)) << bar();
  EXPECT_TRUE(h->text_of("status-guard").starts_with("guard")) << h->text_of("status-guard");
  h->draw();
  ASSERT_TRUE(h->click("tab-0"));
  ASSERT_TRUE(h->click("status-guard"));
  h->draw();
  ASSERT_TRUE(WorkspaceProbe::active(w()));
  EXPECT_TRUE(std::holds_alternative<kinds::Settings>(
      *WorkspaceProbe::tabs(w())[*WorkspaceProbe::active(w())].key))
      << "the guard item opens the Settings tab";
}

// The pop-up's machines, from a window that looks for no share: this
// machine first, then the account's machines that are up and reachable,
// this machine's own entry left out once its slug is known.
struct StatusPopup : ::testing::Test {
  base::testing::TempDir home;
  base::testing::ScopedEnv env{"QUORVEL_HOME", home.path()};
  base::testing::ScopedEnv no_control{"QUORVEL_CONTROL", "http://127.0.0.1:1"};
  ui::App app;
  ui::Entity<Workspace> root;

  void SetUp() override {
    ui::kit::init(app);
    app.update([](ui::App& a) { settings::install_settings(a, core::default_settings()); });
    auto win = ui::Window::open(app, {});
    ASSERT_TRUE(win.has_value());
    WorkspaceOptions opts;
    opts.find_share = false;
    opts.poll_period = std::chrono::hours(1);
    opts.connector_for = [](const SavedTarget&) {
      return [](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
        co_return std::unexpected(base::Error("no share in this test"));
      };
    };
    root = Workspace::open(**win, opts);
    (*win)->set_root(root);
  }
  std::vector<std::string> popup() {
    std::vector<std::string> names;
    root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
      WorkspaceProbe::open_usage_popup(ws);
      for (const auto& c : WorkspaceProbe::status_bar_input(ws, cx).popup) names.push_back(c.name);
    });
    return names;
  }
};

TEST_F(StatusPopup, ThisMachineFirstThenTheReachableOnes) {
  const std::string self = WorkspaceProbe::machines(root.read(app)).this_machine_name();
  EXPECT_EQ(popup(), std::vector<std::string>{self}) << "no account machines";
  auto machine = [](std::string slug, bool online, std::string state, std::string tunnel = "") {
    records::Machine m;
    m.slug = slug;
    m.name = slug;
    m.online = online;
    m.status.state = std::move(state);
    m.status.tunnel = std::move(tunnel);
    return m;
  };
  root.update(app, [&](Workspace& ws, Workspace::Cx&) {
    WorkspaceProbe::account(ws).set_machines(
        {machine("me", true, "online"), machine("box", true, "online"),
         machine("cut", true, "online", "down"), machine("eve", true, ""),
         machine("off", false, "offline")});
  });
  EXPECT_EQ(popup(), (std::vector<std::string>{self, "me", "box", "eve"}))
      << "this machine's slug unknown: its account entry is listed too";
  root.update(app, [&](Workspace& ws, Workspace::Cx&) {
    core::LocalShare share;
    share.version.slug = "me";
    WorkspaceProbe::set_found_share(ws, std::move(share));
  });
  std::vector<std::string> known = popup();
  ASSERT_EQ(known.size(), 3u) << "listed once";
  EXPECT_EQ(known[0], WorkspaceProbe::machines(root.read(app)).this_machine_name());
  EXPECT_EQ((std::vector<std::string>{known[1], known[2]}),
            (std::vector<std::string>{"box", "eve"}));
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
    auto g = agents_summary(*this, "main");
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
  // The share finds the agents one by one; the chart counts them as they come.
  std::string title = "chart-title-" + std::to_string(pane);
  EXPECT_TRUE(until([&] { return h->text_of(title) == "Agents · 3"; }, 60s))
      << h->text_of(title) << "\n"
      << graph_text();
  EXPECT_TRUE(h->find(chart + "-2"));
  EXPECT_NE(h->text_of(chart + "-0").find("coordinator"), std::string::npos);

  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(h->click("chart-move-" + std::to_string(pane)));
    h->draw();
  }
  EXPECT_EQ(settings::settings(app).agent_chart_corner, core::ChartCorner::TopRight);
  EXPECT_FALSE(WorkspaceProbe::view_tabs(w()).chart_folded()) << "the corner button does not fold";
  ASSERT_TRUE(h->click("chart-head-" + std::to_string(pane)));
  h->draw();
  EXPECT_TRUE(WorkspaceProbe::view_tabs(w()).chart_folded());
  EXPECT_FALSE(h->find(chart + "-0")) << "folded to its header";
  EXPECT_TRUE(h->find(chart));
}

// A coordinator with two workers that `qv worker start` started from it,
// in the window the session shows.
class StatusChart : public qv::testing::OrchVerbs, protected WindowRig {
 protected:
  std::optional<base::testing::ScopedEnv> home;
  ui::Window* other = nullptr;
  ui::Entity<Workspace> other_root;
  std::unique_ptr<ui::testing::Harness> other_h;

  void SetUp() override {
    OrchVerbs::SetUp();
    // The window finds the share by its record, and opens its session.
    json rec = {{"pid", share.pid},
                {"port", share.port},
                {"token", qv::testing::kOrchToken},
                {"session", "default"},
                {"url", "http://127.0.0.1:" + std::to_string(share.port)}};
    ASSERT_TRUE(base::write_file(share.home / "agent.json", rec.dump(), 0600));
    home.emplace("QUORVEL_HOME", share.home.path());
    tune = [](WorkspaceOptions& o) { o.poll_period = 150ms; };
  }
  void TearDown() override {
    other_h.reset();
    other_root = {};
    if (other) other->close();
    close_window();
  }
  // A second window of the application on the same session.
  void open_other() {
    ui::WindowOptions o;
    o.bounds = {{0, 0}, {1280, 800}};
    auto win = ui::Window::open(app, o);
    ASSERT_TRUE(win.has_value()) << win.error().text();
    other = *win;
    other->resize({1280, 800});
    WorkspaceOptions opts;
    opts.poll_period = 150ms;
    opts.shell.program = "/bin/sh";
    opts.shell.env = {{"HOME", shell_home.path()}, {"PS1", "$ "}, {"ENV", ""}};
    opts.skills_check = false;
    other_root = Workspace::open(*other, opts);
    other->set_root(other_root);
    other_h = std::make_unique<ui::testing::Harness>(*other);
    other_h->draw();
  }
  bool shows_window(const TermPane& p, int64_t index) {
    for (const auto& win : p.windows)
      if (win.active) return win.index == index;
    return false;
  }
};

TEST_F(StatusChart, TheCoordinatorsPanesListItsWorkersAndFoldTogether) {
  // The coordinator in the session's first window, which a new view shows.
  std::string lead = share.tmux({"display-message", "-p", "-t", "=default:0", "#{pane_id}"});
  while (!lead.empty() && lead.back() == '\n') lead.pop_back();
  share.tmux({"set-option", "-p", "-t", lead, "remain-on-exit", "on"});
  for (const char* task : {"# Fix the login\n", "# Write the tests\n"}) {
    auto got =
        qv(lead, {"worker", "start", "--agent", "claude", "--task", taskFile(task), "--json"}, "",
           {}, scratch.path());
    ASSERT_EQ(got.status, 0) << got.all() << share.log();
  }
  becomeAgent(lead);
  ASSERT_TRUE(agentIs(lead, "idle")) << agents().dump();
  const int64_t lead_window = 0;

  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "status-chart-verbs");
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share.log();
  const uint32_t first = tab0()->panes[0].id;
  const std::string chart = "chart-" + std::to_string(first);
  auto graph_text = [&] {
    auto g = agents_summary(*this, "default");
    if (!g) return std::string("no graph");
    std::string out;
    for (const auto& n : g->nodes)
      out += n.id + " " + n.kind + " w" + std::to_string(n.window.value_or(-1)) + "\n";
    for (const auto& e : g->edges) out += e.from + "->" + e.to + "\n";
    return out;
  };
  ASSERT_TRUE(until([&] { return h->find(chart) != nullptr; }, 60s))
      << "the pane shows window " << lead_window << ": "
      << shows_window(tab0()->panes[0], lead_window) << "\n"
      << graph_text();
  EXPECT_EQ(h->text_of("chart-title-" + std::to_string(first)), "Agents · 3");
  EXPECT_NE(h->text_of(chart + "-0").find("coordinator"), std::string::npos)
      << h->text_of(chart + "-0");
  // The workers one level down, each named by its window: the session's
  // graph links them by its edges, not by a parent's pane key.
  for (const char* row : {"-1", "-2"}) {
    std::string text = h->text_of(chart + row);
    EXPECT_TRUE(text.starts_with("\u2514")) << text;
    EXPECT_NE(text.find("window "), std::string::npos) << text;
  }
  EXPECT_FALSE(h->find(chart + "-3"));

  // The corner button goes round the four corners, the setting with it.
  const core::ChartCorner order[] = {core::ChartCorner::BottomRight, core::ChartCorner::BottomLeft,
                                     core::ChartCorner::TopLeft, core::ChartCorner::TopRight};
  for (auto corner : order) {
    ASSERT_TRUE(h->click("chart-move-" + std::to_string(first)));
    h->draw();
    EXPECT_EQ(settings::settings(app).agent_chart_corner, corner);
  }
  EXPECT_FALSE(WorkspaceProbe::view_tabs(w()).chart_folded()) << "the corner button does not fold";

  // A second pane of the tab on the same session, and a second window.
  update([](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::tab_part(x).split_pane(
        WorkspaceProbe::tabs_window(x), false,
        std::make_pair(SavedTarget(LocalTarget{}), std::string("default")), c);
  });
  ASSERT_TRUE(until([&] { return tab0()->panes.size() == 2; }));
  const uint32_t second = tab0()->panes[1].id;
  const std::string chart2 = "chart-" + std::to_string(second);
  ASSERT_TRUE(until([&] { return h->find(chart2 + "-2") != nullptr; }, 60s))
      << shows_window(tab0()->panes[1], lead_window);
  ASSERT_NO_FATAL_FAILURE(open_other());
  auto other_chart = [&]() -> std::string {
    const Workspace& o = other_root.read(app);
    if (WorkspaceProbe::tabs(o).empty() || WorkspaceProbe::tabs(o)[0].panes.empty()) return "";
    return "chart-" + std::to_string(WorkspaceProbe::tabs(o)[0].panes[0].id);
  };
  ASSERT_TRUE(other_h->run_until(
      [&] {
        other_h->draw();
        return !other_chart().empty();
      },
      60s));
  ASSERT_TRUE(other_h->run_until(
      [&] {
        other_h->draw();
        return other_h->find(other_chart() + "-2") != nullptr;
      },
      60s));

  // The header folds both charts of this window and none of the other's,
  // from the pane without focus too: its chart lies over the pane's veil.
  app.update([](ui::App& a) {
    settings::update_settings(a, [](core::Settings& x) { x.dim_inactive = true; });
  });
  h->draw();
  ASSERT_EQ(WorkspaceProbe::tabs(w())[0].focused, second);
  ASSERT_TRUE(h->find(fmt::format("pane-dim-{}", first))) << "the pane without focus is veiled";
  ASSERT_TRUE(h->click("chart-head-" + std::to_string(first)));
  h->draw();
  EXPECT_TRUE(WorkspaceProbe::view_tabs(w()).chart_folded());
  for (const auto& c : {chart, chart2}) {
    EXPECT_TRUE(h->find(c)) << c << " keeps its header";
    EXPECT_FALSE(h->find(c + "-0")) << c << " is folded";
  }
  EXPECT_EQ(h->text_of("chart-title-" + std::to_string(second)), "Agents · 3")
      << "the header counts the rows while folded";
  other_h->draw();
  EXPECT_FALSE(WorkspaceProbe::view_tabs(other_root.read(app)).chart_folded());
  EXPECT_TRUE(other_h->find(other_chart() + "-0")) << "the other window's chart stays open";
  // From the other pane's header, both open again.
  ASSERT_TRUE(h->click("chart-head-" + std::to_string(second)));
  h->draw();
  EXPECT_FALSE(WorkspaceProbe::view_tabs(w()).chart_folded());
  EXPECT_TRUE(h->find(chart + "-0"));
  EXPECT_TRUE(h->find(chart2 + "-0"));
}

}  // namespace
}  // namespace desktop::workspace
