// Adoption across machines with both sides in this process: "here" (slug
// "desk") and "box", each with its own tmux server and home folder. Here's
// calls to box go straight to box's worker routes, with box's home in
// place for the call, as box's share would take them.
#include "qv/orch/remote_adopt.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "base/utf8_text.h"
#include "qv/orch/adopter.h"
#include "qv/orch/events.h"
#include "qv/orch/host_fixture.h"
#include "qv/orch/ids.h"
#include "qv/orch/store.h"

namespace qv::orch {
namespace {

using nlohmann::json;

TEST(RemoteAdoptRequest, KeysAndTypes) {
  RemoteAdoptRequest q{.Parent = "desk/%1", .Run = "r-00000001"};
  EXPECT_EQ(json::parse(toJSON(q).dump()), (json{{"parent", "desk/%1"}, {"run", "r-00000001"}}));
  q.ParentName = "lead";
  q.Tell = false;
  q.Depth = 2;
  q.NoBrief = true;
  json full = json::parse(toJSON(q).dump());
  EXPECT_EQ(full["tell"], false);
  EXPECT_EQ(full["depth"], 2);
  EXPECT_EQ(full["noBrief"], true);
  EXPECT_EQ(full["parentName"], "lead");
  auto back = adoptRequestFrom(full);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Tell, std::optional<bool>(false));
  EXPECT_EQ(back->Depth, 2);
  EXPECT_FALSE(adoptRequestFrom(json::parse(R"({"run":"r-00000001"})"))->Tell);
  for (const char* bad : {R"([])", R"({"tell":"yes"})", R"({"depth":"1"})", R"({"parent":3})"})
    EXPECT_FALSE(adoptRequestFrom(json::parse(bad))) << bad;

  AdoptResult r = adoptResultFrom(
      json::parse(R"({"run":"r-1","told":{"%3":"ok","%4":5},"since":7,"members":["%4","x/%1"]})"));
  EXPECT_EQ(r.Run, "r-1");
  EXPECT_EQ(r.Told, (std::map<std::string, std::string>{{"%3", "ok"}}));
  EXPECT_EQ(r.Since, 7);
  EXPECT_EQ(membersAsRemote("box", r.Members), (std::vector<std::string>{"box/%4", "x/%1"}));
  EXPECT_FALSE(adoptResultFrom(json::parse(R"({"told":null})")).Told);
}

// One machine: its tmux server, home folder, agents and typed texts.
struct Side {
  base::testing::TempDir dir, home;
  std::string sock = dir / "sock";
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::map<std::string, std::string>& agents = host->agents;
  std::vector<std::string> typed;
  std::mutex mu;
  std::unique_ptr<Adopter> adopter;

  base::Result<std::string> tmux(const std::vector<std::string>& words) {
    return host->onSocket(words);
  }
  std::string opt(const std::string& pane, const std::string& name) {
    auto v = tmux({"show-options", "-pqv", "-t", pane, name});
    return v ? std::string(base::trim_space(*v)) : "";
  }
  // A pane running an agent (a sleep stands in: only the agents map counts).
  std::string agent() {
    auto id = tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "=t:", "sleep 600"});
    std::string s = id ? std::string(base::trim_space(*id)) : "";
    agents[s] = "claude";
    return s;
  }
  // Other machines are reached from here only when `elsewhere`.
  void build(std::string self, bool elsewhere) {
    host->socket = sock;
    host->answer = [this](const std::string& pane, const std::string& text) {
      std::lock_guard lock(mu);
      typed.push_back(pane + " " + text);
      return std::make_pair(200, json{{"delivered", true}});
    };
    host->self = std::move(self);
    host->names = {{"desk", "Desk"}};
    adopter = std::make_unique<Adopter>(FakeHost::Options(host, elsewhere));
    EXPECT_TRUE(tmux({"new-session", "-d", "-s", "t", "sleep 600"}));
  }
  ~Side() { (void)tmux({"kill-server"}); }
};

class AcrossMachines : public ::testing::Test {
 protected:
  Side here, box;
  base::testing::ScopedEnv home{"QUORVEL_HOME", here.home.path()};
  std::vector<std::string> calls;  // "METHOD path body" of here's calls to box

