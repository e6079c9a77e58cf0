// The agent map's lookups over small maps of two machines.
#include "desktop/sidebar/agent_map.h"

#include <gtest/gtest.h>

namespace desktop::sidebar {
namespace {

using records::AgentPane;

// Sets just the fields the lookups go by. The others keep the record's defaults, so each test
// spells out only the title, team or orchestration that it is about.
AgentPane agent(std::string id, std::string session, int64_t window, std::string name = "claude") {
  AgentPane a;
  a.id = std::move(id);
  a.session = std::move(session);
  a.window = window;
  a.agent = std::move(name);
  a.state = "idle";
  return a;
}

// The orchestration record has to be put in place before its fields can be set through the arrow.
// Workers and coordinators share run "r1" unless told otherwise, so the tests that care about runs
// name them.
AgentPane worker(std::string id, std::string session, int64_t window, std::string parent,
                 std::string run = "r1") {
  AgentPane a = agent(std::move(id), std::move(session), window);
  a.orch = records::PaneOrch{};
  a.orch->role = "worker";
  a.orch->parent = std::move(parent);
  a.orch->run = std::move(run);
  return a;
}

AgentPane coordinator(std::string id, std::string session, int64_t window, std::string run = "r1") {
  AgentPane a = agent(std::move(id), std::move(session), window);
  a.orch = records::PaneOrch{};
  a.orch->role = "coordinator";
  a.orch->run = std::move(run);
  return a;
}

// kBox has the same slug and name as the machine that World puts on the account, so addresses
// built from the account compare equal to it.
const MachineTarget kLocal = MachineTarget::this_machine();
const MachineTarget kBox = MachineTarget::remote("box", "Box");

// A map and the answers its lookups ask for, all in memory. The world record points at the sibling
// fields and its two callbacks capture this, so a World has to stay where it was built: a copy
// would still read the first one's map and windows.
struct World {
  AgentMap map;
  std::vector<records::Machine> account;
  std::map<std::pair<std::string, std::string>, std::vector<records::WindowInfo>> windows;
  std::set<std::string> folded;
  AgentWorld w;
  World() {
    records::Machine box;
    box.slug = "box";
    box.name = "Box";
    box.online = true;
    account.push_back(box);
    w.map = &map;
    w.this_slug = "here";
    w.this_name = "Here";
    w.account = &account;
    // This machine's sessions are filed under an empty slug, which keeps a local "main" apart from
    // the "main" on box. A session that was not filled in gives null rather than an empty list.
    w.stored_windows = [this](const MachineTarget& m,
                              std::string_view s) -> const std::vector<records::WindowInfo>* {
      auto it = windows.find({m.local ? "" : m.slug, std::string(s)});
      return it == windows.end() ? nullptr : &it->second;
    };
    // The same windows as stored_windows, less the folded sessions. Folding goes by session name
    // alone, so it hides a session of that name on both machines.
    w.listed_windows = [this](const MachineTarget& m,
                              std::string_view s) -> const std::vector<records::WindowInfo>* {
      if (folded.contains(std::string(s))) return nullptr;
      return w.stored_windows(m, s);
    };
  }
  void window(const MachineTarget& m, std::string session, int64_t index, std::string name = "") {
    records::WindowInfo info;
    info.index = index;
    info.name = std::move(name);
    windows[{m.local ? "" : m.slug, std::move(session)}].push_back(info);
  }
};

// The return value of apply tells whether the reply was stored, and the generation stays put when
// it was not. Other tests rely on this: what is kept between frames is found again after the map
// changes.
TEST(AgentMap, AnEqualReplyIsNotStoredOneThatDiffersInSinceIs) {
  AgentMap map;
  std::vector<AgentPane> list{agent("%1", "main", 0), agent("%2", "main", 1)};
  EXPECT_TRUE(map.apply(kLocal, list));
  uint64_t g = map.generation();
  EXPECT_FALSE(map.apply(kLocal, list));
  EXPECT_EQ(map.generation(), g);
  list[1].since = 5;
  EXPECT_TRUE(map.apply(kLocal, list));
  EXPECT_EQ(map.agents_of(kLocal)->at(1).since, 5);
  EXPECT_TRUE(map.apply(kBox, list)) << "another machine has its own entry";
  EXPECT_EQ(map.entries().size(), 2u);
  // A machine under the same slug but another name has no entry, so a rename leaves the old agents
  // filed under the old name.
  EXPECT_EQ(map.agents_of(MachineTarget::remote("box", "Other")), nullptr)
      << "machines match by slug and name";
}

TEST(AgentMap, CoordinatorsFromParents) {
  struct Case {
    std::string parent;
    std::optional<PaneAddress> want;
  };
  // The worker lives on box. A bare pane id therefore means box, "here/" is this machine by its
  // slug, and a slug that nobody has gives no coordinator. "a/b" has a slash but no pane id after
  // it, so it is taken whole as an id on the worker's own machine.
  for (const Case& c : std::vector<Case>{
           {"%3", PaneAddress{kBox, "%3"}},
           {"here/%3", PaneAddress{kLocal, "%3"}},
           {"box/%7", PaneAddress{kBox, "%7"}},
           {"nobody/%3", std::nullopt},
           {"a/b", PaneAddress{kBox, "a/b"}},
           {"", std::nullopt},
       }) {
    World x;
    AgentPane a = worker("%1", "main", 0, c.parent);
    EXPECT_EQ(worker_coordinator(x.w, kBox, a), c.want) << c.parent;
  }
  // An agent with an orchestration record but no parent has no coordinator either.
  World x;
  AgentPane plain = coordinator("%1", "main", 0);
  EXPECT_EQ(worker_coordinator(x.w, kLocal, plain), std::nullopt);
}

// The losers come first in the list, so taking the first match would fail. In window 2 the worker
// %2 wins over the plain %1, and over %0, which is a worker too but has no agent name. In window 3
// the lead %4 wins over its teammate %3.
TEST(AgentMap, WindowAgentPrefersOrchestrationThenLead) {
  World x;
  AgentPane plain = agent("%1", "main", 2);
  AgentPane unnamed = worker("%0", "main", 2, "%9");
  unnamed.agent = "";
  AgentPane w = worker("%2", "main", 2, "%9");
  AgentPane mate = agent("%3", "main", 3);
  mate.team = records::PaneTeam{"t", "teammate", "ann", "%4", false};
  AgentPane lead = agent("%4", "main", 3);
  lead.team = records::PaneTeam{"t", "lead", "", "", false};
  x.map.apply(kLocal, {unnamed, plain, w, mate, lead});
  EXPECT_EQ(find_window_agent(x.w, kLocal, "main", 2)->id, "%2");
  EXPECT_EQ(find_window_agent(x.w, kLocal, "main", 3)->id, "%4");
  EXPECT_EQ(find_window_agent(x.w, kLocal, "main", 4), nullptr);
  EXPECT_EQ(find_window_agent(x.w, kBox, "main", 2), nullptr);
}

TEST(AgentMap, DisplayNameFallsBack) {
  World x;
  AgentPane named = agent("%1", "main", 1);
  named.title = "title";
  named.orch = records::PaneOrch{};
  named.orch->name = "builder";
  AgentPane titled = agent("%2", "main", 2);
  titled.title = "Fix it";
  AgentPane bare = agent("%3", "main", 3);
  x.map.apply(kLocal, {named, titled, bare});
  x.window(kLocal, "main", 1, "");
  x.window(kLocal, "main", 2, "");
  AgentPane in_named = agent("%4", "main", 4);
  x.window(kLocal, "main", 4, "docs");
  x.map.apply(kLocal, {named, titled, bare, in_named});
  // One agent for each step of the fallback. %4 takes its window's name, %1 the orchestration name
  // before its title since its window is unnamed, %2 its title, and %3 its bare id. %99 is not in
  // the map at all and still gets its id back.
  struct Case {
    std::string id, want;
  };
  for (const Case& c : std::vector<Case>{
           {"%4", "docs"}, {"%1", "builder"}, {"%2", "Fix it"}, {"%3", "%3"}, {"%99", "%99"}}) {
    EXPECT_EQ(session_agent_details(x.w, kLocal, c.id), c.want) << c.id;
  }
}

TEST(AgentMap, RelationsForAdoption) {
  World x;
  // %1 ← %2 ← %3 ← %4 (a chain of four), %5 alone, %6 with a worker %7, and
  // two agents naming each other.
  x.map.apply(kLocal, {
                          coordinator("%1", "s", 1),
                          worker("%2", "s", 2, "%1"),
                          worker("%3", "s", 3, "%2"),
                          worker("%4", "s", 4, "%3"),
                          agent("%5", "s", 5),
                          agent("%6", "s", 6),
                          worker("%7", "s", 7, "%6"),
                          worker("%8", "s", 8, "%9"),
                          worker("%9", "s", 9, "%8"),
                      });
  struct Case {
    std::string a, b;
    uint8_t want;
  };
  // Each case asks about putting a under b. 0 is the agent itself, 1 an agent already directly
  // under b, and 2 a b that sits somewhere below a. 3 is a chain that would get too long: %5 under
  // %4 makes five and gets 255, while %6 brings %7 along and makes six. %8 on %9 gives 1 although
  // %9 is below it too, so the direct link is checked first. %8's parents go round for ever, which
  // counts as too long for %5.
  for (const Case& c : std::vector<Case>{
           {"%5", "%5", 0},
           {"%2", "%1", 1},
           {"%1", "%3", 2},
           {"%2", "%4", 2},
           {"%6", "%4", 3},
           {"%5", "%4", 255},
           {"%5", "%1", 255},
           {"%8", "%9", 1},
           {"%5", "%8", 3},
       }) {
    EXPECT_EQ(worker_relation(x.w, {kLocal, c.a}, {kLocal, c.b}), c.want) << c.a << " on " << c.b;
  }
}

TEST(AgentMap, NestParents) {
  World x;
  x.map.apply(kLocal, {
                          coordinator("%1", "s", 1),
                          worker("%2", "s", 2, "%1"),
                          worker("%3", "s", 3, "%2"),
                          worker("%4", "s", 4, "%3"),
                          worker("%5", "s", 5, "%4"),
                          worker("%6", "s", 1, "%1"),
                      });
  for (int i = 1; i <= 5; ++i) x.window(kLocal, "s", i);
  AgentPane lead = agent("%10", "t", 1);
  lead.team = records::PaneTeam{"x", "lead", "", "", false};
  AgentPane mate = agent("%11", "t", 1);
  mate.team = records::PaneTeam{"x", "teammate", "bo", "%10", false};
  AgentPane mate2 = agent("%12", "t", 2);
  mate2.team = records::PaneTeam{"x", "teammate", "cy", "%10", false};
  x.map.apply(kBox, {lead, mate, mate2});
  x.window(kBox, "t", 1);
  x.window(kBox, "t", 2);
  // Window 1 holds the coordinator %1 and its worker %6. Window 2 nests under %1, but window 1
  // must not nest under an agent of its own.
  EXPECT_EQ(window_nest_parent(x.w, kLocal, "s", 2), (PaneAddress{kLocal, "%1"}));
  EXPECT_EQ(window_nest_parent(x.w, kLocal, "s", 1), std::nullopt) << "the coordinator's own";
  EXPECT_EQ(window_nest_parent(x.w, kLocal, "s", 5, 0), (PaneAddress{kLocal, "%4"}));
  // Window 3 has a worker whose coordinator %2 is listed, so only the depth passed in keeps it
  // from having a parent.
  EXPECT_EQ(window_nest_parent(x.w, kLocal, "s", 3, 4), std::nullopt) << "past depth 3";
  // Teams nest as workers do: the teammate %12 in window 2 goes under its lead %10 in window 1.
  EXPECT_EQ(window_nest_parent(x.w, kBox, "t", 2), (PaneAddress{kBox, "%10"}));
  // Folding changes what listed_windows answers and leaves stored_windows alone, so the parent has
  // to come from the windows that are listed.
  x.folded.insert("t");
  EXPECT_EQ(window_nest_parent(x.w, kBox, "t", 2), std::nullopt) << "a folded session";
}

TEST(AgentMap, NestParentStopsOnACycle) {
  World x;
  x.map.apply(kLocal, {worker("%1", "s", 1, "%2"), worker("%2", "s", 2, "%1")});
  x.window(kLocal, "s", 1);
  x.window(kLocal, "s", 2);
  // Each names the other: the depth cut ends the walk.
  EXPECT_TRUE(window_nest_parent(x.w, kLocal, "s", 1).has_value());
  // The walk starts at %1, the first of the list. It finds %2 below, whose own worker is %1 again,
  // so without the visited set the tree would have no end.
  auto nodes =
      agent_children(x.w, worker_tree_entries(x.w), kLocal, x.map.agents_of(kLocal)->at(0));
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_TRUE(nodes[0].children.empty()) << "the visited set keeps each agent once";
}

TEST(AgentMap, LabelsAddressesAndRowsForTheGraph) {
  World x;
  AgentPane w = worker("%2", "s", 2, "box/%1");
  x.map.apply(kLocal, {w});
  x.map.apply(kBox, {coordinator("%1", "m", 1)});
  x.window(kBox, "m", 1, "lead");
  // The worker runs here and its coordinator on box, so its address is given on the coordinator's
  // machine, with this machine's slug before the pane id.
  EXPECT_EQ(orch_pane_address(x.w, kLocal, w), (PaneAddress{kBox, "here/%2"}));
  EXPECT_EQ(worker_coordinator_label(x.w, kLocal, w), (CoordinatorLabel{"lead", "Box"}));
  // Labels are keyed by slug, or by slug and pane id. box/%1 is named after its window, while %2
  // has no window stored and falls back to its id.
  auto labels = agent_labels(x.w);
  EXPECT_EQ(labels["box"], "Box");
  EXPECT_EQ(labels["box/%1"], "Box \u00b7 lead");
  EXPECT_EQ(labels["here/%2"], "Here \u00b7 %2");

  // The machine asked for is left out of its own rows: box sees only the agent here, and below
  // this machine sees only the one on box.
  auto rows = collect_machine_agents(x.w, kBox, true);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].machine, "here");
  EXPECT_TRUE(rows[0].online);
  // The account still has box online, yet a tunnel that is down is enough to mark its rows
  // offline. They are kept, not dropped.
  x.account[0].status.tunnel = "down";
  rows = collect_machine_agents(x.w, kLocal, true);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].machine, "box");
  EXPECT_FALSE(rows[0].online) << "its tunnel is down";
  // Without a slug this machine cannot be addressed from box, so its rows go, and the worker's
  // address falls back to the plain local pane.
  x.w.this_slug.reset();
  EXPECT_TRUE(collect_machine_agents(x.w, kBox, true).empty())
      << "this machine only once its slug is known";
  EXPECT_EQ(orch_pane_address(x.w, kLocal, w), (PaneAddress{kLocal, "%2"}));
}

