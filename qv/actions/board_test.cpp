#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "qv/actions/actions.h"
#include "qv/actions/gh_fixture.h"

namespace qv::actions {
namespace {

using nlohmann::json;
using testing::restJob;
using testing::restRun;

actions::Run run(int64_t id, const std::string& file, const std::string& status,
                 const std::string& conclusion, const std::string& created) {
  actions::Run r;
  r.ID = id;
  r.file = file;
  r.Status = status;
  r.Conclusion = conclusion;
  r.CreatedAt = created;
  return r;
}

TEST(WatchRuns, UnfinishedThenFailed) {
  std::vector<actions::Run> five;
  for (int i = 0; i < 5; ++i) {
    five.push_back(run(i + 1, "w" + std::to_string(i), "in_progress", "",
                       "2026-01-02T10:0" + std::to_string(i) + ":00Z"));
  }
  EXPECT_EQ(watchRuns(five, 3), (std::vector<int64_t>{5, 4, 3}));
  std::vector<actions::Run> mixed = {run(1, "a", "completed", "failure", "2026-01-02T10:01:00Z"),
                                     run(2, "b", "queued", "", "2026-01-02T10:00:00Z"),
                                     run(3, "c", "completed", "timed_out", "2026-01-02T10:03:00Z"),
                                     run(4, "d", "completed", "failure", "2026-01-02T09:00:00Z"),
                                     run(5, "a", "in_progress", "", "2026-01-02T11:00:00Z"),
                                     run(6, "e", "completed", "success", "2026-01-02T12:00:00Z")};
  // Only the first run of each file counts; successes never do.
  EXPECT_EQ(watchRuns(mixed, 3), (std::vector<int64_t>{2, 3, 1}));
}

TEST(LatestRuns, OnePerWorkflow) {
  std::vector<Workflow> wfs = {{"a.yml", "A", {}}, {"b.yml", "B", {}}};
  std::vector<actions::Run> runs = {run(1, "x.yml", "completed", "success", ""),
                                    run(2, "a.yml", "completed", "failure", ""),
                                    run(3, "a.yml", "completed", "success", "")};
  std::map<int64_t, std::vector<Job>> jobs = {{2, {}}};
  auto out = latestRuns(wfs, runs, &jobs);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].run->run.ID, 2);
  EXPECT_TRUE(out[0].run->jobs);
  EXPECT_FALSE(out[1].run);
  EXPECT_FALSE(latestRuns(wfs, runs, nullptr)[0].run->jobs);
}

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gh.signIn();
    std::string bare = gh / "work/remote.git";
    gh.git(gh / "work", {"init", "-q", "--bare", bare});
    dir = gh.checkout("app", {{"origin", "git@github.com:o/n.git"}, {"mirror", bare}});
    (void)base::make_dirs(dir + "/.github/workflows", 0755);
    gh.write("work/app/.github/workflows/ci.yml",
             "name: CI\njobs:\n  a:\n    runs-on: ubuntu-latest\n");
    gh.write("work/app/.github/workflows/lint.yml",
             "name: Lint\njobs:\n  a:\n    runs-on: ${{ matrix.os }}\n");
    gh.write("work/app/.github/workflows/docs.yml", "name: Docs\non: push\n");
    gh.git(dir, {"add", "."});
    gh.git(dir, {"commit", "-q", "-m", "workflows"});
    gh.git(dir, {"push", "-q", "mirror", "main"});
    sha = gh.head(dir);
    json ci = restRun(11, 3, "CI", "completed", "failure", sha);
    json lint = restRun(12, 4, "Lint", "in_progress", nullptr, sha);
    lint["path"] = ".github/workflows/lint.yml";
    json stray = restRun(13, 1, "Gone", "completed", "success", sha);
    stray["path"] = ".github/workflows/gone.yml";
    gh.answerJSON("api~github.com~repos~o~n~actions~runs~branch=main",
                  {{"workflow_runs", {lint, ci, stray}}});
    gh.answerJSON("api~github.com~repos~o~n~actions~runs~11~jobs",
                  {{"jobs", {restJob(21, "build", "completed", "failure", json::array(), 11)}}});
    gh.answerJSON("api~github.com~repos~o~n~actions~runs~12~jobs",
                  {{"jobs", {restJob(31, "lint", "in_progress", nullptr, json::array(), 12)}}});
  }

  testing::FakeGitHub gh;
  std::string dir, sha;
};

