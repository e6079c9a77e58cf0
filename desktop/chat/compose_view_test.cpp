// The compose box end to end, headless, against a real share (temporary
// home, private tmux): two lines sent with Ctrl+Enter come out joined by
// ESC CR with Enter after them, and the pane's draft is gone; a dropped
// file is uploaded to the share and its path stands in the text until its
// chip's "x" takes it out; Esc keeps the draft for the next card.
#include "desktop/chat/compose_view.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/clipboard.h"
#include "desktop/ui/clipboard_picture.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "tests/agents_api.h"
#include "tests/share_fixture.h"

namespace desktop::chat {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "compose-test-token";

boost::asio::awaitable<base::Result<core::ShareClient>> client_at(int port) {
  co_return core::ShareClient{{core::ShareAuth::Kind::Token, kToken},
                              *core::parse_url("http://127.0.0.1:" + std::to_string(port))};
}

struct Card {
  ui::Entity<ComposeView> view;
  std::vector<ComposeEvent>* events;
  std::vector<std::chrono::steady_clock::time_point>* times;  // when each came
  ui::Subscription sub;
  ui::AnyElement render(ui::Window& w, ui::Context<Card>&) {
    return ui::div().id("backdrop").size_full().p(ui::px(20)).child(w.render_view(view));
  }
};

class ComposeViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(share.port, 0) << share.log();
    ui::kit::init(app);
    auto w = ui::Window::open(app, ui::WindowOptions{});
    ASSERT_TRUE(w.has_value());
    win = *w;
    win->resize({900, 700});
    h = std::make_unique<ui::testing::Harness>(*win);
  }
  void TearDown() override {
    h.reset();
    if (win) win->close();
  }
  void open() {
    int port = share.port;
    auto view = ComposeView::make(
        *win, app, [port](bool) { return client_at(port); }, kKey, "local \u00b7 main \u00b7 1",
        &drafts);
    card = app.make<Card>([&](ui::Context<Card>& cx) {
      Card c{view, &events, &times, {}};
      c.sub = cx.subscribe<ComposeEvent>(view,
                                         [](Card& self, const ComposeEvent& e, ui::Context<Card>&) {
                                           self.events->push_back(e);
                                           self.times->push_back(std::chrono::steady_clock::now());
                                         });
      return c;
    });
    win->set_root(card);
    h->draw();
    // Files wait for the share's version (its upload limit).
    ASSERT_TRUE(until([&] { return v().version() && v().version()->upload; })) << share.log();
  }
  base::HttpAnswer share_call(const std::string& method, const std::string& target,
                              const std::string& body) {
    return qv::testing::callShare(
        share.port, method, target, body,
        {{"x-quorvel-token", kToken}, {"content-type", "application/json"}}, 20s);
  }
  const ComposeView& v() { return card.read(app).view.read(app); }
  bool until(const std::function<bool()>& f) {
    return h->run_until(
        [&] {
          h->draw();
          return f();
        },
        30s);
  }

  static constexpr const char* kKey = "local/main/1";
  qv::testing::ShareProcess share{{"--port", "0"}, {std::string("QUORVEL_TOKEN=") + kToken}};
  base::testing::TempDir dir;
  ComposeDrafts drafts{dir / "compose-drafts.json"};
  ui::App app;
  ui::Window* win = nullptr;
  ui::Entity<Card> card;
  std::vector<ComposeEvent> events;
  std::vector<std::chrono::steady_clock::time_point> times;
  std::unique_ptr<ui::testing::Harness> h;
};

