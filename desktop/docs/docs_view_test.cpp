// The documents view in a real window (offscreen) against a real share on a
// private tmux server with a temporary home: documents made with `qv doc`
// and through the API; the tree, reading and Source typing saved after the
// pause with the loaded version; a conflict settled by "Keep both" and
// "Take theirs"; a Live block edit under front matter; folders made,
// renamed and deleted and a document dragged onto one; searches; a missing
// link written; a local file added; the old share's notice; a picture.
#include "desktop/docs/docs_view.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <csignal>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/testing.h"
#include "desktop/core/net/url.h"
#include "desktop/settings/apply.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/clipboard.h"
#include "desktop/ui/file_chooser.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/testing/opened_urls.h"
#include "desktop/ui/window.h"
#include "tests/agents_api.h"
#include "tests/old_share_process.h"
#include "tests/share_fixture.h"

namespace desktop::docs {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kToken = "docs-view-token";

ClientProvider client_of(int port, std::string token) {
  return [port, token](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    core::ShareClient c;
    c.auth.text = token;
    c.base = *core::parse_url("http://127.0.0.1:" + std::to_string(port));
    co_return c;
  };
}

ClientProvider nowhere() {
  return [](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    co_return std::unexpected(base::Error("qv is not running on this machine"));
  };
}

// A window showing one docs view.
struct Shown {
  ui::App app;
  ui::Window* window = nullptr;
  ui::Entity<DocsView> view;
  std::unique_ptr<ui::testing::Harness> h;

  void open(ClientProvider client, ui::Size size = {1280, 800}) {
    ui::kit::init(app);
    theme::install_keymap(app);
    app.update([](ui::App& a) { settings::install_settings(a, core::Settings{}); });
    ui::WindowOptions wo;
    wo.bounds = {{0, 0}, size};
    auto w = ui::Window::open(app, wo);
    ASSERT_TRUE(w.has_value()) << w.error().text();
    window = *w;
    window->resize(size);
    view = DocsView::make(*window, app, "box", std::move(client), {.save_pause = 1000ms});
    window->set_root(view);
    h = std::make_unique<ui::testing::Harness>(*window);
    window->activate();
    h->draw();
  }
  DocsView& v() { return const_cast<DocsView&>(view.read(app)); }
  template <class F>
  void act(F f) {
    view.update(app, [&](DocsView& d, DocsView::Cx& c) { f(d, c); });
    h->draw();
  }
  bool until(const std::function<bool()>& f, std::chrono::milliseconds limit = 15s) {
    return h->run_until(
        [&] {
          h->draw();
          return f();
        },
        limit);
  }
  std::optional<std::string> id_titled(const std::string& title) {
    for (const DocMeta& d : v().listed_docs)
      if (d.title == title) return d.id;
    return std::nullopt;
  }
};

class DocsViewShare : public ::testing::Test {
 protected:
  qv::testing::ShareProcess share{{"--port", "0", "--mux", "tmux"},
                                  {std::string("QUORVEL_TOKEN=") + kToken}};
  base::testing::TempDir work;
  base::testing::TempDir desktop_home;
  Shown s;

  void SetUp() override {
    ASSERT_GT(share.port, 0) << share.log();
    json rec = {{"pid", share.pid}, {"port", share.port}, {"token", kToken}};
    ASSERT_TRUE(base::write_file(share.data + "/agent.json", rec.dump(), 0600));
    ::setenv("QUORVEL_HOME", desktop_home.path().c_str(), 1);
  }

  // `qv doc` on the share's home.
  void qv_doc(std::vector<std::string> args) {
    args.insert(args.begin(), {base::testing::program("qv-dev"), "doc"});
    auto r = base::run({.argv = args,
                        .timeout = 30s,
                        .env_set = {"QUORVEL_HOME=" + share.data, "NO_COLOR=1"},
                        .env_unset = {"TMUX", "TMUX_PANE", "PSMUX_SESSION"},
                        .cwd = work.path()});
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->exit_code, 0) << r->out << r->err;
  }
  void doc_file(const std::string& name, const std::string& text, std::vector<std::string> more) {
    ASSERT_TRUE(base::write_file(work / name, text, 0644));
    more.insert(more.begin(), work / name);
    qv_doc(more);
  }
  base::HttpAnswer call(const std::string& method, const std::string& target,
                        const std::string& body = {}, qv::testing::Headers more = {}) {
    more.insert(more.begin(), {"x-quorvel-token", kToken});
    if (!body.empty()) more.push_back({"content-type", "application/json"});
    return qv::testing::callShare(share.port, method, target, body, more, 10s);
  }
  json doc_on_share(const std::string& id) {
    return json::parse(call("GET", "/api/docs/" + id).body, nullptr, false);
  }
  void open_view() {
    s.open(client_of(share.port, kToken));
    ASSERT_TRUE(s.until([&] { return s.v().list_answered && s.v().docs_level >= 3; }));
  }
  // Opens the document in pane 1 and waits for it.
  void open_titled(const std::string& title) {
    auto id = s.id_titled(title);
    ASSERT_TRUE(id) << title;
    s.act([&](DocsView& v, DocsView::Cx& c) { v.open_doc(1, *id, std::nullopt, c); });
    ASSERT_TRUE(s.until([&] { return s.v().loaded_docs.contains(*id); }));
  }
};

