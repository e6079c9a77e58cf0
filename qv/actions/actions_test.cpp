/*
 * Feeds text and JSON straight to the parsers and runs real child processes for the rest, with git
 * working on checkouts made on disk and a fake gh giving scripted answers. An answer or failure is
 * registered under a key built from the command line before the call that needs it. The Where from
 * Locate or At then carries the repository into the later reads and commands. Cache behaviour is
 * checked by counting gh's calls, so the order of the steps within a test matters.
 */
#include "qv/actions/actions.h"

#include <gtest/gtest.h>

#include "qv/actions/gh_fixture.h"

namespace qv::actions {
namespace {

using testing::FakeGitHub;
using testing::restJob;
using testing::restRun;
using testing::restStep;

const base::Context& bg() {
  return base::Background();
}

TEST(ParseRemote, Addresses) {
  // The host is folded to lower case while owner and name keep theirs. A port is dropped, and the
  // SSH host on port 443 becomes the public one, so two addresses of one repository compare equal.
  struct Case {
    std::string address;
    std::optional<Repo> repo;
  } cases[] = {
      {"git@GitHub.com:Owner/Name.git", Repo{"github.com", "Owner", "Name"}},
      {"  https://github.com:8443/o/n/  ", Repo{"github.com", "o", "n"}},
      {"ssh://git@ssh.github.com:443/o/n.git", Repo{"github.com", "o", "n"}},
      {"git://ghe.example.com/team/tool", Repo{"ghe.example.com", "team", "tool"}},
      {"https://github.com/a/b/c", std::nullopt},
      {"ftp://github.com/o/n", std::nullopt},
      {"C:\\work\\repo", std::nullopt},
      {"C:/work/repo", std::nullopt},
      {"/srv/git/repo.git", std::nullopt},
      // Only GitHub's name characters reach gh and the REST paths.
      {"git@github.com:o/n;rm", std::nullopt},
      {"https://github.com/o/..", std::nullopt},
      {"https://github.com/-X/n", Repo{"github.com", "-X", "n"}},
      {"git@github.com:o/n$(id)", std::nullopt},
      {"https://github.com/o%20x/n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRemote(c.address), c.repo) << c.address;
  // The public host is left out of the argument for gh; another host has to be named, or gh would
  // not know where to look.
  EXPECT_EQ((Repo{"github.com", "o", "n"}.Arg()), "o/n");
  EXPECT_EQ((Repo{"ghe.example.com", "o", "n"}.Arg()), "ghe.example.com/o/n");
  EXPECT_EQ((Repo{"ghe.example.com", "o", "n"}.URL()), "https://ghe.example.com/o/n");
}

TEST(Records, RestJobRunnerAndCurrentStep) {
  auto queued = restJob(7, "build", "queued", nullptr, nlohmann::json::array());
  // A job still waiting has no runner: the name and labels are absent and the group is null. The
  // kind must then stay empty, and the labels must still come out as an array, not null.
  queued.erase("runner_name");
  queued["runner_group_name"] = nullptr;
  queued.erase("labels");
  Job q = jobFromREST(queued);
  EXPECT_EQ(q.runner.Kind, "");
  EXPECT_EQ(toJSON(q)["runner"]["labels"], nlohmann::json::array());
  EXPECT_FALSE(toJSON(q).contains("conclusion"));

  // No step is marked in progress here. Step 1 is completed, so the first unfinished one, 2,
  // counts as the current step of 3.
  Job running = jobFromREST(restJob(
      8, "test", "in_progress", nullptr,
      {restStep(1, "a", "completed", "success", "", ""),
       restStep(2, "b", "queued", nullptr, "", ""), restStep(3, "c", "queued", nullptr, "", "")}));
  ASSERT_TRUE(running.step);
  EXPECT_EQ(toJSON(running)["step"].dump(), R"({"number":2,"name":"b","of":3})");
  EXPECT_EQ(running.runner.Kind, "hosted");

  // Labels stay as the fixture made them; the runner's name and group are what this case sets to
  // get "self-hosted".
  auto self = restJob(9, "x", "completed", "success", nlohmann::json::array());
  self["runner_name"] = "box";
  self["runner_group_name"] = "Default";
  EXPECT_EQ(jobFromREST(self).runner.Kind, "self-hosted");

  // The year 1 time is Go's zero value, which gh prints for a time that is not set. It must be
  // left out of the JSON, not shown as a date.
  actions::Run r =
      runFromList({{"databaseId", 5}, {"startedAt", "0001-01-01T00:00:00Z"}, {"headSha", "abc"}});
  EXPECT_FALSE(toJSON(r).contains("startedAt"));
  EXPECT_EQ(r.Sha, "abc");
  EXPECT_EQ(runFromREST(restRun(1, 2, "CI", "completed", "success", "0123456789abcdef")).file,
            "ci.yml");
}

TEST(ParseLog, CutsLinesAndBytes) {
  std::string log;
  for (int i = 0; i < 401; ++i)
    log += "build\tstep\t2026-01-02T10:00:00.1Z line " + std::to_string(i) + "\r\n";
  bool cut = false;
  auto lines = ParseLog(log, 400, &cut);
  EXPECT_TRUE(cut);
  ASSERT_EQ(lines.size(), 400u);
  EXPECT_EQ(lines[0].Text, "line 1");
  EXPECT_EQ(lines[0].Job, "build");

  // A text is cut at 1000 bytes, and the two bytes of the accented letter are numbers 1000 and
  // 1001. The cut backs up to 999 so that no half character is left, then adds the ellipsis.
  std::string wide(999, 'a');
  wide += "é";  // two bytes across the cut
  wide += std::string(500, 'b');
  // The byte order mark and the colour sequence are removed before the length is measured. The
  // flag stays false because it tells of dropped lines, not of a shortened one.
  lines = ParseLog("\xEF\xBB\xBF\033[31m" + wide, 400, &cut);
  EXPECT_FALSE(cut);
  EXPECT_EQ(lines[0].Text, std::string(999, 'a') + "…");
  EXPECT_TRUE(ParseLog("\n\n", 400, &cut).empty());
}

TEST(Locate, RemotesSignInAndState) {
  FakeGitHub gh;
  gh.signIn();
  // The remotes are added in an order that differs from the expected one: origin gives the
  // repository, then upstream comes before other names.
  std::string dir = gh.checkout("a", {{"other", "https://github.com/third/party.git"},
                                      {"upstream", "git@github.com:Up/Stream.git"},
                                      {"origin", "git@github.com:me/fork.git"}});
  // git itself will not add a remote whose name reads as an option.
  gh.git(dir, {"config", "remote.-x.url", "https://github.com/bad/bad"});
  Actions a;
  Where w = a.Locate(bg(), dir + "/");
  EXPECT_EQ(w.State, "ok");
  EXPECT_EQ(w.Branch, "main");
  EXPECT_EQ(w.repo, (Repo{"github.com", "me", "fork"}));
  // Two is also the most that is kept, so the size alone would not show that "-x" was passed over;
  // the names below do.
  ASSERT_EQ(w.others.size(), 2u);
  EXPECT_EQ(w.others[0].Name, "upstream");
  EXPECT_EQ(w.others[1].Name, "other");
  EXPECT_EQ(w.gh, gh.ghPath());

  // A branch whose remote is "." and a detached head take the names' order.
  gh.git(dir, {"config", "branch.main.remote", "."});
  EXPECT_EQ(a.Locate(bg(), dir).repo->owner, "me");
  gh.git(dir, {"checkout", "-q", "--detach"});
  Where d = a.Locate(bg(), dir);
  EXPECT_EQ(d.Branch, "");
  EXPECT_EQ(d.State, "ok");
  // One sign-in check served all three: it is kept 60 s.
  EXPECT_EQ(gh.count("auth"), 1);

  EXPECT_EQ(a.Locate(bg(), gh / "home").State, "not-git");
  EXPECT_EQ(a.Locate(bg(), gh.checkout("local", {{"origin", "/srv/x.git"}})).State, "not-github");
}

TEST(Locate, HostsAndSignIn) {
  // The rows sign in to the public host alone, to neither host, and to the other host alone. A
  // signed-in host wins over the remote's name, so origin loses in the first row. With no sign-in
  // at all the public host is reported, with advice on how to sign in.
  struct Case {
    const char* name;
    bool publicIn, otherIn;
    std::string state;
    std::string host;
  } cases[] = {
      {"both", true, false, "ok", "github.com"},
      {"neither", false, false, "no-auth", "github.com"},
      {"other", false, true, "ok", "ghe.example.com"},
  };
  for (const auto& c : cases) {
    FakeGitHub gh;
    c.publicIn ? gh.signIn() : gh.signOut();
    c.otherIn ? gh.signIn("ghe.example.com") : gh.signOut("ghe.example.com");
    std::string dir = gh.checkout(c.name, {{"origin", "https://ghe.example.com/t/tool"},
                                           {"github", "https://github.com/t/tool"}});
    // Sign-in answers are kept in the record, so a record shared between rows would carry one
    // row's result into the next.
    Actions a;
    Where w = a.Locate(bg(), dir);
    EXPECT_EQ(w.State, c.state) << c.name;
    EXPECT_EQ(w.repo->host, c.host) << c.name;
    if (c.state == "no-auth") {
      EXPECT_NE(w.Detail.find("gh auth login"), std::string::npos);
    }
  }
  FakeGitHub gh;
  gh.signOut("ghe.example.com");
  Actions a;
  // A host that is not the public one counts as GitHub when gh is signed in to it. Signed out, it
  // gives "not-github" and not "no-auth".
  EXPECT_EQ(a.Locate(bg(), gh.checkout("x", {{"origin", "https://ghe.example.com/t/x"}})).State,
            "not-github");

  FakeGitHub none(false);
  Actions b;
  // Without gh the repository is still known, since it comes from git's remotes.
  Where w = b.Locate(bg(), none.checkout("y", {{"origin", "git@github.com:o/y"}}));
  EXPECT_EQ(w.State, "no-gh");
  EXPECT_EQ(w.repo->name, "y");
}

TEST(At, RepositoryText) {
  FakeGitHub gh;
  gh.signIn();
  gh.signIn("ghe.example.com");
  Actions a;
  struct Case {
    std::string text, state;
    std::optional<Repo> repo;
  } cases[] = {
      {"o/n/", "ok", Repo{"github.com", "o", "n"}},
      {"GHE.example.com/o/n", "ok", Repo{"ghe.example.com", "o", "n"}},
      {"o//n", "not-github", std::nullopt},
      {"o", "not-github", std::nullopt},
      {"o/n;id", "not-github", std::nullopt},
  };
  // A trailing slash is accepted and an empty part is not. Refused text leaves the repository
  // unset, yet the root is handed back in both cases.
  for (const auto& c : cases) {
    Where w = a.At(bg(), c.text, "/tmp");
    EXPECT_EQ(w.State, c.state) << c.text;
    EXPECT_EQ(w.repo, c.repo) << c.text;
    EXPECT_EQ(w.Root, "/tmp");
  }
}

TEST(Runs, CachedFiveSecondsAndForgottenByRerun) {
  FakeGitHub gh;
  gh.signIn();
  Actions a;
  Where w = a.At(bg(), "o/n", gh / "work");
  gh.answer("run-list~o~n~30", R"([{"databaseId":1,"workflowName":"CI","status":"completed"}])");
  gh.answer("run-list~o~n~100~main", "[]");
  gh.answer("run-rerun~1~failed", "");
  auto r = a.Runs(bg(), "", 0, w);
  ASSERT_TRUE(r) << r.err->text();
  EXPECT_EQ(r.value->at(0).Workflow, "CI");
  // Limit 0 means 30, so this call shares the entry of the one before and gh is not run again.
  EXPECT_TRUE(a.Runs(bg(), "", 30, w));
  EXPECT_EQ(gh.count("run\tlist"), 1);
  // A limit of 500 is lowered to 100, as the answer's key shows. Another branch or limit is
  // another cache entry, hence the second call.
  EXPECT_TRUE(a.Runs(bg(), "main", 500, w));
  EXPECT_EQ(gh.count("run\tlist"), 2);
  // False means no error here. A rerun changes the state of runs, so it drops the kept lists and
  // the next read, though the same as the first, reaches gh.
  EXPECT_FALSE(a.Rerun(bg(), 1, true, w));
  EXPECT_TRUE(a.Runs(bg(), "", 0, w));
  EXPECT_EQ(gh.count("run\tlist"), 3);
  gh.answer("run-list~o~n~30", "not json");
  // Without this the list kept a moment ago would answer and the bad output would not be read.
  a.Forget();
  EXPECT_NE(a.Runs(bg(), "", 0, w).err->text().find("gh printed something else"),
            std::string::npos);
}

TEST(Rest, JobsLogsAndFailures) {
  FakeGitHub gh;
  gh.signIn();
  Actions a;
  Where w = a.At(bg(), "o/n", gh / "work");
  std::string sha(40, 'a');
  gh.answerJSON("api~github.com~repos~o~n~actions~runs~" + sha,
                {{"workflow_runs", {restRun(11, 3, "CI", "completed", "failure", sha)}}});
  gh.answerJSON(
      "api~github.com~repos~o~n~actions~runs~11~jobs",
      {{"jobs", {restJob(21, "build", "completed", "failure", nlohmann::json::array(), 11)}}});
  gh.answerJSON("api~github.com~repos~o~n~actions~runs~11",
                restRun(11, 3, "CI", "completed", "failure", sha));
  auto runs = a.CommitRuns(bg(), sha, w);
  ASSERT_TRUE(runs) << runs.err->text();
  // The commit id is shortened to seven characters in the record, though the request used all 40.
  EXPECT_EQ(runs.value->at(0).Sha, "aaaaaaa");
  // Takes two answers, the run and its jobs, so both were registered above.
  auto detail = a.Detail(bg(), 11, w);
  ASSERT_TRUE(detail) << detail.err->text();
  EXPECT_EQ(toJSON(*detail.value)["jobs"][0]["id"], 21);

  gh.fail("api~github.com~repos~o~n~actions~jobs~21~logs", "gh: Not Found (HTTP 404)", 1);
  gh.answer("api~github.com~repos~o~n~actions~jobs~21~logs", "log text");
  // The first call uses up the failure and the second gets the text, so a log that was gone is
  // asked for again and not remembered as missing.
  EXPECT_EQ(a.JobLog(bg(), 21, w).err->kind, Err::NoLog);
  EXPECT_EQ(*a.JobLog(bg(), 21, w).value, "log text");

  gh.fail("run-view~11~21",
          "run 11 is still in progress; logs will be available when it is complete");
  EXPECT_EQ(a.FailedLog(bg(), 11, 21, w).err->kind, Err::InProgress);
  gh.answer("run-view~11", "build\tmake\t2026-01-02T10:00:00Z error: x\n");
  // Job 0 asks for the failed steps of the whole run, so the key has no job part.
  auto failed = a.FailedLog(bg(), 11, 0, w);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed.value->lines.at(0).Text, "error: x");
  EXPECT_FALSE(failed.value->truncated);

  gh.fail("run-cancel~11", "HTTP 403: API rate limit exceeded for user\nmore");
  auto err = a.Cancel(bg(), 11, w);
  ASSERT_TRUE(err);
  // A rate limit does not change the kind: it stays a plain non-zero exit, with the limit told by
  // its own flag.
  EXPECT_EQ(err->kind, Err::Exit);
  EXPECT_EQ(err->line(), "HTTP 403: API rate limit exceeded for user");
  EXPECT_TRUE(err->rateLimited());

  // The stand-in refuses any command line but those qv runs.
  for (const auto& c : gh.calls()) EXPECT_EQ(c.find("fake gh"), std::string::npos) << c;
}

TEST(ExecRunner, TimesOutAndCaps) {
  ExecRunner r;
  r.Timeout = std::chrono::milliseconds(200);
  auto slow = r.Run(bg(), "", "sleep", 1024, {"5"});
  ASSERT_TRUE(slow.err);
  EXPECT_EQ(slow.err->text(), "timed out");
  // Output beyond the cap is dropped without an error: of 100000 bytes 10 are kept.
  auto big = r.Run(bg(), "", "head", 10, {"-c", "100000", "/dev/zero"});
  ASSERT_FALSE(big.err);
  EXPECT_EQ(big.value->size(), 10u);
  // A pager or a password prompt would leave a child waiting for a terminal until it timed out, so
  // both are turned off for children.
  auto env = r.Run(bg(), "", "sh", 4096, {"-c", "echo $GH_PAGER $GIT_TERMINAL_PROMPT"});
  EXPECT_EQ(*env.value, "cat 0\n");
  auto bad = r.Run(bg(), "", "sh", 4096, {"-c", "echo '  oops  ' >&2; exit 3"});
  EXPECT_EQ(bad.err->text(), "oops");
  EXPECT_EQ(bad.err->code, 3);

  // Whether it found nothing is read from the first line of its complaint.
  struct Complaint {
    const char* script;
    bool missing;
  } complaints[] = {
      {"echo 'HTTP 404: Not Found (https://api.github.com/x)' >&2; exit 1", true},
      {"echo 'the run: NOT FOUND' >&2; exit 1", true},
      {"printf 'HTTP 502: Bad Gateway\\nrun not found\\n' >&2; exit 1", false},
      {"exit 1", false},
  };
  // Case does not matter in the match. In the third script "not found" stands on the second line,
  // after a 502, so it must not count; an empty complaint does not count either.
  for (const auto& c : complaints) {
    auto got = r.Run(bg(), "", "sh", 4096, {"-c", c.script});
    ASSERT_TRUE(got.err) << c.script;
    EXPECT_EQ(got.err->missing, c.missing) << c.script << ": " << got.err->text();
  }
}

}  // namespace
}  // namespace qv::actions
