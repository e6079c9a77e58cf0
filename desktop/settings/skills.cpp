#include "desktop/settings/skills.h"

#include <fmt/format.h>

#include "desktop/core/local/local.h"
#include "desktop/core/local/qv_command.h"
#include "desktop/core/net/entity_task.h"
#include "desktop/core/net/log.h"
#include "desktop/settings/app_task.h"
#include "desktop/settings/apply.h"
#include "desktop/ui/app.h"
#include "desktop/ui/window.h"

namespace desktop::settings {

namespace {

constexpr std::string_view kSkillsLog = "quorvel_terminal::skills";

Skills& skills_state(ui::App& app) {
  if (!app.has_global<Skills>()) {
    Skills s;
    s.locate = core::app_qv_finder();
    app.set_global(std::move(s));
  }
  return app.global<Skills>();
}

void redraw_skills_views(ui::App& app) {
  for (ui::Window* w : app.windows()) w->invalidate();
}

void mark_dismissed(ui::App& app) {
  update_settings(app, [](core::Settings& s) { s.skills_card_dismissed = true; });
}

std::string_view action_word(SkillsAction a) {
  return a == SkillsAction::Install ? "install" : "uninstall";
}

}  // namespace

const Skills& skills(ui::App& app) {
  return skills_state(app);
}

void set_skills_locator(ui::App& app, core::QvFinder locate) {
  skills_state(app).locate = std::move(locate);
}

void dismiss_skills_card(ui::App& app) {
  mark_dismissed(app);
  skills_state(app).card = false;
  redraw_skills_views(app);
}

void start_skills_action(ui::App& app, SkillsAction action, bool from_card) {
  if (!settings(app).skills_card_dismissed) mark_dismissed(app);
  Skills& s = skills_state(app);
  if (s.action || s.checking || !s.qv) return;
  s.action = action;
  s.message.reset();
  if (from_card) s.card = true;
  redraw_skills_views(app);
  run_app_task(
      app, [qv = *s.qv, action] { return skills_action_task(qv, action); },
      [](ui::App& a, std::optional<SkillsActionAnswer> v) {
        apply_skills_action_result(a, std::move(v));
      });
}

void check_skills(ui::App& app, bool force) {
  Skills& s = skills_state(app);
  if (s.checking || s.action) return;
  if (!force && s.last_check) {
    auto now = std::chrono::steady_clock::now();
    if (now < *s.last_check || now - *s.last_check < kSkillsCheckSpacing) return;
  }
  s.checking = true;
  std::optional<core::QvProgram> known = force ? std::nullopt : s.qv;
  run_app_task(
      app, [known, locate = s.locate] { return skills_check_task(known, locate); },
      [](ui::App& a, std::optional<SkillsCheckAnswer> v) { apply_skills_check(a, std::move(v)); });
}

void apply_skills_check(ui::App& app, std::optional<SkillsCheckAnswer> answer) {
  Skills& s = skills_state(app);
  s.checking = false;
  s.last_check = std::chrono::steady_clock::now();
  if (!answer) answer = SkillsCheckAnswer{{SkillsCheck::Kind::Failed, {}, "qv could not be asked"}};
  core::log(core::LogLevel::Info, kSkillsLog,
            fmt::format("orchestration skills: {}", skills_check_debug(answer->check)));
  s.check = std::move(answer->check);
  if (answer->located) s.qv = std::move(answer->located);
  redraw_skills_views(app);
}

void apply_skills_action_result(ui::App& app, std::optional<SkillsActionAnswer> answer) {
  Skills& s = skills_state(app);
  std::string_view word = s.action ? action_word(*s.action) : "install";
  s.action.reset();
  if (!answer) {
    answer = SkillsActionAnswer{SkillsAction::Install,
                                {"qv could not be asked", false},
                                {SkillsCheck::Kind::Failed, {}, "qv could not be asked"}};
  } else {
    word = action_word(answer->action);
  }
  core::log(answer->message.ok ? core::LogLevel::Info : core::LogLevel::Warn, kSkillsLog,
            fmt::format("orchestration skills {}: {}", word, answer->message.text));
  s.message = std::move(answer->message);
  s.check = std::move(answer->check);
  s.last_check = std::chrono::steady_clock::now();
  redraw_skills_views(app);
}

SkillsRow skills_row(const Skills* state) {
  using B = SkillsRow::Buttons;
  using C = SkillsInstallState::Claude;
  SkillsRow row;
  if (state && state->action) {
    row.buttons = B::Busy;
    row.busy_label =
        *state->action == SkillsAction::Install ? "Installing\u2026" : "Removing\u2026";
    return row;
  }
  if (state) row.message = state->message;
  if (!state || !state->check) {
    row.status = "Checking\u2026";
    return row;
  }
  const SkillsCheck& c = *state->check;
  if (c.kind == SkillsCheck::Kind::Unsupported) {
    row.status = c.text;
    return row;
  }
  if (c.kind == SkillsCheck::Kind::Failed) {
    row.buttons = B::CheckAgain;
    row.status = fmt::format("Could not ask qv: {}", c.text);
    row.status_danger = true;
    return row;
  }
  const SkillsInstallState& s = c.status;
  bool any = s.plugin_files || s.codex_skills || s.claude == C::Installed;
  bool all = s.plugin_files && s.codex_skills && s.claude != C::NotInstalled;
  row.buttons = all ? B::Uninstall : any ? B::RepairUninstall : B::Install;
  row.status = plugin_status_text(s);
  if (any && !all) *row.status += " Repair puts back what is missing.";
  return row;
}

boost::asio::awaitable<SkillsCheck> check_plugin_status(core::QvProgram qv) {
  auto op = core::run_qv_command(qv, {"plugin", "status"}, kSkillsStatusLimit);
  auto ran = co_await std::move(op);
  if (!ran) co_return SkillsCheck{SkillsCheck::Kind::Failed, {}, ran.error().text()};
  co_return read_plugin_status(ran->out, ran->err, ran->exit_code, qv.version);
}

boost::asio::awaitable<SkillsCheckAnswer> skills_check_task(std::optional<core::QvProgram> known,
                                                            core::QvFinder locate) {
  std::optional<core::QvProgram> located;
  std::optional<core::QvProgram> qv = known;
  if (!qv && locate) {
    auto find = locate();
    located = co_await std::move(find);
    qv = located;
  }
  if (!qv)
    co_return SkillsCheckAnswer{{SkillsCheck::Kind::Failed, {}, "qv was not found on this machine"},
                                std::nullopt};
  auto op = check_plugin_status(*qv);
  SkillsCheck check = co_await std::move(op);
  co_return SkillsCheckAnswer{std::move(check), std::move(located)};
}

boost::asio::awaitable<SkillsActionAnswer> skills_action_task(core::QvProgram qv,
                                                              SkillsAction action) {
  auto op =
      core::run_qv_command(qv, {"plugin", std::string(action_word(action))}, kSkillsActionLimit);
  auto ran = co_await std::move(op);
  // The check runs after a failed run too, so what is shown is fresh.
  auto again = check_plugin_status(qv);
  SkillsCheck check = co_await std::move(again);
  PluginChange message =
      ran ? plugin_change_result(action == SkillsAction::Uninstall, ran->out, ran->err,
                                 ran->exit_code, plugin_status_of(check))
          : PluginChange{ran.error().text(), false};
  co_return SkillsActionAnswer{action, std::move(message), std::move(check)};
}

}  // namespace desktop::settings
