// Chat mode of a pane, end to end, headless, against a real share on a
// private tmux with the stand-in Claude: Ctrl+Alt+Shift+J turns the pane
// into its agent's conversation, the action again returns the terminal, and
// the chat's "Open terminal" request returns it too; panes follow their
// agents into chat and out; a share without the chat stream is polled.
#include <gtest/gtest.h>

#include "desktop/chat/chat_view.h"
#include "desktop/chat/compose_rules.h"
#include "desktop/chat/compose_view.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/theme/palette.h"
#include "desktop/workspace/known_machines.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/strip_view.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/window_chat.h"
#include "desktop/workspace/window_compose.h"
#include "desktop/workspace/window_fixture.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace_testing.h"
#include "tests/share_forward.h"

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

  // A window on a fresh share (in tmux's own look with `classic`), once its
  // first pane is there.
  void open_on_share(bool classic = false) {
    share = start_share();
    ASSERT_GT(share->port, 0);
    home.emplace("QUORVEL_HOME", share->home.path());
    if (classic) start_classic();
    open_window();
    ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  }

  // The stand-in Claude's command line, its conversation named.
  std::string claude(const std::string& conversation) {
    std::string config = share->user_home / "claude-config";
    EXPECT_TRUE(base::make_dirs(config, 0700));
    return "exec env QV_BIN=" + base::testing::program("qv-dev") +
           " QUORVEL_HOME=" + share->home.path() + " CLAUDE_CONFIG_DIR=" + config +
           " FAKE_CLAUDE_SESSION=" + conversation + " " + base::testing::program("fakes/claude");
  }
  // Until the stand-in in `pane` draws its prompt, then a turn of `word`.
  void take_turn(const std::string& pane, const std::string& word) {
    EXPECT_TRUE(until([&] {
      return share->tmux({"capture-pane", "-p", "-t", pane}).find("\u276f") != std::string::npos;
    }));
    share->tmux({"send-keys", "-t", pane, "-l", "--", word});
    share->tmux({"send-keys", "-t", pane, "Enter"});
  }
  // The stand-in in a new window of the session with a turn of `word`; its
  // tmux pane id.
  std::string start_agent(const std::string& name, const std::string& conversation,
                          const std::string& word) {
    std::string pane = share->tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", name, "-c",
                                    share->user_home.path(), "-t", "=main:", claude(conversation)});
    while (!pane.empty() && pane.back() == '\n') pane.pop_back();
    EXPECT_TRUE(pane.starts_with("%")) << pane;
    take_turn(pane, word);
    return pane;
  }
  std::string window_of(const std::string& pane) {
    std::string index = share->tmux({"display-message", "-p", "-t", pane, "#{window_index}"});
    while (!index.empty() && index.back() == '\n') index.pop_back();
    return index;
  }
  // The pane's own view of the session shows that window.
  void show_window(const TermPane& pane, const std::string& index) {
    share->tmux({"select-window", "-t", "=main__" + pane.client_name + ":" + index});
  }
  const TermPane* pane_by_id(uint32_t id) {
    for (const auto& p : tab0()->panes)
      if (p.id == id) return &p;
    return nullptr;
  }
  // The agent whose chat the pane shows, "" while it shows its terminal.
  std::string chat_of(uint32_t id) {
    const TermPane* p = pane_by_id(id);
    return p && p->chat ? p->chat->read(app).pane() : std::string();
  }
  bool shows_text(uint32_t id, const std::string& text) {
    const TermPane* p = pane_by_id(id);
    if (!p || !p->chat) return false;
    for (const auto& m : p->chat->read(app).model().messages)
      for (const auto& b : m.blocks)
        if (b.type == "text" && b.text == text) return true;
    return false;
  }
};

