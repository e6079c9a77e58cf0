// The adoption rules over small agent maps: the chain's depths, links that
// go round, the refusal texts and the worker's reference across machines.
#include "desktop/sidebar/adoption.h"

#include <gtest/gtest.h>

namespace desktop::sidebar::adoption_cases {
namespace {

using records::AgentPane;

const MachineTarget kLocal = MachineTarget::this_machine();
const MachineTarget kBox = MachineTarget::remote("box", "Box");

AgentPane agent(std::string id, std::string parent = "") {
  AgentPane a;
  a.id = std::move(id);
  a.session = "s";
  a.agent = "claude";
  a.state = "idle";
  if (!parent.empty()) {
    a.orch = records::PaneOrch{};
    a.orch->role = "worker";
    a.orch->parent = std::move(parent);
    a.orch->run = "r1";
  }
  return a;
}

struct World {
  AgentMap map;
  std::vector<records::Machine> account;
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
  }
};

TEST(Adoption, ChecksAlongTheChainRoundsAndItself) {
  World x;
  // c1 ← c2 ← c3; w0 alone; w1 with one level of workers; w2 with two;
  // g1 and g2 name each other.
  x.map.apply(kLocal, {
                          agent("%c1"),
                          agent("%c2", "%c1"),
                          agent("%c3", "%c2"),
                          agent("%w0"),
                          agent("%w1"),
                          agent("%w1a", "%w1"),
                          agent("%w2"),
                          agent("%w2a", "%w2"),
                          agent("%w2b", "%w2a"),
                          agent("%g1", "%g2"),
                          agent("%g2", "%g1"),
                          agent("%gone", "%nobody"),
                      });
  using V = AdoptionVerdict;
  struct Case {
    std::string worker, coordinator;
    V want;
  };
  for (const Case& c : std::vector<Case>{
           {"%w0", "%c3", V::Allowed},          // 3 above
           {"%w1", "%c3", V::Allowed},          // 3 + 1
           {"%w2", "%c3", V::TooDeep},          // 3 + 2
           {"%w2", "%c2", V::Allowed},          // 2 + 2
           {"%c1", "%c3", V::WouldGoRound},     // c3 works under c1
           {"%c2", "%c3", V::WouldGoRound},     // directly
           {"%c3", "%c2", V::AlreadyWorksFor},  // its own coordinator
           {"%w1a", "%w1", V::AlreadyWorksFor},
           {"%w0", "%w0", V::OwnWorker},
           {"%w0", "%g1", V::TooDeep},  // the walk goes round and stops
           {"%g1", "%g2", V::AlreadyWorksFor},
           {"%w0", "%gone", V::Allowed},     // a coordinator the map lacks counts nothing
           {"%w0", "%unknown", V::Allowed},  // C not in the map: C alone
       }) {
    EXPECT_EQ(adoption_check(x.w, {kLocal, c.worker}, {kLocal, c.coordinator}), c.want)
        << c.worker << " on " << c.coordinator;
  }
}

TEST(Adoption, TheWalkLooksAtThirtyThreeCoordinators) {
  // a0 ← a1 ← ... ← a33: from a33 the coordinators are a32 down to a0.
  World x;
  std::vector<AgentPane> chain;
  for (int i = 0; i <= 33; ++i)
    chain.push_back(agent("%a" + std::to_string(i), i ? "%a" + std::to_string(i - 1) : ""));
  x.map.apply(kLocal, chain);
  // a0 is the 33rd coordinator above a33: still seen, so it would go round.
  EXPECT_EQ(adoption_check(x.w, {kLocal, "%a0"}, {kLocal, "%a33"}), AdoptionVerdict::WouldGoRound);
  EXPECT_EQ(adoption_check(x.w, {kLocal, "%a1"}, {kLocal, "%a33"}), AdoptionVerdict::WouldGoRound);
  // A pane elsewhere: the walk ends past its limit as too deep.
  x.map.apply(kBox, {agent("%free")});
  EXPECT_EQ(adoption_check(x.w, {kBox, "%free"}, {kLocal, "%a33"}), AdoptionVerdict::TooDeep);
}

TEST(Adoption, CoordinatorsOnAnotherMachineCount) {
  World x;
  // On box, %2 works for this machine's %1; this machine's %1 is alone.
  x.map.apply(kLocal, {agent("%1"), agent("%9")});
  x.map.apply(kBox, {agent("%2", "here/%1"), agent("%3", "%2")});
  EXPECT_EQ(adoption_check(x.w, {kLocal, "%1"}, {kBox, "%3"}), AdoptionVerdict::WouldGoRound);
  EXPECT_EQ(adoption_check(x.w, {kBox, "%2"}, {kLocal, "%1"}), AdoptionVerdict::AlreadyWorksFor);
  EXPECT_EQ(adoption_check(x.w, {kLocal, "%9"}, {kBox, "%3"}), AdoptionVerdict::Allowed);
  // The same pane id on two machines is two agents.
  EXPECT_EQ(adoption_check(x.w, {kBox, "%9"}, {kLocal, "%9"}), AdoptionVerdict::Allowed);
}

TEST(Adoption, TextsOfTheVerdicts) {
  using V = AdoptionVerdict;
  struct Case {
    V verdict;
    std::string tip;
  };
  for (const Case& c : std::vector<Case>{
           {V::OwnWorker, "one can't be its own worker"},
           {V::AlreadyWorksFor, "one already works for lead"},
           {V::WouldGoRound, "lead works under one: it would go round"},
           {V::TooDeep, "Too deep: at most 4 agents may be above a worker"},
           {V::Allowed, "Make one a worker of lead"},
       }) {
    EXPECT_EQ(adoption_tip_text(c.verdict, "one", "lead"), c.tip);
    EXPECT_EQ(adoption_refusal_message(c.verdict, "one", "lead"),
              c.verdict == V::Allowed ? "" : c.tip);
  }
}

TEST(Adoption, WorkerReferences) {
  struct Case {
    std::string what;
    MachineTarget machine;
    std::string pane;
    PaneAddress coordinator;
    std::optional<std::string> slug;
    std::optional<std::string> reference, refusal;
  };
  for (const Case& c : std::vector<Case>{
           {"same machine", kLocal, "%2", {kLocal, "%1"}, std::nullopt, "%2", std::nullopt},
           {"same pane", kLocal, "%1", {kLocal, "%1"}, "here", std::nullopt, std::nullopt},
           {"same other machine", kBox, "%2", {kBox, "%1"}, std::nullopt, "%2", std::nullopt},
           {"this machine to box", kLocal, "%2", {kBox, "%1"}, "here", "here/%2", std::nullopt},
           {"this machine, no slug",
            kLocal,
            "%2",
            {kBox, "%1"},
            std::nullopt,
            std::nullopt,
            std::string(kNotOnAccount)},
           {"this machine, empty slug",
            kLocal,
            "%2",
            {kBox, "%1"},
            "",
            std::nullopt,
            std::string(kNotOnAccount)},
           {"box to this machine",
            kBox,
            "%1",
            {kLocal, "%1"},
            std::nullopt,
            "box/%1",
            std::nullopt},
           {"box to another",
            kBox,
            "%4",
            {MachineTarget::remote("cube", "Cube"), "%1"},
            std::nullopt,
            "box/%4",
            std::nullopt},
       }) {
    WorkerReference r = worker_reference(c.machine, c.pane, c.coordinator, c.slug);
    EXPECT_EQ(r.reference, c.reference) << c.what;
    EXPECT_EQ(r.refusal, c.refusal) << c.what;
  }
}

TEST(Adoption, SuccessNoteTellsOfTheTurnEndOnlyForTheWorker) {
  records::Adopted a;
  EXPECT_EQ(adoption_success_note(a, "one", "lead", "%2"),
            "one is now a worker of lead, with its conversation so far.");
  a.told = std::map<std::string, std::string>{{"%1", "at turn end"}, {"%2", "ok"}};
  EXPECT_EQ(adoption_success_note(a, "one", "lead", "%2"),
            "one is now a worker of lead, with its conversation so far.");
  (*a.told)["%2"] = "at turn end";
  EXPECT_EQ(adoption_success_note(a, "one", "lead", "%2"),
            "one is now a worker of lead, with its conversation so far. It is working, so it is "
            "told once its turn ends.");
}

}  // namespace
}  // namespace desktop::sidebar::adoption_cases
