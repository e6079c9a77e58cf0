// Names and mail between the panes of a run, inside the real share: stand-in
// Claude agents in tmux panes are adopted as workers and renamed through
// /api/orch/ as the desktop program and the verbs call it.
#include <gtest/gtest.h>

#include <thread>

#include "base/testing/testing.h"
#include "orch_fixture.h"
#include "qv/orch/events.h"
#include "qv/orch/inbox.h"
#include "qv/orch/questions.h"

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

TEST_F(OrchMail, InboxAcknowledgementsAndAnswersFromTheApp) {
  std::string a, b, c;
  std::string run = team(a, b, c);
  ASSERT_FALSE(run.empty());
  // The verbs write questions in their own processes, into the same home.
  base::testing::ScopedEnv home{"QUORVEL_HOME", share.home.path()};
  auto q1 = qv::orch::Ask(run, b, "helper", a, "coordinator", "which branch?");
  auto q2 = qv::orch::Ask(run, c, "tester", a, "coordinator", "which test?");
  ASSERT_TRUE(q1 && q2);
  qv::orch::Event send;
  send.Run = run;
  send.Kind = "send";
  send.To = a;
  send.Owed = true;
  auto s1 = qv::orch::AppendEvent(send);
  ASSERT_TRUE(s1);

  auto inbox = [&](const std::string& pane) {
    std::vector<std::string> out;
    json got = qv::testing::jsonOf(call("GET", "/api/orch/inbox?pane=%25" + pane.substr(1)));
    EXPECT_EQ(got["pane"], pane);
    for (const auto& m : got["mail"]) out.push_back(m["id"]);
    return out;
  };
  EXPECT_EQ(inbox(a), (std::vector<std::string>{q1->ID, q2->ID, s1->ID}));
  EXPECT_TRUE(inbox(b).empty());

  // Answers: once each; "waiting" while a live process holds the marker.
  auto stop = qv::orch::Waiting(b);
  struct Reply {
    json body;
    int status;
    json answer;  // the error text, or the "waiting" of a success
  } replies[] = {
      {{{"id", q1->ID}, {"text", "main"}}, 200, true},
      {{{"id", q1->ID}, {"text", "again"}}, 409, "answered"},
      {{{"id", s1->ID}, {"text", "no"}}, 404, "no such question"},
      {{{"id", "e-nothing"}, {"text", "no"}}, 404, "no such question"},
      {{{"id", q2->ID}, {"text", "  "}}, 400, "{\"id\":\"<question id>\",\"text\":\"<answer>\"}"},
      // A key of another type, or a body past 4 KiB, is no reply.
      {{{"id", 5}, {"text", "main"}}, 400, "{\"id\":\"<question id>\",\"text\":\"<answer>\"}"},
      {{{"id", q2->ID}, {"text", std::string(4096, 'a')}},
       400,
       "{\"id\":\"<question id>\",\"text\":\"<answer>\"}"},
      {{{"id", q2->ID}, {"text", "the unit ones"}}, 200, false},
  };
  for (auto& r : replies) {
    if (r.body["id"] == q2->ID) stop();
    auto got = post("/api/orch/reply", r.body);
    ASSERT_EQ(got.status, r.status) << r.body << got.body;
    json body = json::parse(got.body);
    if (r.status != 200) {
      EXPECT_EQ(body["error"], r.answer);
      continue;
    }
    EXPECT_EQ(body["ok"], true);
    EXPECT_EQ(body["waiting"], r.answer) << r.body;
    EXPECT_EQ(body["to"], r.body["id"] == q1->ID ? b : c);
    auto answer = qv::orch::ReplyTo(r.body["id"] == q1->ID ? *q1 : *q2);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ID, body["id"]);
    EXPECT_EQ(answer->By, "app");
  }
  EXPECT_EQ(eventsOf(run, "acked").size(), 2u);
  EXPECT_EQ(inbox(a), std::vector<std::string>{s1->ID});

  // Acknowledgements.
  struct Ack {
    json body;
    int status;
    json acked;
  } acks[] = {
      {{{"pane", a}, {"ids", json::array()}}, 400, nullptr},
      {{{"pane", "%"}, {"all", true}}, 400, nullptr},
      {{{"pane", a}, {"all", "yes"}}, 400, nullptr},
      {json::array({a}), 400, nullptr},
      {{{"pane", a}, {"ids", {"e-not-mine"}}}, 200, json::array()},
      {{{"pane", a}, {"ids", {s1->ID}}}, 200, {s1->ID}},
      {{{"pane", a}, {"all", true}}, 200, json::array()},
  };
  for (auto& k : acks) {
    auto got = post("/api/orch/inbox/ack", k.body);
    ASSERT_EQ(got.status, k.status) << k.body << got.body;
    if (k.status == 200) {
      EXPECT_EQ(json::parse(got.body)["acked"], k.acked) << k.body;
    } else {
      EXPECT_EQ(json::parse(got.body)["error"],
                "{\"pane\":\"%N\",\"ids\":[…]} or {\"pane\":\"%N\",\"all\":true}");
    }
  }
  EXPECT_TRUE(inbox(a).empty());
  EXPECT_EQ(call("POST", "/api/orch/inbox?pane=%25" + a.substr(1)).status, 405);
  EXPECT_EQ(call("GET", "/api/orch/inbox/ack").status, 405);
  EXPECT_EQ(call("GET", "/api/orch/reply").status, 405);
  auto bad = call("GET", "/api/orch/inbox?pane=%251234567890");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(json::parse(bad.body)["error"], "pane is %N");
}

}  // namespace
