// Fold keys of sessions, and folding through the window: the key goes to
// the settings file, a second toggle takes its first occurrence out, and a
// folded session toggled twice ends up last.
#include "desktop/workspace/session_fold.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/testing/http_fake.h"
#include "base/testing/testing.h"
#include "desktop/core/net/url.h"
#include "desktop/core/settings/settings_file.h"
#include "desktop/settings/apply.h"
#include "desktop/theme/actions.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/view_tabs_host.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace {
namespace {

using S = std::vector<std::string>;

TEST(SessionFold, Keys) {
  struct Case {
    SavedTarget target;
    std::string session, want;
  } cases[] = {
      {LocalTarget{}, "main", "local/main"},
      {LocalTarget{}, "my work", "local/my work"},
      {RemoteTarget{"build-box", "Build box"}, "main", "build-box/main"},
      // The slug, not the display name, which the user can change.
      {RemoteTarget{"laptop", "local"}, "x", "laptop/x"},
      {RemoteTarget{"pi", "Pi"}, "a/b", "pi/a/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session_fold_key(c.target, c.session), c.want) << c.want;
    EXPECT_TRUE(is_session_folded({"other", c.want}, c.target, c.session)) << c.want;
    EXPECT_FALSE(is_session_folded({"other"}, c.target, c.session)) << c.want;
  }
}

TEST(SessionFold, TogglesThroughTheSettings) {
  base::testing::TempDir home;
  base::testing::ScopedEnv env("QUORVEL_HOME", home.path());
  ui::App app;
  ui::kit::init(app);
  core::Settings start;
  start.folded_sessions = {"local/a", "build-box/main", "local/b"};
  settings::install_settings(app, start);
  ui::WindowOptions o;
  o.bounds = {{0, 0}, {800, 600}};
  auto w = ui::Window::open(app, o);
  ASSERT_TRUE(w.has_value());
  WorkspaceOptions opts;
  opts.find_share = false;
  opts.poll_period = std::chrono::hours(1);
  auto root = Workspace::open(**w, opts);
  (*w)->set_root(root);
  auto toggle = [&](const SavedTarget& t, const std::string& s) {
    root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
      WorkspaceProbe::poll(ws).toggle_session_fold(WorkspaceProbe::poll_window(ws), t, s, cx);
    });
    return settings::settings(app).folded_sessions;
  };
  RemoteTarget box{"build-box", "Build box"};
  struct Step {
    SavedTarget target;
    std::string session;
    S want;
  } steps[] = {
      // Folding appends the key; the machine's slug, not its name.
      {LocalTarget{}, "c", {"local/a", "build-box/main", "local/b", "local/c"}},
      // Opening takes it out: an open session toggled twice is as it was.
      {LocalTarget{}, "c", {"local/a", "build-box/main", "local/b"}},
      // A folded one toggled twice is folded again, its key now last.
      {box, "main", {"local/a", "local/b"}},
      {box, "main", {"local/a", "local/b", "build-box/main"}},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(toggle(s.target, s.session), s.want);
    EXPECT_EQ(core::load_settings().folded_sessions, s.want) << "saved in settings.json";
  }
  // ToggleSidebar (the strip's button, ctrl-shift-b) flips the saved
  // sidebarOpen, and leaves the folds as they are.
  ui::testing::Harness h(**w);
  bool open = settings::settings(app).sidebar_open;
  for (int i = 0; i < 2; ++i) {
    open = !open;
    ASSERT_TRUE(h.dispatch(theme::workspace::ToggleSidebar{}));
    EXPECT_EQ(settings::settings(app).sidebar_open, open);
    EXPECT_EQ(core::load_settings().sidebar_open, open);
  }
  EXPECT_EQ(core::load_settings().folded_sessions, steps[3].want);

