// A Doc tab of this machine in a real window against a real share on a
// private tmux with a temporary home: the share serves the stand-in vault
// page of tests/fixtures/pack/dist (window.quorvelVault). The page comes
// up and takes the desktop's colours, saves before Quit (a failed save
// holds it, a second Quit within 10 s goes ahead), a closed tab's page
// saves before its view goes, and with the share stopped the page fails
// after 30 reloads and the tab shows the vault natively. Offscreen the page
// paints nothing: it is read by script.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/testing.h"
#include "desktop/core/local/local.h"
#include "desktop/docs/docs_view.h"
#include "desktop/docs/tab.h"
#include "desktop/theme/actions.h"
#include "desktop/ui/web/web_view.h"
#include "desktop/vault/recent_vaults.h"
#include "desktop/vault/tab.h"
#include "desktop/vault/vault_view.h"
#include "desktop/vault/vault_web.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/vault_web_fixture.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/view_tabs_host.h"
#include "desktop/workspace/window_share.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;
using window_testing::kToken;
using window_testing::start_share;
using window_testing::VaultWebWindow;

TEST_F(VaultWebWindow, PageComesUpInTheDesktopsColoursAndAFailedSaveHoldsTheQuit) {
  ASSERT_NO_FATAL_FAILURE(start());
  ui::testing::SavePngOnFailure png(*h, "vault-web-window");
  auto view = open_page();
  ASSERT_TRUE(view.read(app).page_ready());
  EXPECT_EQ(h->text_of("vault-web"), "");
  EXPECT_TRUE(h->find("vault-web-page"));
  // The token went as a header; the address carries none.
  std::string address = view.read(app).web_view()->url();
  EXPECT_TRUE(address.starts_with(fmt::format("http://127.0.0.1:{}/vault?", share->port)))
      << address;
  EXPECT_EQ(address.find("k="), std::string::npos) << address;
  EXPECT_EQ(address.find(kToken), std::string::npos) << address;
  EXPECT_EQ(eval(view, "return window.__config.vault;"), "true");

  // The theme, read back from the page.
  auto palette = theme::app_palette(app);
  std::string object = vault::vault_theme_object(palette).dump();
  ASSERT_TRUE(until([&] { return eval(view, "return window.__themes.length;") == "2"; }));
  EXPECT_EQ(eval(view, "return window.__themes[0];"), object) << "before the page's scripts";
  EXPECT_EQ(eval(view, "return window.__themes[1];"), object) << "once the page was up";
  auto bg = vault::vault_rgb(palette.background);
  EXPECT_EQ(eval(view, "return getComputedStyle(document.body).backgroundColor;"),
            fmt::format("\"rgb({}, {}, {})\"", bg[0], bg[1], bg[2]));
  EXPECT_EQ(eval(view, "return document.documentElement.classList.contains('theme-dark');"),
            palette.dark ? "true" : "false");

  // A failed save holds the quit; asked again within 10 s it goes ahead.
  eval(view, "window.__answer = 'fail';");
  ASSERT_TRUE(vault::flush_vault_webs_before_quit(app));
  ASSERT_TRUE(until([&] { return !view.read(app).pending_flush(); }));
  h->run_for(200ms);
  EXPECT_FALSE(app.quitting());
  EXPECT_EQ(eval(view, "return window.__flushes;"), "1");
  clock += 5s;
  ASSERT_TRUE(vault::flush_vault_webs_before_quit(app));
  EXPECT_TRUE(app.quitting());
  EXPECT_EQ(eval(view, "return window.__flushes;"), "1");
}

