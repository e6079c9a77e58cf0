/*
 * Pins the exact wording and the edge cases of the diff model's functions, with no share or
 * network involved. Most tests run a table of inputs and expected results through one function,
 * and the rest check single calls. The texts are compared in full except for the tooltips, so a
 * change of wording in the model has to be made here as well.
 */
#include "desktop/changes/diff_model.h"

#include <gtest/gtest.h>

#include "desktop/core/share/api.h"

namespace desktop::changes {
namespace {

using records::Json;

// Besides one row for each kind of header, the table holds near misses: a lone "@", "indexed"
// without the space, and two signs where a file header needs three. An empty line counts as
// context.
TEST(DiffModel, LineClasses) {
  using C = DiffLineClass;
  struct Case {
    std::string_view line;
    C want;
  } cases[] = {
      {"diff --git a/x b/x", C::FileHeader},
      {"index 1234..5678 100644", C::FileHeader},
      {"+++ b/x", C::FileHeader},
      {"--- a/x", C::FileHeader},
      {"@@ -1,2 +1,3 @@", C::HunkHeader},
      {"+", C::Added},
      {"+added", C::Added},
      {"-", C::Removed},
      {"-- two dashes", C::Removed},
      {"@", C::Context},
      {"", C::Context},
      {" context", C::Context},
      {"indexed", C::Context},
      {"++ two", C::Added},
  };
  // The line is streamed into the failure message, since the loop would otherwise not tell which
  // row broke.
  for (const auto& c : cases) EXPECT_EQ(classify_diff_line(c.line), c.want) << c.line;
}

TEST(DiffModel, SplitLines) {
  using V = std::vector<std::string_view>;
  // Empty text has no lines at all, unlike a lone line feed, which ends one empty line.
  EXPECT_EQ(split_lines(""), V{});
  EXPECT_EQ(split_lines("a\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(split_lines("a\r\nb"), (V{"a", "b"}));
  // Two things in one input: the empty line between two line feeds is kept, and a CR at the very
  // end stays because no line feed follows it.
  EXPECT_EQ(split_lines("a\n\nb\r"), (V{"a", "", "b\r"}));
  EXPECT_EQ(split_lines("\n"), (V{""}));
}

// The rows go from complete answers to ones with parts missing, of the wrong type or out of range.
// 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit count, and reads as 0. The same
// answer with two closed panes appears with fan on and off, to show that only a fan mentions them.
TEST(DiffModel, PickNotices) {
  struct Case {
    std::string answer;
    bool fan;
    MergeNotice want;
  } cases[] = {
      {R"({"ok":true,"result":{"merge":{"into":"main","commits":1}}})",
       false,
       {false, "Merged into main (1 commit)."}},
      {R"({"ok":true,"result":{"merge":{"into":"main","commits":3}}})",
       false,
       {false, "Merged into main (3 commits)."}},
      {R"({"ok":true,"result":{}})", false, {false, "Merged into the checkout (0 commits)."}},
      {R"({"ok":true,"result":{"merge":{"into":7,"commits":"2"}}})",
       false,
       {false, "Merged into the checkout (0 commits)."}},
      {R"({"ok":true,"result":{"merge":{"into":"","commits":2}}})",
       false,
       {false, "Merged into the checkout (2 commits)."}},
      {R"({"ok":true,"result":{"merge":{"commits":18446744073709551615}}})",
       false,
       {false, "Merged into the checkout (0 commits)."}},
      {R"({"ok":true,"result":{"merge":{"into":"dev","commits":2},"closed":["%4","%5"]}})",
       true,
       {false, "Merged into dev (2 commits). The other 2 closed and their worktrees removed."}},
      {R"({"ok":true,"result":{"merge":{"into":"dev","commits":2},"closed":["%4","%5"]}})",
       false,
       {false, "Merged into dev (2 commits)."}},
      {R"({"ok":true,"result":{"merge":{"into":"dev","commits":0},"closed":[]}})",
       true,
       {false, "Merged into dev (0 commits)."}},
      {R"([1,2])", true, {false, "Merged into the checkout (0 commits)."}},
  };
  // MergeNotice's own equality compares is_error together with the text, so each row also checks
  // that the notice is not marked as an error.
  for (const auto& c : cases)
    EXPECT_EQ(pick_notice(Json::parse(c.answer), c.fan), c.want) << c.answer;
}

TEST(DiffModel, TreeEntries) {
  auto tree = [](std::string id, std::string pane) {
    records::Tree t;
    t.id = std::move(id);
    t.pane = std::move(pane);
    return t;
  };
  // The entry without an id stands last on purpose. It matches any pane when no id is wanted, so
  // placed first it would hide the match by pane that is checked below.
  std::vector<records::Tree> trees = {tree("t1", "%1"), tree("t2", "%2"), tree("", "%9")};
  // A wanted id outranks the pane: "%1" belongs to t1, yet t2 is found.
  EXPECT_EQ(find_tree_entry(trees, "t2", "%1")->pane, "%2");
  // An unknown id gives nothing, even though the pane matches t1; there is no falling back to the
  // pane.
  EXPECT_EQ(find_tree_entry(trees, "t9", "%1"), std::nullopt);
  // No tree wanted: an empty id or the view's pane.
  EXPECT_EQ(find_tree_entry(trees, "", "%2")->id, "t2");
  // No entry has pane "%7", so the search runs past t1 and t2 to the entry with the empty id.
  EXPECT_EQ(find_tree_entry(trees, "", "%7")->pane, "%9");
  // Without an entry that lacks an id, an unknown pane finds nothing.
  EXPECT_EQ(find_tree_entry({tree("t1", "%1")}, "", "%7"), std::nullopt);
}

TEST(DiffModel, ErrorTexts) {
  EXPECT_EQ(load_error_text(core::http_status_error(404)),
            "This worker has no worktree of its own, or its machine's qv is older than 0.3.83.");
  EXPECT_EQ(load_error_text(base::Error("stopped")), "Could not read its changes: stopped");
  // An error with a cause shows both, outer text first, joined by a colon.
  EXPECT_EQ(load_error_text(base::Error("error decoding response body", base::Error("bad"))),
            "Could not read its changes: error decoding response body: bad");
  EXPECT_EQ(ask_error_text(core::http_status_error(404)),
            "This qv does not ask yet: qv upgrade on that machine.");
  // Only an error that carries the status 404 gets the upgrade text. A refusal that arrives as
  // words, as send_orch_ask returns it for a worktree, is shown unchanged.
  EXPECT_EQ(
      ask_error_text(base::Error("no worktree t1 on this machine (qv worker trees lists them)")),
      "no worktree t1 on this machine (qv worker trees lists them)");
  EXPECT_EQ(ask_error_text(base::Error("busy (500)")), "busy (500)");
}

// The first row names an agent as well as a reader, and the reader wins. The last differs from
// "codex" only in its capital letter and gets the warning for unknown agents, so matching by exact
// name is pinned too.
TEST(DiffModel, AskHints) {
  const std::string plan = "Claude Code, in plan mode: it reads and does not write";
  struct Case {
    std::string reader, agent, want;
  } cases[] = {
      {"%8", "codex",
       "An agent is already reading this worktree (%8). A question goes into that window; no new "
       "one opens."},
      {"", "codex",
       "Opens Codex, in a read-only sandbox. It runs in a window of its own in this worktree, and "
       "nothing is typed into the worker."},
      {"", "claude",
       "Opens " + plan +
           ". It runs in a window of its own in this worktree, and nothing is typed "
           "into the worker."},
      {"", "",
       "Opens " + plan +
           ". It runs in a window of its own in this worktree, and nothing is typed "
           "into the worker."},
      {"", "Codex",
       "Opens Codex, run as it is: qv knows no read-only mode for it, so it can change the "
       "worktree. It runs in a window of its own in this worktree, and nothing is typed into the "
       "worker."},
  };
  for (const auto& c : cases) EXPECT_EQ(ask_hint(c.reader, c.agent), c.want) << c.agent;
}

TEST(DiffModel, AskStatusLines) {
  // The three records differ in one field each: a has a new window, reused an existing one, and
  // nobody has no agent name. The first relies on reused being false by default.
  records::Asked a;
  a.session = "qv";
  a.window = 4;
  a.agent = "claude";
  records::Asked reused = a;
  reused.reused = true;
  records::Asked nobody = a;
  nobody.agent = "";
  struct Case {
    AskState state;
    std::string want;
  } cases[] = {
      {AskSending{1}, "Asking\u2026"},
      {AskDelivering{1, reused, false},
       "Typing it into the window already reading this worktree\u2026"},
      {AskDelivering{1, a, false},
       "Opening claude in a window of its own, then typing the question\u2026"},
      {AskTyped{reused, true}, "This is the window reading this worktree: qv \u203a window 4."},
      {AskTyped{a, true}, "Its reader had closed, so a new one was opened: qv \u203a window 4."},
      {AskTyped{reused, false},
       "Typed into the window already reading this worktree: qv \u203a window 4. No new window was "
       "opened."},
      {AskTyped{nobody, false},
       "Asked an agent in a new window, qv \u203a window 4. The worker was not interrupted."},
      {AskFailed{"the reading agent exited"}, "the reading agent exited"},
  };
  // The failed row shows that its text is passed on as it is, with nothing put before it.
  for (const auto& c : cases) EXPECT_EQ(ask_status_text(c.state), c.want);
  EXPECT_TRUE(ask_in_flight(AskState{AskSending{1}}));
  EXPECT_TRUE(ask_in_flight(AskState{AskDelivering{1, a, false}}));
  // A typed question no longer counts as in flight, and neither does the absence of one.
  EXPECT_FALSE(ask_in_flight(AskState{AskTyped{a, false}}));
  EXPECT_FALSE(ask_in_flight(std::nullopt));
}

TEST(DiffModel, LabelsAndMemberLines) {
  EXPECT_EQ(pick_label(true, true), "Merging\u2026");
  EXPECT_EQ(pick_label(false, true), "Use this one");
  EXPECT_EQ(pick_label(false, false), "Merge");
  // The tooltips are checked by the one phrase that sets them apart, not in full.
  EXPECT_NE(pick_tooltip(true).find("close the others in the fan"), std::string::npos);
  EXPECT_EQ(pick_tooltip(false).find("close the others"), std::string::npos);
  records::FanMember m;
  // A fresh member has an empty stat and is not dirty, so the placeholder stands alone. The mark
  // for uncommitted work is added to the placeholder just as it would be to a real stat.
  EXPECT_EQ(member_stat_line(m), "no changes");
  m.dirty = true;
  EXPECT_EQ(member_stat_line(m), "no changes \u00b7 not committed");
  m.stat = "2 files, +3 -1";
  m.dirty = false;
  EXPECT_EQ(member_stat_line(m), "2 files, +3 -1");
}

}  // namespace
}  // namespace desktop::changes
