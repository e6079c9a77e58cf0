/*
 * Pins the shortcut table and the lines made from it: the counts, the order of the headings, and
 * the keys that labels mention in their own text. Adding, moving or renaming a row usually means
 * changing the expected values here too.
 */
#include "desktop/changes/shortcuts.h"

#include <gtest/gtest.h>

namespace desktop::changes {
namespace {

TEST(ShortcutsPage, FortyNineRowsUnderThirteenHeadings) {
  EXPECT_EQ(shortcut_rows().size(), 78u);
  size_t empty = 0;
  for (const auto& r : shortcut_rows()) {
    empty += r.label.empty();
    // A continuation has neither label nor keys, and a shown row has both.
    EXPECT_EQ(r.label.empty(), r.keys.empty()) << r.label;
    EXPECT_FALSE(r.section.empty());
  }
  EXPECT_EQ(empty, 29u);
  std::vector<std::string> headings;
  size_t rows = 0;
  for (const auto& l : shortcut_lines()) {
    if (l.heading)
      headings.push_back(l.text);
    else
      ++rows;
  }
  EXPECT_EQ(rows, 49u);
  // Order and repeats both count: PANES stands first, seventh and ninth, because the table returns
  // to that section twice.
  EXPECT_EQ(headings, (std::vector<std::string>{"PANES", "WINDOWS (TABS)", "SESSIONS", "TERMINAL",
                                                "VIEWS", "VIEW", "PANES", "SESSIONS", "PANES",
                                                "AGENTS", "DOC", "PROJECTS", "APP"}));
  auto lines = shortcut_lines();
  EXPECT_EQ(lines.front().text, "PANES");
  EXPECT_EQ(lines[1].text, "Split right");
  EXPECT_EQ(lines[1].keys, "Ctrl+Shift+D");
  EXPECT_EQ(lines.back().text, "Quit");
  EXPECT_EQ(lines.back().keys, "Ctrl+Shift+Q");
}

// The labels name this system's keys: those of the rows they point to,
// never another system's (⌘, ⌥).
TEST(ShortcutsPage, LabelsNameThisSystemsKeys) {
  auto keys_of = [](std::string_view label) {
    for (const auto& r : shortcut_rows())
      if (r.label == label) return std::string(r.keys);
    // Not an empty string, since find("") succeeds at position 0 and a missing label would then
    // pass the check below.
    return std::string("<none>");
  };
  for (const auto& r : shortcut_rows()) {
    EXPECT_EQ(r.label.find("\u2318"), std::string::npos) << r.label;
    EXPECT_EQ(r.label.find("\u2325"), std::string::npos) << r.label;
  }
  std::string shell;
  for (const auto& r : shortcut_rows())
    if (r.label.starts_with("New shell on this machine")) shell = r.label;
  // The shell row quotes these two bindings in its label, so changing Ctrl+Shift+T or Ctrl+Shift+D
  // in the table means changing that text as well.
  for (const char* row : {"New window", "Split right"})
    EXPECT_NE(shell.find(keys_of(row)), std::string::npos) << row << ": " << shell;
  // Written out because the row's keys, "Alt+1 … Alt+9", do not appear whole in the label.
  EXPECT_NE(shell.find("Alt+1"), std::string::npos) << shell;
  EXPECT_EQ(
      keys_of("Close the note (none open: the window, as elsewhere)"),
      keys_of("Close the app window (the last one: its tab in front). Sessions keep running"));
}

}  // namespace
}  // namespace desktop::changes
