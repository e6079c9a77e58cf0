// The CI board's state and drawing: when the poll asks again, how answers
// are stored, run rows opened and closed, and the board drawn closed and
// open in a real window (offscreen) with its clicks, and a picture of it.
#include "desktop/ci/ci_board.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QImage>
#include <functional>
#include <map>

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
  EXPECT_EQ(s.answered_target, "local\nmain");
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
  actions.toggle_run = [&](uint64_t run, CiMode mode, ui::EventContext&) {
    EXPECT_EQ(mode, CiMode::Focused);
    clicks.push_back("run " + std::to_string(run));
  };
  actions.open_log = [&](uint64_t run, uint64_t job, std::string fallback, CiMode mode,
                         ui::EventContext&) {
    EXPECT_EQ(mode, CiMode::Focused);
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
  // Closed, the toggle toggles and nothing else; the row's "CI" opens.
  open = false;
  clicks.clear();
  ASSERT_TRUE(h.click("ci-toggle"));
  EXPECT_EQ(clicks, std::vector<std::string>{"toggle"});
  open = false;
  h.draw();
  auto row = h.bounds_of("ci-row");
  ASSERT_TRUE(row);
  h.click_at({row->origin.x + 14, row->center().y});
  EXPECT_EQ(clicks.back(), "open");
  open = true;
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

// Workflows whose runs came with their jobs.
std::vector<records::CiWorkflow> long_board(size_t runs, size_t jobs_each) {
  std::vector<records::CiWorkflow> wfs;
  for (uint64_t i = 0; i < runs; ++i) {
    auto wf = workflow("Workflow " + std::to_string(i), 100 + i, "completed",
                       i % 3 == 0 ? "failure" : "success");
    std::vector<records::CiJob> jobs(jobs_each);
    for (uint64_t j = 0; j < jobs_each; ++j) {
      jobs[j].id = (100 + i) * 10 + j;
      jobs[j].name = "job " + std::to_string(j);
      jobs[j].status = "completed";
      jobs[j].conclusion = "success";
      jobs[j].runner.kind = "hosted";
    }
    wf.run->jobs = jobs;
    wfs.push_back(wf);
  }
  return wfs;
}

// A long open board: the blocks of five rows keep their 4 px gaps, and while
// the list scrolls every run and job row that falls in its box is drawn
// where the whole list, laid out at once, put it.
TEST(CiBoardView, ALongListScrollsWithItsLayoutKept) {
  ui::App app;
  ui::kit::init(app);
  app.assets().set_source(std::make_shared<theme::IconAssets>());
  ui::Window* w = ui::testing::open_window(app, {1000, 400});
  ASSERT_NE(w, nullptr);
  constexpr size_t kRuns = 30, kJobs = 4;
  CiBoardState s;
  s.board = board_of(long_board(kRuns, kJobs));
  s.pane = "%1";
  s.target = "t";
  CiBoardActions actions;
  int64_t now = *parse_utc_seconds("2024-05-01T12:05:30Z");
  auto draw = [&](ui::Window& win) -> ui::AnyElement {
    ui::Div root = ui::div();
    root.size_full().flex_col().child(ui::div().flex_1());
    if (auto b = render_ci_board(s, true, true, win.viewport().width, now, app, actions))
      root.child(std::move(*b));
    return root;
  };
  ui::testing::show(app, *w, draw);
  ui::testing::Harness h(*w);
  ui::testing::SavePngOnFailure png(h, "ci-board-long");
  h.draw();
  auto row_ids = [&](size_t i) {
    std::vector<std::string> ids{fmt::format("ci-head-{}", i)};
    for (size_t j = 0; j < kJobs; ++j) ids.push_back(fmt::format("ci-job-{}-{}", i, j));
    return ids;
  };
  // The first frame lays out every row: five rows of one height a block,
  // 4 px between blocks. (Boxes are clipped to the list's; origins are not.)
  std::map<std::string, ui::Bounds> first;
  for (size_t i = 0; i < kRuns; ++i)
    for (const auto& id : row_ids(i)) {
      auto b = h.bounds_of(id);
      ASSERT_TRUE(b) << id;
      first[id] = *b;
    }
  float row_h = first["ci-job-0-0"].origin.y - first["ci-head-0"].origin.y;
  ASSERT_GT(row_h, 10);
  for (size_t i = 0; i < kRuns; ++i) {
    float head = first[fmt::format("ci-head-{}", i)].origin.y;
    if (i > 0) {
      EXPECT_NEAR(head, first[fmt::format("ci-head-{}", i - 1)].origin.y + 5 * row_h + 4, 0.5) << i;
    }
    for (size_t j = 0; j < kJobs; ++j)
      EXPECT_NEAR(first[fmt::format("ci-job-{}-{}", i, j)].origin.y, head + (j + 1) * row_h, 0.5);
  }
  auto list = h.bounds_of("ci-list");
  ASSERT_TRUE(list);
  float list_top = list->origin.y, list_end = list->origin.y + list->size.height;
  float bottom = first[fmt::format("ci-job-{}-{}", kRuns - 1, kJobs - 1)].origin.y + row_h;
  ASSERT_GT(bottom, list_end + 2000) << "a list longer than its box";
  // Down a wheel turn at a time, then back up: every row whose box falls
  // in the list's is drawn where it was, moved by the scroll.
  std::optional<float> moved;
  auto check_frame = [&](const char* where) {
    h.draw();
    std::optional<float> delta;
    for (const auto& [id, b0] : first) {
      auto b = h.bounds_of(id);
      if (b && b->size.height > row_h - 0.5) {
        delta = b0.origin.y - b->origin.y;
        break;
      }
    }
    ASSERT_TRUE(delta) << where;
    size_t seen = 0;
    for (const auto& [id, b0] : first) {
      float top = b0.origin.y - *delta;
      if (top < list_top - 0.5 || top + row_h > list_end + 0.5) continue;
      ++seen;
      auto b = h.bounds_of(id);
      ASSERT_TRUE(b) << where << ": " << id << " falls in the list's box";
      EXPECT_NEAR(b->origin.y, top, 0.5) << where << " " << id;
      EXPECT_NEAR(b->origin.x, b0.origin.x, 0.5) << where << " " << id;
      EXPECT_NEAR(b->size.height, row_h, 0.5) << where << " " << id;
    }
    EXPECT_GT(seen, 5u) << where;
    moved = *delta;
  };
  check_frame("top");
  EXPECT_NEAR(*moved, 0, 0.5);
  for (int k = 0; k < 40; ++k) {
    h.scroll("ci-list", -120);
    check_frame("down");
  }
  // At the end the last job's bottom meets the list's, less its 6 px padding.
  EXPECT_NEAR(bottom - *moved, list_end - 6, 1.0);
  for (int k = 0; k < 40; ++k) {
    h.scroll("ci-list", 120);
    check_frame("up");
  }
  EXPECT_NEAR(*moved, 0, 0.5);
}

// Once the list was laid out, the blocks far below or above its view are
// built as their room alone; those near it in full.
TEST(CiBoardView, ALongListBuildsOnlyTheBlocksNearItsView) {
  ui::App app;
  ui::kit::init(app);
  app.assets().set_source(std::make_shared<theme::IconAssets>());
  ui::Window* w = ui::testing::open_window(app, {1000, 400});
  ASSERT_NE(w, nullptr);
  CiBoardState s;
  s.board = board_of(long_board(30, 4));
  CiBoardActions actions;
  int64_t now = *parse_utc_seconds("2024-05-01T12:05:30Z");
  auto draw = [&](ui::Window& win) -> ui::AnyElement {
    ui::Div root = ui::div();
    root.size_full().flex_col().child(ui::div().flex_1());
    if (auto b = render_ci_board(s, true, true, win.viewport().width, now, app, actions))
      root.child(std::move(*b));
    return root;
  };
  ui::testing::show(app, *w, draw);
  ui::testing::Harness h(*w);
  h.draw();
  ASSERT_NE(h.find("ci-head-29"), nullptr) << "the first frame builds every block";
  w->invalidate();
  h.draw();
  EXPECT_NE(h.find("ci-head-0"), nullptr);
  EXPECT_NE(h.find("ci-job-1-3"), nullptr);
  EXPECT_EQ(h.find("ci-head-29"), nullptr);
  EXPECT_EQ(h.find("ci-job-29-0"), nullptr);
  // At the end of the list, the other way round.
  for (int k = 0; k < 40; ++k) h.scroll("ci-list", -120);
  w->invalidate();
  h.draw();
  EXPECT_NE(h.find("ci-head-29"), nullptr);
  EXPECT_EQ(h.find("ci-head-0"), nullptr);
}

TEST(CiBoardView, ANoteForTwelveSecondsAndANarrowStrip) {
  ui::App app;
  ui::kit::init(app);
  app.assets().set_source(std::make_shared<theme::IconAssets>());
  ui::Window* w = ui::testing::open_window(app, {1000, 200});
  ASSERT_NE(w, nullptr);
  CiBoardState s;
  s.board = board_of({workflow("CI", 11, "completed", "success"),
                      workflow("Lint", 10, "completed", "failure"),
                      workflow("Docs", 9, "completed", "success")});
  auto t0 = Clock::now();
  set_ci_note(s, "The log window did not open, so the job opened on GitHub.", t0);
  Clock::time_point at = t0 + 11s;
  float width = 1000;
  CiBoardActions actions;
  auto draw = [&](ui::Window&) -> ui::AnyElement {
    ui::Div root = ui::div();
    root.size_full().flex_col().child(ui::div().flex_1());
    if (auto b = render_ci_board(s, true, false, width, 0, app, actions, at))
      root.child(std::move(*b));
    return root;
  };
  ui::testing::show(app, *w, draw);
  ui::testing::Harness h(*w);
  auto redraw = [&] {
    w->invalidate();
    h.draw();
  };
  redraw();
  EXPECT_NE(h.text_of("ci-row").find("did not open"), std::string::npos) << "11 s: shown";
  EXPECT_EQ(h.find("ci-left-out"), nullptr) << "all three fit";
  at = t0 + 12s;
  redraw();
  EXPECT_EQ(h.text_of("ci-row").find("did not open"), std::string::npos) << "12 s: gone";
  // No room for any: the lead summary still shows, the rest are counted.
  width = 60;
  redraw();
  EXPECT_NE(h.find("ci-f-1"), nullptr) << "the failed run leads";
  EXPECT_EQ(h.find("ci-f-0"), nullptr);
  EXPECT_EQ(h.text_of("ci-left-out"), "+2");
}

records::CiGroup group_of(std::string pane, std::string root, std::vector<records::CiOwner> owners,
                          records::CiBoard board) {
  records::CiGroup g;
  g.pane = std::move(pane);
  g.owners = std::move(owners);
  g.board = std::move(board);
  g.board.root = std::move(root);
  return g;
}

// The focused pane %1 works in /w/app; its run's worker %2 in /w/lib.
CiBoardState with_overview() {
  CiBoardState s;
  s.target = s.answered_target = "t";
  s.pane = "%1";
  s.overview_allowed = 2;
  s.board = board_of({workflow("CI", 11, "completed", "success")});
  s.board->root = "/w/app";
  records::CiBoards ov;
  ov.pane = "%1";
  ov.groups.push_back(group_of("%1", "/w/app", {{"coordinator", "%1", "cwd"}}, *s.board));
  auto lib = board_of({workflow("Test", 21, "completed", "failure")});
  lib.repo = "o/lib";
  ov.groups.push_back(group_of("%2", "/w/lib", {{"tests", "%2", "cwd"}}, lib));
  ov.groups[1].project = "lib";
  s.overview = ov;
  return s;
}

TEST(CiBoardState, OverviewAskedAtMostEvery30sForTheFocusedPane) {
  auto t0 = Clock::now();
  CiBoardState s = with_overview();
  s.overview.reset();
  EXPECT_FALSE(ci_overview_due(s, false, t0)) << "a closed board asks for none";
  ASSERT_TRUE(ci_overview_due(s, true, t0));
  EXPECT_TRUE(s.overview_loading);
  EXPECT_EQ(s.overview_pane, "%1");
  EXPECT_FALSE(ci_overview_due(s, true, t0)) << "one in flight";
  records::CiBoards ov = *with_overview().overview;
  apply_ci_overview(s, "%1", ov);
  EXPECT_FALSE(s.overview_loading);
  ASSERT_TRUE(s.overview);
  EXPECT_EQ(s.overview->groups.size(), 2u);
  EXPECT_FALSE(ci_overview_due(s, true, t0 + 29s));
  EXPECT_TRUE(ci_overview_due(s, true, t0 + 30s));
  // A failure keeps the last overview; an answer for another pane is dropped.
  apply_ci_overview(s, "%1", base::fail("HTTP 502"));
  EXPECT_EQ(s.overview->groups.size(), 2u);
  s.overview_loading = true;
  records::CiBoards other = ov;
  other.groups.pop_back();
  apply_ci_overview(s, "%9", other);
  EXPECT_FALSE(s.overview_loading);
  EXPECT_EQ(s.overview->groups.size(), 2u);
  // Another pane is asked for at once.
  s.pane = "%3";
  EXPECT_TRUE(ci_overview_due(s, true, t0 + 31s));
  s.overview_loading = false;
  s.pane = "%1";

  struct Case {
    const char* what;
    std::function<void(CiBoardState&)> change;
  } never[] = {
      {"no share support", [](CiBoardState& x) { x.overview_allowed = 0; }},
      {"no pane", [](CiBoardState& x) { x.pane.clear(); }},
      {"no target", [](CiBoardState& x) { x.target.reset(); }},
      {"another target's answer still out", [](CiBoardState& x) { x.target = "u"; }},
      {"no board", [](CiBoardState& x) { x.board.reset(); }},
      {"a limited board", [](CiBoardState& x) { x.board->state = "limited"; }},
      {"not GitHub", [](CiBoardState& x) { x.board->provider = "gitlab"; }},
  };
  for (const auto& c : never) {
    CiBoardState x = with_overview();
    c.change(x);
    EXPECT_FALSE(ci_overview_due(x, true, t0)) << c.what;
  }

  // A share below level 2 lists no upstreams.
  records::CiBoards up = ov;
  up.groups.push_back(ov.groups[0]);
  up.groups.back().upstreamOf = "/w/app";
  up.groups.back().remote = "upstream";
  s.overview_allowed = 1;
  apply_ci_overview(s, "%1", up);
  EXPECT_EQ(s.overview->groups.size(), 2u);
  s.overview_allowed = 2;
  apply_ci_overview(s, "%1", up);
  EXPECT_EQ(s.overview->groups.size(), 3u);
  // A selection the new overview no longer lists is let go.
  s.selected = CiTarget{"%2", "/w/lib", std::nullopt};
  s.selected_board = ov.groups[1].board;
  apply_ci_overview(s, "%1", other);
  EXPECT_FALSE(s.selected);
  EXPECT_FALSE(s.selected_board);
}

TEST(CiBoardState, GroupsExpandOneAtATimeAndTheSelectedBoardLoads) {
  auto t0 = Clock::now();
  CiBoardState s = with_overview();
  const auto& own = s.overview->groups[0];
  records::CiGroup lib = s.overview->groups[1];
  ASSERT_TRUE(ci_board_shows_groups(s));
  EXPECT_TRUE(ci_group_is_own(s, own));
  EXPECT_FALSE(ci_group_is_own(s, lib));
  EXPECT_TRUE(ci_group_expanded(s, own, true)) << "the own group starts open";
  EXPECT_FALSE(ci_group_expanded(s, lib, false));
  // The own group folds and unfolds.
  EXPECT_FALSE(ci_group_clicked(s, own, true, true));
  EXPECT_FALSE(ci_group_expanded(s, own, true));
  EXPECT_FALSE(ci_group_clicked(s, own, true, false));
  EXPECT_TRUE(ci_group_expanded(s, own, true));
  // Another group is selected and its board asked for once at a time.
  EXPECT_TRUE(ci_group_clicked(s, lib, false, false));
  ASSERT_TRUE(s.selected);
  EXPECT_EQ(*s.selected, (CiTarget{"%2", "/w/lib", std::nullopt}));
  EXPECT_TRUE(ci_group_expanded(s, lib, false));
  EXPECT_FALSE(ci_group_expanded(s, own, true));
  EXPECT_FALSE(ci_selected_due(s, false, t0)) << "closed";
  s.target = "u";
  EXPECT_FALSE(ci_selected_due(s, true, t0)) << "the focus moved on, its answer still out";
  s.target = "t";
  auto asked = ci_selected_due(s, true, t0);
  ASSERT_TRUE(asked);
  EXPECT_FALSE(ci_selected_due(s, true, t0)) << "one in flight";
  // Its run opened while it loads; the answer keeps it and brings its jobs.
  EXPECT_TRUE(toggle_ci_run(s, 21, CiMode::Selected));
  EXPECT_TRUE(s.open_runs.empty());
  core::CiBoardLoad load{lib.board, {{21, std::vector<records::CiJob>(2)}}};
  apply_ci_selected_board(s, *asked, load, t0 + 1s);
  EXPECT_FALSE(s.selected_loading);
  ASSERT_TRUE(s.selected_board);
  EXPECT_EQ(s.selected_board->repo, "o/lib");
  ASSERT_TRUE(s.selected_open_runs.at(21));
  EXPECT_EQ(s.selected_open_runs.at(21)->size(), 2u);
  // Completed: asked again after 60 s.
  EXPECT_FALSE(ci_selected_due(s, true, t0 + 60s));
  EXPECT_TRUE(ci_selected_due(s, true, t0 + 61s));
  // A failure is a board in the error state, which drops the open runs.
  apply_ci_selected_board(s, *asked, base::fail("HTTP 500"), t0 + 62s);
  EXPECT_EQ(s.selected_board->state, "error");
  EXPECT_FALSE(s.selected_board->pushed);
  EXPECT_TRUE(s.selected_open_runs.empty());
  // A run's jobs for a group no longer selected are dropped.
  toggle_ci_run(s, 21, CiMode::Selected);
  records::CiRun run;
  run.jobs = std::vector<records::CiJob>(1);
  apply_ci_run(s, 21, run, t0, CiMode::Selected, CiTarget{"%9", "/x", std::nullopt});
  EXPECT_FALSE(s.selected_open_runs.at(21));
  apply_ci_run(s, 21, run, t0, CiMode::Selected, s.selected);
  EXPECT_EQ(s.selected_open_runs.at(21)->size(), 1u);
  // Clicking the expanded group folds it and selects nothing.
  EXPECT_FALSE(ci_group_clicked(s, lib, false, true));
  EXPECT_FALSE(s.selected);
  EXPECT_FALSE(s.selected_board);
  EXPECT_TRUE(s.selected_open_runs.empty());
  // Selecting while the last board still loads: that answer is dropped,
  // and the new one is asked for once it came.
  ci_group_clicked(s, lib, false, false);
  asked = ci_selected_due(s, true, t0 + 70s);
  ASSERT_TRUE(asked);
  records::CiGroup up = lib;
  up.upstreamOf = "/w/lib";
  up.remote = "upstream";
  ci_group_clicked(s, up, false, false);
  EXPECT_EQ(s.selected->remote, "upstream");
  EXPECT_FALSE(ci_selected_due(s, true, t0 + 71s));
  apply_ci_selected_board(s, *asked, load, t0 + 72s);
  EXPECT_FALSE(s.selected_board) << "for the group before";
  auto again = ci_selected_due(s, true, t0 + 73s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->remote, "upstream");
  // The own group clicked while another is selected: the own one opens.
  ci_group_clicked(s, own, true, false);
  EXPECT_FALSE(s.selected);
  EXPECT_TRUE(ci_group_expanded(s, own, true));
  // Another focused pane drops the overview and the selection.
  ci_group_clicked(s, lib, false, false);
  s.own_collapsed = s.skipped_open = true;
  auto other = answer_of(*s.board);
  other.board->pane = "%5";
  apply_ci_board_refresh(s, "t", other, t0 + 80s);
  EXPECT_EQ(s.pane, "%5");
  EXPECT_FALSE(s.overview);
  EXPECT_FALSE(s.selected);
  EXPECT_FALSE(s.own_collapsed);
  EXPECT_FALSE(s.skipped_open);
}

TEST(CiBoardState, WhenTheListShowsTheRunsCheckouts) {
  struct Case {
    const char* what;
    std::function<void(CiBoardState&)> change;
    bool groups;
  } cases[] = {
      {"another checkout", [](CiBoardState&) {}, true},
      {"no overview", [](CiBoardState& x) { x.overview.reset(); }, false},
      {"the share serves none", [](CiBoardState& x) { x.overview_allowed = 0; }, false},
      {"only the own checkout", [](CiBoardState& x) { x.overview->groups.pop_back(); }, false},
      {"the own checkout and a pane left out",
       [](CiBoardState& x) {
         x.overview->groups.pop_back();
         x.overview->skipped.push_back({"docs", "%4", "no-pane"});
       },
       true},
  };
  for (const auto& c : cases) {
    CiBoardState s = with_overview();
    c.change(s);
    EXPECT_EQ(ci_board_shows_groups(s), c.groups) << c.what;
  }
}

TEST(CiBoardView, TheRunsCheckoutsAndTheSelectedGroupsBoard) {
  ui::App app;
  ui::kit::init(app);
  app.assets().set_source(std::make_shared<theme::IconAssets>());
  ui::Window* w = ui::testing::open_window(app, {1000, 400});
  ASSERT_NE(w, nullptr);
  ui::testing::OpenedUrls opened;
  CiBoardState s = with_overview();
  s.overview->groups[1].stale = true;
  records::CiGroup up = s.overview->groups[1];
  up.upstreamOf = "/w/lib";
  up.remote = "upstream";
  up.board.repo = "up/lib";
  up.stale = false;
  s.overview->groups.push_back(up);
  s.overview->skipped.push_back({"", "%7", "too-many-checkouts"});
  std::vector<std::string> clicks;
  CiBoardActions actions;
  actions.toggle_run = [&](uint64_t run, CiMode mode, ui::EventContext&) {
    clicks.push_back(fmt::format("run {} {}", run, mode == CiMode::Selected ? "selected" : ""));
    toggle_ci_run(s, run, mode);
  };
  actions.open_log = [&](uint64_t run, uint64_t job, std::string, CiMode, ui::EventContext&) {
    clicks.push_back(fmt::format("log {} {}", run, job));
  };
  actions.group_clicked = [&](const records::CiGroup& g, bool own, bool expanded,
                              ui::EventContext&) {
    clicks.push_back("group " + g.pane + (own ? " own" : "") + (expanded ? " expanded" : ""));
    ci_group_clicked(s, g, own, expanded);
  };
  actions.skipped_clicked = [&](ui::EventContext&) { s.skipped_open = !s.skipped_open; };
  int64_t now = *parse_utc_seconds("2024-05-01T12:05:30Z");
  auto draw = [&](ui::Window& win) -> ui::AnyElement {
    ui::Div root = ui::div();
    root.size_full().flex_col().child(ui::div().flex_1());
    if (auto b = render_ci_board(s, true, true, win.viewport().width, now, app, actions))
      root.child(std::move(*b));
    return root;
  };
  ui::testing::show(app, *w, draw);
  ui::testing::Harness h(*w);
  ui::testing::SavePngOnFailure png(h, "ci-board-groups");
  // The state lives outside the window: each change is drawn anew.
  auto redraw = [&] {
    w->invalidate();
    h.draw();
  };
  redraw();
  std::string list = h.text_of("ci-list");
  EXPECT_NE(list.find("This run's checkouts"), std::string::npos) << list;
  // The own group, open, with the focused board's runs under it.
  EXPECT_NE(h.text_of("ci-group-0").find("here"), std::string::npos) << h.text_of("ci-group-0");
  EXPECT_NE(h.text_of("ci-group-0").find("coordinator"), std::string::npos);
  EXPECT_NE(h.text_of("ci-group-0").find("CI #11"), std::string::npos);
  ASSERT_NE(h.find("ci-head-0"), nullptr);
  // The worker's checkout: its project, its lead run, its owner; closed.
  EXPECT_NE(h.text_of("ci-group-1").find("lib"), std::string::npos);
  EXPECT_NE(h.text_of("ci-group-1").find("Test #21"), std::string::npos);
  EXPECT_NE(h.text_of("ci-group-1").find("tests"), std::string::npos);
  EXPECT_EQ(h.text_of("ci-group-1").find("here"), std::string::npos);
  // The upstream shows its remote.
  EXPECT_NE(h.text_of("ci-group-2").find("upstream"), std::string::npos);
  EXPECT_EQ(h.find("ci-head-o0"), nullptr);
  // The panes left out, listed on a click.
  EXPECT_EQ(h.text_of("ci-skipped"), "1 left out");
  EXPECT_EQ(list.find("too-many-checkouts"), std::string::npos);
  ASSERT_TRUE(h.click("ci-skipped"));
  redraw();
  EXPECT_NE(h.text_of("ci-list").find("%7"), std::string::npos);
  EXPECT_NE(h.text_of("ci-list").find("too-many-checkouts"), std::string::npos);

  // The worker's group: loading, then its board in the selected mode's ids.
  ASSERT_TRUE(h.click("ci-group-1"));
  EXPECT_EQ(clicks.back(), "group %2");
  redraw();
  EXPECT_EQ(h.find("ci-head-0"), nullptr) << "the own group folded";
  EXPECT_NE(h.text_of("ci-list").find("Loading\u2026"), std::string::npos);
  auto lib = s.overview->groups[1].board;
  records::CiJob own_job;
  own_job.id = 210;
  own_job.name = "unit";
  own_job.status = "completed";
  own_job.conclusion = "failure";
  own_job.runner.kind = "self-hosted";
  own_job.runner.labels = {"self-hosted"};
  own_job.url = "https://github.com/o/lib/actions/runs/21/job/210";
  s.selected_board = lib;
  redraw();
  ASSERT_NE(h.find("ci-head-o0"), nullptr) << h.text_of("ci-list");
  ASSERT_TRUE(h.click("ci-head-o0"));
  EXPECT_EQ(clicks.back(), "run 21 selected");
  s.selected_open_runs[21] = std::vector<records::CiJob>{own_job};
  redraw();
  ASSERT_NE(h.find("ci-job-o0-0"), nullptr);
  ASSERT_TRUE(h.click("ci-job-o0-0"));
  EXPECT_EQ(clicks.back(), "log 21 210") << "a self-hosted job of a checkout here";
  // A selected board that is not read says why.
  s.selected_board->state = "no-auth";
  redraw();
  EXPECT_NE(h.text_of("ci-list").find("gh is not signed in"), std::string::npos);
  // The upstream's board: its self-hosted job opens on GitHub.
  ASSERT_TRUE(h.click("ci-group-2"));
  EXPECT_EQ(s.selected->remote, "upstream");
  s.selected_board = lib;
  s.selected_open_runs[21] = std::vector<records::CiJob>{own_job};
  redraw();
  ASSERT_TRUE(h.click("ci-job-o0-0"));
  EXPECT_EQ(opened.urls, std::vector<std::string>{own_job.url});

  // The own checkout not listed and nothing selected: its runs come first.
  reset_ci_board(s);
  s.overview->groups.erase(s.overview->groups.begin());
  redraw();
  list = h.text_of("ci-list");
  ASSERT_NE(h.find("ci-head-0"), nullptr);
  EXPECT_LT(list.find("CI"), list.find("This run's checkouts")) << list;
}

}  // namespace
}  // namespace desktop::ci
