// The shared list orders, the graph's edge filter and the small selections.
#include "desktop/core/views/list_orders.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace desktop::core {
namespace {

// Sorts a copy stably, so elements that the order calls equal stay in their input order and the
// expectations can check ties.
template <class T, class Less>
std::vector<T> sorted(std::vector<T> v, Less less) {
  std::stable_sort(v.begin(), v.end(), less);
  return v;
}

TEST(ListOrders, TextsMachinesAndRanks) {
  using S = std::string;
  // "alpha" and "Alpha" are equal once lower-cased and keep their input order.
  EXPECT_EQ(sorted(std::vector<S>{"Beta", "alpha", "Alpha"}, case_insensitive_order),
            (std::vector<S>{"alpha", "Alpha", "Beta"}));
  using M = std::optional<S>;
  // Machine names are compared with their case, so "Zeta" comes before "alpha"; the row with no
  // name leads.
  EXPECT_EQ(sorted(std::vector<M>{S("alpha"), std::nullopt, S("Zeta")}, machine_order),
            (std::vector<M>{std::nullopt, S("Zeta"), S("alpha")}));
  // The ranks run against the alphabet, so sorting by the key text would fail here. "zz" and "yy"
  // have no rank and keep their order.
  std::unordered_map<S, uint32_t> rank{{"b", 1}, {"a", 2}};
  auto by_rank = [&](const S& x, const S& y) { return rank_map_order(rank, x, y); };
  EXPECT_EQ(sorted(std::vector<S>{"zz", "a", "b", "yy"}, by_rank),
            (std::vector<S>{"b", "a", "zz", "yy"}))
      << "keys without a rank last, in their order";
  EXPECT_EQ(rank.size(), 2u) << "nothing was added to the map";
  // A missing label counts as empty and sorts before "a", even though the name "b" is the later
  // one.
  EXPECT_TRUE(label_then_name_order(std::nullopt, "b", S("a"), "a"));
  EXPECT_TRUE(label_then_name_order(S("x"), "a", S("x"), "b"));
  // The two names differ only in case, so the number decides.
  EXPECT_TRUE(name_then_newer_order("Doc", 9, "doc", 3)) << "the larger number first";
  EXPECT_FALSE(name_then_newer_order("doc", 3, "Doc", 9));
}

// The panes are made so that each step of the rank decides at least one pair: %3 and %4 tie down
// to the pane id, %2 follows by its window, and %1 by its session.
TEST(ListOrders, AgentRowsOfTheReferenceShareFirst) {
  records::AgentPane p[5];
  const char* sessions[] = {"b", "a", "a", "a", "a"};
  int64_t windows[] = {0, 2, 1, 1, 0};
  const char* ids[] = {"%1", "%2", "%4", "%3", "%5"};
  for (int i = 0; i < 5; ++i) {
    p[i].session = sessions[i];
    p[i].window = windows[i];
    p[i].id = ids[i];
  }
  // `other` differs from the reference only in its session, and `box` only in its machine, so both
  // must match for a row to come first.
  ShareKey here{std::nullopt, "main"}, box{std::string("box"), "main"}, other{std::nullopt, "w"};
  // The rows point into `p`, which must outlive them. The first pane appears under two shares to
  // show that the share, not the pane, puts a row in front.
  std::vector<AgentRow> rows{{box, &p[4]},  {other, &p[0]}, {here, &p[0]},
                             {here, &p[1]}, {here, &p[2]},  {here, &p[3]}};
  auto out = sorted(
      rows, [&](const AgentRow& a, const AgentRow& b) { return agent_row_order(here, a, b); });
  std::vector<std::string> got;
  // The share's session is added to the id because %1 appears twice.
  for (const auto& r : out) got.push_back(r.pane->id + "@" + r.share.session);
  EXPECT_EQ(got, (std::vector<std::string>{"%3@main", "%4@main", "%2@main", "%1@main", "%1@w",
                                           "%5@main"}));
}

// "q" is in neither set, so its edge is dropped. The other two run between the sets in opposite
// directions, and both stay.
TEST(ListOrders, EdgesBetweenKnownNodes) {
  std::vector<records::GraphEdge> edges{{"a", "x", "orch"}, {"a", "q", "orch"}, {"x", "a", "team"}};
  auto kept = edges_between_known_nodes(edges, {"a"}, {"x"});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].to, "x");
  EXPECT_EQ(kept[1].kind, "team");
  EXPECT_TRUE(edges_between_known_nodes(edges, {}, {}).empty());
}

