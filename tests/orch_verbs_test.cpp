// The orchestration verbs and their shared operations on a real share:
// dispatch and help, where a verb may run, the run a coordinating pane
// makes, bringing an archived run back, and the pane-option operations
// against the share's own tmux server.
#include <gtest/gtest.h>

#include "base/regex_instances.h"
#include "base/testing/testing.h"
#include "orch_verbs_fixture.h"
#include "qv/cli/orch/ops.h"
#include "qv/orch/archive.h"
#include "qv/orch/ids.h"
#include "qv/orch/store.h"

namespace {

using base::testing::ScopedEnv;
using qv::testing::json;

// Each TEST_F builds its own object, so every test has its own share and scratch folder, and run
// numbers from 1.
class OrchVerbsTest : public qv::testing::OrchVerbs {};

TEST_F(OrchVerbsTest, DispatchAnswersHelpAndUnknownWords) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // found in standard output / standard error
  };
  // An unknown word gets the same heading as help, but with status 1. fan is a known verb, so it
  // gets as far as the pane check, which fails because qvOutside unsets TMUX and TMUX_PANE.
  const std::vector<Case> cases = {
      {{"worker"}, 0, "qv orchestration -- agents handing work to other agents in tmux", ""},
      {{"orch"}, 0, "qv orchestration --", ""},
      {{"worker", "bogus"}, 1, "qv orchestration --", ""},
      {{"orch", "bogus"}, 1, "qv orchestration --", ""},
      {{"worker", "fan"}, 1, "", "run this inside a tmux pane"},
      {{"worker", "--help"}, 0, "  qv worker adopt", ""},
  };
  for (const auto& c : cases) {
    auto r = qvOutside(c.args);
    std::string label = ::testing::PrintToString(c.args) + "\n" + r.all();
    EXPECT_EQ(r.status, c.status) << label;
    // An empty expected string is found at position 0 in any text, so it checks nothing; it does
    // not ask for empty output.
    EXPECT_NE(r.out.find(c.out), std::string::npos) << label;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << label;
  }
}

TEST_F(OrchVerbsTest, VerbsRunOnlyInAPaneOfTheSharesServerWithALiveShare) {
  base::testing::TempDir emptyHome;
  const std::string other = scratch / "other-server";
  struct Case {
    std::string name;
    std::vector<std::string> env;
    std::string error;
  };
  // Each case breaks one condition. With TMUX_PANE alone, qvOutside still unsets TMUX. "no share"
  // names the real socket but a home where nothing is shared, so the home is what fails; the last
  // case keeps the share's home and names a socket path that is not the share's.
  const std::vector<Case> cases = {
      {"outside a pane", {}, "run this inside a tmux pane of a session qv shares"},
      {"TMUX_PANE without TMUX", {"TMUX_PANE=%0"}, "run this inside a tmux pane"},
      {"no share",
       {"TMUX=" + socket() + ",1,0", "TMUX_PANE=%0", "QUORVEL_HOME=" + emptyHome.path()},
       "not sharing \u2014 run qv first"},
      {"a pane of another tmux server",
       {"TMUX=" + other + ",1,0", "TMUX_PANE=%0"},
       "this pane belongs to another tmux server"},
  };
  for (const auto& c : cases) {
    for (bool asJSON : {false, true}) {
      std::vector<std::string> args = {"orch", "start"};
      if (asJSON) args.insert(args.begin(), "--json");
      auto r = qvOutside(args, c.env);
      std::string label = c.name + (asJSON ? " (json)\n" : "\n") + r.all();
      EXPECT_EQ(r.status, 1) << label;
      if (asJSON) {
        EXPECT_EQ(r.err, "") << label;
        // With --json an error is still one line on standard output, so a caller can parse it
        // without looking at standard error.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << label;
        json a = r.answer();
        EXPECT_EQ(a["ok"], false) << label;
        EXPECT_NE(a.value("error", "").find(c.error), std::string::npos) << label;
      } else {
        EXPECT_EQ(r.out, "") << label;
        // The share's state in the words every verb says it in.
        EXPECT_TRUE(r.err.starts_with("  " + c.error) || r.err == c.error + "\n") << label;
      }
    }
  }
  EXPECT_EQ(orchFiles().find("run.json"), std::string::npos) << "nothing made a run";
}

