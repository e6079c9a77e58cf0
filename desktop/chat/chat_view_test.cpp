// The chat view end to end, headless, against a real share (temporary home,
// private tmux) with the stand-in Claude: its conversation with a tool card
// and a numbered diff, a message sent with Enter reaching the agent and
// leaving the queue once the conversation shows it, a question answered
// from its card, Stop, the stream down and back, the page poll of a share
// without the stream, and "Open terminal".
#include "desktop/chat/chat_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>

#include "base/fs.h"
#include "desktop/core/net/log.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "tests/chat_share.h"

namespace desktop::chat {
namespace {

using namespace std::chrono_literals;

boost::asio::awaitable<base::Result<core::ShareClient>> client_at(int port) {
  if (port <= 0) co_return std::unexpected(base::Error("qv is not running"));
  co_return core::ShareClient{{core::ShareAuth::Kind::Token, qv::testing::kChatToken},
                              *core::parse_url("http://127.0.0.1:" + std::to_string(port))};
}

struct Holder {
  ui::Entity<ChatView> view;
  int* opened;
  ui::Subscription sub;
  ui::AnyElement render(ui::Window& w, ui::Context<Holder>&) {
    return ui::div().id("holder").size_full().child(w.render_view(view));
  }
};

class ChatViewTest : public qv::testing::ChatShare {
 protected:
  void SetUp() override {
    ChatShare::SetUp();
    port->store(share.port);
    ui::kit::init(app);
    core::set_log_sink([this](core::LogLevel, std::string_view, std::string_view text) {
      std::lock_guard lock(log_mu);
      logged += std::string(text) + "\n";
    });
  }
  void TearDown() override {
    h.reset();
    if (win) win->close();
    core::set_log_sink(nullptr);
  }

  ShareConnector connector() {
    auto p = port;
    return [p](bool) { return client_at(p->load()); };
  }

  // A stand-in Claude that notes the "[qv] " lines typed to it.
  std::string startTypedClaude() {
    std::string cmd = claudeCommand(newSession());
    cmd.replace(cmd.find("exec env") + 8, 0, " FAKE_CLAUDE_TYPED=" + typed_file());
    std::string pane = window(cmd);
    EXPECT_TRUE(qv::testing::eventually([&] {
      qv::testing::json p =
          qv::testing::servedPane(qv::testing::jsonOf(call("GET", "/api/agents")), pane, nullptr);
      return p.is_object() && p["agent"] == "claude" && p["state"] == "idle";
    })) << share.log();
    return pane;
  }
  std::string typed_file() const { return share.user_home / "typed.txt"; }
  std::string typed() const { return base::read_file(typed_file()).value_or(""); }

  void open_window() {
    auto w = ui::Window::open(app, ui::WindowOptions{});
    ASSERT_TRUE(w.has_value());
    win = *w;
    win->resize({1000, 700});
  }
  ui::Entity<ChatView> make(const std::string& pane, bool stream) {
    ChatViewOptions o;
    o.backoff_scale = 0.2;
    o.live_stream = stream;
    return ChatView::make_agent(*win, app, connector(), pane, std::nullopt, o);
  }
  void show(ui::Entity<ChatView> v) {
    view = v;
    holder = app.make<Holder>([&](ui::Context<Holder>& cx) {
      Holder hd{v, &opened, {}};
      hd.sub = cx.subscribe<OpenTerminal>(
          v, [](Holder& self, const OpenTerminal&, ui::Context<Holder>&) { ++*self.opened; });
      return hd;
    });
    win->set_root(holder);
    if (!h) h = std::make_unique<ui::testing::Harness>(*win);
    h->draw();
  }
  const ChatView& v() { return view.read(app); }
  bool until(const std::function<bool()>& f, std::chrono::milliseconds limit = 60s) {
    return h->run_until(
        [&] {
          h->draw();
          return f();
        },
        limit);
  }
  std::string state_text() {
    h->draw();
    auto* e = h->find("chat-state");
    if (!e || e->children.empty()) return "";
    auto* t = dynamic_cast<ui::TextElement*>(e->children[0].get());
    return t ? t->text() : "";
  }
  bool has_text_block(const std::string& text) {
    for (const auto& m : v().model().messages)
      for (const auto& b : m.blocks)
        if (b.type == "text" && b.text.find(text) != std::string::npos) return true;
    return false;
  }