TEST_F(ChatModeTest, APaneTurnsIntoItsAgentsChatAndBack) {
  ASSERT_NO_FATAL_FAILURE(open_on_share());
  ui::testing::SavePngOnFailure png(*h, "chat-mode");

  // The stand-in Claude in a window of the session, with a turn of its own.
  std::string agent = start_agent("agent", "11111111-2222-3333-4444-555555555555", "edit");
  ASSERT_TRUE(agent.starts_with("%")) << agent;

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
  EXPECT_EQ(WorkspaceProbe::chat(w()).shown().size(), 1u);
  // The bar's switch shows "Chat"; a session of one agent has no picker.
  std::string id = std::to_string(pane0().id);
  ASSERT_TRUE(until([&] { return h->find("pane-to-chat-" + id) != nullptr; })) << share->log();
  EXPECT_TRUE(h->shows("pane-to-chat-" + id, theme::app_palette(app).selection));
  EXPECT_FALSE(h->find("pane-chat-agent-" + id + "-" + agent));

  // The action again: the terminal is back, and the key leaves the set.
  ASSERT_TRUE(h->dispatch(ws::ToggleChat{}));
  EXPECT_FALSE(pane0().chat);
  EXPECT_TRUE(WorkspaceProbe::chat(w()).shown().empty());
  EXPECT_FALSE(h->find("chat-scroll-" + agent));

  // The chat's "Open terminal" returns the pane too.
  ASSERT_TRUE(h->dispatch(ws::ToggleChat{}));
  ASSERT_TRUE(until([&] { return pane0().chat.has_value(); }));
  pane0().chat->update(
      app, [](chat::ChatView&, chat::ChatView::Cx& cx) { cx.emit(chat::OpenTerminal{}); });
  ASSERT_TRUE(until([&] { return !pane0().chat; }));
  EXPECT_TRUE(WorkspaceProbe::chat(w()).shown().empty());
}

// The pane bar of a session with agents, in tmux's own look: its
// Terminal/Chat switch turns the pane into the chat and back (the side
// shown does nothing), and while chat shows, one button per agent picks
// whose conversation it is; the pick stays the pane's agent.
TEST_F(ChatModeTest, ThePaneBarSwitchesToChatAndPicksTheAgent) {
  ASSERT_NO_FATAL_FAILURE(open_on_share(true));
  ui::testing::SavePngOnFailure png(*h, "chat-mode-pane-bar");
  uint32_t id = tab0()->panes[0].id;
  std::string bar = "pane-bar-" + std::to_string(id);
  h->draw();
  EXPECT_FALSE(h->find(bar)) << "one pane, tmux's look and no agent: no bar";

  // Two stand-in Claudes in windows of the session, each with a turn.
  std::string one = start_agent("one", "11111111-2222-3333-4444-555555555555", "first");
  std::string two = start_agent("two", "66666666-7777-8888-9999-000000000000", "second");
  ASSERT_TRUE(one.starts_with("%") && two.starts_with("%")) << one << " " << two;
  ASSERT_TRUE(until([&] { return session_agents(w(), pane0()).size() == 2; }, 90s)) << share->log();

  // The bar shows for the agents, with the switch and without UI mode's
  // window strip and split buttons.
  std::string to_term = "pane-to-term-" + std::to_string(id);
  std::string to_chat = "pane-to-chat-" + std::to_string(id);
  auto pick = [&](const std::string& agent) {
    return "pane-chat-agent-" + std::to_string(id) + "-" + agent;
  };
  ASSERT_TRUE(until([&] { return h->find(to_chat) != nullptr; }));
  EXPECT_FLOAT_EQ(h->bounds_of(bar)->size.height, 30);
  EXPECT_FALSE(h->find("pane-windows-" + std::to_string(id)));
  EXPECT_FALSE(h->find("pane-split-right-" + std::to_string(id)));
  EXPECT_EQ(h->text_of(to_term), "Terminal");
  EXPECT_EQ(h->text_of(to_chat), "Chat");
  EXPECT_EQ(h->tooltip_of("pane-chat-switch-" + std::to_string(id)),
            "The agent as a terminal, or as chat (Ctrl+Alt+Shift+J)");
  EXPECT_FALSE(h->find(pick(one))) << "no picker while the terminal shows";

  // "Terminal" is the side shown: nothing happens.
  ASSERT_TRUE(h->click(to_term));
  h->run_for(300ms);
  EXPECT_FALSE(pane0().chat);
  EXPECT_TRUE(WorkspaceProbe::chat(w()).shown().empty());

  // "Chat": the pane shows an agent's conversation, and a button per agent.
  auto shows = [&](const std::string& agent, const std::string& text) {
    if (!pane0().chat || pane0().chat->read(app).pane() != agent) return false;
    for (const auto& m : pane0().chat->read(app).model().messages)
      for (const auto& b : m.blocks)
        if (b.type == "text" && b.text == text) return true;
    return false;
  };
  ASSERT_TRUE(h->click(to_chat));
  ASSERT_TRUE(until([&] { return pane0().chat.has_value(); })) << share->log();
  std::string first = pane0().chat->read(app).pane();
  std::string other = first == one ? two : one;
  ASSERT_TRUE(first == one || first == two) << first;
  ASSERT_TRUE(until([&] { return h->find(pick(one)) && h->find(pick(two)); }));
  EXPECT_EQ(h->text_of(pick(one)).rfind("claude ", 0), 0u) << h->text_of(pick(one));
  EXPECT_TRUE(h->shows(pick(first), theme::app_palette(app).selection));
  // "Chat" is shown now: a second click changes nothing.
  ASSERT_TRUE(h->click(to_chat));
  h->run_for(300ms);
  // Read through chat_of: a chat that went would fail the check, not crash it.
  EXPECT_EQ(chat_of(id), first);

  // The other agent's button: its conversation, in the same pane; the
  // first one's key stays.
  ASSERT_TRUE(h->click(pick(other)));
  ASSERT_TRUE(
      until([&] { return shows(other, other == one ? "echo: first" : "echo: second"); }, 60s))
      << share->log();
  EXPECT_EQ(WorkspaceProbe::chat(w()).shown().size(), 2u);
  EXPECT_EQ(tab0()->panes.size(), 1u);

  // "Terminal" returns the pane; "Chat" again shows the agent picked.
  ASSERT_TRUE(h->click(to_term));
  ASSERT_TRUE(until([&] { return !pane0().chat; }));
  EXPECT_FALSE(h->find(pick(one)));
  ASSERT_TRUE(h->click(to_chat));
  ASSERT_TRUE(until([&] { return pane0().chat.has_value(); }));
  EXPECT_EQ(pane0().chat->read(app).pane(), other);

  // The working dot: while the window the pane shows has its agent at
  // work, and gone when the turn is stopped.
  std::string turn = "pane-turn-" + std::to_string(id);
  EXPECT_FALSE(h->find(turn));
  show_window(pane0(), window_of(one));
  share->tmux({"send-keys", "-t", one, "-l", "--", "work"});
  share->tmux({"send-keys", "-t", one, "Enter"});
  ASSERT_TRUE(until([&] { return h->find(turn) != nullptr; }, 60s)) << share->log();
  EXPECT_EQ(h->tooltip_of(turn), "claude is working");
  share->tmux({"send-keys", "-t", one, "Escape"});
  ASSERT_TRUE(until([&] { return h->find(turn) == nullptr; }, 60s));
}