// Documents opens the vault page of a machine that serves one, once, and
// the native documents view of one that does not.
TEST_F(VaultWebWindow, DocumentsOpensThePageOfAMachineThatServesIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto docs_tabs = [&] {
    size_t doc = 0, native = 0;
    for (const auto& t : WorkspaceProbe::tabs(w())) {
      doc += std::holds_alternative<kinds::Doc>(*t.key);
      native += std::holds_alternative<kinds::Docs>(*t.key);
    }
    return std::pair{doc, native};
  };
  for (int press = 0; press < 2; ++press) {
    ASSERT_TRUE(h->dispatch(theme::workspace::ShowDocs{}));
    h->draw();
    EXPECT_EQ(docs_tabs(), (std::pair<size_t, size_t>{1, 0})) << "press " << press;
  }
  ASSERT_TRUE(WorkspaceProbe::active(w()).has_value());
  const Tab& tab = WorkspaceProbe::tabs(w())[*WorkspaceProbe::active(w())];
  ASSERT_TRUE(std::holds_alternative<kinds::Doc>(*tab.key));
  EXPECT_EQ(std::get<kinds::Doc>(*tab.key).scope, "");
  EXPECT_TRUE(view_of<vault::VaultWebTab>(tab).has_value());

  // Without the page's capability, and without the machine vault's index
  // here, the documents view opens instead.
  update([](Workspace& x, Workspace::Cx&) {
    if (const auto* f = std::get_if<ShareFound>(&WorkspaceProbe::local_share(x))) {
      core::LocalShare share = f->share;
      share.version.vault = 0;
      WorkspaceProbe::set_found_share(x, std::move(share));
    }
  });
  std::error_code gone;
  std::filesystem::remove(base::join(vault::machine_vault_dir(), ".qv/index.json"), gone);
  ASSERT_FALSE(window_testing::serves_vault_page(w(), LocalTarget{}));
  update([](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::in_view_tabs(
        x, cx, [&](ViewTabs& v, ViewTabsHost& h) { v.show_docs(h, LocalTarget{}); });
  });
  h->draw();
  EXPECT_EQ(docs_tabs(), (std::pair<size_t, size_t>{1, 1}));
}

// On a fresh share the documents are flat (the share says its vault is not
// ready): a document sent with `qv doc` shows in the documents view, which
// the sidebar and View › Documents open, with the way into a vault.
TEST_F(VaultWebWindow, AFreshSharesDocumentsOpenInTheDocumentsView) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  ui::testing::SavePngOnFailure png(*h, "docs-fresh-share");
  base::testing::TempDir src;
  ASSERT_TRUE(base::write_file(src / "plan.md", "# Plan\n\nThe first step.\n", 0600));
  auto sent = base::run({.argv = {base::testing::program("qv-dev"), "doc", src / "plan.md"},
                         .timeout = std::chrono::seconds(30),
                         .env_set = {"QUORVEL_HOME=" + share->home.path()}});
  ASSERT_TRUE(sent && sent->exit_code == 0) << (sent ? sent->out + sent->err : sent.error().text());
  ASSERT_TRUE(until([&] {
    const auto* f = std::get_if<ShareFound>(&WorkspaceProbe::local_share(w()));
    return f && f->share.version.vault != 0 && !f->share.version.vaultReady;
  }));
  EXPECT_FALSE(window_testing::serves_vault_page(w(), LocalTarget{}));
  ASSERT_TRUE(until([&] { return h->find("docs-local") != nullptr; }));
  EXPECT_FALSE(h->find("vault-local")) << "no Doc button for a vault that is not ready";
  EXPECT_EQ(h->text_of("docs-local"), "Documents");
  ASSERT_TRUE(h->dispatch(theme::workspace::ShowDocs{}));
  h->draw();
  ASSERT_TRUE(WorkspaceProbe::active(w()).has_value());
  const Tab& tab = WorkspaceProbe::tabs(w())[*WorkspaceProbe::active(w())];
  ASSERT_TRUE(std::holds_alternative<kinds::Docs>(*tab.key)) << "View › Documents opened the page";
  ASSERT_TRUE(view_of<docs::DocsTab>(tab).has_value());
  auto docs = *view_of<docs::DocsTab>(tab);
  ASSERT_TRUE(until([&] {
    const auto& v = docs.read(app);
    return v.list_answered && !v.listed_docs.empty() && v.vault_pending;
  })) << share->log();
  EXPECT_EQ(docs.read(app).listed_docs[0].title, "Plan");
  ASSERT_TRUE(until([&] { return h->find("dv-vault-hint") != nullptr; }));
  EXPECT_NE(h->text_of("dv-vault-hint").find("qv doc migrate"), std::string::npos);
  // The sidebar's button opens the same tab.
  ASSERT_TRUE(h->click("docs-local"));
  h->draw();
  size_t native = 0;
  for (const auto& t : WorkspaceProbe::tabs(w()))
    native += std::holds_alternative<kinds::Docs>(*t.key);
  EXPECT_EQ(native, 1u);
}