TEST(AgentMap, OrphansAndRunCoordinators) {
  World x;
  // Workers on this machine whose coordinator on box is gone; one's run has
  // a new coordinator there, the other's none.
  x.map.apply(kLocal, {worker("%5", "s", 5, "box/%1", "r1"), worker("%3", "s", 3, "box/%2", "r2"),
                       worker("%4", "s", 4, "%9", "r1")});
  x.map.apply(kBox, {coordinator("%7", "m", 1, "r1"), coordinator("%8", "m", 2, "r3")});
  // %4 has lost its coordinator as well, but that one was on this machine, so it is not a remote
  // orphan. The order is not the list's: %3 comes out before %5.
  auto orphans = orphaned_remote_workers(x.w);
  ASSERT_EQ(orphans.size(), 2u);
  EXPECT_EQ(orphans[0].worker.pane->id, "%3");
  EXPECT_EQ(orphans[0].run_coordinator, std::nullopt);
  EXPECT_EQ(orphans[1].worker.pane->id, "%5");
  EXPECT_EQ(orphans[1].run_coordinator, (PaneAddress{kBox, "%7"}));
  auto all = all_machine_agents(x.w);
  // %5's run r1 does have a coordinator, %7, but on box, and the question here is for this
  // machine.
  EXPECT_EQ(find_run_coordinator(all, *orphans[1].worker.pane, kLocal), std::nullopt)
      << "never one of another machine than asked";

  // Kept between frames, found again once the map changes.
  auto ids = [](const std::vector<OrphanEntry>& list) {
    std::vector<std::pair<std::string, std::optional<PaneAddress>>> out;
    for (const auto& o : list) out.emplace_back(o.worker.pane->id, o.run_coordinator);
    return out;
  };
  // A reference to the list that remote_orphans holds. The same address on the next call shows
  // that nothing was worked out again, and it is not read after the map changes.
  const auto& kept = remote_orphans(x.w);
  EXPECT_EQ(ids(kept), ids(orphans));
  EXPECT_EQ(&remote_orphans(x.w), &kept);
  // The new reply replaces box's whole list. The parent of %3 is back, so it is an orphan no more,
  // and %7 is gone, so %5 has no coordinator left for its run.
  x.map.apply(kBox, {coordinator("%2", "m", 1, "r2")});
  ASSERT_EQ(remote_orphans(x.w).size(), 1u);
  EXPECT_EQ(remote_orphans(x.w)[0].worker.pane->id, "%5");
  EXPECT_EQ(remote_orphans(x.w)[0].run_coordinator, std::nullopt);
  // A machine renamed on the account (as many machines as before): its
  // workers' coordinators are looked up again.
  x.account[0].name = "Boxy";
  // The rename does not touch the map, so the generation alone could not tell that the kept list
  // is out of date.
  EXPECT_EQ(ids(remote_orphans(x.w)), ids(orphaned_remote_workers(x.w)));
  EXPECT_EQ(worker_coordinator(x.w, kLocal, *find_agent(x.w, kLocal, "%5"))->machine,
            MachineTarget::remote("box", "Boxy"));
}

