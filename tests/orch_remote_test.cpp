// Workers on another machine of the account, end to end: two real shares
// signed in to one fake account, each reached through a fake relay of its
// own (tests/remote_fixture.h), with stand-in Claude agents. A worker is
// started on B, read, messaged and stopped as A's verbs do it (the remote
// client, as A); then A's coordinator adopts an agent of B through A's own
// adopt route, takes it over from a pane that let it go, and releases it.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/testing/eventually.h"
#include "qv/account/control.h"
#include "qv/remote/remote.h"
#include "tests/remote_fixture.h"

namespace {

using json = nlohmann::json;
using base::testing::eventually;
using base::testing::program;
using qv::testing::TwoShares;
using namespace std::chrono_literals;

// A folder whose "claude" runs the stand-in, first on both shares' PATH so
// that a worker started with the agent "claude" runs it. What is typed into
// it beginning with "[qv]" lands in <its share's home>/typed-<pane number>.
struct StandIn {
  base::testing::TempDir dir;
  StandIn() {
    EXPECT_TRUE(base::write_file(dir / "claude",
                                 "#!/bin/sh\nexec env QV_BIN=" + program("qv-dev") +
                                     " FAKE_CLAUDE_TYPED=\"$QUORVEL_HOME/typed-${TMUX_PANE#%}\" " +
                                     base::testing::source_dir() + "/tests/fakes/claude \"$@\"\n",
                                 0755));
  }
  std::string path() const { return "PATH=" + dir.path() + ":" + std::getenv("PATH"); }
};

class OrchRemote : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    standIn = new StandIn();
    s = new TwoShares({.tunnelA = true, .env = {standIn->path()}});
  }
  static void TearDownTestSuite() {
    delete s;
    s = nullptr;
    delete standIn;
    standIn = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(s->a && s->b && !s->slugA.empty() && !s->slugB.empty()); }

  // A stand-in agent in a new window of the share's server; its pane, once
  // its share's watcher knows it as claude.
  std::string agent(qv::testing::ShareProcess& share, const char* token, const std::string& name) {
    std::string id = share.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", name, "-t",
                                 "=main:", "exec " + standIn->dir.path() + "/claude"});
    id.erase(id.find_last_not_of('\n') + 1);
    EXPECT_TRUE(eventually(
        [&] {
          json a = json::parse(s->call(share, token, "GET", "/api/agents").second, nullptr, false);
          if (!a.is_object() || !a["panes"].is_array()) return false;
          for (const auto& p : a["panes"])
            if (p["id"] == id && p.value("agent", "") == "claude" && p.value("state", "") == "idle")
              return true;
          return false;
        },
        40s))
        << id;
    return id;
  }
  std::string optOn(qv::testing::ShareProcess& share, const std::string& pane,
                    const std::string& name) {
    std::string v = share.tmux({"show-options", "-pqv", "-t", pane, name});
    return v.erase(v.find_last_not_of('\n') + 1);
  }
  static json record(const base::testing::TempDir& home, const std::string& run) {
    return json::parse(base::read_file(home / ("orch/" + run + "/run.json")).value_or(""), nullptr,
                       false);
  }
  static std::vector<json> events(const base::testing::TempDir& home, const std::string& run) {
    std::vector<json> out;
    std::string text = base::read_file(home / ("orch/" + run + "/events.jsonl")).value_or("");
    size_t from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
      out.push_back(json::parse(text.substr(from, nl - from), nullptr, false));
    return out;
  }
  // Whether the stand-in in the pane took the line (with its "[qv]"); the
  // lines it took when not.
  static ::testing::AssertionResult took(const base::testing::TempDir& home,
                                         const std::string& pane, const std::string& line) {
    std::string text;
    if (eventually([&] {
          text = base::read_file(home / ("typed-" + pane.substr(1))).value_or("");
          return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "took:\n" << text;
  }
  // A POST to A's own share with its token.
  std::pair<int, json> onA(const std::string& path, const json& body) {
    auto [status, text] = s->call(*s->a, TwoShares::kTokenA, "POST", path, body.dump());
    return {status, json::parse(text, nullptr, false)};
  }

  static StandIn* standIn;
  static TwoShares* s;
};
StandIn* OrchRemote::standIn = nullptr;
TwoShares* OrchRemote::s = nullptr;

TEST_F(OrchRemote, StartReadSendAndStopAsTheOtherMachine) {
  ASSERT_TRUE(base::make_dirs(s->dataB / "orch", 0700));
  ASSERT_TRUE(base::write_file(s->dataB / "orch/accept-remote", "on\n", 0600));
  // The client A's verbs use: opened through the control plane as A.
  base::testing::ScopedEnv home{"QUORVEL_HOME", s->dataA.path()},
      control{"QUORVEL_CONTROL", s->cp.address()}, issuer{"QUORVEL_ISSUER", s->idp.issuer()},
      caFile{"QUORVEL_CA_FILE", s->ca.ca_file()};
  std::optional<qv::account::Machine> b;
  for (const auto& m : s->cp.machines())
    if (m.value("slug", "") == s->slugB) b = qv::account::decodeMachine(m).value();
  ASSERT_TRUE(b);
  auto client = qv::remote::Open(base::Background(), s->slugA, *b);
  ASSERT_TRUE(client) << client.error().text();

  base::testing::TempDir work;
  const std::string parent = s->slugA + "/%7";
  json started;
  auto r = (*client)->Post(base::Background(), "/api/orch/workers",
                           {{"agent", "claude"},
                            {"task", "Count the lines\nand say how many"},
                            {"parent", parent},
                            {"run", "r-0000beef"},
                            {"cwd", work.path()}},
                           &started);
  ASSERT_EQ(r.status, 200) << started;
  ASSERT_EQ(started["stage"], "deliver");
  EXPECT_EQ(started["name"], "count-the-lines");
  const std::string pane = started["id"];
  const std::string path = "/api/orch/workers/%25" + pane.substr(1);
  EXPECT_EQ(optOn(*s->b, pane, "@qv-parent"), parent);
  EXPECT_EQ(record(s->dataB, "r-0000beef")["coordinator"], parent);

  json read;
  ASSERT_TRUE(eventually(
      [&] {
        (*client)->Get(base::Background(), path, &read);
        // "start" once typed; "started" once the stand-in's turn was seen.
        std::string stage = read.value("stage", "");
        return stage == "start" || stage == "started";
      },
      90s))
      << read << s->b->tmux({"capture-pane", "-p", "-t", pane});
  EXPECT_EQ(read["parent"], parent);
  EXPECT_EQ(read["agent"], "claude");
  EXPECT_EQ(read["task"], "Count the lines");

  json sent;
  ASSERT_TRUE(eventually(
      [&] {
        auto got = (*client)->Post(base::Background(), path + "/send",
                                   {{"text", "[qv] also count the words"}}, &sent);
        return got.status == 200;
      },
      60s))
      << sent;
  EXPECT_EQ(sent["id"], pane);
  EXPECT_NE(optOn(*s->b, pane, "@qv-sent"), "");
  EXPECT_TRUE(took(s->dataB, pane, "[qv] also count the words"));

  json stopped;
  ASSERT_EQ((*client)->Post(base::Background(), path + "/stop", json::object(), &stopped).status,
            200)
      << stopped;
  json gone;
  ASSERT_EQ((*client)->Get(base::Background(), path, &gone).status, 200);
  EXPECT_EQ(gone["exited"], true) << gone;
}

TEST_F(OrchRemote, AdoptTakeOverAndReleaseThroughTheCoordinatorsShare) {
  const std::string coord = agent(*s->a, TwoShares::kTokenA, "lead");
  const std::string theirs = agent(*s->b, TwoShares::kTokenB, "scout");
  const std::string child = s->slugB + "/" + theirs;

  // Not while B does not take workers.
  (void)::unlink((s->dataB / "orch/accept-remote").c_str());
  auto [refused, why] = onA("/api/orch/adopt", {{"parent", coord}, {"child", child}});
  EXPECT_EQ(refused, 403) << why;
  EXPECT_EQ(why["reason"], "not-accepting");
  EXPECT_EQ(why["error"], s->slugB +
                              " does not take workers from other machines. On it: qv orch "
                              "accept-remote on");
  ASSERT_TRUE(base::make_dirs(s->dataB / "orch", 0700));
  ASSERT_TRUE(base::write_file(s->dataB / "orch/accept-remote", "on\n", 0600));

  // Refusals made here, before B is asked.
  struct Bad {
    json body;
    int status;
    std::string reason;
  } bad[] = {
      {{{"parent", coord}, {"child", "Box/%1"}}, 400, "bad-pane"},
      {{{"parent", coord}, {"child", s->slugA + "/%1"}}, 400, "same-machine"},
      {{{"parent", "%999"}, {"child", child}}, 404, "gone"},
  };
  for (const auto& c : bad) {
    auto [status, body] = onA("/api/orch/adopt", c.body);
    EXPECT_EQ(status, c.status) << c.body << body;
    EXPECT_EQ(body["reason"], c.reason) << c.body;
  }

  // The adoption: B tags its pane for A's coordinator, both sides record
  // it, and both agents are told.
  auto [ok, adopted] =
      onA("/api/orch/adopt",
          {{"parent", coord}, {"child", child}, {"about", "reads the logs"}, {"by", coord}});
  ASSERT_EQ(ok, 200) << adopted;
  const std::string run = adopted["run"];
  EXPECT_EQ(adopted["child"], child);
  EXPECT_EQ(adopted["parent"], coord);
  EXPECT_EQ(adopted["name"], "scout");
  EXPECT_EQ(adopted["about"], "reads the logs");
  EXPECT_TRUE(adopted["told"].contains(child)) << adopted;
  EXPECT_TRUE(adopted["told"].contains(coord)) << adopted;
  EXPECT_EQ(optOn(*s->b, theirs, "@qv-parent"), s->slugA + "/" + coord);
  EXPECT_EQ(optOn(*s->b, theirs, "@qv-role"), "worker");
  EXPECT_EQ(optOn(*s->b, theirs, "@qv-run"), run);
  EXPECT_EQ(optOn(*s->b, theirs, "@qv-about"), "reads the logs");
  EXPECT_EQ(optOn(*s->a, coord, "@qv-role"), "coordinator");
  json mine = record(s->dataA, run);
  ASSERT_EQ(mine["workers"].size(), 1u) << mine;
  EXPECT_EQ(mine["workers"][0]["id"], child);
  EXPECT_EQ(mine["workers"][0]["machine"], s->slugB);
  EXPECT_EQ(mine["workers"][0]["parent"], coord);
  EXPECT_EQ(mine["workers"][0]["key"], optOn(*s->b, theirs, "@qv-key"));
  EXPECT_EQ(mine["workers"][0]["adopted"], true);
  json theirRun = record(s->dataB, run);
  EXPECT_EQ(theirRun["coordinator"], s->slugA + "/" + coord);
  EXPECT_EQ(theirRun["workers"][0]["id"], theirs);
  auto hereEvents = events(s->dataA, run);
  ASSERT_EQ(hereEvents.size(), 1u);
  EXPECT_EQ(hereEvents[0]["kind"], "adopt");
  EXPECT_EQ(hereEvents[0]["machine"], s->slugB);
  EXPECT_EQ(hereEvents[0]["from"], coord);
  auto thereEvents = events(s->dataB, run);
  ASSERT_EQ(thereEvents.size(), 1u);
  EXPECT_EQ(thereEvents[0]["by"], s->slugA) << thereEvents[0];
  EXPECT_EQ(thereEvents[0]["parent"], s->slugA + "/" + coord);
  EXPECT_TRUE(
      took(s->dataB, theirs,
           "[qv] You are now a worker of the agent " + s->slugA + "/" + coord +
               " on the machine desk-a. Keep what you know. When it gives you a task and you "
               "have done it, run: qv worker done --summary \"<what you did, and how you "
               "checked it>\". The guide: qv skills get worker. Nothing to do now."));
  EXPECT_TRUE(
      took(s->dataA, coord,
           "[qv] The agent \"scout\" in pane " + theirs + " on the machine " + s->slugB +
               " is now your worker, with its own conversation so far. Give it work: qv worker "
               "send " +
               child + " \"<task>\". Its answer: qv worker read " + child +
               ". Wait for it: qv worker wait " + child +
               ". It is asked for a brief of what it has done, once its turn ends: qv worker "
               "wait " +
               child + " --brief. Nothing to do now unless the user asked for it."));

  // A second coordinator here finds it taken while the first still holds it.
  const std::string other = agent(*s->a, TwoShares::kTokenA, "other");
  auto [taken, takenWhy] =
      onA("/api/orch/adopt", {{"parent", other}, {"child", child}, {"tell", false}});
  EXPECT_EQ(taken, 409) << takenWhy;
  EXPECT_EQ(takenWhy["reason"], "taken");
  EXPECT_EQ(optOn(*s->b, theirs, "@qv-parent"), s->slugA + "/" + coord);

  // Once the first is gone without letting go, the second takes it over:
  // B frees the pane and tags it for the new parent.
  s->a->tmux({"kill-pane", "-t", coord});
  auto [over, overBody] =
      onA("/api/orch/adopt", {{"parent", other}, {"child", child}, {"tell", false}});
  ASSERT_EQ(over, 200) << overBody;
  EXPECT_EQ(overBody["told"], nullptr);
  EXPECT_EQ(optOn(*s->b, theirs, "@qv-parent"), s->slugA + "/" + other);
  const std::string run2 = overBody["run"];
  EXPECT_NE(run2, run);
  EXPECT_EQ(record(s->dataA, run2)["workers"][0]["id"], child);

  // The release: B's tags go, A's record and the coordinator role with it.
  auto [freed, freedBody] = onA("/api/orch/release", {{"pane", child}, {"tell", false}});
  ASSERT_EQ(freed, 200) << freedBody;
  EXPECT_EQ(freedBody["parent"], other);
  EXPECT_EQ(freedBody["name"], "scout");
  EXPECT_EQ(optOn(*s->b, theirs, "@qv-parent"), "");
  EXPECT_EQ(optOn(*s->b, theirs, "@qv-role"), "");
  EXPECT_TRUE(record(s->dataA, run2)["workers"].empty()) << record(s->dataA, run2);
  EXPECT_EQ(optOn(*s->a, other, "@qv-role"), "");
  auto last = events(s->dataA, run2);
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back()["kind"], "release");
  EXPECT_EQ(last.back()["wasParent"], other);
  // B no longer holds it for A: a second release is refused there.
  auto [again, againBody] = onA("/api/orch/release", {{"pane", child}, {"tell", false}});
  EXPECT_EQ(again, 404) << againBody;
  EXPECT_EQ(againBody["reason"], "not-remote-worker");
}

}  // namespace
