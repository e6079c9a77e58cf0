// Machines' terminal-slot health: what the poll's check asks of a share by
// what its version offers, what it keeps, and what a terminal that found no
// free terminal shows, against stand-in shares that answer as told.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/fs.h"
#include "base/testing/http_fake.h"
#include "base/testing/testing.h"
#include "desktop/core/local/local.h"
#include "desktop/core/net/url.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace {
namespace {

using base::testing::CannedAnswer;
using base::testing::FakeRequest;
using namespace std::chrono_literals;

// A share whose version and health answers a test sets.
struct ToldShare {
  std::mutex mu;
  std::string version = R"({"version":"1.0.0","ptys":1})";
  int health_status = 200;
  std::string health = R"({"ptys":{"max":10,"used":9,"level":"warn"}})";
  // How long a health answer waits before it goes, and how many went.
  std::chrono::milliseconds health_hold{0};
  std::atomic<int> health_sent{0};
  base::testing::HttpFake http{[this](const FakeRequest& r) -> std::optional<std::string> {
    std::unique_lock lock(mu);
    if (r.target == "/api/version") return CannedAnswer(200, version, "application/json");
    if (r.target == "/api/health") {
      std::string answer = CannedAnswer(health_status, health, "application/json");
      auto hold = health_hold;
      lock.unlock();
      std::this_thread::sleep_for(hold);
      ++health_sent;
      return answer;
    }
    return CannedAnswer(404, "");
  }};
  void tell(std::string v, int status, std::string h) {
    std::lock_guard lock(mu);
    version = std::move(v);
    health_status = status;
    health = std::move(h);
  }
  size_t asked(std::string_view path) const {
    size_t n = 0;
    for (const auto& r : http.requests()) n += r.target == path;
    return n;
  }
  terminal::Connector connector() const {
    core::ShareClient client;
    client.auth = {core::ShareAuth::Kind::Token, "t"};
    client.base = *core::parse_url("http://127.0.0.1:" + std::to_string(http.port()));
    return [client](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
      co_return client;
    };
  }
};

terminal::Connector unreachable_share() {
  return [](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    co_return std::unexpected(base::Error("connection refused"));
  };
}

struct HealthWindow {
  base::testing::TempDir home;
  base::testing::ScopedEnv env{"QUORVEL_HOME", home.path()};
  ToldShare here, box, box_again;
  bool box_reachable = true;
  // box answers from another share (as after its share was started again).
  bool box_moved = false;
  ui::App app;
  std::optional<ui::Entity<Workspace>> root;
  std::unique_ptr<ui::testing::Harness> h;
  const RemoteTarget remote{"box", "box"};

