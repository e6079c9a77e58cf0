// The desktop program's updates from a window: the update loop (30 s after
// the window opens, then hourly, longer after failures), the check on
// demand, the notice the tab strip shows, and the self-update a click on it
// starts, whose phases the notice follows until the new program starts.
#include "desktop/core/update/update.h"

#include "base/log.h"
#include "desktop/core/net/status.h"
#include "desktop/core/update/feature_switches.h"
#include "desktop/settings/apply.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {
constexpr const char* kLog = "quorvel_terminal::workspace";
}

void Workspace::schedule_update_pass(std::chrono::milliseconds wait, Cx& cx) {
  update_timer = cx.timer(wait, [](Workspace& self, Cx& c) {
    if (settings::settings(c.app()).auto_update) self.start_update_check(false, c);
    // The count as it stands now: the check just started has not answered.
    self.schedule_update_pass(update_check_wait(self.update_failures), c);
  });
}

void Workspace::start_update_check(bool manual, Cx& cx) {
  if (desktop_update.kind == DesktopUpdate::Kind::Updating) return;
  // Automatic checks wait until the window keeps its files.
  if (!manual && !saving_enabled) return;
  std::string channel =
      core::update_channel(QUORVEL_VERSION, settings::settings(cx.app()).rc_updates);
  std::string base = core::desktop_update_base(options.update_source.site);
  run_net_task(
      cx, [base, channel] { return core::fetch_update_check(base, channel); },
      [manual](Workspace& w, std::optional<core::UpdateCheck> check, Cx& c) {
        if (check) w.apply_update_check(std::move(*check), manual, c);
      });
}

void Workspace::apply_update_check(core::UpdateCheck check, bool manual, Cx& cx) {
  // A nudge that could not be read switches every feature back on.
  core::set_feature_switches(check.nudge ? check.nudge->disable : std::vector<std::string>{});
  desktop_update = notice_after_check(check, manual, QUORVEL_VERSION, update_failures);
  cx.notify();
}

void Workspace::click_update_badge(Cx& cx) {
  using K = DesktopUpdate::Kind;
  switch (desktop_update.kind) {
    case K::UpToDate:
    case K::Failed:
      desktop_update = {};
      cx.notify();
      return;
    case K::Required:
      desktop_update = {K::Available, desktop_update.version, ""};
      start_self_update(cx);
      return;
    case K::Available:
      start_self_update(cx);
      return;
    case K::Idle:
    case K::Updating:
      return;
  }
}

void Workspace::start_self_update(Cx& cx) {
  if (desktop_update.kind != DesktopUpdate::Kind::Available) return;
  std::string version = desktop_update.version;
  desktop_update = {DesktopUpdate::Kind::Updating, "", "downloading"};
  cx.notify();

  auto [sender, receiver] = core::status_channel();
  auto phases = std::make_shared<core::StatusReceiver>(std::move(receiver));
  auto weak = cx.weak_entity();
  ui::App* app = &cx.app();
  std::weak_ptr<bool> app_alive = app->alive_token();
  phases->listen(
      *app->foreground(),
      [weak, app, app_alive](std::string phase) {
        if (app_alive.expired()) return;
        app->update([&](ui::App& a) {
          weak.update(a, [&](Workspace& w, Cx& c) {
            w.desktop_update = {DesktopUpdate::Kind::Updating, "", std::move(phase)};
            c.notify();
          });
        });
      },
      [] {});
  auto sender_box = std::make_shared<core::StatusSender>(std::move(sender));
  auto folder_of = options.app_folder ? options.app_folder : [] { return core::app_folder(); };
  core::UpdateSource source = options.update_source;
  run_net_task(
      cx,
      [folder_of, source, version,
       sender_box]() -> boost::asio::awaitable<base::Result<std::string>> {
        std::optional<core::StatusSender> progress(std::move(*sender_box));
        auto folder = folder_of();
        if (!folder) co_return std::unexpected(folder.error());
        auto op = core::self_update(*folder, version, std::move(progress), source);
        co_return co_await std::move(op);
      },
      [phases, version](Workspace& w, std::optional<base::Result<std::string>> answer, Cx& c) {
        if (!answer) answer = base::fail("the update did not finish");
        w.apply_self_update(version, std::move(*answer), c);
      });
}

void Workspace::apply_self_update(const std::string& version, base::Result<std::string> answer,
                                  Cx& cx) {
  if (!answer) {
    base::log::warn(kLog, "update to {}: {}", version, answer.error().text());
    desktop_update = {DesktopUpdate::Kind::Failed, "", answer.error().text()};
    cx.notify();
    return;
  }
  base::log::info(kLog, "updated to {}; starting {}", version, *answer);
  // The new program reads the window's files as they are now.
  if (saving_enabled) save_placement_now();
  save_tabs();
  auto start = options.start_new_version ? options.start_new_version(*answer)
                                         : core::start_detached(*answer);
  if (!start) {
    desktop_update = {
        DesktopUpdate::Kind::Failed, "",
        fmt::format("Installed {}; start it again yourself ({})", version, start.error().text())};
    cx.notify();
    return;
  }
  cx.app().quit();
}

}  // namespace desktop::workspace