// A lead's members as the frames ask for them: the same as the rule over
// its machine's list, kept for the map's own record, afresh for a copy and
// after the map changes.
TEST(AgentMap, KeptTeamMembersFollowTheMap) {
  World x;
  auto mate = [](std::string id, int64_t window, std::string member, std::string lead,
                 std::string name = "claude") {
    AgentPane a = agent(std::move(id), "s", window, std::move(name));
    a.team = records::PaneTeam{"t", "teammate", std::move(member), std::move(lead), false};
    return a;
  };
  AgentPane lead = agent("%1", "s", 0);
  lead.team = records::PaneTeam{"t", "lead", "", "", false};
  lead.teammates = std::vector<records::Teammate>{{"ann", "working"}, {"zed", "idle"}};
  std::vector<AgentPane> list{lead, mate("%3", 2, "bob", "%1"), mate("%2", 1, "ann", "%1", ""),
                              mate("%4", 3, "cy", "%9")};
  x.map.apply(kLocal, list);
  // The same pane id on another machine leads no one here.
  x.map.apply(kBox, {mate("%5", 1, "dee", "%1")});
  const AgentPane* own = find_agent(x.w, kLocal, "%1");
  ASSERT_NE(own, nullptr);
  auto members = lead_team_members(x.w, kLocal, *own);
  EXPECT_EQ(*members, team_members_of_lead(lead, list));
  // %2 in window 1 comes before %3 in window 2, though the list has them the other way round. The
  // roster's ann is dropped since she has a pane, and cy follows another lead.
  ASSERT_EQ(members->size(), 3u) << "ann, bob, then the roster's zed";
  EXPECT_EQ(team_member_label((*members)[0]), "ann");
  EXPECT_EQ(team_member_label((*members)[2]), "zed");
  EXPECT_EQ(lead_team_members(x.w, kLocal, *own), members) << "kept";

  // The copy has the same pane id as the map's record but another roster, so an answer kept by id
  // alone would still show zed where eve belongs.
  AgentPane copy = *own;
  copy.teammates = std::vector<records::Teammate>{{"eve", "idle"}};
  EXPECT_EQ(*lead_team_members(x.w, kLocal, copy), team_members_of_lead(copy, list));
  AgentPane not_lead = *own;
  not_lead.team->role = "teammate";
  EXPECT_TRUE(lead_team_members(x.w, kLocal, not_lead)->empty());

  // Swaps cy, who was never under %1, for fay, who is: ann, bob, fay and the roster's zed make
  // four.
  list.pop_back();
  list.push_back(mate("%6", 4, "fay", "%1"));
  x.map.apply(kLocal, list);
  // The earlier pointer led into the list that this reply replaced, so the lead is looked up
  // again.
  own = find_agent(x.w, kLocal, "%1");
  EXPECT_EQ(*lead_team_members(x.w, kLocal, *own), team_members_of_lead(lead, list));
  EXPECT_EQ(lead_team_members(x.w, kLocal, *own)->size(), 4u);
}