  HealthWindow() {
    ui::kit::init(app);
    auto w = ui::Window::open(app, ui::WindowOptions{});
    EXPECT_TRUE(w.has_value());
    WorkspaceOptions opts;
    opts.find_share = false;
    opts.poll_period = std::chrono::hours(1);
    opts.connector_for = [](const SavedTarget&) { return unreachable_share(); };
    root = Workspace::open(**w, opts);
    (*w)->set_root(*root);
    h = std::make_unique<ui::testing::Harness>(**w);
    // The share's record stays readable, so the window keeps it as found.
    EXPECT_TRUE(base::write_file(home.path() + "/agent.json",
                                 nlohmann::json{{"port", here.http.port()}, {"token", "t"}}.dump(),
                                 0600));
    core::LocalShare found;
    found.record.port = static_cast<uint16_t>(here.http.port());
    found.record.token = "t";
    found.record.session = "main";
    root->update(app, [&](Workspace& ws, Workspace::Cx& cx) {
      WorkspaceProbe::cards_window(ws).finish_start(found, std::nullopt, cx);
      WorkspaceProbe::set_connector(ws, [this](const SavedTarget& t) {
        if (is_local(t)) return here.connector();
        if (!box_reachable) return unreachable_share();
        return box_moved ? box_again.connector() : box.connector();
      });
      WorkspaceProbe::tab_part(ws).split_pane(
          WorkspaceProbe::tabs_window(ws), false,
          std::make_pair(SavedTarget(remote), std::string("main")), cx);
    });
  }
  std::optional<records::Ptys> ptys_of(const SavedTarget& t) {
    for (const auto& m : WorkspaceProbe::machine_states(root->read(app)).all())
      if (m.target == t && m.health) return m.health->ptys;
    return std::nullopt;
  }
  static void check_in(Workspace& w, Workspace::Cx& cx) {
    WorkspaceProbe::machine_states(w).check_looked_at(WorkspaceProbe::machine_window(w), cx);
  }
  void check() { root->update(app, &HealthWindow::check_in); }
  uint32_t focused_id() { return WorkspaceProbe::tabs(root->read(app))[0].focused; }
};

TEST(MachineHealth, TheCheckAsksHealthOnlyOfASharesThatCountsTerminals) {
  HealthWindow t;
  ASSERT_EQ(WorkspaceProbe::tabs(t.root->read(t.app))[0].panes.size(), 2u);
  // The split's new pane (box) has the focus: both machines are checked.
  t.check();
  ASSERT_TRUE(t.h->run_until([&] { return t.ptys_of(LocalTarget{}) && t.ptys_of(t.remote); }));
  EXPECT_EQ(t.ptys_of(t.remote)->used, 9u);
  EXPECT_EQ(t.ptys_of(t.remote)->level, "warn");

  // Known versions are not asked again; health is.
  t.check();
  ASSERT_TRUE(t.h->run_until([&] { return t.box.asked("/api/health") == 2; }));
  EXPECT_EQ(t.box.asked("/api/version"), 1u);

  // A version without terminal counts: no health asked, the record goes
  // once the version is read again.
  t.box.tell(R"({"version":"1.0.1","ptys":0})", 200, "{}");
  t.root->update(t.app, [](Workspace& w, Workspace::Cx& cx) {
    WorkspaceProbe::machine_states(w).mark_versions_stale();
    HealthWindow::check_in(w, cx);
  });
  ASSERT_TRUE(t.h->run_until([&] { return !t.ptys_of(t.remote); }));
  EXPECT_EQ(t.box.asked("/api/health"), 2u);
  EXPECT_TRUE(t.ptys_of(LocalTarget{})) << "this machine keeps its own ";

  // A refused health answer removes the record too.
  t.here.tell(R"({"version":"1.0.0","ptys":1})", 500, "");
  t.check();
  ASSERT_TRUE(t.h->run_until([&] { return !t.ptys_of(LocalTarget{}); }));
}

// Checks run side by side: the answer of an earlier one that comes after a
// later one's is not taken over it.
TEST(MachineHealth, AnAnswerThatComesAfterALaterOnesIsDropped) {
  HealthWindow t;
  t.check();
  ASSERT_TRUE(t.h->run_until([&] { return t.ptys_of(t.remote).has_value(); }));
  // The next check's health answer is held; meanwhile box answers from a
  // share without counts, and that check's answer comes first.
  t.box.health_hold = 1500ms;
  t.check();
  ASSERT_TRUE(t.h->run_until([&] { return t.box.asked("/api/health") == 2; }));
  t.box_moved = true;
  t.box_again.tell(R"({"version":"1.0.1","ptys":0})", 200, "{}");
  t.root->update(t.app, [](Workspace& w, Workspace::Cx& cx) {
    WorkspaceProbe::machine_states(w).mark_versions_stale();
    HealthWindow::check_in(w, cx);
  });
  ASSERT_TRUE(t.h->run_until([&] { return !t.ptys_of(t.remote); }));
  // The held answer goes; the record stays as the later check left it.
  ASSERT_TRUE(t.h->run_until([&] { return t.box.health_sent == 2; }, 10s));
  EXPECT_FALSE(t.h->run_until([&] { return t.ptys_of(t.remote).has_value(); }, 1s))
      << "the earlier check's counts came back";
}

TEST(MachineHealth, AnUnreachableMachineKeepsItsVersionAndOnlyLookedAtMachinesKeepCounts) {
  HealthWindow t;
  t.check();
  ASSERT_TRUE(t.h->run_until([&] { return t.ptys_of(t.remote).has_value(); }));
  // Signed out: box's link fails; nothing of it changes.
  t.box_reachable = false;
  t.box.tell(R"({"version":"2.0.0","ptys":1})", 200, R"({"ptys":{"max":10,"used":1}})");
  t.root->update(t.app, [](Workspace& w, Workspace::Cx& cx) {
    WorkspaceProbe::machine_states(w).mark_versions_stale();
    HealthWindow::check_in(w, cx);
  });
  ASSERT_TRUE(t.h->run_until([&] { return t.here.asked("/api/version") == 2; }));
  t.h->run_for(50ms);
  ASSERT_TRUE(t.ptys_of(t.remote));
  EXPECT_EQ(t.ptys_of(t.remote)->used, 9u);
  for (const auto& m : WorkspaceProbe::machine_states(t.root->read(t.app)).all()) {
    if (m.target == SavedTarget(t.remote)) {
      EXPECT_EQ(m.version->version, "1.0.0");
    }
  }

  // The focus moves to this machine's pane: box is no longer looked at.
  t.root->update(t.app, [](Workspace& w, Workspace::Cx& cx) {
    WorkspaceProbe::tab_part(w).focus_pane(WorkspaceProbe::tabs_window(w),
                                           WorkspaceProbe::tabs(w)[0].panes[0].id, cx);
    HealthWindow::check_in(w, cx);
  });
  EXPECT_FALSE(t.ptys_of(t.remote)) << "pruned at once";
  EXPECT_TRUE(t.ptys_of(LocalTarget{}));
}

TEST(MachineHealth, ATerminalWithoutAFreeTerminalShowsItsMachinesCounts) {
  HealthWindow t;
  uint32_t pane = t.focused_id();
  auto context = [&]() -> std::optional<terminal::NoPtyContext> {
    for (const auto& p : WorkspaceProbe::tabs(t.root->read(t.app))[0].panes)
      if (p.id == pane) return p.terminal.read(t.app).no_pty_context();
    return std::nullopt;
  };
  auto run = [&] {
    t.root->update(t.app, [&](Workspace& w, Workspace::Cx& cx) {
      for (const auto& p : WorkspaceProbe::tabs(w)[0].panes)
        if (p.id == pane)
          WorkspaceProbe::machine_states(w).check_terminal_slots(WorkspaceProbe::machine_window(w),
                                                                 p, cx);
    });
  };

  // Counts: the view and the machine's record both hold them.
  run();
  ASSERT_TRUE(t.h->run_until([&] { return context().has_value(); }));
  EXPECT_EQ(context()->label, "box");
  ASSERT_TRUE(context()->ptys);
  EXPECT_EQ(context()->ptys->max, 10u);
  ASSERT_TRUE(t.ptys_of(t.remote));

  // A share that counts none: the view's record has no counts, the
  // machine's record stays.
  t.box.tell(R"({"version":"1.0.0","ptys":0})", 200, "{}");
  run();
  ASSERT_TRUE(t.h->run_until([&] { return context() && !context()->ptys; }));
  EXPECT_TRUE(t.ptys_of(t.remote));

  // The version cannot be read: nothing changes anywhere.
  t.box.tell(R"({"version":"1.0.0","ptys":1})", 200, R"({"ptys":{"max":12,"used":12}})");
  run();
  ASSERT_TRUE(t.h->run_until([&] { return context() && context()->ptys; }));
  size_t asked = t.box.asked("/api/version");
  t.box.tell("not json", 200, "{}");
  run();
  ASSERT_TRUE(t.h->run_until([&] { return t.box.asked("/api/version") == asked + 1; }));
  t.h->run_for(50ms);
  ASSERT_TRUE(context() && context()->ptys);
  EXPECT_EQ(context()->ptys->max, 12u);
  EXPECT_EQ(t.ptys_of(t.remote)->max, 12u);
}

}  // namespace
}  // namespace desktop::workspace
