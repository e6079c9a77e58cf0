// The rules of a machine's qv update: the offer, the refusal and stop texts,
// what a start's answer and each poll's answer do to the machine's record,
// the badge and the menu line, and the update card's small texts.
#include "desktop/workspace/qv_upgrade.h"

#include <gtest/gtest.h>

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;
// A fixed moment for all tests. The rules take the time as an argument, so a test reaches "180 s
// later" by adding to t0 and needs no waiting.
const UpgradeClock::time_point t0 = UpgradeClock::time_point{} + 1000s;

// Without `latest` the entry's `upgrade` stays empty, as for a share that reports nothing about
// updates. This differs from a `latest` that is present but cannot be read as a version.
UpgradeEntry entry(std::string version, std::optional<std::string> latest = std::nullopt,
                   bool can = true) {
  UpgradeEntry e;
  e.version = std::move(version);
  if (latest) e.upgrade = records::UpgradeInfo{*latest, true, can, "", "", false};
  return e;
}

// An offer needs a running version that can be read and a candidate newer than it. The machine's
// own latest comes first, and the site's newest fills in where that is missing or unreadable.
TEST(QvUpgradeRules, TheOffer) {
  struct Case {
    const char* running;
    std::optional<std::string> latest;
    std::optional<std::string> newest;
    std::optional<std::string> offer;
  };
  for (const Case& c : {
           // The first four rows fix the ordering: a leading "v" does not count, and a pre-release
           // comes before its release. So 0.5.0-rc.2 is offered 0.5.0, but 0.5.0 is not offered
           // 0.5.0-rc.3. Further down, "dev" cannot be compared and gets no offer, and 0.4.3 is
           // already ahead of both candidates.
           Case{"0.4.0", "0.4.1", std::nullopt, "0.4.1"},
           Case{"v0.4.1", "v0.4.1", std::nullopt, std::nullopt},
           Case{"0.5.0-rc.2", "0.5.0", std::nullopt, "0.5.0"},
           Case{"0.5.0", "0.5.0-rc.3", std::nullopt, std::nullopt},
           // The machine's own latest does not read: the site's newest stands in.
           Case{"0.4.0", "soon", "0.4.2", "0.4.2"},
           Case{"0.4.0", std::nullopt, "0.4.2", "0.4.2"},
           Case{"0.4.0", std::nullopt, std::nullopt, std::nullopt},
           Case{"0.4.0", std::nullopt, "", std::nullopt},
           Case{"dev", "0.4.1", std::nullopt, std::nullopt},
           Case{"0.4.3", "0.4.1", "0.4.2", std::nullopt},
       }) {
    EXPECT_EQ(machine_qv_versions(entry(c.running, c.latest), c.newest), c.offer)
        << c.running << " " << c.latest.value_or("-") << " " << c.newest.value_or("-");
  }
  // The prefix is not doubled. An empty version gives a bare "v", which is what the tooltip of a
  // run without a known target ends on.
  EXPECT_EQ(with_v_prefix("1.4.0"), "v1.4.0");
  EXPECT_EQ(with_v_prefix("v2.0.1"), "v2.0.1");
  EXPECT_EQ(with_v_prefix(""), "v");
}

