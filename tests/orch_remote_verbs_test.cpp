// Workers on another machine of the account, from the orchestration verbs:
// qv in a pane of share A or B asks the account for the machine and opens
// its share through the fake relay (tests/remote_fixture.h); B takes workers
// from other machines only while `orch accept-remote` is on.
#include <gtest/gtest.h>

#include "base/testing/testing.h"
#include "orch_verbs_fixture.h"
#include "remote_fixture.h"

namespace {

using json = nlohmann::json;
using qv::testing::TwoShares;

class OrchRemote : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s = new TwoShares(); }
  static void TearDownTestSuite() {
    delete s;
    s = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s->a && s->a->port > 0 && s->b && s->b->port > 0 && !s->slugB.empty());
  }

  // qv on A (or B) as if typed in a pane of that share's tmux server.
  base::RunResult inPane(bool onB, std::vector<std::string> args) {
    const qv::testing::ShareProcess& share = onB ? *s->b : *s->a;
    auto v = json::parse(
        s->call(share, onB ? TwoShares::kTokenB : TwoShares::kTokenA, "GET", "/api/version").second,
        nullptr, false);
    std::string pane =
        share.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "=main:", "sleep 600"});
    while (!pane.empty() && pane.back() == '\n') pane.pop_back();
    return s->qv(std::move(args),
                 {"TMUX=" + v.value("muxSocket", "") + ",1,0", "TMUX_PANE=" + pane}, onB);
  }
  base::RunResult onB(std::vector<std::string> args) { return s->qv(std::move(args), {}, true); }

  static TwoShares* s;
};
TwoShares* OrchRemote::s = nullptr;

// A is signed in but not on the account (it has no tunnel, so no address
// there); B is, behind the fake relay.
TEST_F(OrchRemote, StartsOnOtherMachinesAskTheAccountAndTheOtherMachineTakesWorkersOnlyWhenOn) {
  const std::string task = (s->user / "task.md");
  ASSERT_TRUE(base::write_file(task, "Check the other box\n", 0600));
  struct Case {
    bool onB;
    std::string machine, error;
  };
  const std::vector<Case> cases = {
      {false, "box-b", "this machine's qv has no address on the account: qv login, then qv"},
      {false, "nowhere", "nowhere: no machine of that name on this account (qv machines)"},
      {true, "BOX-B", "BOX-B is this machine: leave out --machine"},
      {true, "desk-a", "desk-a: no machine of that name on this account (qv machines)"},
  };
  for (const auto& c : cases) {
    auto got = inPane(c.onB, {"worker", "start", "--agent", "claude", "--task", task, "--machine",
                              c.machine, "--json"});
    json a = json::parse(got.out, nullptr, false);
    EXPECT_EQ(got.exit_code, 1) << got.out << got.err;
    EXPECT_EQ(a.value("error", ""), c.error) << got.out << got.err;
    EXPECT_EQ(a.value("stage", ""), "open") << got.out;
    EXPECT_EQ(a.value("machine", ""), c.machine) << got.out;
  }

  const std::string off =
      "  this machine does not take workers from other machines (qv orch accept-remote on)\n";
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::vector<Step> steps = {
      {{"orch", "accept-remote"}, 0, off, ""},
      {{"orch", "accept-remote", "on"},
       0,
       "  this machine takes workers from the account's other machines (qv orch accept-remote "
       "off stops it)\n",
       ""},
      {{"--json", "orch", "accept-remote", "status"},
       0,
       "{\n  \"acceptRemote\": true,\n  \"ok\": true\n}\n",
       ""},
      {{"orch", "accept-remote", "maybe"}, 1, "", "  qv orch accept-remote on|off|status\n"},
      {{"orch", "accept-remote", "off"}, 0, off, ""},
  };
  for (const auto& st : steps) {
    auto got = onB(st.args);
    EXPECT_EQ(got.exit_code, st.status) << got.out << got.err;
    EXPECT_EQ(got.out, st.out);
    EXPECT_EQ(got.err, st.err);
  }
  EXPECT_FALSE(base::exists(s->dataB / "orch/accept-remote"));
}

}  // namespace

// Stop, adopt and own of a worker on another machine: the machine is the
// account's, owned paths are set only where a worker runs, and a stop goes
// to that machine without the checks made here.
TEST_F(OrchRemote, StopAdoptAndOwnOfAWorkerElsewhere) {
  const std::string onB = s->slugB + "/%1";
  struct Case {
    std::vector<std::string> args;
    std::string error;   // the answer's error begins so
    std::string answer;  // and the answer's line is, the worker named and the error as T
  };
  const std::string named = R"({"error":T,"id":"<worker>","ok":false})";
  const std::vector<Case> cases = {
      {{"worker", "adopt", "box-b/%1", "--owns", "src/**"},
       "--owns is for workers on this machine",
       named},
      {{"worker", "adopt", "nowhere/%1"},
       "nowhere: no machine of that name on this account (qv machines)",
       R"({"error":T,"ok":false})"},
      {{"worker", "own", "box-b/%1", "src/**"},
       onB + " is on another machine: what it may change is set there",
       named},
      {{"worker", "stop", "box-b/%1", "--yes"},
       "not stopped (403 <nil> this machine does not take workers from other machines: qv orch "
       "accept-remote on)",
       named},
      // The share here refuses: the calling pane runs no agent to direct it.
      {{"worker", "adopt", "box-b/%1", "--role", "x"},
       "not done (409 <nil>): %",
       R"({"error":T,"ok":false,"result":{"error":T,"reason":"parent-not-agent"}})"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.push_back("--json");
    auto got = inPane(false, args);
    json a = json::parse(got.out, nullptr, false);
    EXPECT_EQ(got.exit_code, 1) << got.out << got.err;
    EXPECT_TRUE(a.value("error", "").starts_with(c.error)) << got.out << got.err;
    EXPECT_EQ(qv::testing::OrchVerbs::pinned(got.out, {{onB, "worker"}}, {"error"}),
              c.answer + "\n");
  }
}
