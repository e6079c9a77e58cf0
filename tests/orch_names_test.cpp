// Worker names on a real share: resolving worker arguments (own workers
// first, ambiguous names, unknown names, machine-qualified forms, bad forms)
// and renaming a worker through the share.
#include <gtest/gtest.h>

#include "base/testing/testing.h"
#include "orch_verbs_fixture.h"
#include "qv/cli/orch/worker/names.h"
#include "qv/orch/ids.h"
#include "qv/orch/store.h"

namespace {

using base::testing::ScopedEnv;
using qv::testing::json;

// The fixture builds worker panes by writing tmux pane options directly, so no agent or adoption
// is needed. The tests then look workers up by these options and by the run records under the
// share's home. Some call the resolver inside the test process, others run the verbs as a chosen
// pane. Where the test process itself touches records, QUORVEL_HOME must point at the share's home
// first.
class OrchNames : public qv::testing::OrchVerbs {
 protected:
  // A worker pane of the run under `parent`.
  std::string worker(const std::string& window, const std::string& parent,
                     const std::string& name) {
    // The parent may itself be a worker, which gives a deeper tree: `deep` below hangs under fix1,
    // not under a coordinator.
    std::string p = caller(window);
    setOpt(p, "@qv-run", kRun);
    setOpt(p, "@qv-role", "worker");
    setOpt(p, "@qv-parent", parent);
    setOpt(p, "@qv-name", name);
    return p;
  }
  static constexpr const char* kRun = "r-0000ca11";
};

TEST_F(OrchNames, ArgumentsResolveToOneWorkerOwnFirst) {
  const std::string lead = caller("lead"), other = caller("other"), third = caller("third");
  const std::string fix1 = worker("fix1", lead, "fix");
  const std::string fix2 = worker("fix2", other, "fix");
  const std::string deep = worker("deep", fix1, "deep-one");
  // A worker on another machine, known from this machine's run record.
  ScopedEnv home{"QUORVEL_HOME", share.home.path()};
  // No pane carries the name "far", so it can resolve only through this saved record. The other
  // workers are the reverse: they exist as panes and are not added here.
  qv::orch::Run r{.ID = kRun, .Coordinator = lead, .Created = qv::orch::Now()};
  r.Workers.push_back({.ID = "laptop/%4", .Name = "far", .Machine = "laptop"});
  ASSERT_TRUE(r.Save());

  // The resolver is called in this process, which is not inside a pane of the share. TMUX has to
  // name the share's tmux server, in tmux's own form of socket, pid and session; TMUX_PANE, set
  // for each case, says who is asking.
  ScopedEnv tmux{"TMUX", socket() + ",1,0"};
  const std::string forms = "(id: %N, a name from qv worker list, machine/%N, machine/name)";
  struct Case {
    std::string self, arg, id, error;
  };
  // Ownership decides a shared name: lead and other each get their own "fix", while third owns
  // neither and gets an error. "deep-one" is not lead's direct worker but resolves because the
  // name is unique. "laptop/%9" already holds an id and passes through, whereas "laptop/far" needs
  // a name looked up on that machine and fails here.
  const std::vector<Case> cases = {
      {lead, " %77 ", "%77", ""},  // an id as it is, no lookup
      {lead, "fix", fix1, ""},     // the caller's own worker
      {other, "FIX", fix2, ""},    // capitals match
      {lead, "deep-one", deep, ""},
      {third, "fix", "", "2 workers"},
      {third, "nobody", "", "no such worker"},
      {lead, "far", "laptop/%4", ""},
      {lead, "laptop/%9", "laptop/%9", ""},  // unknown machine: unchanged
      {lead, "laptop/far", "",
       "laptop: could not read the account's machines from the control plane; try again"},
      {lead, "my worker", "", "\"my worker\" is not a worker id " + forms},
      {lead, "api/", "", "\"api/\" is not a worker id " + forms},
      {lead, "/api", "", "\"/api\" is not a worker id " + forms},
      {lead, "-x", "", "\"-x\" is not a worker id " + forms},
  };
  for (const auto& c : cases) {
    ScopedEnv pane{"TMUX_PANE", c.self};
    auto got = qv::cli::resolveWorkerID(c.arg);
    std::string label = c.self + " " + c.arg;
    if (c.error.empty()) {
      // The streamed message is evaluated only when the assertion fails, so error() is not read
      // from a successful result; the ASSERT_FALSE below relies on the same for *got.
      ASSERT_TRUE(got) << label << ": " << got.error().message;
      EXPECT_EQ(*got, c.id) << label;
    } else {
      ASSERT_FALSE(got) << label << " gave " << *got;
      EXPECT_EQ(got.error().message, c.error) << label;
    }
  }
  {
    ScopedEnv pane{"TMUX_PANE", third};
    auto none = qv::cli::resolveWorkerID("nobody");
    ASSERT_FALSE(none);
    // The suggestions come from panes and run record together, sorted, and "fix" is listed once
    // although two workers have it.
    EXPECT_EQ(none.error().names, (std::vector<std::string>{"deep-one", "far", "fix"}));
  }

  // As a verb reports them: the ambiguous list with states, and no such name.
  auto amb = qv(third, {"worker", "rename", "fix", "x"});
  EXPECT_EQ(amb.status, 1) << amb.all();
  // With an id such as %5 the row starts with "%5" and two spaces. resize would also cut a longer
  // id, so the helper fits pane numbers up to %999.
  auto row = [](std::string id, const std::string& parent) {
    id.resize(4, ' ');  // the ids padded to the longest, at least 4
    return "    " + id + "  fix              exited      parent " + parent + "\n";
  };
  EXPECT_EQ(amb.err, "  \"fix\" is 2 workers; say which:\n" + row(fix1, lead) + row(fix2, other))
      << amb.all();
  auto ambJSON = qv(third, {"worker", "rename", "fix", "x", "--json"});
  json a = ambJSON.answer();
  EXPECT_EQ(a["reason"], "ambiguous-name") << ambJSON.all();
  EXPECT_EQ(a["arg"], "fix");
  EXPECT_EQ(a["error"], "\"fix\" is 2 workers; say which");
  // The size is asserted before indexing because operator[] on a non-const json array fills a
  // missing element with null instead of failing.
  ASSERT_EQ(a["candidates"].size(), 2u);
  EXPECT_EQ(a["candidates"][0],
            json({{"id", fix1}, {"name", "fix"}, {"parent", lead}, {"status", "exited"}}));
  // tmux hands out the pane ids, so they are replaced by fixed labels before the output is
  // compared with the stored answer. The unknown-name output further down holds no ids and is
  // compared as it is.
  EXPECT_EQ(pinned(ambJSON.out, {{fix1, "fix1"}, {fix2, "fix2"}, {lead, "lead"}, {other, "other"}}),
            answerFile("worker_name_ambiguous.json"));
  auto unknown = qv(third, {"--json", "worker", "rename", "nobody", "x"});
  EXPECT_EQ(unknown.answer(),
            json({{"ok", false},
                  {"arg", "nobody"},
                  {"reason", "no-such-worker"},
                  {"names", {"deep-one", "far", "fix"}},
                  {"error", "no worker is called \"nobody\" (deep-one, far, fix)"}}))
      << unknown.all();
  EXPECT_EQ(unknown.out, answerFile("worker_name_unknown.json"));
}

TEST_F(OrchNames, RenameGoesThroughTheShare) {
  const std::string lead = caller("lead");
  ASSERT_EQ(qv(lead, {"orch", "start"}).status, 0);
  const std::string run = opt(lead, "@qv-run");
  const std::string w = caller("w");
  // The options are set by hand because worker() would write kRun, while these panes must belong
  // to the run that orch start created.
  setOpt(w, "@qv-run", run);
  setOpt(w, "@qv-role", "worker");
  setOpt(w, "@qv-parent", lead);
  setOpt(w, "@qv-name", "first");
  const std::string taken = caller("taken");
  setOpt(taken, "@qv-run", run);
  setOpt(taken, "@qv-role", "worker");
  setOpt(taken, "@qv-parent", lead);
  setOpt(taken, "@qv-name", "busy");

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;  // standard output, or standard error on failure
  };
  // The rows run in order on the same panes. The second renames "first", so the third asks for the
  // name already held and its answer has no "(was ...)". An empty text checks the status alone;
  // the wording of the "busy" refusal is checked after the loop.
  const std::vector<Case> cases = {
      {{"worker", "rename", "first"},
       1,
       "  qv worker rename <id> <name>   (id: %N, a name from qv worker list, machine/%N, "
       "machine/name)\n"},
      {{"worker", "rename", "first", "Fix The Login"},
       0,
       "  " + w + " is fix-the-login now (was first)\n"},
      {{"worker", "rename", w, "fix-the-login"}, 0, "  " + w + " is fix-the-login\n"},
      {{"worker", "rename", w, "!!"},
       1,
       "  a name needs a letter or a digit (letters, digits and dashes)\n"},
      {{"worker", "rename", w, "busy"}, 1, ""},
      {{"worker", "rename", lead, "boss"},
       1,
       "  not renamed (409 <nil>): " + lead + " is no one's worker\n"},
  };
  for (const auto& c : cases) {
    auto got = qv(lead, c.args);
    std::string label = ::testing::PrintToString(c.args) + "\n" + got.all();
    EXPECT_EQ(got.status, c.status) << label;
    if (!c.text.empty()) {
      EXPECT_EQ(c.status == 0 ? got.out : got.err, c.text) << label;
    }
  }
  // The name set by the second row is still there, so the refused renames after it left the pane
  // unchanged.
  EXPECT_EQ(opt(w, "@qv-name"), "fix-the-login");
  auto refused = qv(lead, {"worker", "rename", w, "busy", "--json"});
  json a = refused.answer();
  EXPECT_EQ(a["reason"], "name-taken") << refused.all();
  EXPECT_EQ(a["id"], w);
  EXPECT_TRUE(a["error"].get<std::string>().starts_with("not renamed (409 <nil>): ")) << a;
  // The taken name's pane is named in the words too.
  std::string out = refused.out;
  // Each pass replaces one match and searches again from the start. It ends because the
  // replacement no longer contains the pane id.
  for (size_t at = 0; (at = out.find(taken + " is already")) != std::string::npos;)
    out.replace(at, taken.size(), "<taken>");
  EXPECT_EQ(pinned(out, {{w, "worker"}}), answerFile("worker_rename_refused.json"));
  auto ok = qv(lead, {"worker", "rename", w, "login", "--json"});
  EXPECT_EQ(ok.answer(),
            json({{"ok", true}, {"id", w}, {"name", "login"}, {"was", "fix-the-login"}}))
      << ok.all();
  EXPECT_EQ(pinned(ok.out, {{w, "worker"}}), answerFile("worker_renamed.json"));
}