// Two functions are checked: the text for a machine that cannot update from here, and the record
// made from a run that the share reports as failed.
TEST(QvUpgradeRules, RefusalAndStopTexts) {
  struct Case {
    const char* why;
    const char* detail;
    const char* text;
  };
  // A known `why` has its own text and ignores the detail, as the "pinned" row with detail "x"
  // shows. An unknown one shows the detail, and if that is empty too, the general command to run
  // on the machine.
  for (const Case& c : {
           Case{"dev", "", "A development build \u2014 update it on the machine"},
           Case{"pinned", "x", "Pinned to this version on the machine (QV_VERSION)"},
           Case{"homebrew", "",
                "Installed with Homebrew \u2014 on the machine: brew upgrade qv, then qv restart"},
           Case{"fallback", "",
                "Running an earlier version after a failed start \u2014 on the machine: qv "
                "rollback or qv upgrade"},
           Case{"signed-out", "",
                "Not signed in, so its address is the only way in \u2014 update it on the "
                "machine: qv upgrade"},
           Case{"app-bundle", "",
                "The qv inside the Quorvel app, which updates it \u2014 on that machine: Quorvel "
                "\u2192 Check for Updates\u2026"},
           Case{"other", "Read the docs", "Read the docs"},
           Case{"other", "", "Update qv on the machine: qv upgrade"},
           Case{"", "", "Update qv on the machine: qv upgrade"},
       })
    EXPECT_EQ(upgrade_refusal_text(c.why, c.detail), c.text) << c.why;

  struct Stop {
    records::UpgradeStatus status;
    // Which kind of record comes out matters as much as its text, since the badge reads "Cannot
    // update" for a refusal and "Update failed" for a failure.
    bool refused;
    const char* text;
  };
  auto status = [](std::string why, std::string reason, std::string version) {
    records::UpgradeStatus s;
    s.state = "failed";
    s.why = std::move(why);
    s.reason = std::move(reason);
    s.version = std::move(version);
    return s;
  };
  // A status with a `why` is a refusal, and a `reason` beside it replaces the standard text.
  // Without a `why` it is a failure: the reason or "the update stopped", followed by the version
  // still running if there is one. "v0.4.0" and "0.4.0" read the same there.
  for (const Stop& c : {
           Stop{status("pinned", "", ""), true,
                "Pinned to this version on the machine (QV_VERSION)"},
           Stop{status("pinned", "pinned by the admin", ""), true, "pinned by the admin"},
           Stop{status("", "", ""), false, "the update stopped"},
           Stop{status("", "", "0.4.0"), false, "the update stopped \u00b7 still running v0.4.0"},
           Stop{status("", "no disk", "v0.4.0"), false, "no disk \u00b7 still running v0.4.0"},
       }) {
    QvUpgrade r = update_stopped_text(c.status, t0);
    if (c.refused) {
      // The kind is asserted first, because std::get throws on the wrong alternative and would
      // hide which row failed.
      ASSERT_TRUE(std::holds_alternative<QvRefused>(r)) << c.text;
      EXPECT_EQ(std::get<QvRefused>(r).text, c.text);
    } else {
      ASSERT_TRUE(std::holds_alternative<QvFailed>(r)) << c.text;
      EXPECT_EQ(std::get<QvFailed>(r).text, c.text);
      // The given time has to end up in the record, as the badge's 60 s for a failure count from
      // it.
      EXPECT_EQ(std::get<QvFailed>(r).at, t0);
    }
  }
}

// A start's answer leads either to a run to follow or straight to a final record. The asked
// version is 0.4.1 in all rows.
TEST(QvUpgradeRules, TheStartsAnswer) {
  struct Case {
    base::Result<UpgradePost> answer;
    // Where this is set, the row expects a run and `text` and `refused` are not looked at.
    std::optional<std::string> follow;  // else the record's text
    const char* text;
    bool refused;
  };
  // Builds an answer that did arrive, whatever its status. The case of no answer at all is written
  // out as an error in the last row.
  auto post = [](int status, std::string to = {}, uint64_t retry = 0, std::string error = {},
                 std::string why = {}) -> base::Result<UpgradePost> {
    UpgradePost p;
    p.status = status;
    p.body.to = std::move(to);
    p.body.retryAfter = retry;
    p.body.error = std::move(error);
    p.body.why = std::move(why);
    return p;
  };
  std::vector<Case> cases;
  cases.push_back({post(202), "0.4.1", "", false});  // an empty body follows the asked target
  // The share has the last word on the version: its `to` of 0.4.2 wins over the asked 0.4.1.
  cases.push_back({post(202, "0.4.2"), "0.4.2", "", false});
  // A share without this call answers 404 or 405, which is read as a qv too old to update itself,
  // not as a passing error.
  cases.push_back({post(404), std::nullopt, kTooOldText, false});
  cases.push_back({post(405), std::nullopt, kTooOldText, false});
  cases.push_back({post(409, {}, 0, {}, "pinned"), std::nullopt,
                   "Pinned to this version on the machine (QV_VERSION)", true});
  // The wait shown is at least 30 s: a retryAfter of 5 becomes 30, while 90 stays 90.
  cases.push_back(
      {post(429, {}, 5), std::nullopt, "Updated a moment ago: try again in 30 s", false});
  cases.push_back(
      {post(429, {}, 90), std::nullopt, "Updated a moment ago: try again in 90 s", false});
  // The share's own error text is shown if there is one; otherwise the status is all there is to
  // tell.
  cases.push_back({post(500, {}, 0, "disk full"), std::nullopt, "disk full", false});
  cases.push_back({post(503), std::nullopt, "qv answered HTTP 503", false});
  // Nested errors are joined from the outside in, so the text names the step that failed before
  // its cause.
  cases.push_back(
      {base::Result<UpgradePost>(
           std::unexpected(base::Error("opening the link", base::Error("connection refused")))),
       std::nullopt, "Could not reach it: opening the link: connection refused", false});
  for (const Case& c : cases) {
    UpgradeStart s = upgrade_start_outcome(c.answer, "0.4.1", t0);
    if (c.follow) {
      ASSERT_TRUE(std::holds_alternative<FollowRun>(s));
      EXPECT_EQ(std::get<FollowRun>(s).target, *c.follow);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<QvUpgrade>(s)) << c.text;
    const QvUpgrade& r = std::get<QvUpgrade>(s);
    if (c.refused) {
      ASSERT_TRUE(std::holds_alternative<QvRefused>(r)) << c.text;
      EXPECT_EQ(std::get<QvRefused>(r).text, c.text);
    } else {
      ASSERT_TRUE(std::holds_alternative<QvFailed>(r)) << c.text;
      EXPECT_EQ(std::get<QvFailed>(r).text, c.text);
    }
  }
}

