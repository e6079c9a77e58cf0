// The agents in the sidebar end to end, headless, against a real share on a
// private tmux with temporary homes and the stand-in agents: a working
// agent's pulsing dot, an asking one's question colour and badges, the
// session line, a coordinator's Workers group with workers adopted through
// the share, a window row dropped on another's agent making it a worker,
// the skills card against the real qv, "Release from" and "Set role…" with
// their notes, and the
// subagents of hook events with a clock that moves. Without a share: an
// equal agents reply draws no frame, a changed one is stored.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/fs.h"
#include "desktop/chat/chat_view.h"
#include "desktop/core/local/local.h"
#include "desktop/core/views/agent_rows.h"
#include "desktop/settings/apply.h"
#include "desktop/settings/skills.h"
#include "desktop/sidebar/agent_texts.h"
#include "desktop/sidebar/elements.h"
#include "desktop/theme/icons.h"
#include "desktop/theme/palette.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/sidebar_flows.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_agents.h"
#include "desktop/workspace/window_fixture.h"
#include "desktop/workspace/workspace_testing.h"
#include "tests/agents_api.h"

namespace desktop::workspace {
namespace {

using namespace window_testing;
using namespace std::chrono_literals;
using json = nlohmann::json;
using sidebar::MachineTarget;

std::string fake(const std::string& name) {
  return base::testing::source_dir() + "/tests/fakes/" + name;
}

struct AgentsTest : WindowTest {
  std::unique_ptr<qv::testing::ShareProcess> share;
  std::optional<base::testing::ScopedEnv> home;

  void start() {
    share = start_share();
    ASSERT_GT(share->port, 0);
    home.emplace("QUORVEL_HOME", share->home.path());
    theme::install_icon_assets(app);
    open_window();
    ASSERT_TRUE(until([&] { return h->find("row-local-main") != nullptr; })) << share->log();
  }
  void TearDown() override { close_window(); }

