// A Changes tab in a real window against a real share on a private tmux: the
// focused pane's window sits in a git checkout; ctrl-alt-shift-c opens its
// tab, a note on a deleted line goes to that window's Compose draft, and the
// compose box opens on the session's pane holding it.
#include <gtest/gtest.h>

#include "base/run.h"
#include "base/testing/eventually.h"
#include "desktop/changes/changes_view.h"
#include "desktop/changes/tab.h"
#include "desktop/chat/chat_view.h"
#include "desktop/chat/compose_rules.h"
#include "desktop/chat/compose_view.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/window_compose.h"
#include "desktop/workspace/window_fixture.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;
using window_testing::start_share;
using window_testing::WindowTest;

TEST_F(WindowTest, ChangesNotesReachTheWindowsComposeDraft) {
  auto share = start_share();
  ASSERT_GT(share->port, 0);
  base::testing::ScopedEnv home("QUORVEL_HOME", share->home.path());
  std::string repo = share->user_home / "repo";
  ASSERT_TRUE(base::make_dirs(repo, 0700));
  ASSERT_TRUE(base::write_file(repo + "/b.txt", "one\ntwo\nthree\n", 0600));
  auto git = [&](const std::string& script) {
    auto r = base::run({.argv = {"sh", "-c", "git " + script},
                        .env_set = {"HOME=" + share->user_home.path(), "GIT_CONFIG_NOSYSTEM=1"},
                        .cwd = repo});
    ASSERT_TRUE(r && r->ok()) << script << (r ? r->err : r.error().text());
  };
  git("init -q -b main . && git config user.name T && git config user.email t@t && git add -A "
      "&& git commit -qm first");
  ASSERT_TRUE(base::write_file(repo + "/b.txt", "one\nthree\n", 0600));
  // Every window of main works in the checkout.
  share->tmux({"send-keys", "-t", "main", "cd " + repo + " && clear", "Enter"});
  // The share asks tmux for the pane's folder, which tmux reads from the
  // pane's foreground process: under load the shell may not be in it yet.
  ASSERT_TRUE(base::testing::eventually([&] {
    auto at = share->tmux({"display-message", "-p", "-t", "main", "#{pane_current_path}"});
    return at.starts_with(repo);
  })) << share->log();

  start_classic();
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "changes-window");
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  ASSERT_TRUE(until([&] {
    for (const auto& win : tab0()->panes[0].windows)
      if (win.active) return true;
    return false;
  }));
  int64_t window = 0;
  for (const auto& win : tab0()->panes[0].windows)
    if (win.active) window = win.index;

  ASSERT_TRUE(h->key("ctrl-alt-shift-c"));
  h->draw();
  ASSERT_EQ(WorkspaceProbe::tabs(w()).size(), 2u);
  ASSERT_EQ(WorkspaceProbe::active(w()), 1u);
  const auto* kind = std::get_if<kinds::Changes>(&*WorkspaceProbe::tabs(w())[1].key);
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->session, "main");
  EXPECT_EQ(kind->window, static_cast<uint64_t>(window));
  auto view = *view_of<changes::ChangesTab>(WorkspaceProbe::tabs(w())[1]);
  ASSERT_TRUE(until([&] {
    return std::holds_alternative<changes::Loaded>(view.read(app).model().state);
  })) << h->text_of("changes");
  // Asked again, the open tab is the one shown.
  ASSERT_TRUE(h->dispatch(theme::workspace::NextTab{}));
  ASSERT_TRUE(h->key("ctrl-alt-shift-c"));
  EXPECT_EQ(WorkspaceProbe::tabs(w()).size(), 2u);
  EXPECT_EQ(WorkspaceProbe::active(w()), 1u);
  h->draw();

  const records::DiffFile* b = changes::selected_file(view.read(app).model());
  ASSERT_NE(b, nullptr);
  size_t del = 0;
  while (del < b->hunks[0].lines.size() && b->hunks[0].lines[del].kind != "del") ++del;
  ASSERT_LT(del, b->hunks[0].lines.size());
  ASSERT_TRUE(h->click("ln-0-" + std::to_string(del)));
  h->draw();
  h->type("why is this gone?");
  ASSERT_TRUE(h->key("enter"));
  h->draw();
  ASSERT_TRUE(h->click("notes-send"));
  h->draw();

  std::string key = "local/main/" + std::to_string(window);
  EXPECT_EQ(chat::compose_drafts().load(key), "b.txt:2 (old) \u2014 why is this gone?");
  // The session shows in a pane: its tab comes forward and the compose box
  // opens there with the draft.
  ASSERT_TRUE(until([&] { return WorkspaceProbe::compose_card(w()).has_value(); }, 10s));
  EXPECT_EQ(WorkspaceProbe::active(w()), 0u);
  EXPECT_EQ(WorkspaceProbe::compose_card(w())->view.read(app).text(app),
            "b.txt:2 (old) \u2014 why is this gone?");
}

}  // namespace
}  // namespace desktop::workspace
