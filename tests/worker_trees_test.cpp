// The worktree and fan verbs end to end: our qv in panes of a real share's
// tmux server, workers started by qv itself (stand-in agents) each in a git
// worktree of a real repository, then their worktrees listed, diffed,
// merged (plain, squashed, refused, in conflict), cleaned and questioned;
// and a fan of three started over two agents, listed and picked.
#include <gtest/gtest.h>

#include "base/regex_instances.h"
#include "base/run.h"
#include "base/testing/testing.h"
#include "orch_verbs_fixture.h"

namespace {

using base::testing::eventually;
using base::testing::TempDir;
using qv::testing::json;

// Drives the worktree verbs against a real git repository and checks what they print, what git
// then holds and what the run's record keeps. SetUp makes the repository with one commit on main
// and opens the coordinator's pane; start() has qv make a worker with a worktree, and change()
// plays the part of that worker's agent by writing and committing there. Both tests are long
// sequences on shared state: a merge moves main, so later steps rely on the commits, the
// uncommitted files and the removed trees that earlier ones left. Whole answers are compared with
// stored answer files, after pinned() is handed this run's ids and paths with fixed names for
// them.
class WorkerTrees : public qv::testing::OrchVerbs {
 protected:
  // The base set-up has to come first, since the lines after it already write into `bin`, which
  // this class does not declare. The repository gets its commit before any worker starts, because
  // git can only branch a worktree off a commit that exists.
  void SetUp() override {
    OrchVerbs::SetUp();
    // "codex" is the stand-in Claude too, noting first that it was started
    // under that name.
    ASSERT_TRUE(base::write_file(bin / "codex",
                                 "#!/bin/sh\necho \"$TMUX_PANE\" >>" + bin.path() +
                                     "/started-codex\nexec " + bin.path() + "/claude \"$@\"\n",
                                 0755));
    ASSERT_TRUE(base::make_dirs(repo, 0755));
    ASSERT_TRUE(base::write_file(repo + "/a.txt", "one\n", 0644));
    // `-b main` fixes the branch name that the merge messages in the tests spell out, whatever
    // default branch the machine's git is set to. The later commands of the chain name `git`
    // themselves, as the helper puts it only before the first.
    git(repo, "init -q -b main . && git add -A && git " + kWho + " commit -qm start");
    lead = caller("lead");
  }

  // A commit fails where git knows no user name and address, so these are given for the single
  // command. `-c` options belong between `git` and the subcommand, which is why callers write this
  // before `commit` and not after it.
  static inline const std::string kWho = "-c user.name=t -c user.email=t@t";
  TempDir repoDir;
  // Initialized from repoDir, so it has to stay declared below it: members are set up in the order
  // of their declaration.
  const std::string repo = repoDir / "proj";
  std::string lead;

