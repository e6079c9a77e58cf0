// The project rules and the card's flows without a share: which run a
// window offers, what a save's answer does, the archive question, and the
// card's stages as answers arrive (a wrong file, project files not
// available, folders chosen after the card went, a second missing-folders
// answer, a save path chosen once the Confirm card was replaced, the
// Busy card's keys). qv itself runs in projects_window_test.cpp.
#include "desktop/core/local/projects.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/core/local/orch_history.h"
#include "desktop/records/project.h"
#include "desktop/settings/apply.h"
#include "desktop/theme/actions.h"
#include "desktop/ui/file_chooser.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/account_window_fixture.h"
#include "desktop/workspace/focused_run.h"
#include "desktop/workspace/projects.h"
#include "desktop/workspace/window_projects.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace {
namespace {

// Builds one row of an agent list. A pane with neither run nor role gets no orch record, while a
// role without a run gets one whose run is empty; the cases below use both.
records::AgentPane project_agent(std::string session, int64_t window, std::string run,
                                 std::string role) {
  records::AgentPane a;
  a.session = std::move(session);
  a.window = window;
  if (!run.empty() || !role.empty()) a.orch = records::PaneOrch{.run = run, .role = role};
  return a;
}

// Pins the order in which focused_run looks: the focused window's own run, then the run of the
// session's coordinator, then another run of the session.
TEST(ProjectRules, WhichRunAWindowOffers) {
  std::vector<records::AgentPane> agents = {
      project_agent("main", 1, "", ""),
      project_agent("main", 2, "r-w", "worker"),
      project_agent("main", 3, "r-c", "coordinator"),
      project_agent("other", 1, "r-o", "coordinator"),
      project_agent("main", 4, "", "coordinator"),
  };
  struct Case {
    std::string session;
    std::optional<int64_t> window;
    std::optional<std::string> want;
  };
  // Windows 2 and 3 give their own runs. Window 1 has no orch record and window 4 an empty run, so
  // both fall back to the coordinator's r-c. With no window at all, the coordinator wins over the
  // worker listed before it. "other" has no window 9, yet its coordinator still gives r-o.
  for (auto& c : std::vector<Case>{{"main", 2, "r-w"},
                                   {"main", 3, "r-c"},
                                   {"main", 1, "r-c"},
                                   {"main", std::nullopt, "r-c"},
                                   {"main", 4, "r-c"},
                                   {"other", 9, "r-o"},
                                   {"none", 1, std::nullopt}})
    EXPECT_EQ(focused_run(agents, c.session, c.window), c.want)
        << c.session << " " << c.window.value_or(-1);
  // Only a coordinator gives the session's run; a worker's session has none.
  EXPECT_EQ(coordinator_run_for_pane(agents, "main"), std::optional<std::string>("r-c"));
  EXPECT_EQ(coordinator_run_for_pane({project_agent("w", 1, "r-w", "worker")}, "w"), std::nullopt);
  // focused_run is looser than the check above: with no window 7 and no coordinator, it still
  // offers the worker's run.
  EXPECT_EQ(focused_run({project_agent("w", 1, "r-w", "worker")}, "w", 7),
            std::optional<std::string>("r-w"));

  // "box" is the host name of the first machine and the slug of the third, so the result shows
  // that list order decides. The second has no name, and its slug is returned instead.
  std::vector<records::Machine> machines(3);
  machines[0].slug = "m1";
  machines[0].hostname = "box";
  machines[0].name = "Box";
  machines[1].slug = "m2";
  machines[2].slug = "box";
  machines[2].name = "Second";
  EXPECT_EQ(account_machine_name(machines, "box"), std::optional<std::string>("Box"));
  EXPECT_EQ(account_machine_name(machines, "m2"), std::optional<std::string>("m2"));
  EXPECT_EQ(account_machine_name(machines, "m3"), std::nullopt);
}

// Runs project_save_outcome over combinations of reply, archive and close target, with "L" as the
// label throughout.
TEST(ProjectRules, WhatASavesAnswerDoes) {
  records::ProjectSaved saved;
  saved.file = "/home/u/Documents/x.quorvel";
  // 2621440 / (1024 * 1024) = 2.5, the "2.5 MB" expected below.
  saved.bytes = 2621440;
  saved.archived = true;
  // Must stay in force while the cases run, because the expected texts shorten /home/u to ~.
  base::testing::ScopedEnv home("HOME", "/home/u");
  CloseTarget close{"main"};
  using R = core::ProjectReply<records::ProjectSaved>;
  struct Case {
    std::string name;
    R reply;
    bool archive;
    std::optional<CloseTarget> close;
    SaveOutcome::Kind kind;
    // The expected SaveOutcome::archived need not match `archive`: the first case asks for no
    // archiving and still gets true, because the reply says so.
    bool archived;
    std::string title, text;
  };
  // The "is archived already" failure appears twice: with a close target it ends the session, and
  // without one it is a failed archive whose run is not marked as archived. "disk full" shows that
  // another failure keeps the session open.
  std::vector<Case> cases = {
      {"saved", R(saved), false, std::nullopt, SaveOutcome::ShowSaved, true, "", ""},
      {"archived while closing", R(saved), true, close, SaveOutcome::CloseSession, true, "",
       "\u201cL\u201d is saved to ~/Documents/x.quorvel (2.5 MB) and archived."},
      {"archived already while closing", R(core::ProjectFailed{"run r is archived already"}), true,
       close, SaveOutcome::CloseSession, true, "", "\u201cL\u201d was archived already."},
      {"archived already from the menu", R(core::ProjectFailed{"run r is archived already"}), true,
       std::nullopt, SaveOutcome::ShowFailed, false, "Could not archive \u201cL\u201d",
       "run r is archived already"},
      {"failed while closing", R(core::ProjectFailed{"disk full"}), true, close,
       SaveOutcome::ShowFailed, false, "\u201cL\u201d was not archived, so the session stays open",
       "disk full"},
      {"failed save", R(core::ProjectFailed{"the save stopped"}), false, std::nullopt,
       SaveOutcome::ShowFailed, false, "Could not save \u201cL\u201d", "the save stopped"},
      {"folders asked while saving", R(core::MissingFolders{{{"/a", {"w"}}}}), false, std::nullopt,
       SaveOutcome::ShowFailed, false, "Could not save \u201cL\u201d",
       "qv asked for folders while saving"},
  };
  for (auto& c : cases) {
    SaveOutcome o = project_save_outcome(c.reply, "L", c.archive, c.close);
    EXPECT_EQ(o.kind, c.kind) << c.name;
    EXPECT_EQ(o.archived, c.archived) << c.name;
    EXPECT_EQ(o.title, c.title) << c.name;
    EXPECT_EQ(o.text, c.text) << c.name;
  }
  // The question prints the path it is given. Finding a free name such as "Ship it 2" is the
  // caller's work.
  ArchiveQuestion q =
      archive_before_close_question("Ship it", "/home/u/Documents/Ship it 2.quorvel");
  EXPECT_EQ(q.title, "Archive the run \u201cShip it\u201d before closing?");
  EXPECT_TRUE(q.detail.starts_with("Archive saves it to ~/Documents/Ship it 2.quorvel and retires"))
      << q.detail;
  // The positions matter as much as the words, because apply_archive_answer goes by index.
  EXPECT_EQ(q.answers, (std::vector<std::string>{"Archive", "Save as Project\u2026", "Cancel"}));
}

// Opens a Workspace with offline options in a test window and calls the project flows through
// WorkspaceProbe, so replies can be handed in without qv. Members are destroyed in reverse order:
// the harness goes before the root, the root before the app, and the environment is restored
// before the folder is removed.
struct ProjectCardTest : ::testing::Test {
  // Declared first, because the two environment overrides take their paths from it.
  base::testing::TempDir home;
  base::testing::ScopedEnv qv_home{"QUORVEL_HOME", home / "qv"};
  base::testing::ScopedEnv user{"HOME", home.path()};
  ui::App app;
  ui::Window* window = nullptr;
  ui::Entity<Workspace> root;
  std::unique_ptr<ui::testing::Harness> h;