  ui::App app;
  ui::Window* win = nullptr;
  ui::Entity<ChatView> view;
  ui::Entity<Holder> holder;
  int opened = 0;
  std::unique_ptr<ui::testing::Harness> h;
  std::shared_ptr<std::atomic<int>> port = std::make_shared<std::atomic<int>>(0);
  std::mutex log_mu;
  std::string logged;
};

TEST_F(ChatViewTest, FollowsSendsAnswersAndStopsAnAgentOverTheStream) {
  std::string pane = startTypedClaude();
  // A turn with an edit: a tool call, its result and its diff.
  typeKeys(pane, "edit");
  ASSERT_TRUE(qv::testing::eventually([&] { return boxEmpty(pane); }));

  // The window: a pane in chat.
  open_window();
  show(make(pane, true));
  ui::testing::SavePngOnFailure png(*h, "chat-view");

  // Its conversation: the tool card with the numbered diff, then the answer.
  ASSERT_TRUE(until([&] { return has_text_block("echo: edit"); })) << share.log();
  EXPECT_EQ(v().load_state().kind, LoadState::Kind::Live);
  std::string card, summary;
  for (const auto& m : v().model().messages)
    for (const auto& b : m.blocks)
      if (b.type == "tool_call") {
        card = "call:" + m.id + ":" + b.callId;
        summary = b.summary;
      }
  ASSERT_FALSE(card.empty());
  ASSERT_TRUE(h->find(card)) << "the tool card's header";
  // Its hover text is the summary in full, which the header may cut.
  EXPECT_FALSE(summary.empty());
  EXPECT_EQ(h->tooltip_of(card), summary);
  ASSERT_TRUE(h->find("diff"));
  // Hunk at old 10, new 12: the rows are numbered 12, 11, 13, 14.
  std::vector<std::string> numbers;
  for (auto& row : h->find("diff")->children) {
    auto* cell = row->children.empty() ? nullptr : row->children[0].get();
    if (cell && !cell->children.empty())
      if (auto* t = dynamic_cast<ui::TextElement*>(cell->children[0].get()))
        numbers.push_back(t->text());
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"12", "11", "13", "14"}));
  // Opening the card shows its input.
  ASSERT_TRUE(h->click(card));
  h->draw();
  EXPECT_GT(h->find(card)->bounds.size.width, 0);

  // A message sent with Enter reaches the agent and leaves the queue once
  // the conversation shows it.
  ASSERT_TRUE(h->click("chat-input"));
  h->type("[qv] hello from the chat");
  ASSERT_TRUE(h->key("enter"));
  EXPECT_EQ(v().input().read(app).text(), "") << "the box is emptied";
  ASSERT_EQ(v().queue().size(), 1u);
  EXPECT_EQ(v().queue()[0].text, "[qv] hello from the chat");
  h->draw();
  ASSERT_TRUE(h->find("queued-" + std::to_string(v().queue()[0].local_id)))
      << "a dashed bubble while it waits";
  ASSERT_TRUE(until([&] {
    return typed().find("[qv] hello from the chat\n") != std::string::npos;
  })) << typed();
  ASSERT_TRUE(until([&] { return v().queue().empty(); }));
  ASSERT_TRUE(until([&] { return has_text_block("echo: [qv] hello from the chat"); }));

  // The user's bubble stands at the right, no wider than the bubble width.
  std::string bubble;
  for (const auto& m : v().model().messages)
    if (m.role == "user" && !m.blocks.empty() && m.blocks[0].text == "[qv] hello from the chat")
      bubble = "bubble-" + m.id;
  ASSERT_FALSE(bubble.empty());
  h->draw();
  ASSERT_TRUE(h->find(bubble));
  ui::Bounds b = h->find(bubble)->bounds;
  ui::Bounds scroll = h->find("chat-scroll-" + pane)->bounds;
  EXPECT_LE(b.size.width, 620);
  EXPECT_NEAR(b.right(), scroll.right() - 16, 20) << "at the column's right";
  EXPECT_GT(b.left(), scroll.left() + scroll.size.width / 2);
  std::string png_path = h->save_png("chat-view-conversation");
  EXPECT_TRUE(std::filesystem::exists(png_path));

