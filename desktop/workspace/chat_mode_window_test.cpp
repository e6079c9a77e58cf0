// Chat mode of a pane, end to end, headless, against a real share on a
// private tmux with the stand-in Claude: Ctrl+Alt+Shift+J turns the pane
// into its agent's conversation, the action again returns the terminal, and
// the chat's "Open terminal" request returns it too.
#include <gtest/gtest.h>

#include "desktop/chat/compose_rules.h"
#include "desktop/workspace/window_fixture.h"

namespace desktop::workspace {
namespace {

using namespace window_testing;
using namespace std::chrono_literals;
namespace ws = theme::workspace;

struct ChatModeTest : WindowTest {
  std::unique_ptr<qv::testing::ShareProcess> share;
  std::optional<base::testing::ScopedEnv> home;
  void TearDown() override { close_window(); }
  const TermPane& pane0() { return tab0()->panes[0]; }
};

TEST_F(ChatModeTest, APaneTurnsIntoItsAgentsChatAndBack) {
  share = start_share();
  ASSERT_GT(share->port, 0);
  home.emplace("QUORVEL_HOME", share->home.path());
  open_window();
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  ui::testing::SavePngOnFailure png(*h, "chat-mode");

  // The stand-in Claude in a window of the session, with a turn of its own.
  std::string config = share->user_home / "claude-config";
  ASSERT_TRUE(base::make_dirs(config, 0700));
  std::string agent =
      share->tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", "agent", "-c",
                   share->user_home.path(), "-t", "=main:",
                   "exec env QV_BIN=" + base::testing::program("qv-dev") +
                       " QUORVEL_HOME=" + share->home.path() + " CLAUDE_CONFIG_DIR=" + config +
                       " FAKE_CLAUDE_SESSION=11111111-2222-3333-4444-555555555555 " +
                       base::testing::program("fakes/claude")});
  while (!agent.empty() && agent.back() == '\n') agent.pop_back();
  ASSERT_TRUE(agent.starts_with("%")) << agent;
  ASSERT_TRUE(until([&] {
    std::string shown = share->tmux({"capture-pane", "-p", "-t", agent});
    return shown.find("\u276f") != std::string::npos;
  }));
  share->tmux({"send-keys", "-t", agent, "-l", "--", "edit"});
  share->tmux({"send-keys", "-t", agent, "Enter"});

  // Ctrl+Alt+Shift+J: the pane shows the agent's conversation.
  auto chat_shows = [&](const std::string& text) {
    if (!pane0().chat) return false;
    for (const auto& m : pane0().chat->read(app).model().messages)
      for (const auto& b : m.blocks)
        if (b.type == "text" && b.text == text) return true;
    return false;
  };
  ASSERT_TRUE(until(
      [&] {
        if (!pane0().chat) h->key("ctrl-alt-shift-j");
        return chat_shows("echo: edit");
      },
      90s))
      << share->log();
  EXPECT_EQ(pane0().chat->read(app).pane(), agent);
  EXPECT_TRUE(until([&] { return pane0().chat->read(app).streaming(); }))
      << "a share with the stream is followed over it";
  EXPECT_TRUE(h->find("chat-scroll-" + agent));
  EXPECT_EQ(w().chat_mode.size(), 1u);

  // The action again: the terminal is back, and the key leaves the set.
  ASSERT_TRUE(h->dispatch(ws::ToggleChat{}));
  EXPECT_FALSE(pane0().chat);
  EXPECT_TRUE(w().chat_mode.empty());
  EXPECT_FALSE(h->find("chat-scroll-" + agent));

  // The chat's "Open terminal" returns the pane too.
  ASSERT_TRUE(h->dispatch(ws::ToggleChat{}));
  ASSERT_TRUE(until([&] { return pane0().chat.has_value(); }));
  pane0().chat->update(
      app, [](chat::ChatView&, chat::ChatView::Cx& cx) { cx.emit(chat::OpenTerminal{}); });
  ASSERT_TRUE(until([&] { return !pane0().chat; }));
  EXPECT_TRUE(w().chat_mode.empty());
}

// Ctrl+Shift+K: the compose card for the pane; two lines sent with
// Ctrl+Enter reach the agent as one message (lines joined by ESC CR, then
// Enter), and Esc keeps the draft for the next card (in the temporary
// home's desktop folder).
TEST_F(ChatModeTest, TheComposeCardTypesIntoThePane) {
  share = start_share();
  ASSERT_GT(share->port, 0);
  home.emplace("QUORVEL_HOME", share->home.path());
  open_window();
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  ui::testing::SavePngOnFailure png(*h, "compose-card");
  // The stand-in Claude in the pane's own window.
  std::string config = share->user_home / "claude-config";
  ASSERT_TRUE(base::make_dirs(config, 0700));
  std::string typed = share->user_home / "typed.txt";
  std::string agent = share->tmux({"display-message", "-p", "-t", "=main:", "#{pane_id}"});
  while (!agent.empty() && agent.back() == '\n') agent.pop_back();
  share->tmux({"respawn-pane", "-k", "-t", agent,
               "exec env QV_BIN=" + base::testing::program("qv-dev") +
                   " QUORVEL_HOME=" + share->home.path() + " CLAUDE_CONFIG_DIR=" + config +
                   " FAKE_CLAUDE_TYPED=" + typed + " " + base::testing::program("fakes/claude")});
  ASSERT_TRUE(until([&] {
    std::string shown = share->tmux({"capture-pane", "-p", "-t", agent});
    return shown.find("\u276f") != std::string::npos;
  }));

  ASSERT_TRUE(h->key("ctrl-shift-k"));
  ASSERT_TRUE(w().compose_card.has_value());
  h->draw();
  ASSERT_TRUE(h->find("compose"));
  h->type("[qv] one");
  h->key("enter");
  h->type("two");
  ASSERT_TRUE(h->key("ctrl-enter"));
  EXPECT_FALSE(w().compose_card) << "a send removes the card";
  ASSERT_TRUE(until([&] {
    return base::read_file(typed).value_or("").find("[qv] one\ntwo\n") != std::string::npos;
  })) << base::read_file(typed).value_or("")
      << share->tmux({"capture-pane", "-p", "-t", agent});

  // Esc keeps the draft; the next card opens with it.
  ASSERT_TRUE(h->key("ctrl-shift-k"));
  ASSERT_TRUE(w().compose_card.has_value());
  h->type("kept for later");
  ASSERT_TRUE(h->key("escape"));
  EXPECT_FALSE(w().compose_card);
  ASSERT_TRUE(h->key("ctrl-shift-k"));
  ASSERT_TRUE(w().compose_card.has_value());
  EXPECT_EQ(w().compose_card->view.read(app).text(app), "kept for later");
  ASSERT_TRUE(h->key("escape"));
}