TEST(AgentMap, WorkersCaptionsAndTeams) {
  World x;
  // %2 is in the middle, a worker of %1 that has workers %3 and %4 of its own.
  AgentPane lead = worker("%2", "s", 2, "%1");
  lead.orch->worktree = "wt-a";
  x.map.apply(kLocal, {coordinator("%1", "s", 1), lead, worker("%3", "s", 3, "%2"),
                       worker("%4", "s", 4, "%2")});
  EXPECT_EQ(workers_of_coordinator(x.w, kLocal, "%2").size(), 2u);
  EXPECT_EQ(worker_team_count(x.w, kLocal, lead), (std::pair<bool, size_t>{true, 2}));
  EXPECT_EQ(worker_team_count(x.w, kLocal, *find_agent(x.w, kLocal, "%1")).first, false);
  // The caption joins the parts that there are. The window's name and the worktree drop out with
  // their separators when empty, and a window without an agent has no caption.
  EXPECT_EQ(window_caption(x.w, kLocal, "s", 2, "build"),
            "claude \u00b7 build \u00b7 window 2 \u00b7 \u2442 wt-a");
  EXPECT_EQ(window_caption(x.w, kLocal, "s", 3, ""), "claude \u00b7 window 3");
  EXPECT_EQ(window_caption(x.w, kLocal, "s", 9, ""), std::nullopt);
}

}  // namespace
}  // namespace desktop::sidebar
