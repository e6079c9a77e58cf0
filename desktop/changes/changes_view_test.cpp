// The Changes tab in a real window (offscreen) against a real share on a
// private tmux server with a temporary home, on a real git checkout with a
// staged change, an unstaged deletion, an untracked file and a rename: the
// rows of both sections, a note on a deleted line sent as "path:N (old)",
// a folder outside git, an old share's upgrade text, and a picture checked
// for the added and deleted rows' tints.
#include "desktop/changes/changes_view.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QImage>
#include <csignal>

#include "base/fs.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/testing.h"
#include "desktop/changes/view_testing.h"
#include "desktop/core/net/url.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "tests/old_share_process.h"
#include "tests/share_fixture.h"

namespace desktop::changes {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "changes-test-token";

using testing::client_of;
using testing::expect_row_tint;

struct Shown {
  ui::App app;
  ui::Window* window = nullptr;
  ui::Entity<ChangesView> view;
  std::unique_ptr<ui::testing::Harness> h;
  std::vector<std::string> sent;
  ui::Subscription sub;

  void open(ClientSource source, std::string session, uint64_t win) {
    ui::kit::init(app);
    theme::install_keymap(app);
    ui::WindowOptions wo;
    wo.bounds = {{0, 0}, {1200, 800}};
    auto w = ui::Window::open(app, wo);
    ASSERT_TRUE(w.has_value()) << w.error().text();
    window = *w;
    window->resize({1200, 800});
    view = ChangesView::make(app, "devbox", std::move(source), std::move(session), win);
    window->set_root(view);
    h = std::make_unique<ui::testing::Harness>(*window);
    sub = app.subscribe(view.id(), std::type_index(typeid(NotesToCompose)), [this](const void* e) {
      sent.push_back(static_cast<const NotesToCompose*>(e)->text);
    });
    h->draw();
    window->activate();
  }
  const ChangesView& v() { return view.read(app); }
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return h->run_until(
        [&] {
          h->draw();
          return done();
        },
        limit);
  }
  template <class S>
  bool until_state() {
    return until([&] { return std::holds_alternative<S>(v().model().state); });
  }
};

class ChangesTab : public ::testing::Test {
 protected:
  qv::testing::ShareProcess share{{"--port", "0", "--mux", "tmux", "--session", "main"},
                                  {std::string("QUORVEL_TOKEN=") + kToken}};
  std::string repo;

  void SetUp() override {
    ASSERT_GT(share.port, 0) << share.log();
    repo = share.user_home / "repo";
    ASSERT_TRUE(base::make_dirs(repo, 0700));
    write("a.txt", "alpha\n");
    write("b.txt", "one\ntwo\nthree\n");
    write("c.txt", "moved along\n");
    git("init -q -b main . && git config user.name T && git config user.email t@t && git add -A "
        "&& git commit -qm first");
    write("a.txt", "alpha\nbeta\n");
    git("add a.txt && git mv c.txt d.txt");
    write("b.txt", "one\nthree\n");
    write("new.txt", "fresh\n");
  }
  void git(const std::string& script) {
    auto r = base::run({.argv = {"sh", "-c", "git " + script},
                        .env_set = {"HOME=" + share.user_home.path(), "GIT_CONFIG_NOSYSTEM=1"},
                        .cwd = repo});
    ASSERT_TRUE(r && r->ok()) << script << (r ? r->err : r.error().text());
  }
  void write(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(base::write_file(repo + "/" + name, bytes, 0600));
  }
  // A window of session main in the folder; its index.
  uint64_t window_in(const std::string& folder) {
    std::string out = share.tmux(
        {"new-window", "-d", "-t", "main:", "-c", folder, "-P", "-F", "#{window_index}"});
    return std::stoull(out);
  }
};