TEST_F(DocsViewShare, TreeSourceSaveAndConflict) {
  doc_file("plan.md", "# Plan\n\nFirst step.\n", {"--folder", "work", "--title", "Plan"});
  doc_file("top.md", "# Top\n\nat the top\n", {"--title", "Top"});
  open_view();
  ASSERT_TRUE(s.until([&] { return s.v().listed_docs.size() == 2; }));
  // The tree: the folder row, its document hidden until it is opened.
  ASSERT_TRUE(s.h->find("dv-f-work"));
  auto plan = *s.id_titled("Plan");
  auto top = *s.id_titled("Top");
  EXPECT_TRUE(s.h->find("dv-d-" + top));
  EXPECT_FALSE(s.h->find("dv-d-" + plan));
  ASSERT_TRUE(s.h->click("dv-f-work"));
  s.h->draw();
  ASSERT_TRUE(s.h->find("dv-d-" + plan));
  EXPECT_TRUE(s.v().is_folder_open(s.app, "work"));
  EXPECT_EQ(settings::settings(s.app).open_doc_folders, std::vector<std::string>{"box/work"});

  // A click reads it into pane 1, rendered.
  ASSERT_TRUE(s.h->click("dv-d-" + plan));
  ASSERT_TRUE(s.until([&] { return s.h->find("dv-title-1") != nullptr; }));
  EXPECT_EQ(s.h->text_of("dv-title-1"), "work /Plan");
  EXPECT_NE(s.h->text_of("dv-body-1").find("First step."), std::string::npos);
  uint64_t loaded = s.v().loaded_docs.at(plan).version;

  // Source (the caret at the top): keys less than a second apart make one
  // save, a second after the last, naming the loaded version.
  ASSERT_TRUE(s.h->click("dv-mode-1-Source"));
  ASSERT_TRUE(s.v().panes.at(1).source_editor);
  std::string before = s.v().loaded_docs.at(plan).doc.content;
  for (char ch : std::string("xyz")) {
    s.h->type(std::string(1, ch));
    s.h->run_for(300ms);
  }
  EXPECT_EQ(s.h->text_of("dv-state-1"), "saving\u2026");
  EXPECT_EQ(doc_on_share(plan)["version"].get<uint64_t>(), loaded) << "nothing sent yet";
  ASSERT_TRUE(s.until(
      [&] { return s.v().loaded_docs.at(plan).save_state.kind == SaveState::Kind::Saved; }));
  EXPECT_EQ(s.h->text_of("dv-state-1"), "saved");
  json after = doc_on_share(plan);
  EXPECT_EQ(after["version"].get<uint64_t>(), loaded + 1) << "one PUT for three keys";
  EXPECT_EQ(after["content"], "xyz" + before);

  // Two panes on it: the share's copy changes meanwhile, typing meets it.
  ASSERT_TRUE(s.h->click("dv-split-r-1"));
  ASSERT_EQ(s.v().panes.active(), 2u);
  auto put =
      call("PUT", "/api/docs/" + plan, json{{"content", "theirs\n"}}.dump(), {{"if-match", "*"}});
  ASSERT_EQ(put.status, 200) << put.body;
  s.act([&](DocsView& v, DocsView::Cx& c) {
    v.set_doc_text(plan, v.loaded_docs.at(plan).doc.content + "\nmine", 1, c);
  });
  ASSERT_TRUE(s.until([&] { return s.h->find("dv-conflict-1") != nullptr; }));
  EXPECT_TRUE(s.h->find("dv-conflict-2")) << "the band is the document's";
  EXPECT_NE(
      s.h->text_of("dv-conflict-1")
          .find(fmt::format("Saved on the computer after you began (version {}).", loaded + 2)),
      std::string::npos);
  EXPECT_EQ(s.h->text_of("dv-state-1"), "changed on the computer");

  // Keep both: a copy titled "Plan (edited)" holds my text; mine is theirs.
  ASSERT_TRUE(s.h->click("dv-both-1"));
  ASSERT_TRUE(s.until([&] { return s.id_titled("Plan (edited)").has_value(); }));
  EXPECT_EQ(*s.v().notice, "Kept both: saved as \u201cPlan (edited)\u201d.");
  json copy = doc_on_share(*s.id_titled("Plan (edited)"));
  EXPECT_EQ(copy["content"], "xyz" + before + "\nmine");
  EXPECT_EQ(copy["folder"], "work");
  ASSERT_TRUE(s.until([&] { return s.v().loaded_docs.at(plan).doc.content == "theirs\n"; }));
  EXPECT_EQ(s.v().loaded_docs.at(plan).save_state.kind, SaveState::Kind::Clean);

  // Take theirs after another conflict: every pane shows the share's text.
  put = call("PUT", "/api/docs/" + plan, json{{"content", "theirs again\n"}}.dump(),
             {{"if-match", "*"}});
  ASSERT_EQ(put.status, 200);
  s.act([&](DocsView& v, DocsView::Cx& c) { v.set_doc_text(plan, "mine again\n", 2, c); });
  ASSERT_TRUE(s.until([&] { return s.h->find("dv-theirs-2") != nullptr; }));
  ASSERT_TRUE(s.h->click("dv-theirs-2"));
  ASSERT_TRUE(s.until([&] { return s.v().loaded_docs.at(plan).doc.content == "theirs again\n"; }));
  s.h->draw();
  for (uint64_t p : {1u, 2u}) {
    ASSERT_TRUE(s.v().panes.at(p).source_editor);
    EXPECT_EQ(s.v().panes.at(p).source_editor->read(s.app).text(), "theirs again\n") << p;
  }
  EXPECT_FALSE(s.h->find("dv-conflict-1"));
}

