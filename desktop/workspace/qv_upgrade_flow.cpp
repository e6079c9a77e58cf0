// Updating qv on a machine: the window asks that machine's share to update
// itself (POST /api/upgrade), follows the run once a second (GET
// /api/upgrade) and keeps one record per machine, from which the sidebar
// draws its badge. The card before the run lists the releases it brings.
// Records change here on the UI thread; the requests run on the network
// runtime and come back through the window's weak handle to the part.
#include <fmt/format.h>

#include "desktop/core/local/home.h"
#include "desktop/core/share/api.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/core/update/changelog.h"
#include "desktop/core/update/release_notes.h"
#include "desktop/records/replies.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/qv_updates.h"
#include "desktop/workspace/window_share.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

using namespace std::chrono_literals;

// The strings come by value because the coroutine suspends while the fetch runs, and its frame
// must own them until it resumes. Its result has no place for an error: a failed fetch and an
// update without notes look the same to the caller.
boost::asio::awaitable<std::vector<records::Release>> fetch_qv_changelog(std::string site,
                                                                         std::string current,
                                                                         std::string offered) {
  auto op = core::fetch_changelog(site + "/changelog/qv.json");
  base::Result<std::vector<records::Release>> all = co_await std::move(op);
  // Without the notes the card still asks; its list is empty.
  if (!all) co_return std::vector<records::Release>{};
  // The full list is cut to the span between the two versions. With current 0.2.0 and offered
  // 0.4.1, a list holding 0.5.0, 0.4.1, 0.3.19 down to 0.3.0 and 0.2.0 leaves 21 releases: 0.5.0
  // and 0.2.0 fall away.
  co_return core::releases_after(*all, current, offered);
}