TEST_F(OrchVerbsTest, OrchStartMakesOneRunPerPaneAndKeepsTheFirstObjective) {
  const std::string lead = caller("lead");
  // The characters < > and & mean something to a shell and are often escaped in JSON; the record
  // below must hold them unchanged.
  auto first = qv(lead, {"orch", "start", "--objective", "ship the <fix> & test", "--json"});
  ASSERT_EQ(first.status, 0) << first.all();
  json a = first.answer();
  const std::string run = a.value("run", "");
  EXPECT_TRUE(std::regex_match(run, std::regex("r-[0-9a-f]{8}"))) << first.all();
  // Compares the whole object, so an added or missing key fails too.
  EXPECT_EQ(a, json({{"ok", true}, {"run", run}, {"coordinator", lead}, {"session", "default"}}));
  EXPECT_EQ(opt(lead, "@qv-run"), run);
  EXPECT_EQ(opt(lead, "@qv-role"), "coordinator");
  const std::string key = opt(lead, "@qv-key");
  EXPECT_TRUE(std::regex_match(key, std::regex("k-[0-9a-f]{12}"))) << key;
  json rec = record(run);
  EXPECT_EQ(rec["objective"], "ship the <fix> & test");
  EXPECT_EQ(rec["coordinator"], lead);
  EXPECT_EQ(rec["coordinatorKey"], key);
  EXPECT_EQ(rec["coordinatorLive"], true);
  EXPECT_EQ(rec["session"], "default");

  // Again in the same pane: the same run, its objective kept; plain text.
  auto again = qv(lead, {"orch", "start", "--objective", "something else"});
  EXPECT_EQ(again.status, 0) << again.all();
  EXPECT_EQ(again.out, "  run " + run + ", coordinator " + lead + " in default\n");
  EXPECT_EQ(record(run)["objective"], "ship the <fix> & test");
  // A new key here would leave the pane and the record's coordinatorKey, checked above, naming
  // different keys.
  EXPECT_EQ(opt(lead, "@qv-key"), key);

  // A run made without an objective takes the first one given later.
  const std::string plain = caller("plain");
  auto bare = qv(plain, {"orch", "start", "--json"});
  ASSERT_EQ(bare.status, 0) << bare.all();
  const std::string bareRun = bare.answer().value("run", "");
  EXPECT_NE(bareRun, run);
  EXPECT_TRUE(record(bareRun).value("objective", "").empty());
  ASSERT_EQ(qv(plain, {"orch", "start", "--objective", "late goal"}).status, 0);
  EXPECT_EQ(record(bareRun)["objective"], "late goal");

  // A pane that has a role already but whose run does not load gets a new
  // record and keeps its options.
  const std::string stray = caller("stray");
  setOpt(stray, "@qv-role", "worker");
  // The id has the right form, but no run was saved under it, so it cannot load.
  setOpt(stray, "@qv-run", "r-0badf00d");
  auto made = qv(stray, {"orch", "start", "--json"});
  ASSERT_EQ(made.status, 0) << made.all();
  const std::string madeRun = made.answer().value("run", "");
  EXPECT_NE(madeRun, "r-0badf00d");
  EXPECT_TRUE(record(madeRun).is_object());
  // The pane goes on naming the run that does not load, so the new run's id is taken from the
  // answer and not from the option.
  EXPECT_EQ(opt(stray, "@qv-run"), "r-0badf00d");
  EXPECT_EQ(opt(stray, "@qv-role"), "worker");
}

TEST_F(OrchVerbsTest, OrchUnarchiveBringsAnArchivedRunBack) {
  // Save, Archive and Load run in this process, so they need the share's home to work on the same
  // store as the qv in the pane.
  ScopedEnv home{"QUORVEL_HOME", share.home.path()};
  qv::orch::Run r{.ID = "r-0000a1c0", .Objective = "old work", .Created = qv::orch::Now()};
  ASSERT_TRUE(r.Save());
  ASSERT_TRUE(qv::orch::Archive(r.ID, "done with it"));
  const std::string lead = caller("lead");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;  // standard output when it succeeds, else the error
  };
  // The order matters, as the cases share one store: the fourth brings the run back, so the fifth,
  // with the same arguments, must find nothing archived. r-0000beef has the form of an id but was
  // never saved, while "nonsense" fails on its form and gets the longer message.
  const std::vector<Case> cases = {
      {{"orch", "unarchive"}, 1, "qv orch unarchive <run>"},
      {{"orch", "unarchive", "r-0000beef"}, 1, "r-0000beef is not archived"},
      {{"orch", "unarchive", "nonsense"},
       1,
       "nonsense is not archived: a run id is r- and 8 hex digits"},
      {{"orch", "unarchive", r.ID},
       0,
       "  r-0000a1c0 is back: qv finds its agents by their keys within a few seconds (qv orch "
       "status)\n"},
      {{"orch", "unarchive", r.ID}, 1, "r-0000a1c0 is not archived"},
  };
  for (const auto& c : cases) {
    auto got = qv(lead, c.args);
    std::string label = ::testing::PrintToString(c.args) + "\n" + got.all();
    EXPECT_EQ(got.status, c.status) << label;
    // Both outputs are compared whole. An error is listed without its two leading spaces and
    // newline, which are added here; a success is listed exactly as printed.
    EXPECT_EQ(c.status == 0 ? got.out : got.err, c.status == 0 ? c.text : "  " + c.text + "\n")
        << label;
  }
  auto back = qv::orch::Load(r.ID);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Objective, "old work");
  EXPECT_EQ(back->Retired, 0);
}