TEST_F(DocsViewShare, LiveBlockUnderFrontMatter) {
  std::string text = "---\nstatus: open\ntags: [a]\n---\n# Head\n\nfirst para\n\nsecond para\n";
  auto made = call("POST", "/api/docs", json{{"title", "Fm"}, {"content", text}}.dump());
  ASSERT_EQ(made.status, 201) << made.body;
  std::string id = json::parse(made.body)["id"];
  open_view();
  open_titled("Fm");
  ASSERT_TRUE(s.h->click("dv-mode-1-Live"));
  s.h->draw();
  auto parsed = s.v().parsed_doc(id);
  ASSERT_EQ(parsed->front_matter_lines, 4u);
  // The second paragraph's lines, counted after the front matter.
  const auto& [block, range] = parsed->blocks.back();
  std::string el = fmt::format("dv-ed-1-{}-{}", 4 + range.start, 4 + range.end);
  ASSERT_TRUE(s.h->click(el)) << el;
  ASSERT_TRUE(s.v().block_edit);
  EXPECT_EQ(s.v().block_edit->input.read(s.app).text(), "second para");
  s.h->key("ctrl-a");
  s.h->type("rewritten");
  s.h->key("escape");
  ASSERT_FALSE(s.v().block_edit);
  EXPECT_EQ(s.v().loaded_docs.at(id).doc.content,
            "---\nstatus: open\ntags: [a]\n---\n# Head\n\nfirst para\n\nrewritten\n");
  ASSERT_TRUE(
      s.until([&] { return doc_on_share(id)["content"] == s.v().loaded_docs.at(id).doc.content; }));

  // A block whose lines moved under the edit is not spliced in.
  ASSERT_TRUE(s.h->click(fmt::format("dv-ed-1-{}-{}", 4 + parsed->blocks[1].second.start,
                                     4 + parsed->blocks[1].second.end)));
  ASSERT_TRUE(s.v().block_edit);
  s.act([&](DocsView& v, DocsView::Cx& c) {
    v.set_doc_text(id, "# New\n\nother\n", std::nullopt, c);
  });
  s.act([&](DocsView& v, DocsView::Cx& c) { v.commit_block(c); });
  EXPECT_EQ(s.v().loaded_docs.at(id).doc.content, "# New\n\nother\n");
  ASSERT_TRUE(s.v().notice);
}

// Live draws every block's text as Reading does, blocks holding a link, a
// tag or a code span too, each clickable into an editor; Source opens a
// document at its top.
TEST_F(DocsViewShare, LiveDrawsEveryBlockAndSourceOpensAtTheTop) {
  std::string text =
      "# Ideas\n\nBack to [[Home]]. #idea\n\n- a row with `code`\n- [[Home]] again\n\n"
      "plain words\n";
  auto made = call("POST", "/api/docs", json{{"title", "Ideas"}, {"content", text}}.dump());
  ASSERT_EQ(made.status, 201) << made.body;
  std::string id = json::parse(made.body)["id"];
  open_view();
  open_titled("Ideas");
  ui::testing::SavePngOnFailure guard(*s.h, "docs-live-blocks");
  ASSERT_TRUE(s.h->click("dv-mode-1-Live"));
  s.h->draw();
  ui::Hsla fg = theme::app_palette(s.app).text, accent = theme::app_palette(s.app).accent;
  auto parsed = s.v().parsed_doc(id);
  ASSERT_EQ(parsed->blocks.size(), 4u);
  ui::Bounds body = *s.h->bounds_of("dv-body-1");
  for (size_t j = 0; j < parsed->blocks.size(); ++j) {
    const auto& range = parsed->blocks[j].second;
    std::string el = fmt::format("dv-ed-1-{}-{}", range.start, range.end);
    auto b = s.h->bounds_of(el);
    ASSERT_TRUE(b) << el;
    EXPECT_GT(b->size.width, body.size.width / 2) << el << ": as wide as the column";
    EXPECT_LT(b->size.height, 70) << el << ": one line a row";
    EXPECT_TRUE(s.h->shows(el, fg) || s.h->shows(el, accent)) << el << ": its text is painted";
  }
  // The link's line shows its words beside the link.
  const auto& link_block = parsed->blocks[1].second;
  EXPECT_EQ(s.h->text_of(fmt::format("dv-ed-1-{}-{}", link_block.start, link_block.end)),
            "Back to Home. #idea");
  ASSERT_TRUE(s.h->click(fmt::format("dv-ed-1-{}-{}", link_block.start, link_block.end)));
  ASSERT_TRUE(s.v().block_edit);
  EXPECT_EQ(s.v().block_edit->input.read(s.app).text(), "Back to [[Home]]. #idea");
  s.h->key("escape");

  // Source: a document longer than the editor opens with its first line on
  // top and the caret before it (blank lines follow its first three and
  // end it, so a view scrolled down shows no text at its top).
  std::string longer = "# Top line\nsecond line words\nthird line words\n\n\n\n\n\n";
  for (int i = 0; i < 60; ++i) longer += "line " + std::to_string(i) + "\n";
  longer += std::string(40, '\n');
  s.act([&](DocsView& v, DocsView::Cx& c) { v.set_doc_text(id, longer, std::nullopt, c); });
  ASSERT_TRUE(s.h->click("dv-mode-1-Source"));
  s.h->draw();
  s.h->draw();
  ASSERT_TRUE(s.v().panes.at(1).source_editor);
  const auto& editor = s.v().panes.at(1).source_editor->read(s.app);
  EXPECT_EQ(editor.text(), longer);
  EXPECT_EQ(editor.caret(), 0u);
  ui::Bounds src = *s.h->bounds_of("dv-source-1");
  QImage img;
  s.window->render_to(img);
  ui::Bounds top{{src.left(), src.top()}, {src.size.width, 40}};
  EXPECT_TRUE(ui::testing::paints(img, top, fg)) << "the first lines show";
}

