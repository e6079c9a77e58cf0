// Machine colours: the slots picked from the stored setting and the slugs'
// hashes, and the tab dot of a window's machines.
#include "desktop/workspace/machine_colors.h"

#include <gtest/gtest.h>

#include "base/testing/testing.h"
#include "desktop/core/settings/settings_file.h"
#include "desktop/settings/apply.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/strip_view.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {
namespace {

using Slots = std::map<std::string, size_t>;
using Stored = std::map<std::string, uint64_t>;

// The slugs' hashed slots (FNV-1a mod 6): alpha 5, beta 5, gamma 0, a 4,
// b 1, c 2, d 1, e 2, f 5, g 0.
TEST(MachineColors, SlotsFromTheSettingAndTheHash) {
  struct Case {
    const char* name;
    std::vector<std::string> slugs;
    Stored stored;
    Slots want;
  };
  const Case cases[] = {
      {"a clash goes to the next free slot, the first in byte order keeping its own",
       {"beta", "alpha"},
       {},
       {{"alpha", 5}, {"beta", 0}}},
      {"a stored slot is kept and taken first",
       {"alpha", "beta"},
       {{"beta", 5}},
       {{"alpha", 0}, {"beta", 5}}},
      {"a stored slot of 6 or more is ignored", {"alpha"}, {{"alpha", 6}}, {{"alpha", 5}}},
      {"two stored slugs may share a slot", {"a", "b"}, {{"a", 3}, {"b", 3}}, {{"a", 3}, {"b", 3}}},
      {"duplicates count once", {"gamma", "gamma"}, {}, {{"gamma", 0}}},
      {"a seventh machine shares its hashed slot",
       {"g", "f", "e", "d", "c", "b", "a"},
       {},
       {{"a", 4}, {"b", 1}, {"c", 2}, {"d", 3}, {"e", 5}, {"f", 0}, {"g", 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_machine_colors(c.slugs, c.stored), c.want) << c.name;
  EXPECT_EQ(machine_color_slot("alpha", {"beta"}, {}), 5u) << "the key joins the known slugs";
  EXPECT_EQ(machine_color_slot("beta", {"alpha"}, {}), 0u);
  EXPECT_EQ(machine_color_slot("beta", {}, {{"beta", 9}}), 5u);
}

TEST(MachineColors, TheTabDotHasItsMachinesColour) {
  base::testing::TempDir home;
  base::testing::ScopedEnv env("QUORVEL_HOME", home.path());
  ui::App app;
  ui::kit::init(app);
  core::Settings s = core::load_settings();
  s.machine_colors = {{"local", 3}};
  app.update([&](ui::App& a) { settings::install_settings(a, s); });
  ui::WindowOptions o;
  auto w = ui::Window::open(app, o);
  ASSERT_TRUE(w.has_value());
  WorkspaceOptions opts;
  opts.find_share = false;
  opts.poll_period = std::chrono::hours(1);
  opts.connector_for = [](const SavedTarget&) {
    return [](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
      co_return std::unexpected(base::Error("no terminal in this test"));
    };
  };
  auto root = Workspace::open(**w, opts);
  (*w)->set_root(root);
  root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    ws.open_session(LocalTarget{}, "main", cx);
    ws.open_session(RemoteTarget{"alpha", "Alpha"}, "main", cx);
    ws.open_session(RemoteTarget{"beta", "Beta"}, "main", cx);
  });
  const Workspace& ws = root.read(app);
  ASSERT_EQ(ws.tabs.size(), 3u);
  EXPECT_EQ(tab_title(ws, ws.tabs[0], app).dot_slot, 3u) << "this machine's stored slot";
  EXPECT_EQ(tab_title(ws, ws.tabs[1], app).dot_slot, 5u);
  EXPECT_EQ(tab_title(ws, ws.tabs[2], app).dot_slot, 0u) << "beta's hashed slot is alpha's";
}

}  // namespace
}  // namespace desktop::workspace