// The sidebar's documents button of a machine that serves its vault's page
// is "Doc" and opens the whole vault's page, once; without the page it is
// "Documents" and opens the documents view.
TEST_F(VaultWebWindow, TheSidebarsDocButtonOpensTheWholeVaultsPage) {
  ASSERT_NO_FATAL_FAILURE(start());
  ui::testing::SavePngOnFailure png(*h, "vault-web-sidebar");
  ASSERT_TRUE(until([&] { return h->find("vault-local") != nullptr; }));
  EXPECT_EQ(h->text_of("vault-local"), "Doc");
  EXPECT_FALSE(h->find("docs-local"));
  for (int press = 0; press < 2; ++press) {
    ASSERT_TRUE(h->click("vault-local"));
    h->draw();
    size_t docs = 0;
    for (const auto& t : WorkspaceProbe::tabs(w()))
      docs += std::holds_alternative<kinds::Doc>(*t.key);
    EXPECT_EQ(docs, 1u) << "press " << press;
  }
  ASSERT_TRUE(WorkspaceProbe::active(w()).has_value());
  const Tab& tab = WorkspaceProbe::tabs(w())[*WorkspaceProbe::active(w())];
  ASSERT_TRUE(std::holds_alternative<kinds::Doc>(*tab.key));
  EXPECT_EQ(std::get<kinds::Doc>(*tab.key).scope, "");
  ASSERT_TRUE(view_of<vault::VaultWebTab>(tab).has_value());
  auto view = *view_of<vault::VaultWebTab>(tab);
  ASSERT_TRUE(until([&] { return view.read(app).page_ready(); }))
      << view.read(app).failure_text().value_or("");
  EXPECT_EQ(eval(view, "return window.__config.scope || '';"), "\"\"");

  std::error_code gone;
  std::filesystem::remove(base::join(vault::machine_vault_dir(), ".qv/index.json"), gone);
  update([](Workspace& x, Workspace::Cx& cx) {
    if (const auto* f = std::get_if<ShareFound>(&WorkspaceProbe::local_share(x))) {
      core::LocalShare share = f->share;
      share.version.vault = 0;
      WorkspaceProbe::set_found_share(x, std::move(share));
    }
    cx.notify();
  });
  ASSERT_FALSE(window_testing::serves_vault_page(w(), LocalTarget{}));
  h->draw();
  EXPECT_FALSE(h->find("vault-local"));
  EXPECT_EQ(h->text_of("docs-local"), "Documents");
  ASSERT_TRUE(h->click("docs-local"));
  h->draw();
  ASSERT_TRUE(WorkspaceProbe::active(w()).has_value());
  EXPECT_TRUE(std::holds_alternative<kinds::Docs>(
      *WorkspaceProbe::tabs(w())[*WorkspaceProbe::active(w())].key));
}

// A session listed in the machine vault's index gets a documents button in
// the sidebar; it opens this machine's page within the session's folder.
TEST_F(VaultWebWindow, ASessionRowsDocumentsOpenThePageInItsFolder) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::string vault = vault::machine_vault_dir();
  ASSERT_TRUE(base::make_dirs(base::join(vault, ".qv"), 0700));
  ASSERT_TRUE(base::make_dirs(base::join(vault, "main notes"), 0700));
  ASSERT_TRUE(base::write_file(base::join(vault, ".qv/index.json"),
                               R"({"layout":2,"dirs":{"":{"main":"main notes"}}})", 0600));
  ASSERT_TRUE(until([&] { return h->find("vault-local-main") != nullptr; })) << share->log();
  size_t before = WorkspaceProbe::tabs(w()).size();
  ASSERT_TRUE(h->click("vault-local-main"));
  h->draw();
  ASSERT_EQ(WorkspaceProbe::tabs(w()).size(), before + 1);
  ASSERT_TRUE(WorkspaceProbe::active(w()).has_value());
  const Tab& tab = WorkspaceProbe::tabs(w())[*WorkspaceProbe::active(w())];
  ASSERT_TRUE(std::holds_alternative<kinds::Doc>(*tab.key));
  EXPECT_EQ(std::get<kinds::Doc>(*tab.key).scope, "main notes");
  ASSERT_TRUE(view_of<vault::VaultWebTab>(tab).has_value());
  auto view = *view_of<vault::VaultWebTab>(tab);
  ASSERT_TRUE(until([&] { return view.read(app).page_ready(); })) << share->log();
  EXPECT_EQ(eval(view, "return window.__config.scope;"), "\"main notes\"");
  // A second press brings the same tab forward.
  ASSERT_TRUE(h->click("vault-local-main"));
  h->draw();
  EXPECT_EQ(WorkspaceProbe::tabs(w()).size(), before + 1);
}