// The last words are not lost: a change less than a second old, and an
// open block edit, are saved when the view goes.
TEST_F(DocsViewShare, ClosingTheViewSavesTheLastWords) {
  doc_file("last.md", "# Last\n\nbody\n", {"--title", "Last"});
  open_view();
  open_titled("Last");
  std::string id = *s.id_titled("Last");
  std::string before = s.v().loaded_docs.at(id).doc.content;
  s.act([&](DocsView& v, DocsView::Cx& c) {
    v.set_doc_text(id, before + "typed just now\n", std::nullopt, c);
  });
  // The view goes before its pause ends: its window shows another.
  auto other = DocsView::make(*s.window, s.app, "other", nowhere());
  s.window->set_root(other);
  s.view = {};
  s.h->draw();
  ASSERT_TRUE(s.until([&] { return doc_on_share(id)["content"] == before + "typed just now\n"; }));
}

// Words typed while a save is unanswered are not lost when the view goes
// before that answer: they follow it, on the version it made.
TEST_F(DocsViewShare, WordsTypedDuringAnUnansweredSaveFollowItWhenTheViewGoes) {
  doc_file("race.md", "# Race\n\nbody\n", {"--title", "Race"});
  open_view();
  open_titled("Race");
  std::string id = *s.id_titled("Race");
  std::string before = s.v().loaded_docs.at(id).doc.content;
  uint64_t loaded = s.v().loaded_docs.at(id).version;
  s.act([&](DocsView& v, DocsView::Cx& c) {
    v.set_doc_text(id, before + "one\n", std::nullopt, c);
    v.save_doc(id, std::nullopt, c);
    v.set_doc_text(id, before + "one\ntwo\n", std::nullopt, c);
  });
  ASSERT_TRUE(s.v().loaded_docs.at(id).in_flight);
  auto other = DocsView::make(*s.window, s.app, "other", nowhere());
  s.window->set_root(other);
  s.view = {};
  s.h->draw();
  ASSERT_TRUE(s.until([&] { return doc_on_share(id)["content"] == before + "one\ntwo\n"; }))
      << doc_on_share(id).dump();
  EXPECT_EQ(doc_on_share(id)["version"].get<uint64_t>(), loaded + 2) << "both saves, in order";
}

// An open block edit is written and saved when the view goes; at quit the
// program waits for the last saves before it goes on.
TEST_F(DocsViewShare, ClosingWritesTheOpenBlockAndQuitWaitsForTheSaves) {
  doc_file("block.md", "# Block\n\nold words\n", {"--title", "Block"});
  doc_file("quit.md", "# Quit\n\nbody\n", {"--title", "Quit"});
  open_view();
  open_titled("Block");
  std::string id = *s.id_titled("Block");
  ASSERT_TRUE(s.h->click("dv-mode-1-Live"));
  s.h->draw();
  auto parsed = s.v().parsed_doc(id);
  const auto& [block, range] = parsed->blocks.back();
  ASSERT_TRUE(s.h->click(fmt::format("dv-ed-1-{}-{}", range.start, range.end)));
  ASSERT_TRUE(s.v().block_edit);
  s.h->key("ctrl-a");
  s.h->type("new words");
  // The tab goes with the block still open.
  auto other = DocsView::make(*s.window, s.app, "other", nowhere());
  s.window->set_root(other);
  s.view = {};
  s.h->draw();
  ASSERT_TRUE(s.until([&] { return doc_on_share(id)["content"] == "# Block\n\nnew words\n"; }));

  // A view typed into just now, then the program quits: the save is on the
  // share when the quit's observers return.
  Shown q;
  q.open(client_of(share.port, kToken));
  ASSERT_TRUE(q.until([&] { return q.v().list_answered && q.v().listed_docs.size() == 2; }));
  std::string quit = *q.id_titled("Quit");
  q.act([&](DocsView& v, DocsView::Cx& c) { v.open_doc(1, quit, std::nullopt, c); });
  ASSERT_TRUE(q.until([&] { return q.v().loaded_docs.contains(quit); }));
  q.act([&](DocsView& v, DocsView::Cx& c) {
    v.set_doc_text(quit, "# Quit\n\nlast words\n", std::nullopt, c);
  });
  q.app.run_quit_observers();
  EXPECT_EQ(doc_on_share(quit)["content"], "# Quit\n\nlast words\n");
}

// A new read of a document that holds unsaved work keeps that work; links
// in documents open with the system only for web and mail addresses.
TEST_F(DocsViewShare, UnsavedWorkSurvivesAReadAndOnlyWebLinksOpen) {
  doc_file("links.md",
           "# Links\n\n- [site](https://example.org/a) [local](file:///etc/passwd) #t\n",
           {"--title", "Links"});
  open_view();
  open_titled("Links");
  std::string id = *s.id_titled("Links");
  ui::testing::OpenedUrls opened;
  ASSERT_TRUE(s.until([&] { return s.h->find("dv-b-1-1-row-0-text") != nullptr; }));
  ASSERT_TRUE(s.h->click_range("dv-b-1-1-row-0-text", 1));
  ASSERT_TRUE(s.h->click_range("dv-b-1-1-row-0-text", 0));
  EXPECT_EQ(opened.urls, std::vector<std::string>{"https://example.org/a"});

  std::string mine = s.v().loaded_docs.at(id).doc.content + "unsaved\n";
  s.act([&](DocsView& v, DocsView::Cx& c) { v.set_doc_text(id, mine, std::nullopt, c); });
  // The document handed over again is read again into a new pane.
  uint64_t pane = 0;
  s.act([&](DocsView& v, DocsView::Cx& c) {
    pane = v.split_doc_pane(1, SplitDirection::Right, c);
    v.panes.at(pane).doc_id.reset();
    v.open_doc_target(id, KeptCopy{}, "", c);
  });
  ASSERT_TRUE(s.until([&] { return s.v().panes.at(pane).doc_id == id; }));
  EXPECT_EQ(s.v().loaded_docs.at(id).doc.content, mine);
  EXPECT_NE(s.v().loaded_docs.at(id).save_state.kind, SaveState::Kind::Clean);
}

