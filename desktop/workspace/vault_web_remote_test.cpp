// A Doc tab of the account's other machine: two real shares signed in to
// one fake account (tests/remote_fixture.h), B reached only through the
// fake relay's TLS side. B's row in the sidebar has "Doc" once its version
// says it serves its vault's page; the click opens B's page (the stand-in
// of tests/fixtures/pack/dist) through the address the control plane
// opened, in the desktop's colours, and Quit waits for its save. The page
// is read by script: offscreen it paints nothing.
#include <gtest/gtest.h>

#include "desktop/theme/icons.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/web/web_view.h"
#include "desktop/vault/tab.h"
#include "desktop/vault/vault_web.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/vault_web_fixture.h"
#include "desktop/workspace/workspace_testing.h"
#include "tests/remote_fixture.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;

struct RemoteDocTest : window_testing::WindowTest {
  // The engine reads its flags once, at the first page. The relay's
  // certificate comes from the test's own authority, which qv's requests
  // trust through QUORVEL_CA_FILE; the engine has no such setting.
  base::testing::ScopedEnv engine_flags{"QTWEBENGINE_CHROMIUM_FLAGS",
                                        "--ignore-certificate-errors"};
  // B's documents are in its vault: it serves the vault's page.
  qv::testing::TwoShares two{{.vaultB = true}};
  std::optional<qv::testing::TwoShares::DesktopOnA> env;

  void start() {
    ASSERT_FALSE(two.slugB.empty());
    env.emplace(two);
    theme::install_icon_assets(app);
    start_classic();
    ASSERT_NO_FATAL_FAILURE(open_window());
  }
  void TearDown() override { close_window(); }

  std::string eval(const ui::Entity<vault::VaultWeb>& view, const std::string& script) {
    return window_testing::eval_in_page(*this, view, script);
  }
};

TEST_F(RemoteDocTest, TheOtherMachinesDocButtonOpensItsVaultPage) {
  ASSERT_NO_FATAL_FAILURE(start());
  ui::testing::SavePngOnFailure png(*h, "vault-web-remote");
  const std::string b = two.slugB;
  RemoteTarget target{b, "box-b"};

  // B's version, asked through the account, says it serves the page.
  ASSERT_TRUE(until([&] { return h->find("machine-" + b) != nullptr; }, 60s)) << two.a->log();
  ASSERT_TRUE(until([&] { return window_testing::serves_vault_page(w(), target); }, 60s));
  // This machine folded, B's buttons are in sight.
  ASSERT_TRUE(h->click("machine-local"));
  ASSERT_TRUE(until([&] { return h->find("vault-" + b) != nullptr; }));
  EXPECT_EQ(h->text_of("vault-" + b), "Doc");
  EXPECT_FALSE(h->find("docs-" + b));

  two.cp.http().clear_requests();
  ASSERT_TRUE(h->click("vault-" + b));
  h->draw();
  ASSERT_TRUE(WorkspaceProbe::active(w()).has_value());
  size_t index = *WorkspaceProbe::active(w());
  const Tab& tab = WorkspaceProbe::tabs(w())[index];
  ASSERT_TRUE(std::holds_alternative<kinds::Doc>(*tab.key));
  EXPECT_EQ(std::get<kinds::Doc>(*tab.key).target, SavedTarget(target));
  EXPECT_EQ(std::get<kinds::Doc>(*tab.key).scope, "");
  ASSERT_TRUE(view_of<vault::VaultWebTab>(tab).has_value());
  auto view = *view_of<vault::VaultWebTab>(tab);
  ASSERT_TRUE(until([&] { return view.read(app).page_ready(); }, 60s))
      << view.read(app).failure_text().value_or("") << "\n"
      << two.b->log();
  EXPECT_EQ(h->text_of("vault-web"), "");

  // The control plane opened B for it, and the page is B's, behind the
  // relay's public address.
  EXPECT_FALSE(two.cp.http().requests("POST", "/api/machines/" + b + "/open").empty());
  auto page = ui::web_origin_of(view.read(app).web_view()->url());
  auto relay = ui::web_origin_of(two.relay.publicURL());
  ASSERT_TRUE(page && relay) << view.read(app).web_view()->url();
  EXPECT_EQ(*page, *relay);
  EXPECT_EQ(eval(view, "return location.pathname;"), "\"/vault\"");
  EXPECT_EQ(eval(view, "return window.__config.vault;"), "true");

  // The desktop's colours, before the page's scripts and once it was up.
  std::string object = vault::vault_theme_object(theme::app_palette(app)).dump();
  ASSERT_TRUE(until([&] { return eval(view, "return window.__themes.length;") == "2"; }));
  EXPECT_EQ(eval(view, "return window.__themes[0];"), object);
  EXPECT_EQ(eval(view, "return window.__themes[1];"), object);

  // A second click brings the same tab forward.
  ASSERT_TRUE(h->click("vault-" + b));
  h->draw();
  size_t docs = 0;
  for (const auto& t : WorkspaceProbe::tabs(w()))
    docs += std::holds_alternative<kinds::Doc>(*t.key);
  EXPECT_EQ(docs, 1u);
  EXPECT_EQ(WorkspaceProbe::active(w()), index);

  // Quit waits for B's page to save.
  ASSERT_TRUE(vault::flush_vault_webs_before_quit(app));
  EXPECT_FALSE(app.quitting()) << "before the page answered";
  ASSERT_TRUE(until([&] { return app.quitting(); }));
  EXPECT_EQ(eval(view, "return window.__flushes;"), "1");
}