// Errors come back in two ways. No link or no answer is an error Result, while an HTTP refusal
// such as 404 or 409 is a value with its status, so that upgrade_start_outcome can tell "too old"
// from "refused" or "try again".
boost::asio::awaitable<base::Result<UpgradePost>> post_qv_upgrade(terminal::Connector connector) {
  auto open = connector(false);
  base::Result<core::ShareClient> client = co_await std::move(open);
  if (!client) co_return std::unexpected(client.error());
  // The body is an empty object: the version on the card is not sent, so the share may name
  // another one in its answer's `to`.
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

// `renew` goes on to the connector, which the start calls with false. A failed link and a failed
// request both end as an error Result, which upgrade_poll_step counts as one failed poll.
boost::asio::awaitable<base::Result<records::UpgradeStatus>> get_qv_upgrade_status(
    terminal::Connector connector, bool renew) {
  auto open = connector(renew);
  base::Result<core::ShareClient> client = co_await std::move(open);
  if (!client) co_return std::unexpected(client.error());
  core::HttpRequest request = core::api_request(*client, "GET", "/api/upgrade");
  auto op = core::fetch_record(std::move(request), &records::parse_upgrade_status_reply);
  co_return co_await std::move(op);
}

// A missing connector becomes an error result instead of ending the run. A share that is away for
// a moment while it restarts thus counts as a failed poll, and the polling goes on until its time
// limit.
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

// This key ties together a machine's entry, its record and its poll timer, so every lookup has to
// go through it. A remote machine is known by its slug; any other target is this machine.
std::string upgrade_key(const SavedTarget& target) {
  if (const auto* r = std::get_if<RemoteTarget>(&target)) return r->slug;
  return "local";
}

// The checks run from "nothing to say" to "ask the user", and their order matters. Nothing is sent
// to the share here: at the end the card opens, and the POST waits until confirm_card calls run.
void QvUpdates::start(QvUpgradeWindow& win, const SavedTarget& target, std::string site,
                      WorkspaceCx& cx) {
  const UpgradeEntry* found = entry(upgrade_key(target));
  if (!found) return;
  const UpgradeEntry& machine = *found;
  if (!machine.upgrade) {
    fail(target, kTooOldText, cx);
    return;
  }
  // The share is already updating, perhaps started from elsewhere, so a second start is not
  // offered. The target is still unknown and stays empty until a poll's answer names it in `to`.
  if (machine.upgrade->running) {
    follow(target, "", cx);
    return;
  }
  // The offer is looked at before `can`, so a machine that is already on the newest version gets
  // no refusal for an update that does not exist.
  auto offer = machine_qv_versions(machine, newest());
  if (!offer) return;
  if (!machine.upgrade->can) {
    show_record(upgrade_key(target),
                QvRefused{upgrade_refusal_text(machine.upgrade->why, machine.upgrade->detail),
                          UpgradeClock::now()},
                cx);
    return;
  }
  // The card holds copies, since `machine` points into the stored entries and these may change
  // before the release notes arrive.
  UpgradeCard card;
  card.machine = win.machines().machine_display_name(target);
  card.target = target;
  card.current = machine.version;
  card.version = *offer;
  run_part_task(
      cx, reach_,
      [site = std::move(site), current = card.current, offered = card.version] {
        return fetch_qv_changelog(site, current, offered);
      },
      [card](QvUpgradeWindow& win, std::optional<std::vector<records::Release>> releases,
             WorkspaceCx& c) mutable {
        // No result from the task also opens the card, with an empty list: the notes never hold
        // back the question.
        card.releases = releases ? std::move(*releases) : std::vector<records::Release>{};
        win.qv_updates().show_card(win, std::move(card), c);
      });
}

// The running record is written before anything is asked, so the badge reacts at once. Each way
// out below then replaces it: a failure, a refusal, or the record that follow writes.
void QvUpdates::run(QvUpgradeWindow& win, const SavedTarget& target, std::string version,
                    WorkspaceCx& cx) {
  show_record(upgrade_key(target), QvRunning{"checking", version, UpgradeClock::now()}, cx);
  auto connector = win.machines().connector_of(target);
  if (!connector) {
    fail(target, "Could not reach it: qv is not running on this machine", cx);
    return;
  }
  run_part_task(
      cx, reach_, [connector = *connector] { return post_qv_upgrade(connector); },
      [target, version](QvUpgradeWindow& back, std::optional<base::Result<UpgradePost>> answer,
                        WorkspaceCx& c) {
        if (!answer) return;
        // For an asked 0.4.1, a 202 with an empty body gives FollowRun with 0.4.1, and one with
        // `to` 0.4.2 follows 0.4.2. A 409 with "pinned" gives a QvRefused record, and no polling
        // starts.
        UpgradeStart start = upgrade_start_outcome(*answer, version, UpgradeClock::now());
        QvUpdates& self = back.qv_updates();
        if (const auto* follow = std::get_if<FollowRun>(&start)) {
          self.follow(target, follow->target, c);
          return;
        }
        self.show_record(upgrade_key(target), std::get<QvUpgrade>(std::move(start)), c);
      });
}

// `started` has two uses: the time limit counts from it, and it is the run's identity. Polls of an
// earlier run find another `started` in the record and stop.
void QvUpdates::follow(const SavedTarget& target, std::string version, WorkspaceCx& cx) {
  auto started = UpgradeClock::now();
  show_record(upgrade_key(target), QvRunning{"checking", version, started}, cx);
  hold_poll(upgrade_key(target),
            part_timer(cx, reach_, 1000ms,
                       [target, started, version](QvUpgradeWindow& win, WorkspaceCx& c) {
                         win.qv_updates().poll(win, target, started, 0, version, c);
                       }));
}

// Each poll sends one request and sets the timer for the next from its answer, so polls of one run
// do not overlap. The failure count and the last known target travel along as arguments.
void QvUpdates::poll(QvUpgradeWindow& win, const SavedTarget& target,
                     UpgradeClock::time_point started, uint32_t failures, std::string last_target,
                     WorkspaceCx& cx) {
  std::string key = upgrade_key(target);
  // It takes the part as an argument instead of capturing `this`, because a copy goes into the
  // answer's handler, which reaches the part anew through the window.
  auto current = [key, started](const QvUpdates& self) -> const QvRunning* {
    const QvUpgrade* record = self.record(key);
    if (!record) return nullptr;
    const auto* run = std::get_if<QvRunning>(record);
    return run && run->started == started ? run : nullptr;
  };
  if (!current(*this)) return;
  // With period 5 the link is renewed at the 5th and 10th failure in a row, with period 15 first
  // at the 15th. This machine's own link is not renewed.
  uint32_t period = 5;
  if (const UpgradeEntry* found = entry(key); found && found->handover) period = 15;
  bool renew = renew_upgrade_link(!is_local(target), failures, period);
  run_part_task(
      cx, reach_,
      [connector = win.machines().connector_of(target), renew] {
        return poll_status(connector, renew);
      },
      [target, key, current, failures, last_target](
          QvUpgradeWindow& back, std::optional<base::Result<records::UpgradeStatus>> answer,
          WorkspaceCx& c) {
        if (!answer) return;
        QvUpdates& self = back.qv_updates();
        // Checked a second time, as the record may have changed while the request was under way.
        const QvRunning* run = current(self);
        // A newer run, a dismissal or a final state took the machine's record.
        if (!run) return;
        // A copy, because show_record below replaces what `run` points to, while the run's start
        // is still needed after it.
        QvRunning known = *run;
        known.target = last_target;
        UpgradePollStep step = upgrade_poll_step(known, *answer, failures, UpgradeClock::now());
        if (step.done) {
          self.finish(back, target, *step.done, c);
          return;
        }
        // A failed poll within the time limit brings no record, so the badge keeps the last step
        // it showed.
        if (step.record) self.show_record(upgrade_key(target), *step.record, c);
        // A finished update has returned above, so this serves a run the share itself reported as
        // failed. Its version is read again, since the stored one may no longer hold. Losing track
        // of a run does not set `ended`.
        if (step.ended) {
          self.forget_version(key);
          back.check_machine_version(c);
        }
        c.notify();
        if (!step.go_on) return;
        // A `to` in this answer becomes the target of the next polls; after a failed poll the old
        // one stays.
        std::string next_target = last_target;
        if (step.record)
          if (const auto* r = std::get_if<QvRunning>(&*step.record)) next_target = r->target;
        // The start is passed on unchanged. A fresh time here would not match the record, and the
        // next poll would stop at its first check.
        auto started = known.started;
        self.hold_poll(key, part_timer(c, self.reach_, 1000ms,
                                       [target, started, f = step.failures, next_target](
                                           QvUpgradeWindow& x, WorkspaceCx& xc) {
                                         x.qv_updates().poll(x, target, started, f, next_target,
                                                             xc);
                                       }));
      });
}

// The version read before the update no longer holds, so it is forgotten before the machine is
// asked again; otherwise the old one could bring the same offer back.
void QvUpdates::finish(QvUpgradeWindow& win, const SavedTarget& target, std::string version,
                       WorkspaceCx& cx) {
  show_record(upgrade_key(target), QvDone{std::move(version), UpgradeClock::now()}, cx);
  forget_version(upgrade_key(target));
  read_versions_again(win, target, cx);
}

// No timer is touched here. Replacing the record is enough, because a poll that finds no QvRunning
// with its own start ends without setting another.
void QvUpdates::fail(const SavedTarget& target, std::string text, WorkspaceCx& cx) {
  show_record(upgrade_key(target), QvFailed{std::move(text), UpgradeClock::now()}, cx);
}

// This runs when the notes arrive, some time after the click, so the keyboard moves to the card
// only if the window is active and no card holds the keyboard already.
void QvUpdates::show_card(QvUpgradeWindow& win, UpgradeCard card, WorkspaceCx& cx) {
  WindowCards& cards = win.window_cards();
  cards.show_upgrade(std::move(card));
  if (ui::Window* w = win.live_window(cx.app());
      w && w->is_active() && !win.card_holds_keyboard(*w, cx.app()))
    w->focus(cards.upgrade_focus());
  cx.notify();
}

// Without an open card this does nothing, so a repeated close does not pull the keyboard away from
// elsewhere.
void QvUpdates::close_card(QvUpgradeWindow& win, WorkspaceCx& cx) {
  if (!win.window_cards().take_upgrade()) return;
  if (ui::Window* w = win.live_window(cx.app());
      w && w->is_active() && !win.root_focus().is_focused(*w))
    w->focus(win.root_focus());
  cx.notify();
}

// Taking the card out first makes the confirmation count once: a second one finds no card and
// sends no second POST. The focus returns to the window here even if it is not active.
void QvUpdates::confirm_card(QvUpgradeWindow& win, WorkspaceCx& cx) {
  std::optional<UpgradeCard> taken = win.window_cards().take_upgrade();
  if (!taken) return;
  if (ui::Window* w = win.live_window(cx.app()); w && !win.root_focus().is_focused(*w))
    w->focus(win.root_focus());
  run(win, taken->target, taken->version, cx);
}

// A remote machine needs just a new check. For this machine the agent record is read from disk
// again and its version asked over loopback, so that the window's share is refreshed before the
// check.
void QvUpdates::read_versions_again(QvUpgradeWindow& win, const SavedTarget& target,
                                    WorkspaceCx& cx) {
  win.machine_states().mark_versions_stale();
  cx.notify();
  if (!is_local(target)) {
    win.check_machine_version(cx);
    return;
  }
  auto record = core::read_agent_record();
  if (!record) return;
  run_part_task(
      cx, reach_, [record = *record] { return refresh_this_machine_version(record); },
      [record = *record](QvUpgradeWindow& back,
                         std::optional<base::Result<records::VersionReply>> v, WorkspaceCx& c) {
        if (!v) return;
        // If the version cannot be read, the share found earlier stays as it was, and the check
        // still runs.
        if (*v) back.this_share().refresh_found(record, **v);
        back.check_machine_version(c);
        c.notify();
      });
}

}  // namespace desktop::workspace