TEST_F(DocsViewShare, FoldersMovesAndSearch) {
  doc_file("a.md", "# Alpha\n\nthe needle is here #proj\n", {"--title", "Alpha"});
  doc_file("b.md", "# Beta\n\n#project only\n", {"--folder", "keep", "--title", "Beta"});
  open_view();
  ASSERT_TRUE(s.until([&] { return s.v().listed_docs.size() == 2; }));
  // A folder made at the top level.
  ASSERT_TRUE(s.h->click("dv-folder"));
  ASSERT_TRUE(s.v().name_editor);
  s.h->type("made");
  s.h->key("enter");
  ASSERT_TRUE(s.until([&] { return s.h->find("dv-f-made") != nullptr; }));
  EXPECT_EQ(s.v().selected_folder, "made");
  // Renamed.
  ASSERT_TRUE(s.h->click("dv-rename-folder"));
  s.h->key("ctrl-a");
  s.h->type("renamed");
  s.h->key("enter");
  ASSERT_TRUE(s.until([&] { return s.h->find("dv-f-renamed") != nullptr; }));
  EXPECT_FALSE(s.h->find("dv-f-made"));
  // A document dragged onto the folder row moves into it.
  auto alpha = *s.id_titled("Alpha");
  auto from = s.h->bounds_of("dv-d-" + alpha);
  auto to = s.h->bounds_of("dv-f-renamed");
  ASSERT_TRUE(from && to);
  // While it is dragged over the row, the row shows itself as the target.
  theme::Palette pal = theme::app_palette(s.app);
  EXPECT_FALSE(s.h->shows("dv-f-renamed", pal.accent, 10));
  ui::Window& win = *s.window;
  win.dispatch_mouse_move({from->center(), false, {}});
  win.dispatch_mouse_down({ui::MouseButton::Left, from->center(), {}, 1});
  win.dispatch_mouse_move({{from->center().x, from->center().y + 10}, true, {}});
  win.dispatch_mouse_move({to->center(), true, {}});
  s.h->draw();
  EXPECT_TRUE(s.h->shows("dv-f-renamed", pal.accent, 10));
  EXPECT_TRUE(s.h->shows("dv-list", pal.selection, 10));
  win.dispatch_mouse_up({ui::MouseButton::Left, to->center(), {}, 1});
  s.h->draw();
  ASSERT_TRUE(s.until([&] {
    for (const auto& d : s.v().listed_docs)
      if (d.id == alpha) return d.folder == "renamed";
    return false;
  }));
  // A folder with a document in it is not deleted: the share's text.
  ASSERT_EQ(s.v().selected_folder, "renamed");
  ASSERT_TRUE(s.h->click("dv-delete-folder"));
  ASSERT_TRUE(s.until([&] { return s.v().notice.has_value(); }));
  EXPECT_EQ(*s.v().notice, "Only an empty folder can be deleted: move what is in it first.");
  EXPECT_EQ(s.v().selected_folder, "renamed") << "the folder stays selected";
  // An empty one goes.
  ASSERT_EQ(call("POST", "/api/docs/folders", json{{"path", "empty"}}.dump()).status, 201);
  s.act([](DocsView& v, DocsView::Cx& c) { v.reload_list(c); });
  ASSERT_TRUE(s.until([&] { return s.h->find("dv-f-empty") != nullptr; }));
  s.act([](DocsView& v, DocsView::Cx& c) { v.delete_folder_click("empty", c); });
  ASSERT_TRUE(s.until([&] { return s.h->find("dv-f-empty") == nullptr; }));

  // Text search on Enter; the tag search matches the tag itself only.
  s.act([](DocsView& v, DocsView::Cx& c) {
    v.filter_input.update(c.app(), [](ui::TextInput& in, ui::Context<ui::TextInput>& ic) {
      in.set_text("NEEDLE", ic);
    });
  });
  s.act([](DocsView& v, DocsView::Cx& c) { v.search_docs("NEEDLE", c); });
  ASSERT_TRUE(s.until([&] { return s.v().found && s.v().found->ids.size() == 1; }));
  EXPECT_EQ(s.v().found->ids[0], alpha);
  EXPECT_EQ(s.h->text_of("dv-found-head"), "documents with NEEDLE \u00b7 1");
  s.act([](DocsView& v, DocsView::Cx& c) { v.filter_by_tag("proj", c); });
  ASSERT_TRUE(s.until(
      [&] { return s.v().found && s.v().found->query == "#proj" && !s.v().found->ids.empty(); }));
  EXPECT_EQ(s.v().found->ids, std::vector<std::string>{alpha});
  ASSERT_TRUE(s.h->click("dv-found-back"));
  EXPECT_FALSE(s.v().found);
  EXPECT_EQ(s.v().filter_input.read(s.app).text(), "");
}