// B's version is read again once a minute. A read that is due, then one
// that answers late and fails, leave B's "Doc" standing, and its click
// still opens B's page. The poll is driven tick by tick.
TEST_F(RemoteDocTest, TheDocButtonOutlivesALateOrFailedVersionRead) {
  tune = [](WorkspaceOptions& o) { o.poll_period = std::chrono::hours(1); };
  ASSERT_NO_FATAL_FAILURE(start());
  ui::testing::SavePngOnFailure png(*h, "vault-web-remote-stale");
  const std::string b = two.slugB;
  RemoteTarget target{b, "box-b"};
  // Each tick redraws at once, whatever it changed.
  auto tick = [&](uint64_t n) {
    update([&](Workspace& x, Workspace::Cx& cx) {
      x.poll_tick(n, true, cx);
      cx.notify();
    });
    h->draw();
  };
  // The label of B's button for its documents, whichever it is.
  auto docs_button = [&] {
    return h->find("vault-" + b) ? h->text_of("vault-" + b) : h->text_of("docs-" + b);
  };
  auto b_state = [&]() -> const MachineState* {
    for (const auto& m : WorkspaceProbe::machine_states(w()).all())
      if (m.target == SavedTarget(target)) return &m;
    return nullptr;
  };

  ASSERT_TRUE(until([&] { return h->find("machine-" + b) != nullptr; }, 60s)) << two.a->log();
  tick(2);  // the versions' turn
  ASSERT_TRUE(until([&] { return window_testing::serves_vault_page(w(), target); }, 60s));
  ASSERT_TRUE(b_state() && b_state()->online);
  ASSERT_TRUE(h->click("machine-local"));
  ASSERT_TRUE(until([&] { return h->find("vault-" + b) != nullptr; }));
  ASSERT_EQ(h->text_of("vault-" + b), "Doc");

  // From here B is opened late and not at all.
  two.cp.http().always("POST", "/api/machines/" + b + "/open", {.status = 503, .delay = 500ms});
  tick(20);  // every version is due again, every link opened afresh
  EXPECT_EQ(docs_button(), "Doc") << "B's version is due";
  tick(22);  // B's version asked again
  std::vector<std::string> seen;
  ASSERT_TRUE(until(
      [&] {
        std::string text = docs_button();
        if (seen.empty() || seen.back() != text) seen.push_back(text);
        return b_state() && !b_state()->online;
      },
      60s))
      << "B's version read did not fail";
  EXPECT_EQ(seen, std::vector<std::string>{"Doc"}) << "while B's answer was late, then failed";

  // B answers again: the click opens its page.
  two.cp.http().clear_scripts();
  ASSERT_TRUE(h->click("vault-" + b));
  h->draw();
  ASSERT_TRUE(WorkspaceProbe::active(w()).has_value());
  const Tab& tab = WorkspaceProbe::tabs(w())[*WorkspaceProbe::active(w())];
  ASSERT_TRUE(std::holds_alternative<kinds::Doc>(*tab.key));
  EXPECT_EQ(std::get<kinds::Doc>(*tab.key).target, SavedTarget(target));
  ASSERT_TRUE(view_of<vault::VaultWebTab>(tab).has_value());
  auto view = *view_of<vault::VaultWebTab>(tab);
  ASSERT_TRUE(until([&] { return view.read(app).page_ready(); }, 60s))
      << view.read(app).failure_text().value_or("") << "\n"
      << two.b->log();
}

}  // namespace
}  // namespace desktop::workspace
