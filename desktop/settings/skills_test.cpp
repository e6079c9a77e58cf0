// The orchestration skills: the Settings row's states from the skills
// state, and the row against the real qv in a home of its own with a
// stand-in Claude Code on PATH: the check, Install, the new status, and
// checks that wait their 30 s unless forced.
#include "desktop/settings/skills.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/core/local/home.h"
#include "desktop/core/local/local.h"
#include "desktop/core/settings/settings_file.h"
#include "desktop/settings/apply.h"
#include "desktop/settings/settings_view.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::settings::skills_cases {
namespace {

using namespace std::chrono_literals;
using base::testing::ScopedEnv;
using base::testing::TempDir;
using B = SkillsRow::Buttons;
using C = SkillsInstallState::Claude;

SkillsCheck status(bool files, bool codex, C claude) {
  return {SkillsCheck::Kind::Status, {files, codex, claude}, {}};
}

TEST(SkillsRow, ButtonsAndLinesByState) {
  struct Case {
    std::string what;
    std::optional<Skills> state;
    B buttons;
    std::optional<std::string> status;
    bool danger = false;
  };
  auto with = [](std::optional<SkillsCheck> check, std::optional<SkillsAction> action = {}) {
    Skills s;
    s.check = std::move(check);
    s.action = action;
    return std::optional<Skills>(std::move(s));
  };
  for (const Case& c : std::vector<Case>{
           {"no state", std::nullopt, B::InstallOff, "Checking\u2026"},
           {"not checked", with(std::nullopt), B::InstallOff, "Checking\u2026"},
           {"installing", with(status(true, true, C::Installed), SkillsAction::Install), B::Busy,
            std::nullopt},
           {"an older qv",
            with(SkillsCheck{SkillsCheck::Kind::Unsupported, {}, "qv 0.1 has no skills"}),
            B::InstallOff, "qv 0.1 has no skills"},
           {"failed", with(SkillsCheck{SkillsCheck::Kind::Failed, {}, "qv did not finish in 60 s"}),
            B::CheckAgain, "Could not ask qv: qv did not finish in 60 s", true},
           {"all", with(status(true, true, C::Installed)), B::Uninstall,
            "Installed for Claude Code and Codex."},
           {"no Claude Code", with(status(true, true, C::NotFound)), B::Uninstall,
            "Installed for Codex. Claude Code was not found on this computer, so it has not been "
            "given the plugin."},
           {"Codex skills alone", with(status(false, true, C::NotFound)), B::RepairUninstall,
            std::nullopt},
           {"Claude's plugin missing", with(status(true, true, C::NotInstalled)),
            B::RepairUninstall, std::nullopt},
           {"nothing, no Claude Code", with(status(false, false, C::NotFound)), B::Install,
            "Not installed."},
           {"nothing", with(status(false, false, C::NotInstalled)), B::Install, "Not installed."},
       }) {
    SkillsRow row = skills_row(c.state ? &*c.state : nullptr);
    EXPECT_EQ(row.buttons, c.buttons) << c.what;
    if (c.status) {
      EXPECT_EQ(row.status, c.status) << c.what;
    }
    if (c.buttons == B::RepairUninstall) {
      EXPECT_TRUE(row.status && row.status->ends_with(" Repair puts back what is missing."))
          << c.what << ": " << row.status.value_or("-");
    } else if (row.status) {
      EXPECT_EQ(row.status->find("Repair"), std::string::npos) << c.what;
    }
    EXPECT_EQ(row.status_danger, c.danger) << c.what;
  }
  Skills busy = *with(std::nullopt, SkillsAction::Uninstall);
  busy.message = PluginChange{"earlier", true};
  EXPECT_EQ(skills_row(&busy).busy_label, "Removing\u2026");
  EXPECT_FALSE(skills_row(&busy).message) << "no result while an action runs";
  busy.action.reset();
  EXPECT_EQ(skills_row(&busy).message, (PluginChange{"earlier", true}));
}

TEST(SkillsRow, WhatAStatusRunGives) {
  using K = SkillsCheck::Kind;
  struct Case {
    std::string out, err;
    std::optional<int> exit;
    K kind;
    std::string debug;
  };
  for (const Case& c : std::vector<Case>{
           {"  plugin files: true\n  Codex skills: false\n", "", 0, K::Status,
            "Status { files: true, codex: false, claude: none }"},
           {"  plugin files: true\n  Codex skills: true\n  Claude Code: false\n", "", 0, K::Status,
            "Status { files: true, codex: true, claude: false }"},
           {"  qv install | share | stop\n", "", 1, K::Unsupported,
            "Unsupported(\"qv 0.3.1 has no orchestration skills: update qv\")"},
           {"", "  cannot read the plugins folder\n", 1, K::Failed,
            "Failed(\"cannot read the plugins folder\")"},
           {"", "", std::nullopt, K::Failed, "Failed(\"qv stopped and said nothing\")"},
       }) {
    SkillsCheck got = read_plugin_status(c.out, c.err, c.exit, "0.3.1");
    EXPECT_EQ(got.kind, c.kind) << c.out << c.err;
    EXPECT_EQ(skills_check_debug(got), c.debug);
  }
}

struct SkillsPage : ::testing::Test {
  TempDir root, user, bin, claude_state;
  ScopedEnv qhome{"QUORVEL_HOME", root / "home"};
  ScopedEnv uhome{"HOME", user.path()};
  ScopedEnv path{"PATH", bin.path() + ":/usr/bin:/bin"};
  ScopedEnv calls_env{"FAKE_CLAUDE_CALLS", claude_state / "calls"};
  ScopedEnv state_env{"FAKE_CLAUDE_STATE", claude_state.path()};
  ScopedEnv no_codex{"CODEX_HOME", std::nullopt};
  ScopedEnv no_plugins{"FAKE_CLAUDE_PLUGINS", std::nullopt};
  ScopedEnv no_fail{"FAKE_CLAUDE_FAIL", std::nullopt};
  ui::App app;
  ui::Window* window = nullptr;
  std::unique_ptr<ui::testing::Harness> h;

