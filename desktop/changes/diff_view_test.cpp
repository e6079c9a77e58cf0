// The Diff tab in a real window (offscreen) against a real share whose
// workers qv started with the stand-in Claude, each in a worktree of a real
// repository: a worker's commits and a file it has not committed, a
// question typed into a reader's own window, a merge that counts its
// commits and reloads, and a conflicting merge with the share's 409 text.
#include "desktop/changes/diff_view.h"

#include <gtest/gtest.h>

#include <QImage>

#include "base/run.h"
#include "base/testing/testing.h"
#include "base/utf8_text.h"
#include "desktop/changes/view_testing.h"
#include "desktop/core/net/url.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/text_input_helpers.h"
#include "desktop/ui/window.h"
#include "tests/orch_verbs_fixture.h"

namespace desktop::changes {
namespace {

using namespace std::chrono_literals;
using qv::testing::json;

using testing::client_of;
using testing::expect_row_tint;

// Everything one test needs to show a DiffView. Members are destroyed in reverse order, so the
// subscription goes first and the app last. The subscription's handler captures `this`, so a Shown
// must stay where it was opened.
struct Shown {
  ui::App app;
  ui::Window* window = nullptr;
  ui::Entity<DiffView> view;
  std::unique_ptr<ui::testing::Harness> h;
  std::vector<ShowReaderWindow> shown;
  ui::Subscription sub;

  // A failed assertion here returns from open alone, not from the test, and leaves `view` and `h`
  // unset.
  void open(ClientSource source, std::string pane) {
    ui::kit::init(app);
    theme::install_keymap(app);
    ui::WindowOptions wo;
    wo.bounds = {{0, 0}, {1200, 800}};
    auto w = ui::Window::open(app, wo);
    ASSERT_TRUE(w.has_value()) << w.error().text();
    window = *w;
    window->resize({1200, 800});
    view = DiffView::make(*window, app, "devbox", std::move(source), std::move(pane));
    window->set_root(view);
    h = std::make_unique<ui::testing::Harness>(*window);
    // Records every ShowReaderWindow the view emits, so tests can check how many came as well as
    // what they name.
    sub = app.subscribe(
        view.id(), std::type_index(typeid(ShowReaderWindow)),
        [this](const void* e) { shown.push_back(*static_cast<const ShowReaderWindow*>(e)); });
    h->draw();
    window->activate();
  }
  const DiffView& v() { return view.read(app); }
  // Draws before each check, so the condition may look at the drawn elements as well as at the
  // view's state.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    return h->run_until(
        [&] {
          h->draw();
          return done();
        },
        limit);
  }
};

// Gives each test its own repository with one commit on main, and a caller named lead from which
// workers are started.
class DiffTab : public qv::testing::OrchVerbs {
 protected:
  void SetUp() override {
    OrchVerbs::SetUp();
    ASSERT_TRUE(base::make_dirs(repo, 0755));
    ASSERT_TRUE(base::write_file(repo + "/a.txt", "one\n", 0644));
    // The helper puts "git " before the first command only, so the chained ones spell it out. The
    // branch is named here because the merge notice is later expected to say "main", whatever
    // git's own default is.
    git(repo, "init -q -b main . && git add -A && git " + kWho + " commit -qm start");
    lead = caller("lead");
  }
  // Passed on each committing command, so commits do not depend on an identity in the machine's
  // git configuration.
  static inline const std::string kWho = "-c user.name=t -c user.email=t@t";
  // Declared before `repo`, whose initializer uses it: members are initialized in the order they
  // are declared.
  base::testing::TempDir repoDir;
  const std::string repo = repoDir / "proj";
  std::string lead;
  int tasks_ = 0;

