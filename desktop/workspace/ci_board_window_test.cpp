// The CI board under a real window's terminal, against a real share on a
// private tmux whose gh is the stand-in of tests/fakes: the focused pane
// works in a checkout with a GitHub remote; the closed strip sums its
// runs, the open list shows their jobs, a self-hosted job has the share
// open its log window and the window goes there, a hosted job's address
// goes to the browser; a pane of an orchestration run lists the run's
// other checkouts, one of which expands with its board, and the boards are
// asked for again after their intervals on the test's clock.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "desktop/ci/ci_board.h"
#include "desktop/settings/apply.h"
#include "desktop/settings/ci_board_seen.h"
#include "desktop/theme/actions.h"
#include "desktop/ui/testing/opened_urls.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/window_fixture.h"
#include "desktop/workspace/workspace_testing.h"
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
      << WorkspaceProbe::view_tabs(w()).ci_board().note.value_or("no note") << " pane "
      << WorkspaceProbe::view_tabs(w()).ci_board().pane << " urls " << opened.urls.size();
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

  // The board was seen: Settings offers its switch, which turns it off.
  EXPECT_TRUE(settings::ci_board_seen(app));
  ASSERT_TRUE(h->dispatch(theme::workspace::OpenSettings{}));
  ASSERT_TRUE(until([&] { return h->find("settings") != nullptr; }));
  h->scroll("settings", -600);
  h->draw();
  ASSERT_NE(h->find("ci-board"), nullptr) << "no GitHub CI row";
  EXPECT_NE(h->text_of("settings").find("Shows the CI board under the terminal"),
            std::string::npos);
  ASSERT_TRUE(h->click("ci-board"));
  h->draw();
  EXPECT_FALSE(settings::settings(app).ci_board);
  auto saved = base::read_file(share->home / "desktop/settings.json");
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("\"ciBoard\": false"), std::string::npos) << *saved;
}

