// The pane bar's rules without a window: when a share pane has a bar, and
// the label of an agent's button while the pane shows chat.
#include <gtest/gtest.h>

#include "desktop/workspace/strip_view.h"

namespace desktop::workspace {
namespace {

// Any one of the three conditions is enough for a bar; it is hidden only when all are absent, as
// in the first row.
TEST(PaneBar, ShownInUIModeInASplitTabOrWhileTheSessionHasAnAgent) {
  struct Case {
    bool ui_mode, several;
    size_t agents;
    bool shown;
  } cases[] = {
      {false, false, 0, false}, {true, false, 0, true},  {false, true, 0, true},
      {false, false, 1, true},  {false, false, 3, true}, {true, true, 2, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pane_bar_shown(c.ui_mode, c.several, c.agents), c.shown)
        << c.ui_mode << " " << c.several << " " << c.agents;
}

// The label is the agent, a space and the pane number, then a middle dot and the title. An empty
// title drops the dot as well, and an empty agent name still leaves its space in front. The rows
// of 24 and 25 letters fix the limit: "x" is the 24th and stays, "y" is cut. Each accented letter
// takes two bytes in UTF-8, so a cut at 24 bytes would leave only 12 of them.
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
      {"claude", 2,
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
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

// An agent counts when its state is "working", it has no prompt open and its window is the active
// one; the first such agent in list order wins. Without an active window the window test falls
// away, so %2 is found even though only window 2 is listed.
TEST(PaneBar, TheWorkingDotFollowsTheCurrentWindowsAgentAtWork) {
  auto agent = [](std::string id, int64_t window, std::string state, bool asking) {
    records::AgentPane a;
    a.id = std::move(id);
    a.window = window;
    a.state = std::move(state);
    // An empty Prompt is enough, as it is the presence of one that marks an open question.
    if (asking) a.prompt = records::Prompt{};
    return a;
  };
  auto window = [](int64_t index, bool active) {
    records::WindowInfo w;
    w.index = index;
    w.active = active;
    return w;
  };
  // The cases below hold pointers to these agents, so they must outlive the table.
  records::AgentPane idle1 = agent("%1", 1, "idle", false),
                     busy1 = agent("%2", 1, "working", false),
                     asking2 = agent("%3", 2, "working", true),
                     busy2 = agent("%4", 2, "working", false),
                     waiting1 = agent("%5", 1, "waiting", false);
  struct Case {
    const char* what;
    std::vector<const records::AgentPane*> agents;
    std::vector<records::WindowInfo> windows;
    const char* working;  // the agent's id, or none
  } cases[] = {
      {"no agents", {}, {window(1, true)}, nullptr},
      {"the active window's agent at work", {&idle1, &busy1}, {window(1, true)}, "%2"},
      {"another window's agent", {&busy2}, {window(1, true), window(2, false)}, nullptr},
      {"a question open", {&asking2}, {window(2, true)}, nullptr},
      {"the first at work after a question", {&asking2, &busy2}, {window(2, true)}, "%4"},
      {"not working", {&waiting1}, {window(1, true)}, nullptr},
      {"no active window: the first agent's", {&busy1, &busy2}, {window(2, false)}, "%2"},
      {"no active window nor list: the first agent's", {&idle1, &busy1}, {}, "%2"},
  };
  for (const auto& c : cases) {
    const records::AgentPane* got = working_agent(c.agents, c.windows);
    // Handled apart because comparing a string with a null `const char*` is undefined.
    if (!c.working) {
      EXPECT_EQ(got, nullptr) << c.what;
    } else {
      // `got` is tested first, so a missing agent fails the check instead of crashing the test.
      EXPECT_TRUE(got && got->id == c.working) << c.what;
    }
  }
}

}  // namespace
}  // namespace desktop::workspace
