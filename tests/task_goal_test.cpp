// A run's tasks and a pane's goal with our real `qv` on a real share: the
// coordinator runs the verbs in a pane of the share's tmux server, workers
// are stand-in Claude agents (a real input box, hooks and a transcript), and
// the stand-in's Stop hook is the real `qv hook claude`.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/testing/testing.h"
#include "orch_verbs_fixture.h"
#include "qv/cli/help_texts.h"
#include "qv/orch/ids.h"

namespace {

using base::testing::eventually;
using qv::testing::json;
using namespace std::chrono_literals;

// One command line with the outcome it must have. The status is compared in every case, while an
// empty out or err means that stream is left unchecked, not that it must be silent.
struct Case {
  std::string what;
  std::vector<std::string> args;
  int status;
  std::string out, err;  // exact when not empty
};

// A help text as qv writes it for a home outside HOME.
std::string inHome(std::string text, const std::string& home) {
  // The search starts from the front after each replacement, and 10 is the length of "~/.quorvel".
  // The loop ends only because home itself does not hold that text.
  for (size_t at; (at = text.find("~/.quorvel")) != std::string::npos;) text.replace(at, 10, home);
  return text;
}

// Each test gets a fresh fixture, so the runs, goals and panes of one test are not carried over in
// its members. The helpers below either drive a worker's pane or build the exact text that a verb
// should print.
class TaskGoal : public qv::testing::OrchVerbs {
 protected:
  // Uses EXPECT rather than ASSERT, so a table of cases goes on after a mismatch and reports each
  // one under its own name. Later cases may then fail as well, where they build on the one that
  // went wrong.
  static void check(const Case& c, const Ran& r) {
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.all();
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out) << c.what << "\n" << r.all();
    }
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.what << "\n" << r.all();
    }
  }
  void SetUp() override {
    // The base fixture is set up before a pane is asked of it. The value kept in lead is the pane
    // id that the tests pass to qv and find again in its messages.
    OrchVerbs::SetUp();
    lead = caller("lead");
  }

  std::string lead;

  // A stand-in Claude at rest in a window of its own.
  std::string standIn(const std::string& name) {
    std::string id = share.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", name, "-t",
                                 "=default:", "exec " + (bin / "claude")});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    EXPECT_TRUE(id.starts_with("%")) << id;
    EXPECT_TRUE(atRest(id)) << screen(id);
    return id;
  }
  // Polls what the agents list serves for the pane until it shows claude as idle or done. Both
  // count as rest: an agent that has finished a turn may show either. The object test comes first,
  // so no key is looked up before the pane is served. Returns false when the time runs out.
  bool atRest(const std::string& pane) {
    return eventually([&] {
      json p = qv::testing::servedPane(agents(), pane, nullptr);
      return p.is_object() && p["agent"] == "claude" &&
             (p["state"] == "idle" || p["state"] == "done");
    });
  }
  // `qv` as the worker itself runs it: TMUX and TMUX_PANE of its pane.
  Ran asWorker(const std::string& pane, const std::vector<std::string>& args) {
    // The command runs outside the pane, and these two variables alone place it there: TMUX begins
    // with the socket path, which picks the server, and TMUX_PANE names the pane that a worker
    // verb reports for.
    return qvOutside(args, {"TMUX=" + socket() + ",1,0", "TMUX_PANE=" + pane});
  }
  // A failed write is recorded as a test failure, but the path is still returned.
  std::string file(const std::string& name, const std::string& text) {
    std::string path = scratch / name;
    EXPECT_TRUE(base::write_file(path, text, 0600));
    return path;
  }
  // The lines of every stand-in transcript that hold `text`.
  size_t transcriptLines(const std::string& text) {
    size_t n = 0;
    std::string dir = share.user_home / ".claude/projects";
    // Before the first transcript is written there may be no such directory, and the iterator
    // would throw on it. That state counts as zero lines.
    if (!base::exists(dir)) return 0;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir))
      if (f.path().extension() == ".jsonl")
        for (const auto& line : lines(base::read_file(f.path()).value_or("")))
          n += line.find(text) != std::string::npos;
    return n;
  }
  // Builds the whole answer of task wait: the reason indented by two spaces, then one line for
  // each task. The rows come without a line end, since it is added here.
  static std::string wait(const std::string& why, const std::vector<std::string>& rows) {
    std::string out = "  " + why + "\n";
    for (const auto& r : rows) out += r + "\n";
    return out;
  }
  static std::string row(const std::string& name, const std::string& state) {
    std::string padded = name;
    // The name fills 20 columns, so with the indent and the space after it the state starts after
    // 23 characters. A longer name would be cut. The state is taken as given: task list pads it to
    // 8, which is why callers write "ready   " there and plain "ready" for task wait.
    padded.resize(20, ' ');
    return "  " + padded + " " + state;
  }
  // Gives the permission bits alone. A file that cannot be examined yields 0, which then fails a
  // comparison with 0600 or 0700 instead of passing unseen.
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
};

