// The chat view's actions against a recording stand-in of the share, for
// the answers a real agent rarely gives: a refusal because something is
// typed at the computer (Replace and Cancel), a send that failed and is sent
// again, a refusal that puts the text back, a stop refused, a blank Enter,
// the one working tick at a time, and an answer to a question refused for
// what really happened to it.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <mutex>
#include <thread>

#include "desktop/chat/chat_view.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "tests/fakes/recording_share.h"

namespace desktop::chat {
namespace {

using namespace std::chrono_literals;
using qvtest::RecordingShare;
using qvtest::ShareAnswer;
using qvtest::ShareRequest;

boost::asio::awaitable<base::Result<core::ShareClient>> client_at(int port) {
  co_return core::ShareClient{{core::ShareAuth::Kind::Token, "tok"},
                              *core::parse_url("http://127.0.0.1:" + std::to_string(port))};
}

class ChatActions : public ::testing::Test {
 protected:
  void SetUp() override {
    share.on("GET", "/api/chat", {200, R"({"pane":"%1","agent":"claude","sessionId":"s","messages":[
               {"id":"m1","role":"user","blocks":[{"type":"text","text":"hi"}]}]})"});
    ui::kit::init(app);
    auto w = ui::Window::open(app, ui::WindowOptions{});
    ASSERT_TRUE(w.has_value());
    win = *w;
    win->resize({900, 700});
    h = std::make_unique<ui::testing::Harness>(*win);
    // The agents poll asks only while the window is the active one.
    ASSERT_TRUE(h->run_until([&] { return win->is_active(); }, 10s));
  }
  void TearDown() override {
    h.reset();
    if (win) win->close();
  }
  void open() {
    int port = share.port();
    ChatViewOptions o;
    o.live_stream = false;
    o.poll = std::chrono::hours(1);
    view = ChatView::make_agent(
        *win, app, [port](bool) { return client_at(port); }, "%1", std::nullopt, o);
    win->set_root(view);
    h->draw();
    ASSERT_TRUE(until([&] { return v().model().loaded; }));
    ASSERT_TRUE(h->click("chat-input"));
  }
  const ChatView& v() { return view.read(app); }
  std::string box() { return v().input().read(app).text(); }
  bool until(const std::function<bool()>& f) {
    return h->run_until(
        [&] {
          h->draw();
          return f();
        },
        10s);
  }
  std::vector<ShareRequest> sends() {
    std::vector<ShareRequest> out;
    for (auto& r : share.requests())
      if (r.path == "/api/chat/send") out.push_back(r);
    return out;
  }