// One step is a function of the known run, the answer, the failures so far and the time.
// QvUpdates::poll acts on the result, so these flags decide whether another timer is set and
// whether versions are read again.
TEST(QvUpgradeRules, EachPollsAnswer) {
  QvRunning run{"checking", "0.4.1", t0};
  base::Result<records::UpgradeStatus> lost = std::unexpected(base::Error("connection refused"));
  // Failed polls go on, counted, up to 180 s after the start.
  UpgradePollStep s = upgrade_poll_step(run, lost, 4, t0 + 180s);
  // The limit includes its last second: at exactly 180 s the run goes on, and the 4 earlier
  // failures become 5. No record comes with it, so the badge stays as it is.
  EXPECT_TRUE(s.go_on);
  EXPECT_EQ(s.failures, 5u);
  EXPECT_FALSE(s.record);
  s = upgrade_poll_step(run, lost, 170, t0 + 181s);
  // One second past the limit the run is given up with a failure record.
  EXPECT_FALSE(s.go_on);
  ASSERT_TRUE(s.record && std::holds_alternative<QvFailed>(*s.record));
  EXPECT_EQ(std::get<QvFailed>(*s.record).text, kLostTrackText);
  // The share never said that the run ended, so `ended` stays false and the versions are not read
  // again on this ground.
  EXPECT_FALSE(s.ended);

  records::UpgradeStatus st;
  st.state = "downloading";
  s = upgrade_poll_step(run, st, 3, t0 + 2s);
  EXPECT_TRUE(s.go_on);
  EXPECT_EQ(s.failures, 0u) << "an answer resets the count";
  ASSERT_TRUE(s.record && std::holds_alternative<QvRunning>(*s.record));
  EXPECT_EQ(std::get<QvRunning>(*s.record).step, "downloading");
  EXPECT_EQ(std::get<QvRunning>(*s.record).target, "0.4.1") << "the known target without `to`";
  // QvUpdates::poll knows its run by `started`. A step that changed it would make the next poll
  // take the record for another run and stop.
  EXPECT_EQ(std::get<QvRunning>(*s.record).started, t0) << "the same run";
  st.to = "0.4.2";
  s = upgrade_poll_step(run, st, 0, t0 + 2s);
  EXPECT_EQ(std::get<QvRunning>(*s.record).target, "0.4.2");

  // Cleared first, so that the `to` of the earlier answer does not leak into this one.
  st = {};
  st.state = "done";
  st.current = "0.4.1";
  s = upgrade_poll_step(run, st, 0, t0 + 9s);
  EXPECT_FALSE(s.go_on);
  EXPECT_TRUE(s.ended);
  // The new version is taken from `current` when `version` is empty; the line with 0.4.2 below
  // shows that `version` wins when both are set.
  EXPECT_EQ(s.done, std::optional<std::string>("0.4.1"));
  st.version = "0.4.2";
  EXPECT_EQ(upgrade_poll_step(run, st, 0, t0).done, std::optional<std::string>("0.4.2"));

  st = {};
  st.state = "failed";
  st.version = "0.4.0";
  s = upgrade_poll_step(run, st, 0, t0 + 9s);
  EXPECT_FALSE(s.go_on);
  // The share reported this end itself, so `ended` is set and the versions are read again, but
  // `done` stays empty because nothing new was installed.
  EXPECT_TRUE(s.ended);
  EXPECT_FALSE(s.done);
  EXPECT_EQ(std::get<QvFailed>(*s.record).text, "the update stopped \u00b7 still running v0.4.0");

  // The fresh link: another machine, every 5th (or 15th) failure in a row.
  struct Renew {
    bool remote;
    uint32_t failures, period;
    bool renew;
  };
  // No failures means no renewal, although 0 is a multiple of 5. After that each multiple of the
  // period counts: 5 and 10 for period 5, but 5 is too early for period 15. The last row is this
  // machine, which is not renewed even at its 5th failure.
  for (Renew r : {Renew{true, 0, 5, false}, Renew{true, 5, 5, true}, Renew{true, 6, 5, false},
                  Renew{true, 10, 5, true}, Renew{true, 5, 15, false}, Renew{true, 15, 15, true},
                  Renew{false, 5, 5, false}})
    EXPECT_EQ(renew_upgrade_link(r.remote, r.failures, r.period), r.renew)
        << r.remote << " " << r.failures << " " << r.period;
}

