// Project files end to end, headless, against a real share on a private
// tmux with a temporary home, our real qv and two stand-in agents made a
// coordinator and its worker through the share: a run saved through the
// card (the save dialog answered here) with the Saved card's lines and its
// reveal; opened again with one folder gone (the folders card, the folder
// chooser answered "Use for {}", the Opened card, the coordinator's
// session shown); and "Archive" in the close question writing the file
// beside a taken one before the session's close question follows.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "base/fs.h"
#include "desktop/core/views/project_summary.h"
#include "desktop/core/views/small_texts.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/file_chooser.h"
#include "desktop/ui/reveal.h"
#include "desktop/workspace/projects.h"
#include "desktop/workspace/window_fixture.h"
#include "desktop/workspace/window_projects.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace_testing.h"
#include "tests/agents_api.h"

namespace desktop::workspace {
namespace {

using namespace window_testing;
using namespace std::chrono_literals;
using json = nlohmann::json;

std::string fake(const std::string& name) {
  return base::testing::source_dir() + "/tests/fakes/" + name;
}

// Both tests start from the same state: a share with two idle agents joined as coordinator and
// worker, and a window that already offers their run. Members are destroyed in reverse order, so
// the environment overrides go before the temporary folder they point into, and the share goes
// last.
struct ProjectsTest : WindowTest {
  std::unique_ptr<qv::testing::ShareProcess> share;
  base::testing::TempDir user;  // this program's HOME, and a PATH with our qv
  // Optional so that each override can wait for SetUp, where the paths it needs exist;
  // QUORVEL_HOME, for one, comes from the share started there.
  std::optional<base::testing::ScopedEnv> home, qv_home, tmux_dir, path, config;
  std::string lead, worker;

  // The order matters: the share first, because its folders feed the environment; the environment
  // before the window, so that whatever the window reads or starts sees the temporary home; the
  // agents last. A failed ASSERT here makes gtest skip the test body, but TearDown still runs.
  void SetUp() override {
    share = start_share();
    ASSERT_GT(share->port, 0);
    ASSERT_TRUE(base::make_dirs(user / "Documents", 0700));
    ASSERT_TRUE(base::make_dirs(user / "bin", 0700));
    // The coordinator is started in this folder, so it has to exist now; the first test removes it
    // later to make the saved path invalid.
    ASSERT_TRUE(base::make_dirs(user / "gone", 0700));
    // The link gives the development build the plain name qv, which is what a PATH lookup asks
    // for.
    ASSERT_EQ(::symlink(base::testing::program("qv-dev").c_str(), (user / "bin/qv").c_str()), 0);
    home.emplace("HOME", user.path());
    config.emplace("XDG_CONFIG_HOME", user / ".config");
    qv_home.emplace("QUORVEL_HOME", share->home.path());
    // qv's children find the share's tmux server as the share does.
    tmux_dir.emplace("TMUX_TMPDIR", share->tmux_dir.path());
    // Read before the override replaces it. Our folder goes in front, so its qv wins over an
    // installed one: with PATH unset the result is "<user>/bin:/usr/bin:/bin".
    const char* old = std::getenv("PATH");
    path.emplace("PATH", user / "bin" + ":" + (old ? old : "/usr/bin:/bin"));
    open_window();
    ASSERT_TRUE(until([&] { return h->find("row-local-main") != nullptr; })) << share->log();
    // The two agents work in different folders, so removing "gone" affects the coordinator alone.
    lead = claude("lead", user / "gone");
    worker = claude("alpha", share->user_home.path());
    // Adoption names both panes by id, so the share must already list them as ready agents.
    ASSERT_TRUE(idle(lead) && idle(worker)) << share->log();
    auto got =
        call("POST", "/api/orch/adopt",
             json{{"parent", lead}, {"child", worker}, {"tell", false}, {"noBrief", true}}.dump());
    ASSERT_EQ(got.status, 200) << got.body;
    // The adoption is made through the share, not the window, so the window has to catch up. The
    // tests read run() once at their start and would get an empty id without this wait.
    ASSERT_TRUE(until([&] { return projects_support(app) && offered_run(w()).has_value(); }))
        << projects_unavailable_reason(app).value_or("");
  }
  // The answers a test installs capture its local vectors and strings by reference, and those are
  // gone once the body returns. They are replaced before the window closes, so nothing on the way
  // down can call into them.
  void TearDown() override {
    ui::answer_save_paths_with({});
    ui::answer_file_choices_with({});
    ui::answer_reveals_with({});
    close_window();
  }

