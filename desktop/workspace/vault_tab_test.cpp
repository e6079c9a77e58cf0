// Vault tabs in a real window: File › Open Vault… through the folder
// chooser and a recent vault open one tab per folder, which the saved tabs
// keep.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testing/testing.h"
#include "desktop/core/settings/settings_file.h"
#include "desktop/docs/docs_view.h"
#include "desktop/docs/tab.h"
#include "desktop/settings/apply.h"
#include "desktop/theme/actions.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/ui/file_chooser.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/vault/tab.h"
#include "desktop/vault/vault_view.h"
#include "desktop/workspace/pane_flows.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/view_tabs_host.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace {
namespace {

namespace fs = std::filesystem;
namespace ws = theme::workspace;

// A window of the workspace without a share, its local shells plain sh.
struct ShellWindow {
  base::testing::TempDir root, shell_home;
  base::testing::ScopedEnv home{"QUORVEL_HOME", root / "home"};
  ui::App app;
  ui::Entity<Workspace> ws_root;
  std::unique_ptr<ui::testing::Harness> harness;

  bool open() {
    ui::kit::init(app);
    theme::install_keymap(app);
    app.update([](ui::App& a) { settings::install_settings(a, core::load_settings()); });
    ui::WindowOptions o;
    o.bounds = {{0, 0}, {1200, 800}};
    auto w = ui::Window::open(app, o);
    if (!w) return false;
    WorkspaceOptions opts;
    opts.find_share = false;
    opts.shell.program = "/bin/sh";
    opts.shell.env = {{"HOME", shell_home.path()}, {"PS1", "$ "}, {"ENV", ""}};
    ws_root = Workspace::open(**w, opts);
    (*w)->set_root(ws_root);
    harness = std::make_unique<ui::testing::Harness>(**w);
    harness->draw();
    return true;
  }
};

TEST(VaultTabs, OpenVaultAndARecentVaultOpenOneTabPerFolder) {
  ShellWindow sw;
  std::string notes = sw.root / "notes";
  fs::create_directories(notes);
  std::ofstream(notes + "/Plan.md") << "# Plan\n";
  ASSERT_TRUE(sw.open());
  ui::App& app = sw.app;
  auto& ws_root = sw.ws_root;
  ui::testing::Harness& h = *sw.harness;
  size_t before = WorkspaceProbe::tabs(ws_root.read(app)).size();

  ui::answer_file_choices_with([&](const ui::FileChoice& c) -> std::optional<ui::ChosenFiles> {
    EXPECT_FALSE(c.files_only);
    EXPECT_EQ(c.confirm_label, "Open as vault");
    return ui::ChosenFiles{notes};
  });
  ASSERT_TRUE(h.dispatch(ws::OpenVault{}));
  ASSERT_TRUE(h.run_until([&] {
    h.draw();
    return WorkspaceProbe::tabs(ws_root.read(app)).size() == before + 1;
  }));
  ui::answer_file_choices_with({});
  const Tab& tab = WorkspaceProbe::tabs(ws_root.read(app)).back();
  ASSERT_TRUE(view_of<vault::VaultTab>(tab));
  h.draw();
  EXPECT_EQ(h.text_of("file-0"), "Plan");
  EXPECT_EQ(h.text_of("vault-name"), "\u2302 notes");

  // The same folder again, from the recent list: the tab it has.
  ASSERT_TRUE(h.dispatch(ws::OpenVaultAt(notes + "/")));
  EXPECT_EQ(WorkspaceProbe::tabs(ws_root.read(app)).size(), before + 1);
  bool saved = false;
  for (const SavedTab& t : WorkspaceProbe::tab_list(ws_root.read(app)).to_saved().tabs) {
    if (const auto* v = std::get_if<SavedVaultTab>(&t)) saved = v->root == notes;
  }
  EXPECT_TRUE(saved);
}

// File › Open Vault… asked again while its chooser is open: only the newer
// chooser's folder opens.
TEST(VaultTabs, OnlyTheNewestFolderChooserOpensItsFolder) {
  ShellWindow sw;
  for (const char* d : {"first", "second"}) fs::create_directories(sw.root / d);
  ASSERT_TRUE(sw.open());
  ui::App& app = sw.app;
  ui::testing::Harness& h = *sw.harness;
  size_t before = WorkspaceProbe::tabs(sw.ws_root.read(app)).size();
  int asked = 0;
  ui::answer_file_choices_with([&](const ui::FileChoice&) -> std::optional<ui::ChosenFiles> {
    return ui::ChosenFiles{sw.root / (asked++ == 0 ? "first" : "second")};
  });
  // Both answers wait on the UI thread's queue until the update ends.
  sw.ws_root.update(app, [](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::in_view_tabs(x, cx, [](ViewTabs& v, ViewTabsHost& host) {
      v.choose_vault_folder(host);
      v.choose_vault_folder(host);
    });
  });
  EXPECT_EQ(asked, 2);
  h.run_for(std::chrono::milliseconds(300));
  const auto& tabs = WorkspaceProbe::tabs(sw.ws_root.read(app));
  ASSERT_EQ(tabs.size(), before + 1);
  const auto* vault = std::get_if<kinds::Vault>(&*tabs.back().key);
  ASSERT_TRUE(vault);
  EXPECT_EQ(vault->folder, std::string(sw.root / "second"));
  ui::answer_file_choices_with({});
}

// A Markdown file link clicked in a local shell opens read-only in this
// machine's documents tab, which the saved tabs keep; a second link opens
// in the same tab.
TEST(DocsTabs, ShellLinkOpensReadOnlyInThisMachinesDocuments) {
  ShellWindow sw;
  std::ofstream(sw.root / "notes.md") << "# Notes\n\nread me\n";
  ASSERT_TRUE(sw.open());
  ui::App& app = sw.app;
  auto& ws_root = sw.ws_root;
  ui::testing::Harness& h = *sw.harness;
  auto& root = sw.root;
  ASSERT_TRUE(h.dispatch(theme::workspace::NewShell{}));
  ASSERT_TRUE(h.run_until([&] {
    h.draw();
    return !WorkspaceProbe::tabs(ws_root.read(app)).empty() &&
           !WorkspaceProbe::tabs(ws_root.read(app)).back().panes.empty();
  }));
  uint32_t pane = WorkspaceProbe::tabs(ws_root.read(app)).back().panes.front().id;
  std::string file = root / "notes.md";
  ws_root.update(app, [&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::pane_flows(x).open_local_shell_link(pane, file, c);
  });
  const Tab* docs = nullptr;
  ASSERT_TRUE(h.run_until([&] {
    h.draw();
    for (const Tab& t : WorkspaceProbe::tabs(ws_root.read(app)))
      if (view_of<docs::DocsTab>(t)) docs = &t;
    return docs && view_of<docs::DocsTab>(*docs)->read(app).panes.at(1).doc_id == "file:" + file &&
           h.find("dv-add-file-1") != nullptr;
  }));
  EXPECT_TRUE(std::holds_alternative<kinds::Docs>(*docs->key));
  EXPECT_NE(h.text_of("dv-body-1").find("read me"), std::string::npos);
  EXPECT_EQ(h.text_of("dv-title-1").find("notes.md") != std::string::npos, true)
      << h.text_of("dv-title-1");
  EXPECT_FALSE(h.find("dv-mode-1-Source")) << "a local file has no modes";
  size_t tabs = WorkspaceProbe::tabs(ws_root.read(app)).size();
  ws_root.update(app, [&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::pane_flows(x).open_local_shell_link(pane, file, c);
  });
  h.run_for(std::chrono::milliseconds(300));
  EXPECT_EQ(WorkspaceProbe::tabs(ws_root.read(app)).size(), tabs)
      << "one documents tab per machine";
  bool saved = false;
  for (const SavedTab& t : WorkspaceProbe::tab_list(ws_root.read(app)).to_saved().tabs)
    if (const auto* d = std::get_if<SavedDocsTab>(&t)) saved = is_local(d->target);
  EXPECT_TRUE(saved);
}

// Without this machine's share, a Doc tab of this machine shows its vault
// natively once the share's index of it is there, and nothing before;
// another machine's Doc tab needs that machine to report a vault page.
TEST(VaultTabs, DocTabsWithoutAPageOpenNativelyOrNotAtAll) {
  ShellWindow sw;
  ASSERT_TRUE(sw.open());
  ui::App& app = sw.app;
  auto open_doc = [&](const SavedTarget& target, const std::string& scope) {
    size_t before = WorkspaceProbe::tabs(sw.ws_root.read(app)).size();
    sw.ws_root.update(app, [&](Workspace& w, Workspace::Cx& cx) {
      WorkspaceProbe::in_view_tabs(
          w, cx, [&](ViewTabs& v, ViewTabsHost& h) { v.open_doc_tab(h, target, scope); });
    });
    return WorkspaceProbe::tabs(sw.ws_root.read(app)).size() > before;
  };
  EXPECT_FALSE(open_doc(LocalTarget{}, "")) << "no share and no index";
  EXPECT_FALSE(open_doc(RemoteTarget{"far", "Far"}, "")) << "no version answer from it";

  std::string vault = sw.root / "home/vault/machine";
  fs::create_directories(vault + "/.qv");
  fs::create_directories(vault + "/projects");
  std::ofstream(vault + "/.qv/index.json") << "{}";
  ASSERT_TRUE(open_doc(LocalTarget{}, "projects"));
  const Tab& tab = WorkspaceProbe::tabs(sw.ws_root.read(app)).back();
  EXPECT_TRUE(std::holds_alternative<kinds::Doc>(*tab.key));
  EXPECT_FALSE(view_of<vault::VaultWebTab>(tab));
  ASSERT_TRUE(view_of<vault::VaultTab>(tab));
  EXPECT_EQ(view_of<vault::VaultTab>(tab)->read(app).folder(), vault + "/projects");
  // Asked again, the same tab comes forward.
  size_t count = WorkspaceProbe::tabs(sw.ws_root.read(app)).size();
  EXPECT_FALSE(open_doc(LocalTarget{}, "projects"));
  EXPECT_EQ(WorkspaceProbe::tabs(sw.ws_root.read(app)).size(), count);
  // A scope that leaves the vault opens nothing.
  EXPECT_FALSE(open_doc(LocalTarget{}, "../elsewhere"));
  // The tabs file keeps it as a Doc tab with its scope.
  auto saved = TabList::saved_tab_of(tab);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (SavedTab{SavedDocTab{LocalTarget{}, "projects"}}));
}

}  // namespace
}  // namespace desktop::workspace
