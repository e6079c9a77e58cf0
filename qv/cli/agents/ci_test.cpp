// qv ci and qv ci log, run as the real qv program against real git checkouts
// and the gh stand-in.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <functional>

#include "base/run.h"
#include "base/testing/testing.h"
#include "qv/actions/gh_fixture.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qv::actions::testing::FakeGitHub;
using qv::actions::testing::restJob;
using qv::actions::testing::restRun;
using qv::actions::testing::restStep;

std::string plain(std::string s) {
  static const RE2 csi(R"(\x1b\[[0-9;?]*[A-Za-z])");
  RE2::GlobalReplace(&s, csi, "");
  return s;
}

struct Result {
  int code;
  std::string out, err, raw;
};

Result qv(FakeGitHub& gh, const std::string& folder, std::vector<std::string> args) {
  args.insert(args.begin(), base::testing::program("qv"));
  base::RunOptions o;
  o.argv = args;
  o.cwd = folder;
  o.timeout = 90s;
  o.env_set = {"QUORVEL_HOME=" + (gh / "qvhome"), "TMUX_TMPDIR=" + (gh / "home")};
  o.env_unset = {"TMUX", "TMUX_PANE", "QUORVEL_TOKEN"};
  auto r = base::run(o);
  EXPECT_TRUE(r) << r.error().text();
  if (!r) return {};
  return {r->exit_code, plain(r->out), plain(r->err), r->out + r->err};
}

const std::string kLog =
    "\xEF\xBB\xBF"
    "2026-01-02T10:00:00.5000000Z setting up\r\n"
    "2026-01-02T10:00:02.1000000Z ##[group]make\r\n"
    "2026-01-02T10:00:02.2000000Z \033[31mcc failed\033[0m\033]0;owned\007\033]52;c;eA==\007\r\n"
    "2026-01-02T10:00:02.3000000Z ##[endgroup]\r\n"
    "2026-01-02T10:00:03.0000000Z ##[error]Process completed with exit code 2.\r\n"
    "2026-01-02T10:00:05.5000000Z cleaning\r\n";

json buildSteps() {
  return {
      restStep(1, "Set up", "completed", "success", "2026-01-02T10:00:00Z", "2026-01-02T10:00:02Z"),
      restStep(2, "Build", "completed", "failure", "2026-01-02T10:00:02Z", "2026-01-02T10:00:05Z"),
      restStep(3, "Post", "completed", "success", "2026-01-02T10:00:05Z", "2026-01-02T10:00:06Z")};
}

const std::string kBuildHeader = "build  #21\nhttps://github.com/o/n/actions/runs/11/job/21\n";
const std::string kFailedSteps =
    "── 1/3 Set up ✓ 2s\n── 2/3 Build ✗ 3s\n▸ make\ncc failed\nProcess completed with exit code "
    "2.\n── 3/3 Post ✓ 1s\n";

class CiVerb : public ::testing::Test {
 protected:
  void SetUp() override {
    gh.signIn();
    std::string bare = gh / "work/mirror.git";
    gh.git(gh / "work", {"init", "-q", "--bare", bare});
    dir = gh.checkout("app", {{"origin", "git@github.com:o/n.git"}, {"mirror", bare}});
    gh.git(dir, {"push", "-q", "mirror", "main"});
    sha = gh.head(dir);
    runsKey = "api~github.com~repos~o~n~actions~runs~" + sha;
    json lint = restRun(12, 4, "Lint", "in_progress", nullptr, sha);
    lint["run_started_at"] = nullptr;
    gh.answerJSON(runsKey,
                  {{"workflow_runs", {lint, restRun(11, 3, "CI", "completed", "failure", sha)}}});
    gh.answerJSON("api~github.com~repos~o~n~actions~runs~11~jobs",
                  {{"jobs",
                    {restJob(22, "test", "completed", "success", json::array(), 11),
                     restJob(21, "build", "completed", "failure", buildSteps(), 11)}}});
    gh.answerJSON(
        "api~github.com~repos~o~n~actions~runs~12~jobs",
        {{"jobs", {restJob(31, "lint", "in_progress", nullptr, lintSteps("in_progress"), 12)}}});
    gh.answerJSON("api~github.com~repos~o~n~actions~jobs~21",
                  restJob(21, "build", "completed", "failure", buildSteps(), 11));
    gh.answer("api~github.com~repos~o~n~actions~jobs~21~logs", kLog);
  }

