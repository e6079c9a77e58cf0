// The close questions' texts: running programs with agents or states, the
// window and session details, the prompts and the session's delete path.
#include "desktop/workspace/close_text.h"

#include <gtest/gtest.h>

namespace desktop::workspace {
namespace {

// Fills the record by position, and all four arguments are strings, so swapping two still compiles
// and only shows up as wrong text.
records::RunningProgram prog(std::string pane, std::string command, std::string agent,
                             std::string state) {
  return {std::move(pane), std::move(command), std::move(agent), std::move(state)};
}

// One client is the default because it adds no device sentence; a case that wants that sentence
// passes a higher count.
records::ClosePreview preview(std::vector<records::CloseWindow> windows, uint32_t clients = 1) {
  records::ClosePreview p;
  p.windows = std::move(windows);
  p.clients = clients;
  return p;
}

// Two windows: main runs claude (an agent, working) in %1 and npm in %2;
// logs runs tail in %3.
records::ClosePreview busy(uint32_t clients = 1) {
  // The three programs cover the mixes that matter: claude has agent and state, npm has neither,
  // tail has a state but no agent. So tail stands bare in the agent list although it is idle.
  return preview(
      {{"@1", "main", {prog("%1", "claude", "claude", "working"), prog("%2", "npm", "", "")}},
       {"@2", "logs", {prog("%3", "tail", "", "idle")}}},
      clients);
}

// Runs each preview through both list functions, since they walk the same programs but put
// different words in the parentheses: the agent in one, the state in the other.
TEST(CloseText, RunningTexts) {
  struct Case {
    const char* name;
    records::ClosePreview p;
    std::string all;   // with agents
    std::string pane;  // of %1, with states
  };
  // The first two rows reach an empty text by different ways: no window at all, and a window whose
  // program list is empty. The last row has a program, but in %2, so the full list names top while
  // the text for %1 stays empty.
  std::vector<Case> cases = {
      {"nothing runs", preview({}), "", ""},
      {"a window with no programs", preview({{"@1", "main", {}}}), "", ""},
      {"agent or none, state or none", busy(), "claude (claude), npm, tail", "claude (working)"},
      {"two programs in the pane, second without a state",
       preview({{"@1", "main", {prog("%1", "sleep", "", "working"), prog("%1", "vim", "", "")}}}),
       "sleep, vim", "sleep (working), vim"},
      {"only other panes run", preview({{"@1", "main", {prog("%2", "top", "", "")}}}), "top", ""},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure, as the expectations below are shared by all rows.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(running_programs_text(c.p), c.all);
    EXPECT_EQ(pane_running_text(c.p, "%1"), c.pane);
  }
}

// Checks both detail functions on top of the list they embed, so a change in the list's format
// fails here too.
TEST(CloseText, WindowAndSessionDetails) {
  EXPECT_EQ(window_close_detail(busy()), "Still running: claude (claude), npm, tail.");
  EXPECT_EQ(window_close_detail(preview({})), "Its panes close with it.");
  EXPECT_EQ(window_close_detail(std::nullopt), "Its panes close with it.")
      << "a failed preview asks with the text of nothing running";

  struct Case {
    const char* name;
    std::optional<records::ClosePreview> p;
    std::optional<std::string> prefix;
    std::string detail;
  };
  // Device counts 0, 1, 2, 3 and 4 sit on both sides of the "more than one" limit. The prefix rows
  // fix the order of the parts: prefix, then what runs, then devices, with one space between them.
  std::vector<Case> cases = {
      {"no preview", std::nullopt, std::nullopt, "Everything running in it stops."},
      {"nothing runs, one device", preview({}, 1), std::nullopt, "Everything running in it stops."},
      {"nothing runs, no device", preview({}, 0), std::nullopt, "Everything running in it stops."},
      {"nothing runs, three devices", preview({}, 3), std::nullopt,
       "Everything running in it stops. It is open on 3 devices."},
      {"programs, two devices", busy(2), std::nullopt,
       "Still running: claude (claude), npm, tail. It is open on 2 devices."},
      {"after an archive", busy(1), std::string("Project “web” is archived."),
       "Project “web” is archived. Still running: claude (claude), npm, tail."},
      {"prefix and devices", preview({}, 4), std::string("Done."),
       "Done. Everything running in it stops. It is open on 4 devices."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session_end_detail(c.p, c.prefix), c.detail);
  }
}

// Compares whole prompts, including the order of the answers, which a caller that picks an answer
// by its position would depend on.
TEST(CloseText, Prompts) {
  struct Case {
    PromptText got;
    ui::PromptLevel level;
    std::string title, detail;
    std::vector<std::string> answers;
  };
  using L = ui::PromptLevel;
  // Shared by the four Warning prompts; the session prompt spells out its own pair.
  std::vector<std::string> close = {"Close", "Cancel"};
  std::vector<Case> cases = {
      {close_pane_prompt("vim, top"), L::Warning, "Close this pane?",
       "Still running in this window: vim, top", close},
      {close_mux_pane_prompt("Still running in it: sleep"), L::Warning, "Close this pane?",
       "Still running in it: sleep", close},
      {close_shell_prompt({"sleep", "less"}), L::Warning, "Close this shell?",
       "Still running in it: sleep, less", close},
      {close_window_prompt("main", "Its panes close with it."), L::Warning,
       "Close window \u201cmain\u201d?", "Its panes close with it.", close},
      {end_session_prompt("desk2", "Everything running in it stops."),
       L::Critical,
       "End session \u201cdesk2\u201d?",
       "Everything running in it stops.",
       {"End session", "Cancel"}},
  };
  for (const auto& c : cases) {
    // The trace is the expected title, which both pane prompts share; their details tell those two
    // rows apart.
    SCOPED_TRACE(c.title);
    EXPECT_EQ(c.got.level, c.level);
    EXPECT_EQ(c.got.title, c.title);
    EXPECT_EQ(c.got.detail, c.detail);
    EXPECT_EQ(c.got.answers, c.answers);
  }
}

// Pins the form encoding of the name. A space becomes "+", so a real plus must become "%2B" to
// stay distinct; a slash becomes "%2F" and adds no path segment. The accented letter is two UTF-8
// bytes, hence "%C3%A9", while the dot, hyphen, underscore and star pass unchanged.
TEST(CloseText, SessionDeletePath) {
  struct Case {
    std::string name, path;
  };
  std::vector<Case> cases = {
      {"desk", "/api/sessions/desk"},         {"my work", "/api/sessions/my+work"},
      {"a/b", "/api/sessions/a%2Fb"},         {"c+d", "/api/sessions/c%2Bd"},
      {"x.y-z_1*", "/api/sessions/x.y-z_1*"}, {"caf\u00e9", "/api/sessions/caf%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(session_delete_path(c.name), c.path) << c.name;
}

}  // namespace
}  // namespace desktop::workspace