TEST_F(DocsViewShare, EmbedShowsItsTargetReadOnce) {
  doc_file("target.md", "# Target\n\nthe embedded words\n\n![[Host]]\n", {"--title", "Target"});
  doc_file("host.md", "# Host\n\n![[Target]]\n\n![[pic.png]]\n\n![[Nowhere]]\n",
           {"--title", "Host"});
  open_view();
  ASSERT_TRUE(s.until([&] { return s.v().listed_docs.size() == 2; }));
  open_titled("Host");
  auto target = *s.id_titled("Target");
  // The links name the target; its text is read once and drawn in place.
  ASSERT_TRUE(s.until([&] {
    return s.h->text_of("dv-body-1").find("the embedded words") != std::string::npos;
  })) << s.h->text_of("dv-body-1");
  EXPECT_TRUE(s.v().loaded_docs.contains(target));
  EXPECT_TRUE(s.v().embeds_in_flight.empty());

  // The rendered text is selected by dragging over it, from the heading
  // into the embedded document's words, and copied.
  ASSERT_EQ(s.v().panes.at(1).mode, PaneMode::Reading);
  ui::TextElement *head = nullptr, *words = nullptr;
  std::function<void(ui::Element*)> walk = [&](ui::Element* e) {
    if (auto* t = dynamic_cast<ui::TextElement*>(e)) {
      if (t->text() == "Host" && !head) head = t;
      if (t->text() == "the embedded words") words = t;
    }
    for (auto& c : e->children)
      if (c) walk(c.get());
  };
  walk(s.h->find("dv-body-1"));
  ASSERT_TRUE(head && words);
  ui::Point start = *head->point_for_index(0), end = *words->point_for_index(17);
  s.h->drag({start.x - 3, start.y}, {end.x + 4, end.y});
  std::string chosen = s.window->selected_text();
  EXPECT_TRUE(chosen.starts_with("Host\n")) << chosen;
  EXPECT_TRUE(chosen.ends_with("\nthe embedded words")) << chosen;
  EXPECT_TRUE(s.h->key("ctrl-c"));
  EXPECT_EQ(ui::read_clipboard(), chosen);

  // Each embed says what it is: a picture, a missing document, an embed
  // inside the embedded one.
  std::string host = *s.id_titled("Host");
  ASSERT_TRUE(s.until([&] {
    return s.h->text_of("dv-body-1").find("No document \u201cNowhere\u201d.") != std::string::npos;
  })) << s.h->text_of("dv-body-1");
  std::string body = s.h->text_of("dv-body-1");
  EXPECT_NE(body.find("A picture: qv doc keeps text only."), std::string::npos) << body;
  EXPECT_NE(body.find("An embed inside an embed is shown as a link."), std::string::npos) << body;
  EXPECT_EQ(s.h->text_of(fmt::format("dv-em-1-{}-1", host)), "\u21b3 Target");
  // Its header opens the embedded document.
  ASSERT_TRUE(s.h->click(fmt::format("dv-em-1-{}-1", host)));
  ASSERT_TRUE(s.until([&] { return s.v().panes.at(1).doc_id == target; }));
}

// An embed whose read failed is not read again on every frame, only on a
// later open of its document.
TEST_F(DocsViewShare, AFailedEmbedWaitsForALaterOpen) {
  doc_file("target.md", "# Target\n\nthe embedded words\n", {"--title", "Target"});
  doc_file("host.md", "# Host\n\n![[Target]]\n", {"--title", "Host"});
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto down = std::make_shared<std::atomic<bool>>(false);
  ClientProvider inner = client_of(share.port, kToken);
  s.open(
      [calls, down, inner](bool renew) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
        ++*calls;
        if (*down) co_return std::unexpected(base::Error("the share is away"));
        co_return co_await inner(renew);
      });
  ASSERT_TRUE(s.until([&] { return s.v().list_answered && s.v().listed_docs.size() == 2; }));
  open_titled("Host");
  std::string host = *s.id_titled("Host"), target = *s.id_titled("Target");
  ASSERT_TRUE(s.until([&] { return s.v().loaded_docs.contains(target); }));
  // The target read fails once while the share is away.
  *down = true;
  int before = *calls;
  s.act([&](DocsView& v, DocsView::Cx& c) {
    v.loaded_docs.erase(target);
    c.notify();
  });
  ASSERT_TRUE(s.until([&] { return s.v().embeds_failed.contains(target); }));
  EXPECT_EQ(*calls, before + 1);
  *down = false;
  for (int i = 0; i < 5; ++i) {
    s.act([](DocsView&, DocsView::Cx& c) { c.notify(); });
    s.h->run_for(20ms);
  }
  EXPECT_EQ(*calls, before + 1) << "no read on later frames";
  EXPECT_NE(s.h->text_of("dv-body-1").find("Reading"), std::string::npos);
  // Opened again: read again, and shown.
  s.act([&](DocsView& v, DocsView::Cx& c) { v.open_doc(1, host, std::nullopt, c); });
  ASSERT_TRUE(s.until([&] {
    return s.h->text_of("dv-body-1").find("the embedded words") != std::string::npos;
  })) << s.h->text_of("dv-body-1");
}