  static json lintSteps(const std::string& second) {
    return {restStep(1, "Set up", "completed", "success", "2026-01-02T10:00:00Z",
                     "2026-01-02T10:00:01Z"),
            restStep(2, "Lint", second, second == "completed" ? json("success") : json(nullptr), "",
                     "")};
  }

  FakeGitHub gh;
  std::string dir, sha, runsKey;
};

TEST_F(CiVerb, LinesAndExitCodes) {
  std::string runList = "  o/n  " + sha.substr(0, 7) +
                        "  main\n  ⟳ Lint #4  in_progress  \n    "
                        "https://github.com/o/n/actions/runs/12\n  ✗ CI #3  failure  2m 5s\n    "
                        "https://github.com/o/n/actions/runs/11\n";
  const std::string help = "qv ci — the GitHub Actions runs";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string out, err;
    std::function<void()> before = {};
    std::string folder = {};
  } cases[] = {
      {"runs", {"ci"}, 0, runList, ""},
      {"runs ignore --failed", {"ci", "--failed"}, 0, runList, ""},
      {"running job is picked",
       {"ci", "log"},
       0,
       "lint  #31\nhttps://github.com/o/n/actions/runs/12/job/31\n  ✓ 1/2 Set up 1s\n  ⟳ 2/2 "
       "Lint\nThe log comes when the job ends (qv ci log --follow waits for it).\n",
       ""},
      {"failed job",
       {"ci", "log", "--failed"},
       0,
       kBuildHeader + "Fetching the log…\n" + kFailedSteps +
           "Only the failed steps are open: qv ci log --job 21 --all for every line.\n",
       ""},
      {"every line",
       {"ci", "log", "--job", "21", "--all"},
       0,
       kBuildHeader +
           "Fetching the log…\n── 1/3 Set up ✓ 2s\nsetting up\n── 2/3 Build ✗ 3s\n▸ make\ncc "
           "failed\nProcess completed with exit code 2.\n── 3/3 Post ✓ 1s\ncleaning\n",
       ""},
      {"job zero", {"ci", "log", "--job", "0"}, 2, "", "  --job takes a job id\n"},
      {"job not a number", {"ci", "log", "--job", "x1"}, 2, "", "  --job takes a job id\n"},
      {"unknown sub-verb", {"ci", "logs"}, 2, "", help},
      {"not a checkout", {"ci"}, 1, "", "  not a git checkout\n", {}, gh / "home"},
      {"signed out",
       {"ci"},
       1,
       "",
       "  gh is not signed in. Run gh auth login.\n  You are not logged into any GitHub hosts. To "
       "log in, run: gh auth login\n",
       [&] { gh.signOut(); }},
      {"gh fails",
       {"ci"},
       1,
       "",
       "  gh: HTTP 403: API rate limit exceeded for user ID 1.\n",
       [&] {
         gh.signIn();
         gh.fail(runsKey, "HTTP 403: API rate limit exceeded for user ID 1.\nmore text");
       }},
      {"no runs for a pushed commit",
       {"ci"},
       0,
       "  o/n  " + sha.substr(0, 7) + "  main\n  no runs for this commit yet\n",
       "",
       [&] {
         gh.answerJSON(runsKey, {{"workflow_runs", json::array()}});
       }},
      {"no runs to pick", {"ci", "log"}, 1, "", "  no runs for " + sha.substr(0, 7) + "\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) c.before();
    Result r = qv(gh, c.folder.empty() ? dir : c.folder, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    if (c.name == "unknown sub-verb") {
      EXPECT_TRUE(r.err.starts_with(help)) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    // Nothing from GitHub but colours reaches the terminal.
    EXPECT_EQ(r.raw.find("\033]"), std::string::npos);
  }
  for (const auto& call : gh.calls()) EXPECT_FALSE(call.starts_with("fake gh")) << call;
}

TEST_F(CiVerb, UnpushedCommitAndOtherRepository) {
  gh.git(dir, {"commit", "-q", "--allow-empty", "-m", "later"});
  std::string later = gh.head(dir);
  gh.answerJSON("api~github.com~repos~o~n~actions~runs~" + later,
                {{"workflow_runs", json::array()}});
  Result r = qv(gh, dir, {"ci"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "  o/n  " + later.substr(0, 7) +
                       "  main\n  not pushed yet: no remote branch has " + later.substr(0, 7) +
                       "\n");

  // -R asks another repository about this checkout's commit.
  gh.answerJSON("api~github.com~repos~x~y~actions~runs~" + later,
                {{"workflow_runs", {restRun(5, 1, "Other", "completed", "success", later)}}});
  r = qv(gh, dir, {"ci", "-R", "x/y"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("  x/y  " + later.substr(0, 7)), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("✓ Other #1  success"), std::string::npos) << r.out;
  r = qv(gh, dir, {"ci", "-R", "x/y;id"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "  not a GitHub repository\n");
}

TEST_F(CiVerb, GhMissing) {
  FakeGitHub none(false);
  std::string d = none.checkout("x", {{"origin", "https://github.com/o/x"}});
  Result r = qv(none, d, {"ci"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "  gh is not installed on this machine (https://cli.github.com)\n");
}

TEST_F(CiVerb, WaitsForTheLogAndFollowsARunningJob) {
  // GitHub has no log yet on the first ask.
  gh.fail("api~github.com~repos~o~n~actions~jobs~21~logs", "gh: Not Found (HTTP 404)", 1);
  Result r = qv(gh, dir, {"ci", "log", "--job", "21"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            kBuildHeader + "Fetching the log…\n" + kFailedSteps +
                "Only the failed steps are open: qv ci log --job 21 --all for every line.\n");
  EXPECT_EQ(gh.count("api\t--hostname\tgithub.com\t--allow-escape-sequences"), 2);

  // The running job completes on the second ask.
  json done = restJob(31, "lint", "completed", "success", lintSteps("completed"), 12);
  done["steps"][1]["started_at"] = "2026-01-02T10:00:01Z";
  done["steps"][1]["completed_at"] = "2026-01-02T10:00:04Z";
  gh.answerJSON("api~github.com~repos~o~n~actions~jobs~31", done);
  gh.answerJSON("api~github.com~repos~o~n~actions~jobs~31",
                restJob(31, "lint", "in_progress", nullptr, lintSteps("in_progress"), 12), 1);
  gh.answer("api~github.com~repos~o~n~actions~jobs~31~logs",
            "2026-01-02T10:00:00Z hi\n2026-01-02T10:00:02Z linted\n");
  r = qv(gh, dir, {"ci", "log", "--follow", "--job", "31", "--all"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(
      r.out.ends_with("The log comes when the job ends.\nFetching the log…\n── 1/2 Set up ✓ "
                      "1s\nhi\n── 2/2 Lint ✓ 3s\nlinted\n"))
      << r.out;
  // Into a pipe: no styles and no cursor moves, the steps written again
  // only when they changed.
  EXPECT_EQ(r.raw.find("\033["), std::string::npos) << r.raw;
  EXPECT_EQ(gh.count("api\t--hostname\tgithub.com\t-X\tGET\trepos/o/n/actions/jobs/31"), 2);
}

}  // namespace