  std::string claude(const std::string& name, const std::string& folder) {
    std::string id = share->tmux(
        {"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", name, "-c", folder, "-t", "=main:",
         "exec env QV_BIN=" + base::testing::program("qv-dev") +
             " QUORVEL_HOME=" + share->home.path() + " " + fake("claude")});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    // EXPECT, because gtest's ASSERT macros can't be used in a function that returns a value. A
    // bad id is still returned, and the idle wait in SetUp then fails.
    EXPECT_TRUE(id.starts_with("%")) << id;
    return id;
  }
  base::HttpAnswer call(const std::string& method, const std::string& path,
                        const std::string& body = {}) {
    return qv::testing::callShare(share->port, method, path, body, {{"x-quorvel-token", kToken}},
                                  60s);
  }
  // Polls the share's listing until the pane shows an idle claude. The defaults given to value()
  // make an entry without these fields count as not idle yet, where a plain lookup would fail.
  bool idle(const std::string& id) {
    return until([&] {
      json p = qv::testing::servedPane(qv::testing::jsonOf(call("GET", "/api/agents")), id,
                                       json::object());
      return p.value("agent", "") == "claude" && p.value("state", "") == "idle";
    });
  }
  // Null both when no card is shown and when the card is of another kind, so one call tests for
  // either. The pointer leads into the window's own state: ask again after a step that may change
  // the card.
  template <class T>
  const T* card() {
    const auto& shown = WorkspaceProbe::projects(w()).card();
    return shown ? std::get_if<T>(&*shown) : nullptr;
  }
  // Empty when no run is offered; the first test's check for the "r-" prefix catches that.
  std::string run() { return offered_run(w()).value_or(""); }
};

TEST_F(ProjectsTest, SavedThroughTheCardThenOpenedWithAFolderChosen) {
  ui::testing::SavePngOnFailure png(*h, "projects-save-open");
  std::string id = run();
  ASSERT_TRUE(id.starts_with("r-")) << id;
  std::vector<ui::SavePathChoice> asked;
  // Accepts whatever the dialog proposes, so the file lands at the start folder plus the suggested
  // name, and records each request for the checks below.
  ui::answer_save_paths_with([&](const ui::SavePathChoice& c) -> std::optional<std::string> {
    asked.push_back(c);
    return c.start_folder + "/" + c.suggested_name;
  });
  ASSERT_TRUE(h->dispatch(theme::workspace::SaveProject{}));
  ASSERT_TRUE(until([&] { return card<card::Confirm>() != nullptr; }));
  EXPECT_EQ(h->text_of("project-title"), fmt::format("Save \u201c{}\u201d as a project file", id));
  EXPECT_FALSE(h->find("project-warning"));
  // Ticked and then unticked: the warning must follow the choice both ways, and the save below
  // goes ahead without conversations, which the Saved card's missing warning relies on.
  ASSERT_TRUE(h->click("project-conversations"));
  ASSERT_TRUE(until([&] { return h->find("project-warning") != nullptr; }));
  ASSERT_TRUE(h->click("project-conversations"));
  ASSERT_TRUE(until([&] { return !h->find("project-warning"); }));
  ASSERT_TRUE(h->click("project-go"));
  // Waiting for the failure card too ends the wait at once when the save fails, and the next line
  // then prints the card's reason instead of a bare timeout.
  ASSERT_TRUE(until([&] { return card<card::Saved>() || card<card::Failed>(); }, 90s));
  ASSERT_TRUE(card<card::Saved>()) << h->text_of("project-body");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].start_folder, user / "Documents");
  EXPECT_EQ(asked[0].suggested_name, id + ".quorvel");
  std::string file = user / ("Documents/" + id + ".quorvel");
  EXPECT_EQ(card<card::Saved>()->saved.file, file);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(settings::settings(app).project_dir, user / "Documents");
  EXPECT_EQ(h->text_of("project-title"), fmt::format("\u201c{}\u201d is saved", id));
  uint64_t bytes = card<card::Saved>()->saved.bytes;
  EXPECT_EQ(bytes, std::filesystem::file_size(file));
  EXPECT_EQ(h->text_of("project-line-0"), fmt::format("~/Documents/{}.quorvel \u2014 {}, 2 agents",
                                                      id, core::project_size_text(bytes)));
  // Each line is compared in order, and the line after the last must be absent, so the card can
  // show neither fewer nor more than the summary.
  std::vector<std::string> lines = core::project_file_summary(card<card::Saved>()->saved);
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(h->text_of("project-line-" + std::to_string(i)), lines[i]) << i;
  EXPECT_FALSE(h->find("project-line-" + std::to_string(lines.size())));
  EXPECT_FALSE(h->find("project-warning")) << "no conversations, no warning";
  std::vector<std::string> revealed;
  ui::answer_reveals_with([&](const std::string& p) { revealed.push_back(p); });
  ASSERT_TRUE(h->click("project-reveal"));
  EXPECT_EQ(revealed, (std::vector<std::string>{file}));
  EXPECT_TRUE(card<card::Saved>()) << "the card stays after the reveal";
  ASSERT_TRUE(h->click("project-ok"));
  ASSERT_TRUE(until([&] { return !WorkspaceProbe::projects(w()).card(); }));