// The badge is chosen from the record first and the offer second. The menu line follows its own
// order, checked in the second half.
TEST(QvUpgradeRules, BadgesAndTheMenuLine) {
  using K = QvBadge::Kind;
  // This entry has an offer, so a record past its time falls back to the offer badge instead of to
  // none.
  UpgradeEntry e = entry("0.4.0", "0.4.1");
  struct Case {
    std::optional<QvUpgrade> record;
    UpgradeClock::time_point now;
    std::optional<K> kind;
    const char* label;
    const char* tooltip;
  };
  // The rows pin both time limits from each side: a finished update shows at 9 s and is gone at 10
  // s, a failure shows at 59 s and is gone at 60 s. The step "restarting" reads "Starting", and a
  // target that already has its "v" does not get a second one.
  for (const Case& c : {
           Case{std::nullopt, t0, K::Offer, "\u2191 v0.4.1", "Update qv on box to v0.4.1"},
           Case{QvRunning{"downloading", "0.4.1", t0}, t0, K::Running, "\u21bb Downloading\u2026",
                "Updating qv to v0.4.1"},
           Case{QvRunning{"verifying", "0.4.1", t0}, t0, K::Running, "\u21bb Verifying\u2026",
                "Updating qv to v0.4.1"},
           Case{QvRunning{"switching", "0.4.1", t0}, t0, K::Running, "\u21bb Switching\u2026",
                "Updating qv to v0.4.1"},
           Case{QvRunning{"checking", "0.4.1", t0}, t0, K::Running, "\u21bb Checking\u2026",
                "Updating qv to v0.4.1"},
           Case{QvRunning{"restarting", "0.4.1", t0}, t0, K::Running, "\u21bb Starting\u2026",
                "Updating qv to v0.4.1"},
           Case{QvRunning{"downloading", "v0.4.1", t0}, t0, K::Running, "\u21bb Downloading\u2026",
                "Updating qv to v0.4.1"},
           Case{QvRunning{"checking", "", t0}, t0, K::Running, "\u21bb Checking\u2026",
                "Updating qv to v"},
           Case{QvDone{"0.4.1", t0}, t0 + 9s, K::Done, "\u2713 v0.4.1", "qv was updated to v0.4.1"},
           // Past its time the offer shows again, if there still is one.
           Case{QvDone{"0.4.1", t0}, t0 + 10s, K::Offer, "\u2191 v0.4.1",
                "Update qv on box to v0.4.1"},
           Case{QvFailed{"disk full", t0}, t0 + 59s, K::Failed, "Update failed",
                "disk full (click to dismiss)"},
           Case{QvFailed{"disk full", t0}, t0 + 60s, K::Offer, "\u2191 v0.4.1",
                "Update qv on box to v0.4.1"},
           Case{QvRefused{"pinned", t0}, t0 + 1s, K::Refused, "Cannot update",
                "pinned (click to dismiss)"},
       }) {
    auto b = qv_upgrade_badge(c.record ? &*c.record : nullptr, &e, std::nullopt, "box", c.now);
    ASSERT_TRUE(b) << c.label;
    EXPECT_EQ(b->kind, *c.kind) << c.label;
    EXPECT_EQ(b->label, c.label);
    EXPECT_EQ(b->tooltip, c.tooltip);
  }
  // The site's newest alone makes no offer, because without an entry there is no running version
  // to compare it with.
  auto done = qv_upgrade_badge(nullptr, nullptr, "9.9.9", "box", t0);
  EXPECT_FALSE(done) << "no entry, no offer";
  UpgradeEntry newest = entry("0.4.1", "0.4.1");
  EXPECT_FALSE(qv_upgrade_badge(nullptr, &newest, std::nullopt, "box", t0));
  // A failure is shown even on a machine with nothing newer to offer, and `expires` gives the
  // moment it ends, 60 s after it was recorded.
  QvUpgrade shown = QvFailed{"x", t0};
  EXPECT_EQ(qv_upgrade_badge(&shown, &newest, std::nullopt, "box", t0)->expires, t0 + 60s);

  QvUpgrade running = QvRunning{"checking", "0.4.1", t0};
  struct Line {
    const QvUpgrade* record;
    std::optional<UpgradeEntry> entry;
    std::optional<std::string> newest;
    const char* text;
    bool clickable;
  };
  // A running update comes before everything else and cannot be clicked. A missing entry and an
  // empty version both count as not known. With no candidate to compare, 0.4.0 is called the
  // newest. In the last row the failure does not block the line: latest "x" cannot be read, so the
  // site's 0.4.2 is offered.
  for (const Line& l : {
           Line{&running, entry("0.4.0", "0.4.1"), std::nullopt, "Updating qv\u2026", false},
           Line{nullptr, std::nullopt, "0.4.1", "qv's version is not known yet", false},
           Line{nullptr, entry("", std::nullopt), "0.4.1", "qv's version is not known yet", false},
           Line{nullptr, entry("0.4.0", "0.4.1"), std::nullopt, "Update qv to v0.4.1\u2026", true},
           Line{nullptr, entry("v0.4.1", "0.4.1"), std::nullopt, "qv v0.4.1 is the newest", false},
           Line{nullptr, entry("0.4.0", std::nullopt), "", "qv v0.4.0 is the newest", false},
           Line{&shown, entry("0.4.0", "x"), "0.4.2", "Update qv to v0.4.2\u2026", true},
       }) {
    QvMenuLine m = qv_menu_line(l.record, l.entry ? &*l.entry : nullptr, l.newest);
    EXPECT_EQ(m.text, l.text);
    EXPECT_EQ(m.clickable, l.clickable) << l.text;
  }
}