  void SetUp() override {
    ui::kit::init(app);
    auto w = ui::Window::open(app, ui::WindowOptions{});
    ASSERT_TRUE(w.has_value());
    window = *w;
    WorkspaceOptions opts = testing::offline_options();
    opts.whats_new_wait = std::nullopt;
    root = Workspace::open(*window, opts);
    window->set_root(root);
    h = std::make_unique<ui::testing::Harness>(*window);
    h->draw();
  }
  // The dialog answers that tests install capture local variables by reference. Clearing them
  // keeps a later test from calling one whose variables are gone.
  void TearDown() override {
    ui::answer_file_choices_with({});
    ui::answer_save_paths_with({});
  }
  // Draws after f, so text_of and find see the card as f left it. The draw also takes events; a
  // test that has to look before that calls root.update itself.
  void update(const std::function<void(Workspace&, Workspace::Cx&)>& f) {
    root.update(app, [&](Workspace& x, Workspace::Cx& cx) { f(x, cx); });
    h->draw();
  }
  const Workspace& w() { return root.read(app); }
  // Null when no card is up and also when the card is of another kind, so a plain truth check
  // tests both. The pointer leads into the workspace's own card: ask again after each update
  // instead of keeping it.
  template <class T>
  const T* card() {
    const auto& shown = WorkspaceProbe::projects(w()).card();
    return shown ? std::get_if<T>(&*shown) : nullptr;
  }
  // Gives the flows a qv that passes the support check. Nothing is expected to exist at that path,
  // so a task that tries to run it fails.
  void support() {
    store_project_support(app, base::Result<core::QvProgram>(core::QvProgram{"/no/qv", "9", {}}));
  }
};

// Each refusal must come before a setting is changed or qv is started. The names also show that
// the extension is compared with its case and that a bare extension is not a project file.
TEST_F(ProjectCardTest, FilesThatAreRefusedBeforeQvRuns) {
  std::string before = settings::settings(app).project_dir;
  // The folder really exists, so the unchanged setting at the end cannot be put down to an absent
  // folder.
  ASSERT_TRUE(base::make_dirs(home / "p", 0700));
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::projects(x).apply_file_choice(WorkspaceProbe::project_window(x),
                                                  home / "p/Plan.QUORVEL", c);
  });
  ASSERT_TRUE(card<card::Failed>());
  EXPECT_EQ(card<card::Failed>()->title, "Not a project file");
  EXPECT_EQ(card<card::Failed>()->body, "Plan.QUORVEL is not a .quorvel file.");
  EXPECT_EQ(h->text_of("project-body"), "Plan.QUORVEL is not a .quorvel file.");
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::projects(x).apply_file_choice(WorkspaceProbe::project_window(x),
                                                  home / "p/.quorvel", c);
  });
  EXPECT_EQ(card<card::Failed>()->body, ".quorvel is not a .quorvel file.");
  // While qv is still being asked.
  app.set_global(Projects{});
  // a.b.quorvel passes the name check, as its last extension is the one that counts, and is
  // stopped by the absent support instead.
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::projects(x).apply_file_choice(WorkspaceProbe::project_window(x),
                                                  home / "p/a.b.quorvel", c);
  });
  EXPECT_EQ(card<card::Failed>()->title, "Project files are not available");
  EXPECT_EQ(card<card::Failed>()->body, "Looking for qv\u2026");
  // The third file got past the name check, so this shows that the folder is remembered after the
  // support check as well.
  EXPECT_EQ(settings::settings(app).project_dir, before) << "nothing remembered";
  ASSERT_TRUE(h->click("project-ok"));
  h->draw();
  EXPECT_FALSE(WorkspaceProbe::projects(w()).card());
}

