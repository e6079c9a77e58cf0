/*
 * Checks the tab's free functions on made-up releases, with no view, window or changelog read. One
 * test runs a table of changelogs through the split into new and earlier releases and then the
 * subtitle, with 0.2.0 as the running version throughout. The other checks the width, date, title
 * and toggle helpers, mostly at their limits.
 */
#include "desktop/changes/whats_new.h"

#include <gtest/gtest.h>

namespace desktop::changes {
namespace {

records::Release rel(std::string version, std::vector<std::string> changes = {},
                     std::string title = "", std::string notes = "", std::string date = "") {
  records::Release r;
  r.version = std::move(version);
  r.changes = std::move(changes);
  r.title = std::move(title);
  r.notes = std::move(notes);
  r.date = std::move(date);
  return r;
}

std::vector<std::string> versions(const std::vector<records::Release>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.version);
  return out;
}

TEST(WhatsNew, NewAndEarlierReleases) {
  using V = std::vector<std::string>;
  // A version in `file` but in neither `fresh` nor `earlier` is one the tab must hide.
  struct Case {
    std::vector<std::string> file;
    std::optional<std::string> since;
    V fresh, earlier;
    std::string subtitle;
  } cases[] = {
      // Opened by the user: only the running version is new.
      {{"0.2.0", "0.1.9", "0.1.8"}, std::nullopt, {"0.2.0"}, {"0.1.9", "0.1.8"}, "Quorvel v0.2.0"},
      // After an update from 0.1.7: 0.2.1 is newer than the build, not shown.
      {{"0.2.1", "0.2.0", "0.1.9", "0.1.8", "0.1.7"},
       "0.1.7",
       {"0.2.0", "0.1.9", "0.1.8"},
       {"0.1.7"},
       "3 releases since v0.1.7"},
      {{"0.2.0", "0.1.9"}, "0.1.9", {"0.2.0"}, {"0.1.9"}, "Quorvel v0.2.0"},
      {{"0.2.0", "0.1.9"}, "v0.1.9", {"0.2.0"}, {"0.1.9"}, "Quorvel v0.2.0"},
      {{"0.2.0", "0.2.0-rc.1", "0.1.9"},
       "0.1.9",
       {"0.2.0", "0.2.0-rc.1"},
       {"0.1.9"},
       "2 releases since v0.1.9"},
      {{"0.2.0", "banana", "0.1.9"},
       "0.1.0",
       {"0.2.0", "0.1.9"},
       {"banana"},
       "2 releases since v0.1.0"},
      // No entry for the running version.
      {{"0.2.1", "0.1.9", "0.1.8"}, std::nullopt, {}, {"0.1.9", "0.1.8"}, "Quorvel v0.2.0"},
  };
  for (const auto& c : cases) {
    std::vector<records::Release> file;
    for (const auto& v : c.file) file.push_back(rel(v));
    // The computed `fresh` feeds the two later checks, as it does in render, so a wrong split can
    // show there too.
    auto fresh = new_releases(file, c.since, "0.2.0");
    EXPECT_EQ(versions(fresh), c.fresh) << c.file.front();
    EXPECT_EQ(versions(earlier_releases(file, fresh, "0.2.0")), c.earlier);
    EXPECT_EQ(whats_new_subtitle(fresh.size(), c.since, "0.2.0"), c.subtitle);
  }
}

TEST(WhatsNew, WidthsDatesTitlesAndToggles) {
  // 500 - 106 = 394, while 280 - 106 = 174 is raised to 200. The pair 760 and 761 stands on both
  // sides of the switch to the fixed width, where both rules must give 654.
  EXPECT_EQ(notes_width_for(500), 394);
  EXPECT_EQ(notes_width_for(280), 200);
  EXPECT_EQ(notes_width_for(1200), 654);
  EXPECT_EQ(notes_width_for(760), 654);
  EXPECT_EQ(notes_width_for(761), 654);
  EXPECT_EQ(release_date_text("2025-06-01T09:30:00Z"), "2025-06-01");
  EXPECT_EQ(release_date_text("June 1"), "June 1");
  EXPECT_EQ(release_date_text("2025-06-01"), "2025-06-01");
  // The eleventh byte inside "é" (two bytes at 9 and 10): shown whole.
  EXPECT_EQ(release_date_text("2025-06-0\u00e9x"), "2025-06-0\u00e9x");
  EXPECT_EQ(release_title(rel("1", {"Graph view: drag the cards"})), "Graph view");
  EXPECT_EQ(release_title(rel("1", {" Sidebar; rows "})), "Sidebar");
  // A given title wins over the first change, and with neither the title is empty.
  EXPECT_EQ(release_title(rel("1", {"plain"}, "Title")), "Title");
  EXPECT_EQ(release_title(rel("1")), "");
  EXPECT_EQ(changes_toggle_text(3, false), "\u25b8 3 changes");
  EXPECT_EQ(changes_toggle_text(3, true), "\u25be 3 changes");
  EXPECT_EQ(changes_toggle_text(1, true), "\u25be 1 change");
}

}  // namespace
}  // namespace desktop::changes