  static std::string git(const std::string& dir, const std::string& line) {
    auto r = base::run(
        {.argv = {"sh", "-c", "git " + line}, .env_set = {"GIT_CONFIG_NOSYSTEM=1"}, .cwd = dir});
    EXPECT_TRUE(r && r->ok()) << line << ": " << (r ? r->err : r.error().text());
    return r ? r->out : "";
  }
  json start(const std::string& name) {
    // The counter gives each task file its own name, even if two workers were started under the
    // same one.
    std::string task = scratch / ("task-" + std::to_string(++tasks_) + ".md");
    EXPECT_TRUE(base::write_file(task, "# Make " + name + "\n", 0600));
    auto got = qv(lead,
                  {"worker", "start", "--agent", "claude", "--worktree", "--name", name, "--task",
                   task, "--json"},
                  "", {"GIT_CONFIG_NOSYSTEM=1"}, repo);
    EXPECT_EQ(got.status, 0) << got.all() << share.log();
    return got.answer();
  }
  // Commits everything loose in `dir`, not just `file`. The message is placed in single quotes for
  // the shell, so it must not contain one.
  void commit(const std::string& dir, const std::string& file, const std::string& text,
              const std::string& message) {
    ASSERT_TRUE(base::write_file(dir + "/" + file, text, 0644));
    git(dir, "add -A && git " + kWho + " commit -qm '" + message + "'");
  }
};

// Walks one view through its whole life: load, question, merge, change of pane and refused merge.
// The steps build on each other; beta conflicts only because alpha has been merged before it.
TEST_F(DiffTab, ShowsAsksMergesAndSaysAConflict) {
  base::testing::ScopedEnv home("QUORVEL_HOME", share.home.path());
  json alpha = start("alpha"), beta = start("beta");
  const std::string a = alpha.value("id", ""), b = beta.value("id", "");
  const std::string aTree = alpha.value("worktree", ""), bTree = beta.value("worktree", "");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(aTree.empty());
  commit(aTree, "a.txt", "alpha\n", "alpha one");
  commit(aTree, "b.txt", "more\n", "alpha two");
  // Written after alpha's last commit, since the helper's "add -A" would otherwise take it in and
  // nothing would be left uncommitted.
  ASSERT_TRUE(base::write_file(aTree + "/loose.txt", "not yet\n", 0644));
  // Changes the line that alpha also changes, from the same starting commit, which is what makes
  // the second merge conflict.
  commit(bTree, "a.txt", "beta\n", "beta changes a");

  Shown s;
  s.open(client_of(share.port, qv::testing::kOrchToken), a);
  ui::testing::SavePngOnFailure png(*s.h, "diff-tab");
  // Before the first load has landed the title falls back to the pane's id; once it has, the
  // worker's name takes its place.
  EXPECT_EQ(s.h->text_of("diff-title"), "Changes \u00b7 " + a);
  ASSERT_TRUE(s.until([&] { return s.v().changes().has_value(); })) << s.h->text_of("diff");
  EXPECT_EQ(s.h->text_of("diff-title"), "Changes \u00b7 alpha");
  EXPECT_EQ(s.h->text_of("diff-subtitle"), "devbox \u00b7 " + a);
  EXPECT_EQ(s.h->text_of("diff-badge"), "working");
  EXPECT_NE(s.h->text_of("diff-uncommitted").find("loose.txt"), std::string::npos);
  EXPECT_NE(s.v().changes()->diff.find("+alpha"), std::string::npos);
  EXPECT_TRUE(s.v().can_ask()) << "this share answers questions about worktrees";
  EXPECT_EQ(s.h->text_of("diff-pick"), "Merge");
  // The diff's rows: a file header after its room, lines tinted by class.
  ASSERT_FALSE(s.v().diff_rows().empty());
  EXPECT_EQ(s.v().diff_rows()[0], std::nullopt);
  EXPECT_NE(s.h->find("diff-line-0"), nullptr);

  // A question: typed into a reader's own window, which comes forward.
  ASSERT_NE(s.h->find("diff-ask-box"), nullptr);
  ui::focus_text_input(s.v().question_input(), *s.window, s.app);
  s.h->type("what changed?");
  ASSERT_TRUE(s.h->key("enter"));
  s.h->draw();
  // The box empties as soon as the question is accepted, without waiting for the share's answer.
  EXPECT_TRUE(s.v().question_input().read(s.app).text().empty());
  // Waits for failure too, so a refused question ends the wait at once and the next assertion
  // prints its reason instead of running into the time limit.
  ASSERT_TRUE(s.until([&] {
    return s.v().ask_state() && (std::holds_alternative<AskTyped>(*s.v().ask_state()) ||
                                 std::holds_alternative<AskFailed>(*s.v().ask_state()));
  })) << s.h->text_of("diff-ask-status");
  ASSERT_TRUE(std::holds_alternative<AskTyped>(*s.v().ask_state()))
      << s.h->text_of("diff-ask-status") << share.log();
  ASSERT_EQ(s.shown.size(), 1u);
  EXPECT_FALSE(s.shown[0].pane.empty());
  EXPECT_EQ(s.v().reader_pane(), s.shown[0].pane);
  // Asks tmux where the pane really is, so the event's session and window are checked against the
  // terminal and not just against each other.
  std::string selected = share.tmux(
      {"display-message", "-p", "-t", s.shown[0].pane, "#{session_name} #{window_index}"});
  EXPECT_EQ(selected, s.shown[0].session + " " + std::to_string(s.shown[0].window) + "\n");
  // The answer to the question stored the reader's pane, so the label changes without another
  // load.
  EXPECT_EQ(s.h->text_of("diff-ask"), "Ask there");

  // Merge: the loose file is committed first, so three commits.
  ASSERT_TRUE(s.h->click("diff-pick"));
  s.h->draw();
  EXPECT_TRUE(s.v().merging());
  EXPECT_EQ(s.h->text_of("diff-pick"), "Merging\u2026");
  // Longer than the 120 seconds a pick may take, so a request that times out still shows up as a
  // notice here.
  ASSERT_TRUE(s.until([&] { return s.v().merge_notice().has_value(); }, 150s));
  EXPECT_EQ(*s.v().merge_notice(), (MergeNotice{false, "Merged into main (3 commits)."}))
      << share.log();
  EXPECT_FALSE(s.v().merging());
  EXPECT_EQ(git(repo, "show HEAD:a.txt"), "alpha\n");

  // beta changed the same line: the share refuses with its own text.
  s.view.update(s.app, [&](DiffView& v, DiffView::Cx& c) { v.follow_pane(b, c); });
  // Must be gone before the next pick: a leftover notice would satisfy the later wait at once,
  // with alpha's result.
  EXPECT_FALSE(s.v().merge_notice().has_value());
  EXPECT_FALSE(s.v().ask_state().has_value());
  // Waits for the name, because changes() still holds alpha's answer until beta's load lands.
  ASSERT_TRUE(s.until([&] { return s.v().changes() && s.v().changes()->name == "beta"; }));
  ASSERT_TRUE(s.h->click("diff-pick"));
  ASSERT_TRUE(s.until([&] { return s.v().merge_notice().has_value(); }, 150s));
  EXPECT_TRUE(s.v().merge_notice()->is_error);
  EXPECT_NE(s.v().merge_notice()->text.find("so nothing was merged"), std::string::npos)
      << s.v().merge_notice()->text;
  EXPECT_NE(s.v().merge_notice()->text.find("(409)"), std::string::npos);
  // The refused merge left main as alpha's merge had made it.
  EXPECT_EQ(git(repo, "show HEAD:a.txt"), "alpha\n");
}

