/*
 * Keeps one AccountSync as an application global and moves the synced settings between the
 * settings in force and the account. A pull or push sets `busy`, runs on the network runtime and
 * comes back to apply_pulled or apply_pushed on the UI thread, which clear `busy` and send what
 * changed meanwhile. Changes to the settings enter through the observer, which marks them dirty
 * and starts the push delay. Each request carries the account it was made for, so an answer that
 * arrives under another account is dropped.
 */
#include "desktop/settings/account_sync.h"

#include "desktop/core/account/auth.h"
#include "desktop/core/net/log.h"
#include "desktop/core/net/spawn.h"
#include "desktop/core/settings/settings_changes.h"
#include "desktop/settings/apply.h"

namespace desktop::settings {

namespace {

constexpr std::string_view kLogTarget = "quorvel_terminal::account_sync";
using Answer = base::Result<core::SettingsAnswer>;

AccountSync& state(ui::App& app) {
  if (auto* s = app.try_global<AccountSync>()) return *s;
  app.set_global(AccountSync{});
  return app.global<AccountSync>();
}

// Forgets all that belongs to one account. The observer is left in place, since it serves
// whichever account comes next.
void reset(AccountSync& s, std::optional<std::string> account) {
  s.account = std::move(account);
  s.synced.reset();
  s.last_pull.reset();
  s.changes = 0;
  s.busy = false;
  s.dirty = false;
  s.push_timer = ui::Task();
}

void log_failure(const base::Error& e) {
  core::log(core::LogLevel::Info, kLogTarget, "account settings: " + e.text());
}

// Runs a request on the network runtime and hands its answer to `done` on
// the UI thread while the application lives.
template <class Body>
void run(ui::App& app, Body body, std::function<void(ui::App&, Answer)> done) {
  auto rx = core::spawn_on_net_runtime(std::move(body));
  std::weak_ptr<bool> alive = app.alive_token();
  ui::App* a = &app;
  std::move(rx).deliver(app.foreground(), [alive, a,
                                           done = std::move(done)](std::optional<Answer> answer) {
    // Checked before `a` is touched: the raw pointer is good only while the token lives.
    if (alive.expired()) return;
    // A task that ended without a value becomes an error, so `done` still runs and can clear
    // `busy`.
    Answer got = answer ? std::move(*answer) : Answer(std::unexpected(base::Error("cancelled")));
    a->update([&](ui::App& app) { done(app, std::move(got)); });
  });
}

void apply_pulled(ui::App& app, const std::optional<std::string>& account, Answer answer) {
  AccountSync& s = state(app);
  // Must come before `busy` is cleared: under another account the flag belongs to that account's
  // request.
  if (s.account != account) return;
  s.busy = false;
  if (!answer) {
    log_failure(answer.error());
    return;
  }
  // Local edits made during the pull win.
  if (s.dirty) {
    push_account_settings(app);
    return;
  }
  core::TerminalSettings local = core::synced_settings_of(settings(app));
  core::TerminalSettings remote = answer->settings;
  // An account that never stored themes keeps this machine's.
  if (!answer->themes_present) remote.themes = local.themes;
  // Nothing was ever stored for the account, so this machine's settings become its first ones. The
  // push needs `dirty` set and `busy` clear.
  if (!answer->updated_at) {
    s.dirty = true;
    push_account_settings(app);
    return;
  }
  // Set before the settings change: the observer then finds them equal to `synced` and does not
  // push the pulled values back.
  s.synced = remote;
  if (remote == local) return;
  update_settings(app, [remote](Settings& x) { core::apply_account_settings(x, remote); });
}

void apply_pushed(ui::App& app, const std::optional<std::string>& account,
                  core::TerminalSettings pushed, uint64_t changes, Answer answer) {
  AccountSync& s = state(app);
  if (s.account != account) return;
  s.busy = false;
  if (!answer) {
    log_failure(answer.error());
    return;
  }
  s.synced = std::move(pushed);
  s.last_pull = std::chrono::steady_clock::now();
  // An edit during the push raises the count: sent at 3 and now 4, the newer settings go out in
  // another push.
  if (s.changes == changes)
    s.dirty = false;
  else
    push_account_settings(app);
}

void note_local_change(ui::App& app) {
  AccountSync& s = state(app);
  core::TerminalSettings now = core::synced_settings_of(settings(app));
  if (!s.account || !s.synced || *s.synced == now) return;
  s.dirty = true;
  uint64_t mark = ++s.changes;
  s.push_timer = app.timer(kPushDelay, [mark](ui::App& a) {
    if (state(a).changes == mark) push_account_settings(a);
  });
}

}  // namespace

const AccountSync* account_sync(ui::App& app) {
  return app.try_global<AccountSync>();
}

void start_account_sync(ui::App& app) {
  AccountSync& s = state(app);
  reset(s, std::nullopt);
  s.observer = app.observe_global<Settings>([](ui::App& a) { note_local_change(a); });
  pull_account_settings(app, true);
}

void pull_account_settings(ui::App& app, bool force) {
  AccountSync& s = state(app);
  std::optional<std::string> account;
  if (auto auth = core::read_auth_file()) account = auth->subject;
  if (account != s.account) {
    // Another account (or none): the old one's synced value and waiting
    // changes are dropped.
    reset(s, account);
    if (!account) return;
  }
  if (!account) return;
  if (s.busy) return;
  if (s.dirty) {
    push_account_settings(app);
    return;
  }
  auto now = std::chrono::steady_clock::now();
  // Only unforced pulls wait: after one at 0 s, a call at 30 s returns and one at 60 s goes out. A
  // successful push restarts the gap too.
  if (!force && s.last_pull && (now < *s.last_pull || now - *s.last_pull < kPullGap)) return;
  s.last_pull = now;
  s.busy = true;
  run(
      app, [] { return core::fetch_account_settings(); },
      [account](ui::App& a, Answer answer) { apply_pulled(a, account, std::move(answer)); });
}

void push_account_settings(ui::App& app) {
  AccountSync& s = state(app);
  core::TerminalSettings local = core::synced_settings_of(settings(app));
  // A push asked for while a request runs is not queued; that request's successful answer finds
  // the change and sends it.
  if (!s.account || s.busy || !s.dirty) return;
  s.busy = true;
  uint64_t changes = s.changes;
  std::optional<std::string> account = s.account;
  run(
      app, [local] { return core::push_account_settings_task(local); },
      [account, local, changes](ui::App& a, Answer answer) {
        apply_pushed(a, account, local, changes, std::move(answer));
      });
}

}  // namespace desktop::settings
