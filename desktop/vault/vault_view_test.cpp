// The vault view end to end in a headless window over a temporary vault:
// delayed saves, the disk-change banner, renames, the trash, quick open,
// quitting with unsaved edits, and the recent-vault file.
#include "desktop/vault/vault_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/theme/actions.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/vault/recent_vaults.h"
#include "desktop/vault/vault_view_testing.h"

namespace desktop::vault {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace va = theme::vault_view;

struct VaultWindow : ::testing::Test {
  base::testing::TempDir tmp;
  base::testing::ScopedEnv home{"QUORVEL_HOME", tmp / "home"};
  std::string root = tmp / "notes";
  ui::App app;
  ui::Window* w = nullptr;
  ui::Entity<VaultView> view;
  std::unique_ptr<ui::testing::Harness> h;

  void put(const std::string& rel, std::string_view text) {
    fs::path p = fs::path(root) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string get(const std::string& rel) {
    auto t = base::read_file(root + "/" + rel);
    return t ? *t : "<missing>";
  }
  // Another program writes the note, with a time the view has not seen.
  void rewrite_elsewhere(const std::string& rel, std::string_view text) {
    put(rel, text);
    struct timespec ts[2];
    ::clock_gettime(CLOCK_REALTIME, &ts[0]);
    ts[0].tv_sec += 7;
    ts[1] = ts[0];
    ::utimensat(AT_FDCWD, (root + "/" + rel).c_str(), ts, 0);
  }

  void open() { testing::open_vault_window(app, root, w, view, h); }
  const VaultView& v() { return view.read(app); }
  template <class F>
  void act(F f) {
    view.update(app, [&](VaultView& self, VaultView::Cx& cx) { f(self, cx); });
    h->draw();
  }
  bool wait(const std::function<bool()>& cond, std::chrono::milliseconds limit = 6s) {
    return h->run_until(
        [&] {
          h->draw();
          return cond();
        },
        limit);
  }
};

TEST_F(VaultWindow, AFolderThatIsNoFolderOpensEmptyWithItsReason) {
  root = tmp / "missing";
  open();
  EXPECT_FALSE(v().vault());
  EXPECT_EQ(v().notice(), "Could not open it: " + root + " is not a folder");
  EXPECT_EQ(h->text_of("empty"), "Open a folder as a vault: File \u203a Open Vault\u2026");
  EXPECT_FALSE(fs::exists(recent_vaults_path()));
}

TEST_F(VaultWindow, AnEditIsOnDiskAfterThePauseWithNoTemporaryFileLeft) {
  put("Plan.md", "# Plan\nfirst\n");
  open();
  ASSERT_TRUE(v().vault());
  ASSERT_TRUE(h->click("file-0"));
  ASSERT_EQ(v().tabs().size(), 1u);
  EXPECT_EQ(h->text_of("title"), "Plan");
  ASSERT_TRUE(h->click("mode"));
  ASSERT_TRUE(v().tabs()[0].editing);
  ASSERT_TRUE(h->key("end"));
  h->type("more");
  EXPECT_TRUE(v().tabs()[0].dirty);
  EXPECT_EQ(h->text_of("tab-dirty-0"), "\u25cf");
  EXPECT_EQ(get("Plan.md"), "# Plan\nfirst\n");  // not before the pause
  ASSERT_TRUE(wait([&] { return !v().tabs()[0].dirty; }));
  EXPECT_EQ(get("Plan.md"), v().tabs()[0].text);
  EXPECT_NE(get("Plan.md").find("more"), std::string::npos);
  EXPECT_FALSE(fs::exists(root + "/.Plan.md.tmp"));
  EXPECT_EQ(h->text_of("tab-dirty-0"), "");
  ui::testing::SavePngOnFailure guard(*h, "vault-edit");
}

TEST_F(VaultWindow, ADiskChangeUnderUnsavedEditsAsksWhichToKeep) {
  put("a.md", "mine to edit\n");
  put("b.md", "clean\n");
  open();
  act([](VaultView& s, VaultView::Cx& c) { s.open_note("b.md", true, c); });
  act([](VaultView& s, VaultView::Cx& c) { s.open_note("a.md", true, c); });
  ASSERT_TRUE(h->click("mode"));
  h->type("X");
  ASSERT_TRUE(v().tabs()[1].dirty);
  // The delayed save would write it: the other program is faster.
  rewrite_elsewhere("a.md", "theirs\n");
  rewrite_elsewhere("b.md", "clean, changed\n");
  ASSERT_TRUE(wait([&] { return v().tabs()[1].conflict; }));
  EXPECT_EQ(get("a.md"), "theirs\n");
  // A clean tab follows the disk.
  ASSERT_TRUE(wait([&] { return v().tabs()[0].text == "clean, changed\n"; }));
  EXPECT_FALSE(v().tabs()[0].dirty);
  EXPECT_EQ(h->text_of("conflict").find("This note changed on disk while you were writing it."),
            0u);

  ASSERT_TRUE(h->click("mine"));
  EXPECT_FALSE(v().tabs()[1].conflict);
  EXPECT_EQ(get("a.md"), v().tabs()[1].text);
  EXPECT_NE(get("a.md").find('X'), std::string::npos);

  // Typed first: a clean tab would follow the disk instead.
  v().tabs()[1].editor->read(app).focus_handle().focus(*w);
  h->draw();
  h->type("Y");
  ASSERT_TRUE(v().tabs()[1].dirty);
  rewrite_elsewhere("a.md", "theirs again\n");
  ASSERT_TRUE(wait([&] { return v().tabs()[1].conflict; }));
  ASSERT_TRUE(h->click("theirs"));
  EXPECT_FALSE(v().tabs()[1].conflict);
  EXPECT_FALSE(v().tabs()[1].dirty);
  EXPECT_EQ(v().tabs()[1].text, "theirs again\n");
  ASSERT_TRUE(v().tabs()[1].editor);
  EXPECT_EQ(v().tabs()[1].editor->read(app).text(), "theirs again\n");
  h->run_for(1s);
  EXPECT_EQ(get("a.md"), "theirs again\n");
  ui::testing::SavePngOnFailure guard(*h, "vault-conflict");
}

// At rest the folder is not walked; a note written outside, in a folder
// that is there or one made just now, shows within a second, and so does
// one removed.
TEST_F(VaultWindow, TheFolderIsWalkedOnlyWhenItChanges) {
  put("a.md", "# A\n");
  put("work/b.md", "# B\n");
  open();
  h->run_for(600ms);
  const size_t settled = v().walks();
  h->run_for(2500ms);
  EXPECT_EQ(v().walks(), settled) << "walked with nothing changed";
  auto shows = [&](const std::string& rel, bool there) {
    return h->run_until([&] { return v().vault()->notes.contains(rel) == there; }, 1s);
  };
  put("work/c.md", "# C\n");
  EXPECT_TRUE(shows("work/c.md", true));
  put("new/deep/d.md", "# D\n");
  EXPECT_TRUE(shows("new/deep/d.md", true));
  // the folders made just now are watched too
  h->run_for(300ms);
  put("new/deep/e.md", "# E\n");
  EXPECT_TRUE(shows("new/deep/e.md", true));
  fs::remove(fs::path(root) / "a.md");
  EXPECT_TRUE(shows("a.md", false));
  h->run_for(600ms);
  const size_t after = v().walks();
  h->run_for(2500ms);
  EXPECT_EQ(v().walks(), after) << "walked with nothing changed";
}

TEST_F(VaultWindow, ATitleRenameUpdatesLinksInAnotherOpenTab) {
  put("work/Plan.md", "# Plan\n");
  put("Today.md", "see [[Plan]] now\n");
  open();
  act([](VaultView& s, VaultView::Cx& c) { s.open_note("Today.md", true, c); });
  act([](VaultView& s, VaultView::Cx& c) { s.open_note("work/Plan.md", true, c); });
  EXPECT_EQ(h->text_of("folder"), "work /");
  ASSERT_TRUE(h->click("title"));
  ASSERT_TRUE(v().title_edit());
  ASSERT_TRUE(h->key("ctrl-a"));
  h->type("  Goals ");
  ASSERT_TRUE(h->key("enter"));
  EXPECT_FALSE(v().title_edit());
  EXPECT_TRUE(fs::exists(root + "/work/Goals.md"));
  EXPECT_EQ(v().tabs()[1].path, "work/Goals.md");
  EXPECT_EQ(v().tabs()[0].text, "see [[Goals]] now\n");
  EXPECT_EQ(v().notice(), "Links updated in 1 note.");
  // A bad name says why and renames nothing.
  ASSERT_TRUE(h->click("title"));
  ASSERT_TRUE(h->key("ctrl-a"));
  h->type("a/b");
  ASSERT_TRUE(h->key("enter"));
  EXPECT_EQ(
      v().notice(),
      "\u201ca/b\u201d cannot be a note's name: no / \\ : [ ] # ^ | and not starting with a dot.");
  EXPECT_TRUE(fs::exists(root + "/work/Goals.md"));
  ui::testing::SavePngOnFailure guard(*h, "vault-rename");
}

TEST_F(VaultWindow, DeleteAsksAndMovesTheNoteToTheTrash) {
  put("Old.md", "bye\n");
  open();
  act([](VaultView& s, VaultView::Cx& c) { s.open_note("Old.md", true, c); });
  ASSERT_TRUE(h->click("delete"));
  ASSERT_TRUE(h->prompt());
  EXPECT_EQ(h->prompt()->title, "Delete \u201cOld\u201d?");
  ASSERT_TRUE(h->answer("Cancel"));
  h->draw();
  EXPECT_TRUE(fs::exists(root + "/Old.md"));
  EXPECT_EQ(v().tabs().size(), 1u);
  ASSERT_TRUE(h->click("delete"));
  ASSERT_TRUE(h->answer("Delete"));
  ASSERT_TRUE(wait([&] { return v().tabs().empty(); }));
  EXPECT_FALSE(fs::exists(root + "/Old.md"));
  EXPECT_EQ(base::read_file(root + "/.trash/Old.md").value_or(""), "bye\n");
  EXPECT_FALSE(v().vault()->notes.contains("Old.md"));
}

TEST_F(VaultWindow, QuickOpenFindsOrCreatesANote) {
  put("Plan.md", "");
  put("Apple.md", "");
  open();
  ASSERT_TRUE(h->key("ctrl-shift-o"));
  ASSERT_TRUE(v().switcher().is_open());
  h->type("pl");
  EXPECT_EQ(h->text_of("pick-0").find("Plan"), 0u);
  ASSERT_TRUE(h->key("down"));
  EXPECT_EQ(v().switcher().pick(), 1u);
  ASSERT_TRUE(h->key("escape"));
  EXPECT_FALSE(v().switcher().is_open());

  ASSERT_TRUE(h->key("ctrl-shift-o"));
  h->type("Ideas");
  EXPECT_EQ(h->text_of("switcher-create"), "Enter to create \u201cIdeas\u201d");
  ASSERT_TRUE(h->key("enter"));
  EXPECT_FALSE(v().switcher().is_open());
  EXPECT_TRUE(fs::exists(root + "/Ideas.md"));
  ASSERT_NE(v().active_tab(), nullptr);
  EXPECT_EQ(v().active_tab()->path, "Ideas.md");
  EXPECT_TRUE(v().active_tab()->editing);
  ui::testing::SavePngOnFailure guard(*h, "vault-switcher");
}

TEST_F(VaultWindow, QuittingWritesADirtyTab) {
  put("Plan.md", "x");
  open();
  act([](VaultView& s, VaultView::Cx& c) {
    s.open_note("Plan.md", true, c);
    s.toggle_mode(c);
  });
  h->type("yz");
  ASSERT_TRUE(v().tabs()[0].dirty);
  app.run_quit_observers();
  EXPECT_EQ(get("Plan.md"), v().tabs()[0].text);
  EXPECT_NE(get("Plan.md").find("yz"), std::string::npos);
}

TEST_F(VaultWindow, SearchAndTagsPanels) {
  put("a.md", "---\ntags: [proj]\n---\nthe budget line\n");
  put("b.md", "budget #other\n");
  open();
  ASSERT_TRUE(h->click("panel-search"));
  h->type("budget #proj");
  ASSERT_EQ(v().search_hits().size(), 1u);
  EXPECT_NE(h->text_of("hit-0").find("the budget line"), std::string::npos);
  ASSERT_TRUE(h->click("hit-0"));
  EXPECT_EQ(v().active_tab()->path, "a.md");
  ASSERT_TRUE(h->click("panel-tags"));
  EXPECT_EQ(h->text_of("tag-0"), "#other1");
  EXPECT_EQ(h->text_of("tag-1"), "#proj1");
}

// The right panel of a note with backlinks, links (one to a note not
// written yet) and tags; one without headings; the side panels of a vault
// without notes; the search's count and its 300 rows.
TEST_F(VaultWindow, SidePanelsCountMarkMissingLinksAndSayWhenEmpty) {
  // a links b twice (once by another spelling), which Outgoing lists once.
  put("a.md", "# A\n\nsee [[b]] and [[missing one]], then [[B]] again\n\n#proj #proj/sub\n");
  put("b.md",
      "links [[a]]\nagain [[a]], on a line far longer than the panel is wide, "
      "so that it runs on past its right edge\n");
  open();
  ui::testing::SavePngOnFailure guard(*h, "vault-side-panels");
  act([](VaultView& self, VaultView::Cx& cx) { self.open_note("a.md", true, cx); });
  std::string right = h->text_of("right-panel");
  EXPECT_NE(right.find("Backlinks \u00b7 2"), std::string::npos) << right;
  EXPECT_NE(right.find("Outgoing \u00b7 2"), std::string::npos) << right;
  EXPECT_EQ(h->text_of("outgoing-0"), "b");
  EXPECT_EQ(h->text_of("outgoing-1"), "missing one (new)");
  EXPECT_FALSE(h->find("outgoing-2")) << "b once";
  // A linking line longer than the panel is one line, cut with an ellipsis
  // within its row.
  ui::Element* line = h->find("backlink-1-line");
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->text_style.truncate);
  auto row = h->bounds_of("backlink-1"), cut = h->bounds_of("backlink-1-line");
  ASSERT_TRUE(row && cut);
  EXPECT_LE(cut->right(), row->right());
  EXPECT_LT(cut->size.height, 20) << "one line";
  auto palette = theme::app_palette(app);
  auto* found = dynamic_cast<ui::Div*>(h->find("outgoing-0"));
  auto* missing = dynamic_cast<ui::Div*>(h->find("outgoing-1"));
  ASSERT_TRUE(found && missing);
  EXPECT_EQ(found->style.text.color, palette.text);
  EXPECT_EQ(missing->style.text.color, palette.muted_text) << "a missing note's link is faded";
  EXPECT_NE(right.find("Tags"), std::string::npos);
  EXPECT_EQ(h->text_of("note-tag-0"), "#proj");
  EXPECT_EQ(h->text_of("note-tag-1"), "#proj/sub");
  // A tag chip searches for its tag.
  ASSERT_TRUE(h->click("note-tag-1"));
  h->draw();
  EXPECT_EQ(v().search_input().read(app).text(), "tag:proj/sub");
  EXPECT_EQ(h->text_of("search-count"), "1 note");
  // Nested tags sit under their parent, by their last part.
  ASSERT_TRUE(h->click("panel-tags"));
  EXPECT_EQ(h->text_of("tag-0"), "#proj1");
  EXPECT_EQ(h->text_of("tag-1"), "#sub1");
  auto* parent = dynamic_cast<ui::Div*>(h->find("tag-0"));
  auto* nested = dynamic_cast<ui::Div*>(h->find("tag-1"));
  ASSERT_TRUE(parent && nested);
  EXPECT_EQ(parent->style.padding.left, ui::px(12));
  EXPECT_EQ(nested->style.padding.left, ui::px(26));
  // The missing link makes its note.
  ASSERT_TRUE(h->click("outgoing-1"));
  h->draw();
  EXPECT_EQ(v().active_tab()->path, "missing one.md");
  EXPECT_EQ(get("missing one.md").find("<missing>"), std::string::npos);
  // b.md has no headings.
  act([](VaultView& self, VaultView::Cx& cx) { self.open_note("b.md", false, cx); });
  EXPECT_EQ(h->text_of("no-headings"), "No headings.");
  EXPECT_EQ(h->text_of("vault-name"), "\u2302 notes");
}

TEST_F(VaultWindow, AnEmptyVaultSaysHowToBegin) {
  fs::create_directories(root + "/folder");
  open();
  ui::testing::SavePngOnFailure guard(*h, "vault-empty");
  EXPECT_NE(h->text_of("panel-body").find("folder"), std::string::npos) << "folders first";
  EXPECT_EQ(h->text_of("no-notes"), "No notes yet. Ctrl+Shift+N makes one.");
  // The empty pane names the keys that work here; quick open is its link.
  EXPECT_EQ(
      h->text_of("empty"),
      "Open a note\u00a0\u00b7 Ctrl+Shift+N for a new one\u00a0\u00b7 Ctrl+Alt+G for the graph");
  ASSERT_TRUE(h->click("empty-open"));
  h->draw();
  EXPECT_TRUE(h->find("switcher")) << "the hint opens quick open";
  h->key("escape");
  h->draw();
  ASSERT_TRUE(h->click("panel-tags"));
  EXPECT_EQ(h->text_of("no-tags"), "No tags. Write #tag in a note.");
  // "+" makes a note, opens it and edits its title.
  ASSERT_TRUE(h->click("new-note"));
  h->draw();
  ASSERT_NE(v().active_tab(), nullptr);
  EXPECT_TRUE(v().active_tab()->path.ends_with(".md")) << v().active_tab()->path;
  EXPECT_NE(get(v().active_tab()->path), "<missing>");
}

TEST_F(VaultWindow, SearchCountsNotesAndDrawsThreeHundredRows) {
  std::string many;
  for (int i = 0; i < 350; ++i) many += "budget line " + std::to_string(i) + "\n";
  put("many.md", many);
  put("other.md", "a budget too\n");
  open();
  ASSERT_TRUE(h->click("panel-search"));
  h->type("budget");
  ASSERT_EQ(v().search_hits().size(), 351u);
  EXPECT_EQ(h->text_of("search-count"), "2 notes");
  EXPECT_TRUE(h->find("hit-299"));
  EXPECT_FALSE(h->find("hit-300"));
}

// A Markdown link to a heading of another note opens it at that heading.
TEST_F(VaultWindow, AMarkdownLinkWithAHeadingOpensThere) {
  std::string other;
  for (int i = 0; i < 80; ++i) other += "## Part " + std::to_string(i) + "\n\nwords\n\n";
  other += "## Far Part\n\nthe end\n";
  put("Other note.md", other);
  put("Page.md", "- see [it](Other%20note.md#Far%20Part) #go\n");
  open();
  act([](VaultView& self, VaultView::Cx& cx) { self.open_note("Page.md", true, cx); });
  ASSERT_TRUE(h->click_range("b0-row-0-text", 0));
  h->draw();
  h->draw();
  ASSERT_NE(v().active_tab(), nullptr);
  EXPECT_EQ(v().active_tab()->path, "Other note.md");
  // Each part is a heading and a paragraph: block 160 is "Far Part", in
  // the reading column's view.
  auto far = h->bounds_of("b160"), reading = h->bounds_of("reading");
  ASSERT_TRUE(far && reading) << "the heading was not brought into view";
  EXPECT_GE(far->top(), reading->top() - 1);
  EXPECT_LE(far->bottom(), reading->bottom() + 1);
  EXPECT_EQ(h->text_of("b160-text"), "Far Part");
}

// A note with 600 headings and 600 links: the right panel builds only the
// rows near its view, and the rows it draws stand where a full layout puts
// them (evenly spaced across parts, back in place after a scroll down and up).
TEST_F(VaultWindow, TheRightPanelLaysOutOnlyTheRowsNearItsView) {
  std::string text;
  for (int i = 0; i < 600; ++i)
    text += "# H" + std::to_string(i) + "\n\nsee [[n" + std::to_string(i) + "]]\n\n";
  put("Long.md", text);
  open();
  act([](VaultView& self, VaultView::Cx& cx) { self.open_note("Long.md", true, cx); });
  ui::testing::SavePngOnFailure guard(*h, "vault-right-panel");
  ASSERT_TRUE(h->find("outline-0"));
  EXPECT_FALSE(h->find("outline-599"));
  EXPECT_FALSE(h->find("outgoing-0"));
  auto first = h->bounds_of("outline-0"), second = h->bounds_of("outline-1");
  ASSERT_TRUE(first && second);
  float step = second->origin.y - first->origin.y;
  ASSERT_GT(step, 0);
  // Bounds as seen: a row out of the view has none.
  auto seen = [&](const std::string& id) {
    auto b = h->bounds_of(id);
    return b && std::abs(b->size.height - first->size.height) < 0.01f;
  };
  auto spaced = [&](const std::string& a, const std::string& b) {
    return seen(a) && seen(b) &&
           std::abs(h->bounds_of(b)->origin.y - h->bounds_of(a)->origin.y - step) < 0.01f;
  };
  bool across_parts = false;
  for (int i = 0; i < 400 && !seen("outgoing-599"); ++i) {
    h->scroll("right-panel", -300);
    if (seen("outline-63") && seen("outline-64")) across_parts = spaced("outline-63", "outline-64");
    // A row far above the view is no longer built.
    if (seen("outgoing-300")) {
      EXPECT_FALSE(h->find("outline-0"));
    }
  }
  EXPECT_TRUE(across_parts);
  ASSERT_TRUE(seen("outgoing-599"));
  EXPECT_TRUE(spaced("outgoing-598", "outgoing-599"));
  for (int i = 0; i < 400 && !seen("outline-0"); ++i) h->scroll("right-panel", 300);
  h->scroll("right-panel", 300);
  ASSERT_TRUE(seen("outline-0"));
  EXPECT_NEAR(h->bounds_of("outline-0")->origin.y, first->origin.y, 0.01f);
  EXPECT_FALSE(h->find("outgoing-599"));
}

// In read mode a long note builds only the blocks near the view; the blocks
// it draws stand where a full layout puts them, after a scroll down and up
// and after a jump from the outline to a block never laid out.
TEST_F(VaultWindow, ReadModeLaysOutOnlyTheBlocksNearTheView) {
  std::string text;
  for (int i = 0; i < 120; ++i) {
    text += "## Part " + std::to_string(i) + "\n\nwords";
    for (int k = 0; k < i % 5; ++k)
      text += " and more words that make the paragraph wrap over lines";
    text += "\n\n";
  }
  put("Long.md", text);
  open();
  act([](VaultView& self, VaultView::Cx& cx) { self.open_note("Long.md", true, cx); });
  ui::testing::SavePngOnFailure guard(*h, "vault-read-mode-rooms");
  auto top = h->bounds_of("b0"), reading = h->bounds_of("reading");
  ASSERT_TRUE(top && reading);
  EXPECT_FALSE(h->find("b239"));
  // Shown whole: a block out of the view has no bounds.
  auto seen = [&](const std::string& id) {
    auto b = h->bounds_of(id);
    return b && b->size.height > 0 && b->top() >= reading->top() &&
           b->bottom() <= reading->bottom();
  };
  for (int i = 0; i < 200 && !seen("b239"); ++i) h->scroll("reading", -400);
  ASSERT_TRUE(seen("b239"));
  EXPECT_FALSE(h->find("b0"));
  for (int i = 0; i < 200 && !seen("b0"); ++i) h->scroll("reading", 1300);
  ASSERT_TRUE(seen("b0"));
  EXPECT_NEAR(h->bounds_of("b0")->top(), top->top(), 0.01f);
  EXPECT_FALSE(h->find("b239"));

  // A jump from a fresh view: the heading comes to the top of the view, the
  // blocks around it laid out whole (a gap of 0.75 rem apart).
  act([](VaultView& self, VaultView::Cx& cx) { self.close_tab_at(0, cx); });
  act([](VaultView& self, VaultView::Cx& cx) { self.open_note("Long.md", true, cx); });
  ASSERT_FALSE(h->find("b60"));
  ASSERT_TRUE(h->click("outline-30"));
  h->draw();
  ASSERT_TRUE(seen("b60") && seen("b61"));
  EXPECT_NEAR(h->bounds_of("b61")->top() - h->bounds_of("b60")->bottom(), 12, 0.01f);
  // Scrolled up a little, the blocks above it are in their places.
  h->scroll("reading", 300);
  ASSERT_TRUE(seen("b59") && seen("b60"));
  EXPECT_NEAR(h->bounds_of("b60")->top() - h->bounds_of("b59")->bottom(), 12, 0.01f);
}

TEST_F(VaultWindow, TheVaultsFileListsOpenedFoldersAndForgetsThem) {
  put("n.md", "");
  open();
  EXPECT_EQ(base::read_file(recent_vaults_path()).value_or(""), root);
  ASSERT_TRUE(app.has_global<RecentVaults>());
  EXPECT_EQ(app.global<RecentVaults>().folders, std::vector<std::string>{root});
  std::string other = tmp / "other";
  fs::create_directories(other);
  remember_recent_vault(other, app);
  EXPECT_EQ(base::read_file(recent_vaults_path()).value_or(""), other + "\n" + root);
  forget_recent_vault(root, app);
  EXPECT_EQ(base::read_file(recent_vaults_path()).value_or(""), other);
  // This machine's own vault is never listed.
  fs::create_directories(machine_vault_dir());
  remember_recent_vault(machine_vault_dir() + "/", app);
  EXPECT_EQ(app.global<RecentVaults>().folders, std::vector<std::string>{other});
}

TEST(RecentVaultsFile, LoadKeepsExistingFoldersAndRewritesOnlyWhenItDropped) {
  base::testing::TempDir tmp;
  base::testing::ScopedEnv home{"QUORVEL_HOME", tmp / "home"};
  fs::create_directories(tmp / "a");
  fs::create_directories(tmp / "b");
  fs::create_directories(machine_vault_dir());
  std::ofstream(tmp / "file") << "";
  fs::create_directories(fs::path(recent_vaults_path()).parent_path());
  std::string list = (tmp / "a") + "\r\n\r\n" + (tmp / "b") + "\n" + (tmp / "a");
  std::ofstream(recent_vaults_path()) << list;
  ui::App app;
  load_recent_vaults(app);
  EXPECT_EQ(app.global<RecentVaults>().folders,
            (std::vector<std::string>{tmp / "a", tmp / "b", tmp / "a"}));
  EXPECT_EQ(base::read_file(recent_vaults_path()).value_or(""), list);
  std::ofstream(recent_vaults_path()) << (tmp / "gone") + "\n" + (tmp / "file") + "\n" +
                                             machine_vault_dir() + "/./\n" + (tmp / "b");
  load_recent_vaults(app);
  EXPECT_EQ(app.global<RecentVaults>().folders, std::vector<std::string>{tmp / "b"});
  EXPECT_EQ(base::read_file(recent_vaults_path()).value_or(""), tmp / "b");
}

TEST(Switcher, FuzzyScores) {
  EXPECT_EQ(fuzzy_matches("Plan", "pl"), 0u);
  EXPECT_EQ(fuzzy_matches("Apple", "pl"), 2u);
  EXPECT_EQ(fuzzy_matches("Plan", "pln"), 101u);
  EXPECT_EQ(fuzzy_matches("Plan", "x"), std::nullopt);
  EXPECT_EQ(fuzzy_matches("Plan", ""), 0u);
  EXPECT_EQ(fuzzy_vault_item("pl", {"Plan.md", "Plan", "", 0}), 0u);
  EXPECT_EQ(fuzzy_vault_item("pl", {"Apple.md", "Apple", "", 0}), 4u);
  EXPECT_EQ(fuzzy_vault_item("pln", {"Plan.md", "Plan", "", 0}), 202u);
  EXPECT_EQ(fuzzy_vault_item("work", {"a/work/x.md", "x", "a/work", 0}), 5u);
  EXPECT_EQ(note_name_from_path("a/Notes.MD"), "Notes.MD");
  EXPECT_EQ(note_name_from_path("a/b/Plan.md"), "Plan");
}

// The pick goes round the rows both ways; a new query picks the first.
TEST(Switcher, PickGoesRound) {
  NoteSwitcher s;
  EXPECT_FALSE(s.is_open());
  EXPECT_FALSE(s.move_pick(1, 0)) << "no rows";
  struct Step {
    int step;
    size_t want;
  };
  for (Step st : std::vector<Step>{{-1, 2}, {-1, 1}, {1, 2}, {1, 0}, {4, 1}}) {
    ASSERT_TRUE(s.move_pick(st.step, 3));
    EXPECT_EQ(s.pick(), st.want) << st.step;
  }
  s.query_changed();
  EXPECT_EQ(s.pick(), 0u);
}

}  // namespace
}  // namespace desktop::vault