  // A new window of main running `cmd`; its pane id.
  std::string window_of(const std::string& name, const std::string& cmd) {
    std::string id = share->tmux(
        {"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", name, "-t", "=main:", cmd});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    EXPECT_TRUE(id.starts_with("%")) << id;
    return id;
  }
  std::string claude(const std::string& name) {
    return window_of(name, "exec env QV_BIN=" + base::testing::program("qv-dev") +
                               " QUORVEL_HOME=" + share->home.path() + " " + fake("claude"));
  }
  void type(const std::string& pane, const std::string& word) {
    share->tmux({"send-keys", "-t", pane, "-l", word});
    share->tmux({"send-keys", "-t", pane, "Enter"});
  }
  base::HttpAnswer call(const std::string& method, const std::string& path,
                        const std::string& body = {}) {
    return qv::testing::callShare(share->port, method, path, body, {{"x-quorvel-token", kToken}},
                                  60s);
  }
  json pane(const std::string& id) {
    return qv::testing::servedPane(qv::testing::jsonOf(call("GET", "/api/agents")), id,
                                   json::object());
  }
  // The share knows the agent in `state`, listed in its window of main: a
  // pane its hooks told of first has no session and window yet.
  bool share_says(const std::string& id, const std::string& state) {
    return until([&] {
      json p = pane(id);
      return p.value("agent", "") == "claude" && p.value("state", "") == state &&
             p.value("session", "") == "main";
    });
  }
  int64_t index_of(const std::string& id) { return pane(id).value("window", int64_t(-1)); }
  std::string drag_row(const std::string& from_row, const std::string& to_row);
  std::string row(const std::string& id) {
    return "winrow-local-main-" + std::to_string(index_of(id));
  }
  std::string workers_key(const std::string& coordinator) {
    return sidebar::fold_group_key(MachineTarget::this_machine(),
                                   WorkspaceProbe::agents_window(w()).machines().this_slug(),
                                   "main", coordinator, sidebar::GroupKind::Workers, false);
  }
  // The text of the tooltip an element would show.
  static std::string texts(const ui::Element* e) {
    if (!e) return "";
    if (const auto* t = dynamic_cast<const ui::TextElement*>(e)) return t->text();
    std::string out;
    for (const auto& c : e->children) out += texts(c.get());
    return out;
  }
  std::string tooltip_of(const std::string& id) {
    ui::Element* e = h->find(id);
    if (!e || !e->interactivity || !e->interactivity->tooltip) return "";
    ui::AnyElement tip = e->interactivity->tooltip(*window, app);
    return texts(tip.get());
  }
};

TEST_F(AgentsTest, WorkingAndWaitingAgentsShowDotsBadgesAndTheSessionLine) {
  start();
  ui::testing::SavePngOnFailure png(*h, "agents-dots");
  std::string worker = claude("builder");
  ASSERT_TRUE(share_says(worker, "idle")) << share->log();
  type(worker, "prompt");
  ASSERT_TRUE(share_says(worker, "working"));
  std::string asker = claude("asker");
  ASSERT_TRUE(share_says(asker, "idle"));
  type(asker, "prompt");
  type(asker, "permission");
  ASSERT_TRUE(until([&] { return pane(asker)["prompt"].is_object(); }))
      << call("GET", "/api/agents").body << "\n"
      << share->tmux({"list-panes", "-a", "-F", "#{pane_id} #{pane_current_command}"})
      << share->tmux({"capture-pane", "-p", "-t", asker});

  std::string dot_w = "dot-" + row(worker).substr(7), dot_a = "dot-" + row(asker).substr(7);
  ASSERT_TRUE(until([&] {
    return h->find("ask-session-main") && h->find(dot_a) && h->find(dot_w) &&
           h->text_of("activity-local-main").find("1 asking") != std::string::npos;
  })) << h->text_of("activity-local-main");
  EXPECT_NE(h->text_of("activity-local-main").find("1 working"), std::string::npos);
  // The working agent's dot pulses: a frame drew it within the last moment.
  h->draw();
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  EXPECT_LE(now - sidebar::last_pulse_ms(), 1000);
  // And it goes on pulsing: frames follow with nothing else changing.
  const uint64_t frames = window->frame_count();
  EXPECT_TRUE(until([&] { return window->frame_count() >= frames + 3; }, 2s));
  // The asking one is in the question colour.
  EXPECT_TRUE(h->shows(dot_a, theme::app_palette(app).warning_text, 30));
  EXPECT_EQ(tooltip_of("ask-session-main"), "A window waits for your answer");
  std::string ask_window = "ask-main-" + std::to_string(index_of(asker));
  ASSERT_TRUE(h->find(ask_window));
  EXPECT_TRUE(tooltip_of(ask_window).starts_with("Waiting for you: ")) << tooltip_of(ask_window);
}

// The pane bar's window tabs say what the sidebar's rows say: the faint
// index and name, a worker's orchestration badge, the "?" of an agent that
// waits for the user, and, while that window is hidden behind "N more", a
// dot on the button; the list of every window shows its "?" too.
TEST_F(AgentsTest, ThePaneBarsWindowTabsShowTheirAgentsAndWhoWaits) {
  start();
  ui::testing::SavePngOnFailure png(*h, "agents-pane-bar");
  update([](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::set_ui_mode(x, true);
    cx.notify();
  });
  // The coordinator first; then enough windows with long names before the
  // asking one that it is hidden.
  std::string lead = claude("lead");
  for (int k = 1; k <= 8; ++k) window_of(fmt::format("a-long-window-name-{}", k), "sleep 600");
  std::string asker = claude("asker");
  ASSERT_TRUE(share_says(lead, "idle") && share_says(asker, "idle")) << share->log();
  auto got =
      call("POST", "/api/orch/adopt",
           json{{"parent", lead}, {"child", asker}, {"tell", false}, {"noBrief", true}}.dump());
  ASSERT_EQ(got.status, 200) << got.body;
  type(asker, "prompt");
  type(asker, "permission");
  ASSERT_TRUE(until([&] { return pane(asker)["prompt"].is_object(); })) << pane(asker);
  ASSERT_TRUE(tab0() && !tab0()->panes.empty());
  uint32_t id = tab0()->panes[0].id;
  int64_t lead_at = index_of(lead), ask_at = index_of(asker);
  std::string more = fmt::format("pane-more-{}", id);
  ASSERT_TRUE(until([&] {
    return h->find(more) && h->find(fmt::format("pane-more-waiting-{}", id));
  })) << h->text_of(more);
  // The coordinator's tab is shown: its index, its name, its workers.
  std::string lead_tab = fmt::format("pane-window-{}-{}", id, lead_at);
  // Its workers' badge comes with the run's listing, which can follow the
  // window's own by a poll.
  ASSERT_TRUE(until([&] { return h->text_of(lead_tab).find("1\u2193") != std::string::npos; }))
      << h->text_of(lead_tab);
  EXPECT_TRUE(h->text_of(lead_tab).starts_with(std::to_string(lead_at) + "lead"))
      << h->text_of(lead_tab);
  // The list of every window: the asking window's row carries the "?".
  ASSERT_TRUE(h->click(more));
  std::string ask = fmt::format("pane-ask-list-{}-{}", id, ask_at);
  ASSERT_TRUE(until([&] { return h->find(ask) != nullptr; }));
  EXPECT_TRUE(tooltip_of(ask).starts_with("Waiting for you: ")) << tooltip_of(ask);
  // Picked, it is the shown window: its tab carries the "?" and the dot goes.
  ASSERT_TRUE(h->click(fmt::format("pane-window-list-item-{}-{}", id, ask_at)));
  std::string tab_ask = fmt::format("pane-ask-{}-{}", id, ask_at);
  ASSERT_TRUE(until([&] {
    return h->find(tab_ask) && !h->find(fmt::format("pane-more-waiting-{}", id));
  })) << h->text_of(more);
  EXPECT_TRUE(tooltip_of(tab_ask).starts_with("Waiting for you: ")) << tooltip_of(tab_ask);
}

TEST_F(AgentsTest, WorkersAreListedReleasedAndGivenRoles) {
  start();
  ui::testing::SavePngOnFailure png(*h, "agents-workers");
  std::string lead = claude("lead"), one = claude("one"), two = claude("two");
  ASSERT_TRUE(share_says(lead, "idle") && share_says(one, "idle") && share_says(two, "idle"));
  for (const auto& child : {one, two}) {
    auto got =
        call("POST", "/api/orch/adopt",
             json{{"parent", lead}, {"child", child}, {"tell", false}, {"noBrief", true}}.dump());
    ASSERT_EQ(got.status, 200) << got.body;
  }
  std::string head = "headtext-" + workers_key(lead);
  ASSERT_TRUE(until([&] {
    return h->find(head) && h->text_of(head) == "Workers \u00b7 2" && h->find(row(one)) &&
           h->find(row(two));
  })) << h->text_of(head);
  EXPECT_TRUE(h->find("orch-chip-Local-main-" + std::to_string(index_of(lead))));

  // "Release from lead" lets the worker go at the share.
  ASSERT_TRUE(h->click(row(one), ui::MouseButton::Right));
  ASSERT_TRUE(until([&] { return h->find("win-menu-release") != nullptr; }));
  EXPECT_EQ(h->text_of("win-menu-release"), "Release from lead");
  ASSERT_TRUE(h->click("win-menu-release"));
  ASSERT_TRUE(until([&] { return h->text_of("side-note") == "one is no one's worker now."; }))
      << h->text_of("side-note");
  json released = pane(one);
  EXPECT_TRUE(!released.contains("orch") || released["orch"].value("parent", "").empty())
      << released;
  ASSERT_TRUE(until([&] { return !h->find(head) || h->text_of(head) == "Workers \u00b7 1"; }));
  // The note goes by itself after 6 s.
  auto shown = std::chrono::steady_clock::now();
  ASSERT_TRUE(until([&] { return !h->find("side-note"); }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - shown, 5s);

  // "Set role…" opens the field; Enter sends the role.
  ASSERT_TRUE(h->click(row(two), ui::MouseButton::Right));
  ASSERT_TRUE(until([&] { return h->find("win-menu-role") != nullptr; }));
  ASSERT_TRUE(h->click("win-menu-role"));
  ASSERT_TRUE(until([&] { return h->find("side-role-field") != nullptr; }));
  h->type("  write the docs  ");
  h->key("enter");
  ASSERT_TRUE(until([&] { return h->text_of("side-note") == "two: write the docs"; }))
      << h->text_of("side-note");
  EXPECT_FALSE(h->find("side-role-field"));
  ASSERT_TRUE(until([&] { return pane(two)["orch"].value("about", "") == "write the docs"; }))
      << pane(two);
}

// Drags a window row onto another with the button held, and answers what
// the dragged row's preview says over the target before it is let go.
std::string AgentsTest::drag_row(const std::string& from_row, const std::string& to_row) {
  auto from = h->bounds_of(from_row), to = h->bounds_of(to_row);
  if (!from || !to) return "no rows";
  // Within one row the drop lands 40 px to the right of where it began.
  ui::Point a = from->center(), b = to->center();
  if (from_row == to_row) b.x += 40;
  window->dispatch_mouse_move({a, false, {}});
  window->dispatch_mouse_down({ui::MouseButton::Left, a, {}, 1});
  window->dispatch_mouse_move({{(a.x + b.x) / 2, (a.y + b.y) / 2}, true, {}});
  h->draw();
  window->dispatch_mouse_move({b, true, {}});
  h->draw();
  std::string said;
  if (ui::Element* e = h->find(from_row); e && e->interactivity && e->interactivity->drag_preview) {
    ui::AnyElement preview;
    app.update([&](ui::App& x) { preview = e->interactivity->drag_preview(*window, x); });
    said = texts(preview.get());
  }
  window->dispatch_mouse_up({ui::MouseButton::Left, b, {}, 1});
  h->draw();
  return said;
}

TEST_F(AgentsTest, AWindowRowDroppedOnAnAgentsRowMakesItsAgentAWorker) {
  start();
  ui::testing::SavePngOnFailure png(*h, "agents-adopt");
  std::string lead = claude("lead"), one = claude("one");
  ASSERT_TRUE(share_says(lead, "idle") && share_says(one, "idle")) << share->log();
  // Both rows are drawn and know their agents: a drag carries it from there.
  ASSERT_TRUE(until([&] {
    for (const auto& id : {one, lead}) {
      const auto* a =
          sidebar::find_window_agent(WorkspaceProbe::agents_window(w()).agent_world(),
                                     MachineTarget::this_machine(), "main", index_of(id));
      if (!a || a->id != id || !h->find(row(id))) return false;
    }
    return true;
  }));

  // Dropping a row on itself asks nothing.
  EXPECT_EQ(drag_row(row(one), row(one)), "one can't be its own worker");
  h->run_for(300ms);
  EXPECT_FALSE(h->find("side-note"));

  EXPECT_EQ(drag_row(row(one), row(lead)), "Make one a worker of lead");
  EXPECT_FALSE(WorkspaceProbe::sidebar_flows(w()).adopt_target().has_value())
      << "the drop takes the drag's target";
  std::string done = "one is now a worker of lead, with its conversation so far.";
  ASSERT_TRUE(until([&] { return h->text_of("side-note").starts_with(done); }, 20s))
      << h->text_of("side-note");
  // The share has the worker, and the window read its agents again.
  EXPECT_EQ(pane(one)["orch"].value("parent", ""), lead) << pane(one);
  ASSERT_TRUE(until([&] {
    const auto* a = sidebar::find_agent(WorkspaceProbe::agents_window(w()).agent_world(),
                                        MachineTarget::this_machine(), one);
    return a && a->orch && a->orch->parent == lead;
  }));
  // The window now offers the run its focused session's coordinator leads.
  std::string run = pane(lead)["orch"].value("run", "");
  EXPECT_FALSE(run.empty()) << pane(lead);
  EXPECT_EQ(offered_run(w()), run);
  // The new worker's role field is open, and the note waits for it.
  ASSERT_TRUE(until([&] { return h->find("side-role-field") != nullptr; }));
  EXPECT_EQ(WorkspaceProbe::sidebar_flows(w()).role_edit()->pane, one);
  h->run_for(6500ms);
  EXPECT_TRUE(h->text_of("side-note").starts_with(done));
  h->key("escape");
  ASSERT_TRUE(until([&] { return !h->find("side-role-field"); }));

  // A second drop: refused before any request, by the preview and the note.
  EXPECT_EQ(drag_row(row(one), row(lead)), "one already works for lead");
  ASSERT_TRUE(until([&] { return h->text_of("side-note") == "one already works for lead"; }))
      << h->text_of("side-note");
  // The other way round it would go round.
  EXPECT_EQ(drag_row(row(lead), row(one)), "one works under lead: it would go round");
  ASSERT_TRUE(
      until([&] { return h->text_of("side-note") == "one works under lead: it would go round"; }));
  // A failure note stays 12 s.
  auto shown = std::chrono::steady_clock::now();
  ASSERT_TRUE(until([&] { return !h->find("side-note"); }, 20s));
  EXPECT_GE(std::chrono::steady_clock::now() - shown, 11s);
}

// The skills card in the main window, against the real qv in a home of its
// own with a stand-in Claude Code on PATH.
TEST_F(AgentsTest, TheSkillsCardOffersTheInstallAndShowsHowItWent) {
  base::testing::TempDir user, bin, claude_state;
  ASSERT_EQ(::symlink(fake("claude-plugins").c_str(), (bin / "claude").c_str()), 0);
  using base::testing::ScopedEnv;
  ScopedEnv user_home("HOME", user.path());
  ScopedEnv path("PATH", bin.path() + ":/usr/bin:/bin");
  ScopedEnv calls("FAKE_CLAUDE_CALLS", claude_state / "calls");
  ScopedEnv state("FAKE_CLAUDE_STATE", claude_state.path());
  ScopedEnv no_codex("CODEX_HOME", std::nullopt);
  ScopedEnv no_plugins("FAKE_CLAUDE_PLUGINS", std::nullopt);
  ScopedEnv no_fail("FAKE_CLAUDE_FAIL", std::nullopt);
  settings::set_skills_locator(app, []() -> boost::asio::awaitable<std::optional<core::QvProgram>> {
    std::string qv = base::testing::program("qv-dev");
    auto ask = core::ask_qv_version(qv);
    auto version = co_await std::move(ask);
    if (!version) co_return std::nullopt;
    co_return core::QvProgram{qv, *version};
  });
  tune = [](WorkspaceOptions& o) { o.skills_check = true; };
  start();
  ui::testing::SavePngOnFailure png(*h, "agents-skills-card");
  // The share found, qv was asked: nothing is installed, so the card offers.
  ASSERT_TRUE(until([&] { return h->find("skills-card-install") != nullptr; }, 60s));
  EXPECT_TRUE(h->text_of("skills-card-text").starts_with("With them Claude Code and Codex"));
  ASSERT_TRUE(h->click("skills-card-install"));
  EXPECT_TRUE(settings::settings(app).skills_card_dismissed);
  ASSERT_TRUE(until(
      [&] { return h->text_of("skills-card-text").starts_with("Installed. New Claude Code"); },
      60s))
      << h->text_of("skills-card");
  EXPECT_FALSE(h->find("skills-card-again"));
  EXPECT_TRUE(base::exists(claude_state / "plugin"));
  // Its close takes it away for good.
  ASSERT_TRUE(h->click("skills-card-x"));
  ASSERT_TRUE(until([&] { return !h->find("skills-card"); }));
}

TEST_F(AgentsTest, SubagentsOfHookEventsShowWithAMovingClock) {
  start();
  ui::testing::SavePngOnFailure png(*h, "agents-subagents");
  std::string agent = claude("parent");
  ASSERT_TRUE(share_says(agent, "idle"));
  type(agent, "prompt");
  ASSERT_TRUE(share_says(agent, "working"));
  type(agent, "subagent");
  std::string key = sidebar::fold_group_key(
      MachineTarget::this_machine(), WorkspaceProbe::agents_window(w()).machines().this_slug(),
      "main", agent, sidebar::GroupKind::Subagents, false);
  ASSERT_TRUE(until([&] { return h->text_of("headtext-" + key) == "Subagents \u00b7 1 running"; }))
      << pane(agent);
  std::string sub;
  json items = pane(agent)["subagents"]["items"];
  ASSERT_FALSE(items.empty());
  sub = fmt::format("sub-Local-{}-{}-{}", agent, items[0].value("id", ""), index_of(agent));
  ASSERT_TRUE(h->find(sub));
  std::string first = h->text_of(sub);
  // The 1 s tick redraws while it runs: its time moves.
  EXPECT_TRUE(until([&] { return h->text_of(sub) != first; }, 5s)) << first;

  // Its row opens its conversation, read only, over the pane of its window;
  // the bar's back button returns to the terminal.
  ASSERT_TRUE(until([&] {
    return WorkspaceProbe::machine_states(w())
        .version_of(WorkspaceProbe::machine_window(w()), LocalTarget{})
        .has_value();
  }));
  ASSERT_TRUE(h->click(sub));
  auto focused = [&]() -> const TermPane* {
    if (!WorkspaceProbe::active(w())) return nullptr;
    const Tab& t = WorkspaceProbe::tabs(w())[*WorkspaceProbe::active(w())];
    for (const auto& p : t.panes)
      if (p.id == t.focused) return &p;
    return nullptr;
  };
  const TermPane* p = focused();
  ASSERT_TRUE(p && p->subagent_chat) << "no subagent chat";
  EXPECT_EQ(p->session, "main");
  EXPECT_EQ(p->subagent_chat->key, agent + "/" + items[0].value("id", ""));
  EXPECT_EQ(p->subagent_chat->agent_pane, agent);
  const chat::ChatView& view = p->subagent_chat->view.read(app);
  EXPECT_EQ(view.pane(), agent);
  EXPECT_EQ(view.subagent(), items[0].value("id", ""));
  uint32_t id = p->id;
  std::string back = fmt::format("sub-back-{}", id);
  ASSERT_TRUE(until([&] { return h->find(back) != nullptr; }));
  EXPECT_EQ(h->text_of(back), "\u2190 parent");
  EXPECT_EQ(h->text_of(fmt::format("sub-title-{}", id)), items[0].value("type", ""));
  // The share answers the view: a conversation or why there is none.
  ASSERT_TRUE(until(
      [&] {
        return p->subagent_chat &&
               p->subagent_chat->view.read(app).load_state().kind != chat::LoadState::Kind::Loading;
      },
      20s));
  EXPECT_NE(p->subagent_chat->view.read(app).load_state().kind, chat::LoadState::Kind::Failed)
      << p->subagent_chat->view.read(app).load_state().failure;
  // A second row's click replaces it; the back button empties the slot.
  ASSERT_TRUE(h->click(sub));
  ASSERT_TRUE(focused()->subagent_chat);
  ASSERT_TRUE(h->click(back));
  EXPECT_FALSE(focused()->subagent_chat);
  EXPECT_FALSE(h->find(back));
  EXPECT_TRUE(focused()->terminal.read(app).focus_handle().is_focused(*window));
}

// The agents of a machine without a share: applied from the test.
struct AgentsApplyTest : WindowTest {
  void TearDown() override { close_window(); }
};

TEST_F(AgentsApplyTest, AnEqualReplyDrawsNoFrameAChangedOneIsStored) {
  tune = [](WorkspaceOptions& o) {
    o.find_share = false;
    o.poll_period = std::chrono::hours(1);
    o.awake_period = std::chrono::hours(1);
  };
  open_window();
  records::AgentPane a;
  a.id = "%1";
  a.session = "main";
  a.agent = "claude";
  a.state = "idle";
  a.title = "first";
  std::vector<records::AgentPane> list{a};
  MachineTarget box = MachineTarget::remote("box", "Box");
  update([&](Workspace& x, Workspace::Cx& c) {
    records::Machine m;
    m.slug = "box";
    m.name = "Box";
    WorkspaceProbe::account(x).set_machines({m});
    WorkspaceProbe::agents(x).apply(WorkspaceProbe::agents_window(x), box, list, c);
  });
  h->draw();
  EXPECT_EQ(core::display_name("box/%1"), "Box \u00b7 first");
  uint64_t frames = window->frame_count();
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::agents(x).apply(WorkspaceProbe::agents_window(x), box, list, c);
  });
  h->draw();
  EXPECT_EQ(window->frame_count(), frames) << "an equal reply draws nothing";

