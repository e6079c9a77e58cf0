// Updating qv on a machine from the window: what each machine's share says
// of its version and updates, the record of the window's latest run there,
// and the rules that turn the share's answers into that record and into the
// sidebar's badge and menu line. No window here: the flow is qv_upgrade.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "desktop/records/upgrade.h"
#include "desktop/records/version.h"

namespace desktop::workspace {

using UpgradeClock = std::chrono::steady_clock;

// A machine's last version answer, as far as updates need it.
struct UpgradeEntry {
  std::string version;
  std::optional<records::UpgradeInfo> upgrade;
  bool handover = false;
  bool adoptBrief = false;
  bool vault = false;
  friend bool operator==(const UpgradeEntry& a, const UpgradeEntry& b) {
    auto info = [](const std::optional<records::UpgradeInfo>& u) {
      return u ? std::optional(
                     std::tie(u->latest, u->available, u->can, u->why, u->detail, u->running))
               : std::nullopt;
    };
    return a.version == b.version && info(a.upgrade) == info(b.upgrade) &&
           a.handover == b.handover && a.adoptBrief == b.adoptBrief && a.vault == b.vault;
  }
};
UpgradeEntry upgrade_entry_of(const records::VersionReply& v);

// The version to offer: the machine's own `latest` when it reads as a
// version, else the download site's newest; only when it ranks above the
// machine's version. The text as written.
std::optional<std::string> machine_qv_versions(const UpgradeEntry& entry,
                                               const std::optional<std::string>& newest);
// "v1.2.0" for "1.2.0"; a text that starts with "v" unchanged.
std::string with_v_prefix(std::string_view version);

// The window's latest run on a machine.
struct QvRunning {
  std::string step;
  std::string target;
  UpgradeClock::time_point started;
};
struct QvDone {
  std::string version;
  UpgradeClock::time_point at;
};
struct QvFailed {
  std::string text;
  UpgradeClock::time_point at;
};
// The machine's qv may not be updated from here.
struct QvRefused {
  std::string text;
  UpgradeClock::time_point at;
};
using QvUpgrade = std::variant<QvRunning, QvDone, QvFailed, QvRefused>;

inline constexpr const char* kTooOldText =
    "This qv is too old to update from here: run qv upgrade on it";
inline constexpr const char* kLostTrackText =
    "Lost track of the update: look at the machine's version again in a moment";
// A run whose polls fail for longer than this is given up.
inline constexpr std::chrono::seconds kLostTrackAfter{180};

std::string upgrade_refusal_text(std::string_view why, std::string_view detail);
// The record of a run the share reports stopped.
QvUpgrade update_stopped_text(const records::UpgradeStatus& status, UpgradeClock::time_point now);

// POST /api/upgrade's answer: its status with the body read as a status (a
// body that is not one counts as empty), or the transport's failure.
struct UpgradePost {
  int status = 0;
  records::UpgradeStatus body;
};
// What the answer to a start means: follow the run (to its target), or a
// record that ends it.
struct FollowRun {
  std::string target;
};
using UpgradeStart = std::variant<FollowRun, QvUpgrade>;
UpgradeStart upgrade_start_outcome(const base::Result<UpgradePost>& answer,
                                   const std::string& asked, UpgradeClock::time_point now);

// Whether the poll asks for a fresh link to the machine before this poll:
// another machine, after a run of failed polls that is a whole multiple of
// the period (5, or 15 for a share that hands over its link).
bool renew_upgrade_link(bool remote, uint32_t failures, uint32_t period);

// One poll's answer applied to the run it belongs to.
struct UpgradePollStep {
  bool go_on = false;
  // The machine's new record, when it changes.
  std::optional<QvUpgrade> record;
  // The run ended: the machine's entry is forgotten and versions read again;
  // `done` names the version a finished run left.
  bool ended = false;
  std::optional<std::string> done;
  uint32_t failures = 0;
};
UpgradePollStep upgrade_poll_step(const QvRunning& run,
                                  const base::Result<records::UpgradeStatus>& answer,
                                  uint32_t failures, UpgradeClock::time_point now);

// The sidebar's badge of a machine: the run's record while it shows, else
// the offer. Done shows 10 s, Failed and Refused 60 s; `expires` is when a
// shown record's badge goes.
struct QvBadge {
  enum class Kind { Running, Done, Failed, Refused, Offer };
  Kind kind = Kind::Offer;
  std::string label;
  std::string tooltip;
  std::optional<UpgradeClock::time_point> expires;
};
std::optional<QvBadge> qv_upgrade_badge(const QvUpgrade* record, const UpgradeEntry* entry,
                                        const std::optional<std::string>& newest,
                                        std::string_view machine, UpgradeClock::time_point now);
// "Downloading", "Verifying", "Switching", "Checking", else "Starting".
std::string upgrade_step_label(std::string_view step);

// The machine menu's line: "Updating qv…", the offer (clickable), the
// newest, or the version not known yet.
struct QvMenuLine {
  std::string text;
  bool clickable = false;
};
QvMenuLine qv_menu_line(const QvUpgrade* record, const UpgradeEntry* entry,
                        const std::optional<std::string>& newest);

// "… and N older release(s)" under the first 20 of the update card's list;
// none for 20 or fewer.
std::optional<std::string> older_releases_text(size_t releases);
// A release entry's date: the day of an ISO time stamp (its first 10
// bytes), else the text whole.
std::string release_day(std::string_view date);
// "▸ 1 change", "▾ 3 changes".
std::string changes_toggle_text(size_t changes, bool open);

}  // namespace desktop::workspace