  void SetUp() override {
    here.host->remote = [this](const std::string& machine, const std::string& method,
                               const std::string& path, const std::optional<json>& body) {
      calls.push_back(method + " " + path + (body ? " " + body->dump() : ""));
      if (machine != "box") return std::make_tuple(0, std::string(), base::Error("no such host"));
      base::testing::ScopedEnv there{"QUORVEL_HOME", box.home.path()};
      api::Request r;
      r.method = method;
      r.path = api::PathUnescape(path).value_or(path);
      r.body = body ? body->dump() : "";
      r.headers.set("X-Qv-From", "desk");
      api::BufferedWriter w;
      EXPECT_TRUE(box.adopter->hosting().Serve(w, r)) << path;
      return std::make_tuple(w.status(), w.body(), base::Error());
    };
    here.build("desk", true);
    box.build("box", false);
    EXPECT_TRUE(base::make_dirs(box.home / "orch", 0700));
    EXPECT_TRUE(base::write_file(box.home / "orch/accept-remote", "on\n", 0600));
  }
  const Ctx by{base::Background(), ""};
};

TEST_F(AcrossMachines, AdoptTakeOverMoveAndRelease) {
  const std::string lead = here.agent(), scout = box.agent();
  const std::string child = "box/" + scout;
  ASSERT_TRUE(here.tmux({"set-option", "-p", "-t", lead, "@qv-name", "lead"}));

  // Refused here before box is asked, and by box.
  EXPECT_EQ(here.adopter->AdoptRemote(by, lead, "Box/%1", true, "", false).error().Reason,
            "bad-pane");
  EXPECT_EQ(here.adopter->AdoptRemote(by, lead, "desk/%1", true, "", false).error().Msg,
            "desk is this machine: adopt %1");
  const std::string shell = box.agent();
  box.agents.erase(shell);
  auto notAgent = here.adopter->AdoptRemote(by, lead, "box/" + shell, true, "", false);
  EXPECT_EQ(notAgent.error().Reason, "child-not-agent");
  EXPECT_EQ(notAgent.error().Msg, "box: " + shell + " runs no coding agent qv knows");
  EXPECT_EQ(here.adopter->Reparent(base::Background(), "r-00000001", child, "x").error().Reason,
            "bad-pane");
  calls.clear();

  auto res = here.adopter->AdoptRemote(by, lead, child, true, "reads\tlogs", true);
  ASSERT_TRUE(res) << res.error().Msg;
  const std::string run = res->Run;
  ASSERT_EQ(calls.size(), 1u);
  json sent = json::parse(calls[0].substr(calls[0].find('{')));
  EXPECT_EQ(sent, (json{{"parent", "desk/" + lead},
                        {"run", run},
                        {"parentName", "lead"},
                        {"parentMachine", "Desk"},
                        {"tell", true},
                        {"about", "reads\tlogs"},
                        {"noBrief", true}}));
  EXPECT_EQ(res->About, "reads logs");
  EXPECT_EQ(res->BriefState, "skipped");
  EXPECT_EQ((*res->Told)[child], "ok");
  EXPECT_EQ((*res->Told)[lead], "ok");
  EXPECT_EQ(box.typed, std::vector<std::string>{
                           scout + " [qv] You are now a worker of the agent lead (desk/" + lead +
                           ") on the machine Desk. Keep what you know. When it gives you a task "
                           "and you have done it, run: qv worker done --summary \"<what you did, "
                           "and how you checked it>\". The guide: qv skills get worker. Nothing "
                           "to do now."});
  EXPECT_EQ(box.opt(scout, "@qv-parent"), "desk/" + lead);
  EXPECT_EQ(box.opt(scout, "@qv-adopted"), "1");
  Worker w = *Load(run)->worker(child);
  EXPECT_EQ(w.Machine, "box");
  EXPECT_EQ(w.Parent, lead);
  EXPECT_EQ(w.Key, box.opt(scout, "@qv-key"));
  EXPECT_EQ(w.ParentKey, here.opt(lead, "@qv-key"));
  EXPECT_EQ(ReadEvents(run).back().Machine, "box");
  {
    base::testing::ScopedEnv there{"QUORVEL_HOME", box.home.path()};
    orch::Run theirs = *Load(run);
    EXPECT_EQ(theirs.Coordinator, "desk/" + lead);
    EXPECT_EQ(theirs.Workers.at(0).ID, scout);
    EXPECT_EQ(ReadEvents(run).back().By, "desk");
  }

  // The coordinator moves to another pane here: box moves the worker
  // under it without letting go, and the record follows.
  const std::string next = here.agent();
  ASSERT_TRUE(here.tmux({"set-option", "-p", "-t", next, "@qv-run", run}));
  calls.clear();
  ASSERT_TRUE(here.adopter->Reparent(base::Background(), run, child, next));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find("\"tell\":false"), std::string::npos) << calls[0];
  EXPECT_EQ(box.opt(scout, "@qv-parent"), "desk/" + next);
  EXPECT_EQ(Load(run)->worker(child)->Parent, next);
  EXPECT_EQ(Load(run)->worker(child)->ParentKey, here.opt(next, "@qv-key"));
  {
    base::testing::ScopedEnv there{"QUORVEL_HOME", box.home.path()};
    EXPECT_EQ(Load(run)->Coordinator, "desk/" + next);
  }

  // A pane of a run of its own finds it taken while its holder is here.
  const std::string other = here.agent();
  calls.clear();
  auto taken = here.adopter->AdoptRemote(by, other, child, false, "", false);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().Status, 409);
  EXPECT_EQ(taken.error().Msg,
            "box: " + scout + " is already a worker of desk/" + next + ": release it first");
  // Its word from the other machine, and the kind it is told apart by here.
  EXPECT_EQ(taken.error().Reason, "taken");
  EXPECT_TRUE(taken.error().is(base::ErrorKind::Conflict));
  ASSERT_EQ(calls.size(), 2u);  // the adopt, then the worker read back
  EXPECT_TRUE(calls[1].starts_with("GET /api/orch/workers/%25")) << calls[1];

  // Once its holder left the run, the pane is stale there: released, then
  // adopted again, with a record of its own in the new run.
  ASSERT_TRUE(here.tmux({"set-option", "-pu", "-t", next, "@qv-run"}));
  calls.clear();
  auto over = here.adopter->AdoptRemote(by, other, child, false, "", false);
  ASSERT_TRUE(over) << over.error().Msg;
  EXPECT_EQ(calls.size(), 4u);
  EXPECT_FALSE(over->Told);
  EXPECT_EQ(box.opt(scout, "@qv-parent"), "desk/" + other);
  EXPECT_EQ(Load(over->Run)->worker(child)->Parent, other);

  // The release: box lets go and tells its pane; here tells the parent.
  box.typed.clear();
  here.typed.clear();
  auto freed = here.adopter->ReleaseRemote(by, child, true);
  ASSERT_TRUE(freed) << freed.error().Msg;
  EXPECT_EQ(freed->Parent, other);
  EXPECT_EQ(*freed->Told, (std::map<std::string, std::string>{{child, "ok"}, {other, "ok"}}));
  EXPECT_EQ(here.typed, std::vector<std::string>{other + " [qv] " + child + " (\"" + freed->Name +
                                                 "\", on box) "
                                                 "is no longer your worker: do not send it work. "
                                                 "Nothing to do now."});
  EXPECT_EQ(box.opt(scout, "@qv-parent"), "");
  EXPECT_EQ(Load(over->Run)->worker(child), nullptr);
  EXPECT_EQ(ReadEvents(over->Run).back().Kind, "release");
  EXPECT_EQ(ReadEvents(over->Run).back().WasParent, other);
  // Nothing is held there any more.
  EXPECT_EQ(here.adopter->ReleaseRemote(by, child, false).error().Reason, "not-remote-worker");
}