TEST_F(OrchNames, RolesAndBriefsGoToThePaneAndItsRecords) {
  const std::string lead = caller("lead");
  ASSERT_EQ(qv(lead, {"orch", "start"}).status, 0);
  const std::string run = opt(lead, "@qv-run");
  const std::string w = worker("w", lead, "fix");
  // Replaces the kRun that worker() wrote; the record and the events checked below are those of
  // the started run.
  setOpt(w, "@qv-run", run);
  {
    // Only the in-process Update needs this variable, so it is restored before the verbs run.
    ScopedEnv home{"QUORVEL_HOME", share.home.path()};
    ASSERT_TRUE(qv::orch::Update(run, [&](qv::orch::Run& r) -> base::Status {
      // The record entry is what the later checks of brief and role read back, and its key must
      // come out as toKey in the role event.
      r.Workers.push_back({.ID = w, .Name = "fix", .Key = "k-00000000000f"});
      return {};
    }));
  }
  const std::string usage = "  qv worker about <id> \"<role>\" | --clear\n";
  struct Case {
    std::string pane;
    std::vector<std::string> args;
    int status;
    std::string text;   // standard output, or standard error on failure
    std::string about;  // @qv-about afterwards
  };
  // The order matters: the role is set, set again unchanged, then cleared, and --clear wins over
  // the "x" given with it. Separate words are joined and runs of spaces shrink to one. A brief is
  // accepted from the worker's own pane and refused from lead's.
  const std::vector<Case> cases = {
      {lead, {"worker", "about", "fix", "tests"}, 1, usage, ""},  // names are not resolved
      {lead, {"worker", "about", w}, 1, usage, ""},
      {lead, {"worker", "about", lead, "boss"}, 1, "  " + lead + " is no one's worker\n", ""},
      {lead,
       {"worker", "about", w, "  checks", "the   parser "},
       0,
       "  " + w + ": checks the parser\n",
       "checks the parser"},
      {lead,
       {"worker", "about", w, "checks the parser"},
       0,
       "  " + w + ": checks the parser\n",
       "checks the parser"},
      {lead, {"worker", "about", w, "x", "--clear"}, 0, "  " + w + " has no role now\n", ""},
      {lead, {"worker", "about", "laptop/%3", "far"}, 1, "  not signed in here: qv login\n", ""},
      {lead,
       {"worker", "brief", "--summary", " "},
       1,
       "  qv worker brief --summary \"<what you have done so far, and what you are doing "
       "now>\"\n",
       ""},
      {lead,
       {"worker", "brief", "--summary", "done"},
       1,
       "  this pane is no one's worker: there is no one to brief\n",
       ""},
      {w,
       {"--json", "worker", "brief", "--summary", "first"},
       0,
       "{\n  \"id\": \"" + w + "\",\n  \"ok\": true\n}\n",
       ""},
      {w,
       {"worker", "brief", "--summary", "1\\n2\\n3\\n4\\n5\\n6"},
       0,
       "  brief left; go on with what you were doing\n",
       ""},
  };
  for (const auto& c : cases) {
    auto got = qv(c.pane, c.args);
    std::string label = ::testing::PrintToString(c.args) + "\n" + got.all();
    EXPECT_EQ(got.status, c.status) << label;
    EXPECT_EQ(c.status == 0 ? got.out : got.err, c.text) << label;
    // This reads w's option after every row, whichever pane or target the row used, so refused
    // calls are also shown to leave the role alone.
    EXPECT_EQ(opt(w, "@qv-about"), c.about) << label;
  }
  // One event per change of role: set, then cleared (the same role again is none).
  auto abouts = eventsOf(run, "about");
  ASSERT_EQ(abouts.size(), 2u);
  EXPECT_EQ(abouts[0]["now"], "checks the parser");
  EXPECT_EQ(abouts[0]["from"], lead);
  EXPECT_EQ(abouts[0]["to"], w);
  EXPECT_EQ(abouts[0]["toKey"], "k-00000000000f");
  EXPECT_EQ(abouts[1]["was"], "checks the parser");
  // The backslash and n are two literal characters here. Six lines were given and five are kept;
  // the earlier brief "first" has been replaced.
  EXPECT_EQ(opt(w, "@qv-brief"), "1\\n2\\n3\\n4\\n5");
  EXPECT_EQ(opt(w, "@qv-brief-state"), "answered");
  json rec = record(run)["workers"][0];
  EXPECT_EQ(rec["brief"], "1\\n2\\n3\\n4\\n5");
  EXPECT_EQ(rec["briefState"], "answered");
  // value() gives "" for a missing key as well, so a cleared role may be stored empty or left out.
  EXPECT_EQ(rec.value("about", ""), "");
  auto asJSON = qv(lead, {"worker", "about", w, "docs", "--json"});
  EXPECT_EQ(asJSON.answer(), json({{"ok", true}, {"id", w}, {"about", "docs"}})) << asJSON.all();
  EXPECT_EQ(pinned(asJSON.out, {{w, "worker"}}), answerFile("worker_about.json"));
  // The record is read afresh because `rec` is a copy taken before this last change.
  EXPECT_EQ(record(run)["workers"][0]["about"], "docs");
}

}  // namespace