// Every frame the active tab's panes follow the chat-mode set: two panes
// on the same agent both show its chat, and only the focused one takes the
// keyboard; a pane whose window moves to another agent shows that agent's
// chat while its key is in the set, else its terminal; an agent that goes
// takes its chat with it, and the chat comes back when the agent appears
// again in the same tmux pane; a view tab in front changes nothing.
TEST_F(ChatModeTest, PanesFollowTheirAgentsIntoChatAndOut) {
  ASSERT_NO_FATAL_FAILURE(open_on_share());
  ui::testing::SavePngOnFailure png(*h, "chat-mode-follow");
  // No agent yet: a toggle leaves the set as it is.
  const uint32_t first_pane = pane0().id;
  update([&](Workspace& x, Workspace::Cx& c) { x.toggle_pane_chat(first_pane, c); });
  h->draw();
  EXPECT_TRUE(WorkspaceProbe::chat(w()).shown().empty());
  EXPECT_FALSE(pane0().chat);
  const std::string first_conversation = "11111111-2222-3333-4444-555555555555";
  std::string one = start_agent("one", first_conversation, "first");
  std::string two = start_agent("two", "66666666-7777-8888-9999-000000000000", "second");
  ASSERT_TRUE(one.starts_with("%") && two.starts_with("%")) << one << " " << two;
  ASSERT_TRUE(h->dispatch(ws::SplitViewRight{}));
  ASSERT_TRUE(until([&] { return tab0()->panes.size() == 2 && tab0()->panes[1].connected; }))
      << share->log();
  const uint32_t a = tab0()->panes[0].id, b = tab0()->panes[1].id;
  const std::string on_one = window_of(one), on_two = window_of(two);
  auto current = [&](uint32_t id) {
    const TermPane* p = pane_by_id(id);
    const records::AgentPane* agent = p ? pane_current_agent(w(), *p) : nullptr;
    return agent ? agent->id : std::string();
  };
  auto typing = [&](uint32_t id) {
    const TermPane* p = pane_by_id(id);
    return p && p->chat && p->chat->read(app).input().read(app).focus_handle().is_focused(*window);
  };
  show_window(*pane_by_id(a), on_one);
  show_window(*pane_by_id(b), on_one);
  ASSERT_TRUE(until([&] { return current(a) == one && current(b) == one; }, 90s)) << share->log();

  // One toggle: both panes show agent one's chat; the toggled pane is the
  // focused one and takes the keyboard.
  update([&](Workspace& x, Workspace::Cx& c) { x.toggle_pane_chat(a, c); });
  ASSERT_TRUE(
      until([&] { return shows_text(a, "echo: first") && shows_text(b, "echo: first"); }, 60s))
      << share->log();
  EXPECT_EQ(WorkspaceProbe::chat(w()).shown().size(), 1u);
  EXPECT_EQ(tab0()->focused, a);
  EXPECT_TRUE(until([&] { return typing(a); }));
  EXPECT_FALSE(typing(b));

  // Pane b's window moves to agent two, whose key is not in the set: its
  // terminal; pane a keeps its chat.
  show_window(*pane_by_id(b), on_two);
  ASSERT_TRUE(until([&] { return current(b) == two && chat_of(b).empty(); })) << share->log();
  EXPECT_EQ(chat_of(a), one);
  // Toggled there, b shows agent two and takes the keyboard.
  update([&](Workspace& x, Workspace::Cx& c) { x.toggle_pane_chat(b, c); });
  ASSERT_TRUE(until([&] { return shows_text(b, "echo: second"); }, 60s)) << share->log();
  EXPECT_EQ(WorkspaceProbe::chat(w()).shown().size(), 2u);
  EXPECT_TRUE(until([&] { return typing(b); }));
  // Back on agent one's window, b's chat moves to agent one.
  show_window(*pane_by_id(b), on_one);
  ASSERT_TRUE(until([&] { return chat_of(b) == one; })) << share->log();
  EXPECT_TRUE(until([&] { return shows_text(b, "echo: first"); }, 60s));
  // And on two's again, straight to two's chat: its key stayed.
  show_window(*pane_by_id(b), on_two);
  ASSERT_TRUE(until([&] { return chat_of(b) == two; })) << share->log();
  // Toggled off, the focused pane's terminal has the keyboard back.
  update([&](Workspace& x, Workspace::Cx& c) { x.toggle_pane_chat(b, c); });
  ASSERT_TRUE(until([&] { return chat_of(b).empty(); }));
  EXPECT_EQ(WorkspaceProbe::chat(w()).shown().size(), 1u);
  EXPECT_TRUE(
      until([&] { return pane_by_id(b)->terminal.read(app).focus_handle().is_focused(*window); }));

  // Agent one goes: pane a's agent is now the session's first, two, not in
  // chat: a shows its terminal, and one's key stays.
  share->tmux({"respawn-pane", "-k", "-t", one, "exec sh"});
  ASSERT_TRUE(until([&] { return current(a) == two && chat_of(a).empty(); }, 60s)) << share->log();
  EXPECT_TRUE(WorkspaceProbe::chat(w()).shown().contains({"local", one}));
  // It appears again in the same tmux pane: a's chat is back.
  share->tmux({"respawn-pane", "-k", "-t", one, claude(first_conversation)});
  ASSERT_TRUE(until([&] { return chat_of(a) == one; }, 60s)) << share->log();
  EXPECT_TRUE(chat_of(b).empty());
  EXPECT_FALSE(typing(a)) << "a pane that is not the focused one leaves the keyboard alone";

  // A view tab in front: the set emptied changes no pane until the
  // terminals' tab is back.
  ASSERT_TRUE(h->dispatch(ws::OpenSettings{}));
  ASSERT_TRUE(
      until([&] { return WorkspaceProbe::active(w()) && *WorkspaceProbe::active(w()) != 0; }));
  update([](Workspace& x, Workspace::Cx&) { WorkspaceProbe::chat(x).clear(); });
  h->draw();
  EXPECT_EQ(chat_of(a), one);
  h->draw();
  ASSERT_TRUE(h->click("tab-0"));
  ASSERT_TRUE(until([&] { return chat_of(a).empty(); }));
}