TEST(QvUpgradeRules, TheCardsSmallTexts) {
  // The card shows 20 releases, so the line starts at the 21st and counts only those beyond: 21
  // gives 1, 22 gives 2.
  EXPECT_EQ(older_releases_text(20), std::nullopt);
  EXPECT_EQ(older_releases_text(21), std::optional<std::string>("\u2026 and 1 older release"));
  EXPECT_EQ(older_releases_text(22), std::optional<std::string>("\u2026 and 2 older releases"));
  struct Day {
    const char* date;
    const char* shown;
  };
  // The day is the first 10 bytes, and shorter texts stay as they are. The cut must not split a
  // UTF-8 character: in the fifth row the two-byte character fills bytes 10 and 11, so nothing is
  // cut, while in the last it starts at byte 11 and is dropped.
  for (Day d :
       {Day{"2026-12-01T10:00:00Z", "2026-12-01"}, Day{"2026-12-01", "2026-12-01"},
        Day{"soon", "soon"}, Day{"", ""},
        // The 11th byte inside a character: shown whole.
        Day{"2026-12-0\xC3\xA9x", "2026-12-0\xC3\xA9x"}, Day{"2026-12-01\xC3\xA9", "2026-12-01"}})
    EXPECT_EQ(release_day(d.date), d.shown) << d.date;
  // The arrow tells whether the list is open, and the singular is used for exactly 1, so 0 reads
  // "0 changes".
  EXPECT_EQ(changes_toggle_text(1, false), "\u25b8 1 change");
  EXPECT_EQ(changes_toggle_text(3, true), "\u25be 3 changes");
  EXPECT_EQ(changes_toggle_text(0, false), "\u25b8 0 changes");
}

}  // namespace
}  // namespace desktop::workspace