TEST_F(DocsViewShare, MissingLinkWrittenAndLocalFileAdded) {
  doc_file("from.md", "# From\n\n- see [[notes/ideas]] #t\n",
           {"--folder", "work", "--title", "From"});
  open_view();
  open_titled("From");
  auto from = *s.id_titled("From");
  ASSERT_TRUE(s.until([&] { return s.v().loaded_docs.at(from).links.has_value(); }));
  // The link is a clickable range of the row's text, faded with a wavy
  // underline while the share lists it as missing.
  auto row_text = [&]() -> ui::TextElement* {
    ui::Element* line = s.h->find("dv-b-1-1-row-0-text");
    if (!line || line->children.empty()) return nullptr;
    return dynamic_cast<ui::TextElement*>(line->children[0].get());
  };
  ASSERT_TRUE(s.until([&] {
    auto* t = row_text();
    return t && std::any_of(t->runs().begin(), t->runs().end(),
                            [](const ui::TextRun& r) { return r.wavy && r.underline; });
  })) << s.h->text_of("dv-body-1");
  ASSERT_TRUE(s.h->click_range("dv-b-1-1-row-0-text", 0));
  ASSERT_TRUE(s.until([&] { return s.h->prompt() != nullptr; }));
  EXPECT_EQ(s.h->prompt()->title, "No document \u201cideas\u201d");
  ASSERT_TRUE(s.h->answer("Write it"));
  ASSERT_TRUE(s.until([&] { return s.id_titled("ideas").has_value(); }));
  auto ideas = *s.id_titled("ideas");
  for (const auto& d : s.v().listed_docs) {
    if (d.id == ideas) {
      EXPECT_EQ(d.folder, "notes");
    }
  }
  ASSERT_TRUE(s.until(
      [&] { return s.v().panes.at(1).doc_id == ideas && s.v().loaded_docs.contains(ideas); }));
  EXPECT_EQ(s.v().panes.at(1).mode, PaneMode::Live);

  // A local Markdown file opens read-only, and "Add to Documents" adds it.
  s.act([&](DocsView& v, DocsView::Cx& c) {
    v.open_local_doc(work.path() + "/local.md", "# Local\n", c);
  });
  std::string key = "file:" + work.path() + "/local.md";
  EXPECT_EQ(s.v().panes.at(1).doc_id, key);
  EXPECT_FALSE(s.h->find("dv-mode-1-Source"));
  EXPECT_FALSE(s.h->find("dv-del-1"));
  ASSERT_TRUE(s.h->find("dv-add-file-1"));
  // "save as…" writes the text as it is into the file the dialog names.
  ui::answer_save_paths_with([&](const ui::SavePathChoice& c) -> std::optional<std::string> {
    EXPECT_EQ(c.suggested_name, "local.md");
    return work.path() + "/saved-copy.md";
  });
  ASSERT_TRUE(s.h->click("dv-save-as-1"));
  ASSERT_TRUE(
      s.until([&] { return s.v().notice == "Saved to " + work.path() + "/saved-copy.md"; }));
  ui::answer_save_paths_with({});
  EXPECT_EQ(base::read_file(work.path() + "/saved-copy.md").value_or(""), "# Local\n");
  ASSERT_TRUE(s.h->click("dv-add-file-1"));
  ASSERT_TRUE(s.until([&] { return s.id_titled("local").has_value(); }));
  EXPECT_FALSE(s.v().loaded_docs.contains(key));
  std::string added = *s.id_titled("local");
  EXPECT_EQ(doc_on_share(added)["content"], "# Local\n");
  ASSERT_TRUE(s.until([&] { return s.v().panes.at(1).doc_id == added && s.h->find("dv-del-1"); }));
  EXPECT_EQ(*s.v().notice, "Added to Documents as local");

  // Deleted after the window's prompt: the pane empties, the list loses it.
  ASSERT_TRUE(s.h->click("dv-del-1"));
  ASSERT_TRUE(s.until([&] { return s.h->prompt() != nullptr; }));
  EXPECT_EQ(s.h->prompt()->title, "Delete \u201clocal\u201d from box?");
  ASSERT_TRUE(s.h->answer("Delete"));
  ASSERT_TRUE(s.until([&] { return !s.id_titled("local"); }));
  EXPECT_FALSE(s.v().panes.at(1).doc_id);
  EXPECT_EQ(call("GET", "/api/docs/" + added).status, 404);
}

// Two panes at the split's ratio, the divider between them, and the info
// column from 1100 px, checked by the boxes of the window's picture.
TEST(DocsViewPicture, PanesAtTheRatioAndTheInfoColumn) {
  base::testing::TempDir home;
  base::testing::ScopedEnv env("QUORVEL_HOME", home.path());
  Shown s;
  s.open(nowhere(), {1280, 800});
  ASSERT_TRUE(s.until([&] { return s.v().list_answered; }));
  EXPECT_EQ(*s.v().notice, "Could not read the documents: qv is not running on this machine");
  s.act([](DocsView& v, DocsView::Cx& c) {
    Doc d;
    d.meta.id = "000000000000000000000001";
    d.meta.title = "Plan";
    d.content = "# Plan\n\n## Steps\n\n- one #go\n";
    v.loaded_docs.insert_or_assign(d.meta.id, LoadedDoc::of(d));
    v.open_doc(1, d.meta.id, std::nullopt, c);
    v.split_doc_pane(1, SplitDirection::Right, c);
    v.panes.set_ratio(3, 0.3f);
    c.notify();
  });
  s.h->draw();
  auto area = s.h->bounds_of("dv-split-3");
  auto left = s.h->bounds_of("dv-pane-1");
  auto right = s.h->bounds_of("dv-pane-2");
  auto divider = s.h->bounds_of("dv-div-3");
  ASSERT_TRUE(area && left && right && divider);
  EXPECT_NEAR(left->size.width, 0.3f * area->size.width, 1.5f);
  EXPECT_NEAR(divider->origin.x, left->origin.x + left->size.width, 1.0f);
  EXPECT_NEAR(right->origin.x + right->size.width, area->origin.x + area->size.width, 1.5f);
  EXPECT_NEAR(divider->size.width, 3.0f, 0.01f);
  // The active pane's head carries the accent border once there are two.
  EXPECT_TRUE(s.h->find("dv-close-1"));
  ASSERT_TRUE(s.h->find("dv-side"));
  EXPECT_NE(s.h->text_of("dv-side").find("Steps"), std::string::npos);
  EXPECT_NE(s.h->text_of("dv-side").find("#go"), std::string::npos);
  // A narrow pane's head keeps its title and wraps its buttons inside it.
  auto title = s.h->bounds_of("dv-title-1");
  auto tools = s.h->bounds_of("dv-tools-1");
  ASSERT_TRUE(title && tools);
  EXPECT_GT(title->size.width, 20) << "the title keeps its words";
  EXPECT_LE(tools->origin.x + tools->size.width, left->origin.x + left->size.width + 0.5f);
  std::string png = s.h->save_png("docs-two-panes");
  ASSERT_FALSE(png.empty());
  QImage shot(QString::fromStdString(png));
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.width(), 1280);
  // Dragging the divider past its end stops the first pane at 15%.
  s.h->drag(divider->center(), {area->origin.x + 5, divider->center().y});
  s.h->draw();
  EXPECT_FLOAT_EQ(s.v().panes.layout().ratio, 0.15f);
  // Below 1100 px the info column goes.
  s.window->resize({1099, 800});
  s.h->draw();
  EXPECT_FALSE(s.h->find("dv-side"));
  s.window->resize({1100, 800});
  s.h->draw();
  EXPECT_TRUE(s.h->find("dv-side"));
}