  // The coordinator's folder goes, and its window with it; the file opens
  // with a folder chosen in its place.
  share->tmux({"kill-pane", "-t", lead});
  std::filesystem::remove_all(user / "gone");
  ASSERT_TRUE(base::make_dirs(user / "here", 0700));
  std::vector<ui::FileChoice> choices;
  // One answer serves both choosers, told apart by files_only: the project file for the first, the
  // replacement folder for the second.
  ui::answer_file_choices_with([&](const ui::FileChoice& c) -> std::optional<ui::ChosenFiles> {
    choices.push_back(c);
    if (c.files_only) return ui::ChosenFiles{file};
    return ui::ChosenFiles{user / "here"};
  });
  ASSERT_TRUE(h->dispatch(theme::workspace::OpenProject{}));
  ASSERT_TRUE(until([&] { return card<card::Folders>() || card<card::Failed>(); }, 90s))
      << h->text_of("project-title");
  ASSERT_TRUE(card<card::Folders>()) << h->text_of("project-body");
  EXPECT_EQ(h->text_of("project-title"),
            fmt::format("Where are \u201c{}\u201d's folders on this machine?", id));
  EXPECT_EQ(h->text_of("project-missing"),
            fmt::format("coordinator worked in {}, which is not on this machine. Choose the folder "
                        "that holds it here.",
                        user / "gone"));
  ASSERT_TRUE(h->click("project-folder"));
  ASSERT_TRUE(until([&] { return card<card::Opened>() || card<card::Failed>(); }, 90s))
      << h->text_of("project-title");
  ASSERT_TRUE(card<card::Opened>()) << h->text_of("project-body");
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_TRUE(choices[0].files_only);
  EXPECT_FALSE(choices[0].multiple);
  EXPECT_EQ(choices[0].confirm_label, "Open");
  EXPECT_FALSE(choices[1].files_only);
  // The label names the last part of the missing path: ".../gone" gives "Use for gone".
  EXPECT_EQ(choices[1].confirm_label, "Use for gone");
  // Choosing "here" for an agent must not move the remembered project folder.
  EXPECT_EQ(settings::settings(app).project_dir, user / "Documents");
  EXPECT_EQ(h->text_of("project-title"), fmt::format("Opened \u201c{}\u201d", id));
  // A reference into the card's state, so it is used only until Escape closes the card.
  const auto& opened = card<card::Opened>()->opened;
  ASSERT_EQ(opened.members.size(), 2u);
  EXPECT_EQ(opened.members[0].role, "coordinator");
  EXPECT_EQ(opened.members[0].dir, user / "here");
  EXPECT_EQ(h->text_of("project-name-0"), "coordinator");
  EXPECT_EQ(h->text_of("project-name-1"), "alpha");

  // The picture: the card's box and each badge in its kind's colour.
  auto box = h->bounds_of("project-card");
  ASSERT_TRUE(box);
  EXPECT_FLOAT_EQ(box->size.width, 480);
  EXPECT_LE(box->size.height, 560);
  auto members = h->bounds_of("project-members");
  ASSERT_TRUE(members);
  EXPECT_GE(members->origin.x, box->origin.x);
  EXPECT_LE(members->origin.x + members->size.width, box->origin.x + box->size.width);
  theme::Palette p = theme::app_palette(app);
  std::map<std::string, ui::Hsla> colour = {{"RESUMED", p.success},
                                            {"NEW CONVERSATION", p.warning_text},
                                            {"OPEN ALREADY", p.text},
                                            {"NOT OPENED", p.muted_text}};
  for (std::string n : {"0", "1"}) {
    std::string badge = h->text_of("project-badge-" + n);
    // Checked before colour[badge], since operator[] on a map would quietly add a default colour
    // for an unknown badge.
    ASSERT_TRUE(colour.contains(badge)) << badge << ": " << h->text_of("project-detail-" + n);
    EXPECT_TRUE(h->shows("project-badge-" + n, colour[badge], 30)) << badge;
    auto b = h->bounds_of("project-badge-" + n), name = h->bounds_of("project-name-" + n);
    ASSERT_TRUE(b && name);
    // One unit of overlap is allowed: a name at 100 that is 60 wide lets its badge start at 159 or
    // later.
    EXPECT_GE(b->origin.x, name->origin.x + name->size.width - 1) << "the badge follows the name";
  }
  EXPECT_NE(h->text_of("project-badge-0"), "NOT OPENED") << h->text_of("project-detail-0");

