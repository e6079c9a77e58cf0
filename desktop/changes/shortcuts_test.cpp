#include "desktop/changes/shortcuts.h"

#include <gtest/gtest.h>

namespace desktop::changes {
namespace {

TEST(ShortcutsPage, FortyNineRowsUnderThirteenHeadings) {
  EXPECT_EQ(shortcut_rows().size(), 78u);
  size_t empty = 0;
  for (const auto& r : shortcut_rows()) {
    empty += r.label.empty();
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

}  // namespace
}  // namespace desktop::changes