// A list with nothing but words draws each row's text on one line, in the
// reading pane's width.
TEST(DocsViewPicture, PlainListsPaintTheirText) {
  base::testing::TempDir home;
  base::testing::ScopedEnv env("QUORVEL_HOME", home.path());
  Shown s;
  s.open(nowhere(), {1280, 800});
  ASSERT_TRUE(s.until([&] { return s.v().list_answered; }));
  s.act([](DocsView& v, DocsView::Cx& c) {
    Doc d;
    d.meta.id = "000000000000000000000003";
    d.meta.title = "Lists";
    d.content = "1. one thing\n2. two things\n";
    v.loaded_docs.insert_or_assign(d.meta.id, LoadedDoc::of(d));
    v.open_doc(1, d.meta.id, std::nullopt, c);
    c.notify();
  });
  s.h->draw();
  ui::testing::SavePngOnFailure guard(*s.h, "docs-plain-list");
  ui::Element* list = s.h->find("md-list");
  ASSERT_NE(list, nullptr);
  EXPECT_GT(list->visible.size.width, 300);
  ASSERT_EQ(list->children.size(), 2u);
  QImage img;
  s.window->render_to(img);
  ui::Hsla text = theme::app_palette(s.app).text;
  for (auto& item : list->children) {
    ASSERT_EQ(item->children.size(), 2u);
    ui::Bounds words = item->children[1]->visible;
    EXPECT_GT(words.size.width, 100);
    EXPECT_LT(words.size.height, 30) << "one line a row";
    EXPECT_TRUE(ui::testing::paints(img, words, text)) << "the row's text is painted";
  }
}

// A long document draws its blocks 300 at a time, more when asked, and its
// outline's first 200 headings; the tree of many documents lays out only
// the rows in sight.
TEST(DocsViewPicture, LongDocumentsAndListsDrawWhatIsInSight) {
  base::testing::TempDir home;
  base::testing::ScopedEnv env("QUORVEL_HOME", home.path());
  Shown s;
  s.open(nowhere(), {1280, 800});
  ASSERT_TRUE(s.until([&] { return s.v().list_answered; }));
  s.act([](DocsView& v, DocsView::Cx& c) {
    Doc d;
    d.meta.id = "000000000000000000000002";
    d.meta.title = "Long";
    for (int i = 0; i < 400; ++i) d.content += "# H" + std::to_string(i) + "\n\n";
    v.loaded_docs.insert_or_assign(d.meta.id, LoadedDoc::of(d));
    v.open_doc(1, d.meta.id, std::nullopt, c);
    for (int i = 0; i < 500; ++i) {
      DocMeta m;
      m.id = std::to_string(1000 + i);
      m.title = "Doc " + std::to_string(1000 + i);
      v.listed_docs.push_back(m);
    }
    c.notify();
  });
  EXPECT_TRUE(s.h->find("dv-b-1-299"));
  EXPECT_FALSE(s.h->find("dv-b-1-300"));
  EXPECT_EQ(s.h->text_of("dv-more-1"), "Show 100 more blocks");
  EXPECT_TRUE(s.h->find("dv-out-199"));
  EXPECT_FALSE(s.h->find("dv-out-200"));
  EXPECT_EQ(s.h->text_of("dv-out-more"), "200 more headings");
  // Scrolled to the end of what is drawn: the next share comes.
  for (int i = 0; i < 40 && !s.h->find("dv-b-1-399"); ++i) {
    s.h->scroll("dv-body-1", -4000);
    s.h->draw();
  }
  EXPECT_TRUE(s.h->find("dv-b-1-399"));
  EXPECT_FALSE(s.h->find("dv-more-1"));
  // The tree: the first rows are there, the 500th is not laid out.
  EXPECT_TRUE(s.h->find("dv-d-1000"));
  EXPECT_FALSE(s.h->find("dv-d-1499"));
}

TEST(DocsViewOldShare, UpgradeNotice) {
  qv::testing::OldShareProcess old("old-token");
  ASSERT_TRUE(old.up());
  int port = old.port();
  base::testing::TempDir home;
  ::setenv("QUORVEL_HOME", home.path().c_str(), 1);
  Shown s;
  s.open(client_of(port, "old-token"));
  ASSERT_TRUE(s.until([&] { return s.v().notice.has_value(); }, 20s));
  EXPECT_EQ(
      *s.v().notice,
      "This machine's qv has no documents (it predates qv doc). `qv upgrade` there adds them.");
  EXPECT_EQ(s.h->text_of("dv-note"), *s.v().notice);
  EXPECT_FALSE(s.h->find("dv-empty")) << "no empty-list text under a notice";
  // The list answered empty: the pane says so.
  EXPECT_NE(s.h->text_of("dv-pane-1").find("No documents."), std::string::npos)
      << s.h->text_of("dv-pane-1");
}

}  // namespace
}  // namespace desktop::docs