// A run whose coordinator works in one GitHub checkout and its worker in
// another: the board lists both, the worker's expands with its own board.
TEST_F(WindowTest, CiBoardListsTheRunsOtherCheckouts) {
  FakeGitHub gh;
  gh.signIn();
  std::string app_dir = gh.checkout("app", {{"origin", "git@github.com:o/n.git"}});
  std::string lib_dir = gh.checkout("lib", {{"origin", "git@github.com:o/lib.git"}});
  std::string bare = gh / "work/remote.git";
  gh.git(gh / "work", {"init", "-q", "--bare", bare});
  for (const auto& [dir, file, name] :
       {std::tuple{app_dir, "app/.github/workflows/ci.yml", "CI"},
        std::tuple{lib_dir, "lib/.github/workflows/test.yml", "Test"}}) {
    (void)base::make_dirs(dir + "/.github/workflows", 0755);
    gh.write(std::string("work/") + file,
             std::string("name: ") + name + "\njobs:\n  a:\n    runs-on: ubuntu-latest\n");
    gh.git(dir, {"add", "."});
    gh.git(dir, {"commit", "-q", "-m", "workflows"});
    // Pushed: the branch is on a remote.
    gh.git(dir, {"remote", "add", "mirror", bare});
    gh.git(dir, {"push", "-q", "mirror", std::string("main:") + name});
  }
  // The coordinator's run goes on at first; the worker's failed.
  json ci = restRun(11, 3, "CI", "in_progress", nullptr, gh.head(app_dir));
  gh.answerJSON("api~github.com~repos~o~n~actions~runs~branch=main", {{"workflow_runs", {ci}}});
  gh.answerJSON("api~github.com~repos~o~n~actions~runs~11", ci);
  gh.answerJSON("api~github.com~repos~o~n~actions~runs~11~jobs",
                {{"jobs", {restJob(21, "build", "in_progress", nullptr, json::array(), 11)}}});
  json test = restRun(41, 7, "Test", "completed", "failure", gh.head(lib_dir));
  test["path"] = ".github/workflows/test.yml@refs/heads/main";
  test["html_url"] = "https://github.com/o/lib/actions/runs/41";
  gh.answerJSON("api~github.com~repos~o~lib~actions~runs~branch=main", {{"workflow_runs", {test}}});
  gh.answerJSON("api~github.com~repos~o~lib~actions~runs~41", test);
  json unit = restJob(51, "unit", "completed", "failure", json::array(), 41);
  unit["html_url"] = "https://github.com/o/lib/actions/runs/41/job/51";
  json ship = restJob(52, "ship", "completed", "failure", json::array(), 41);
  ship["runner_name"] = "box";
  ship["runner_group_name"] = "Default";
  ship["labels"] = {"self-hosted", "linux"};
  gh.answerJSON("api~github.com~repos~o~lib~actions~runs~41~jobs", {{"jobs", {unit, ship}}});

  auto share = start_share();
  ASSERT_GT(share->port, 0);
  base::testing::ScopedEnv home("QUORVEL_HOME", share->home.path());
  auto pane_of = [&](std::vector<std::string> args) {
    std::string out = share->tmux(args);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  std::string coordinator = pane_of({"display-message", "-p", "-t", "main:0", "#{pane_id}"});
  std::string worker =
      pane_of({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "main", "-c", lib_dir});
  share->tmux({"send-keys", "-t", coordinator, "cd " + app_dir + " && clear", "Enter"});
  json run = {{"id", "r-0000000b"},
              {"coordinator", coordinator},
              {"session", "main"},
              {"created", 1},
              {"workers", {{{"id", worker}, {"name", "tests"}, {"window", 1}, {"started", 1}}}}};
  std::string run_dir = share->home / "orch/r-0000000b";
  ASSERT_TRUE(base::make_dirs(run_dir, 0700));
  ASSERT_TRUE(base::write_file(run_dir + "/run.json", run.dump(), 0600));

  // The board's clock, in milliseconds ahead: moved on by the test to reach
  // its intervals.
  auto skew = std::make_shared<std::atomic<int64_t>>(0);
  tune = [skew](WorkspaceOptions& o) {
    o.ci_clock = [skew] {
      return std::chrono::steady_clock::now() + std::chrono::milliseconds(skew->load());
    };
  };
  ui::testing::OpenedUrls opened;
  start_classic();
  settings::update_settings(app, [](core::Settings& x) { x.ci_board_open = true; });
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "ci-board-checkouts");
  ASSERT_TRUE(until([&] { return h->find("ci-list") != nullptr; }, 40s)) << share->log();
  // The overview comes once the board is there; the worker's checkout is
  // read in the background, so it may take more than one overview.
  size_t lib = 0;
  auto listed = [&] {
    const auto& ov = WorkspaceProbe::view_tabs(w()).ci_board().overview;
    if (!ov) return false;
    for (size_t i = 0; i < ov->groups.size(); ++i)
      if (ov->groups[i].board.repo == "o/lib" && ov->groups[i].board.state == "ok") {
        lib = i;
        return true;
      }
    return false;
  };
  ASSERT_TRUE(until(
      [&] {
        if (listed()) return true;
        // Past the overview's 30 s on the board's clock: asked again.
        if (!WorkspaceProbe::view_tabs(w()).ci_board().overview_loading) *skew += 31000;
        return false;
      },
      60s))
      << h->text_of("ci-list");
  h->draw();
  std::string group = "ci-group-" + std::to_string(lib);
  EXPECT_NE(h->text_of("ci-list").find("This run's checkouts"), std::string::npos)
      << h->text_of("ci-list");
  EXPECT_NE(h->text_of(group).find("tests"), std::string::npos) << h->text_of(group);
  EXPECT_NE(h->text_of(group).find("Test #7"), std::string::npos) << h->text_of(group);
  // The own group is open with the focused board's run; its row loads the
  // run's jobs.
  ASSERT_NE(h->find("ci-head-0"), nullptr) << h->text_of("ci-list");
  EXPECT_EQ(h->find("ci-head-o0"), nullptr);

  // The worker's checkout expands with its board, its failed job with it.
  ASSERT_TRUE(h->click(group));
  ASSERT_TRUE(WorkspaceProbe::view_tabs(w()).ci_board().selected);
  EXPECT_EQ(WorkspaceProbe::view_tabs(w()).ci_board().selected->pane, worker);
  EXPECT_EQ(WorkspaceProbe::view_tabs(w()).ci_board().selected->root, lib_dir);
  ASSERT_TRUE(until([&] { return h->find("ci-job-o0-0") != nullptr; }, 30s))
      << h->text_of("ci-list");
  EXPECT_EQ(h->find("ci-head-0"), nullptr) << "one group open at a time";
  EXPECT_NE(h->text_of("ci-job-o0-0").find("unit"), std::string::npos);
  ASSERT_TRUE(h->click("ci-job-o0-0"));
  EXPECT_EQ(opened.urls,
            std::vector<std::string>{"https://github.com/o/lib/actions/runs/41/job/51"});
  // Clicked again, it folds and nothing is selected.
  ASSERT_TRUE(h->click(group));
  EXPECT_FALSE(WorkspaceProbe::view_tabs(w()).ci_board().selected);
  EXPECT_EQ(h->find("ci-head-o0"), nullptr);

  // The focused board is asked again after 10 s while its run goes, and
  // after 60 s once it is done. The share reuses a read for 5 s, so each
  // step waits that out before the board's clock moves on.
  // The board's reads of the runs; the overview's own ("api -i") are not.
  auto runs_read = [&] {
    int n = 0;
    for (const auto& c : gh.calls())
      n += c.find("repos/o/n/actions/runs") != std::string::npos &&
           c.find("branch=main") != std::string::npos && c.find("\t-i\t") == std::string::npos;
    return n;
  };
  auto wait_real = [&](std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    (void)until([&] { return std::chrono::steady_clock::now() >= end; }, d + 5s);
  };
  // Moves the board's clock to `seconds` after its last refresh and waits
  // some ticks: whether the board was asked for again, and the reads before.
  bool asked = false;
  int before = 0;
  auto poll_after = [&](int64_t seconds) {
    ASSERT_TRUE(until([&] { return !WorkspaceProbe::view_tabs(w()).ci_board().refreshing; }));
    auto last = *WorkspaceProbe::view_tabs(w()).ci_board().refreshed_at;
    before = runs_read();
    *skew += seconds * 1000 - std::chrono::duration_cast<std::chrono::milliseconds>(
                                  WorkspaceProbe::view_tabs(w()).ci_now() - last)
                                  .count();
    wait_real(1500ms);
    asked = WorkspaceProbe::view_tabs(w()).ci_board().refreshing ||
            *WorkspaceProbe::view_tabs(w()).ci_board().refreshed_at != last;
  };
  wait_real(5500ms);
  ASSERT_NO_FATAL_FAILURE(poll_after(5));
  EXPECT_FALSE(asked) << "not yet due";
  EXPECT_EQ(runs_read(), before);
  // The run is done now: a later read shows it so.
  json done = ci;
  done["status"] = "completed";
  done["conclusion"] = "success";
  gh.answerJSON("api~github.com~repos~o~n~actions~runs~branch=main", {{"workflow_runs", {done}}});
  ASSERT_NO_FATAL_FAILURE(poll_after(10));
  EXPECT_TRUE(asked);
  ASSERT_TRUE(until([&] { return runs_read() > before; }, 10s)) << "asked again after 10 s";
  // A read within the share's 5 s may still show the run going: asked
  // again each 10 s of the board's clock until the board shows it done.
  ASSERT_TRUE(until(
      [&] {
        const auto& b = WorkspaceProbe::view_tabs(w()).ci_board();
        if (b.board && !b.board->workflows.empty() && b.board->workflows[0].run &&
            b.board->workflows[0].run->status == "completed" && !b.refreshing)
          return true;
        if (!b.refreshing && b.refreshed_at &&
            WorkspaceProbe::view_tabs(w()).ci_now() - *b.refreshed_at < 10s)
          *skew += 10000;
        return false;
      },
      30s));
  wait_real(5500ms);
  ASSERT_NO_FATAL_FAILURE(poll_after(30));
  EXPECT_FALSE(asked) << "all done: not before 60 s";
  EXPECT_EQ(runs_read(), before);
  ASSERT_NO_FATAL_FAILURE(poll_after(60));
  EXPECT_TRUE(asked);
  EXPECT_TRUE(until([&] { return runs_read() > before; }, 10s)) << "asked again after 60 s";

  // The finished run came without its jobs: its row loads them on a click.
  h->draw();
  ASSERT_NE(h->find("ci-head-0"), nullptr) << h->text_of("ci-list");
  EXPECT_EQ(h->find("ci-job-0-0"), nullptr);
  ASSERT_TRUE(h->click("ci-head-0"));
  ASSERT_TRUE(until([&] { return h->find("ci-job-0-0") != nullptr; }, 30s))
      << h->text_of("ci-list") << WorkspaceProbe::view_tabs(w()).ci_board().note.value_or("");
  EXPECT_NE(h->text_of("ci-job-0-0").find("build"), std::string::npos);
  // Clicked again, it closes.
  ASSERT_TRUE(h->click("ci-head-0"));
  EXPECT_EQ(h->find("ci-job-0-0"), nullptr);

  // A self-hosted job of the worker's checkout: the share opens its log in
  // a window of the session (asked with the checkout's root), and the pane
  // goes there.
  ASSERT_TRUE(h->click(group));
  ASSERT_TRUE(until([&] { return h->find("ci-job-o0-1") != nullptr; }, 30s))
      << h->text_of("ci-list");
  EXPECT_NE(h->text_of("ci-job-o0-1").find("self-hosted"), std::string::npos);
  auto windows = [&] {
    return share->tmux({"list-windows", "-t", "main", "-F", "#{window_index}"});
  };
  std::string had = "\n" + windows();
  ASSERT_TRUE(h->click("ci-job-o0-1"));
  ASSERT_TRUE(until([&] { return "\n" + windows() != had; }))
      << WorkspaceProbe::view_tabs(w()).ci_board().note.value_or("no note") << share->log();
  EXPECT_EQ(opened.urls.size(), 1u) << "the log window opened: nothing more in the browser";
  EXPECT_TRUE(until([&] {
    for (const auto& win : tab0()->panes[0].windows)
      if (win.active) return had.find("\n" + std::to_string(win.index) + "\n") == std::string::npos;
    return false;
  })) << windows();
}

}  // namespace
}  // namespace desktop::workspace