// A share whose version does not report the chat stream (its answer passed
// through a forwarder that leaves `streamWs` out, as an older release's
// would; the terminal's socket goes through it too): the chat is read by
// the page poll, never the stream, and a new turn reaches it that way.
TEST_F(ChatModeTest, AShareWithoutTheStreamIsPolled) {
  share = start_share();
  ASSERT_GT(share->port, 0);
  qv::testing::ShareForward older(share->port, {"streamWs"});
  ASSERT_GT(older.port(), 0);
  nlohmann::json rec = {{"pid", share->pid},
                        {"port", older.port()},
                        {"token", kToken},
                        {"session", "main"},
                        {"url", "http://127.0.0.1:" + std::to_string(older.port())}};
  ASSERT_TRUE(base::write_file(share->home / "agent.json", rec.dump(), 0600));
  home.emplace("QUORVEL_HOME", share->home.path());
  open_window();
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty() && pane0().connected; }))
      << share->log();
  ui::testing::SavePngOnFailure png(*h, "chat-mode-polled");
  auto version = WorkspaceProbe::machine_states(w()).version_of(WorkspaceProbe::machine_window(w()),
                                                                LocalTarget{});
  ASSERT_TRUE(version);
  EXPECT_GE(version->chat, 2u);
  EXPECT_EQ(version->streamWs, 0u);

  std::string agent = start_agent("agent", "11111111-2222-3333-4444-555555555555", "first");
  ASSERT_TRUE(agent.starts_with("%")) << agent;
  const uint32_t id = pane0().id;
  ASSERT_TRUE(until(
      [&] {
        if (!pane0().chat) h->key("ctrl-alt-shift-j");
        return shows_text(id, "echo: first");
      },
      90s))
      << share->log();
  EXPECT_FALSE(pane0().chat->read(app).streaming());
  size_t pages = older.requests("GET /api/chat?");
  take_turn(agent, "again");
  ASSERT_TRUE(until([&] { return shows_text(id, "echo: again"); }, 60s)) << share->log();
  EXPECT_GT(older.requests("GET /api/chat?"), pages);
  EXPECT_EQ(older.requests("GET /api/chat/stream"), 0u);
}

