// The window's part that owns its qv updates of machines: each machine's
// last version answer as far as updates need it, the window's latest run
// there, the download site's newest qv (and when it was asked), the one
// poll each run has, and the redraw set for when a shown record's badge
// goes; and the flow that changes them (qv_upgrade_flow.cpp): the start
// (the card first, or joining a run under way), the card shown and
// closed, the run the card's Update asks the share for, following it once
// a second and its end. What it
// needs of the window comes through `QvUpgradeWindow`; the sidebar reads
// the badges and menu lines and changes nothing. Machines are keyed as
// upgrade_key names them ("local", or the slug).
#pragma once

#include <map>
#include <optional>
#include <string>

#include "desktop/records/version.h"
#include "desktop/terminal/session/share_session.h"
#include "desktop/ui/task.h"
#include "desktop/workspace/known_machines.h"
#include "desktop/workspace/part_reach.h"
#include "desktop/workspace/qv_upgrade.h"
#include "desktop/workspace/saved_panes.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/window_faces.h"

namespace desktop::workspace {

class MachineStates;
class QvUpdates;
class WindowShare;

class QvUpdates {
 public:
  explicit QvUpdates(PartReach<QvUpgradeWindow> reach) : reach_(reach) {}

  // The flow, from the window `win`. The machine menu's Update: the card
  // (its releases read from the download site at `site`), or the run under
  // way followed, or the refusal shown; the card's Update: the share asked
  // to update itself to `version`; a failure shown on the badge.
  void start(QvUpgradeWindow& win, const SavedTarget& target, std::string site, WorkspaceCx& cx);
  void run(QvUpgradeWindow& win, const SavedTarget& target, std::string version, WorkspaceCx& cx);
  void fail(const SavedTarget& target, std::string text, WorkspaceCx& cx);
  // The update card: shown with its releases once they are read (taking
  // the keyboard unless a card being typed in holds it); its Update (the
  // run starts) and its Cancel, each giving the keyboard back to the window.
  void show_card(QvUpgradeWindow& win, UpgradeCard card, WorkspaceCx& cx);
  void confirm_card(QvUpgradeWindow& win, WorkspaceCx& cx);
  void close_card(QvUpgradeWindow& win, WorkspaceCx& cx);
  // The card as the window draws it while `cards` holds one
  // (upgrade_card.cpp): its presses come back to this part.
  ui::AnyElement render_card(const WindowCards& cards, ui::Window& win, WorkspaceCx& cx) const;

  // A machine's version answer; whether its entry changed.
  bool note_version(const std::string& key, const records::VersionReply& version);
  // The machine's entry goes: its versions are read again.
  void forget_version(const std::string& key);
  const UpgradeEntry* entry(const std::string& key) const;
  const std::map<std::string, UpgradeEntry>& entries() const { return entries_; }

  // The newest qv the download site names, once read (empty: not yet).
  std::optional<std::string> newest() const;
  // Whether the newest is to be asked now (never asked, or more than 600 s
  // ago); the ask is stamped at its start, so that a failed one waits as
  // long as a good one.
  bool newest_due(UpgradeClock::time_point now);
  void set_newest(std::string version, UpgradeClock::time_point now);
  // The newest asked of the download site at `site`, when due.
  void refresh_newest(std::string site, WorkspaceCx& cx);

  // The window's latest run on the machine.
  const QvUpgrade* record(const std::string& key) const;
  const std::map<std::string, QvUpgrade>& records() const { return records_; }
  void set_record(const std::string& key, QvUpgrade record);
  // The same, shown: the window redraws now and when the next shown
  // record's badge goes (set each time a record changes and again when it
  // fires, never while drawing).
  void show_record(const std::string& key, QvUpgrade record, WorkspaceCx& cx);
  // The run's poll; a newer one replaces it, which stops the older at once.
  void hold_poll(const std::string& key, ui::Task poll);
  // The record and its poll go (a click on a failure's badge).
  void dismiss(const std::string& key);

  // The sidebar's badge of the machine and its machine menu's line.
  std::optional<QvBadge> badge(const std::string& key, std::string_view machine,
                               UpgradeClock::time_point now) const;
  QvMenuLine menu_line(const std::string& key) const;
  // When the next shown record's badge goes, after `now`; the window
  // redraws then and holds the timer here.
  std::optional<UpgradeClock::time_point> next_badge_change(UpgradeClock::time_point now) const;
  void hold_badge_redraw(ui::Task timer) { badge_redraw_ = std::move(timer); }

 private:
  void arm_badge_redraw(WorkspaceCx& cx);
  // The run followed once a second from `started`, and its end.
  void follow(const SavedTarget& target, std::string version, WorkspaceCx& cx);
  void poll(QvUpgradeWindow& win, const SavedTarget& target, UpgradeClock::time_point started,
            uint32_t failures, std::string last_target, WorkspaceCx& cx);
  void finish(QvUpgradeWindow& win, const SavedTarget& target, std::string version,
              WorkspaceCx& cx);
  // A run ended on the machine: the capabilities are read again, its own
  // first.
  void read_versions_again(QvUpgradeWindow& win, const SavedTarget& target, WorkspaceCx& cx);

  PartReach<QvUpgradeWindow> reach_;
  std::map<std::string, QvUpgrade> records_;
  std::map<std::string, UpgradeEntry> entries_;
  std::optional<std::pair<std::string, UpgradeClock::time_point>> newest_;
  ui::Task badge_redraw_;
  std::map<std::string, ui::Task> polls_;
};

}  // namespace desktop::workspace