TEST_F(ChangesTab, ListsBothSectionsAndSendsANoteOnADeletedLine) {
  Shown s;
  s.open(client_of(share.port, kToken), "main", window_in(repo));
  ui::testing::SavePngOnFailure png(*s.h, "changes-tab");
  ASSERT_TRUE(s.until_state<Loaded>()) << s.h->text_of("changes");
  EXPECT_FALSE(s.v().pane().empty());
  EXPECT_EQ(s.h->text_of("changes-branch"), "main");
  EXPECT_EQ(s.h->text_of("changes-where"), "devbox \u00b7 " + s.v().pane());
  for (const char* id : {"chg-1-a.txt", "chg-1-d.txt", "chg-0-b.txt", "chg-0-new.txt"})
    EXPECT_NE(s.h->find(id), nullptr) << id;
  EXPECT_NE(s.h->text_of("chg-1-d.txt").find("R"), std::string::npos)
      << s.h->text_of("chg-1-d.txt");
  EXPECT_NE(s.h->text_of("chg-0-new.txt").find("U"), std::string::npos);
  // Staged files come first: a.txt is selected.
  EXPECT_EQ(s.v().model().selection, (Selection{true, "a.txt"}));
  EXPECT_EQ(s.h->text_of("changes-hint"), "Click a line to leave a note for the agent.");

  // The renamed file names where it came from.
  ASSERT_TRUE(s.h->click("chg-1-d.txt"));
  s.h->draw();
  EXPECT_NE(s.h->text_of("changes-diff").find("from c.txt"), std::string::npos);

  ASSERT_TRUE(s.h->click("chg-0-b.txt"));
  s.h->draw();
  const records::DiffFile* b = selected_file(s.v().model());
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->hunks.size(), 1u);
  size_t del = 0;
  for (; del < b->hunks[0].lines.size(); ++del)
    if (b->hunks[0].lines[del].kind == "del") break;
  ASSERT_LT(del, b->hunks[0].lines.size());
  uint32_t old_line = *b->hunks[0].lines[del].old;
  std::string line_id = "ln-0-" + std::to_string(del);
  ASSERT_TRUE(s.h->click(line_id));
  s.h->draw();
  ASSERT_TRUE(s.v().editing());
  ASSERT_NE(s.h->find("note-keep"), nullptr);
  s.h->type("  fix this  ");
  ASSERT_TRUE(s.h->key("enter"));
  s.h->draw();
  ASSERT_EQ(s.v().model().notes.size(), 1u);
  EXPECT_FALSE(s.v().editing());
  EXPECT_EQ(s.h->text_of("note-0-" + std::to_string(del)).find("fix this"), 0u);
  EXPECT_NE(s.h->text_of("chg-0-b.txt").find("\u270e1"), std::string::npos);
  EXPECT_EQ(s.h->text_of("notes-send"), "Add notes to Compose (1)");
  EXPECT_EQ(s.h->find("changes-hint"), nullptr);

  // A refresh keeps the note on its line.
  ASSERT_TRUE(s.h->click("changes-refresh"));
  s.h->run_for(300ms);
  s.h->draw();
  EXPECT_EQ(s.v().model().notes.size(), 1u);
  EXPECT_NE(s.h->find("note-0-" + std::to_string(del)), nullptr);

  ASSERT_TRUE(s.h->click("notes-send"));
  s.h->draw();
  ASSERT_EQ(s.sent.size(), 1u);
  EXPECT_EQ(s.sent[0], "b.txt:" + std::to_string(old_line) + " (old) \u2014 fix this");
  EXPECT_TRUE(s.v().model().notes.empty());
  EXPECT_EQ(s.h->find("notes-send"), nullptr);
}

TEST_F(ChangesTab, EditorCancelAndRemoveAndAnOpenEditorIsKeptOnSend) {
  Shown s;
  s.open(client_of(share.port, kToken), "main", window_in(repo));
  ASSERT_TRUE(s.until_state<Loaded>());
  ASSERT_TRUE(s.h->click("chg-0-b.txt"));
  s.h->draw();
  // A note on the first line, then Cancel on a reopened editor keeps it.
  ASSERT_TRUE(s.h->click("ln-0-0"));
  s.h->draw();
  s.h->type("first");
  ASSERT_TRUE(s.h->click("note-keep"));
  s.h->draw();
  ASSERT_EQ(s.v().model().notes.size(), 1u);
  ASSERT_TRUE(s.h->click("note-0-0"));
  s.h->draw();
  ASSERT_TRUE(s.v().editing());
  ASSERT_TRUE(s.h->click("note-drop"));
  s.h->draw();
  EXPECT_EQ(s.v().model().notes.size(), 1u);
  // The ✕ removes it without opening the editor.
  ASSERT_TRUE(s.h->click("note-x-0-0"));
  s.h->draw();
  EXPECT_TRUE(s.v().model().notes.empty());
  EXPECT_FALSE(s.v().editing());
  // Two notes kept, by Enter and by the secondary Enter; a third typed and
  // not kept: the send keeps it too.
  for (auto [l, key] : {std::pair{0, "enter"}, std::pair{2, "ctrl-enter"}}) {
    ASSERT_TRUE(s.h->click("ln-0-" + std::to_string(l)));
    s.h->draw();
    s.h->type("note " + std::to_string(l));
    ASSERT_TRUE(s.h->key(key));
    s.h->draw();
    EXPECT_FALSE(s.v().editing()) << key;
  }
  EXPECT_EQ(s.v().model().notes.size(), 2u);
  ASSERT_TRUE(s.h->click("ln-0-1"));
  s.h->draw();
  s.h->type("typed only");
  ASSERT_TRUE(s.h->click("notes-send"));
  s.h->draw();
  ASSERT_EQ(s.sent.size(), 1u);
  size_t lines = 1;
  for (char c : s.sent[0]) lines += c == '\n';
  EXPECT_EQ(lines, 3u) << s.sent[0];
  EXPECT_NE(s.sent[0].find("typed only"), std::string::npos);
}