TEST_F(TaskGoal, TasksOverAChainWithWhatWaitSays) {
  // The heading becomes the run's objective, without its "# ", as checked below. The rest of the
  // text shows that the stored task file is a full copy and not just this line.
  const std::string fa = file("a.md", "# Fix the parser\n\nIt drops the last line.\n");
  const std::string fb = file("b.md", "Use the parser in the importer\n");

  // The first create makes the run, with this pane its coordinator.
  auto r = qv(lead, {"--json", "task", "create", "Fix Parser!", "--task", fa});
  ASSERT_EQ(r.status, 0) << r.all();
  // "Fix Parser!" turns into the name "fix-parser": lower case, a dash for the space, the
  // exclamation mark dropped. A task without dependencies has null in deps, not an empty list. The
  // run id is new each time, so it is taken from the answer here and its form is checked next.
  EXPECT_EQ(r.answer(), (json{{"deps", nullptr},
                              {"ok", true},
                              {"run", r.answer()["run"]},
                              {"state", "ready"},
                              {"task", "fix-parser"}}));
  const std::string run = r.answer().value("run", "");
  ASSERT_TRUE(qv::orch::IsRun(run)) << r.all();
  // Compares the printed text with a stored answer, with the run id pinned to a name because it
  // differs from one test run to the next. Unlike the comparison of parsed values, this also
  // covers how the answer is laid out.
  EXPECT_EQ(pinned(r.out, {{run, "run"}}), answerFile("task_created.json"));
  EXPECT_EQ(opt(lead, "@qv-run"), run);
  EXPECT_EQ(opt(lead, "@qv-role"), "coordinator");
  EXPECT_EQ(record(run)["objective"], "Fix the parser");
  const std::string kept = share.home / ("orch/" + run + "/tasks/fix-parser.md");
  // The two fallbacks differ on purpose: if both reads failed, "" would not equal "-", so two
  // missing files cannot pass as a match.
  EXPECT_EQ(base::read_file(kept).value_or(""), base::read_file(fa).value_or("-"));
  EXPECT_EQ(modeOf(kept), 0600u);

  // The order matters. The first two cases succeed and build the chain fix-parser, importer, ship,
  // on which the later ones rely: "ship,ship" needs ship to exist. The name x is refused each time
  // and so stays free, and the last case proves that no refused create left a task behind. With
  // "x,nope" the complaint is about x, so waiting for itself is reported before the unknown name.
  const std::vector<Case> refusals = {
      {"waits for the first",
       {"task", "create", "importer", "--task", fb, "--deps", "fix-parser", "--owns", "src/imp/**"},
       0,
       "  task importer (waiting), after fix-parser\n"},
      {"third in the chain, from standard input",
       {"task", "create", "ship", "--task", "-", "--deps", "importer"},
       0,
       "  task ship (waiting), after importer\n"},
      {"a name twice",
       {"task", "create", "fix-parser", "--task", fa},
       1,
       "",
       "  task \"fix-parser\" exists\n"},
      {"a dependency twice",
       {"task", "create", "x", "--task", fa, "--deps", "ship,ship"},
       1,
       "",
       "  \"ship\" twice in --deps\n"},
      {"itself first",
       {"task", "create", "x", "--task", fa, "--deps", "x,nope"},
       1,
       "",
       "  task \"x\" cannot wait for itself\n"},
      {"not created yet",
       {"task", "create", "x", "--task", fa, "--deps", "nope"},
       1,
       "",
       "  no task \"nope\" to wait for (create it first)\n"},
      {"no name in it",
       {"task", "create", "!!", "--task", fa},
       1,
       "",
       "  a task name is letters, digits and dashes\n"},
      {"an agent qv cannot type into",
       {"task", "create", "x", "--task", fa, "--agent", "vim"},
       1,
       "",
       "  --agent claude, codex, opencode or pi\n"},
      {"start before its dependency is done",
       {"task", "start", "importer"},
       1,
       "",
       "  task importer waits for fix-parser: not done yet (qv task wait)\n"},
      {"start of no task", {"task", "start", "Nope"}, 1, "", "  no task \"Nope\" (qv task list)\n"},
      {"start takes no --deps",
       {"task", "start", "ship", "--deps", "a"},
       1,
       "",
       "  --deps: a task's dependencies are given when it is created: qv task create <name> "
       "--deps a,b\n"},
      {"only the ready one", {"task", "list", "--ready"}, 0, row("fix-parser", "ready   ") + "\n"},
      {"wait: one is ready",
       {"task", "wait"},
       0,
       wait("1 ready",
            {row("fix-parser", "ready"), row("importer", "waiting"), row("ship", "waiting")})},
  };
  // The text in what also decides the input: only a case that mentions standard input is fed "Ship
  // it". Rewording that case would leave its "--task -" with nothing to read.
  for (const auto& c : refusals)
    check(c,
          qv(lead, c.args, c.what.find("standard input") != std::string::npos ? "Ship it\n" : ""));
  r = qv(lead, {"--json", "task", "start", "ship"});
  EXPECT_EQ(r.status, 1);
  // Only the direct dependency is named. The task fix-parser is not done either, but ship reaches
  // it through importer.
  EXPECT_EQ(r.answer()["waitingFor"], json{"importer"}) << r.all();
  EXPECT_EQ(r.answer()["ok"], false) << r.all();
  EXPECT_EQ(r.out, answerFile("task_start_waits.json"));

  // A worker takes the first task: running, and wait holds until the time is up.
  r = qv(lead, {"--json", "task", "start", "fix-parser", "--agent", "claude"});
  ASSERT_EQ(r.status, 0) << r.all();
  const std::string first = r.answer().value("id", "");
  ASSERT_TRUE(first.starts_with("%")) << r.all();
  // Every key, its place and its value, as the answer has always written them.
  EXPECT_EQ(
      pinned(r.out, {{first, "worker"}, {run, "run"}, {r.answer().value("task", ""), "task file"}},
             {"window"}),
      answerFile("task_started.json"));
  // The start verb has answered, but the steps below type into the agent's input box, so the test
  // first waits until the agent is at rest.
  ASSERT_TRUE(atRest(first)) << screen(first);
  r = qv(lead, {"--json", "task", "list"});
  ASSERT_EQ(r.status, 0) << r.all();
  // This is an exact comparison, so a running task has no summary key yet. Its worker is the pane
  // id that task start returned.
  EXPECT_EQ(
      r.answer()["tasks"][0],
      (json{{"deps", nullptr}, {"name", "fix-parser"}, {"state", "running"}, {"worker", first}}))
      << r.all();
  EXPECT_EQ(r.answer()["tasks"][1]["owns"], json{"src/imp/**"}) << r.all();
  EXPECT_EQ(pinned(r.out, {{first, "worker"}, {run, "run"}}), answerFile("task_list.json"));

  // Filled by the step that starts the importer. The steps hold it by reference, so it has to be
  // declared before them and outlive them.
  std::string second;
  // Each pair is a case and the action that brings the run into the state it expects, so the list
  // is one story that must stay in order. It covers the exit statuses of task wait: 0 when a task
  // is ready, 2 when the time is up, 3 when a worker asks and 4 when nothing can move.
  const std::vector<std::pair<Case, std::function<void()>>> waits = {
      {{"a running worker that does not ask: the time runs out",
        {"task", "start", "fix-parser"},
        1,
        "",
        "  task fix-parser is running already (worker " + first + ")\n"},
       [] {}},
      {{"timed out",
        {"task", "wait", "--timeout", "3s"},
        2,
        wait("timed out",
             {row("fix-parser", "running"), row("importer", "waiting"), row("ship", "waiting")})},
       [] {}},
      {{"the worker asks", {"task", "wait"}, 3, ""},
       [&] {
         // The test waits until the pane is served as waiting. Without that, task wait could look
         // before the question is on the screen.
         type(first, "ask");
         ASSERT_TRUE(agentIs(first, "waiting")) << screen(first);
       }},
      {{"done: the next is ready",
        {"task", "wait"},
        0,
        wait("1 ready",
             {row("fix-parser", "done"), row("importer", "ready"), row("ship", "waiting")})},
       [&] {
         // The worker itself reports the end of its task. An ordinary summary makes the task done,
         // and that moves importer from waiting to ready.
         ASSERT_EQ(asWorker(first, {"worker", "done", "--summary", "parser fixed"}).status, 0);
       }},
      {{"blocked: nothing can move",
        {"task", "wait"},
        4,
        wait("nothing can move: 1 blocked",
             {row("fix-parser", "done"), row("importer", "blocked"), row("ship", "waiting")})},
       [&] {
         auto s = qv(lead, {"--json", "task", "start", "importer", "--agent", "claude"});
         ASSERT_EQ(s.status, 0) << s.all();
         second = s.answer().value("id", "");
         ASSERT_TRUE(atRest(second)) << screen(second);
         // The same verb as before, but a summary that begins with "Blocked:" makes the task
         // blocked instead of done. The ship task still waits for it, so with no task ready or
         // running the run is stuck and wait gives 4.
         ASSERT_EQ(asWorker(second, {"worker", "done", "--summary", "Blocked: no key"}).status, 0);
       }},
  };
  for (const auto& [c, before] : waits) {
    before();
    // A failed ASSERT inside a step leaves only that lambda. This check ends the test too, so no
    // case runs against a state that was not reached.
    if (::testing::Test::HasFatalFailure()) return;
    auto got = qv(lead, c.args);
    check(c, got);
    if (c.status == 3) {
      // The case leaves its output unchecked, and only the first line is compared here: it must
      // name the pane that asks.
      EXPECT_EQ(lines(got.out).front(), "  a worker asks: " + first) << got.all();
    }
  }
  // Waiting changes nothing in the run, so the same question can be asked again as JSON. It gives
  // the same status and the same reason as the text form.
  r = qv(lead, {"--json", "task", "wait"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.answer()["why"], "nothing can move: 1 blocked") << r.all();
  EXPECT_EQ(r.answer()["tasks"][1]["summary"], "Blocked: no key") << r.all();
  // A blocked dependency is not a done one, so ship still lists importer as what it waits for.
  EXPECT_EQ(r.answer()["tasks"][2]["waitingFor"], json{"importer"}) << r.all();
  EXPECT_EQ(pinned(r.out, {{first, "first"}, {second, "second"}, {run, "run"}}),
            answerFile("task_wait_blocked.json"));

  // A run whose every task is done, one with none, and a pane with no run.
  const std::string solo = caller("solo");
  ASSERT_EQ(qv(solo, {"task", "create", "only", "--task", fb}).status, 0);
  r = qv(solo, {"--json", "task", "start", "only", "--agent", "claude"});
  ASSERT_EQ(r.status, 0) << r.all();
  const std::string only = r.answer().value("id", "");
  ASSERT_TRUE(atRest(only)) << screen(only);
  // The agent's summary holds the clipboard (OSC 52), a clear and C0 bytes:
  // neither the run's record nor its log keeps them, and no verb prints them.
  ASSERT_EQ(
      asWorker(only, {"worker", "done", "--summary", "imported\x1b]52;c;cXY=\x07\x1b[2J\x01 all"})
          .status,
      0);
  r = qv(solo, {"--json", "task", "list"});
  ASSERT_EQ(r.status, 0) << r.all();
  // Only the control bytes are dropped and the printable remainder of each sequence stays: ESC and
  // BEL vanish around "]52;c;cXY=", ESC goes before "[2J", and the byte 1 before " all".
  EXPECT_EQ(r.answer()["tasks"][0]["summary"], "imported]52;c;cXY=[2J all") << r.all();
  const std::string soloRun = r.answer().value("run", "");
  for (const char* file : {"run.json", "events.jsonl"}) {
    std::string kept = base::read_file(share.home / ("orch/" + soloRun + "/" + file)).value_or("");
    // Shows that the file was read and does hold the summary. Otherwise an empty string would pass
    // the search for escapes below.
    EXPECT_NE(kept.find("imported"), std::string::npos) << file;
    for (const char* escaped : {"\\u001b", "\\u0007", "\\u0001"})
      EXPECT_EQ(kept.find(escaped), std::string::npos) << escaped << " in " << file << ": " << kept;
  }
  EXPECT_EQ(qv(solo, {"task", "list"}).out,
            row("only", "done    ") + " " + only + " imported]52;c;cXY=[2J all\n");
  const std::string empty = caller("empty");
  // An explicit start gives this pane a run with no tasks. The loner pane below gets no run at
  // all, and the two must be answered differently: status 0 with "no tasks", or status 1 with a
  // hint.
  ASSERT_EQ(qv(empty, {"orch", "start"}).status, 0);
  const std::string loner = caller("loner");
  const std::vector<std::pair<std::string, Case>> ends = {
      {solo, {"all done", {"task", "wait"}, 0, wait("all done", {row("only", "done")})}},
      {empty, {"no tasks", {"task", "wait"}, 0, "  no tasks\n"}},
      {empty, {"nothing to list", {"task", "list"}, 0, "  no tasks\n"}},
      {loner,
       {"no run", {"task", "list"}, 1, "", "  this pane has no run: qv task create makes one\n"}},
  };
  for (const auto& [pane, c] : ends) check(c, qv(pane, c.args));

  // Names of 16 bytes and more (past the short-string buffer), in both
  // forms the flag check takes.
  const std::string builder = caller("builder");
  // The first two must be created before the tasks that depend on them. The two deploy tasks name
  // the same dependencies in opposite order, once as a separate argument and once after "=", and
  // the answers must keep the order given.
  const std::vector<Case> longNames = {
      {"first", {"task", "create", "backend-build", "--task", fa}, 0, ""},
      {"second", {"task", "create", "frontend-build-step", "--task", fa}, 0, ""},
      {"after both",
       {"task", "create", "deploy", "--task", fa, "--deps", "backend-build,frontend-build-step"},
       0,
       "  task deploy (waiting), after backend-build, frontend-build-step\n"},
      {"after both, = form",
       {"task", "create", "deploy-again", "--task", fa, "--deps=frontend-build-step,backend-build"},
       0,
       "  task deploy-again (waiting), after frontend-build-step, backend-build\n"},
      {"a missing long name is named as given",
       {"task", "create", "x", "--task", fa, "--deps=integration-tests-all"},
       1,
       "",
       "  no task \"integration-tests-all\" to wait for (create it first)\n"},
  };
  for (const auto& c : longNames) check(c, qv(builder, c.args));
  r = qv(builder, {"--json", "task", "list"});
  ASSERT_EQ(r.status, 0) << r.all();
  // Tasks are listed in the order of creation, so index 2 is deploy and index 3 is deploy-again.
  // Neither dependency has been started, so waitingFor holds both names.
  EXPECT_EQ(r.answer()["tasks"][2]["waitingFor"], (json{"backend-build", "frontend-build-step"}))
      << r.all();
  EXPECT_EQ(r.answer()["tasks"][3]["deps"], (json{"frontend-build-step", "backend-build"}))
      << r.all();
}

// Follows one pane through archive, return, second archive and a new run. At each stage its
// @qv-run option tells which run it belongs to, and the verbs must act on that run or refuse.
TEST_F(TaskGoal, AnArchivedRunIsNamedUntilItComesBackOrANewRunStarts) {
  const std::string fa = file("a.md", "Fix the parser\n");
  auto r = qv(lead, {"--json", "task", "create", "parser", "--task", fa});
  ASSERT_EQ(r.status, 0) << r.all();
  const std::string run = r.answer().value("run", "");
  ASSERT_TRUE(qv::orch::IsRun(run)) << r.all();
  // The name is given without an ending. The message expected below has "proj.quorvel", so the
  // verb adds it.
  r = qv(lead, {"project", "archive", "-o", scratch / "proj"});
  ASSERT_EQ(r.status, 0) << r.all();
  ASSERT_EQ(opt(lead, "@qv-run"), run);  // its panes are left as they are

  // Every verb that works in the pane's run says what became of it; none
  // goes on in a run of its own that the others would never see.
  const std::string archived = "  run " + run + " is archived (archived as the project " +
                               scratch / "proj.quorvel" + "): qv orch unarchive " + run +
                               " brings it back, or qv orch start begins a new run here\n";
  // Five verbs must give the same refusal, word for word. The short timeout keeps the wait case
  // brief should it ever wait instead of refusing.
  const std::vector<Case> cases = {
      {"list", {"task", "list"}, 1, "", archived},
      {"wait", {"task", "wait", "--timeout", "1s"}, 1, "", archived},
      {"create", {"task", "create", "more", "--task", fa}, 1, "", archived},
      {"start", {"task", "start", "parser", "--agent", "claude"}, 1, "", archived},
      {"worker", {"worker", "start", "--agent", "claude", "--task", fa}, 1, "", archived},
  };
  for (const auto& c : cases) check(c, qv(lead, c.args));
  EXPECT_EQ(opt(lead, "@qv-run"), run);
  // Looks at the directory itself, since a verb could refuse and still leave a new run behind.
  // Entries whose name is not a run id are passed over. The list must be empty, which also means
  // that the archived run no longer lies here under its id.
  std::vector<std::string> live;
  for (const auto& f : std::filesystem::directory_iterator(share.home / "orch"))
    if (qv::orch::IsRun(f.path().filename().string())) live.push_back(f.path().filename());
  EXPECT_TRUE(live.empty()) << ::testing::PrintToString(live);

  // Brought back, its tasks are there again.
  r = qv(lead, {"--json", "orch", "unarchive", run});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(pinned(r.out, {{run, "run"}}), answerFile("orch_unarchived.json"));
  // The task is still ready, so the refused start above did not change it.
  check({"list again", {"task", "list"}, 0, row("parser", "ready   ") + "\n"},
        qv(lead, {"task", "list"}));

  // Archived again, a start begins a new run that the pane then leads.
  r = qv(lead, {"project", "archive", "-o", scratch / "proj2"});
  ASSERT_EQ(r.status, 0) << r.all();
  r = qv(lead, {"--json", "orch", "start", "--objective", "Next"});
  ASSERT_EQ(r.status, 0) << r.all();
  const std::string next = r.answer().value("run", "");
  EXPECT_TRUE(qv::orch::IsRun(next) && next != run) << r.all();
  // The session is masked along with the ids, since it too can differ between test runs.
  EXPECT_EQ(pinned(r.out, {{next, "run"}, {lead, "lead"}}, {"session"}),
            answerFile("orch_started.json"));
  EXPECT_EQ(opt(lead, "@qv-run"), next);
  EXPECT_EQ(opt(lead, "@qv-role"), "coordinator");
  r = qv(lead, {"task", "create", "lexer", "--task", fa});
  ASSERT_EQ(r.status, 0) << r.all();
  r = qv(lead, {"--json", "task", "list"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.answer()["run"], next);
  // Exactly one task: the parser task stayed with the archived run and was not carried into the
  // new one.
  ASSERT_EQ(r.answer()["tasks"].size(), 1u) << r.all();
  EXPECT_EQ(r.answer()["tasks"][0]["name"], "lexer");

  // A record that cannot be read is named too, and no run is made beside it.
  ASSERT_TRUE(base::write_file(share.home / ("orch/" + next + "/run.json"), "{", 0600));
  r = qv(lead, {"task", "create", "docs", "--task", fa});
  EXPECT_EQ(r.status, 1) << r.all();
  // Only the start is compared: it has to name the run, and the reason that follows is left open.
  EXPECT_TRUE(r.err.starts_with("  run " + next + ": ")) << r.all();
  EXPECT_EQ(opt(lead, "@qv-run"), next);
  size_t runs = 0;
  for (const auto& f : std::filesystem::directory_iterator(share.home / "orch"))
    runs += qv::orch::IsRun(f.path().filename().string());
  // The one left is the unreadable run. The first is still archived, and the refused create added
  // none.
  EXPECT_EQ(runs, 1u);
}

TEST_F(TaskGoal, GoalsAreSetReplacedAndClearedAndKeepTheTurnGoing) {
  const std::string goals = share.home / "goals";
  const std::string blank = file("blank.md", " \n\t\n");
  const std::string from = file("goal.md", "\n  Ship the release\nwith its notes\n\n");
  const std::string usage = "usage: qv goal set <text…> | --file <f>\n";
  // Returns an empty list while the directory does not exist, where the iterator would throw.
  auto goalFiles = [&] {
    std::vector<std::string> out;
    if (base::exists(goals))
      for (const auto& f : std::filesystem::directory_iterator(goals)) out.push_back(f.path());
    return out;
  };

  std::string before;  // the goal file a case replaces
  // The order matters: the cases up to the closed pane must leave no goal, then one is set,
  // replaced, shown and cleared, each on the state left by the one before. Wrong usage gives
  // status 2 and a failure in the work gives 1. Cases without a text are checked by name in the
  // loop below.
  const std::vector<Case> cases = {
      {"none yet", {"goal"}, 0, "  " + lead + " has no goal\n"},
      {"no words", {"goal", "set"}, 2, "", usage},
      {"a file of white space", {"goal", "set", "--file", blank}, 2, "", usage},
      {"a file that is not there", {"goal", "set", "--file", scratch / "nope"}, 1},
      {"another sub-verb: the help, naming the home in force",
       {"goal", "bogus"},
       2,
       "",
       inHome(qv::cli::help_texts::kGoal, share.home.path())},
      {"a closed pane",
       {"goal", "--pane", "%999", "set", "x"},
       1,
       "",
       "qv goal: no pane %999 on this tmux server\n"},
      {"set from words",
       {"goal", "set", " ship", "it  "},
       0,
       "  " + lead +
           " has a goal: its turns go on until qv goal clear (the usage guard is off: qv usage "
           "guard on)\n"},
      {"replaced from a file, the words ignored", {"goal", "set", "--file", from, "ignored"}, 0},
      {"shown", {"goal"}, 0},
      {"cleared", {"goal", "clear"}, 0, "  " + lead + " has no goal\n"},
  };
  for (const auto& c : cases) {
    auto r = qv(lead, c.args);
    check(c, r);
    // The pane option holds the path of the goal file, not the goal's text. It is read anew after
    // each command, because setting a goal again changes it.
    const std::string path = opt(lead, "@qv-goal");
    if (c.what == "a file that is not there") {
      EXPECT_TRUE(r.err.starts_with("qv goal: ")) << r.all();
    }
    if (c.what == "set from words") {
      EXPECT_TRUE(path.starts_with(goals + "/") && path.ends_with(".md")) << path;
      // The words " ship" and "it  " are joined with a space and trimmed at both ends, then stored
      // with one line end.
      EXPECT_EQ(base::read_file(path).value_or(""), "ship it\n");
      EXPECT_EQ(modeOf(path), 0600u);
      EXPECT_EQ(modeOf(goals), 0700u);
      before = path;
    }
    if (c.what == "replaced from a file, the words ignored") {
      // A new goal gets a new file and the option moves to it. The old file must be gone, so the
      // directory holds just the one path.
      EXPECT_NE(path, before);
      EXPECT_EQ(goalFiles(), std::vector<std::string>{path});
      // The blank line and the indent at the front and the empty line at the end are trimmed,
      // while the line break inside the text is kept.
      EXPECT_EQ(base::read_file(path).value_or(""), "Ship the release\nwith its notes\n");
    }
    if (c.what == "shown") {
      EXPECT_EQ(r.out,
                "  " + lead + "'s goal (" + path + "):\n\nShip the release\nwith its notes\n");
    }
    if (c.what == "cleared") {
      EXPECT_EQ(path, "");
      EXPECT_TRUE(goalFiles().empty());
    }
  }

  // A goal file that is gone counts as none; clear still unsets the option.
  setOpt(lead, "@qv-goal", goals + "/gone.md");
  check({"gone", {"goal"}, 0, "  " + lead + " has no goal\n"}, qv(lead, {"goal"}));
  check({"clear gone", {"goal", "clear"}, 0}, qv(lead, {"goal", "clear"}));
  EXPECT_EQ(opt(lead, "@qv-goal"), "");
  check({"outside tmux",
         {"goal", "--pane", lead},
         1,
         "",
         "qv goal: run this inside a tmux pane (or --pane %N from one on the same server)\n"},
        qvOutside({"goal", "--pane", lead}));

  // A stand-in with a goal goes on turn after turn through its Stop hook,
  // and ends its turn once the goal is cleared.
  const std::string w = standIn("looper");
  auto r = qv(lead, {"goal", "--pane", w, "set", "Keep the tests green"});
  ASSERT_EQ(r.status, 0) << r.all();
  type(w, "hello");
  const std::string kept = "echo: Keep the tests green";
  // One message is typed, yet the goal's text must be echoed at least three times, so the further
  // turns come from the Stop hook and not from typing. The long limit leaves time for several full
  // turns.
  EXPECT_TRUE(eventually([&] { return transcriptLines(kept) >= 3; }, 60s))
      << transcriptLines(kept) << "\n"
      << screen(w);
  // The typed message is answered once. What is repeated is the goal, not the last prompt.
  EXPECT_EQ(transcriptLines("echo: hello"), 1u);
  ASSERT_EQ(qv(lead, {"goal", "--pane", w, "clear"}).status, 0);
  // A turn under way may still write a line after the clear. The count has settled when two
  // readings one second apart agree, and last keeps the later one for the final check.
  size_t last = 0;
  EXPECT_TRUE(eventually([&] {
    size_t now = transcriptLines(kept);
    std::this_thread::sleep_for(1s);
    last = transcriptLines(kept);
    return now == last;
  }));
  EXPECT_TRUE(atRest(w)) << screen(w);
  // One more second at rest must add no line, which tells a turn that has ended from a pause
  // between two turns.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(transcriptLines(kept), last);
}

}  // namespace