TEST_F(AcrossMachines, TheAdoptRouteThere) {
  const std::string scout = box.agent();
  struct Case {
    json body;
    int status;
    std::string reason;
  } cases[] = {
      {json::array(), 400, ""},
      {{{"parent", "desk/%1"}, {"run", "r-00000001"}, {"tell", "no"}}, 400, ""},
      {{{"parent", "%1"}, {"run", "r-00000001"}}, 400, "bad-pane"},
      {{{"parent", "desk/%1"}, {"run", "r-1"}}, 400, "bad-run"},
      {{{"parent", "desk/%1"}, {"run", "r-00000001"}, {"depth", 4}}, 409, "too-deep"},
  };
  base::testing::ScopedEnv there{"QUORVEL_HOME", box.home.path()};
  for (const auto& c : cases) {
    api::Request r;
    r.method = "POST";
    r.path = "/api/orch/workers/" + scout + "/adopt";
    r.body = c.body.dump();
    r.headers.set("X-Qv-From", "desk");
    api::BufferedWriter w;
    ASSERT_TRUE(box.adopter->hosting().Serve(w, r));
    EXPECT_EQ(w.status(), c.status) << c.body << w.body();
    EXPECT_EQ(json::parse(w.body()).value("reason", ""), c.reason) << c.body;
  }
  EXPECT_EQ(box.opt(scout, "@qv-role"), "");
  // A second adopt by the same parent and run changes only the about line.
  auto first =
      box.adopter->adoptFor(by, scout, {.Parent = "desk/%1", .Run = "r-00000001", .Tell = false});
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->Told);
  auto again = box.adopter->adoptFor(
      by, scout, {.Parent = "desk/%1", .Run = "r-00000001", .Tell = true, .About = "tests"});
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Told);
  EXPECT_EQ(box.opt(scout, "@qv-about"), "tests");
  EXPECT_EQ(Load("r-00000001")->Workers.size(), 1u);
  EXPECT_EQ(ReadEvents("r-00000001").size(), 1u);
}

}  // namespace
}  // namespace qv::orch