TEST(ListOrders, PanesSessionsAndCountedNames) {
  // `box` and `box2` share a slug and differ in name, and must count as different machines.
  AgentMachine here = AgentMachine::this_machine(), box = AgentMachine::remote("box", "Box"),
               box2 = AgentMachine::remote("box", "Other");
  struct Case {
    AgentMachine pane;
    std::string session;
    AgentMachine key;
    bool want;
  };
  for (const Case& c : std::vector<Case>{{here, "main", here, true},
                                         {here, "main", box, false},
                                         {box, "main", box2, false},
                                         {box, "main", box, true},
                                         {box, "other", box, false}})
    EXPECT_EQ(pane_shows_session(c.pane, c.session, c.key, "main"), c.want);
  // "a" counts 2 and is added; "z" is present with 0 and "missing" is absent, and neither is.
  CountedNames counts{{{counted_key_part(box), "a"}, 2}, {{counted_key_part(box), "z"}, 0}};
  std::set<std::string> out;
  for (const char* n : {"a", "z", "missing"}) collect_counted_names(box, n, counts, out);
  // The local machine's key part is empty, so it finds no entry among those of `box`. The set
  // would hold "a" either way, so this call only shows that nothing else is added.
  collect_counted_names(here, "a", counts, out);
  EXPECT_EQ(out, (std::set<std::string>{"a"}));
  std::set<std::string> none;
  collect_counted_names(box, "a", {}, none);
  EXPECT_TRUE(none.empty());
}

TEST(ListOrders, Selections) {
  // Only the exact kind counts: a longer word and a capital letter are both left out. The repeated
  // "t1" appears once.
  auto ids =
      collect_tool_call_ids({{{"tool_call", "t1"}, {"tool_calls", "t2"}, {"Tool_call", "t3"}},
                             {},
                             {{"tool_call", "t1"}, {"tool_call", "t4"}}});
  EXPECT_EQ(ids, (std::unordered_set<std::string>{"t1", "t4"}));
  EXPECT_TRUE(collect_tool_call_ids({}).empty());
  // "main" is both a session and a window name and collapses to one key, which leaves "main", "w"
  // and "edit".
  auto keys = collect_known_session_keys({"main", "w"}, {"edit", "main"});
  EXPECT_EQ(keys.size(), 3u);
  EXPECT_TRUE(keys.contains({"", "edit"}));

  // A machine without data adds nothing; repeats collapse; the filter
  // decides each pair; pairs taken before stay.
  auto sessions = filter_machine_sessions(
      {{"local", std::vector<std::string>{"main", "desk", "main"}},
       {"box", std::nullopt},
       {"lab", std::vector<std::string>{"main", "skip"}},
       {"empty", std::vector<std::string>{}}},
      {{"front", "a"}}, [](const auto& pair) { return pair.second != "skip"; });
  EXPECT_EQ(sessions, (std::set<std::pair<std::string, std::string>>{
                          {"front", "a"}, {"lab", "main"}, {"local", "desk"}, {"local", "main"}}));
  EXPECT_TRUE(filter_machine_sessions({}, {}, [](const auto&) { return true; }).empty());
  // An empty key text is kept like any other.
  EXPECT_EQ(collect_chart_keys({"b", "a", "b", ""}), (std::set<std::string>{"", "a", "b"}));
  EXPECT_TRUE(collect_chart_keys({}).empty());

  using Key = std::optional<std::pair<std::string, std::string>>;
  // The first entry has no target but does have a first field, so it must not match a search for
  // no target. The second has a target and fails that search too.
  std::vector<MemberEntry> entries{{std::string("taken"), std::nullopt},
                                   {std::nullopt, Key({"box", "main"})},
                                   {std::nullopt, std::nullopt},
                                   {std::nullopt, std::nullopt}};
  size_t at = 0;
  EXPECT_TRUE(has_untargeted_member(std::nullopt, entries, at, std::nullopt));
  EXPECT_EQ(at, 3u) << "it stops after the match";
  // The walk resumes at index 3 and matches the last entry, after which the next call finds
  // nothing left.
  EXPECT_TRUE(has_untargeted_member(std::nullopt, entries, at, std::nullopt));
  EXPECT_FALSE(has_untargeted_member(std::nullopt, entries, at, std::nullopt));
  // Neither the current entry nor any in the list has this target, so the walk runs to the end and
  // `from` has to be reset below.
  size_t from = 0;
  EXPECT_FALSE(has_untargeted_member(MemberEntry{std::nullopt, Key({"a", "b"})}, entries, from,
                                     Key({"x", "y"})));
  from = 0;
  EXPECT_TRUE(has_untargeted_member(MemberEntry{std::nullopt, Key({"a", "b"})}, entries, from,
                                    Key({"a", "b"})));
  EXPECT_EQ(from, 0u) << "the current entry matched first";
}

}  // namespace
}  // namespace desktop::core