  // The coordinator's session is the one shown, in a pane of the window.
  ASSERT_FALSE(opened.members[0].session.empty());
  bool shown = false;
  for (const auto& t : WorkspaceProbe::tabs(w()))
    for (const auto& pane : t.panes) shown = shown || pane.session == opened.members[0].session;
  EXPECT_TRUE(shown) << opened.members[0].session;
  ASSERT_TRUE(h->key("escape"));
  ASSERT_TRUE(until([&] { return !WorkspaceProbe::projects(w()).card(); }));
  // The keyboard is the pane's again.
  EXPECT_TRUE(until([&] {
    const TermPane* pane = WorkspaceProbe::tab_list(w()).focused_pane();
    return pane && pane->terminal.read(app).focus_handle().is_focused(*window);
  }));
}

TEST_F(ProjectsTest, ArchiveInTheCloseQuestionWritesBesideATakenFile) {
  ui::testing::SavePngOnFailure png(*h, "projects-archive-close");
  std::string id = run();
  // Takes the name the archive would use first, so it has to move on to "<id> 2.quorvel". The
  // contents are compared at the end to show that this file was left alone.
  ASSERT_TRUE(base::write_file(user / ("Documents/" + id + ".quorvel"), "taken", 0600));
  // The close question asks about the run only once the agents' listing
  // names the session's coordinator, which can come after the focused pane's run.
  ASSERT_TRUE(until(
      [&] {
        return WorkspaceProbe::projects(w()).local_coordinator_run(
                   WorkspaceProbe::project_window(w()), "main") == id;
      },
      60s));
  update([](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::projects(x).on_close_request(WorkspaceProbe::project_window(x), LocalTarget{},
                                                 "main", c);
  });
  ASSERT_TRUE(until([&] { return window->shown_prompt() != nullptr; }, 60s));
  const ui::PromptContent* q = window->shown_prompt();
  std::string target = user / ("Documents/" + id + " 2.quorvel");
  EXPECT_EQ(q->title, fmt::format("Archive the run \u201c{}\u201d before closing?", id));
  EXPECT_EQ(q->detail, fmt::format("Archive saves it to ~/Documents/{} 2.quorvel and retires the "
                                   "run; opening that file brings it back. Save as Project\u2026 "
                                   "asks where, and whether to include the agents' "
                                   "conversations. The session ends after either.",
                                   id));
  // The order counts as well as the words, because the prompt is answered by index: 0 is
  // "Archive".
  EXPECT_EQ(q->answers, (std::vector<std::string>{"Archive", "Save as Project\u2026", "Cancel"}));
  ASSERT_TRUE(window->answer_prompt(0));
  // The session's own close question follows, led by what was written.
  ASSERT_TRUE(until(
      [&] {
        // The first question's detail says "Archive" but not "archived", so this can't match the
        // prompt just answered. No prompt at all, as may happen between the two, keeps the wait
        // going.
        const ui::PromptContent* next = window->shown_prompt();
        return (next && next->detail.find("archived") != std::string::npos) || card<card::Failed>();
      },
      90s))
      << h->text_of("project-body");
  ASSERT_FALSE(card<card::Failed>()) << h->text_of("project-body");
  const ui::PromptContent* close = window->shown_prompt();
  ASSERT_TRUE(std::filesystem::exists(target));
  EXPECT_EQ(base::read_file(user / ("Documents/" + id + ".quorvel")).value_or(""), "taken");
  // Only the start is compared, as the session's own question follows in the same text.
  EXPECT_TRUE(close->detail.starts_with(
      fmt::format("\u201c{}\u201d is saved to ~/Documents/{} 2.quorvel ({}) and archived.", id, id,
                  core::project_size_text(std::filesystem::file_size(target)))))
      << close->detail;
  EXPECT_TRUE(WorkspaceProbe::projects(w()).archived_runs().contains(id));
  EXPECT_FALSE(WorkspaceProbe::projects(w()).card());
  window->dismiss_prompt();
  // The run is archived in this window: closing asks no archive question.
  update([](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::projects(x).on_close_request(WorkspaceProbe::project_window(x), LocalTarget{},
                                                 "main", c);
  });
  ASSERT_TRUE(until([&] { return window->shown_prompt() != nullptr; }, 60s));
  // "Archive saves" opens the archive question's detail, so its absence shows that this prompt is
  // the plain one.
  EXPECT_EQ(window->shown_prompt()->detail.find("Archive saves"), std::string::npos);
  window->dismiss_prompt();
}

}  // namespace
}  // namespace desktop::workspace