// Follows one project from its missing folders to a failed open. The replies are passed in by
// hand, so each step tests one apply_ method and the card it leaves.
TEST_F(ProjectCardTest, FoldersAreAskedOneAtATimeAndAnswersAfterTheCardWentChangeNothing) {
  support();
  // Names two missing folders with the agents that worked in each. The label in the manifest, not
  // the file name, ends up in the card's title.
  core::ProjectReply<records::ProjectShown> shown{records::ProjectShown{
      {.label = "Ship"}, {}, {{"/old/a", {"coordinator"}}, {"/old/b", {"w1", "w2"}}}}};
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::projects(x).apply_show_answer(WorkspaceProbe::project_window(x), "/f.quorvel",
                                                  "f.quorvel", shown, c);
  });
  ASSERT_TRUE(card<card::Folders>());
  EXPECT_EQ(h->text_of("project-title"), "Where are \u201cShip\u201d's folders on this machine?");
  // Two folders are missing and the first is being asked for, which leaves 1.
  EXPECT_EQ(h->text_of("project-more"),
            "1 more after this one. Nothing opens until each is known.");
  std::vector<std::string> labels;
  ui::answer_file_choices_with([&](const ui::FileChoice& c) -> std::optional<ui::ChosenFiles> {
    labels.push_back(c.confirm_label);
    return std::nullopt;  // cancelled: the card stays
  });
  ASSERT_TRUE(h->click("project-folder"));
  h->run_until([&] { return !labels.empty(); });
  // The button takes the last part of /old/a.
  EXPECT_EQ(labels, (std::vector<std::string>{"Use for a"}));
  ASSERT_TRUE(card<card::Folders>());
  // Hands in the answer for /old/a as the dialog would. /old/b is still missing, so no open starts
  // and the card stays.
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::projects(x).apply_member_folder_choice(WorkspaceProbe::project_window(x),
                                                           "/old/a", "/new/a", c);
  });
  ASSERT_TRUE(card<card::Folders>());
  EXPECT_EQ(card<card::Folders>()->missing.size(), 1u);
  EXPECT_FALSE(h->find("project-more"));
  EXPECT_EQ(h->text_of("project-chosen-0"), "/old/a \u2192 /new/a");
  // /old/b has moved to the front, and both of its agents are named.
  EXPECT_EQ(h->text_of("project-missing"),
            "w1, w2 worked in /old/b, which is not on this machine. Choose the folder that holds "
            "it here.");
  // qv still lacks a folder after the open: the pairs chosen are kept.
  core::FolderPairs sent = {{"/old/a", "/new/a"}, {"/old/b", "/new/b"}};
  // The Folders card comes back after an open was sent. Its `chosen` has to equal what was sent,
  // or the next open would lack /old/a and /old/b.
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::projects(x).apply_open_answer(WorkspaceProbe::project_window(x), "/f.quorvel",
                                                  "Ship", sent,
                                                  core::MissingFolders{{{"/old/c", {"w3"}}}}, c);
  });
  ASSERT_TRUE(card<card::Folders>());
  EXPECT_EQ(card<card::Folders>()->chosen, sent);
  ASSERT_TRUE(h->key("escape"));
  h->draw();
  EXPECT_FALSE(WorkspaceProbe::projects(w()).card());
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::projects(x).apply_member_folder_choice(WorkspaceProbe::project_window(x),
                                                           "/old/c", "/new/c", c);
  });
  EXPECT_FALSE(WorkspaceProbe::projects(w()).card())
      << "an answer after the card went changes nothing";
  // Unlike a folder choice, the answer to an open needs no card to be up: its failure is shown
  // although the user had dismissed the last card.
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::projects(x).apply_open_answer(WorkspaceProbe::project_window(x), "/f.quorvel",
                                                  "Ship", {}, core::ProjectFailed{"qv stopped"}, c);
  });
  EXPECT_EQ(card<card::Failed>()->title, "Could not open \u201cShip\u201d");
  // A failed read brings no manifest, so the title has to use the file name.
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::projects(x).apply_show_answer(WorkspaceProbe::project_window(x), "/f.quorvel",
                                                  "f.quorvel", core::ProjectFailed{"bad file"}, c);
  });
  EXPECT_EQ(card<card::Failed>()->title, "Could not read f.quorvel");
}