  list[0].since = 42;
  list[0].title = "second";
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::agents(x).apply(WorkspaceProbe::agents_window(x), box, list, c);
  });
  h->draw();
  EXPECT_GT(window->frame_count(), frames);
  EXPECT_EQ(WorkspaceProbe::agents(w()).map().agents_of(box)->at(0).since, 42);
  EXPECT_EQ(core::display_name("box/%1"), "Box \u00b7 second") << "the labels are rebuilt";

  // A reply that differs in its `since` alone is stored and drawn too.
  frames = window->frame_count();
  list[0].since = 43;
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::agents(x).apply(WorkspaceProbe::agents_window(x), box, list, c);
  });
  h->draw();
  EXPECT_GT(window->frame_count(), frames);
  EXPECT_EQ(WorkspaceProbe::agents(w()).map().agents_of(box)->at(0).since, 43);
  EXPECT_EQ(core::display_name("box/%1"), "Box \u00b7 second");
}

// The note's lifetime on the window's timers (periods shortened: 600 ms for
// an outcome, 1.2 s for a failure), and the role field's focus.
struct NoteTest : AgentsApplyTest {
  void open() {
    tune = [](WorkspaceOptions& o) {
      o.find_share = false;
      o.poll_period = std::chrono::hours(1);
      o.awake_period = std::chrono::hours(1);
      o.note_period = 600ms;
      o.failure_note_period = 1200ms;
    };
    open_window();
  }
  void note(const std::string& text, bool success) {
    update([&](Workspace& x, Workspace::Cx& c) {
      WorkspaceProbe::sidebar_flows(x).show_note(WorkspaceProbe::sidebar_window(x), text, success,
                                                 c);
    });
  }
  std::string shown() {
    h->draw();
    return WorkspaceProbe::sidebar_flows(w()).note()
               ? WorkspaceProbe::sidebar_flows(w()).note()->first
               : std::string("-");
  }
};

