// Machine colours: a machine's slot among the window's known machines, and
// the tab dot of a window's machines.
#include "desktop/workspace/machine_colors.h"

#include <gtest/gtest.h>

#include "base/testing/testing.h"
#include "desktop/core/settings/settings_file.h"
#include "desktop/settings/apply.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/account_window_fixture.h"
#include "desktop/workspace/strip_view.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace {
namespace {

// The slugs' hashed slots (FNV-1a mod 6): alpha 5, beta 5.
TEST(MachineColors, AMachinesSlotAmongTheKnownOnes) {
  EXPECT_EQ(machine_color_slot("alpha", {"beta"}, {}), 5u) << "the key joins the known slugs";
  EXPECT_EQ(machine_color_slot("beta", {"alpha"}, {}), 0u);
  EXPECT_EQ(machine_color_slot("beta", {}, {{"beta", 9}}), 5u);
}

// A window without a share (nor terminals) under a temporary home, with
// the given settings in force.
struct ColorsWindow : ::testing::Test {
  base::testing::TempDir home;
  base::testing::ScopedEnv env{"QUORVEL_HOME", home.path()};
  ui::App app;
  ui::Entity<Workspace> root;
  void open(const core::Settings& s) {
    ui::kit::init(app);
    app.update([&](ui::App& a) { settings::install_settings(a, s); });
    auto w = ui::Window::open(app, {});
    ASSERT_TRUE(w.has_value());
    WorkspaceOptions opts = testing::offline_options();
    root = Workspace::open(**w, opts);
    (*w)->set_root(root);
  }
};

TEST_F(ColorsWindow, TheTabDotHasItsMachinesColour) {
  core::Settings s = core::load_settings();
  s.machine_colors = {{"local", 3}};
  ASSERT_NO_FATAL_FAILURE(open(s));
  root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    WorkspaceProbe::tab_part(ws).open_session(WorkspaceProbe::tabs_window(ws), LocalTarget{},
                                              "main", cx);
    WorkspaceProbe::tab_part(ws).open_session(WorkspaceProbe::tabs_window(ws),
                                              RemoteTarget{"alpha", "Alpha"}, "main", cx);
    WorkspaceProbe::tab_part(ws).open_session(WorkspaceProbe::tabs_window(ws),
                                              RemoteTarget{"beta", "Beta"}, "main", cx);
  });
  const Workspace& ws = root.read(app);
  ASSERT_EQ(WorkspaceProbe::tabs(ws).size(), 3u);
  EXPECT_EQ(tab_title(ws, WorkspaceProbe::tabs(ws)[0], app).dot_slot, 3u)
      << "this machine's stored slot";
  EXPECT_EQ(tab_title(ws, WorkspaceProbe::tabs(ws)[1], app).dot_slot, 5u);
  EXPECT_EQ(tab_title(ws, WorkspaceProbe::tabs(ws)[2], app).dot_slot, 0u)
      << "beta's hashed slot is alpha's";
}

// A window that knows only this machine (its slug not known yet), then the
// account's machines: each gets its slot once, and a stored one stays.
TEST_F(ColorsWindow, EachKnownMachineKeepsTheColourItWasFirstGiven) {
  ASSERT_NO_FATAL_FAILURE(open(core::load_settings()));
  root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    WorkspaceProbe::account_window(ws).machines().assign_colors(cx.app());
  });
  EXPECT_EQ(settings::settings(app).machine_colors, (std::map<std::string, uint64_t>{{"local", 4}}))
      << "the FNV-1a hash of local, modulo 6";
  EXPECT_EQ(core::load_settings().machine_colors.at("local"), 4u) << "saved";

  // A saved 9 is kept as it is; new slugs take free slots; a second pass
  // with every slug known changes nothing.
  app.update([&](ui::App& a) {
    settings::update_settings(a, [](core::Settings& x) { x.machine_colors["beta"] = 9; });
  });
  root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    WorkspaceProbe::account(ws).set_machines({{.slug = "alpha"}, {.slug = "beta"}});
    WorkspaceProbe::account_window(ws).machines().assign_colors(cx.app());
  });
  auto colors = settings::settings(app).machine_colors;
  EXPECT_EQ(colors.at("beta"), 9u);
  EXPECT_EQ(colors.at("local"), 4u);
  ASSERT_TRUE(colors.count("alpha"));
  EXPECT_EQ(colors.at("alpha"), 5u) << "alpha's hashed slot";
  int redraws = settings::apply_counters(app).redraws;
  root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    WorkspaceProbe::account_window(ws).machines().assign_colors(cx.app());
  });
  EXPECT_EQ(settings::apply_counters(app).redraws, redraws) << "nothing to save";
}

}  // namespace
}  // namespace desktop::workspace