  RecordingShare share;
  ui::App app;
  ui::Window* win = nullptr;
  ui::Entity<ChatView> view;
  std::unique_ptr<ui::testing::Harness> h;
};

TEST_F(ChatActions, ReplaceAndCancelAfterSomethingIsTypedAtTheComputer) {
  share.on("POST", "/api/chat/send",
           {409, R"({"error":"refused","reason":"busy-input","typed":"half typed"})"});
  share.on("GET", "/api/agents", {200, R"({"panes":[]})"});
  open();
  h->type("hello");
  h->key("enter");
  ASSERT_TRUE(until([&] { return v().pending_replace().has_value(); }));
  EXPECT_TRUE(v().queue().empty()) << "the refused entry leaves the queue";
  EXPECT_EQ(v().pending_replace()->second, "half typed");
  EXPECT_FALSE(v().note().has_value());
  ASSERT_TRUE(h->find("replace-card"));

  // Cancel: the text back in the box.
  ASSERT_TRUE(h->click("keep"));
  EXPECT_EQ(box(), "hello");
  EXPECT_FALSE(v().pending_replace());

  // Replace sends it with force, and newer typing in the box stays.
  h->key("enter");
  ASSERT_TRUE(until([&] { return v().pending_replace().has_value(); }));
  h->type("newer");
  ASSERT_TRUE(h->click("replace"));
  ASSERT_TRUE(until([&] { return sends().size() == 3; }));
  EXPECT_EQ(sends()[2].body, R"({"text":"hello","mode":"send","force":true})");
  EXPECT_EQ(box(), "newer") << "Replace empties the box only for its own text";
}

TEST_F(ChatActions, SendAgainKeepsNewerTypingAndARefusalPutsTheTextBack) {
  share.on("GET", "/api/agents", {200, R"({"panes":[]})"});
  // The refusal waits until the test has seen the box emptied by Enter,
  // or it could already have put the text back.
  auto refuse = std::make_shared<std::atomic<bool>>(false);
  share.route(
      [n = std::make_shared<int>(0), refuse](const ShareRequest& r) -> std::optional<ShareAnswer> {
        if (r.path != "/api/chat/send") return std::nullopt;
        ++*n;
        if (*n == 1) return ShareAnswer{500, "not json"};
        if (*n == 2) return ShareAnswer{200, R"({"delivered":"unknown","working":true})"};
        for (int waited = 0; !*refuse && waited < 2000; ++waited)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ShareAnswer{409, R"({"error":"refused","reason":"gone"})"};
      });
  open();
  h->type("first");
  h->key("enter");
  ASSERT_TRUE(until([&] {
    return !v().queue().empty() && v().queue()[0].state.kind == QueueState::Kind::NotSent;
  }));
  EXPECT_EQ(v().queue()[0].state.reason, "HTTP 500");
  h->draw();
  ASSERT_TRUE(h->find("again-1"));
  h->type("newer");
  ASSERT_TRUE(h->click("again-1"));
  ASSERT_EQ(v().queue().size(), 1u) << "the failed entry goes before the new one is queued";
  EXPECT_EQ(v().queue()[0].local_id, 2u);
  EXPECT_EQ(box(), "newer") << "Send again empties the box only for its own text";
  ASSERT_TRUE(until([&] { return v().queue()[0].state.kind == QueueState::Kind::Queued; }));
  ASSERT_TRUE(h->click("dismiss-2"));
  EXPECT_TRUE(v().queue().empty());

  // A refusal puts the text back into an empty box, with the reason.
  h->key("ctrl-a");
  h->key("backspace");
  h->type("third");
  h->key("enter");
  EXPECT_EQ(box(), "");
  refuse->store(true);
  ASSERT_TRUE(until([&] { return v().note().has_value(); }));
  EXPECT_EQ(*v().note(), "The pane is gone.");
  EXPECT_EQ(box(), "third");
  EXPECT_TRUE(v().queue().empty());

  // Enter with blanks only empties the box and sends nothing.
  size_t sent = sends().size();
  h->key("ctrl-a");
  h->type("   ");
  h->key("enter");
  EXPECT_EQ(box(), "");
  h->run_for(100ms);
  EXPECT_EQ(sends().size(), sent);
}

TEST_F(ChatActions, AStopRefusedSaysWhyAndOneTickWaitsAtATime) {
  share.on("GET", "/api/agents",
           {200, R"({"panes":[{"id":"%1","agent":"claude","state":"working","since":1}]})"});
  share.on("POST", "/api/chat/stop", {409, R"({"reason":"no-agent"})"});
  open();
  ASSERT_TRUE(until([&] { return v().agent() && v().agent()->state == "working"; }));
  // Many frames while it works: one tick waits at a time.
  for (int i = 0; i < 20; ++i) {
    view.update(app, [](ChatView&, ChatView::Cx& cx) { cx.notify(); });
    h->draw();
  }
  EXPECT_EQ(v().ticks_started(), 1u);
  ASSERT_TRUE(until([&] { return v().ticks_started() >= 2; })) << "a second later, the next";
  ASSERT_TRUE(h->find("stop"));
  ASSERT_TRUE(h->click("stop"));
  // The stop is out, or the stand-in's refusal is already in.
  EXPECT_TRUE(v().busy() || v().note().has_value());
  ASSERT_TRUE(until([&] { return !v().busy(); }));
  EXPECT_EQ(v().note().value_or(""), "Could not stop it: No agent runs in this pane now.");
}

TEST_F(ChatActions, ARefusedAnswerSaysWhatHappenedToTheQuestion) {
  share.on("GET", "/api/agents", {200, R"({"panes":[{"id":"%1","agent":"codex","state":"waiting",
             "since":1,"prompt":{"id":"p1","kind":"permission","title":"Run it?",
             "question":"Would you like to run the following command?",
             "options":[{"label":"Yes, proceed","keys":["y"]},{"label":"No","keys":["Escape"]}]}}]})"});
  struct Case {
    int status;
    std::string body, note;
  } cases[] = {
      // Nobody answered it: the screen shows another question now, which is named.
      {422, R"({"error":"stale","question":"Allow execution of: 'rm, npm'?"})",
       "The screen shows another question now: \u201cAllow execution of: 'rm, npm'?\u201d"},
      {422, R"({"error":"stale"})", "The screen shows another question now."},
      {409, R"({"error":"answered","reason":"answered-phone"})",
       "It was already answered from another device."},
      {409, R"({"error":"answered","reason":"answered-desk"})",
       "It was already answered at the computer."},
      {409, R"({"error":"stale"})", "It was already answered at the computer."},
      {502, R"({"error":"typing failed"})", "typing failed"},
  };
  auto refusal = std::make_shared<ShareAnswer>();
  auto mu = std::make_shared<std::mutex>();
  share.route([refusal, mu](const ShareRequest& r) -> std::optional<ShareAnswer> {
    if (r.path != "/api/prompts/p1/answer") return std::nullopt;
    std::lock_guard lock(*mu);
    return *refusal;
  });
  open();
  ASSERT_TRUE(until([&] { return v().agent() && v().agent()->prompt.has_value(); }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    {
      std::lock_guard lock(*mu);
      *refusal = ShareAnswer{c.status, c.body};
    }
    ASSERT_TRUE(until([&] { return !v().busy() && h->find("opt-p1-0"); }));
    ASSERT_TRUE(h->click("opt-p1-0"));
    ASSERT_TRUE(until([&] { return !v().busy() && v().note().value_or("") == c.note; }))
        << v().note().value_or("(no note)");
    EXPECT_TRUE(v().agent()->prompt.has_value()) << "the question stays shown";
  }
}

}  // namespace
}  // namespace desktop::chat
