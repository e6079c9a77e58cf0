// The recent vaults through the program's start-up pieces: opening a vault
// lists it in the file and the File menu; Remove Vault from List drops it.
#include "desktop/app/vaults.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/app/menus.h"
#include "desktop/theme/actions.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/vault/recent_vaults.h"
#include "desktop/vault/vault_view.h"

namespace desktop::app {
namespace {

namespace fs = std::filesystem;

// The labels of a File submenu, or none when it is not there.
std::optional<std::vector<std::string>> file_submenu(ui::App& app, std::string_view title) {
  for (const ui::Menu& m : app.menus()) {
    if (m.title != "File") continue;
    for (const ui::MenuItem& it : m.items) {
      if (it.kind != ui::MenuItem::Kind::Submenu || it.label != title) continue;
      std::vector<std::string> labels;
      for (const ui::MenuItem& sub : it.items) labels.push_back(sub.label);
      return labels;
    }
  }
  return std::nullopt;
}

TEST(RecentVaults, OpeningListsTheFolderAndRemoveVaultFromListDropsIt) {
  base::testing::TempDir tmp;
  base::testing::ScopedEnv home{"QUORVEL_HOME", tmp / "home"};
  std::string folder = tmp / "Field Notes";
  fs::create_directories(folder);
  ui::App app;
  ui::kit::init(app);
  start_recent_vaults(app);
  refresh_app_menus(app);
  EXPECT_FALSE(file_submenu(app, "Open Recent Vault"));

  ui::Window* w = ui::testing::open_window(app, {900, 600});
  ASSERT_NE(w, nullptr);
  auto view = vault::VaultView::make(*w, app, folder);
  w->set_root(view);
  EXPECT_EQ(base::read_file(vault::recent_vaults_path()).value_or(""), folder);
  auto open = file_submenu(app, "Open Recent Vault");
  ASSERT_TRUE(open);
  ASSERT_EQ(open->size(), 1u);
  EXPECT_NE(open->front().find("Field Notes"), std::string::npos);
  ASSERT_TRUE(file_submenu(app, "Remove Vault from List"));

  ASSERT_TRUE(app.dispatch_global_action(theme::vault_view::ForgetVault(folder)));
  EXPECT_EQ(base::read_file(vault::recent_vaults_path()).value_or("<none>"), "");
  EXPECT_FALSE(file_submenu(app, "Open Recent Vault"));
  EXPECT_TRUE(fs::is_directory(folder));
}

}  // namespace
}  // namespace desktop::app
