// A window against a real share on a private tmux with a temporary home,
// which serves the stand-in vault page of tests/fixtures/pack/dist
// (window.quorvelVault): this machine's Doc tab opened and its page waited
// for, and scripts run in a page.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/ui/web/web_view.h"
#include "desktop/vault/tab.h"
#include "desktop/vault/vault_web.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/view_tabs_host.h"
#include "desktop/workspace/window_fixture.h"
#include "desktop/workspace/window_share.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace::window_testing {

using namespace std::chrono_literals;

// The script's result in the view's page as JSON text, waited for;
// "<no answer>" when none came or the script threw.
inline std::string eval_in_page(WindowRig& rig, const ui::Entity<vault::VaultWeb>& view,
                                const std::string& script) {
  std::optional<base::Result<std::string>> got;
  view.read(rig.app).web_view()->run_script(
      script, [&](base::Result<std::string> r) { got = std::move(r); });
  EXPECT_TRUE(rig.h->run_until([&] { return got.has_value(); }, 20s)) << script;
  if (!got || !*got) return "<no answer>";
  return **got;
}

// Whether the window's machines' part takes the machine to serve its vault
// page.
inline bool serves_vault_page(const Workspace& w, const SavedTarget& target) {
  return WorkspaceProbe::machine_states(w).serves_vault_page(WorkspaceProbe::machine_window(w),
                                                             target);
}

struct VaultWebWindow : WindowTest {
  std::unique_ptr<qv::testing::ShareProcess> share;
  std::unique_ptr<base::testing::ScopedEnv> home;
  std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::now();

  // With `vault_ready` the share starts on a machine vault with its index
  // (the documents migrated) and `notes` in it (path, text); without, on a
  // fresh home, documents flat. `env` adds to the share's environment.
  void start(bool vault_ready = true, std::vector<std::string> env = {},
             const std::vector<std::pair<std::string, std::string>>& notes = {}) {
    share = start_share(std::move(env));
    ASSERT_GT(share->port, 0);
    if (vault_ready) {
      share->stop();
      std::string dot_qv = share->home / "vault/machine/.qv";
      ASSERT_TRUE(base::make_dirs(dot_qv, 0700));
      ASSERT_TRUE(base::write_file(dot_qv + "/index.json", R"({"layout":2,"dirs":{}})", 0600));
      for (const auto& [path, text] : notes) {
        std::string file = share->home / ("vault/machine/" + path);
        ASSERT_TRUE(base::make_dirs(std::filesystem::path(file).parent_path().string(), 0700));
        ASSERT_TRUE(base::write_file(file, text, 0600));
      }
      share->restart();
      ASSERT_GT(share->port, 0);
      ASSERT_TRUE(record_share(*share));
    }
    home = std::make_unique<base::testing::ScopedEnv>("QUORVEL_HOME", share->home.path());
    tune = [this](WorkspaceOptions& o) {
      o.vault_web_timing.retry = 20ms;
      o.vault_web_timing.now = [this] { return clock; };
    };
    start_classic();
    ASSERT_NO_FATAL_FAILURE(open_window());
    ASSERT_TRUE(until([&] {
      const auto* f = std::get_if<ShareFound>(&WorkspaceProbe::local_share(w()));
      return f && f->share.version.vault != 0;
    })) << share->log();
  }
  // Opens this machine's Doc tab and waits for its page.
  ui::Entity<vault::VaultWeb> open_page(const std::string& scope = "") {
    update([&](Workspace& x, Workspace::Cx& cx) {
      WorkspaceProbe::in_view_tabs(
          x, cx, [&](ViewTabs& v, ViewTabsHost& h) { v.open_doc_tab(h, LocalTarget{}, scope); });
    });
    h->draw();
    EXPECT_FALSE(WorkspaceProbe::tabs(w()).empty());
    const Tab& tab = WorkspaceProbe::tabs(w()).back();
    EXPECT_TRUE(std::holds_alternative<kinds::Doc>(*tab.key));
    EXPECT_TRUE(view_of<vault::VaultWebTab>(tab).has_value());
    auto view = *view_of<vault::VaultWebTab>(tab);
    EXPECT_TRUE(until([&] { return view.read(app).page_ready(); }))
        << view.read(app).failure_text().value_or("") << "\n"
        << share->log();
    return view;
  }
  std::string eval(const ui::Entity<vault::VaultWeb>& view, const std::string& script) {
    return eval_in_page(*this, view, script);
  }
};

}  // namespace desktop::workspace::window_testing
