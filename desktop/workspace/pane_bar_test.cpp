// The pane bar's rules without a window: when a share pane has a bar, and
// the label of an agent's button while the pane shows chat.
#include <gtest/gtest.h>

#include "desktop/workspace/strip_view.h"

namespace desktop::workspace {
namespace {

TEST(PaneBar, ShownInUIModeInASplitTabOrWhileTheSessionHasAnAgent) {
  struct Case {
    bool ui_mode, several;
    size_t agents;
    bool shown;
  } cases[] = {
      {false, false, 0, false}, {true, false, 0, true}, {false, true, 0, true},
      {false, false, 1, true},  {false, false, 3, true}, {true, true, 2, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pane_bar_shown(c.ui_mode, c.several, c.agents), c.shown)
        << c.ui_mode << " " << c.several << " " << c.agents;
}

TEST(PaneBar, AnAgentsButtonNamesItItsPaneAndTheFirst24CharactersOfItsTitle) {
  struct Case {
    std::string agent;
    int64_t pane;
    std::string title, label;
  } cases[] = {
      {"claude", 3, "", "claude 3"},
      {"codex", 12, "fix the build", "codex 12 \u00b7 fix the build"},
      {"claude", 1, "abcdefghijklmnopqrstuvwx", "claude 1 \u00b7 abcdefghijklmnopqrstuvwx"},
      {"claude", 1, "abcdefghijklmnopqrstuvwxy", "claude 1 \u00b7 abcdefghijklmnopqrstuvwx"},
      // Characters, not bytes: an accented title is cut after its 24th.
      {"claude", 2, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                    "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9zz",
       "claude 2 \u00b7 \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
      {"", 4, "t", " 4 \u00b7 t"},
  };
  for (const auto& c : cases) {
    records::AgentPane a;
    a.agent = c.agent;
    a.pane = c.pane;
    a.title = c.title;
    EXPECT_EQ(chat_agent_label(a), c.label) << c.title;
  }
}

}  // namespace
}  // namespace desktop::workspace
