// The pieces of the windows routes that need no share: numbers read from raw
// JSON and the heartbeat's bounded summary.
#include <gtest/gtest.h>

#include "qv/agent/window_summary.h"
#include "qv/agent/windows_api.h"

namespace qv::agent {
namespace {

using nlohmann::json;

TEST(JsNumber, ArgumentsAsTheActionRouteWritesThem) {
  struct Case {
    std::string raw;
    std::optional<std::string> arg;  // none: "arg must be a number"
  };
  const std::vector<Case> cases = {
      {R"("2")", "2"},
      {"2", "2"},
      {"2.0", "2"},
      {"true", "1"},
      {"false", "0"},
      {"null", "0"},
      {R"("")", "0"},
      {R"("  ")", "0"},
      {R"(" 2.5 ")", "2.5"},
      {"-1", "-1"},
      {"0.001", "0.001"},
      {"1e21", "1000000000000000000000"},
      {R"("-3e2")", "-300"},
      {R"(".5")", "0.5"},
      {R"("+4")", "4"},
      {"[1]", std::nullopt},
      {"{}", std::nullopt},
      {R"("1e400")", std::nullopt},
      {R"("NaN")", std::nullopt},
      {R"("Inf")", std::nullopt},
      {R"("0x10")", std::nullopt},
      {R"("two")", std::nullopt},
      {R"("1 2")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto raw =
        json::parse(c.raw, nullptr, false);  // a number too large for a double does not decode
    ASSERT_FALSE(raw.is_discarded()) << c.raw;
    auto n = jsNumber(raw);
    if (!c.arg) {
      EXPECT_FALSE(n) << c.raw;
      continue;
    }
    ASSERT_TRUE(n) << c.raw;
    EXPECT_EQ(formatNumber(*n), *c.arg) << c.raw;
  }
}

watch::Pane pane(std::string session, int window, int index, std::string agent = "claude") {
  watch::Pane p;
  p.id = "%" + std::to_string(window * 100 + index);
  p.session = std::move(session);
  p.window = window;
  p.pane = index;
  p.agent = std::move(agent);
  p.state = "working";
  return p;
}

TEST(WindowSummary, BudgetOfWindows) {
  std::vector<HeartbeatSession> sessions;
  mux::WindowsBySession windows;
  for (int s = 0; s < 40; ++s) {
    std::string name = "s" + std::to_string(s);
    sessions.push_back({name});
    for (int w = 0; w < 10; ++w) windows[name].push_back(mux::WindowInfo{.index = w, .name = "w"});
  }
  windowLists(sessions, windows, {});
  size_t total = 0;
  for (int s = 0; s < 40; ++s) {
    size_t n = sessions[s].windowList ? sessions[s].windowList->size() : 0;
    if (s < 25) {
      EXPECT_EQ(n, 10u) << s;
    }
    if (s == 25) {
      EXPECT_EQ(n, 6u);
    }
    if (s > 25) {
      EXPECT_EQ(n, 0u) << s;
    }
    total += n;
  }
  EXPECT_EQ(total, 256u);
}

TEST(WindowSummary, PerSessionCapNamesAndAgents) {
  std::vector<HeartbeatSession> sessions = {{"main"}, {"empty"}};
  mux::WindowsBySession windows;
  for (int w = 0; w < 40; ++w)
    windows["main"].push_back(
        mux::WindowInfo{.index = w, .name = std::string(70, 'n'), .active = w == 1});
  std::vector<watch::Pane> panes;
  for (int i = 9; i >= 0; --i) panes.push_back(pane("main", 1, i));
  panes.push_back(pane("other", 1, 0));
  windowLists(sessions, windows, panes);
  ASSERT_TRUE(sessions[0].windowList);
  EXPECT_EQ(sessions[0].windowList->size(), 32u);
  EXPECT_FALSE(sessions[1].windowList);
  const auto& w1 = (*sessions[0].windowList)[1];
  EXPECT_EQ(w1.name.size(), 64u);
  ASSERT_EQ(w1.agents.size(), 8u);
  EXPECT_EQ(w1.agents[0].pane, 0);
  EXPECT_EQ(w1.agents[7].pane, 7);
  EXPECT_TRUE((*sessions[0].windowList)[0].agents.empty());
  auto j = nlohmann::ordered_json((*sessions[0].windowList)[1]);
  EXPECT_EQ(j["active"], true);
  EXPECT_FALSE(nlohmann::ordered_json((*sessions[0].windowList)[0]).contains("active"));
  EXPECT_FALSE(nlohmann::ordered_json((*sessions[0].windowList)[0]).contains("agents"));
}

TEST(WindowSummary, NothingGivenLeavesSessionsAlone) {
  std::vector<HeartbeatSession> sessions = {{"main"}};
  windowLists(sessions, {}, {pane("main", 0, 0)});
  EXPECT_FALSE(sessions[0].windowList);
}

TEST(WindowSummary, TooLargeDropsEveryList) {
  std::vector<HeartbeatSession> sessions;
  mux::WindowsBySession windows;
  std::vector<watch::Pane> panes;
  for (int s = 0; s < 8; ++s) {
    std::string name = "s" + std::to_string(s);
    sessions.push_back({name});
    for (int w = 0; w < 32; ++w) {
      windows[name].push_back(mux::WindowInfo{.index = w, .name = std::string(64, 'n')});
      for (int p = 0; p < 2; ++p) panes.push_back(pane(name, w, p));
    }
  }
  windowLists(sessions, windows, panes);
  for (const auto& s : sessions) EXPECT_FALSE(s.windowList) << s.name;

  std::vector<HeartbeatSession> small = {{"main"}};
  windowLists(small, {{"main", {mux::WindowInfo{.index = 0, .name = "a"}}}}, {});
  EXPECT_TRUE(small[0].windowList);
}

TEST(WindowSummary, AgentsCarryPhaseSubagentsAndTeam) {
  auto p = pane("main", 0, 0);
  p.phase = "subagents";
  p.since = 42;
  p.subagents.running = 1;
  p.subagents.items = {{"1", "b", "", "running", 20, {}},
                       {"2", "a", "", "done", 10, {}},
                       {"3", "a", "", "done", 5, {}},
                       {"4", "b", "", "running", 15, {}}};
  p.team = watch::Team{"t", "lead", "x", "%0", true};
  auto q = pane("main", 0, 1);
  q.phase = "main";
  auto agents = windowAgents({q, p});
  ASSERT_EQ(agents.size(), 2u);
  auto j = nlohmann::ordered_json(agents[0]);
  EXPECT_EQ(j["phase"], "subagents");
  EXPECT_EQ(j["since"], 42);
  EXPECT_EQ(j["team"],
            (nlohmann::ordered_json{{"role", "lead"}, {"leadPane", "%0"}, {"ended", true}}));
  ASSERT_EQ(j["subagents"]["types"].size(), 2u);
  EXPECT_EQ(j["subagents"]["types"][0]["type"], "b");
  EXPECT_EQ(j["subagents"]["types"][0]["since"], 15);
  EXPECT_EQ(j["subagents"]["types"][1]["done"], 2);
  auto plain = nlohmann::ordered_json(agents[1]);
  EXPECT_FALSE(plain.contains("phase"));
  EXPECT_FALSE(plain.contains("subagents"));
  EXPECT_FALSE(plain.contains("team"));
  EXPECT_FALSE(plain.contains("since"));
}

TEST(SubagentTypes, OrderAndCap) {
  // Running first, even when another type has more items.
  auto t = subagentTypes({{"1", "a", "", "done", 1, {}},
                          {"2", "a", "", "done", 2, {}},
                          {"3", "b", "", "running", 3, {}}});
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].type, "b");
  EXPECT_EQ(t[1].type, "a");

  std::vector<watch::SubagentItem> items;
  for (int i = 0; i < 12; ++i)
    items.push_back({std::to_string(i), "t" + std::to_string(i % 10), "", "done", 0, {}});
  items.push_back({"x", std::string(80, 'z'), "", "lost", 0, {}});
  items.push_back({"y", "other", "", "waiting", 0, {}});  // counts nowhere
  t = subagentTypes(items);
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[0].type, "t0");  // 2 items
  EXPECT_EQ(t[1].type, "t1");
  EXPECT_EQ(t[2].type, "t2");                          // ties in type order
  for (const auto& g : t) EXPECT_NE(g.type, "other");  // counts nowhere, so last

  t = subagentTypes({{"x", std::string(80, 'z'), "", "lost", 0, {}}});
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].type, std::string(64, 'z'));
  EXPECT_EQ(t[0].lost, 1);
  EXPECT_TRUE(subagentTypes({}).empty());
}

}  // namespace
}  // namespace qv::agent