  // A question: its card, and an option answers it.
  ASSERT_TRUE(boxEmpty(pane) || qv::testing::eventually([&] { return boxEmpty(pane); }));
  h->type("ask");
  ASSERT_TRUE(h->key("enter"));
  ASSERT_TRUE(until([&] { return v().agent() && v().agent()->prompt; }))
      << call("GET", "/api/agents").body;
  std::string option = "opt-" + v().agent()->prompt->id + "-0";
  ASSERT_TRUE(h->find("question"));
  ASSERT_TRUE(h->find(option));
  h->type("x");
  EXPECT_TRUE(h->key("enter"));
  EXPECT_EQ(v().note().value_or(""), "Answer the question above first.");
  EXPECT_EQ(v().input().read(app).text(), "x") << "the text stays in the box";
  h->key("backspace");
  ASSERT_TRUE(h->click(option));
  ASSERT_TRUE(until([&] { return !v().busy() && (!v().agent() || !v().agent()->prompt); }))
      << v().note().value_or("");
  ASSERT_TRUE(until([&] { return !h->find("question"); }));

  // Stop: a turn that works until stopped.
  ASSERT_TRUE(until([&] { return has_text_block("echo: ask: 1"); }));
  ASSERT_TRUE(until([&] { return v().agent() && v().agent()->state != "waiting"; }));
  share.tmux({"send-keys", "-t", pane, "C-u"});
  ASSERT_TRUE(qv::testing::eventually([&] { return boxEmpty(pane); }));
  h->type("work");
  ASSERT_TRUE(h->key("enter"));
  ASSERT_TRUE(until([&] { return v().agent() && v().agent()->state == "working"; }))
      << call("GET", "/api/agents").body;
  ASSERT_TRUE(until([&] { return h->find("stop") != nullptr; }));
  EXPECT_TRUE(state_text().starts_with("Working")) << state_text();
  ASSERT_TRUE(h->click("stop"));
  ASSERT_TRUE(until([&] { return v().agent() && v().agent()->state != "working"; }))
      << call("GET", "/api/agents").body << v().note().value_or("");
  EXPECT_FALSE(v().note().has_value()) << *v().note();
  // One working tick at a time: far fewer than the frames drawn.
  EXPECT_LE(v().ticks_started(), win->frame_count());

  // The share stopped: "Reconnecting…", and the chat comes back with it.
  share.stop();
  ASSERT_TRUE(until([&] { return state_text() == "Reconnecting\u2026"; })) << state_text();
  // While no share answers, each failed attempt is logged without the
  // credential.
  port->store(0);
  ASSERT_TRUE(until([&] {
    std::lock_guard lock(log_mu);
    return logged.find("chat stream: ") != std::string::npos;
  }));
  share.restart();
  ASSERT_GT(share.port, 0);
  share.recordForHooks(qv::testing::kChatToken);
  port->store(share.port);
  ASSERT_TRUE(until([&] { return v().load_state().kind == LoadState::Kind::Live; }, 90s))
      << state_text() << "\n"
      << logged;
  // The new share learns the conversation from the agent's next hooks.
  typeKeys(pane, "[qv] after the restart");
  ASSERT_TRUE(until([&] { return has_text_block("echo: [qv] after the restart"); }, 90s))
      << share.log();
  {
    std::lock_guard lock(log_mu);
    EXPECT_NE(logged.find("chat stream: "), std::string::npos) << logged << v().rounds();
    EXPECT_EQ(logged.find(qv::testing::kChatToken), std::string::npos) << "never the credential";
  }
}

TEST_F(ChatViewTest, APollFollowsAShareWithoutTheStreamAndOpenTerminalLeavesTheChat) {
  std::string pane = startTypedClaude();
  typeKeys(pane, "[qv] polled");
  ASSERT_TRUE(qv::testing::eventually([&] { return boxEmpty(pane); }));
  open_window();
  show(make(pane, false));
  ui::testing::SavePngOnFailure png(*h, "chat-view-poll");
  ASSERT_TRUE(until([&] { return has_text_block("echo: [qv] polled"); })) << share.log();
  EXPECT_EQ(v().load_state().kind, LoadState::Kind::Loaded);
  EXPECT_FALSE(v().streaming());
  uint64_t rounds = v().rounds();
  ASSERT_TRUE(until([&] { return v().rounds() >= rounds + 2; }, 10s)) << "it polls on";

  // A pane where no agent runs: the empty state, and "Open terminal".
  std::string shell = window("exec sleep 1000");
  show(make(shell, false));
  ASSERT_TRUE(until([&] { return h->find("open-term") != nullptr; })) << share.log();
  ASSERT_TRUE(h->click("open-term"));
  EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace desktop::chat