TEST_F(VaultWebWindow, QuitWaitsForAGoodSave) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto view = open_page("notes");
  ASSERT_TRUE(view.read(app).page_ready());
  EXPECT_EQ(eval(view, "return window.__config.scope;"), "\"notes\"");
  ASSERT_TRUE(vault::flush_vault_webs_before_quit(app));
  EXPECT_FALSE(app.quitting()) << "before the page answered";
  ASSERT_TRUE(until([&] { return app.quitting(); }));
  EXPECT_EQ(eval(view, "return window.__flushes;"), "1");
}

TEST_F(VaultWebWindow, ClosedTabsPageSavesThenItsViewGoes) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto view = open_page();
  ASSERT_TRUE(view.read(app).page_ready());
  size_t index = WorkspaceProbe::tabs(w()).size() - 1;
  auto weak = view.downgrade();
  bool released = false;
  struct Listener {};
  auto listener = app.make_value(Listener{});
  auto sub = listener.update(app, [&](Listener&, ui::Context<Listener>& cx) {
    return cx.subscribe<vault::VaultWebEvent>(
        view, [&](Listener&, const vault::VaultWebEvent& e, ui::Context<Listener>&) {
          released = released || e.kind == vault::VaultWebEvent::Kind::Released;
        });
  });
  ASSERT_TRUE(h->click("close-tab-" + std::to_string(index)));
  EXPECT_EQ(WorkspaceProbe::view_tabs(w()).releasing_vault_pages(), 1u);
  EXPECT_FALSE(view.read(app).web_view()->visible()) << "hidden before its save";
  view = {};
  ASSERT_TRUE(until(
      [&] { return released && WorkspaceProbe::view_tabs(w()).releasing_vault_pages() == 0; }));
  h->run_for(100ms);
  EXPECT_TRUE(weak.released()) << "the view outlived its save";
  // No Doc tab is left in the window.
  for (const auto& t : WorkspaceProbe::tabs(w()))
    EXPECT_FALSE(std::holds_alternative<kinds::Doc>(*t.key));
}

TEST_F(VaultWebWindow, StoppedShareFailsAfterThirtyReloadsAndTheTabTurnsNative) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(base::make_dirs(vault::machine_vault_dir(), 0700));
  ASSERT_TRUE(base::write_file(vault::machine_vault_dir() + "/Hello.md", "# Hello\n", 0600));
  auto view = open_page();
  ASSERT_TRUE(view.read(app).page_ready());
  size_t index = WorkspaceProbe::tabs(w()).size() - 1;
  share->stop();
  // Loaded again, the page is the engine's error page, which has no save
  // function: the view reloads it until it gives up.
  std::string address = view.read(app).web_view()->url();
  ASSERT_TRUE(view.read(app).web_view()->load(address));
  ASSERT_TRUE(
      until([&] { return !view_of<vault::VaultWebTab>(WorkspaceProbe::tabs(w())[index]); }, 60s))
      << view.read(app).not_ready_count() << " bad answers, "
      << view.read(app).failure_text().value_or("no failure");
  EXPECT_EQ(view.read(app).failure_text(),
            "the vault page did not come up in 30 s: qv is not answering");
  const Tab& tab = WorkspaceProbe::tabs(w())[index];
  EXPECT_TRUE(std::holds_alternative<kinds::Doc>(*tab.key));
  ASSERT_TRUE(view_of<vault::VaultTab>(tab).has_value());
  EXPECT_EQ(view_of<vault::VaultTab>(tab)->read(app).folder(), vault::machine_vault_dir());
  auto saved = TabList::saved_tab_of(tab);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(std::holds_alternative<SavedDocTab>(*saved));
  h->draw();
  EXPECT_FALSE(h->find("vault-web"));
}