  // The line goes through `sh`, so it may quote words and chain commands with `&&`. The
  // system-wide git configuration is kept out so that the machine's settings do not change the
  // results. A failed command is recorded as a test failure and its output returned, or an empty
  // string if it could not run at all, so a caller carries on either way.
  static std::string git(const std::string& dir, const std::string& line) {
    auto r = base::run(
        {.argv = {"sh", "-c", "git " + line}, .env_set = {"GIT_CONFIG_NOSYSTEM=1"}, .cwd = dir});
    EXPECT_TRUE(r && r->ok()) << line << ": " << (r ? r->err : r.error().text());
    return r ? r->out : "";
  }
  // Writes a file in the folder and, with a message, commits everything.
  static void change(const std::string& dir, const std::string& file, const std::string& text,
                     const std::string& message = "") {
    // This leaves only the helper, not the test that called it: the failure is recorded, nothing
    // is committed, and the test goes on. The helper has to return void for the assertion to
    // compile.
    ASSERT_TRUE(base::write_file(dir + "/" + file, text, 0644));
    // The message stands in single quotes in a shell line, so it may hold spaces but no single
    // quote. `add -A` takes in new files as well as changed ones. Without a message the file stays
    // uncommitted, which is how the tests make a dirty worktree.
    if (!message.empty()) git(dir, "add -A && git " + kWho + " commit -qm '" + message + "'");
  }
  // Counts up so that each call gets a file of its own: task-1.md, then task-2.md. googletest
  // builds a new fixture object for each test, so the count begins again there.
  std::string taskFile(const std::string& text) {
    std::string f = scratch / ("task-" + std::to_string(++tasks_) + ".md");
    EXPECT_TRUE(base::write_file(f, text, 0600));
    return f;
  }
  // Runs the verb in the coordinator's pane with the repository as its folder, the checkout whose
  // main the merges and picks below go into. The empty third argument is standard input.
  Ran inRepo(const std::vector<std::string>& args) {
    return qv(lead, args, "", {"GIT_CONFIG_NOSYSTEM=1"}, repo);
  }
  // A worker with a worktree, started by qv from the repository; its answer.
  json start(const std::string& name) {
    // The task's heading is seen again later: the commit that qv makes for gamma's loose file is
    // titled "qv worker gamma: Make gamma".
    auto got = inRepo({"worker", "start", "--agent", "claude", "--worktree", "--name", name,
                       "--task", taskFile("# Make " + name + "\n"), "--json"});
    // An ASSERT cannot stand in a function that returns a value, so a failed start is only
    // recorded here, and the caller gets whatever answer there was.
    EXPECT_EQ(got.status, 0) << got.all() << share.log();
    return got.answer();
  }
  // Keeps the line break git prints after the hash. That does no harm when two results are
  // compared, and a caller that wants the short form cuts the first eight characters.
  std::string head() { return git(repo, "rev-parse HEAD"); }
  // Compares the id tmux reports for the pane with the one asked for, line break included, so an
  // empty answer or another pane's id counts as closed.
  bool paneAlive(const std::string& pane) {
    return share.tmux({"display-message", "-p", "-t", pane, "#{pane_id}"}) == pane + "\n";
  }
  int tasks_ = 0;
};

// The steps depend on their order. alpha is merged first, which turns beta's change of the same
// line into a conflict; gamma's loose file is first refused, then committed and squashed; beta is
// read by an agent and removed by force. Lists and the record keep the order of starting, so alpha
// is at index 0, beta at 1 and gamma at 2.
TEST_F(WorkerTrees, ListDiffMergeCleanAndAsk) {
  json alpha = start("alpha"), beta = start("beta"), gamma = start("gamma");
  const std::string run = alpha.value("run", "");
  const std::string a = alpha.value("id", ""), b = beta.value("id", ""), g = gamma.value("id", "");
  // A tree's id is the run's id and the worker's name, and its branch is the same with "qv/" in
  // front. In a run r-1234abcd, alpha's tree is r-1234abcd/alpha and its branch
  // qv/r-1234abcd/alpha.
  const std::string aTree = run + "/alpha", bTree = run + "/beta", gTree = run + "/gamma";
  // alpha and beta change the same line their own ways; gamma leaves a
  // file it never committed.
  change(alpha.value("worktree", ""), "a.txt", "alpha\n", "alpha changes a");
  change(beta.value("worktree", ""), "a.txt", "beta\n", "beta changes a");
  change(gamma.value("worktree", ""), "c.txt", "gamma\n");

  // The list, from outside any pane too.
  auto trees = qvOutside({"worker", "trees", "--json"});
  ASSERT_EQ(trees.status, 0) << trees.all();
  json list = trees.answer()["trees"];
  // Has to hold before the elements are read by index below; a shorter list would otherwise fail
  // in ways that say less than its size does.
  ASSERT_EQ(list.size(), 3u) << trees.out;
  EXPECT_EQ(list[0]["id"], aTree);
  EXPECT_EQ(list[0]["pane"], a);
  EXPECT_EQ(list[0]["branch"], "qv/" + aTree);
  EXPECT_EQ(list[0]["baseKind"], "commit");
  EXPECT_EQ(list[0]["repo"], repo);
  // The single checks above cover a few fields of alpha; this one covers the whole text for the
  // three trees. Ids, branches and paths differ from run to run and are passed with a fixed name
  // for each, while `base` and `dir` are passed as keys, with no value named for them.
  EXPECT_EQ(pinned(trees.out,
                   {{a, "alpha"},
                    {b, "beta"},
                    {g, "gamma"},
                    {run, "run"},
                    {aTree, "alpha tree"},
                    {bTree, "beta tree"},
                    {gTree, "gamma tree"},
                    {"qv/" + aTree, "alpha branch"},
                    {"qv/" + bTree, "beta branch"},
                    {"qv/" + gTree, "gamma branch"},
                    {alpha.value("worktree", ""), "alpha worktree"},
                    {beta.value("worktree", ""), "beta worktree"},
                    {gamma.value("worktree", ""), "gamma worktree"},
                    {repo, "repo"}},
                   {"base", "dir"}),
            answerFile("worker_trees.json"));
  auto text = qv(lead, {"worker", "trees"});
  // The tree, its pane, its state and its base share one line and the worktree's path has the next
  // to itself. The commit is matched only by its shape, eight hexadecimal digits.
  EXPECT_TRUE(std::regex_search(
      text.out, std::regex("  " + aTree + " +" + a + " +working \\(commit [0-9a-f]{8}\\)\n  +" +
                           alpha.value("worktree", "") + "\n")))
      << text.all();

  // diff: by tree id or by a name only one tree carries without a pane; by
  // pane id only from a pane.
  struct Diff {
    // True runs the case in the coordinator's pane, false outside any pane. Outside, a tree id or
    // a worker's name is enough, but a pane id is refused, as the fifth case shows.
    bool inPane;
    std::vector<std::string> args;
    int status;
    std::string has;
  } diffs[] = {
      {false, {"worker", "diff", aTree, "--json"}, 0, "+alpha"},
      {false, {"worker", "diff", "alpha", "--json"}, 0, "+alpha"},
      {true, {"worker", "diff", b, "--stat", "--json"}, 0, "a.txt | 2"},
      {true, {"worker", "diff", "gamma"}, 0, "  not committed:\n    ?? c.txt\n"},
      {false, {"worker", "diff", a}, 1, "pane"},
      {false,
       {"worker", "diff", "r-00000000/none"},
       1,
       "no worktree r-00000000/none on this machine (qv worker trees lists them)"},
      {true, {"worker", "diff"}, 1, "qv worker diff <id|tree>"},
      {true,
       {"worker", "merge", "m1/%7"},
       1,
       "m1/%7 is on another machine, and so is its worktree: qv worker merge from here"},
  };
  for (const auto& c : diffs) {
    auto got = c.inPane ? qv(lead, c.args) : qvOutside(c.args);
    EXPECT_EQ(got.status, c.status) << c.args[2] << "\n" << got.all();
    // Diffs and refusals may arrive on different streams, so both are searched as one text.
    EXPECT_NE((got.out + got.err).find(c.has), std::string::npos) << c.args[2] << "\n" << got.all();
  }
  json d = qvOutside({"worker", "diff", aTree, "--json"}).answer();
  EXPECT_EQ(d["id"], a);
  EXPECT_EQ(d["tree"], aTree);
  EXPECT_EQ(d["snapshot"], 0);
  // Nothing has been merged yet, so main's head is still the commit alpha's worktree was started
  // from. After the merges below the same comparison would fail.
  EXPECT_EQ(d["baseLine"], "from commit " + head().substr(0, 8));
  EXPECT_EQ(pinned(qvOutside({"worker", "diff", aTree, "--json"}).out,
                   {{a, "worker"},
                    {aTree, "tree"},
                    {"qv/" + aTree, "branch"},
                    {alpha.value("worktree", ""), "worktree"}},
                   {"base", "baseLine", "diff"}),
            answerFile("worker_diff.json"));

  // merge: refused, plain, again, in conflict, then committed and squashed.
  const std::string start = head();
  auto refused = inRepo({"worker", "merge", g});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "  " + g +
                             " has changes not committed in its worktree: ask it to commit (qv "
                             "worker send), or add --commit to commit them as they are\n");
  EXPECT_EQ(head(), start);
  auto merged = inRepo({"worker", "merge", "alpha"});
  ASSERT_EQ(merged.status, 0) << merged.all();
  EXPECT_EQ(merged.out, "  merged qv/" + aTree + " (1 commits) into main\n");
  EXPECT_EQ(base::read_file(repo + "/a.txt").value_or(""), "alpha\n");
  // The same tree again, now by its id instead of its name. Its one commit reached main a moment
  // ago, so nothing is left to merge, and that is answered with status 1 rather than taken as
  // done.
  auto again = inRepo({"worker", "merge", aTree});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "  qv/" + aTree + " has no commits that main does not have\n");
  const std::string afterAlpha = head();
  // main has "alpha" on the line where beta's branch has "beta", and both started from "one", so
  // git cannot choose between them.
  auto clash = inRepo({"worker", "merge", b, "--json"});
  EXPECT_EQ(clash.status, 1);
  EXPECT_EQ(clash.answer()["conflicts"], json({"a.txt"})) << clash.out;
  EXPECT_EQ(clash.answer()["merged"], false);
  EXPECT_EQ(clash.answer()["error"],
            "qv/" + bTree +
                " conflicts with main in a.txt: nothing was merged. Have the worker "
                "bring its branch up to date and resolve them: qv worker send " +
                b +
                " \"merge main into your branch, resolve a.txt, commit\", then qv worker merge " +
                b + " again");
  EXPECT_EQ(pinned(clash.out, {{b, "worker"}, {"qv/" + bTree, "branch"}}, {"error"}),
            answerFile("worker_merge_conflicts.json"));
  // A merge that conflicts must leave the checkout as it found it: the branch has not moved, and
  // status lists no half-merged file. The later merge of gamma starts from this state.
  EXPECT_EQ(head(), afterAlpha);
  EXPECT_EQ(git(repo, "status --porcelain"), "");
  // Two things happen in different places: `--commit` records gamma's loose file on gamma's own
  // branch, and `--squash` then brings that branch's change into the coordinator's checkout
  // without a commit there. The checks below look at both sides.
  auto squashed = inRepo({"worker", "merge", gTree, "--commit", "--squash", "--json"});
  ASSERT_EQ(squashed.status, 0) << squashed.all();
  EXPECT_EQ(squashed.answer(), json({{"branch", "qv/" + gTree},
                                     {"conflicts", nullptr},
                                     {"id", g},
                                     {"into", "main"},
                                     {"merged", true},
                                     {"ok", true}}));
  EXPECT_EQ(pinned(squashed.out, {{g, "worker"}, {"qv/" + gTree, "branch"}}),
            answerFile("worker_merged.json"));
  EXPECT_EQ(head(), afterAlpha);  // staged, not committed
  EXPECT_EQ(git(repo, "diff --cached --name-only"), "c.txt\n");
  EXPECT_EQ(git(gamma.value("worktree", ""), "log -1 --format=%s"),
            "qv worker gamma: Make gamma\n");
  // Finishes the squash with a commit of the coordinator's own; until then c.txt was only staged
  // in main's checkout.
  git(repo, kWho + " commit -qm gamma");

  // ask: a reading agent in a window of its own, marked with the tree.
  auto asked = qv(lead, {"worker", "ask", bTree, "what", "changed?", "--json"});
  ASSERT_EQ(asked.status, 0) << asked.all() << share.log();
  json ask = asked.answer();
  EXPECT_EQ(ask["stage"], "asked");
  EXPECT_EQ(ask["tree"], bTree);
  EXPECT_EQ(ask["agent"], "claude");
  const std::string reader = ask.value("pane", "");
  // The mark on the pane is what ties the reader to its tree. The same pane is then listed as the
  // tree's `asker`, and cleaning the tree closes it.
  EXPECT_EQ(opt(reader, "@qv-ask"), bTree);
  // The reading agent is given a file that holds beta's change. Should the file be missing, an
  // empty text is searched and the check fails without an exception.
  EXPECT_NE(base::read_file(ask.value("file", "")).value_or("").find("+beta"), std::string::npos);
  EXPECT_EQ(qv(lead, {"worker", "trees", "--json"}).answer()["trees"][1]["asker"], reader);
  auto reused = qv(lead, {"worker", "ask", b});
  EXPECT_EQ(reused.status, 0) << reused.all();
  EXPECT_NE(reused.out.find("  " + bTree + ": asked in its window"), std::string::npos)
      << reused.out;

  // clean: refused while the worktree holds a file, then forced; the
  // reading pane goes with it.
  change(beta.value("worktree", ""), "notes.txt", "mine\n");
  auto kept = qv(lead, {"worker", "clean", "beta"});
  EXPECT_EQ(kept.status, 1);
  EXPECT_NE(kept.err.find("(changes not committed or not merged? --force removes them)"),
            std::string::npos)
      << kept.all();
  EXPECT_TRUE(base::exists(beta.value("worktree", "")));
  auto cleaned = qv(lead, {"worker", "clean", b, "--force", "--json"});
  ASSERT_EQ(cleaned.status, 0) << cleaned.all();
  EXPECT_EQ(cleaned.answer(), json({{"closed", reader},
                                    {"id", b},
                                    {"ok", true},
                                    {"removed", beta.value("worktree", "")},
                                    {"tree", bTree}}));
  EXPECT_EQ(pinned(cleaned.out, {{reader, "reader"},
                                 {b, "worker"},
                                 {beta.value("worktree", ""), "worktree"},
                                 {bTree, "tree"}}),
            answerFile("worker_tree_removed.json"));
  EXPECT_FALSE(base::exists(beta.value("worktree", "")));
  EXPECT_EQ(git(repo, "branch --list qv/" + bTree), "");
  // The worker itself stays in the record after its tree is cleaned; only the `worktree` entry
  // goes, so the indexes of the others do not shift.
  EXPECT_FALSE(record(run)["workers"][1].contains("worktree")) << record(run);
  EXPECT_TRUE(eventually([&] { return !paneAlive(reader); }));

  // A merged worktree goes without force and keeps its branch when asked;
  // one whose folder was deleted by hand is listed as gone.
  auto plain = qv(lead, {"worker", "clean", aTree, "--keep-branch"});
  EXPECT_EQ(plain.status, 0) << plain.all();
  EXPECT_NE(git(repo, "branch --list qv/" + aTree), "");
  ASSERT_TRUE(base::remove_all(gamma.value("worktree", "")));
  auto gone = qv(lead, {"worker", "trees"});
  // The folder went without qv being told, and the run's record still names the tree. It must stay
  // in the list with a note instead of dropping out silently.
  EXPECT_NE(gone.out.find("  " + gTree), std::string::npos) << gone.out;
  EXPECT_NE(gone.out.find("its folder is gone"), std::string::npos) << gone.out;

  // A worker closed by its coordinator is listed as stopped, not working,
  // and at no pane: a tmux server set up again may give its old id to
  // another pane.
  json delta = this->start("delta");
  const std::string deltaId = delta.value("id", "");
  auto stopped = qv(lead, {"worker", "stop", deltaId, "--yes"});
  ASSERT_EQ(stopped.status, 0) << stopped.all();
  auto after = qv(lead, {"worker", "trees"});
  // A dash stands in the column where the pane id was.
  EXPECT_TRUE(std::regex_search(after.out, std::regex("  " + run + "/delta +- +stopped")))
      << after.all();
  // The blank after the id matters: without it %1 would also be found inside %12.
  EXPECT_EQ(after.out.find(" " + deltaId + " "), std::string::npos) << after.all();
  auto listed = qv(lead, {"--json", "worker", "trees"});
  bool seen = false;
  // If the answer had no list, the loop would run over an empty array and check nothing. `seen`
  // makes that case fail.
  for (const auto& t : listed.answer().value("trees", json::array()))
    if (t.value("worker", "") == "delta") {
      seen = true;
      EXPECT_EQ(t.value("pane", ""), "") << t;
    }
  EXPECT_TRUE(seen) << listed.all();
}

