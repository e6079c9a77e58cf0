// A window picked before the pane connected, as a table of event sequences
// and what each sends to the share.
#include "desktop/workspace/window_pick.h"

#include <gtest/gtest.h>

#include <vector>

namespace desktop::workspace {
namespace {

// One event given to run. Connect reads only the kind, and a Pick ignores the name, so cases pass
// "" there to reach the pane.
struct Step {
  enum Kind { Pick, Rename, Connect } kind;
  int64_t index = 0;
  std::string name;
  std::optional<std::string> pane;  // Pick: the tmux pane asked for with it
};

// What goes out: a pick (goto-window, with rename-window when named), or a
// rename sent on its own ("rename:" in front of the name).
std::vector<WindowPick> run(const std::vector<Step>& steps, std::optional<WindowPick>& pending) {
  std::vector<WindowPick> sent;
  bool connected = false;
  for (const auto& s : steps) {
    switch (s.kind) {
      case Step::Pick:
        // Before the connection this yields nothing and the pick stays in pending, so only a
        // connected pick is recorded here.
        if (auto now = pick_window(pending, connected, s.index, s.pane)) sent.push_back(*now);
        break;
      case Step::Rename:
        // True means the name was folded into the waiting pick, which a later Connect sends. The
        // prefix tells a lone rename from a pick that carries a name, since both are recorded as a
        // WindowPick.
        if (!rename_into_pick(pending, s.index, s.name))
          sent.push_back(WindowPick{s.index, "rename:" + s.name});
        break;
      case Step::Connect:
        // No step sets this back to false, so picks after the first Connect go at once. A second
        // Connect finds pending already emptied and adds nothing.
        connected = true;
        if (auto now = take_window_pick(pending)) sent.push_back(*now);
        break;
    }
  }
  return sent;
}

TEST(WindowPick, APickMadeBeforeThePaneConnected) {
  using W = std::vector<WindowPick>;
  const Step connect{Step::Connect};
  // The sent list is compared in order. The last field is what pending must still hold after the
  // final step: a pick of 3 with no Connect leaves 3 there, and a sequence that ends in Connect
  // leaves none.
  struct Case {
    const char* name;
    std::vector<Step> steps;
    W sent;
    std::optional<WindowPick> left;
  } cases[] = {
      {"a pick on a connected pane goes at once", {connect, {Step::Pick, 3}}, {{3}}, std::nullopt},
      {"a pick before the connection waits", {{Step::Pick, 3}}, {}, WindowPick{3}},
      {"and goes when the pane connects", {{Step::Pick, 3}, connect}, {{3}}, std::nullopt},
      {"a later pick replaces the earlier",
       {{Step::Pick, 3}, {Step::Pick, 5}, connect},
       {{5}},
       std::nullopt},
      {"a rename saved meanwhile rides with the pick",
       {{Step::Pick, 3}, {Step::Rename, 3, "logs"}, connect},
       {{3, "logs"}},
       std::nullopt},
      {"the rename's window wins over the pick's",
       {{Step::Pick, 3}, {Step::Rename, 4, "logs"}, connect},
       {{4, "logs"}},
       std::nullopt},
      {"a second rename replaces the first",
       {{Step::Pick, 3}, {Step::Rename, 3, "a"}, {Step::Rename, 3, "b"}, connect},
       {{3, "b"}},
       std::nullopt},
      {"the pick goes once, not again on a reconnection",
       {{Step::Pick, 3}, connect, connect},
       {{3}},
       std::nullopt},
      {"a rename with no pick waiting goes on its own",
       {connect, {Step::Rename, 2, "x"}},
       {{2, "rename:x"}},
       std::nullopt},
      {"so does one before the connection with no pick",
       {{Step::Rename, 2, "x"}, connect},
       {{2, "rename:x"}},
       std::nullopt},
      {"a connection with nothing picked sends nothing", {connect}, {}, std::nullopt},
      {"a pane asked for goes with its window",
       {connect, {Step::Pick, 3, "", "%7"}},
       {{3, std::nullopt, "%7"}},
       std::nullopt},
      {"and waits with it for the connection",
       {{Step::Pick, 3, "", "%7"}},
       {},
       WindowPick{3, std::nullopt, "%7"}},
      {"a rename of that window keeps the pane",
       {{Step::Pick, 3, "", "%7"}, {Step::Rename, 3, "logs"}, connect},
       {{3, "logs", "%7"}},
       std::nullopt},
      {"a rename of another window drops it",
       {{Step::Pick, 3, "", "%7"}, {Step::Rename, 4, "logs"}, connect},
       {{4, "logs"}},
       std::nullopt},
      {"a later pick without a pane drops it",
       {{Step::Pick, 3, "", "%7"}, {Step::Pick, 3}, connect},
       {{3}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case starts with nothing waiting, so no pick leaks from one row into the next.
    std::optional<WindowPick> pending;
    // This call also changes pending, so it has to come before the check of what is left. The
    // case's name is printed with a failure, as both checks share one line for every row.
    EXPECT_EQ(run(c.steps, pending), c.sent) << c.name;
    EXPECT_EQ(pending, c.left) << c.name;
  }
}

}  // namespace
}  // namespace desktop::workspace