// Takes the Confirm card through its switch, a cancelled dialog and a replacement, then checks
// Busy and a save without support. The parts build on each other's card, so their order matters.
TEST_F(ProjectCardTest, TheConfirmCardItsSwitchAndAReplacedCard) {
  support();
  update([](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::projects(x).set_card(
        WorkspaceProbe::project_window(x),
        card::Confirm{"r-1", "Fix: a/b", std::nullopt, true, false}, c);
  });
  // The card has archive set, so both the title and the button speak of archiving and not just of
  // saving.
  EXPECT_EQ(h->text_of("project-title"),
            "Save \u201cFix: a/b\u201d to a file and archive the run?");
  EXPECT_EQ(h->text_of("project-go"), "Archive\u2026");
  ASSERT_TRUE(h->click("project-conversations"));
  h->draw();
  EXPECT_TRUE(card<card::Confirm>()->include_conversations);
  EXPECT_TRUE(h->find("project-warning"));
  std::vector<ui::SavePathChoice> asked;
  ui::answer_save_paths_with([&](const ui::SavePathChoice& c) -> std::optional<std::string> {
    asked.push_back(c);
    return std::nullopt;  // cancelled: the card stays
  });
  ASSERT_TRUE(h->key("enter"));
  h->run_until([&] { return !asked.empty(); });
  ASSERT_EQ(asked.size(), 1u);
  // The colon and the slash in "Fix: a/b" each become a dash, and the extension is added.
  EXPECT_EQ(asked[0].suggested_name, "Fix- a-b.quorvel");
  EXPECT_EQ(asked[0].start_folder, home.path()) << "no Documents folder: the home folder";
  EXPECT_TRUE(card<card::Confirm>());
  // A path chosen once another card replaced Confirm saves nothing.
  update([](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::projects(x).show_failure(WorkspaceProbe::project_window(x), "T", "B", c);
  });
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::projects(x).apply_chosen_save_path(WorkspaceProbe::project_window(x),
                                                       home / "x.quorvel", c);
  });
  // apply_chosen_save_path empties card_ before it looks at the kind, so the failure card that had
  // replaced Confirm goes as well.
  EXPECT_FALSE(WorkspaceProbe::projects(w()).card());
  // Support is stored at this point, so the file is absent because the Confirm card was gone, not
  // because the save was refused.
  EXPECT_FALSE(std::filesystem::exists(home / "x.quorvel"));
  // The switch after the card left Confirm changes nothing.
  update([](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::projects(x).toggle_include_conversations(true, c);
  });
  EXPECT_FALSE(WorkspaceProbe::projects(w()).card());
  // A Busy card has no buttons and takes no keys.
  update([](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::projects(x).set_card(WorkspaceProbe::project_window(x),
                                         card::Busy{"Saving", "qv"}, c);
  });
  EXPECT_FALSE(h->find("project-ok"));
  // The key counts as taken although it does nothing while Busy. dismiss, called directly below,
  // has to hold back too.
  ASSERT_TRUE(h->key("escape"));
  h->draw();
  update([](Workspace& x, Workspace::Cx& c) { WorkspaceProbe::projects(x).dismiss(c); });
  EXPECT_TRUE(card<card::Busy>());
  // Without project files the save says why.
  app.set_global(Projects{.reason = "qv 0.1 has no project files: update qv"});
  // save sets its failure through set_card, which replaces even the Busy card left from above. It
  // returns before a task is started.
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::projects(x).save(WorkspaceProbe::project_window(x), "r-1", "L",
                                     home / "y.quorvel", false, false, std::nullopt, c);
  });
  EXPECT_EQ(card<card::Failed>()->title, "Project files are not available");
  EXPECT_EQ(card<card::Failed>()->body, "qv 0.1 has no project files: update qv");
}