// Answers can come back in another order than their loads went out: only
// the newest load's answer is shown, so a refresh of the pane the view left
// never takes the place of the pane it follows now.
TEST_F(DiffTab, OnlyTheNewestLoadsAnswerIsShown) {
  Shown s;
  s.open(client_of(share.port, qv::testing::kOrchToken), lead);
  // Builds an answer by hand with just a name, enough to tell which load was applied.
  auto load_of = [](std::string name) {
    WorkerLoad l;
    l.changes.name = std::move(name);
    return base::Result<WorkerLoad>(std::move(l));
  };
  // Both answers are handed in within one update, in the reverse of the order their loads were
  // started. The later number is the newest, so "beta" is kept and "alpha", arriving last, is
  // dropped.
  s.view.update(s.app, [&](DiffView& v, DiffView::Cx& c) {
    const uint64_t alpha = v.fetch_orch_trees(c);
    const uint64_t beta = v.fetch_orch_trees(c);
    ASSERT_NE(alpha, beta);
    v.apply_load_result(beta, load_of("beta"), c);
    v.apply_load_result(alpha, load_of("alpha"), c);
  });
  ASSERT_TRUE(s.v().changes().has_value());
  EXPECT_EQ(s.v().changes()->name, "beta");
}

// A diff of white space alone says there are no changes; each load decides
// it anew.
TEST_F(DiffTab, ABlankDiffSaysNoChangesLoadByLoad) {
  base::testing::ScopedEnv home("QUORVEL_HOME", share.home.path());
  Shown s;
  s.open(client_of(share.port, qv::testing::kOrchToken), lead);
  // The lead is no worker: its own load settles first, with an error.
  ASSERT_TRUE(s.until([&] { return s.v().load_error().has_value(); }));
  // The order matters: blank cases come both before and after a real diff, so a flag left over
  // from the previous load would show. The last case starts with an empty line but has text after
  // it, so it counts as changes.
  struct Case {
    std::string diff;
    bool none;
  } cases[] = {
      {"", true},
      {" \n\t\n", true},
      {"diff --git a/a.txt b/a.txt\n@@ -1 +1 @@\n-one\n+two\n", false},
      {"\n\n", true},
      {"\n+two\n", false},
  };
  for (const auto& c : cases) {
    s.view.update(s.app, [&](DiffView& v, DiffView::Cx& cx) {
      WorkerLoad l;
      l.changes.name = "alpha";
      l.changes.diff = c.diff;
      // Reuses the number of the load that has already settled. It is still the newest, so the
      // answer is accepted, and no new request is started whose own result could interfere.
      v.apply_load_result(v.newest_load(), std::move(l), cx);
    });
    s.h->draw();
    EXPECT_EQ(s.h->find("diff-none") != nullptr, c.none) << base::quoted(c.diff);
    EXPECT_EQ(s.h->find("diff-block") != nullptr, !c.none) << base::quoted(c.diff);
  }
}