TEST_F(ComposeViewTest, SendsUploadsAndKeepsTheDraft) {
  drafts.save(kKey, "from before\n");
  open();
  ui::testing::SavePngOnFailure png(*h, "compose-view");
  EXPECT_EQ(v().text(app), "from before\n") << "the pane's draft comes back";

  // Two lines, Enter breaking the line, sent with Ctrl+Enter.
  h->key("ctrl-a");
  h->key("backspace");
  h->type("first line");
  h->key("enter");
  h->type("second");
  ASSERT_TRUE(h->key("ctrl-enter"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, ComposeEvent::Kind::Send);
  EXPECT_EQ(events[0].text, "first line\x1b\rsecond");
  EXPECT_TRUE(events[0].submit);
  EXPECT_EQ(drafts.load(kKey), "") << "sending removes the draft";

  // During an input-method composition the send waits, once, and goes 60 ms
  // later with the first call's flag.
  events.clear();
  open();
  h->type("composed ");
  win->ime_preedit("ni", 2);
  // Timed from before the click, whose send is the one that waits (the key's
  // send finds it pending): the click's own dispatch may take longer than
  // the wait's margin on a busy machine.
  auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(h->click("compose-type"));
  ASSERT_TRUE(h->key("ctrl-enter"));
  ASSERT_TRUE(until([&] { return !events.empty(); }));
  // (Timers may fire a few milliseconds early.)
  EXPECT_GE(times.back() - pressed, std::chrono::milliseconds(50)) << "the send waited";
  h->run_for(std::chrono::milliseconds(100));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "composed ni");
  EXPECT_FALSE(events[0].submit) << "the first call's flag";

  // A dropped file: uploaded, its path in the text; its chip's x takes it out.
  events.clear();
  open();
  h->type("see");
  std::string file = dir / "notes.txt";
  ASSERT_TRUE(base::write_file(file, "dropped bytes", 0600));
  h->draw();
  ui::Bounds b = h->find("compose")->bounds;
  win->dispatch_drop_paths({b.left() + 20, b.top() + 20}, {file});
  ASSERT_EQ(v().attachments().size(), 1u);
  ASSERT_TRUE(
      until([&] { return v().attachments()[0].state != ComposeAttachment::State::Uploading; }));
  ASSERT_EQ(v().attachments()[0].state, ComposeAttachment::State::Done)
      << v().attachments()[0].text;
  std::string path = v().attachments()[0].text;
  EXPECT_EQ(base::read_file(path).value_or(""), "dropped bytes") << path;
  h->draw();
  std::string done_chip = "compose-chip-" + std::to_string(v().attachments()[0].id);
  EXPECT_EQ(h->text_of(done_chip), "notes.txt\u2713\u00d7") << "the name, a tick, the remove";
  EXPECT_EQ(v().text(app), "see " + path + " ");
  ASSERT_TRUE(h->click("compose-chip-x-" + std::to_string(v().attachments()[0].id)));
  EXPECT_TRUE(v().attachments().empty());
  EXPECT_EQ(v().text(app).find(path), std::string::npos) << v().text(app);

  // A pasted picture: uploaded as pasted-HHMMSS.png, its path in the text.
  QImage image(4, 3, QImage::Format_ARGB32);
  image.fill(Qt::blue);
  QByteArray png_bytes;
  QBuffer buffer(&png_bytes);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(image.save(&buffer, "PNG"));
  ui::write_clipboard_picture({png_bytes.toStdString(), "png"});
  ASSERT_TRUE(h->click("compose-input"));
  ASSERT_TRUE(h->key("ctrl-v"));
  ASSERT_EQ(v().attachments().size(), 1u);
  const ComposeAttachment& pasted = v().attachments()[0];
  EXPECT_TRUE(pasted.name.starts_with("pasted-") && pasted.name.ends_with(".png")) << pasted.name;
  ASSERT_TRUE(
      until([&] { return v().attachments()[0].state != ComposeAttachment::State::Uploading; }));
  ASSERT_EQ(v().attachments()[0].state, ComposeAttachment::State::Done)
      << v().attachments()[0].text;
  EXPECT_EQ(base::read_file(v().attachments()[0].text).value_or(""), png_bytes.toStdString());
  EXPECT_NE(v().text(app).find(v().attachments()[0].text), std::string::npos);
  ASSERT_TRUE(h->click("compose-chip-x-2"));
  // Text on the clipboard is pasted as text.
  ui::write_clipboard("plain words");
  ASSERT_TRUE(h->click("compose-input"));
  ASSERT_TRUE(h->key("ctrl-v"));
  EXPECT_TRUE(v().attachments().empty());
  EXPECT_NE(v().text(app).find("plain words"), std::string::npos);

  // A folder is refused on its chip; the next file still goes.
  win->dispatch_drop_paths({b.left() + 20, b.top() + 20}, {dir.path()});
  ASSERT_EQ(v().attachments().size(), 1u);
  EXPECT_EQ(v().attachments()[0].text, "a folder, not a file");
  EXPECT_EQ(v().attachments()[0].id, 3u) << "ids are not given again";
  // Its chip says "failed" and why, in the error colour, the reason cut
  // at 320 px.
  h->draw();
  std::string n = std::to_string(v().attachments()[0].id);
  EXPECT_EQ(h->text_of("compose-chip-state-" + n), "failed");
  EXPECT_EQ(h->text_of("compose-chip-error-" + n), "a folder, not a file");
  auto* failed_chip = dynamic_cast<ui::Div*>(h->find("compose-chip-" + n));
  ASSERT_NE(failed_chip, nullptr);
  EXPECT_EQ(failed_chip->style.border_color, theme::app_palette(app).error_text);
  auto error_box = h->bounds_of("compose-chip-error-" + n);
  ASSERT_TRUE(error_box);
  EXPECT_LE(error_box->size.width, 320.5f);

  // A document of the machine: picked from the list, its text inserted.
  if (v().version()->docs > 0) {
    auto made =
        share_call("POST", "/api/docs", R"({"title":"Release notes","content":"the notes' text"})");
    ASSERT_TRUE(made.status >= 200 && made.status < 300) << made.status << made.body;
    std::string id = nlohmann::json::parse(made.body).value("id", "");
    ASSERT_FALSE(id.empty()) << made.body;
    ASSERT_TRUE(h->click("compose-doc"));
    ASSERT_TRUE(v().picker_open());
    ASSERT_TRUE(until([&] { return h->find("compose-doc-" + id) != nullptr; }));
    h->type("nothing like it");
    h->draw();
    EXPECT_FALSE(h->find("compose-doc-" + id)) << "the filter leaves it out";
    h->key("ctrl-a");
    h->key("backspace");
    h->type("release");
    h->draw();
    ASSERT_TRUE(h->click("compose-doc-" + id));
    ASSERT_TRUE(until([&] { return !v().picker_open(); }));
    EXPECT_NE(v().text(app).find("the notes' text"), std::string::npos) << v().text(app);
  } else {
    ADD_FAILURE() << "this share offers no documents";
  }

  // Esc keeps the draft for the next card.
  ASSERT_TRUE(h->click("compose-input"));
  h->key("ctrl-a");
  h->key("backspace");
  h->type("keep me");
  ASSERT_TRUE(h->key("escape"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, ComposeEvent::Kind::Close);
  EXPECT_EQ(drafts.load(kKey), "keep me");
  open();
  EXPECT_EQ(v().text(app), "keep me");
}

}  // namespace
}  // namespace desktop::chat