// Goes through the life of a fan: refused arguments, three workers started on one task, their
// changes listed side by side, picks that fail or keep the members, and the final pick that
// removes the rest. The members share the fan's name, in their own names, their branches, the
// record and a mark on their panes.
TEST_F(WorkerTrees, AFanOfThreeOverTwoAgentsListedAndPicked) {
  // Refusals before anything starts.
  struct Refusal {
    std::vector<std::string> args;
    std::string says;
  } refusals[] = {
      {{"--fan", "1", "--agent", "claude"}, "--fan takes 2 to 8 workers"},
      {{"--fan", "9", "--agent", "claude"}, "--fan takes 2 to 8 workers"},
      {{"--fan", "3x", "--agent", "claude"}, "--fan takes 2 to 8 workers"},
      {{"--fan", "2", "--agent", " , ,"},
       "--agent claude, codex, or a list of them (claude,codex)"},
      {{"--fan", "2", "--agent", "claude,gpt"},
       "--agent claude, codex, opencode or pi, or a list of them (claude,codex)"},
  };
  // The limits are tried from just outside, 1 and 9 for a range of 2 to 8, and 3x shows that a
  // number with something after it is not read as 3. An agent list of blanks and commas holds no
  // name, and one unknown name spoils a list whose other name is good.
  for (const auto& c : refusals) {
    std::vector<std::string> args = {"worker", "start", "--task", taskFile("x\n")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto got = inRepo(args);
    EXPECT_EQ(got.status, 1) << got.all();
    EXPECT_EQ(got.err, "  " + c.says + "\n") << c.args[1] << " " << c.args[3];
  }

  auto started = inRepo({"worker", "start", "--fan", "3", "--agent", " claude, codex ", "--task",
                         taskFile("# Fix the login page redirect loop\n\nIt loops.\n")});
  ASSERT_EQ(started.status, 0) << started.all() << share.log();
  // Made from the task's heading: lower case, dashes for blanks, cut after 20 characters, so "Fix
  // the login page redirect loop" ends at the first letter of "redirect".
  const std::string fan = "fix-the-login-page-r";
  std::smatch m;
  // The \1 in the pattern demands that the hint repeats the first worker's id, and the `$` that
  // nothing follows it. The matches point into started.out, which therefore has to outlive `m`.
  ASSERT_TRUE(std::regex_search(
      started.out, m,
      std::regex("\n  fan " + fan +
                 ": (%[0-9]+), (%[0-9]+), (%[0-9]+)\\. Compare with qv worker fan \\1, pick one "
                 "with qv worker pick <id>\n$")))
      << started.out;
  const std::vector<std::string> ids = {m[1], m[2], m[3]};
  const std::string run = opt(lead, "@qv-run");
  json rec = record(run);
  ASSERT_EQ(rec["workers"].size(), 3u) << rec;
  // Agents are dealt out in turn and begin again when the list ends: with two agents, members 0, 1
  // and 2 get claude, codex and claude. The blanks around the names in the flag were dropped.
  const std::vector<std::string> agents = {"claude", "codex", "claude"};
  std::vector<std::string> paths;
  // Names count from 1 while the record counts from 0, so workers[2] is the one whose name ends in
  // -3.
  for (size_t k = 0; k < 3; ++k) {
    json w = rec["workers"][k];
    EXPECT_EQ(w["id"], ids[k]);
    EXPECT_EQ(w["name"], fan + "-" + std::to_string(k + 1));
    EXPECT_EQ(w["agent"], agents[k]);
    EXPECT_EQ(w["fan"], fan);
    EXPECT_EQ(w["worktree"]["branch"], "qv/" + run + "/" + fan + "-" + std::to_string(k + 1));
    EXPECT_EQ(opt(ids[k], "@qv-fan"), fan);
    paths.push_back(w["worktree"]["path"]);
  }
  // Only the second was started as codex.
  EXPECT_EQ(base::read_file(bin / "started-codex").value_or(""), ids[1] + "\n");

  // Two commit rival changes, the third leaves its work uncommitted.
  change(paths[0], "a.txt", "first\n", "first way");
  change(paths[1], "a.txt", "second\n", "second way");
  change(paths[2], "c.txt", "third\n");
  auto listed = qv(lead, {"worker", "fan", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.all();
  json fans = listed.answer();
  EXPECT_EQ(fans["run"], run);
  json members = fans["fans"][fan];
  ASSERT_EQ(members.size(), 3u) << fans;
  // The one line of a.txt was replaced, which git counts as one line added and one removed.
  EXPECT_EQ(members[0]["stat"], "1 file changed, 1 insertion(+), 1 deletion(-)");
  EXPECT_EQ(members[0]["dirty"], false);
  EXPECT_EQ(members[1]["agent"], "codex");
  EXPECT_EQ(members[2]["stat"], "");
  // A file that was never added is in no commit, so `stat` stays empty for this member. Only
  // `dirty` tells that there is work to lose.
  EXPECT_EQ(members[2]["dirty"], true);
  EXPECT_EQ(pinned(listed.out, {{run, "run"},
                                {ids[0], "first"},
                                {ids[1], "second"},
                                {ids[2], "third"},
                                {paths[0], "first worktree"},
                                {paths[1], "second worktree"},
                                {paths[2], "third worktree"},
                                {"qv/" + run + "/" + fan + "-1", "first branch"},
                                {"qv/" + run + "/" + fan + "-2", "second branch"},
                                {"qv/" + run + "/" + fan + "-3", "third branch"}}),
            answerFile("worker_fans.json"));
  // Any member's id stands for its whole fan: the third is asked for, and the list still opens
  // with the first.
  auto byMember = qv(lead, {"worker", "fan", ids[2]});
  EXPECT_EQ(byMember.status, 0) << byMember.all();
  EXPECT_NE(byMember.out.find("  " + fan + "\n    " + ids[0]), std::string::npos) << byMember.out;
  EXPECT_NE(byMember.out.find("no changes (+ not committed)\n"), std::string::npos) << byMember.out;

  // A reader of the first member's worktree, closed with it below.
  auto asked = qv(lead, {"worker", "ask", ids[0], "--json"});
  ASSERT_EQ(asked.status, 0) << asked.all();
  const std::string reader = asked.answer().value("pane", "");

  const std::string start = git(repo, "rev-parse HEAD");
  struct Pick {
    std::vector<std::string> args;
    int status;
    std::string says;  // in standard error, or the output
  } picks[] = {
      {{"m1/%7", "--commit"},
       1,
       "m1/%7 is on another machine, and so is its worktree: picking it from here is not done "
       "yet. Read its result with qv worker read m1/%7"},
      {{}, 1, "qv worker pick <id> [--commit] [--keep]"},
      {{ids[2]}, 1, ids[2] + " has changes not committed: ask it to commit, or pick with commit"},
      // Kept: merged, every other member as it was.
      {{ids[1], "--keep"}, 0, "  merged qv/" + run + "/" + fan + "-2 (1 commits) into main\n"},
      {{ids[0]},
       1,
       "qv/" + run + "/" + fan + "-1 conflicts with main in a.txt: nothing was merged and " +
           "nothing removed. Have it merge main into its branch and resolve them, then pick again"},
  };
  // The order of the cases matters. Picking the second with --keep puts "second" into main's
  // a.txt, and only that makes the pick of the first, which changed the same line from "one" to
  // "first", end in a conflict.
  for (const auto& c : picks) {
    std::vector<std::string> args = {"worker", "pick"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto got = inRepo(args);
    EXPECT_EQ(got.status, c.status) << got.all();
    EXPECT_NE((got.out + got.err).find(c.says), std::string::npos) << got.all();
  }
  EXPECT_EQ(base::read_file(repo + "/a.txt").value_or(""), "second\n");
  EXPECT_EQ(git(repo, "status --porcelain"), "");
  // Neither the refused picks nor the kept one may have closed a pane or removed a folder; the
  // final pick below needs the three members still there.
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_TRUE(base::exists(paths[k])) << k;
    EXPECT_TRUE(paneAlive(ids[k])) << k;
  }

  // The pick: the third's work committed and merged, the others closed and
  // their worktrees and branches gone, the reader too.
  auto picked = inRepo({"worker", "pick", ids[2], "--commit", "--json"});
  ASSERT_EQ(picked.status, 0) << picked.all();
  json result = picked.answer()["result"];
  EXPECT_EQ(result["merge"]["merged"], true);
  // The members that were not picked are named in the fan's order, and the lists of removed
  // folders and trees follow the same order.
  EXPECT_EQ(result["closed"], json({ids[0], ids[1]}));
  EXPECT_EQ(result["removed"], json({paths[0], paths[1]}));
  EXPECT_EQ(result["trees"], json({run + "/" + fan + "-1", run + "/" + fan + "-2"}));
  EXPECT_EQ(result["readers"], json({reader}));
  EXPECT_EQ(pinned(picked.out, {{ids[0], "first"},
                                {ids[1], "second"},
                                {ids[2], "third"},
                                {paths[0], "first worktree"},
                                {paths[1], "second worktree"},
                                {run + "/" + fan + "-1", "first tree"},
                                {run + "/" + fan + "-2", "second tree"},
                                {reader, "reader"}}),
            answerFile("worker_picked.json"));
  EXPECT_EQ(base::read_file(repo + "/c.txt").value_or(""), "third\n");
  EXPECT_FALSE(base::exists(paths[0]));
  EXPECT_FALSE(base::exists(paths[1]));
  // The picked member stays whole after its merge: its folder, its pane and its worktree entry in
  // the record are still there.
  EXPECT_TRUE(base::exists(paths[2]));
  EXPECT_EQ(git(repo, "branch --list 'qv/*'").find(fan + "-1"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return !paneAlive(ids[0]) && !paneAlive(reader); }));
  EXPECT_TRUE(paneAlive(ids[2]));
  // Read again, because the copy taken after the start does not show what the pick changed.
  rec = record(run);
  EXPECT_FALSE(rec["workers"][0].contains("worktree"));
  EXPECT_TRUE(rec["workers"][2].contains("worktree"));
  EXPECT_NE(git(repo, "rev-parse HEAD"), start);
}

}  // namespace