// dispatch tells whether something took the action. With no support stored and no pane of a run,
// all three are refused.
TEST_F(ProjectCardTest, TheActionsAreTakenOnlyWhenTheyCanAct) {
  // No pane of a run: Save and Archive are not the window's; Open waits
  // for project files.
  EXPECT_FALSE(h->dispatch(theme::workspace::SaveProject{}));
  EXPECT_FALSE(h->dispatch(theme::workspace::ArchiveProject{}));
  EXPECT_FALSE(h->dispatch(theme::workspace::OpenProject{}));
  support();
  window->invalidate();
  h->draw();
  std::vector<ui::FileChoice> asked;
  // A file with the wrong extension lets the whole route run, from the action through the dialog
  // to apply_file_choice, and end before qv is needed.
  ui::answer_file_choices_with([&](const ui::FileChoice& c) -> std::optional<ui::ChosenFiles> {
    asked.push_back(c);
    return ui::ChosenFiles{"/x/notes.txt"};
  });
  EXPECT_TRUE(h->dispatch(theme::workspace::OpenProject{}));
  // The choice comes back after dispatch has returned, so the test waits for the card it leads to.
  ASSERT_TRUE(h->run_until([&] { return card<card::Failed>() != nullptr; }));
  EXPECT_EQ(card<card::Failed>()->body, "notes.txt is not a .quorvel file.");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].confirm_label, "Open");
}

