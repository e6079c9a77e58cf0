// Updating qv on this machine from the window, against a real share: an
// installed test build of this version on a private tmux server, and a
// release channel that offers the next test build with its notes. The row's
// badge offers it, the card lists its notes, Update runs it on the share and
// the badge ends on the new version.
#include <gtest/gtest.h>

#include "desktop/core/local/local.h"
#include "desktop/core/settings/settings.h"
#include "desktop/records/replies.h"
#include "desktop/settings/apply.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/account_window_fixture.h"
#include "desktop/workspace/known_machines.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/window_share.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"
#include "tests/upgrade_fixture.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;
using qv::testing::kNext;

TEST(QvUpgradeShare, TheBadgeOffersTheCardListsAndUpdateEndsOnTheNewVersion) {
  qv::testing::UpgradeMachine m;
  nlohmann::json agent = m.startShare();
  ASSERT_TRUE(agent.is_object()) << m.log();
  base::testing::ScopedEnv home("QUORVEL_HOME", m.home.path());
  base::testing::ScopedEnv tmux("TMUX_TMPDIR", m.tmux.path());

  ui::App app;
  ui::kit::init(app);
  core::Settings s;
  s.sidebar_open = true;
  settings::install_settings(app, s);
  auto w = ui::Window::open(app, ui::WindowOptions{});
  ASSERT_TRUE(w.has_value());
  WorkspaceOptions opts = testing::offline_options();
  opts.whats_new_wait.reset();
  opts.update_source.site = m.site.address();
  auto root = Workspace::open(**w, opts);
  (*w)->set_root(root);
  ui::testing::Harness h(**w);
  ui::testing::SavePngOnFailure png(h, "qv-upgrade-share");
  auto record = records::parse_agent_record(agent.dump());
  ASSERT_TRUE(record);
  core::LocalShare found;
  found.record = *record;
  root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    WorkspaceProbe::cards_window(ws).finish_start(found, std::nullopt, cx);
  });

  auto shows = [&](std::string_view id, std::string_view text) {
    h.draw();
    return h.find(id) && h.text_of(id) == text;
  };
  // The share learns of the release from the channel; the window reads it.
  const std::string offer = "\u2191 v" + std::string(kNext);
  ASSERT_TRUE(h.run_until(
      [&] {
        root.update(app, [](Workspace& ws, Workspace::Cx& cx) {
          WorkspaceProbe::machine_states(ws).mark_versions_stale();
          WorkspaceProbe::qv_window(ws).check_machine_version(cx);
        });
        h.run_for(200ms);
        return shows("upg-local", offer);
      },
      60s))
      << m.log();

  ASSERT_TRUE(h.click("upg-local"));
  ASSERT_TRUE(h.run_until(
      [&] {
        h.draw();
        return h.find("upgrade-card") != nullptr;
      },
      20s));
  const auto& releases = WorkspaceProbe::cards(root.read(app)).upgrade()->releases;
  ASSERT_EQ(releases.size(), 1u) << "only what comes after " << m.current;
  EXPECT_EQ(releases[0].version, kNext);
  EXPECT_EQ(releases[0].changes,
            std::vector<std::string>{"Upgrades check the release's signature"});
  EXPECT_EQ(h.text_of("upgrade-title"),
            "Update qv on " + WorkspaceProbe::machines(root.read(app)).this_machine_name() +
                " to v" + kNext + "?");
  EXPECT_FALSE(h.find("upgrade-older"));

  ASSERT_TRUE(h.click("upgrade-go"));
  const std::string done = "\u2713 v" + std::string(kNext);
  ASSERT_TRUE(h.run_until([&] { return shows("upg-local", done); }, 200s))
      << m.upgradeLog() << m.log();
  EXPECT_EQ(m.installedVersion(), kNext);
  // This machine's record and version are read again after the update.
  ASSERT_TRUE(h.run_until(
      [&] {
        const auto* f = std::get_if<ShareFound>(&WorkspaceProbe::local_share(root.read(app)));
        return f && f->share.version.version == kNext;
      },
      20s));
}

}  // namespace
}  // namespace desktop::workspace
