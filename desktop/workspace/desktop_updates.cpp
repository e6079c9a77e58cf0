// The desktop program's updates from a window: the update loop (30 s after
// the window opens, then hourly, longer after failures), the check on
// demand, the notice the tab strip shows, and the self-update a click on it
// starts, whose phases the notice follows until the new program starts.
#include "desktop/workspace/desktop_updates.h"

#include <fmt/format.h>

#include "base/log.h"
#include "desktop/core/net/status.h"
#include "desktop/core/update/feature_switches.h"
#include "desktop/core/update/update.h"
#include "desktop/settings/apply.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/window_files.h"
#include "desktop/workspace/window_tabs.h"

namespace desktop::workspace {

namespace {
constexpr const char* kUpdateLog = "quorvel_terminal::workspace";
}

// Either function may be left empty: start_self_update and apply_self_update then use the core
// library's own folder lookup and program start.
void DesktopUpdates::configure(core::UpdateSource source,
                               std::function<base::Result<std::string>()> app_folder,
                               std::function<base::Status(const std::string&)> start_new_version) {
  source_ = std::move(source);
  app_folder_ = std::move(app_folder);
  start_new_version_ = std::move(start_new_version);
}

void DesktopUpdates::show(DesktopUpdate notice, WorkspaceCx& cx) {
  notice_ = std::move(notice);
  cx.notify();
}

// Each pass sets up the next one, even when its check was skipped, so turning automatic updates on
// later takes effect at a coming pass. The wait lags one answer behind: with two failures counted,
// a pass picks 7200 s; if its check fails too, the 14400 s wait is first used by the pass after.
void DesktopUpdates::schedule_pass(std::chrono::milliseconds wait, WorkspaceCx& cx) {
  timer_ = part_timer(cx, reach_, wait, [](UpdateWindow& win, WorkspaceCx& c) {
    DesktopUpdates& self = win.desktop_updates();
    // Automatic checks wait until the window keeps its files.
    if (settings::settings(c.app()).auto_update && win.files().keeps_files()) self.check(false, c);
    // The count as it stands now: the check just started has not answered.
    self.schedule_pass(update_check_wait(self.failures_), c);
  });
}

void DesktopUpdates::check(bool manual, WorkspaceCx& cx) {
  // No new check starts during a self-update, because its answer would replace the phase being
  // shown.
  if (notice_.kind == DesktopUpdate::Kind::Updating) return;
  // Channel and address are worked out before the task starts and copied into it, so the fetch
  // needs neither this object nor the settings.
  std::string channel =
      core::update_channel(QUORVEL_VERSION, settings::settings(cx.app()).rc_updates);
  std::string base = core::desktop_update_base(source_.site);
  run_part_task(
      cx, reach_, [base, channel] { return core::fetch_update_check(base, channel); },
      [manual](UpdateWindow& win, std::optional<core::UpdateCheck> check, WorkspaceCx& c) {
        // Without an answer the notice and the failure count both stay as they were.
        if (check) win.desktop_updates().apply_check(std::move(*check), manual, c);
      });
}

void DesktopUpdates::apply_check(core::UpdateCheck check, bool manual, WorkspaceCx& cx) {
  // A nudge that could not be read switches every feature back on.
  core::set_feature_switches(check.nudge ? check.nudge->disable : std::vector<std::string>{});
  // Hands over failures_ by reference, so this call also moves the count that schedule_pass reads.
  show(notice_after_check(check, manual, QUORVEL_VERSION, failures_), cx);
}

void DesktopUpdates::click_badge(WorkspaceCx& cx) {
  using K = DesktopUpdate::Kind;
  switch (notice_.kind) {
    case K::UpToDate:
    case K::Failed:
      show({}, cx);
      return;
    case K::Required:
      // start_self_update accepts only Available, so a required update is turned into one first,
      // keeping its version. No notify is needed here, as the Updating notice follows at once.
      notice_ = {K::Available, notice_.version, ""};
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

void DesktopUpdates::start_self_update(WorkspaceCx& cx) {
  // Also stops a second start: after the first, the kind is Updating.
  if (notice_.kind != DesktopUpdate::Kind::Available) return;
  // Taken before show replaces the notice, whose new value has no version.
  std::string version = notice_.version;
  show({DesktopUpdate::Kind::Updating, "", "downloading"}, cx);

  auto [sender, receiver] = core::status_channel();
  // Shared so that the task's completion callback can hold the receiver too, keeping it alive for
  // as long as that callback exists.
  auto phases = std::make_shared<core::StatusReceiver>(std::move(receiver));
  auto weak = cx.weak_entity();
  ui::App* app = &cx.app();
  std::weak_ptr<bool> app_alive = app->alive_token();
  phases->listen(
      *app->foreground(),
      [weak, app, app_alive, reach = reach_](std::string phase) {
        // Must come before any use of app, a raw pointer that a late phase could outlive. The
        // workspace is held weakly for the same reason.
        if (app_alive.expired()) return;
        app->update([&](ui::App& a) {
          weak.update(a, [&](Workspace& w, WorkspaceCx& c) {
            reach(w).desktop_updates().show({DesktopUpdate::Kind::Updating, "", std::move(phase)},
                                            c);
          });
        });
      },
      [] {});
  auto sender_box = std::make_shared<core::StatusSender>(std::move(sender));
  auto folder_of = app_folder_ ? app_folder_ : [] { return core::app_folder(); };
  run_part_task(
      cx, reach_,
      [folder_of, source = source_, version,
       sender_box]() -> boost::asio::awaitable<base::Result<std::string>> {
        // Moves the sender out of its box, so this work can run only once.
        std::optional<core::StatusSender> progress(std::move(*sender_box));
        auto folder = folder_of();
        // A folder error becomes the task's answer and ends up as the Failed notice, with nothing
        // downloaded.
        if (!folder) co_return std::unexpected(folder.error());
        auto op = core::self_update(*folder, version, std::move(progress), source);
        co_return co_await std::move(op);
      },
      [phases, version](UpdateWindow& win, std::optional<base::Result<std::string>> answer,
                        WorkspaceCx& c) {
        // A task that ended without an answer is turned into an error, since a notice left at
        // Updating would block both checks and clicks.
        if (!answer) answer = base::fail("the update did not finish");
        win.desktop_updates().apply_self_update(win, version, std::move(*answer), c);
      });
}

// Last step of a self-update. The order matters: save the files, start the new program, and quit
// only once that start succeeded.
void DesktopUpdates::apply_self_update(UpdateWindow& window, const std::string& version,
                                       base::Result<std::string> answer, WorkspaceCx& cx) {
  if (!answer) {
    base::log::warn(kUpdateLog, "update to {}: {}", version, answer.error().text());
    show({DesktopUpdate::Kind::Failed, "", answer.error().text()}, cx);
    return;
  }
  base::log::info(kUpdateLog, "updated to {}; starting {}", version, *answer);
  // The new program reads the window's files as they are now.
  window.files().save_files(window.tab_list());
  auto start = start_new_version_ ? start_new_version_(*answer) : core::start_detached(*answer);
  if (!start) {
    // The new version is installed but this program keeps running, so the text gives the version
    // and asks for a start by hand.
    show({DesktopUpdate::Kind::Failed, "",
          fmt::format("Installed {}; start it again yourself ({})", version, start.error().text())},
         cx);
    return;
  }
  cx.app().quit();
}

}  // namespace desktop::workspace