// The first half goes from the read straight to the open. In the second, the sole member of an
// opened project was skipped, which gives a card but no new tab.
TEST_F(ProjectCardTest, NothingMissingOpensAtOnceAndAnOpenWithNothingToShowKeepsTheTabs) {
  support();
  // The last list holds the missing folders. Being empty, it makes apply_show_answer call
  // start_open with no pairs.
  core::ProjectReply<records::ProjectShown> shown{records::ProjectShown{{.label = "Ship"}, {}, {}}};
  // The open runs at once and its failure comes back as an event: the busy
  // card is read before any event is taken.
  root.update(app, [&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::projects(x).apply_show_answer(WorkspaceProbe::project_window(x), "/f.quorvel",
                                                  "f.quorvel", shown, c);
  });
  h->draw_without_events();
  ASSERT_TRUE(card<card::Busy>());
  EXPECT_EQ(h->text_of("project-title"), "Opening \u201cShip\u201d");
  // The qv of this test cannot run: the open fails with the runner's text.
  ASSERT_TRUE(h->run_until([&] { return card<card::Failed>() != nullptr; }));
  EXPECT_EQ(card<card::Failed>()->title, "Could not open \u201cShip\u201d");
  // Just the start is compared, because the rest says why the program could not be run and may
  // differ between systems.
  EXPECT_TRUE(card<card::Failed>()->body.starts_with("could not run qv: "))
      << card<card::Failed>()->body;

  records::ProjectOpened opened;
  opened.label = "Ship";
  opened.record = "archive";
  records::OpenedMember skipped;
  skipped.name = "coordinator";
  skipped.role = "coordinator";
  // The member names a session but was skipped. pick_project_session must not offer it, or a tab
  // for "main" would open.
  skipped.conversation = "skipped";
  skipped.session = "main";
  skipped.why = "it runs on m2";
  opened.members = {skipped};
  // Counted before the reply is applied, so the test is about the change and not about a fixed
  // number of tabs.
  size_t tabs = WorkspaceProbe::tabs(w()).size();
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::projects(x).apply_open_answer(WorkspaceProbe::project_window(x), "/f.quorvel",
                                                  "Ship", {}, opened, c);
  });
  ASSERT_TRUE(card<card::Opened>());
  EXPECT_EQ(WorkspaceProbe::tabs(w()).size(), tabs) << "no member to show: no tab";
  // This sentence follows from the record value "archive", while the member's `why` supplies the
  // text of its detail line.
  EXPECT_EQ(h->text_of("project-record"), "It was archived on this machine and is back.");
  EXPECT_EQ(h->text_of("project-badge-0"), "NOT OPENED");
  EXPECT_EQ(h->text_of("project-detail-0"), "not opened: it runs on m2");
  EXPECT_FALSE(h->find("project-note"));
}

