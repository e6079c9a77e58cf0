// The CI board under a real window's terminal, against a real share on a
// private tmux whose gh is the stand-in of tests/fakes: the focused pane
// works in a checkout with a GitHub remote; the closed strip sums its
// runs, the open list shows their jobs, a self-hosted job has the share
// open its log window and the window goes there, a hosted job's address
// goes to the browser.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/settings/apply.h"
#include "desktop/ui/testing/opened_urls.h"
#include "desktop/workspace/window_fixture.h"
#include "qv/actions/gh_fixture.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qv::actions::testing::FakeGitHub;
using qv::actions::testing::restJob;
using qv::actions::testing::restRun;
using window_testing::start_share;
using window_testing::WindowTest;

TEST_F(WindowTest, CiBoardOfTheFocusedCheckout) {
  // Made before the share, which inherits its PATH and answers.
  FakeGitHub gh;
  gh.signIn();
  std::string bare = gh / "work/remote.git";
  gh.git(gh / "work", {"init", "-q", "--bare", bare});
  std::string dir = gh.checkout("app", {{"origin", "git@github.com:o/n.git"}, {"mirror", bare}});
  (void)base::make_dirs(dir + "/.github/workflows", 0755);
  gh.write("work/app/.github/workflows/ci.yml",
           "name: CI\njobs:\n  a:\n    runs-on: ubuntu-latest\n");
  gh.write("work/app/.github/workflows/deploy.yml",
           "name: Deploy\njobs:\n  a:\n    runs-on: self-hosted\n");
  gh.git(dir, {"add", "."});
  gh.git(dir, {"commit", "-q", "-m", "workflows"});
  gh.git(dir, {"push", "-q", "mirror", "main"});
  std::string sha = gh.head(dir);
  json ci = restRun(11, 3, "CI", "completed", "failure", sha);
  json deploy = restRun(12, 4, "Deploy", "in_progress", nullptr, sha);
  deploy["path"] = ".github/workflows/deploy.yml";
  gh.answerJSON("api~github.com~repos~o~n~actions~runs~branch=main",
                {{"workflow_runs", {deploy, ci}}});
  // One run read alone, as the log window's open reads it.
  gh.answerJSON("api~github.com~repos~o~n~actions~runs~12", deploy);
  gh.answerJSON("api~github.com~repos~o~n~actions~runs~11~jobs",
                {{"jobs", {restJob(21, "build", "completed", "failure", json::array(), 11)}}});
  json own = restJob(31, "ship", "in_progress", nullptr, json::array(), 12);
  own["runner_name"] = "box";
  own["runner_group_name"] = "Default";
  own["labels"] = {"self-hosted", "linux"};
  gh.answerJSON("api~github.com~repos~o~n~actions~runs~12~jobs", {{"jobs", {own}}});

  auto share = start_share();
  ASSERT_GT(share->port, 0);
  base::testing::ScopedEnv home("QUORVEL_HOME", share->home.path());
  share->tmux({"send-keys", "-t", "main", "cd " + dir + " && clear", "Enter"});
  ui::testing::OpenedUrls opened;
  start_classic();
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "ci-board-window");
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  ASSERT_TRUE(until([&] { return h->find("ci-board") != nullptr; }, 40s)) << share->log() << "\n"
                                                                          << gh.calls().size();
  // Closed: the running Deploy first, then CI.
  EXPECT_NE(h->find("ci-f-1"), nullptr);
  EXPECT_NE(h->text_of("ci-strip").find("Deploy #4"), std::string::npos) << h->text_of("ci-strip");
  EXPECT_NE(h->text_of("ci-strip").find("CI #3"), std::string::npos);
  ASSERT_TRUE(h->click("ci-strip"));
  h->draw();
  EXPECT_TRUE(settings::settings(app).ci_board_open);
  ASSERT_NE(h->find("ci-list"), nullptr);
  EXPECT_NE(h->text_of("ci-row").find("o/n \u00b7 main"), std::string::npos);
  // The jobs came with the board.
  ASSERT_NE(h->find("ci-job-0-0"), nullptr) << h->text_of("ci-list");
  // CI's hosted job opens on GitHub.
  ASSERT_TRUE(h->click("ci-job-0-0"));
  EXPECT_EQ(opened.urls, std::vector<std::string>{"https://github.com/o/n/actions/runs/11/job/21"});
  // Deploy's self-hosted job: the share opens a window on its log, and the
  // pane goes there.
  ASSERT_NE(h->find("ci-job-1-0"), nullptr);
  EXPECT_NE(h->text_of("ci-job-1-0").find("self-hosted"), std::string::npos);
  ASSERT_TRUE(h->click("ci-job-1-0"));
  ASSERT_TRUE(until([&] {
    std::string names = share->tmux({"list-windows", "-t", "main", "-F", "#{window_name}"});
    return names.find("deploy") != std::string::npos || names.find("Deploy") != std::string::npos;
  })) << share->tmux({"list-windows", "-t", "main", "-F", "#{window_name}"})
      << w().ci_board.note.value_or("no note") << " pane " << w().ci_board.pane << " urls "
      << opened.urls.size();
  EXPECT_EQ(opened.urls.size(), 1u) << "the log window opened: nothing more in the browser";
  // The pane goes to that window.
  EXPECT_TRUE(until([&] {
    for (const auto& win : tab0()->panes[0].windows)
      if (win.active) return win.name.find("deploy") != std::string::npos;
    return false;
  })) << share->tmux({"list-windows", "-t", "main", "-F", "#{window_name} #{window_active}"});
  // The toggle closes it again.
  ASSERT_TRUE(h->click("ci-toggle"));
  h->draw();
  EXPECT_FALSE(settings::settings(app).ci_board_open);
  EXPECT_EQ(h->find("ci-list"), nullptr);
}

}  // namespace
}  // namespace desktop::workspace
