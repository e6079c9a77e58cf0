// The update notice's rules as tables: what a check's answer makes of the
// notice (against a build of 0.2.0), the loop's waits, the badge, and the
// channel.
#include "desktop/workspace/desktop_update.h"

#include <gtest/gtest.h>

namespace desktop::workspace {
namespace {

using K = DesktopUpdate::Kind;

// Each row gives one answer, the build it is held against and the count before, then checks both
// results of the call: the returned notice and the count left behind.
TEST(DesktopUpdateRules, WhatACheckMakesOfTheNotice) {
  auto nudge = [](std::string min, std::string message = "") {
    return base::Result<records::Nudge>(records::Nudge{std::move(min), {}, std::move(message)});
  };
  base::Result<records::Nudge> no_nudge = records::Nudge{};
  // An error in place of a nudge, to show that it neither hides a newer version nor counts as a
  // failed check.
  base::Result<records::Nudge> broken_nudge = base::fail("HTTP 500");
  struct Case {
    const char* name;
    base::Result<std::string> version;
    base::Result<records::Nudge> nudge;
    bool manual;
    std::string build;
    DesktopUpdate want;
    // The count goes to 0 whenever the version was read, even when no notice results, and goes up
    // by one otherwise. The first row starts at 3 so that the reset can be seen; the last starts
    // at the largest 32-bit value, where one more would wrap to 0.
    uint32_t failures_before, failures_after;
  } cases[] = {
      {"newer, the v kept", "v0.3.0", no_nudge, false, "0.2.0", {K::Available, "v0.3.0", ""}, 3, 0},
      {"the same: nothing", "0.2.0", no_nudge, false, "0.2.0", {}, 0, 0},
      {"the same, asked", "0.2.0", no_nudge, true, "0.2.0", {K::UpToDate, "", ""}, 0, 0},
      {"a candidate ranks below", "0.2.0-rc.1", no_nudge, false, "0.2.0", {}, 0, 0},
      {"the release above its candidate",
       "0.2.0",
       no_nudge,
       false,
       "0.2.0-rc.3",
       {K::Available, "0.2.0", ""},
       0,
       0},
      {"a minimum above the build",
       "0.2.5",
       nudge("0.2.1", "security fix"),
       false,
       "0.2.0",
       {K::Required, "0.2.5", "security fix"},
       0,
       0},
      {"a minimum below the build",
       "0.2.0",
       nudge("0.1.0"),
       true,
       "0.2.0",
       {K::UpToDate, "", ""},
       0,
       0},
      {"a nudge that failed is empty",
       "0.3.0",
       broken_nudge,
       false,
       "0.2.0",
       {K::Available, "0.3.0", ""},
       0,
       0},
      {"unread, automatic: cleared", base::fail("HTTP 404"), no_nudge, false, "0.2.0", {}, 1, 2},
      {"unread, asked: said",
       base::fail(base::Error("connect", base::Error("refused"))),
       no_nudge,
       true,
       "0.2.0",
       {K::Failed, "", "Could not check: connect: refused"},
       0,
       1},
      {"the count saturates",
       base::fail("HTTP 500"),
       no_nudge,
       false,
       "0.2.0",
       {},
       4294967295u,
       4294967295u},
  };
  for (auto& c : cases) {
    // A copy, because the call changes its argument and the row's own starting value should stay
    // as written.
    uint32_t failures = c.failures_before;
    core::UpdateCheck check{c.version, c.nudge};
    EXPECT_EQ(notice_after_check(check, c.manual, c.build, failures), c.want) << c.name;
    EXPECT_EQ(failures, c.failures_after) << c.name;
  }
}

// Covers the rules that need no check answer: waits by failure count, badges by notice kind, and
// the release channel.
TEST(DesktopUpdateRules, TheLoopsWaitsBadgesAndChannel) {
  using std::chrono::seconds;
  // A first failure waits no longer than a success, 3600 s; the second doubles it and the third
  // doubles it again. From the fourth on the wait stays at 21600 s, which the 99 row confirms.
  std::pair<uint32_t, seconds> waits[] = {{0, seconds(3600)},  {1, seconds(3600)},
                                          {2, seconds(7200)},  {3, seconds(14400)},
                                          {4, seconds(21600)}, {99, seconds(21600)}};
  for (auto [failures, wait] : waits) EXPECT_EQ(update_check_wait(failures), wait) << failures;

  using T = UpdateBadge::Tone;
  struct Badge {
    DesktopUpdate notice;
    std::string label;
    T tone;
    std::string tooltip;
  } badges[] = {
      {{K::Available, "v0.3.0", ""}, "Update to v0.3.0", T::Accent, ""},
      {{K::Required, "0.2.5", "security fix"}, "Update required: 0.2.5", T::Error, "security fix"},
      {{K::Updating, "", "checking"}, "Updating\u2026 checking", T::Muted, ""},
      {{K::UpToDate, "", ""}, "Up to date", T::Muted, ""},
      {{K::Failed, "", "Could not check: HTTP 404"},
       "Update failed",
       T::Error,
       "Could not check: HTTP 404"},
  };
  for (auto& b : badges) {
    auto got = update_badge(b.notice);
    // Has to stop the test here, as the lines below read through the optional.
    ASSERT_TRUE(got) << b.label;
    EXPECT_EQ(got->label, b.label);
    EXPECT_EQ(got->tone, b.tone) << b.label;
    EXPECT_EQ(got->tooltip, b.tooltip) << b.label;
  }
  // A default notice is Idle, the one kind without a badge.
  EXPECT_FALSE(update_badge({}));

  EXPECT_EQ(core::update_channel("0.2.0", false), "latest");
  // Either reason is enough for the rc channel: the setting being on, or the build itself being a
  // candidate.
  EXPECT_EQ(core::update_channel("0.2.0", true), "rc");
  EXPECT_EQ(core::update_channel("0.2.0-rc.2", false), "rc") << "a candidate build follows rc";
}

}  // namespace
}  // namespace desktop::workspace
