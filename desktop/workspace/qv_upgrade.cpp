/*
 * These functions turn the share's answers into a run's record, and records into the texts that
 * the sidebar, menu and card show. A start's answer goes through `upgrade_start_outcome`, which
 * gives a target to follow or a final record; each later answer goes through `upgrade_poll_step`.
 * The badge and the menu line both fall back on the offer from `machine_qv_versions`. No state is
 * kept here and the clock is not read: the caller passes `now` and hands the failure count of one
 * step to the next.
 */
#include "desktop/workspace/qv_upgrade.h"

#include <fmt/format.h>

#include <algorithm>

#include "desktop/core/update/changelog.h"

namespace desktop::workspace {

UpgradeEntry upgrade_entry_of(const records::VersionReply& v) {
  // The values are matched to the fields by position, and the last three are all bools, so a
  // changed order would still compile.
  return {v.version, v.upgrade, v.handover != 0, v.adoptBrief != 0, v.vault != 0};
}

// The machine's own `latest` wins even when the site names a higher one: running 0.4.0 with
// `latest` 0.4.1 and newest 0.5.0 offers 0.4.1. If either side does not parse as a version,
// nothing is offered.
std::optional<std::string> machine_qv_versions(const UpgradeEntry& entry,
                                               const std::optional<std::string>& newest) {
  std::optional<std::string> candidate;
  if (entry.upgrade && core::parse_version(entry.upgrade->latest))
    candidate = entry.upgrade->latest;
  else if (newest)
    candidate = *newest;
  if (!candidate) return std::nullopt;
  auto offered = core::parse_version(*candidate);
  auto running = core::parse_version(entry.version);
  if (!offered || !running || !(*offered > *running)) return std::nullopt;
  return candidate;
}

std::string with_v_prefix(std::string_view version) {
  if (version.starts_with('v')) return std::string(version);
  return fmt::format("v{}", version);
}

// A known `why` has its fixed sentence and `detail` is ignored; `detail` is used only for other
// codes, and the last line covers an empty one.
std::string upgrade_refusal_text(std::string_view why, std::string_view detail) {
  if (why == "dev") return "A development build \u2014 update it on the machine";
  if (why == "pinned") return "Pinned to this version on the machine (QV_VERSION)";
  if (why == "homebrew")
    return "Installed with Homebrew \u2014 on the machine: brew upgrade qv, then qv restart";
  if (why == "fallback")
    return "Running an earlier version after a failed start \u2014 on the machine: qv rollback or "
           "qv upgrade";
  if (why == "signed-out")
    return "Not signed in, so its address is the only way in \u2014 update it on the machine: qv "
           "upgrade";
  if (why == "app-bundle")
    return "The qv inside the Quorvel app, which updates it \u2014 on that machine: Quorvel \u2192 "
           "Check for Updates\u2026";
  if (!detail.empty()) return std::string(detail);
  return "Update qv on the machine: qv upgrade";
}

// A `why` makes it a refusal, otherwise it is a failure. With reason "disk full" and version
// "0.4.0" the text becomes "disk full · still running v0.4.0".
QvUpgrade update_stopped_text(const records::UpgradeStatus& s, UpgradeClock::time_point now) {
  if (!s.why.empty())
    return QvRefused{s.reason.empty() ? upgrade_refusal_text(s.why, s.detail) : s.reason, now};
  std::string text = s.reason.empty() ? std::string("the update stopped") : s.reason;
  if (!s.version.empty())
    text = fmt::format("{} \u00b7 still running {}", text, with_v_prefix(s.version));
  return QvFailed{std::move(text), now};
}

UpgradeStart upgrade_start_outcome(const base::Result<UpgradePost>& answer,
                                   const std::string& asked, UpgradeClock::time_point now) {
  if (!answer) return QvFailed{fmt::format("Could not reach it: {}", answer.error().text()), now};
  const records::UpgradeStatus& b = answer->body;
  switch (answer->status) {
    case 202:
      // The share's own target goes before the asked one, as the run followed may be heading for
      // another version.
      return FollowRun{b.to.empty() ? asked : b.to};
    case 404:
    case 405:
      return QvFailed{kTooOldText, now};
    case 409:
      return QvRefused{upgrade_refusal_text(b.why, b.detail), now};
    case 429:
      // The wait shown is at least 30 s: a `retryAfter` of 5, or none, reads as 30.
      return QvFailed{fmt::format("Updated a moment ago: try again in {} s",
                                  std::max<uint64_t>(b.retryAfter, 30)),
                      now};
    default:
      if (!b.error.empty()) return QvFailed{b.error, now};
      return QvFailed{fmt::format("qv answered HTTP {}", answer->status), now};
  }
}

bool renew_upgrade_link(bool remote, uint32_t failures, uint32_t period) {
  // Zero failures must be excluded because 0 is a multiple of every period, and a zero period
  // because it would divide by zero. With period 5 this is true at 5, 10 and 15 failures.
  return remote && failures != 0 && period != 0 && failures % period == 0;
}

UpgradePollStep upgrade_poll_step(const QvRunning& run,
                                  const base::Result<records::UpgradeStatus>& answer,
                                  uint32_t failures, UpgradeClock::time_point now) {
  UpgradePollStep step;
  if (!answer) {
    // The time counts from the start of the run, not from the first failed poll: at 200 s one
    // failed poll gives up, at exactly 180 s it goes on. `ended` stays false here, as the share
    // has not reported an end.
    if (now - run.started > kLostTrackAfter) {
      step.record = QvFailed{kLostTrackText, now};
      return step;
    }
    step.go_on = true;
    step.failures = failures + 1;
    return step;
  }
  const records::UpgradeStatus& s = *answer;
  if (s.state == "failed") {
    step.record = update_stopped_text(s, now);
    step.ended = true;
    return step;
  }
  if (s.state == "done") {
    // The record takes a copy of the version first, so that it can be moved into `done`
    // afterwards.
    std::string version = s.version.empty() ? s.current : s.version;
    step.record = QvDone{version, now};
    step.ended = true;
    step.done = std::move(version);
    return step;
  }
  // Any other state counts as a step under way. `failures` stays at its default 0, so one good
  // answer clears the count, and `started` is carried over so that the time limit does not begin
  // again.
  step.go_on = true;
  step.record = QvRunning{s.state, s.to.empty() ? run.target : s.to, run.started};
  return step;
}

std::string upgrade_step_label(std::string_view step) {
  if (step == "downloading") return "Downloading";
  if (step == "verifying") return "Verifying";
  if (step == "switching") return "Switching";
  if (step == "checking") return "Checking";
  return "Starting";
}

std::optional<QvBadge> qv_upgrade_badge(const QvUpgrade* record, const UpgradeEntry* entry,
                                        const std::optional<std::string>& newest,
                                        std::string_view machine, UpgradeClock::time_point now) {
  using K = QvBadge::Kind;
  // A record whose time is up returns nothing here and falls through to the offer below, so a
  // failed update is offered again after 60 s if the machine is still behind.
  if (record) {
    if (const auto* r = std::get_if<QvRunning>(record))
      return QvBadge{K::Running, fmt::format("\u21bb {}\u2026", upgrade_step_label(r->step)),
                     fmt::format("Updating qv to {}", with_v_prefix(r->target)), std::nullopt};
    if (const auto* d = std::get_if<QvDone>(record)) {
      auto until = d->at + std::chrono::seconds(10);
      // At the very moment of `until` the badge is gone, so a redraw timed for that moment no
      // longer finds it.
      if (now < until)
        return QvBadge{K::Done, fmt::format("\u2713 {}", with_v_prefix(d->version)),
                       fmt::format("qv was updated to {}", with_v_prefix(d->version)), until};
    }
    if (const auto* f = std::get_if<QvFailed>(record)) {
      auto until = f->at + std::chrono::seconds(60);
      if (now < until)
        return QvBadge{K::Failed, "Update failed", fmt::format("{} (click to dismiss)", f->text),
                       until};
    }
    if (const auto* f = std::get_if<QvRefused>(record)) {
      auto until = f->at + std::chrono::seconds(60);
      if (now < until)
        return QvBadge{K::Refused, "Cannot update", fmt::format("{} (click to dismiss)", f->text),
                       until};
    }
  }
  if (!entry) return std::nullopt;
  auto offer = machine_qv_versions(*entry, newest);
  if (!offer) return std::nullopt;
  std::string v = with_v_prefix(*offer);
  return QvBadge{K::Offer, fmt::format("\u2191 {}", v),
                 fmt::format("Update qv on {} to {}", machine, v), std::nullopt};
}

QvMenuLine qv_menu_line(const QvUpgrade* record, const UpgradeEntry* entry,
                        const std::optional<std::string>& newest) {
  // A run under way hides the offer and cannot be clicked, so the menu does not start a second
  // one.
  if (record && std::holds_alternative<QvRunning>(*record)) return {"Updating qv\u2026", false};
  const std::string unknown = "qv's version is not known yet";
  if (!entry) return {unknown, false};
  std::optional<std::string> n = newest && !newest->empty() ? newest : std::nullopt;
  auto offer = machine_qv_versions(*entry, n);
  if (!offer) {
    // An empty version never yields an offer, so it is told apart here from a machine that is up
    // to date.
    if (entry->version.empty()) return {unknown, false};
    return {fmt::format("qv {} is the newest", with_v_prefix(entry->version)), false};
  }
  return {fmt::format("Update qv to {}\u2026", with_v_prefix(*offer)), true};
}

std::optional<std::string> older_releases_text(size_t releases) {
  // This check also keeps the subtraction from wrapping round. For 21 releases the text ends in "1
  // older release", for 23 in "3 older releases".
  if (releases <= 20) return std::nullopt;
  size_t left = releases - 20;
  return fmt::format("\u2026 and {} older release{}", left, left == 1 ? "" : "s");
}

std::string release_day(std::string_view date) {
  // The length is checked first because the next test reads the eleventh byte.
  if (date.size() <= 10) return std::string(date);
  // A cut inside a character would break it: the date stays whole.
  if ((static_cast<unsigned char>(date[10]) & 0xC0) == 0x80) return std::string(date);
  return std::string(date.substr(0, 10));
}

// Only exactly one change takes the singular, so none reads "0 changes".
std::string changes_toggle_text(size_t changes, bool open) {
  return fmt::format("{} {} change{}", open ? "\u25be" : "\u25b8", changes,
                     changes == 1 ? "" : "s");
}

}  // namespace desktop::workspace