TEST_F(NoteTest, NotesLastTheirTimeAndOnlyTheirOwnTimerClearsThem) {
  open();
  // An outcome: 600 ms; a failure: 1.2 s.
  note("done", true);
  h->run_for(300ms);
  EXPECT_EQ(shown(), "done");
  EXPECT_EQ(h->text_of("side-note"), "done");
  h->run_for(600ms);
  EXPECT_EQ(shown(), "-");
  EXPECT_FALSE(h->find("side-note"));
  note("failed", false);
  h->run_for(800ms);
  EXPECT_EQ(shown(), "failed");
  h->run_for(700ms);
  EXPECT_EQ(shown(), "-");

  // A note replaced after 300 ms outlives the first timer and lasts its own.
  note("first", true);
  h->run_for(300ms);
  note("second", true);
  h->run_for(450ms);
  EXPECT_EQ(shown(), "second");
  h->run_for(400ms);
  EXPECT_EQ(shown(), "-");

  // The same text twice: the first timer clears the second showing early.
  note("same", true);
  h->run_for(300ms);
  note("same", true);
  h->run_for(450ms);
  EXPECT_EQ(shown(), "-");
}

TEST_F(NoteTest, ANoteWaitsForTheRoleFieldAndTheFieldTakesItsFocusBack) {
  open();
  note("kept", true);
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::sidebar_flows(x).open_role_field(
        WorkspaceProbe::sidebar_window(x), MachineTarget::this_machine(), "%1", "w", "tests", c);
  });
  ASSERT_TRUE(until([&] { return h->find("side-role-field") != nullptr; }));
  // A blur within 400 ms of opening: the field takes the focus back.
  update([&](Workspace& x, Workspace::Cx&) { WorkspaceProbe::focus_handle(x).focus(*window); });
  h->run_for(100ms);
  ASSERT_TRUE(WorkspaceProbe::sidebar_flows(w()).role_edit().has_value());
  EXPECT_TRUE(
      WorkspaceProbe::sidebar_flows(w()).role_edit()->field.read(app).focus_handle().is_focused(
          *window));
  // The note outlives its timer while the field is open.
  h->run_for(800ms);
  EXPECT_EQ(shown(), "kept");
  // Esc closes the field without a change: the note gets a full time again.
  h->key("escape");
  ASSERT_TRUE(
      until([&] { return !WorkspaceProbe::sidebar_flows(w()).role_edit().has_value(); }, 2s));
  h->run_for(300ms);
  EXPECT_EQ(shown(), "kept");
  h->run_for(600ms);
  EXPECT_EQ(shown(), "-");

  // Later than 400 ms, a blur ends the edit.
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::sidebar_flows(x).open_role_field(
        WorkspaceProbe::sidebar_window(x), MachineTarget::this_machine(), "%1", "w", "", c);
  });
  h->run_for(600ms);
  update([&](Workspace& x, Workspace::Cx&) { WorkspaceProbe::focus_handle(x).focus(*window); });
  EXPECT_TRUE(
      until([&] { return !WorkspaceProbe::sidebar_flows(w()).role_edit().has_value(); }, 2s));
}

}  // namespace
}  // namespace desktop::workspace
