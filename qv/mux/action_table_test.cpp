#include "qv/mux/action_table.h"

#include <gtest/gtest.h>

#include <set>

#include "qv/mux/mux.h"

namespace qv::mux {
namespace {

using Words = std::vector<std::string>;

TEST(ActionCommand, FillsPlaceholdersInOnePass) {
  const ActionFill fill{"=work__a1:", "work__a1", "2", "{T} #{x}"};
  struct Case {
    std::vector<std::string_view> words;
    Words want;
  } cases[] = {
      {{"select-window", "-t", "{T}{n}"}, {"select-window", "-t", "=work__a1:2"}},
      {{"detach-client", "-s", "={view}"}, {"detach-client", "-s", "=work__a1"}},
      {{"-c", "#{pane_current_path}"}, {"-c", "#{pane_current_path}"}},  // not a placeholder
      {{"{arg}"}, {"{T} #{x}"}},  // a value is not read again
      {{"{", "}", "{n", "x{n}y{n}"}, {"{", "}", "{n", "x2y2"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ActionCommand(c.words, fill), c.want) << c.want.size();
}

TEST(ActionTable, OneRowPerActionWithWhatEachStepNeeds) {
  std::set<std::string_view> names;
  for (const auto& row : ActionTable()) {
    EXPECT_TRUE(names.insert(row.name).second) << "twice: " << row.name;
    for (const Recipe* r : {&row.tmux, &row.zellij}) {
      const bool runs = r->step == Step::Command || r->step == Step::Quiet;
      EXPECT_EQ(runs, !r->words.empty()) << row.name;
    }
    EXPECT_EQ(FindAction(row.name), &row);
  }
  EXPECT_EQ(FindAction("nexxt-window"), nullptr);
  EXPECT_EQ(FindAction(""), nullptr);

  std::vector<std::string> pane;
  for (const auto& a : AllActions())
    if (IsPaneAction(a)) pane.push_back(a);
  EXPECT_EQ(pane, (Words{"zoom-pane", "select-pane", "unzoom"}));
  EXPECT_FALSE(IsPaneAction("not-an-action"));
}

// The plain actions' tmux commands on a client's view, as the route's clients
// rely on them (the real runs are in tmux_test.cpp and retry_test.cpp).
TEST(ActionTable, TmuxCommandsOnTheView) {
  const ActionFill fill{"=work__a1:", "work__a1", "3", "logs ##1"};
  const std::pair<std::string_view, Words> want[] = {
      {"next-window", {"next-window", "-t", "=work__a1:"}},
      {"prev-window", {"previous-window", "-t", "=work__a1:"}},
      {"new-window", {"new-window", "-t", "=work__a1:", "-c", "#{pane_current_path}"}},
      {"close-window", {"kill-window", "-t", "=work__a1:"}},
      {"goto-window", {"select-window", "-t", "=work__a1:3"}},
      {"rename-window", {"rename-window", "-t", "=work__a1:", "--", "logs ##1"}},
      {"next-pane", {"select-pane", "-t", "=work__a1:.+"}},
      {"zoom", {"resize-pane", "-t", "=work__a1:", "-Z"}},
      {"split-right", {"split-window", "-t", "=work__a1:", "-h", "-c", "#{pane_current_path}"}},
      {"split-down", {"split-window", "-t", "=work__a1:", "-v", "-c", "#{pane_current_path}"}},
      {"close-pane", {"kill-pane", "-t", "=work__a1:"}},
      {"detach", {"detach-client", "-s", "=work__a1"}},
  };
  for (const auto& [name, words] : want) {
    const ActionRow* row = FindAction(name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->tmux.step, Step::Command) << name;
    EXPECT_EQ(ActionCommand(row->tmux.words, fill), words) << name;
    EXPECT_EQ(row->viewsOnly, name == "detach") << name;
  }
}

}  // namespace
}  // namespace qv::mux
