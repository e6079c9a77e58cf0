// The terminal look that follows a signed-in user from machine to machine:
// the synced part of the settings pulled from the account and applied, and
// pushed 800 ms after the last local change. One process-wide state on the
// UI thread; the requests run on the network runtime, one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "desktop/core/account/account.h"
#include "desktop/ui/app.h"
#include "desktop/ui/task.h"

namespace desktop::settings {

struct AccountSync {
  std::optional<std::string> account;  // the signed-in subject
  std::optional<core::TerminalSettings> synced;
  std::optional<std::chrono::steady_clock::time_point> last_pull;
  uint64_t changes = 0;
  bool busy = false;
  bool dirty = false;
  // The observer of the settings and the waiting push.
  ui::Subscription observer;
  ui::Task push_timer;
};

inline constexpr std::chrono::milliseconds kPushDelay{800};
inline constexpr std::chrono::seconds kPullGap{60};

// Once at start, after the settings are installed: the empty state, the
// observer of the settings, a forced pull.
void start_account_sync(ui::App& app);
// A pull (or the waiting push); without force, not within 60 s of the last.
void pull_account_settings(ui::App& app, bool force);
void push_account_settings(ui::App& app);
const AccountSync* account_sync(ui::App& app);

}  // namespace desktop::settings