// A plain TEST without the fixture, as it needs no share or repository. The checks run inside a
// single update, with the test choosing the order in which answers arrive.
TEST(DiffTabQuestions, AnEarlierQuestionsWatchSettlesNothingOfTheNext) {
  // A share that never answers: every answer here is handed in by the test.
  Shown s;
  s.open(client_of(1, "none"), "%1");
  s.view.update(s.app, [&](DiffView& v, DiffView::Cx& c) {
    // Keeps the watch's timer from firing during the test, so the stages it sees are the ones
    // passed in below.
    v.poll_wait = std::chrono::hours(1);
    auto loaded = [&] {
      WorkerLoad l;
      l.changes.name = "alpha";
      l.can_ask = true;
      // The fetch is evaluated first and returns the newest number, so this answer is accepted and
      // any load started before it becomes stale.
      v.apply_load_result(v.fetch_orch_trees(c), l, c);
    };
    auto delivering = [](std::string pane) {
      records::Asked a;
      a.pane = std::move(pane);
      a.session = "main";
      a.window = 4;
      // This stage puts the view into AskDelivering and starts the watch, instead of settling the
      // question at once.
      a.stage = "deliver";
      return a;
    };
    loaded();
    ASSERT_TRUE(v.ask_about_changes("first?", false, c));
    const uint64_t first = std::get<AskSending>(*v.ask_state()).question;
    v.apply_ask_result(first, delivering("%8"), false, c);
    ASSERT_TRUE(std::holds_alternative<AskDelivering>(*v.ask_state()));
    // Another pane, and a question about it, while the first is watched.
    v.follow_pane("%2", c);
    loaded();
    // Accepted although the first question was never settled, because follow_pane cleared the
    // state. The counter is not reset, so the numbers differ: 1 and 2.
    ASSERT_TRUE(v.ask_about_changes("second?", false, c));
    const uint64_t second = std::get<AskSending>(*v.ask_state()).question;
    ASSERT_NE(first, second);
    // The first question's answers, late: they settle nothing.
    v.apply_ask_result(first, delivering("%8"), false, c);
    EXPECT_TRUE(std::holds_alternative<AskSending>(*v.ask_state()));
    v.apply_ask_result(second, delivering("%9"), false, c);
    // True tells the caller to stop polling, not that the answer was used: the second question is
    // still being delivered afterwards.
    EXPECT_TRUE(v.apply_ask_stage(first, records::AskStageReply{"asked", ""}, c))
        << "the old watch ends";
    ASSERT_TRUE(std::holds_alternative<AskDelivering>(*v.ask_state()));
    EXPECT_EQ(std::get<AskDelivering>(*v.ask_state()).question, second);
    EXPECT_TRUE(v.apply_ask_stage(first, records::AskStageReply{"failed", "gone"}, c));
    ASSERT_TRUE(std::holds_alternative<AskDelivering>(*v.ask_state()));
    // Its own answer settles it, about its own reader.
    EXPECT_TRUE(v.apply_ask_stage(second, records::AskStageReply{"asked", ""}, c));
    ASSERT_TRUE(std::holds_alternative<AskTyped>(*v.ask_state()));
    EXPECT_EQ(std::get<AskTyped>(*v.ask_state()).asked.pane, "%9");
  });
  // One event for two "asked" stages: the first question's late one must not bring a window
  // forward.
  ASSERT_EQ(s.shown.size(), 1u);
  EXPECT_EQ(s.shown[0].pane, "%9");
}