TEST_F(BoardTest, RunsJobsAndCaches) {
  Actions a;
  Where w = a.Locate(base::Background(), dir);
  auto b = a.Board(base::Background(), w);
  ASSERT_TRUE(b) << b.err->text();
  json j = json::parse(toJSON(*b.value).dump());
  EXPECT_EQ(j["state"], "ok");
  EXPECT_EQ(j["provider"], "github");
  EXPECT_EQ(j["repo"], "o/n");
  EXPECT_EQ(j["sha"], sha.substr(0, 7));
  EXPECT_EQ(j["pushed"], true);
  EXPECT_EQ(j["url"], "https://github.com/o/n/actions");
  ASSERT_EQ(j["workflows"].size(), 3u);
  EXPECT_EQ(j["workflows"][0]["file"], "ci.yml");
  EXPECT_EQ(j["workflows"][0]["runners"], json({"hosted"}));
  EXPECT_EQ(j["workflows"][0]["run"]["jobs"][0]["id"], 21);
  EXPECT_EQ(j["workflows"][1]["file"], "docs.yml");
  EXPECT_TRUE(j["workflows"][1]["run"].is_null());
  EXPECT_EQ(j["workflows"][2]["run"]["jobs"][0]["id"], 31);
  EXPECT_EQ(j["workflows"][2]["runners"], json({"unknown"}));

  // A second board within 5 s is the same read.
  auto again = a.Board(base::Background(), w);
  EXPECT_EQ(again.value->polledAt, b.value->polledAt);
  EXPECT_EQ(gh.count("api\t--hostname\tgithub.com\t-X\tGET\trepos/o/n/actions/runs\t"), 1);
  // Later the runs and the running run's jobs are read again; the finished
  // run's jobs are kept.
  ASSERT_TRUE(base::testing::eventually(
      [&] { return a.Board(base::Background(), w).value->polledAt != b.value->polledAt; },
      std::chrono::seconds(15), std::chrono::milliseconds(500)));
  EXPECT_EQ(gh.count("api\t--hostname\tgithub.com\t-X\tGET\trepos/o/n/actions/runs\t"), 2);
  EXPECT_EQ(gh.count("api\t--hostname\tgithub.com\t-X\tGET\trepos/o/n/actions/runs/11/jobs"), 1);
  EXPECT_EQ(gh.count("api\t--hostname\tgithub.com\t-X\tGET\trepos/o/n/actions/runs/12/jobs"), 2);
}

TEST_F(BoardTest, DetachedFailedAndOtherStates) {
  Actions a;
  gh.git(dir, {"checkout", "-q", "--detach"});
  gh.answerJSON("api~github.com~repos~o~n~actions~runs~head_sha=" + sha,
                {{"workflow_runs", json::array()}});
  Where w = a.Locate(base::Background(), dir);
  auto b = a.Board(base::Background(), w);
  ASSERT_TRUE(b) << b.err->text();
  EXPECT_EQ(b.value->workflows.size(), 3u);

  // A failed read is not kept: the next board reads again at once.
  gh.git(dir, {"checkout", "-q", "main"});
  gh.fail("api~github.com~repos~o~n~actions~runs~branch=main", "HTTP 502: Bad Gateway");
  w = a.Locate(base::Background(), dir);
  EXPECT_EQ(a.Board(base::Background(), w).err->line(), "HTTP 502: Bad Gateway");
  EXPECT_TRUE(a.Board(base::Background(), w).err);
  EXPECT_EQ(gh.count("api\t--hostname\tgithub.com\t-X\tGET\trepos/o/n/actions/"
                     "runs\t-F\tper_page=50\t-f\tbranch=main"),
            2);

  Where out;
  out.State = "no-auth";
  out.Detail = "not signed in";
  auto nb = a.Board(base::Background(), out);
  json j = json::parse(toJSON(*nb.value).dump());
  EXPECT_EQ(j, (json{{"state", "no-auth"},
                     {"provider", "github"},
                     {"pushed", false},
                     {"detail", "not signed in"}}));
}

}  // namespace
}  // namespace qv::actions