// As root with the engine's sandbox on, the engine would end the program:
// the view is refused instead, the window lives on, and this machine's tab
// shows its vault natively with the reason and the way out.
TEST_F(VaultWebWindow, AWebViewThatCannotStartSaysWhyInItsTab) {
  if (::getuid() != 0 && ::geteuid() != 0) GTEST_SKIP() << "the engine's sandbox starts here";
  ASSERT_NO_FATAL_FAILURE(start());
  ui::testing::SavePngOnFailure png(*h, "vault-web-root");
  base::testing::ScopedEnv sandbox(ui::kDisableSandboxEnv, std::nullopt);
  base::testing::ScopedEnv flags("QTWEBENGINE_CHROMIUM_FLAGS", std::nullopt);
  ASSERT_TRUE(base::make_dirs(vault::machine_vault_dir(), 0700));
  update([&](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::in_view_tabs(
        x, cx, [&](ViewTabs& v, ViewTabsHost& h) { v.open_doc_tab(h, LocalTarget{}, ""); });
  });
  h->draw();
  ASSERT_FALSE(WorkspaceProbe::tabs(w()).empty());
  const Tab& tab = WorkspaceProbe::tabs(w()).back();
  ASSERT_TRUE(std::holds_alternative<kinds::Doc>(*tab.key));
  ASSERT_TRUE(until(
      [&] { return view_of<vault::VaultTab>(WorkspaceProbe::tabs(w()).back()).has_value(); }));
  auto native = *view_of<vault::VaultTab>(WorkspaceProbe::tabs(w()).back());
  std::string notice = native.read(app).notice().value_or("");
  EXPECT_NE(notice.find("cannot start as root"), std::string::npos) << notice;
  EXPECT_NE(notice.find("QTWEBENGINE_DISABLE_SANDBOX=1"), std::string::npos) << notice;
  h->draw();
  EXPECT_NE(h->text_of("notice").find("as root"), std::string::npos);
  // The program goes on: another tab opens and draws.
  ASSERT_TRUE(h->dispatch(theme::workspace::OpenSettings{}));
  ASSERT_TRUE(until([&] { return h->find("settings") != nullptr; }));
}

TEST_F(VaultWebWindow, OnlyTheFailureOfThePageATabShowsTurnsItNative) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto view = open_page("notes");
  size_t index = WorkspaceProbe::tabs(w()).size() - 1;
  TabKind key = kinds::Doc{LocalTarget{}, "notes"};
  vault::VaultWebEvent failed{vault::VaultWebEvent::Kind::Failed, "the page is gone"};
  // The page of a tab closed and opened again fails late: nothing changes.
  update([&](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::in_view_tabs(x, cx, [&](ViewTabs& v, ViewTabsHost& h) {
      v.on_vault_web_event(h, key, view.id() + 1000, failed);
    });
  });
  EXPECT_TRUE(view_of<vault::VaultWebTab>(WorkspaceProbe::tabs(w())[index]));
  // Another scope's failure leaves this tab alone too.
  update([&](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::in_view_tabs(x, cx, [&](ViewTabs& v, ViewTabsHost& h) {
      v.on_vault_web_event(h, kinds::Doc{LocalTarget{}, "other"}, view.id(), failed);
    });
  });
  EXPECT_TRUE(view_of<vault::VaultWebTab>(WorkspaceProbe::tabs(w())[index]));
  update([&](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::in_view_tabs(x, cx, [&](ViewTabs& v, ViewTabsHost& h) {
      v.on_vault_web_event(h, key, view.id(), failed);
    });
  });
  EXPECT_FALSE(view_of<vault::VaultWebTab>(WorkspaceProbe::tabs(w())[index]));
  ASSERT_TRUE(view_of<vault::VaultTab>(WorkspaceProbe::tabs(w())[index]));
  EXPECT_EQ(view_of<vault::VaultTab>(WorkspaceProbe::tabs(w())[index])->read(app).folder(),
            vault::machine_vault_dir() + "/notes");
}

}  // namespace
}  // namespace desktop::workspace
