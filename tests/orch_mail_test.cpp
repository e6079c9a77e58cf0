// Names and mail between the panes of a run, inside the real share: stand-in
// Claude agents in tmux panes are adopted as workers and renamed through
// /api/orch/ as the desktop program and the verbs call it.
#include <gtest/gtest.h>

#include <thread>

#include "orch_fixture.h"

namespace {

using qv::testing::json;
using namespace std::chrono_literals;

class OrchMail : public qv::testing::OrchShare {
 protected:
  // The lead and two workers adopted without telling them; the run id.
  std::string team(std::string& a, std::string& b, std::string& c) {
    a = agent("lead"), b = agent("helper"), c = agent("tester");
    EXPECT_TRUE(agentIs(a, "idle") && agentIs(b, "idle") && agentIs(c, "idle")) << agents();
    auto one = post("/api/orch/adopt", {{"parent", a}, {"child", b}, {"tell", false}});
    EXPECT_EQ(one.status, 200) << one.body;
    auto two = post("/api/orch/adopt", {{"parent", a}, {"child", c}, {"tell", false}});
    EXPECT_EQ(two.status, 200) << two.body;
    return json::parse(one.body, nullptr, false).value("run", "");
  }
  std::string recordedName(const std::string& run, const std::string& pane) {
    const json rec = record(run);
    for (const auto& w : rec["workers"])
      if (w["id"] == pane) return w.value("name", "");
    return "";
  }
};

TEST_F(OrchMail, RenamesChangeThePaneAndEveryRecordUnderUniqueNames) {
  std::string a, b, c;
  std::string run = team(a, b, c);
  ASSERT_FALSE(run.empty());

  struct Case {
    std::string pane, name;
    int status;
    json answer;        // the whole answer, or the reason of a refusal
    std::string stays;  // the worker's name afterwards
    size_t events;      // rename events in the log afterwards
  } cases[] = {
      {b,
       "  Lint Fixer!! ",
       200,
       {{"ok", true}, {"id", b}, {"name", "lint-fixer"}, {"was", "helper"}},
       "lint-fixer",
       1},
      {c, "LINT-fixer", 409, "name-taken", "tester", 1},
      {a, "boss", 409, "not-worker", "", 1},
      {c, "..", 400, "bad-name", "tester", 1},
      {"7", "x", 400, "bad-pane", "", 1},
      // The same name in another case is no change worth an event.
      {b,
       "lint-fixer",
       200,
       {{"ok", true}, {"id", b}, {"name", "lint-fixer"}, {"was", "lint-fixer"}},
       "lint-fixer",
       1},
  };
  for (const auto& k : cases) {
    auto got = post("/api/orch/name", {{"pane", k.pane}, {"name", k.name}, {"by", a}});
    ASSERT_EQ(got.status, k.status) << k.pane << " " << k.name << ": " << got.body;
    json body = json::parse(got.body);
    if (k.status == 200)
      EXPECT_EQ(body, k.answer);
    else
      EXPECT_EQ(body["reason"], k.answer) << body;
    if (!k.stays.empty()) {
      EXPECT_EQ(opt(k.pane, "@qv-name"), k.stays);
      EXPECT_EQ(recordedName(run, k.pane), k.stays);
    }
    EXPECT_EQ(eventsOf(run, "rename").size(), k.events) << k.name;
  }
  auto renames = eventsOf(run, "rename");
  EXPECT_EQ(renames[0]["to"], b);
  EXPECT_EQ(renames[0]["was"], "helper");
  EXPECT_EQ(renames[0]["now"], "lint-fixer");
  EXPECT_EQ(renames[0]["title"], "helper → lint-fixer");
  EXPECT_EQ(renames[0]["from"], a);
  EXPECT_EQ(renames[0]["toKey"], opt(b, "@qv-key"));

  // Upper case in the pane option counts as taken too; a case change of
  // one's own name sets the option but writes no event.
  setOpt(c, "@qv-name", "Tester");
  auto mine = post("/api/orch/name", {{"pane", c}, {"name", "tester"}});
  ASSERT_EQ(mine.status, 200) << mine.body;
  EXPECT_EQ(opt(c, "@qv-name"), "tester");
  EXPECT_EQ(eventsOf(run, "rename").size(), 1u);

  EXPECT_EQ(call("GET", "/api/orch/name").status, 405);
  EXPECT_EQ(call("POST", "/api/orch/name", "[1]").status, 400);

  // Two renames to one name at the same moment leave one holder.
  for (int round = 0; round < 3; ++round) {
    const std::string want = "same-" + std::to_string(round);
    int statuses[2] = {0, 0};
    {
      std::jthread one([&] {
        statuses[0] = post("/api/orch/name", {{"pane", b}, {"name", want}}).status;
      });
      std::jthread two([&] {
        statuses[1] = post("/api/orch/name", {{"pane", c}, {"name", want}}).status;
      });
    }
    std::sort(std::begin(statuses), std::end(statuses));
    EXPECT_EQ(statuses[0], 200) << round;
    EXPECT_EQ(statuses[1], 409) << round;
    EXPECT_NE(opt(b, "@qv-name"), opt(c, "@qv-name"));
    // Free both names for the next round.
    ASSERT_EQ(post("/api/orch/name", {{"pane", b}, {"name", "b" + want}}).status, 200);
    ASSERT_EQ(post("/api/orch/name", {{"pane", c}, {"name", "c" + want}}).status, 200);
  }
}

}  // namespace
