// Updating qv on a machine: the window asks that machine's share to update
// itself (POST /api/upgrade), follows the run once a second (GET
// /api/upgrade) and keeps one record per machine, from which the sidebar
// draws its badge. The card before the run lists the releases it brings.
// Records change here on the UI thread; the requests run on the network
// runtime and come back through the window's weak handle.
#include <fmt/format.h>

#include "desktop/core/local/home.h"
#include "desktop/core/share/api.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/core/update/changelog.h"
#include "desktop/core/update/release_notes.h"
#include "desktop/records/replies.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

using namespace std::chrono_literals;

boost::asio::awaitable<std::vector<records::Release>> fetch_qv_changelog(std::string site,
                                                                         std::string current,
                                                                         std::string offered) {
  auto op = core::fetch_changelog(site + "/changelog/qv.json");
  base::Result<std::vector<records::Release>> all = co_await std::move(op);
  // Without the notes the card still asks; its list is empty.
  if (!all) co_return std::vector<records::Release>{};
  co_return core::releases_after(*all, current, offered);
}

boost::asio::awaitable<base::Result<UpgradePost>> post_qv_upgrade(terminal::Connector connector) {
  auto open = connector(false);
  base::Result<core::ShareClient> client = co_await std::move(open);
  if (!client) co_return std::unexpected(client.error());
  core::HttpRequest request =
      core::json_request(*client, "POST", "/api/upgrade", records::Json::object());
  request.timeout = std::chrono::milliseconds(20000);
  core::HttpClient http = core::http_client();
  auto op = http.send(std::move(request));
  base::Result<core::HttpResponse> answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(answer.error());
  UpgradePost post;
  post.status = answer->status;
  // A body that is not a status (an empty 202) counts as an empty one.
  if (auto body = records::parse_upgrade_status_reply(answer->body)) post.body = std::move(*body);
  co_return post;
}