TEST_F(DiffTab, APaneThatIsNoWorkerAndAPictureOfTheDiff) {
  base::testing::ScopedEnv home("QUORVEL_HOME", share.home.path());
  {
    // In a scope of its own, so this window and its app are gone before the second one opens.
    Shown s;
    s.open(client_of(share.port, qv::testing::kOrchToken), lead);
    ASSERT_TRUE(s.until([&] { return s.v().load_error().has_value(); }));
    EXPECT_EQ(*s.v().load_error(),
              "This worker has no worktree of its own, or its machine's qv is older than 0.3.83.");
    // With an error and no changes, the page shows neither the waiting line nor the pick button,
    // which needs loaded changes.
    EXPECT_EQ(s.h->find("diff-reading"), nullptr);
    EXPECT_EQ(s.h->find("diff-pick"), nullptr);
  }
  json alpha = start("alpha");
  const std::string aTree = alpha.value("worktree", "");
  commit(aTree, "a.txt", "alpha\n", "alpha one");
  Shown s;
  s.open(client_of(share.port, qv::testing::kOrchToken), alpha.value("id", ""));
  ASSERT_TRUE(s.until([&] { return s.v().changes().has_value(); }));
  std::optional<size_t> add, del;
  const auto& rows = s.v().diff_rows();
  // The lines are views into the diff held by the view, so they are used here before anything can
  // load again.
  auto lines = split_lines(s.v().changes()->diff);
  for (const auto& r : rows) {
    if (!r) continue;
    auto c = classify_diff_line(lines[*r]);
    // Keeps the line's index, not the row's, since the element ids looked up below are made from
    // it. Replacing "one" by "alpha" gives at least one line of each kind.
    if (c == DiffLineClass::Added && !add) add = *r;
    if (c == DiffLineClass::Removed && !del) del = *r;
  }
  ASSERT_TRUE(add && del);
  auto block = s.h->bounds_of("diff-block");
  auto add_row = s.h->bounds_of("diff-line-" + std::to_string(*add));
  auto del_row = s.h->bounds_of("diff-line-" + std::to_string(*del));
  ASSERT_TRUE(block && add_row && del_row);
  EXPECT_GE(add_row->origin.x, block->origin.x);
  // A long line must be clipped inside the block instead of widening it; half a pixel is allowed
  // for rounding.
  EXPECT_LE(add_row->origin.x + add_row->size.width, block->origin.x + block->size.width + 0.5);
  // Repeats the view's row height, which is private to its source file, so the two must be changed
  // together.
  EXPECT_NEAR(add_row->size.height, 18, 0.5);
  std::string path = s.h->save_png("diff-tints");
  QImage img(QString::fromStdString(path));
  ASSERT_FALSE(img.isNull());
  auto p = theme::app_palette(s.app);
  // The tints must match the alpha that the view's rows use for added and removed lines, 0.08 for
  // both.
  expect_row_tint(img, 1200, *add_row, p.success.alpha(0.08), p);
  expect_row_tint(img, 1200, *del_row, p.error.alpha(0.08), p);
}

}  // namespace
}  // namespace desktop::changes
