// The window against a large account on the fake control plane: more
// machines, and on one machine more sessions, than the window keeps; and
// machines whose opening fails. A local shell takes the keys meanwhile.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>

#include "base/testing/testing.h"
#include "desktop/theme/actions.h"
#include "desktop/ui/kit.h"
#include "desktop/workspace/account_window_fixture.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/workspace_testing.h"
#include "tests/fakes/control_plane.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;
namespace ws = theme::workspace;

struct LargeAccount : testing::AccountWindowTest {
  base::testing::TempDir home, shell_home;
  base::testing::ScopedEnv env{"QUORVEL_HOME", home.path()};
  qvtest::FakeIdentityProvider idp;
  qvtest::FakeControlPlane cp{&idp};
  base::testing::ScopedEnv issuer{"QUORVEL_ISSUER", idp.issuer()};
  base::testing::ScopedEnv control{"QUORVEL_CONTROL", cp.address()};

  // Machines "m<i>", up, each with one session "s", and first, when asked,
  // "big" with `big` sessions. Every open fails, in turn as an offline
  // machine's (404), a silent one's (502), a broken control plane's (500)
  // and as an answer without an address (200 {}).
  void list(int machines, int big = 0) {
    const qvtest::Answer failures[] = {
        qvtest::Answer::json(404, {{"error", "that machine is offline"}}),
        qvtest::Answer::json(502, {{"error", "the machine did not answer"}}),
        qvtest::Answer::json(500, {{"error", "busy"}}),
        qvtest::Answer::json(200, nlohmann::json::object()),
    };
    if (big > 0) {
      nlohmann::json sessions = nlohmann::json::array();
      for (int i = 0; i < big; ++i) sessions.push_back({{"name", "b" + std::to_string(i)}});
      cp.add({{"slug", "big"}, {"name", "big"}, {"online", true}, {"sessions", sessions}});
    }
    cp.http().always("POST", "/api/machines/big/open", failures[0]);
    for (int i = 0; i < machines; ++i) {
      std::string slug = "m" + std::to_string(i);
      cp.add({{"slug", slug},
              {"name", slug},
              {"online", true},
              {"sessions", nlohmann::json::array({{{"name", "s"}}})}});
      cp.http().always("POST", "/api/machines/" + slug + "/open", failures[i % 4]);
    }
  }

  // A window that finds no share, signed in, ticked by the test; its links
  // open other machines through the control plane.
  void open_signed_in() {
    testing::sign_in(home.path(), idp);
    ui::kit::init(app);
    open_window({},
                [&](WorkspaceOptions& opts) {
                  opts.poll_period = std::chrono::hours(1);
                  opts.shell.program = "/bin/sh";
                  opts.shell.env = {{"HOME", shell_home.path()}, {"PS1", "$ "}, {"ENV", ""}};
                },
                {1280, 800});
    ws_root.update(app, [](Workspace& x, Workspace::Cx& cx) {
      WorkspaceProbe::account(x).refresh_machines(cx);
    });
  }
  size_t opens() { return cp.http().requests("POST", "/api/machines/*").size(); }
  void tick(uint64_t n) {
    ws_root.update(app, [n](Workspace& x, Workspace::Cx& cx) { x.poll_tick(n, true, cx); });
    h->draw();
  }
  std::string screen(uint32_t pane_id) { return pane_screen(app, w(), pane_id); }
};

TEST_F(LargeAccount, TheListIsCutSaidSoAndTypedTextShows) {
  list(2'499, 20'000);
  open_signed_in();
  ASSERT_TRUE(
      h->run_until([&] { return WorkspaceProbe::account(w()).machines().size() == 2'000; }, 60s))
      << WorkspaceProbe::account(w()).machines().size();
  const auto& kept = WorkspaceProbe::account(w()).machines();
  EXPECT_EQ(kept.front().slug, "big");
  EXPECT_EQ(kept.front().sessions.size(), 2'000u);
  EXPECT_EQ(kept.back().slug, "m1998");
  h->draw();
  EXPECT_EQ(h->text_of("machines-cut"),
            "The account lists 2500 machines; the first 2000 are shown.");
  EXPECT_EQ(h->text_of("sessions-cut-big"),
            "18000 more sessions are not shown: the list stops at 2000.");
  EXPECT_FALSE(h->find("machines-empty"));

  // A shell beside it takes typed text while the poll goes on.
  ASSERT_TRUE(h->dispatch(ws::NewShell{}));
  ASSERT_TRUE(h->run_until([&] { return WorkspaceProbe::tabs(w()).size() == 1; }));
  uint32_t shell = WorkspaceProbe::tabs(w())[0].panes[0].id;
  ASSERT_TRUE(h->run_until(
      [&] {
        h->draw();
        return screen(shell).find("$") != std::string::npos;
      },
      20s));
  h->type("echo typed-$((6*7))\r");
  uint64_t n = 0;
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(h->run_until(
      [&] {
        tick(++n);
        return screen(shell).find("typed-42") != std::string::npos;
      },
      20s))
      << screen(shell);
  std::cout << "typed text shown after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count()
            << " ms and " << n << " ticks\n";
}

TEST_F(LargeAccount, FailedOpensAreHeldBackAndOnlyShownMachinesAreOpened) {
  list(300);
  open_signed_in();
  ASSERT_TRUE(
      h->run_until([&] { return WorkspaceProbe::account(w()).machines().size() == 300; }, 30s));
  h->draw();
  h->draw();
  // Two dozen ticks: every even one asks the shown machines' windows and
  // agents, the second their versions.
  for (uint64_t n = 1; n <= 24; ++n) {
    tick(n);
    h->run_for(30ms);
  }
  h->run_for(500ms);
  std::map<std::string, size_t> by_machine;
  for (const auto& r : cp.http().requests("POST", "/api/machines/*")) ++by_machine[r.path];
  size_t total = opens();
  EXPECT_GT(total, 0u) << "the machines in view are asked";
  EXPECT_EQ(by_machine.size(), total) << "each failed machine opened once, then held back";
  // The 800 px window shows a few dozen machines, and those near them.
  EXPECT_LT(by_machine.size(), 120u) << "only the machines the sidebar shows";
  for (const char* each : {"m0", "m1", "m2", "m3"})
    EXPECT_TRUE(by_machine.contains(std::string("/api/machines/") + each + "/open")) << each;
  std::cout << total << " opens of 300 machines in 24 ticks\n";
  EXPECT_FALSE(by_machine.contains("/api/machines/m299/open"));
}

}  // namespace
}  // namespace desktop::workspace
