// The CI board's state and drawing: when the poll asks again, how answers
// are stored, run rows opened and closed, and the board drawn closed and
// open in a real window (offscreen) with its clicks, and a picture of it.
#include "desktop/ci/ci_board.h"

#include <gtest/gtest.h>

#include <QImage>

#include "desktop/theme/icons.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/testing/opened_urls.h"
#include "desktop/ui/window.h"

namespace desktop::ci {
namespace {

using namespace std::chrono_literals;

records::CiBoard board_of(std::vector<records::CiWorkflow> workflows) {
  records::CiBoard b;
  b.state = "ok";
  b.provider = "github";
  b.repo = "o/r";
  b.branch = "main";
  b.url = "https://github.com/o/r/actions";
  b.workflows = std::move(workflows);
  return b;
}

records::CiWorkflow workflow(std::string name, uint64_t id, std::string status,
                             std::string conclusion) {
  records::CiWorkflow w;
  w.name = std::move(name);
  records::CiRun r;
  r.id = id;
  r.number = id;
  r.status = std::move(status);
  r.conclusion = std::move(conclusion);
  r.createdAt = "2024-05-01T12:00:00Z";
  r.url = "https://github.com/o/r/actions/runs/" + std::to_string(id);
  w.run = r;
  return w;
}

core::CiBoardRefresh answer_of(records::CiBoard b, core::RunJobs runs = {}) {
  core::CiBoardRefresh r;
  r.supported = true;
  r.boards_level = 2;
  r.board = core::CiBoardPick{"%1", std::move(b), std::move(runs)};
  return r;
}

TEST(CiBoardState, PollingOnlyWhenDueAndAnswersForTheTarget) {
  CiBoardState s;
  auto t0 = Clock::now();
  ASSERT_TRUE(ci_refresh_due(s, "local\nmain", t0));
  s.refreshing = true;
  EXPECT_FALSE(ci_refresh_due(s, "local\nmain", t0)) << "one in flight";
  // A running GitHub run: again after 10 s.
  EXPECT_TRUE(apply_ci_board_refresh(
      s, "local\nmain", answer_of(board_of({workflow("CI", 7, "in_progress", "")})), t0));
  EXPECT_EQ(s.pane, "%1");
  EXPECT_FALSE(ci_refresh_due(s, "local\nmain", t0 + 9s));
  EXPECT_TRUE(ci_refresh_due(s, "local\nmain", t0 + 10s));
  // All completed: 60 s.
  apply_ci_board_refresh(
      s, "local\nmain", answer_of(board_of({workflow("CI", 7, "completed", "success")})), t0 + 10s);
  EXPECT_FALSE(ci_refresh_due(s, "local\nmain", t0 + 69s));
  EXPECT_TRUE(ci_refresh_due(s, "local\nmain", t0 + 70s));
  // Another target empties the open runs; an answer for the old one is dropped.
  s.open_runs[7] = std::nullopt;
  ASSERT_TRUE(ci_refresh_due(s, "local\nother", t0 + 71s));
  EXPECT_TRUE(s.open_runs.empty());
  EXPECT_FALSE(apply_ci_board_refresh(s, "local\nmain", answer_of(board_of({})), t0 + 72s));
  EXPECT_FALSE(s.refreshing);
  // A failure, or a board that is not ok on GitHub, is no board.
  EXPECT_TRUE(apply_ci_board_refresh(s, "local\nother", base::fail("down"), t0 + 73s));
  EXPECT_FALSE(s.board);
  auto limited = board_of({});
  limited.state = "limited";
  apply_ci_board_refresh(s, "local\nother", answer_of(limited), t0 + 74s);
  EXPECT_FALSE(s.board);
}

TEST(CiBoardState, RunsOpenLoadAndClose) {
  CiBoardState s;
  s.target = "t";
  EXPECT_TRUE(toggle_ci_run(s, 7));
  EXPECT_TRUE(s.open_runs.at(7) == std::nullopt) << "loading";
  records::CiRun run;
  run.jobs = std::vector<records::CiJob>(2);
  apply_ci_run(s, 7, run, Clock::now());
  ASSERT_TRUE(s.open_runs.at(7));
  EXPECT_EQ(s.open_runs.at(7)->size(), 2u);
  EXPECT_FALSE(toggle_ci_run(s, 7));
  EXPECT_FALSE(s.open_runs.count(7));
  // An answer for a run closed meanwhile leaves it closed.
  apply_ci_run(s, 7, run, Clock::now());
  EXPECT_FALSE(s.open_runs.count(7));
  // A failed load closes the row and says why.
  toggle_ci_run(s, 8);
  apply_ci_run(s, 8, base::fail("HTTP 502"), Clock::now());
  EXPECT_FALSE(s.open_runs.count(8));
  EXPECT_EQ(s.note, "The run's jobs did not come: HTTP 502");
  // Runs the board no longer lists, or that came with their jobs, go.
  s.target = "t";
  s.open_runs = {{7, std::nullopt}, {9, std::nullopt}};
  auto with_jobs = workflow("B", 9, "completed", "success");
  with_jobs.run->jobs = std::vector<records::CiJob>{};
  apply_ci_board_refresh(s, "t",
                         answer_of(board_of({workflow("A", 7, "in_progress", ""), with_jobs}),
                                   {{7, std::vector<records::CiJob>(3)}}),
                         Clock::now());
  ASSERT_EQ(s.open_runs.size(), 1u);
  EXPECT_EQ(s.open_runs.at(7)->size(), 3u);
}

TEST(CiBoardView, ClosedStripOpenListAndClicks) {
  ui::App app;
  ui::kit::init(app);
  app.assets().set_source(std::make_shared<theme::IconAssets>());
  ui::Window* w = ui::testing::open_window(app, {1000, 400});
  ASSERT_NE(w, nullptr);
  ui::testing::OpenedUrls opened;
  CiBoardState s;
  auto self_hosted = workflow("Deploy", 12, "in_progress", "");
  records::CiJob own;
  own.id = 120;
  own.name = "deploy";
  own.status = "in_progress";
  own.runner.kind = "self-hosted";
  own.runner.labels = {"self-hosted", "linux"};
  own.startedAt = "2024-05-01T12:00:00Z";
  own.step = records::CiStep{3, "Build", 7};
  records::CiJob hosted;
  hosted.id = 121;
  hosted.name = "test";
  hosted.status = "completed";
  hosted.conclusion = "failure";
  hosted.runner.kind = "hosted";
  hosted.url = "https://github.com/o/r/actions/runs/12/job/121";
  records::CiJob sneaky = hosted;
  sneaky.id = 122;
  sneaky.url = "javascript:alert(1)";
  self_hosted.run->jobs = std::vector<records::CiJob>{own, hosted, sneaky};
  s.board = board_of({workflow("CI", 11, "completed", "success"), self_hosted,
                      workflow("Lint", 10, "completed", "failure")});
  s.pane = "%1";
  s.target = "t";
  bool open = false;
  std::vector<std::string> clicks;
  CiBoardActions actions;
  actions.toggle = [&](ui::EventContext&) { clicks.push_back("toggle"), open = !open; };
  actions.open = [&](ui::EventContext&) { clicks.push_back("open"), open = true; };
  actions.toggle_run = [&](uint64_t run, ui::EventContext&) {
    clicks.push_back("run " + std::to_string(run));
  };
  actions.open_log = [&](uint64_t run, uint64_t job, std::string fallback, ui::EventContext&) {
    clicks.push_back("log " + std::to_string(run) + " " + std::to_string(job) + " " + fallback);
  };
  int64_t now = *parse_utc_seconds("2024-05-01T12:05:30Z");
  auto draw = [&](ui::Window& win) -> ui::AnyElement {
    ui::Div root = ui::div();
    root.size_full().flex_col().child(ui::div().flex_1());
    if (auto b = render_ci_board(s, true, open, win.viewport().width, now, app, actions))
      root.child(std::move(*b));
    return root;
  };
  ui::testing::show(app, *w, draw);
  ui::testing::Harness h(*w);
  ui::testing::SavePngOnFailure png(h, "ci-board");
  h.draw();
  // Closed: the summaries in the board's order of ci_job_order.
  ASSERT_NE(h.find("ci-row"), nullptr);
  EXPECT_EQ(h.find("ci-list"), nullptr);
  EXPECT_NE(h.find("ci-f-1"), nullptr) << "the running one first";
  EXPECT_NE(h.find("ci-f-2"), nullptr);
  EXPECT_NE(h.text_of("ci-strip").find("Deploy #12"), std::string::npos) << h.text_of("ci-strip");
  EXPECT_NE(h.text_of("ci-strip").find("3/7"), std::string::npos);
  ASSERT_TRUE(h.click("ci-strip"));
  EXPECT_EQ(clicks.back(), "open");
  h.draw();
  ASSERT_NE(h.find("ci-list"), nullptr);
  EXPECT_EQ(h.text_of("ci-row").find("CI"), 0u);
  EXPECT_NE(h.text_of("ci-row").find("o/r \u00b7 main"), std::string::npos);
  // Runs without jobs open on a click; a run whose jobs came has none.
  ASSERT_TRUE(h.click("ci-head-0"));
  EXPECT_EQ(clicks.back(), "run 11");
  EXPECT_NE(h.text_of("ci-head-0").find("5m ago"), std::string::npos) << h.text_of("ci-head-0");
  // A self-hosted job asks for its log window; a hosted one opens GitHub;
  // an address of another scheme opens nothing.
  EXPECT_NE(h.text_of("ci-job-1-0").find("3/7 Build"), std::string::npos)
      << h.text_of("ci-job-1-0");
  EXPECT_NE(h.text_of("ci-job-1-0").find("self-hosted"), std::string::npos);
  EXPECT_NE(h.text_of("ci-job-1-0").find("5m 30s"), std::string::npos);
  ASSERT_TRUE(h.click("ci-job-1-0"));
  EXPECT_EQ(clicks.back(), "log 12 120 https://github.com/o/r/actions/runs/12");
  EXPECT_NE(h.text_of("ci-job-1-1").find("GitHub"), std::string::npos);
  ASSERT_TRUE(h.click("ci-job-1-1"));
  ASSERT_TRUE(h.click("ci-job-1-2"));
  EXPECT_EQ(opened.urls, std::vector<std::string>{hosted.url});
  // Loading, then the jobs.
  s.open_runs[11] = std::nullopt;
  h.draw();
  EXPECT_NE(h.text_of("ci-list").find("Loading\u2026"), std::string::npos);
  s.open_runs[11] = std::vector<records::CiJob>{hosted};
  h.draw();
  EXPECT_NE(h.find("ci-job-0-0"), nullptr);
  ASSERT_TRUE(h.click("ci-gh"));
  EXPECT_EQ(opened.urls.back(), "https://github.com/o/r/actions");
  ASSERT_TRUE(h.click("ci-toggle"));
  EXPECT_EQ(clicks.back(), "toggle");
  // A picture of the open board: its box at the window's bottom, on the
  // panel colour.
  open = true;
  h.draw();
  auto box = h.bounds_of("ci-board");
  ASSERT_TRUE(box);
  EXPECT_NEAR(box->origin.y + box->size.height, 400, 0.5);
  EXPECT_LE(box->size.height, 220.5);
  EXPECT_NEAR(h.bounds_of("ci-row")->size.height, 25, 0.5);
  std::string path = h.save_png("ci-board-open");
  QImage img(QString::fromStdString(path));
  ASSERT_FALSE(img.isNull());
  float scale = img.width() / 1000.0f;
  auto p = theme::app_palette(app);
  QColor got = img.pixelColor(int(990 * scale), int((box->origin.y + 40) * scale));
  ui::Rgba want = ui::to_rgba(p.panel);
  EXPECT_NEAR(got.redF(), want.r, 0.03);
  EXPECT_NEAR(got.greenF(), want.g, 0.03);
  EXPECT_NEAR(got.blueF(), want.b, 0.03);
  // Nothing when the board is off, or not an ok GitHub board.
  EXPECT_FALSE(render_ci_board(s, false, true, 1000, now, app, actions));
  s.board->state = "no-auth";
  EXPECT_FALSE(render_ci_board(s, true, true, 1000, now, app, actions));
}

}  // namespace
}  // namespace desktop::ci
