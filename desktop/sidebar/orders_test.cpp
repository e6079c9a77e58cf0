// Other machines' labels and the shared orders, as stable sorts use them.
#include "desktop/sidebar/orders.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace desktop::sidebar {
namespace {

// The slug and name are fixed, so the label is the one field that can differ between cases.
records::Machine machine(std::string state, bool online, std::string tunnel) {
  records::Machine m;
  m.slug = "box";
  m.name = "Box";
  m.online = online;
  m.status.state = std::move(state);
  m.status.tunnel = std::move(tunnel);
  return m;
}

// The cases cover both sources of the state, the word and the online flag, then the tunnel, and
// last the missing connection, which suppresses even the "sleeping" label.
TEST(Orders, AccountMachineLabels) {
  struct Case {
    std::string state;
    bool online;
    std::string tunnel;
    bool no_connection;
    std::optional<std::string> label;
  } cases[] = {
      {"", false, "", false, "offline"},
      {"", true, "", false, std::nullopt},
      {"", true, "down", false, "online"},
      {"online", false, "down", false, "online"},
      {"online", false, "up", false, std::nullopt},
      {"online", false, "", false, std::nullopt},
      {"sleeping", true, "", false, "sleeping"},
      {"offline", false, "", true, std::nullopt},
      {"sleeping", true, "down", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state + "/" + c.tunnel);
    // The whole entry is compared, so a slug or name lost on the way fails here as well as a wrong
    // label.
    auto e = account_machine_entry(machine(c.state, c.online, c.tunnel), c.no_connection);
    EXPECT_EQ(e, (AccountMachineEntry{"box", "Box", c.label}));
  }
}

TEST(Orders, MachineGroupsThisMachineFirstThenBySlugBytes) {
  std::vector<MachineTarget> v{MachineTarget::remote("alpha", "A"),
                               MachineTarget::remote("Beta", "B"), MachineTarget::this_machine(),
                               MachineTarget::remote("é", "E"), MachineTarget::remote("z", "Z")};
  std::stable_sort(v.begin(), v.end(), machine_group_order);
  std::vector<std::string> slugs;
  for (const auto& t : v) slugs.push_back(t.local ? "(this)" : t.slug);
  // Upper case precedes lower case by byte value, "B" being 0x42 and "a" 0x61. The first UTF-8
  // byte of "é" is 0xC3, which follows "z" (0x7A) only when bytes compare as unsigned.
  EXPECT_EQ(slugs, (std::vector<std::string>{"(this)", "Beta", "alpha", "z", "é"}));
}

TEST(Orders, MachineTargetsAreEqualBySlugAndNameOrBothLocal) {
  EXPECT_EQ(MachineTarget::this_machine(), MachineTarget::this_machine());
  EXPECT_EQ(MachineTarget::remote("a", "A"), MachineTarget::remote("a", "A"));
  EXPECT_FALSE(MachineTarget::remote("a", "A") == MachineTarget::remote("a", "B"));
  // Both slugs are empty here, so the local flag alone has to tell the two apart.
  EXPECT_FALSE(MachineTarget::remote("", "") == MachineTarget::this_machine());
}

// Owns the panes that the entries point into, so it must outlive them.
struct Agents {
  std::vector<records::AgentPane> panes;
  // The returned reference stays valid only until the vector reallocates; tests that keep its
  // address reserve room first.
  records::AgentPane& add(std::string id, std::string session, int64_t window) {
    records::AgentPane p;
    p.id = std::move(id);
    p.session = std::move(session);
    p.window = window;
    panes.push_back(p);
    return panes.back();
  }
};

// Writes each entry as slug:pane, with nothing before the colon for this machine, so one list
// shows both grouping and pane order.
std::vector<std::string> ids(const std::vector<AgentEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(std::string(e.machine.order_slug()) + ":" + e.pane->id);
  return out;
}

TEST(Orders, CoordinatedAgents) {
  Agents a;
  // Eight panes are added below and their addresses kept; without the reserve a later add could
  // move them and leave the pointers dangling.
  a.panes.reserve(16);
  auto* coord = &a.add("%1", "s", 0);
  auto* w1 = &a.add("%9", "b", 0);
  auto* w2 = &a.add("%3", "a", 0);
  auto* w3 = &a.add("%4", "a", -1);
  auto* w4 = &a.add("%2", "a", 0);
  auto* w5 = &a.add("%5", "a", 0);
  // Two separate panes with identical keys: only their addresses can show whether the sort kept
  // their order.
  auto* same1 = &a.add("%7", "x", 1);
  auto* same2 = &a.add("%7", "x", 1);
  auto here = MachineTarget::this_machine();
  auto west = MachineTarget::remote("west", "West");
  auto east = MachineTarget::remote("east", "East");
  // A coordinator on another machine: its machine's workers first, then
  // this machine's, then the rest by slug.
  AgentEntry c{west, coord};
  std::vector<AgentEntry> v{{east, w2}, {here, w1}, {west, w1},    {here, w2},   {here, w3},
                            {here, w4}, {west, w5}, {here, same1}, {here, same2}};
  std::stable_sort(v.begin(), v.end(), [&](const AgentEntry& x, const AgentEntry& y) {
    return coordinated_agent_order(c, x, y);
  });
  // Session is compared before pane id, so %5 in "a" precedes %9 in "b" on west. On this machine
  // window -1 puts %4 ahead of %2 and %3, which share window 0 and fall back to the id.
  EXPECT_EQ(ids(v), (std::vector<std::string>{"west:%5", "west:%9", ":%4", ":%2", ":%3", ":%9",
                                              ":%7", ":%7", "east:%3"}));
  // Equal on every key: the given order stays.
  EXPECT_EQ(v[6].pane, same1);
  EXPECT_EQ(v[7].pane, same2);
  // Neither entry comes before the other, which is what makes them a tie for the sort.
  EXPECT_FALSE(coordinated_agent_order(c, {here, same1}, {here, same2}));
  EXPECT_FALSE(coordinated_agent_order(c, {here, same2}, {here, same1}));
}

TEST(Orders, OrphanWorkersAndWorkerRows) {
  Agents a;
  // Keeps the addresses of the two panes valid while they are added.
  a.panes.reserve(8);
  auto* p1 = &a.add("%2", "s", 0);
  auto* p2 = &a.add("%10", "s", 0);
  auto here = MachineTarget::this_machine();
  auto b = MachineTarget::remote("b", "B");
  std::vector<AgentEntry> v{{b, p1}, {here, p1}, {here, p2}};
  std::stable_sort(v.begin(), v.end(), orphan_worker_order);
  // Pane ids compare as text, not numbers: "%10" precedes "%2" because "1" is less than "2".
  EXPECT_EQ(ids(v), (std::vector<std::string>{":%10", ":%2", "b:%2"}));

  EXPECT_EQ(worker_address({b, p1}), (PaneAddress{b, "%2"}));
  PaneAddress lead{here, "%1"};
  // The second row differs from the lead in pane id, and the fourth has the same pane id on
  // another machine, so both must be left out.
  std::vector<WorkerRow> rows{{{b, p1}, lead},
                              {{here, p1}, {here, "%9"}},
                              {{here, p2}, lead},
                              {{b, p2}, {MachineTarget::remote("b", "Other name"), "%1"}}};
  auto under = rows_under_coordinator(rows, lead);
  ASSERT_EQ(under.size(), 2u);
  // The kept rows are the first and third, still in their input order.
  EXPECT_EQ(under[0].worker.pane, p1);
  EXPECT_EQ(under[1].worker.pane, p2);
}

TEST(Orders, StripEntries) {
  std::vector<std::string> titles{"a", "b", "c"};
  EXPECT_EQ(strip_entry(titles, 2, false), (StripEntry{"c", true}));
  EXPECT_EQ(strip_entry(titles, 0, true), (StripEntry{"a", false}));
  EXPECT_EQ(strip_entry(titles, 1, true), (StripEntry{"b", false}));
  // Position 3 equals the number of titles, the first one past the end.
  EXPECT_EQ(strip_entry(titles, 3, false), std::nullopt);
}

TEST(Orders, GraphRanksWithUnrankedNamesLast) {
  // Ranks run against the alphabet for "c", so sorting by name instead of rank would fail.
  std::unordered_map<std::string, size_t> rank{{"c", 0}, {"a", 2}, {"b", 1}};
  std::vector<std::string> names{"a", "x", "b", "c", "y"};
  std::stable_sort(names.begin(), names.end(), [&](const std::string& x, const std::string& y) {
    return graph_rank_order(rank, x, y);
  });
  // "x" and "y" have no rank and tie, so they keep their input order behind the ranked names.
  EXPECT_EQ(names, (std::vector<std::string>{"c", "b", "a", "x", "y"}));
}

TEST(Orders, DocumentsTree) {
  std::vector<records::DocMeta> docs(4);
  docs[0].title = "readme";
  docs[0].createdAt = 5;
  docs[1].title = "README";
  docs[1].createdAt = 9;
  docs[2].title = "Zeta";
  docs[3].title = "alpha";
  // Position 7 lies outside the four documents and must be ordered without being read.
  std::vector<size_t> order{0, 1, 2, 3, 7};
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return doc_tree_order(docs, a, b); });
  // "readme" and "README" are equal once lowered, so the creation time decides: 9 at position 1
  // comes before 5 at position 0.
  EXPECT_EQ(order, (std::vector<size_t>{3, 1, 0, 2, 7}));
  // Folders by their full lower-case form: "Éclair" lowers to "éclair".
  std::vector<std::string> folders{"beta", "Éclair", "Alpha", "éa"};
  std::stable_sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    return doc_folder_order(a, b);
  });
  // Lowered, "éa" and "éclair" share their first letter and "a" precedes "c". Without lowering
  // "É", its smaller second byte would put "Éclair" first.
  EXPECT_EQ(folders, (std::vector<std::string>{"Alpha", "beta", "éa", "Éclair"}));
}

}  // namespace
}  // namespace desktop::sidebar