// The operations over tmux, called here against the share's own server.
TEST_F(OrchVerbsTest, PaneOperationsReadAndWriteTheSharesPanes) {
  const std::string a = caller("a");
  const std::string b = caller("b");
  // The operations run in this process, outside any pane, so TMUX has to point them at the share's
  // server.
  ScopedEnv tmux{"TMUX", socket() + ",1,0"};
  ScopedEnv home{"QUORVEL_HOME", share.home.path()};
  // Levels left over from the environment the tests run in would otherwise be able to change the
  // depths expected below.
  ScopedEnv depth{"QV_DEPTH", std::nullopt};
  ScopedEnv chain{"QV_CHAIN", std::nullopt};
  using namespace qv::cli;

  // Three strings set only the first pair.
  ASSERT_TRUE(setPaneOpts(a, {"@qv-name", "  alpha ", "@qv-about"}));
  // The value was set as "  alpha ", so the spaces around it are gone by the time it is read.
  EXPECT_EQ(paneOpt(a, "@qv-name"), "alpha");
  EXPECT_EQ(paneOpt(a, "@qv-about"), "");
  // Reading from a pane that does not exist gives the same empty string as an option that is not
  // set; only writing reports an error.
  EXPECT_EQ(paneOpt("%99999", "@qv-name"), "");
  auto bad = setPaneOpts("%99999", {"@qv-name", "x"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("set @qv-name on %99999: ")) << bad.error().text();

  // "a" is the name of a window made above, and tmux itself would accept it as a target. Only a
  // pane id may count as alive, so a name or an empty string must give false.
  for (auto [id, alive] : std::vector<std::pair<std::string, bool>>{
           {a, true}, {"%99999", false}, {"a", false}, {"", false}})
    EXPECT_EQ(paneAlive(id), alive) << id;
  EXPECT_EQ(baseSession(a), "default");
  EXPECT_EQ(baseSession("%99999"), "");

  ASSERT_TRUE(setPaneOpts(b, {"@qv-run", "r-00000001"}));
  EXPECT_EQ(workRun(b), "r-00000001");
  ASSERT_TRUE(setPaneOpts(b, {"@qv-in-run", "r-00000002"}));
  // Both options are set on b now, and @qv-in-run wins over @qv-run.
  EXPECT_EQ(workRun(b), "r-00000002");
  // A pane without a run is passed over for the next one; when the first pane has a run, as b does
  // below, it is the answer.
  EXPECT_EQ(firstRun("%99999", b), "r-00000002");
  EXPECT_EQ(firstRun(b, a), "r-00000002");
  EXPECT_EQ(paneName(a), "alpha");

  // Depth: a loop in the parents counts as too deep; a worker of a worker
  // is at depth 2; a parent on another machine lets QV_DEPTH count.
  struct Step {
    std::vector<std::pair<std::string, std::string>> opts;  // pane, parent
    std::vector<std::string> env;
    int depth, chain;
  };
  const std::string c = caller("c");
  setOpt(b, "@qv-in-run", "");
  // Options stay from step to step, so each step lists only what it changes. Step 1 makes c's
  // parent b and b's parent a: depth 2, chain 2. Step 2 adds c as a's parent, which closes the
  // loop, and chain rises to 4 while depth stays 2. Step 3 cuts the local parents and gives c one
  // on another machine, so QV_DEPTH=1 supplies both numbers; in step 4 QV_CHAIN=3 sets the chain
  // apart from it.
  const std::vector<Step> steps = {
      {{{a, ""}, {b, ""}, {c, ""}}, {}, 0, 0},
      {{{b, a}, {c, b}}, {}, 2, 2},
      {{{a, c}}, {}, 2, 4},
      {{{a, ""}, {b, ""}, {c, "laptop/%3"}}, {"QV_DEPTH=1"}, 1, 1},
      {{{c, "laptop/%3"}}, {"QV_DEPTH=1", "QV_CHAIN=3"}, 1, 3},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    for (const auto& [pane, parent] : steps[i].opts) setOpt(pane, "@qv-parent", parent);
    // Declared inside the loop, so a step's settings last through its call to levels and are gone
    // before the next step.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& e : steps[i].env)
      env.push_back(
          std::make_unique<ScopedEnv>(e.substr(0, e.find('=')), e.substr(e.find('=') + 1)));
    Levels l = levels(c);
    EXPECT_EQ(l.depth, steps[i].depth) << "step " << i;
    EXPECT_EQ(l.chain, steps[i].chain) << "step " << i;
  }
}

}  // namespace