  // RevealMachine (the Machines menu) opens the sidebar and unfolds the
  // machine named; a machine that is open stays so, the others' folds stay.
  settings::update_settings(app, [](core::Settings& s) {
    s.sidebar_open = false;
    s.folded_machines = {"local", "build-box", "pi"};
  });
  struct Reveal {
    std::string key;
    S folded;
  } reveals[] = {
      {"build-box", {"local", "pi"}},
      {"build-box", {"local", "pi"}},
      {"local", {"pi"}},
      {"laptop", {"pi"}},
  };
  for (const auto& r : reveals) {
    ASSERT_TRUE(h.dispatch(theme::workspace::RevealMachine(r.key))) << r.key;
    EXPECT_TRUE(settings::settings(app).sidebar_open) << r.key;
    EXPECT_EQ(settings::settings(app).folded_machines, r.folded) << r.key;
    EXPECT_EQ(core::load_settings().folded_machines, r.folded) << r.key;
  }
  (*w)->close();
}

// Opening a folded session of another machine asks that machine for its
// windows at once; folding asks nothing.
TEST(SessionFold, OpeningAnotherMachinesSessionReadsItsWindows) {
  base::testing::TempDir home;
  base::testing::ScopedEnv env("QUORVEL_HOME", home.path());
  std::mutex mu;
  std::vector<std::string> asked;
  base::testing::HttpFake box(
      [&](const base::testing::FakeRequest& r) -> std::optional<std::string> {
        std::lock_guard lock(mu);
        asked.push_back(r.target);
        if (r.target.starts_with("/api/windows"))
          return base::testing::CannedAnswer(
              200, R"([{"index":0,"id":"@1","name":"build","active":true}])", "application/json");
        return base::testing::CannedAnswer(404, "");
      });
  ui::App app;
  ui::kit::init(app);
  core::Settings start;
  start.folded_sessions = {"box/far"};
  settings::install_settings(app, start);
  ui::WindowOptions o;
  auto w = ui::Window::open(app, o);
  ASSERT_TRUE(w.has_value());
  WorkspaceOptions opts;
  opts.find_share = false;
  opts.poll_period = std::chrono::hours(1);
  std::string address = "http://127.0.0.1:" + std::to_string(box.port()) + "/";
  opts.connector_for = [address](const SavedTarget&) -> terminal::Connector {
    return [address](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
      core::ShareClient c;
      c.auth = {core::ShareAuth::Kind::Token, "t"};
      c.base = *core::parse_url(address);
      co_return c;
    };
  };
  auto root = Workspace::open(**w, opts);
  (*w)->set_root(root);
  ui::testing::Harness h(**w);
  records::Machine m;
  m.slug = "box";
  m.name = "Box";
  m.online = true;
  m.sessions = {records::MachineSession{.name = "far"}};
  RemoteTarget target{"box", "Box"};
  root.update(
      app, [&](Workspace& ws, Workspace::Cx&) { WorkspaceProbe::account(ws).set_machines({m}); });
  auto windows_asked = [&] {
    std::lock_guard lock(mu);
    return std::count_if(asked.begin(), asked.end(),
                         [](const std::string& t) { return t.starts_with("/api/windows"); });
  };
  auto toggle = [&] {
    root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
      WorkspaceProbe::poll(ws).toggle_session_fold(WorkspaceProbe::poll_window(ws), target, "far",
                                                   cx);
    });
  };
  toggle();
  EXPECT_TRUE(settings::settings(app).folded_sessions.empty());
  ASSERT_TRUE(h.run_until([&] {
    for (const auto& s : WorkspaceProbe::poll(root.read(app)).session_windows())
      if (s.target == SavedTarget(target) && s.session == "far" && s.windows.size() == 1)
        return true;
    return false;
  })) << windows_asked();
  EXPECT_EQ(windows_asked(), 1);
  {
    std::lock_guard lock(mu);
    EXPECT_NE(asked.back().find("session=far"), std::string::npos) << asked.back();
  }
  // Folding again: the session's key is back, nothing more is asked.
  toggle();
  EXPECT_EQ(settings::settings(app).folded_sessions, S{"box/far"});
  h.run_for(std::chrono::milliseconds(200));
  EXPECT_EQ(windows_asked(), 1);
  (*w)->close();
}

}  // namespace
}  // namespace desktop::workspace
