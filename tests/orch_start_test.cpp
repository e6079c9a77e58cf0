// qv worker start end to end: our qv in a pane of a real share's tmux
// server starts the stand-in Claude as a worker (a window, a split, the task
// from standard input, a worktree, owned paths) and the refusals on the way.
#include <gtest/gtest.h>

#include <map>

#include "base/regex_instances.h"
#include "base/run.h"
#include "base/testing/testing.h"
#include "base/utf8_text.h"
#include "orch_verbs_fixture.h"

namespace {

using base::testing::TempDir;
using qv::testing::json;

// The fixture's helpers look past qv's own answer, at the worker's process, its tmux pane and its
// conversation. A test can then check that what qv reported is what really happened.
class OrchStart : public qv::testing::OrchVerbs {
 protected:
  // The environment the pane's program started with.
  std::map<std::string, std::string> paneEnv(const std::string& pane) {
    // pane_pid is the process tmux started in the pane, and /proc/<pid>/environ holds the
    // environment that process was given when it was executed. tmux ends its output with a
    // newline, so the number is trimmed before it goes into the path. If the file can't be read,
    // the map is empty and a lookup gives "", which shows up as a failed comparison in the test.
    std::string pid = share.tmux({"display-message", "-p", "-t", pane, "#{pane_pid}"});
    std::map<std::string, std::string> out;
    std::string raw =
        base::read_file("/proc/" + std::string(base::trim_space(pid)) + "/environ").value_or("");
    // Entries are separated by NUL bytes: "A=1\0B=2\0" gives A and B. A last entry without its NUL
    // runs to the end of the text, and start then passes raw.size(), which ends the loop.
    size_t start = 0;
    while (start < raw.size()) {
      size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      std::string kv = raw.substr(start, end - start);
      // Only the first "=" splits, so "A=b=c" gives A the value "b=c". An entry with no "=" is
      // skipped.
      if (size_t eq = kv.find('='); eq != std::string::npos)
        out[kv.substr(0, eq)] = kv.substr(eq + 1);
      start = end + 1;
    }
    return out;
  }
  // Only trailing newlines are removed. Other white space stays, because the tests compare these
  // values exactly.
  std::string paneFormat(const std::string& pane, const std::string& format) {
    std::string v = share.tmux({"display-message", "-p", "-t", pane, format});
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }
  // The user messages of a worker's conversation.
  std::string conversation(const std::string& pane) {
    // A pane id such as "%3" has to be escaped in a query string: its "%" is cut off and replaced
    // with "%25", so "%253" reaches the server and decodes back to "%3".
    return call("GET", "/api/chat?tail=20&pane=%25" + pane.substr(1)).body;
  }
  // A failure here is recorded with EXPECT, so it doesn't stop the test: the caller gets "" and
  // goes on. The message shows the command's stderr if it ran, or the error from base::run if it
  // didn't.
  static std::string sh(const std::string& dir, const std::string& line) {
    auto r = base::run({.argv = {"sh", "-c", line}, .cwd = dir});
    EXPECT_TRUE(r && r->ok()) << line << ": " << (r ? r->err : r.error().text());
    return r ? r->out : "";
  }
};

TEST_F(OrchStart, AWorkerStartsInAWindowAndIsTaggedRecordedAndTyped) {
  const std::string lead = caller("lead");
  // The first line carries control characters, which no pane option keeps.
  const std::string task = "# Fix \x1b[31mthe\x07 login\n\nThe login page loops.\n";
  auto got = qv(lead, {"worker", "start", "--agent", "claude", "--task", taskFile(task), "--json"});
  ASSERT_EQ(got.status, 0) << got.all() << share.log();
  json a = got.answer();
  // value() with a default keeps a missing key from throwing; the empty id then fails the pattern
  // check below with the full output printed.
  const std::string id = a.value("id", ""), run = a.value("run", "");
  EXPECT_TRUE(std::regex_match(id, std::regex("%[0-9]+"))) << got.all();
  const std::string file = share.home / ("orch/" + run + "/fix-31mthe-login.md");
  // The whole object is compared, so an extra key fails as well as a missing one. The window and
  // delivered values are taken from the answer itself, so this comparison doesn't test them; the
  // checks further down do.
  EXPECT_EQ(a, json({{"ok", true},
                     {"stage", "started"},
                     {"run", run},
                     {"name", "fix-31mthe-login"},
                     {"task", file},
                     {"id", id},
                     {"window", a["window"]},
                     {"delivered", a["delivered"]}}));
  // Either outcome is accepted here, but the conversation check below still requires that the task
  // message arrived.
  EXPECT_TRUE(a["delivered"] == true || a["delivered"] == "unknown") << a;

  // The caller became the run's coordinator; the new pane is its worker.
  EXPECT_EQ(opt(lead, "@qv-run"), run);
  EXPECT_EQ(opt(lead, "@qv-role"), "coordinator");
  // The name and the title come from the same heading but are reduced differently. The title loses
  // "# " and the control characters but keeps the "[", giving "Fix [31mthe login"; the name is
  // lower case with dashes, "fix-31mthe-login".
  const std::map<std::string, std::string> wantOpts = {{"@qv-run", run},
                                                       {"@qv-role", "worker"},
                                                       {"@qv-parent", lead},
                                                       {"@qv-name", "fix-31mthe-login"},
                                                       {"@qv-task", "Fix [31mthe login"},
                                                       {"@qv-owns", ""}};
  for (const auto& [k, v] : wantOpts) EXPECT_EQ(opt(id, k), v) << k;
  EXPECT_EQ(paneFormat(id, "#{window_index}"), std::to_string(a["window"].get<int>()));
  // Without --split the worker must get a window other than its caller's.
  EXPECT_NE(paneFormat(id, "#{window_index}"), paneFormat(lead, "#{window_index}"));
  EXPECT_EQ(paneFormat(id, "#{window_name}"), "fix-31mthe-login");

  auto env = paneEnv(id);
  EXPECT_EQ(env["QV_RUN"], run);
  EXPECT_EQ(env["QV_PARENT_PANE"], lead);
  EXPECT_EQ(env["QV_DEPTH"], "1");
  EXPECT_EQ(env["QV_CHAIN"], "1");
  EXPECT_EQ(env["QV_TASK_FILE"], file);
  // The task file keeps the control characters that the pane option drops. Only its start is
  // compared, because qv adds text of its own after the "---" line.
  auto written = base::read_file(file);
  ASSERT_TRUE(written);
  EXPECT_TRUE(
      written->starts_with("# Fix \x1b[31mthe\x07 login\n\nThe login page loops.\n\n---\n"));
  EXPECT_NE(conversation(id).find("Your task is in " + file + " . Read it and do it."),
            std::string::npos)
      << conversation(id);

  json rec = record(run);
  // This must be an ASSERT: the lines below index the first worker, which has to exist.
  ASSERT_EQ(rec["workers"].size(), 1u) << rec;
  json w = rec["workers"][0];
  EXPECT_EQ(w["id"], id);
  EXPECT_EQ(w["name"], "fix-31mthe-login");
  EXPECT_EQ(w["agent"], "claude");
  EXPECT_EQ(w["task"], file);
  EXPECT_EQ(w["window"], a["window"]);
  // The default of 0 makes a missing start time fail this check too.
  EXPECT_GT(w.value("started", int64_t{0}), 0);

  auto starts = eventsOf(run, "start");
  ASSERT_EQ(starts.size(), 1u);
  json e = starts[0];
  EXPECT_EQ(e["from"], lead);
  EXPECT_EQ(e["fromName"], "coordinator");
  EXPECT_EQ(e["to"], id);
  EXPECT_EQ(e["toName"], "fix-31mthe-login");
  EXPECT_EQ(e["file"], file);
  // The size is that of the task as the caller gave it, not of the written file, which is longer
  // by the text after "---".
  EXPECT_EQ(e["bytes"], task.size());
  // A SHA-256 digest is 32 bytes, so 64 hex digits. Only the length is checked, not the digest
  // itself.
  EXPECT_EQ(e["sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(e["ok"], true);

  // The same heading again: the name gets the number of workers + 1; plain.
  auto second = qv(lead, {"worker", "start", "--agent", "claude", "--task", taskFile(task)});
  ASSERT_EQ(second.status, 0) << second.all();
  EXPECT_TRUE(
      std::regex_search(second.out, std::regex("^  worker %[0-9]+ \\(fix-31mthe-login-2, claude\\) "
                                               "started in window [0-9]+\n  task: .*/"
                                               "fix-31mthe-login-2.md\n$")))
      << second.out;
}

TEST_F(OrchStart, ASplitTakesItsTaskFromStdinItsFolderAndOwnedPaths) {
  const std::string lead = caller("lead");
  TempDir dir;
  // If the name reached tmux unescaped, "#{pane_id}" would turn into something like "%3" and the
  // worker would not start in this folder. The pane_current_path check below catches that.
  const std::string folder = dir / "a#{pane_id}b";  // tmux would expand an undoubled "#"
  ASSERT_TRUE(base::make_dirs(folder, 0755));
  auto got = qv(lead,
                {"worker", "start", "--agent", "claude", "--task", "-", "--split", "--name",
                 "My Worker!", "--cwd", folder, "--owns", " src/** , docs\\x ,", "--json"},
                "Write the docs\n");
  ASSERT_EQ(got.status, 0) << got.all() << share.log();
  json a = got.answer();
  const std::string id = a.value("id", "");
  EXPECT_EQ(a["name"], "my-worker");
  // The list is split at commas and each part trimmed, the backslash becomes a slash, and the
  // empty part after the last comma is dropped. The pane option holds the same parts joined by a
  // bare comma.
  EXPECT_EQ(a["owns"], json({"src/**", "docs/x"}));
  EXPECT_EQ(paneFormat(id, "#{window_index}"), paneFormat(lead, "#{window_index}"));
  EXPECT_EQ(paneFormat(id, "#{pane_current_path}"), folder);
  EXPECT_EQ(opt(id, "@qv-owns"), "src/**,docs/x");
  EXPECT_EQ(opt(id, "@qv-root"), folder);
  EXPECT_EQ(opt(id, "@qv-task"), "Write the docs");
}

TEST_F(OrchStart, AWorktreeWorkerWorksInItsOwnCheckout) {
  TempDir repoDir;
  const std::string repo = repoDir / "proj";
  ASSERT_TRUE(base::make_dirs(repo + "/sub", 0755));
  ASSERT_TRUE(base::write_file(repo + "/sub/a.txt", "one\n", 0644));
  // The file has to be committed, since a new worktree is checked out from a commit. The -c
  // options supply an author for this one commit, so the test doesn't depend on the machine's git
  // identity.
  sh(repo,
     "git init -q -b main . && git add -A && git -c user.name=t -c user.email=t@t commit -qm "
     "start");
  const std::string lead = caller("lead");
  // qv runs from the "sub" folder of the repository, and the worker is expected in the same
  // subfolder of its new checkout, not at the top of it.
  auto got = qv(lead,
                {"worker", "start", "--agent", "claude", "--task", taskFile("Tidy up\n"),
                 "--worktree", "--json"},
                "", {"GIT_CONFIG_NOSYSTEM=1"}, repo + "/sub");
  ASSERT_EQ(got.status, 0) << got.all() << share.log();
  json a = got.answer();
  const std::string id = a.value("id", ""), run = a.value("run", "");
  EXPECT_EQ(a["branch"], "qv/" + run + "/tidy-up");
  EXPECT_EQ(a["tree"], run + "/tidy-up");
  const std::string tree = a.value("worktree", "");
  ASSERT_TRUE(base::exists(tree + "/sub/a.txt")) << a;
  EXPECT_EQ(paneFormat(id, "#{pane_current_path}"), tree + "/sub");
  EXPECT_EQ(opt(id, "@qv-worktree"), "qv/" + run + "/tidy-up");
  // The task is copied into the project, and the worker told that copy.
  const std::string copy = a.value("copy", "");
  EXPECT_TRUE(copy.starts_with(tree + "/")) << copy;
  // Without a worktree this variable names the file in the run's own folder; here it must name the
  // copy inside the checkout.
  EXPECT_EQ(paneEnv(id)["QV_TASK_FILE"], copy);
  EXPECT_EQ(record(run)["workers"][0]["worktree"]["branch"], "qv/" + run + "/tidy-up");
}

TEST_F(OrchStart, TwoStartsAtOnceInOneRunKeepBothWorkers) {
  const std::string lead = caller("lead");
  // The run is made first, so that both starts join an existing one. The second pane is put into
  // it by hand, through its options.
  ASSERT_EQ(qv(lead, {"orch", "start"}).status, 0);
  const std::string run = opt(lead, "@qv-run");
  const std::string other = caller("other");
  setOpt(other, "@qv-run", run);
  setOpt(other, "@qv-role", "coordinator");
  // Both commands are launched before either is waited for, so they can overlap. If each read the
  // run's record and wrote it back without regard to the other, one worker would be lost and the
  // count below would be 1.
  int one = launch(lead, {"worker", "start", "--agent", "claude", "--task", taskFile("One\n")});
  int two = launch(other, {"worker", "start", "--agent", "claude", "--task", taskFile("Two\n")});
  auto a = finish(one, lead), b = finish(two, other);
  ASSERT_EQ(a.status, 0) << a.all();
  ASSERT_EQ(b.status, 0) << b.all();
  EXPECT_EQ(record(run)["workers"].size(), 2u) << record(run);
}

// A folder that is not there and an agent the pane would not find are
// refused before anything is made: no run, no task file, no window.
TEST_F(OrchStart, AMissingFolderOrAgentIsRefusedBeforeAnythingIsMade) {
  const std::string lead = caller("lead");
  const std::string task = taskFile("Do it\n");
  // The pane's PATH: the stand-in Claude and the system's programs only.
  const std::string path = bin.path() + ":/usr/bin:/bin";
  // New panes take their PATH from the session's environment. The "=" makes tmux match the session
  // name exactly instead of by prefix.
  share.tmux({"set-environment", "-t", "=default", "PATH", path});
  // The "not installed" case only means something if the system folders really have no opencode,
  // so that is checked first.
  for (const char* dir : {"/usr/bin", "/bin"})
    ASSERT_FALSE(base::exists(std::string(dir) + "/opencode"));
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no such folder",
       {"--agent", "claude", "--cwd", "/nonexistent/x"},
       "--cwd /nonexistent/x: there is no such folder"},
      {"a file, not a folder",
       {"--agent", "claude", "--cwd", task},
       "--cwd " + task + ": there is no such folder"},
      {"not installed", {"--agent", "opencode"}, "opencode is not installed (not on PATH)"},
  };
  // The windows by place and id: a window's name follows its command and
  // reads "tmux" until its shell has started.
  const std::vector<std::string> listWindows = {"list-windows", "-a", "-F",
                                                "#{session_name}:#{window_index} #{window_id}"};
  const std::string windows = share.tmux(listWindows);
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--json", "worker", "start", "--task", task};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto got = qv(lead, args);
    EXPECT_EQ(got.status, 1) << c.what << "\n" << got.all();
    // The exact match also shows that a refused start reports no run, id or window.
    EXPECT_EQ(got.answer(), (json{{"ok", false}, {"stage", "check"}, {"error", c.error}}))
        << c.what << "\n"
        << got.all();
  }
  // These checks come after all the cases, so anything left behind by one of them is noticed here.
  EXPECT_EQ(orchFiles(), "");
  EXPECT_EQ(opt(lead, "@qv-run"), "");
  EXPECT_EQ(share.tmux(listWindows), windows);

