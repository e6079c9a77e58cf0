/*
 * Every entry, run record and poll is kept under the machine's key, while the newest version is
 * one value shared by all the machines. Badges and menu lines are worked out from these on each
 * call and are not stored. Answers and timers that come back later reach this part again through
 * `reach_` and `qv_updates()`, then ask the window to redraw.
 */
#include "desktop/workspace/qv_updates.h"

#include "desktop/core/update/release_notes.h"
#include "desktop/workspace/net_task.h"

namespace desktop::workspace {

using namespace std::chrono_literals;

// The entry is copied into the map, not moved, because it is still needed for the comparison when
// the key exists already.
bool QvUpdates::note_version(const std::string& key, const records::VersionReply& version) {
  UpgradeEntry entry = upgrade_entry_of(version);
  auto [it, added] = entries_.try_emplace(key, entry);
  if (added) return true;
  if (it->second == entry) return false;
  it->second = std::move(entry);
  return true;
}

void QvUpdates::forget_version(const std::string& key) {
  entries_.erase(key);
}

const UpgradeEntry* QvUpdates::entry(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

// An empty version means asked but not answered, which callers see the same as never asked.
std::optional<std::string> QvUpdates::newest() const {
  if (!newest_ || newest_->first.empty()) return std::nullopt;
  return newest_->first;
}

// Answering true also stamps the time, so a caller must follow it with the ask. At exactly 600 s
// it is still false. A version already read is kept while it is asked again.
bool QvUpdates::newest_due(UpgradeClock::time_point now) {
  if (newest_ && now - newest_->second <= 600s) return false;
  if (newest_)
    newest_->second = now;
  else
    newest_.emplace(std::string(), now);
  return true;
}

// The 600 s start again here, from the answer.
void QvUpdates::set_newest(std::string version, UpgradeClock::time_point now) {
  newest_ = std::make_pair(std::move(version), now);
}

const QvUpgrade* QvUpdates::record(const std::string& key) const {
  auto it = records_.find(key);
  return it == records_.end() ? nullptr : &it->second;
}

void QvUpdates::set_record(const std::string& key, QvUpgrade record) {
  records_[key] = std::move(record);
}

void QvUpdates::hold_poll(const std::string& key, ui::Task poll) {
  polls_[key] = std::move(poll);
}

void QvUpdates::dismiss(const std::string& key) {
  records_.erase(key);
  polls_.erase(key);
}

std::optional<QvBadge> QvUpdates::badge(const std::string& key, std::string_view machine,
                                        UpgradeClock::time_point now) const {
  return qv_upgrade_badge(record(key), entry(key), newest(), machine, now);
}

QvMenuLine QvUpdates::menu_line(const std::string& key) const {
  // The menu names the newest once asked, even while its answer is empty.
  std::optional<std::string> newest;
  if (newest_) newest = newest_->first;
  return qv_menu_line(record(key), entry(key), newest);
}

std::optional<UpgradeClock::time_point> QvUpdates::next_badge_change(
    UpgradeClock::time_point now) const {
  std::optional<UpgradeClock::time_point> next;
  for (const auto& [key, r] : records_) {
    // The machine's name only goes into an offer's tooltip, so it can be empty here. Running
    // records and offers have no `expires` and are skipped.
    auto b = badge(key, "", now);
    if (b && b->expires && *b->expires > now && (!next || *b->expires < *next)) next = b->expires;
  }
  return next;
}

void QvUpdates::refresh_newest(std::string site, WorkspaceCx& cx) {
  if (!newest_due(UpgradeClock::now())) return;
  run_part_task(
      cx, reach_, [site = std::move(site)] { return core::fetch_latest_version(site); },
      [](QvUpgradeWindow& win, std::optional<base::Result<std::string>> v, WorkspaceCx& c) {
        // On failure the stamp from `newest_due` stays, so the next ask waits its turn.
        if (!v || !*v) return;
        win.qv_updates().set_newest(**v, UpgradeClock::now());
        c.notify();
      });
}

void QvUpdates::show_record(const std::string& key, QvUpgrade record, WorkspaceCx& cx) {
  // The record goes in first, since arming the timer reads the records.
  set_record(key, std::move(record));
  cx.notify();
  arm_badge_redraw(cx);
}

void QvUpdates::arm_badge_redraw(WorkspaceCx& cx) {
  using namespace std::chrono_literals;
  auto now = UpgradeClock::now();
  auto next = next_badge_change(now);
  if (!next) return;
  // The cast cuts off part of a millisecond, so without the extra 50 ms the redraw could come just
  // before the badge ends and still show it.
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now) + 50ms;
  hold_badge_redraw(part_timer(cx, reach_, wait, [](QvUpgradeWindow& win, WorkspaceCx& c) {
    c.notify();
    win.qv_updates().arm_badge_redraw(c);
  }));
}

}  // namespace desktop::workspace