// Ctrl+Shift+K: the compose card for the pane; two lines sent with
// Ctrl+Enter reach the agent as one message (lines joined by ESC CR, then
// Enter), and Esc keeps the draft for the next card (in the temporary
// home's desktop folder).
TEST_F(ChatModeTest, TheComposeCardTypesIntoThePane) {
  ASSERT_NO_FATAL_FAILURE(open_on_share());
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
  ASSERT_TRUE(WorkspaceProbe::compose_card(w()).has_value());
  h->draw();
  ASSERT_TRUE(h->find("compose"));
  h->type("[qv] one");
  h->key("enter");
  h->type("two");
  ASSERT_TRUE(h->key("ctrl-enter"));
  EXPECT_FALSE(WorkspaceProbe::compose_card(w())) << "a send removes the card";
  ASSERT_TRUE(until([&] {
    return base::read_file(typed).value_or("").find("[qv] one\ntwo\n") != std::string::npos;
  })) << base::read_file(typed).value_or("")
      << share->tmux({"capture-pane", "-p", "-t", agent});

  // Esc keeps the draft; the next card opens with it.
  ASSERT_TRUE(h->key("ctrl-shift-k"));
  ASSERT_TRUE(WorkspaceProbe::compose_card(w()).has_value());
  h->type("kept for later");
  ASSERT_TRUE(h->key("escape"));
  EXPECT_FALSE(WorkspaceProbe::compose_card(w()));
  ASSERT_TRUE(h->key("ctrl-shift-k"));
  ASSERT_TRUE(WorkspaceProbe::compose_card(w()).has_value());
  EXPECT_EQ(WorkspaceProbe::compose_card(w())->view.read(app).text(app), "kept for later");
  ASSERT_TRUE(h->key("escape"));
}