// Covers the answers 1, 2 and none. Answer 0 would go straight to save.
TEST_F(ProjectCardTest, SaveAsProjectInTheCloseQuestionAsksWhereFirst) {
  support();
  update([](Workspace& x, Workspace::Cx& c) {
    // Index 1 is "Save as Project…". The path passed along is not used for this answer, as the
    // user picks one from the Confirm card.
    WorkspaceProbe::projects(x).apply_archive_answer(WorkspaceProbe::project_window(x), 1, "r-9",
                                                     "Nine", "/x/Nine.quorvel", CloseTarget{"main"},
                                                     c);
  });
  ASSERT_TRUE(card<card::Confirm>());
  EXPECT_TRUE(card<card::Confirm>()->archive);
  EXPECT_FALSE(card<card::Confirm>()->include_conversations);
  // The close target has to survive in the card, because it is what makes the later save end the
  // session.
  EXPECT_EQ(card<card::Confirm>()->close_after, std::optional<CloseTarget>(CloseTarget{"main"}));
  EXPECT_EQ(h->text_of("project-close-note"), "The session ends after, once you confirm.");
  // "Cancel", or a dismissed question, changes nothing.
  update([](Workspace& x, Workspace::Cx& c) { WorkspaceProbe::projects(x).dismiss(c); });
  // The Confirm card has just been dismissed, so a card found after the loop could come from
  // nothing but these two answers.
  for (std::optional<size_t> answer : {std::optional<size_t>(2), std::optional<size_t>()})
    update([&](Workspace& x, Workspace::Cx& c) {
      WorkspaceProbe::projects(x).apply_archive_answer(WorkspaceProbe::project_window(x), answer,
                                                       "r-9", "Nine", "/x/Nine.quorvel",
                                                       CloseTarget{"main"}, c);
    });
  EXPECT_FALSE(WorkspaceProbe::projects(w()).card());
  // A run is entered when a save reports it as archived, and no save has run here.
  EXPECT_TRUE(WorkspaceProbe::projects(w()).archived_runs().empty());
}

// Counts the on_change calls to show that a repeated answer is silent. Answers are stored
// directly, so no check has to run.
TEST_F(ProjectCardTest, TheSupportCheckStoresOnceAndNamesWhyNot) {
  int changes = 0;
  // Replaces what the workspace may have stored, so the count starts from the default reason. The
  // handler has to be set after this, or it would be replaced too.
  app.set_global(Projects{});
  app.global<Projects>().on_change = [&](ui::App&) { ++changes; };
  EXPECT_EQ(projects_unavailable_reason(app), std::optional<std::string>("Looking for qv\u2026"));
  // An empty optional means that the check ended without an answer, which differs from an answer
  // that holds an error.
  store_project_support(app, std::nullopt);
  EXPECT_EQ(projects_unavailable_reason(app), std::optional<std::string>("qv could not be asked"));
  EXPECT_EQ(changes, 1);
  store_project_support(app, std::nullopt);
  EXPECT_EQ(changes, 1) << "the same state changes nothing";
  // Going from a reason to a support is a change, so the count rises from 1 to 2. The second call
  // below brings the same state and leaves it at 2.
  support();
  EXPECT_EQ(projects_unavailable_reason(app), std::nullopt);
  EXPECT_TRUE(projects_support(app));
  EXPECT_EQ(changes, 2);
  support();
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace desktop::workspace