TEST_F(ChangesTab, AFolderOutsideGitAndAPaneThatWent) {
  base::testing::TempDir plain;
  Shown s;
  uint64_t win = window_in(plain.path());
  s.open(client_of(share.port, kToken), "main", win);
  ASSERT_TRUE(s.until_state<NotACheckout>()) << s.h->text_of("changes");
  EXPECT_EQ(s.h->text_of("changes-message"), "Not a git checkout: " + plain.path());
  std::string pane = s.v().pane();
  ASSERT_FALSE(pane.empty());
  // The view keeps its pane: once it is gone, the share's refusal shows.
  share.tmux({"kill-pane", "-t", pane});
  s.view.update(s.app, [](ChangesView& v, ChangesView::Cx& c) { v.refresh_changes(c); });
  ASSERT_TRUE(s.until_state<Failed>());
  EXPECT_EQ(s.h->text_of("changes-message"), "no such pane (404)");
  EXPECT_EQ(s.v().pane(), pane);
}

TEST_F(ChangesTab, NoActivePaneInTheWindowFallsBackToTheSessions) {
  Shown s;
  s.open(client_of(share.port, kToken), "main", 99);
  ASSERT_TRUE(s.until_state<NotACheckout>()) << s.h->text_of("changes");
  // Window 99 does not exist: the session's first active pane is taken.
  EXPECT_FALSE(s.v().pane().empty());
}

TEST(ChangesTabOldShare, UpgradeText) {
  qv::testing::OldShareProcess old("old-token");
  ASSERT_TRUE(old.up());
  Shown s;
  s.open(client_of(old.port(), "old-token"), "main", 0);
  ASSERT_TRUE(s.until_state<Unsupported>()) << s.h->text_of("changes");
  EXPECT_EQ(s.h->text_of("changes-message"),
            "This qv does not read checkouts: qv upgrade on that machine.");
  EXPECT_TRUE(s.v().pane().empty());
}

TEST_F(ChangesTab, PictureTintsAddedAndDeletedRows) {
  // One file with an added and a deleted line, unstaged.
  git("reset -q --hard && git clean -qfd");
  write("b.txt", "one\nTWO\nthree\n");
  Shown s;
  s.open(client_of(share.port, kToken), "main", window_in(repo));
  ASSERT_TRUE(s.until_state<Loaded>());
  const records::DiffFile* b = selected_file(s.v().model());
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->path, "b.txt");
  std::optional<size_t> add, del;
  for (size_t l = 0; l < b->hunks[0].lines.size(); ++l) {
    if (b->hunks[0].lines[l].kind == "add" && !add) add = l;
    if (b->hunks[0].lines[l].kind == "del" && !del) del = l;
  }
  ASSERT_TRUE(add && del);
  auto files = s.h->bounds_of("changes-files");
  auto diff = s.h->bounds_of("changes-diff");
  auto add_row = s.h->bounds_of("ln-0-" + std::to_string(*add));
  auto del_row = s.h->bounds_of("ln-0-" + std::to_string(*del));
  ASSERT_TRUE(files && diff && add_row && del_row);
  EXPECT_NEAR(files->size.width, 300, 0.5);
  EXPECT_GE(add_row->origin.x, diff->origin.x);
  EXPECT_NEAR(add_row->size.height, 26, 0.5);
  std::string path = s.h->save_png("changes-tints");
  QImage img(QString::fromStdString(path));
  ASSERT_FALSE(img.isNull());
  auto p = theme::app_palette(s.app);
  expect_row_tint(img, 1200, *add_row, p.success.alpha(0.08), p);
  expect_row_tint(img, 1200, *del_row, p.error.alpha(0.08), p);
  // The line numbers stand against the right of their 40 px cells, half a
  // rem clear of the next column, and clear of the divider on their left.
  ui::Element* row = s.h->find("ln-0-" + std::to_string(*del));
  ASSERT_NE(row, nullptr);
  ASSERT_GE(row->children.size(), 2u);
  for (size_t cell = 0; cell < 2; ++cell) {
    const ui::Element& c = *row->children[cell];
    EXPECT_NEAR(c.bounds.size.width, 40, 0.5) << cell;
    if (c.children.empty() || !c.children[0]) continue;
    const ui::Bounds& number = c.children[0]->bounds;
    EXPECT_NEAR(number.right(), c.bounds.right() - 8, 1) << cell;
    EXPECT_GT(number.left(), c.bounds.left() + 8) << cell;
  }
}

}  // namespace
}  // namespace desktop::changes