  // A folder named from where qv runs, as the shell would take it.
  TempDir dir;
  // The relative "sub" exists under the folder qv is run from, given as the last argument. The
  // start succeeding also shows that the lead and the task file used in the refusals were good.
  ASSERT_TRUE(base::make_dirs(dir / "sub", 0755));
  auto got =
      qv(lead, {"--json", "worker", "start", "--agent", "claude", "--task", task, "--cwd", "sub"},
         "", {}, dir.path());
  ASSERT_EQ(got.status, 0) << got.all();
  EXPECT_EQ(paneFormat(got.answer().value("id", ""), "#{pane_current_path}"), dir / "sub");
  // Every key, its place and its value, as the answer has always written them.
  EXPECT_EQ(pinned(got.out,
                   {{got.answer().value("id", ""), "worker"},
                    {got.answer().value("run", ""), "run"},
                    {got.answer().value("task", ""), "task file"}},
                   {"window"}),
            answerFile("worker_started.json"));
}

TEST_F(OrchStart, RefusalsSayWhyAndHowFarTheStartGot) {
  // A "codex" that ends at once: its pane is gone before the task is typed.
  ASSERT_TRUE(base::write_file(bin / "codex", "#!/bin/sh\nsleep 1\n", 0755));
  const std::string lead = caller("lead");
  const std::string top = caller("top"), mid = caller("mid"), deep = caller("deep");
  // The parent options make a chain: mid is one level below top and deep is two. A worker started
  // from deep would be at level three, past the limit of 2.
  setOpt(mid, "@qv-parent", top);
  setOpt(deep, "@qv-parent", mid);
  const std::string task = taskFile("Do it\n");
  // The error is compared as a prefix, because some messages go on with details such as a path or
  // the agent's last output. An empty stage would leave the stage unchecked.
  struct Case {
    std::string name, pane;
    std::vector<std::string> args;
    std::string input, error, stage;
  };
  const std::vector<Case> cases = {
      {"bad agent",
       lead,
       {"--agent", "gemini", "--task", task},
       "",
       "--agent claude, codex, opencode or pi (qv types the task into its input box, which it "
       "reads off the screen)",
       "check"},
      {"no task",
       lead,
       {"--agent", "claude"},
       "",
       "--task <file>, or --task - to read it from stdin",
       "check"},
      {"blank task", lead, {"--agent", "claude", "--task", "-"}, " \n\t\n", "no task: ", "check"},
      {"missing file",
       lead,
       {"--agent", "claude", "--task", scratch / "nope.md"},
       "",
       "no task: ",
       "check"},
      {"too deep",
       deep,
       {"--agent", "claude", "--task", task},
       "",
       "too deep: within a team workers start workers at most 2 levels below its coordinator",
       "check"},
      {"agent gone",
       lead,
       {"--agent", "codex", "--task", task},
       "",
       "the worker's agent exited before taking the task (",
       "deliver"},
      {"not signed in",
       lead,
       {"--agent", "claude", "--task", task, "--machine", "laptop"},
       "",
       "not signed in here: qv login",
       "open"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"worker", "start", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto got = qv(c.pane, args, c.input);
    json a = got.answer();
    EXPECT_EQ(got.status, 1) << c.name << "\n" << got.all();
    EXPECT_EQ(a["ok"], false) << c.name;
    EXPECT_TRUE(a.value("error", "").starts_with(c.error)) << c.name << "\n" << got.all();
    if (!c.stage.empty()) {
      EXPECT_EQ(a["stage"], c.stage) << c.name;
    }
    // This start fails late, after the pane was opened, so the answer still names the pane and its
    // window. The run must have no start event, since the task was never delivered.
    if (c.name == "agent gone") {
      EXPECT_TRUE(a.contains("id") && a.contains("window")) << a;
      EXPECT_TRUE(eventsOf(a.value("run", ""), "start").empty()) << "no start event";
    }
  }
  // Neither an agent nor a task is given, yet the complaint is about --split, so the clash of
  // options is reported ahead of those. Without --json the refusal is plain text on stderr.
  auto outside = qvOutside({"worker", "start", "--split", "--machine", "laptop"});
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.err,
            "  --split opens the worker beside this pane; with --machine it opens in a window on "
            "that machine: leave out --split\n");
}

}  // namespace