boost::asio::awaitable<base::Result<records::UpgradeStatus>> get_qv_upgrade_status(
    terminal::Connector connector, bool renew) {
  auto open = connector(renew);
  base::Result<core::ShareClient> client = co_await std::move(open);
  if (!client) co_return std::unexpected(client.error());
  core::HttpRequest request = core::api_request(*client, "GET", "/api/upgrade");
  auto op = core::fetch_record(std::move(request), &records::parse_upgrade_status_reply);
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<records::UpgradeStatus>> poll_status(
    std::optional<terminal::Connector> connector, bool renew) {
  if (!connector) co_return std::unexpected(base::Error("qv is not running on this machine"));
  auto op = get_qv_upgrade_status(std::move(*connector), renew);
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<records::VersionReply>> refresh_this_machine_version(
    records::AgentRecord record) {
  auto op = core::get_version(core::loopback_client(record));
  co_return co_await std::move(op);
}

}  // namespace

std::string upgrade_key(const SavedTarget& target) {
  if (const auto* r = std::get_if<RemoteTarget>(&target)) return r->slug;
  return "local";
}

void Workspace::start_qv_upgrade(const SavedTarget& target, Cx& cx) {
  if (window_sidebar.machine_menu()) {
    window_sidebar.close_machine_menu();
    cx.notify();
  }
  const UpgradeEntry* found = qv_updates.entry(upgrade_key(target));
  if (!found) return;
  const UpgradeEntry& entry = *found;
  if (!entry.upgrade) {
    fail_qv_upgrade(target, kTooOldText, cx);
    return;
  }
  if (entry.upgrade->running) {
    follow_qv_upgrade(target, "", cx);
    return;
  }
  auto offer = machine_qv_versions(entry, qv_updates.newest());
  if (!offer) return;
  if (!entry.upgrade->can) {
    qv_updates.show_record(
        upgrade_key(target),
        QvRefused{upgrade_refusal_text(entry.upgrade->why, entry.upgrade->detail),
                  UpgradeClock::now()},
        cx);
    return;
  }
  UpgradeCard card;
  card.machine = machine_display_name(target);
  card.target = target;
  card.current = entry.version;
  card.version = *offer;
  run_net_task(
      cx,
      [site = options.update_source.site, current = card.current, offered = card.version] {
        return fetch_qv_changelog(site, current, offered);
      },
      [card](Workspace& w, std::optional<std::vector<records::Release>> releases, Cx& c) mutable {
        card.releases = releases ? std::move(*releases) : std::vector<records::Release>{};
        w.show_upgrade_card(std::move(card), c);
      });
}

void Workspace::show_upgrade_card(UpgradeCard card, Cx& cx) {
  cards.show_upgrade(std::move(card));
  // A card being typed in keeps the keyboard.
  if (ui::Window* win = live_window(cx.app());
      win && win->is_active() && !card_holds_keyboard(*win, cx.app()))
    win->focus(cards.upgrade_focus());
  cx.notify();
}

void Workspace::close_upgrade_card(Cx& cx) {
  if (!cards.take_upgrade()) return;
  if (ui::Window* win = live_window(cx.app());
      win && win->is_active() && !focus_handle.is_focused(*win))
    win->focus(focus_handle);
  cx.notify();
}

void Workspace::toggle_release_changes(const std::string& version, Cx& cx) {
  cards.toggle_release(version);
  cx.notify();
}

void Workspace::confirm_qv_upgrade(Cx& cx) {
  std::optional<UpgradeCard> taken = cards.take_upgrade();
  if (!taken) return;
  UpgradeCard card = std::move(*taken);
  if (ui::Window* win = live_window(cx.app()); win && !focus_handle.is_focused(*win))
    win->focus(focus_handle);
  SavedTarget target = card.target;
  std::string version = card.version;
  qv_updates.show_record(upgrade_key(target), QvRunning{"checking", version, UpgradeClock::now()},
                         cx);
  auto connector = connector_of(target);
  if (!connector) {
    fail_qv_upgrade(target, "Could not reach it: qv is not running on this machine", cx);
    return;
  }
  run_net_task(
      cx, [connector = *connector] { return post_qv_upgrade(connector); },
      [target, version](Workspace& w, std::optional<base::Result<UpgradePost>> answer, Cx& c) {
        if (!answer) return;
        UpgradeStart start = upgrade_start_outcome(*answer, version, UpgradeClock::now());
        if (const auto* follow = std::get_if<FollowRun>(&start)) {
          w.follow_qv_upgrade(target, follow->target, c);
          return;
        }
        w.qv_updates.show_record(upgrade_key(target), std::get<QvUpgrade>(std::move(start)), c);
      });
}

void Workspace::follow_qv_upgrade(const SavedTarget& target, std::string version, Cx& cx) {
  auto started = UpgradeClock::now();
  qv_updates.show_record(upgrade_key(target), QvRunning{"checking", version, started}, cx);
  qv_updates.hold_poll(upgrade_key(target),
                       cx.timer(1000ms, [target, started, version](Workspace& w, Cx& c) {
                         w.poll_qv_upgrade(target, started, 0, version, c);
                       }));
}

void Workspace::poll_qv_upgrade(const SavedTarget& target, UpgradeClock::time_point started,
                                uint32_t failures, std::string last_target, Cx& cx) {
  std::string key = upgrade_key(target);
  auto current = [key, started](Workspace& w) -> const QvRunning* {
    const QvUpgrade* record = w.qv_updates.record(key);
    if (!record) return nullptr;
    const auto* run = std::get_if<QvRunning>(record);
    return run && run->started == started ? run : nullptr;
  };
  if (!current(*this)) return;
  uint32_t period = 5;
  if (const UpgradeEntry* entry = qv_updates.entry(key); entry && entry->handover) period = 15;
  bool renew = renew_upgrade_link(!is_local(target), failures, period);
  run_net_task(
      cx, [connector = connector_of(target), renew] { return poll_status(connector, renew); },
      [target, key, current, failures, last_target](
          Workspace& w, std::optional<base::Result<records::UpgradeStatus>> answer, Cx& c) {
        if (!answer) return;
        const QvRunning* run = current(w);
        // A newer run, a dismissal or a final state took the machine's record.
        if (!run) return;
        QvRunning known = *run;
        known.target = last_target;
        UpgradePollStep step = upgrade_poll_step(known, *answer, failures, UpgradeClock::now());
        if (step.done) {
          w.check_qv_upgrade(target, *step.done, c);
          return;
        }
        if (step.record) w.qv_updates.show_record(upgrade_key(target), *step.record, c);
        if (step.ended) {
          w.qv_updates.forget_version(key);
          w.check_machine_version(c);
        }
        c.notify();
        if (!step.go_on) return;
        std::string next_target = last_target;
        if (step.record)
          if (const auto* r = std::get_if<QvRunning>(&*step.record)) next_target = r->target;
        auto started = known.started;
        w.qv_updates.hold_poll(key, c.timer(1000ms, [target, started, f = step.failures,
                                                     next_target](Workspace& x, Cx& xc) {
          x.poll_qv_upgrade(target, started, f, next_target, xc);
        }));
      });
}

void Workspace::check_qv_upgrade(const SavedTarget& target, std::string version, Cx& cx) {
  qv_updates.show_record(upgrade_key(target), QvDone{std::move(version), UpgradeClock::now()}, cx);
  qv_updates.forget_version(upgrade_key(target));
  // Capabilities are read again, the upgraded machine's first.
  machine_states.mark_versions_stale();
  cx.notify();
  if (!is_local(target)) {
    check_machine_version(cx);
    return;
  }
  auto record = core::read_agent_record();
  if (!record) return;
  run_net_task(
      cx, [record = *record] { return refresh_this_machine_version(record); },
      [record = *record](Workspace& w, std::optional<base::Result<records::VersionReply>> v,
                         Cx& c) {
        if (!v) return;
        if (*v)
          if (auto* found = std::get_if<ShareFound>(&w.local_share)) {
            found->share.record = record;
            found->share.version = **v;
          }
        w.check_machine_version(c);
        c.notify();
      });
}

void Workspace::fail_qv_upgrade(const SavedTarget& target, std::string text, Cx& cx) {
  qv_updates.show_record(upgrade_key(target), QvFailed{std::move(text), UpgradeClock::now()}, cx);
}

}  // namespace desktop::workspace