// The card belongs to one pane: opened again for it, it only takes the
// keyboard; opened for another pane, the first closes with its text kept as
// its draft; its title names the machine, the session and the window; a
// card closed while another tab shows leaves the keyboard there; a send
// whose pane has gone types nothing and still closes the card.
TEST_F(ChatModeTest, TheComposeCardBelongsToOnePane) {
  share = start_share();
  ASSERT_GT(share->port, 0);
  home.emplace("QUORVEL_HOME", share->home.path());
  open_window();
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  ui::testing::SavePngOnFailure png(*h, "compose-one-pane");
  update([](Workspace& x, Workspace::Cx& c) { x.split_pane(false, std::nullopt, c); });
  const records::WindowInfo* active = nullptr;
  ASSERT_TRUE(until([&] {
    if (tab0()->panes.size() != 2 || tab0()->panes[1].windows.empty()) return false;
    for (const auto& win : pane0().windows)
      if (win.active) active = &win;
    return active != nullptr;
  })) << share->log();
  const std::string window_name = active->name;
  const std::string key = compose_draft_key(LocalTarget{}, "main", active->index);
  chat::compose_drafts().save(key, "");
  const uint32_t a = tab0()->panes[0].id, b = tab0()->panes[1].id;

  update([&](Workspace& x, Workspace::Cx& c) { x.open_compose(c, std::nullopt, a); });
  ASSERT_TRUE(w().compose_card.has_value());
  EXPECT_EQ(w().compose_card->pane, a);
  h->draw();
  EXPECT_NE(h->text_of("compose-title")
                .find(w().this_machine_name() + " \u00b7 main \u00b7 " + window_name),
            std::string::npos)
      << h->text_of("compose-title");
  h->type("for a");
  const auto first = w().compose_card->view.id();

  // Again for the same pane (or for none): the same card, with its text.
  window->focus(tab0()->panes[1].terminal.read(app).focus_handle);
  update([&](Workspace& x, Workspace::Cx& c) { x.open_compose(c); });
  ASSERT_TRUE(w().compose_card.has_value());
  EXPECT_EQ(w().compose_card->view.id(), first);
  EXPECT_EQ(w().compose_card->view.read(app).text(app), "for a");
  EXPECT_TRUE(
      w().compose_card->view.read(app).input().read(app).focus_handle().is_focused(*window));

  // For the other pane: a new card; the first one's text is the draft.
  update([&](Workspace& x, Workspace::Cx& c) { x.open_compose(c, std::nullopt, b); });
  ASSERT_TRUE(w().compose_card.has_value());
  EXPECT_EQ(w().compose_card->pane, b);
  EXPECT_NE(w().compose_card->view.id(), first);
  EXPECT_EQ(chat::compose_drafts().load(key), "for a");
  EXPECT_EQ(w().compose_card->view.read(app).text(app), "for a") << "one window, one draft";

  // Closed while a shell's tab shows: the shell keeps the keyboard.
  update([](Workspace& x, Workspace::Cx& c) { x.new_shell(c); });
  ASSERT_TRUE(until([&] { return w().tabs.size() == 2 && w().active == 1; }));
  const auto& shell = w().tabs[1].panes[0].terminal;
  window->focus(shell.read(app).focus_handle);
  w().compose_card->view.update(app,
                                [](chat::ComposeView& v, chat::ComposeView::Cx& c) { v.close(c); });
  ASSERT_TRUE(until([&] { return !w().compose_card; }));
  EXPECT_TRUE(shell.read(app).focus_handle.is_focused(*window));

  // A send for a pane closed meanwhile types nothing and closes the card.
  update([](Workspace& x, Workspace::Cx& c) { x.activate_tab(0, c); });
  update([&](Workspace& x, Workspace::Cx& c) { x.open_compose(c, std::nullopt, b); });
  ASSERT_TRUE(w().compose_card.has_value());
  h->type(" and gone");
  update([&](Workspace& x, Workspace::Cx& c) { x.close_pane(b, c); });
  ASSERT_TRUE(until([&] { return tab0()->panes.size() == 1; }));
  w().compose_card->view.update(
      app, [](chat::ComposeView& v, chat::ComposeView::Cx& c) { v.send(true, c); });
  ASSERT_TRUE(until([&] { return !w().compose_card; }));
  EXPECT_EQ(chat::compose_drafts().load(key), "") << "a send removes the draft";
  EXPECT_EQ(screen(a).find("and gone"), std::string::npos) << screen(a);
}

}  // namespace
}  // namespace desktop::workspace