// The card belongs to one pane: opened again for it, it only takes the
// keyboard; opened for another pane, the first closes with its text kept as
// its draft; its title names the machine, the session and the window; a
// card closed while another tab shows leaves the keyboard there; a send
// whose pane has gone types nothing and still closes the card.
TEST_F(ChatModeTest, TheComposeCardBelongsToOnePane) {
  ASSERT_NO_FATAL_FAILURE(open_on_share());
  ui::testing::SavePngOnFailure png(*h, "compose-one-pane");
  ASSERT_TRUE(h->dispatch(ws::SplitViewRight{}));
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

  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::cards(x).compose().open(WorkspaceProbe::cards_window(x), c, std::nullopt, a);
  });
  ASSERT_TRUE(WorkspaceProbe::compose_card(w()).has_value());
  EXPECT_EQ(WorkspaceProbe::compose_card(w())->pane, a);
  h->draw();
  EXPECT_NE(h->text_of("compose-title")
                .find(WorkspaceProbe::machines(w()).this_machine_name() + " \u00b7 main \u00b7 " +
                      window_name),
            std::string::npos)
      << h->text_of("compose-title");
  h->type("for a");
  const auto first = WorkspaceProbe::compose_card(w())->view.id();

  // Again for the same pane (or for none): the same card, with its text.
  window->focus(tab0()->panes[1].terminal.read(app).focus_handle());
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::cards(x).compose().open(WorkspaceProbe::cards_window(x), c, std::nullopt,
                                            std::nullopt);
  });
  ASSERT_TRUE(WorkspaceProbe::compose_card(w()).has_value());
  EXPECT_EQ(WorkspaceProbe::compose_card(w())->view.id(), first);
  EXPECT_EQ(WorkspaceProbe::compose_card(w())->view.read(app).text(app), "for a");
  EXPECT_TRUE(
      WorkspaceProbe::compose_card(w())->view.read(app).input().read(app).focus_handle().is_focused(
          *window));

  // For the other pane: a new card; the first one's text is the draft.
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::cards(x).compose().open(WorkspaceProbe::cards_window(x), c, std::nullopt, b);
  });
  ASSERT_TRUE(WorkspaceProbe::compose_card(w()).has_value());
  EXPECT_EQ(WorkspaceProbe::compose_card(w())->pane, b);
  EXPECT_NE(WorkspaceProbe::compose_card(w())->view.id(), first);
  EXPECT_EQ(chat::compose_drafts().load(key), "for a");
  EXPECT_EQ(WorkspaceProbe::compose_card(w())->view.read(app).text(app), "for a")
      << "one window, one draft";

  // Closed while a shell's tab shows: the shell keeps the keyboard.
  ASSERT_TRUE(h->dispatch(theme::workspace::NewShell{}));
  ASSERT_TRUE(until(
      [&] { return WorkspaceProbe::tabs(w()).size() == 2 && WorkspaceProbe::active(w()) == 1; }));
  const auto& shell = WorkspaceProbe::tabs(w())[1].panes[0].terminal;
  window->focus(shell.read(app).focus_handle());
  WorkspaceProbe::compose_card(w())->view.update(
      app, [](chat::ComposeView& v, chat::ComposeView::Cx& c) { v.close(c); });
  ASSERT_TRUE(until([&] { return !WorkspaceProbe::compose_card(w()); }));
  EXPECT_TRUE(shell.read(app).focus_handle().is_focused(*window));

  // A send for a pane closed meanwhile types nothing and closes the card.
  h->draw();
  ASSERT_TRUE(h->click("tab-0"));
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::cards(x).compose().open(WorkspaceProbe::cards_window(x), c, std::nullopt, b);
  });
  ASSERT_TRUE(WorkspaceProbe::compose_card(w()).has_value());
  h->type(" and gone");
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::tab_part(x).close_pane(WorkspaceProbe::tabs_window(x), b, c);
  });
  ASSERT_TRUE(until([&] { return tab0()->panes.size() == 1; }));
  WorkspaceProbe::compose_card(w())->view.update(
      app, [](chat::ComposeView& v, chat::ComposeView::Cx& c) { v.send(true, c); });
  ASSERT_TRUE(until([&] { return !WorkspaceProbe::compose_card(w()); }));
  EXPECT_EQ(chat::compose_drafts().load(key), "") << "a send removes the draft";
  EXPECT_EQ(screen(a).find("and gone"), std::string::npos) << screen(a);
}

}  // namespace
}  // namespace desktop::workspace
