// The qv updates' part: a version answer changes a machine's entry only
// when it says something new, the newest qv is asked at most every 600 s
// (a failed ask waits as long), and the next change of a shown badge is the
// earliest end of a record that still shows: that is when the window
// redraws, since drawing the sidebar sets nothing.
#include "desktop/workspace/qv_updates.h"

#include <gtest/gtest.h>

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;
const UpgradeClock::time_point since = UpgradeClock::time_point{} + 1000s;

TEST(QvUpdates, EntriesTheNewestAndTheNextBadgeChange) {
  QvUpdates q{nullptr};  // the records alone: no window to come back to
  records::VersionReply v;
  v.version = "0.4.0";
  v.upgrade = records::UpgradeInfo{"0.4.1", true, true, "", "", false};
  EXPECT_TRUE(q.note_version("box", v));
  EXPECT_FALSE(q.note_version("box", v)) << "the same answer changes nothing";
  v.handover = 1;
  EXPECT_TRUE(q.note_version("box", v));
  ASSERT_NE(q.entry("box"), nullptr);
  EXPECT_TRUE(q.entry("box")->handover);
  q.forget_version("box");
  EXPECT_EQ(q.entry("box"), nullptr);

  EXPECT_TRUE(q.newest_due(since));
  EXPECT_EQ(q.newest(), std::nullopt) << "asked, not answered";
  EXPECT_FALSE(q.newest_due(since + 600s));
  EXPECT_TRUE(q.newest_due(since + 601s));
  q.set_newest("0.5.0", since + 602s);
  EXPECT_EQ(q.newest(), "0.5.0");
  EXPECT_FALSE(q.newest_due(since + 1000s));

  EXPECT_EQ(q.next_badge_change(since), std::nullopt);
  q.set_record("box", QvRunning{"checking", "0.4.1", since});
  EXPECT_EQ(q.next_badge_change(since), std::nullopt) << "a run shows until it ends";
  q.set_record("den", QvFailed{"disk full", since});
  q.set_record("lap", QvDone{"0.4.1", since + 5s});
  EXPECT_EQ(q.next_badge_change(since + 6s), since + 15s);
  EXPECT_EQ(q.next_badge_change(since + 15s), since + 60s) << "the done badge has gone";
  EXPECT_EQ(q.next_badge_change(since + 60s), std::nullopt);
  q.dismiss("den");
  EXPECT_EQ(q.record("den"), nullptr);
  EXPECT_EQ(q.next_badge_change(since + 6s), since + 15s);
}

}  // namespace
}  // namespace desktop::workspace
