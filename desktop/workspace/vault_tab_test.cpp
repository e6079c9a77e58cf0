// Vault tabs in a real window: File › Open Vault… through the folder
// chooser and a recent vault open one tab per folder, which the saved tabs
// keep.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testing/testing.h"
#include "desktop/core/settings/settings_file.h"
#include "desktop/settings/apply.h"
#include "desktop/theme/actions.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/ui/file_chooser.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {
namespace {

namespace fs = std::filesystem;
namespace ws = theme::workspace;

TEST(VaultTabs, OpenVaultAndARecentVaultOpenOneTabPerFolder) {
  base::testing::TempDir root, shell_home;
  base::testing::ScopedEnv home{"QUORVEL_HOME", root / "home"};
  std::string notes = root / "notes";
  fs::create_directories(notes);
  std::ofstream(notes + "/Plan.md") << "# Plan\n";
  ui::App app;
  ui::kit::init(app);
  theme::install_keymap(app);
  app.update([](ui::App& a) { settings::install_settings(a, core::load_settings()); });
  ui::WindowOptions o;
  o.bounds = {{0, 0}, {1200, 800}};
  auto w = ui::Window::open(app, o);
  ASSERT_TRUE(w.has_value());
  WorkspaceOptions opts;
  opts.find_share = false;
  opts.shell.program = "/bin/sh";
  opts.shell.env = {{"HOME", shell_home.path()}, {"PS1", "$ "}, {"ENV", ""}};
  auto ws_root = Workspace::open(**w, opts);
  (*w)->set_root(ws_root);
  ui::testing::Harness h(**w);
  h.draw();
  size_t before = ws_root.read(app).tabs.size();

  ui::answer_file_choices_with([&](const ui::FileChoice& c) -> std::optional<ui::ChosenFiles> {
    EXPECT_FALSE(c.files_only);
    return ui::ChosenFiles{notes};
  });
  ASSERT_TRUE(h.dispatch(ws::OpenVault{}));
  ASSERT_TRUE(h.run_until([&] {
    h.draw();
    return ws_root.read(app).tabs.size() == before + 1;
  }));
  ui::answer_file_choices_with({});
  const Tab& tab = ws_root.read(app).tabs.back();
  ASSERT_TRUE(tab.vault_view);
  h.draw();
  EXPECT_EQ(h.text_of("file-0"), "Plan");
  EXPECT_EQ(h.text_of("vault-name"), "notes");

  // The same folder again, from the recent list: the tab it has.
  ASSERT_TRUE(h.dispatch(ws::OpenVaultAt(notes + "/")));
  EXPECT_EQ(ws_root.read(app).tabs.size(), before + 1);
  bool saved = false;
  for (const SavedTab& t : ws_root.read(app).tabs_to_saved().tabs) {
    if (const auto* v = std::get_if<SavedVaultTab>(&t)) saved = v->root == notes;
  }
  EXPECT_TRUE(saved);
}

}  // namespace
}  // namespace desktop::workspace