  void open() {
    ASSERT_EQ(::symlink((base::testing::source_dir() + "/tests/fakes/claude-plugins").c_str(),
                        (bin / "claude").c_str()),
              0);
    ui::kit::init(app);
    app.update([](ui::App& a) { install_settings(a, core::load_settings()); });
    set_skills_locator(app, []() -> boost::asio::awaitable<std::optional<core::QvProgram>> {
      std::string qv = base::testing::program("qv-dev");
      auto ask = core::ask_qv_version(qv);
      auto version = co_await std::move(ask);
      if (!version) co_return std::nullopt;
      co_return core::QvProgram{qv, *version};
    });
    ui::WindowOptions o;
    o.bounds = {{0, 0}, {1000, 3000}};
    auto w = ui::Window::open(app, o);
    ASSERT_TRUE(w.has_value()) << w.error().text();
    window = *w;
    window->resize({1000, 3000});
    window->set_root(SettingsView::make(*window, app));
    h = std::make_unique<ui::testing::Harness>(*window);
    h->draw();
  }
  bool until(const std::function<bool()>& done) {
    return h->run_until(
        [&] {
          h->draw();
          return done();
        },
        60s);
  }
  size_t claude_calls() {
    std::string c = base::read_file(claude_state / "calls").value_or("");
    return std::count(c.begin(), c.end(), '\n');
  }
};

TEST_F(SkillsPage, ChecksInstallsAndShowsTheNewStatus) {
  ASSERT_NO_FATAL_FAILURE(open());
  ui::testing::SavePngOnFailure png(*h, "settings-skills");
  // The page asked qv when it was made.
  ASSERT_TRUE(until([&] { return h->text_of("skills-status") == "Not installed."; }))
      << h->text_of("skills-status");
  EXPECT_EQ(h->text_of("skills-install"), "Install");
  EXPECT_FALSE(h->find("skills-uninstall"));
  EXPECT_FALSE(settings(app).skills_card_dismissed);

  ASSERT_TRUE(h->click("skills-install"));
  EXPECT_EQ(skills(app).action, SkillsAction::Install);
  EXPECT_EQ(h->text_of("skills-busy"), "Installing\u2026");
  ASSERT_TRUE(until([&] { return !skills(app).action && h->find("skills-uninstall"); }))
      << h->text_of("skills-status");
  EXPECT_EQ(h->text_of("skills-status"), "Installed for Claude Code and Codex.");
  EXPECT_EQ(h->text_of("skills-message"),
            "Installed. New Claude Code sessions have /quorvel:orchestrate; Codex has "
            "quorvel-orchestrate.");
  EXPECT_FALSE(h->find("skills-install")) << "nothing to repair";
  EXPECT_TRUE(base::exists(claude_state / "plugin")) << "Claude Code was given the plugin";
  EXPECT_TRUE(base::exists(user / ".codex/skills/quorvel-worker/SKILL.md"));
  EXPECT_TRUE(settings(app).skills_card_dismissed) << "an install dismisses the card";
  EXPECT_FALSE(skills(app).card) << "not started from the card";

  // Within 30 s an unforced check asks nothing; a forced one asks again.
  auto last = skills(app).last_check;
  size_t asked = claude_calls();
  check_skills(app, false);
  EXPECT_FALSE(skills(app).checking);
  h->run_for(500ms);
  EXPECT_EQ(skills(app).last_check, last);
  EXPECT_EQ(claude_calls(), asked);
  check_skills(app, true);
  EXPECT_TRUE(skills(app).checking);
  check_skills(app, true);  // while one runs: nothing more
  ASSERT_TRUE(until([&] { return !skills(app).checking; }));
  EXPECT_NE(skills(app).last_check, last);
  EXPECT_GT(claude_calls(), asked);
  EXPECT_EQ(h->text_of("skills-status"), "Installed for Claude Code and Codex.");
}

TEST_F(SkillsPage, InstallBeforeAnyCheckFoundQvDoesNothing) {
  ui::kit::init(app);
  app.update([](ui::App& a) { install_settings(a, core::load_settings()); });
  start_skills_action(app, SkillsAction::Install, true);
  EXPECT_FALSE(skills(app).action);
  EXPECT_FALSE(skills(app).card);
  EXPECT_TRUE(settings(app).skills_card_dismissed) << "the click still dismisses the card";
  // Dismissing again changes nothing on disk.
  auto file = base::join(core::desktop_dir(), "settings.json");
  auto before = base::read_file(file);
  ASSERT_TRUE(before.has_value());
  dismiss_skills_card(app);
  EXPECT_EQ(base::read_file(file).value_or(""), *before);
}

}  // namespace
}  // namespace desktop::settings::skills_cases
