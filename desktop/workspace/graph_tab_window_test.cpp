// Graph tabs in the window end to end, headless, against a real share on a
// private tmux with a temporary home and the stand-in Claude: the focused
// session's graph from its key, a coordinator with two workers started by
// qv worker as three cards, "This session" saved in tabs.json, "All
// sessions" as a tab of its own, a third pane dragged onto the coordinator
// and adopted with its role, released, a pane card's click showing its
// terminal, a moved card back where it was when the tab is reopened, a
// handed-over document in the Documents tab, and the graph tabs put back by
// the next window.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/fs.h"
#include "desktop/changes/diff_view.h"
#include "desktop/changes/tab.h"
#include "desktop/docs/tab.h"
#include "desktop/graph/agent_graph.h"
#include "desktop/graph/graph_view.h"
#include "desktop/graph/tab.h"
#include "desktop/workspace/known_machines.h"
#include "desktop/workspace/sidebar_flows.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/view_tabs_host.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_agents.h"
#include "desktop/workspace/window_fixture.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/workspace_testing.h"
#include "tests/orch_verbs_fixture.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;
using window_testing::WindowRig;

core::QvFinder qv_dev() {
  return []() -> boost::asio::awaitable<std::optional<core::QvProgram>> {
    co_return core::QvProgram{base::testing::program("qv-dev"), "dev"};
  };
}

class GraphTabs : public qv::testing::OrchVerbs, protected WindowRig {
 protected:
  std::optional<base::testing::ScopedEnv> home;

  void SetUp() override {
    OrchVerbs::SetUp();
    // The window finds the share by its record, and opens its session.
    nlohmann::json rec = {{"pid", share.pid},
                          {"port", share.port},
                          {"token", qv::testing::kOrchToken},
                          {"session", "default"},
                          {"url", "http://127.0.0.1:" + std::to_string(share.port)}};
    ASSERT_TRUE(base::write_file(share.home / "agent.json", rec.dump(), 0600));
    home.emplace("QUORVEL_HOME", share.home.path());
    tune = [](WorkspaceOptions& o) {
      o.graph_view = [](graph::GraphView::Options& g) {
        g.refresh_session = 150ms;
        g.refresh_all = 300ms;
        g.history_tick = 300ms;
        g.qv = qv_dev();
      };
    };
  }
  void TearDown() override { close_window(); }

  // The window with its terminal tab on the session, its active window known.
  void open() {
    ASSERT_NO_FATAL_FAILURE(open_window());
    ASSERT_TRUE(until([&] {
      const Tab* t = tab0();
      if (!t || t->panes.empty()) return false;
      for (const auto& win : t->panes[0].windows)
        if (win.active) return true;
      return false;
    })) << share.log();
  }
  // The graph tab of the session (empty: every session), when open.
  std::optional<size_t> graph_tab(const std::string& session = "default") {
    for (size_t i = 0; i < WorkspaceProbe::tabs(w()).size(); ++i) {
      const auto* k = std::get_if<kinds::Graph>(&*WorkspaceProbe::tabs(w())[i].key);
      if (k && k->session == session && view_of<graph::GraphTab>(WorkspaceProbe::tabs(w())[i]))
        return i;
    }
    return std::nullopt;
  }
  const graph::GraphView& v(const std::string& session = "default") {
    return view_of<graph::GraphTab>(WorkspaceProbe::tabs(w())[*graph_tab(session)])->read(app);
  }
  std::optional<size_t> index_of(const std::string& id) {
    if (!graph_tab() || !v().graph()) return std::nullopt;
    const auto& nodes = v().graph()->nodes;
    for (size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].id == id) return i;
    return std::nullopt;
  }
  std::string card(const std::string& id) {
    auto i = index_of(id);
    return i ? "graph-node-" + std::to_string(*i) : "none";
  }
  ui::Point centre(const std::string& id) {
    auto b = h->bounds_of(card(id));
    return b ? b->center() : ui::Point{};
  }
  size_t edges(const char* kind) {
    size_t n = 0;
    if (graph_tab() && v().graph())
      for (const auto& e : v().graph()->edges) n += e.kind == kind;
    return n;
  }
  std::string note() { return graph_tab() && v().note() ? v().note()->text : ""; }
  void press(ui::Point p) {
    window->dispatch_mouse_move({p, false, {}});
    window->dispatch_mouse_down({ui::MouseButton::Left, p, {}, 1});
    h->draw();
  }
  void move(ui::Point p) {
    window->dispatch_mouse_move({p, true, {}});
    h->draw();
  }
  void release(ui::Point p) {
    window->dispatch_mouse_up({ui::MouseButton::Left, p, {}, 1});
    h->draw();
  }
  std::optional<SavedGraphTab> saved_graph(const std::string& session) {
    auto saved = load_tabs_file();
    if (!saved) return std::nullopt;
    for (const auto& t : saved->tabs)
      if (const auto* g = std::get_if<SavedGraphTab>(&t); g && g->session == session) return *g;
    return std::nullopt;
  }
};

TEST_F(GraphTabs, FromTheSessionKeyToAdoptionReleaseAndBack) {
  const std::string lead = caller("lead");
  const std::string w1 = startWorker(lead, "# Fix the login\n");
  const std::string w2 = startWorker(lead, "# Write the tests\n");
  ASSERT_FALSE(w1.empty());
  ASSERT_FALSE(w2.empty());
  becomeAgent(lead);
  ASSERT_TRUE(agentIs(lead, "idle")) << agents().dump();
  ASSERT_NO_FATAL_FAILURE(open());
  ui::testing::SavePngOnFailure png(*h, "graph-tabs");

  // The focused session's graph, on the pane's active window.
  int64_t active_window = -1;
  for (const auto& win : tab0()->panes[0].windows)
    if (win.active) active_window = win.index;
  ASSERT_TRUE(h->key("ctrl-alt-shift-g"));
  h->draw();
  ASSERT_TRUE(graph_tab());
  EXPECT_EQ(WorkspaceProbe::active(w()), graph_tab());
  EXPECT_EQ(content_as<graph::GraphTab>(WorkspaceProbe::tabs(w())[*graph_tab()])->window,
            active_window);
  EXPECT_EQ(v().window_scope(), active_window);
  EXPECT_EQ(label(*graph_tab()),
            fmt::format("Agents \u00b7 {} \u203a default \u203a {}",
                        WorkspaceProbe::machines(w()).this_machine_name(), active_window));
  // The tab holds the keyboard: its zoom keys reach it.
  float zoom = v().zoom();
  ASSERT_TRUE(h->key("ctrl-="));
  h->draw();
  EXPECT_NEAR(v().zoom(), std::min(zoom * 1.25f, 2.0f), 1e-4);
  // Asked again for another window: the same tab, pointed at it.
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::in_view_tabs(x, c, [&](ViewTabs& v, ViewTabsHost& h) {
      v.open_graph_tab(h, LocalTarget{}, "default", active_window + 1);
    });
  });
  h->draw();
  EXPECT_EQ(WorkspaceProbe::tabs(w()).size(), 2u);
  EXPECT_EQ(v().window_scope(), active_window + 1);
  // "This session": every window of it, and the tab saved without one.
  ASSERT_TRUE(until([&] { return h->find("graph-scope-session") != nullptr; }));
  ASSERT_TRUE(h->click("graph-scope-session"));
  ASSERT_TRUE(until([&] {
    auto g = saved_graph("default");
    return !content_as<graph::GraphTab>(WorkspaceProbe::tabs(w())[*graph_tab()])->window && g &&
           !g->window;
  }));
  EXPECT_FALSE(v().window_scope());

  // A coordinator and its two workers: three cards, two orch arrows.
  ASSERT_TRUE(until([&] {
    return index_of(lead) && index_of(w1) && index_of(w2) && edges("orch") == 2;
  })) << (v().load_error() ? *v().load_error() : "");
  EXPECT_EQ(h->text_of("graph-counts"), "3 agents, 2 handoffs");
  for (const auto& id : {lead, w1, w2}) EXPECT_TRUE(h->bounds_of(card(id))) << id;
  ASSERT_TRUE(until([&] { return v().share_version().has_value(); }, 10s));

  // A third pane dragged onto the coordinator is adopted through the share.
  const std::string third = agent("third");
  ASSERT_TRUE(until([&] { return index_of(third).has_value(); }));
  std::string lead_label = graph::node_label(&*v().graph(), lead);
  std::string third_label = graph::node_label(&*v().graph(), third);
  ui::Point from = centre(third), to = centre(lead);
  press(from);
  move({from.x + 10, from.y + 10});
  move(to);
  ASSERT_TRUE(v().tip());
  EXPECT_EQ(h->text_of("graph-drop-tip"), "Make " + third_label + " a worker of " + lead_label);
  release(to);
  ASSERT_TRUE(until([&] { return note().find("is now a worker of") != std::string::npos; }, 70s))
      << note();
  EXPECT_TRUE(note().starts_with(third_label + " is now a worker of " + lead_label +
                                 ", with its conversation so far."))
      << note();
  EXPECT_EQ(opt(third, "@qv-parent"), lead);
  // The role field opens for the new worker; Enter sets its role line.
  ASSERT_TRUE(until([&] { return v().role_field_open(); }, 5s));
  h->type("reviews the login");
  ASSERT_TRUE(h->key("enter"));
  ASSERT_TRUE(until([&] {
    auto i = index_of(third);
    return i && h->text_of("graph-role-" + std::to_string(*i)) == "reviews the login";
  })) << note();
  // The window's sidebar hears of the new worker too.
  ASSERT_TRUE(until([&] { return edges("orch") == 3; }));

  // Release, from the hovered card, with every card in view again.
  ASSERT_TRUE(h->click("graph-fit"));
  h->draw();
  h->move_to(centre(third));
  ASSERT_TRUE(h->click("graph-release-" + std::to_string(*index_of(third))));
  ASSERT_TRUE(until([&] { return note() == third_label + " is no one's worker now."; })) << note();
  ASSERT_TRUE(until([&] { return edges("orch") == 2; }));

  // 3 px is a click: the pane card shows its terminal, in the session's tab.
  ui::Point c = centre(w2);
  int64_t w2_window = *graph::find_node(*v().graph(), w2)->window;
  press(c);
  move({c.x + 3, c.y});
  release({c.x + 3, c.y});
  ASSERT_TRUE(until([&] { return WorkspaceProbe::active(w()) == 0u; }));
  ASSERT_TRUE(until([&] {
    for (const auto& win : tab0()->panes[0].windows)
      if (win.active) return win.index == w2_window;
    return false;
  })) << share.tmux({"list-windows", "-a"});
  ASSERT_TRUE(h->dispatch(theme::workspace::NextTab{}));
  h->draw();
  ASSERT_EQ(WorkspaceProbe::active(w()), graph_tab());
  EXPECT_FALSE(v().positions().contains(w2));
  // 5 px moves the card; closed and reopened, the tab has it where it was.
  c = centre(w2);
  press(c);
  move({c.x + 5, c.y});
  release({c.x + 5, c.y});
  ASSERT_TRUE(v().positions().contains(w2));
  ui::Point kept = v().positions().at(w2);
  // Closing the tab ends its view, and with it the view's loops.
  auto closed = view_of<graph::GraphTab>(WorkspaceProbe::tabs(w())[*graph_tab()])->downgrade();
  h->draw();
  ASSERT_TRUE(h->click(fmt::format("close-tab-{}", *graph_tab())));
  h->draw();
  EXPECT_FALSE(graph_tab());
  ASSERT_TRUE(until([&] { return closed.released(); }));
  ASSERT_TRUE(h->dispatch(theme::workspace::ReopenTab{}));
  ASSERT_TRUE(until([&] { return graph_tab().has_value(); }));
  EXPECT_EQ(v().positions().at(w2), kept);

  // A document a run handed over opens in this machine's Documents tab.
  std::string brief = scratch / "brief.md";
  ASSERT_TRUE(base::write_file(brief, "# The brief\n\nSteps for the login page.\n", 0600));
  graph::DocLocation at;
  at.kind = graph::DocLocation::Kind::File;
  at.file = brief;
  auto from_view = view_of<graph::GraphTab>(WorkspaceProbe::tabs(w())[*graph_tab()])->id();
  update([&](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::in_view_tabs(x, cx, [&](ViewTabs& v, ViewTabsHost& h) {
      v.on_graph_view_event(h, LocalTarget{}, from_view, graph::events::OpenDocument{"", "", at});
    });
  });
  h->draw();
  ASSERT_TRUE(WorkspaceProbe::active(w()) &&
              view_of<docs::DocsTab>(WorkspaceProbe::tabs(w())[*WorkspaceProbe::active(w())]));
  EXPECT_TRUE(std::holds_alternative<kinds::Docs>(
      *WorkspaceProbe::tabs(w())[*WorkspaceProbe::active(w())].key));
  ASSERT_TRUE(until([&] {
    return h->text_of("workspace-content").find("Steps for the login page.") != std::string::npos;
  })) << h->text_of("workspace-content");
  // A card's Changes opens the worker's Diff tab on the graph's machine.
  update([&](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::in_view_tabs(x, cx, [&](ViewTabs& v, ViewTabsHost& h) {
      v.on_graph_view_event(h, LocalTarget{}, from_view, graph::events::OpenWorkerChanges{w1});
    });
  });
  h->draw();
  ASSERT_TRUE(WorkspaceProbe::active(w()));
  const auto* diff =
      std::get_if<kinds::Diff>(&*WorkspaceProbe::tabs(w())[*WorkspaceProbe::active(w())].key);
  ASSERT_TRUE(diff);
  EXPECT_EQ(diff->pane, w1);
  EXPECT_TRUE(is_local(diff->target));
  // A question typed into a reader's window: the session comes to that
  // window.
  int64_t w1_window = *graph::find_node(*v().graph(), w1)->window;
  ASSERT_NE(w1_window, w2_window);
  std::string session = tab0()->panes[0].session;
  ASSERT_TRUE(view_of<changes::DiffTab>(WorkspaceProbe::tabs(w())[*WorkspaceProbe::active(w())]));
  auto diff_view =
      *view_of<changes::DiffTab>(WorkspaceProbe::tabs(w())[*WorkspaceProbe::active(w())]);
  diff_view.update(app, [&](changes::DiffView&, changes::DiffView::Cx& c) {
    c.emit(changes::ShowReaderWindow{session, w1, w1_window});
  });
  ASSERT_TRUE(until([&] {
    for (const auto& win : tab0()->panes[0].windows)
      if (win.active) return win.index == w1_window;
    return false;
  })) << share.tmux({"list-windows", "-a"});
  h->draw();
  ASSERT_TRUE(h->click(fmt::format("tab-{}", *graph_tab())));
  h->draw();

  // "All sessions": a tab of its own beside the session's.
  ASSERT_TRUE(until([&] { return h->find("graph-scope-all") != nullptr; }));
  ASSERT_TRUE(h->click("graph-scope-all"));
  h->draw();
  ASSERT_TRUE(graph_tab(""));
  EXPECT_TRUE(graph_tab("default"));
  EXPECT_EQ(WorkspaceProbe::active(w()), graph_tab(""));
  ASSERT_TRUE(until([&] { return v("").graph() && v("").graph()->nodes.size() >= 4; }));
  ASSERT_TRUE(until([&] { return saved_graph("").has_value(); }));
  // The machine's Agents button in the sidebar brings the same tab forward.
  size_t open_tabs = WorkspaceProbe::tabs(w()).size();
  ASSERT_TRUE(h->dispatch(theme::workspace::NextTab{}));
  ASSERT_TRUE(h->click("agents-local"));
  h->draw();
  EXPECT_EQ(WorkspaceProbe::tabs(w()).size(), open_tabs);
  EXPECT_EQ(WorkspaceProbe::active(w()), graph_tab(""));

  // The next window puts both graph tabs back, the moved card with them.
  close_window();
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_TRUE(until([&] { return graph_tab("") && graph_tab("default"); })) << share.log();
  EXPECT_FALSE(
      content_as<graph::GraphTab>(WorkspaceProbe::tabs(w())[*graph_tab("default")])->window);
  EXPECT_EQ(view_of<graph::GraphTab>(WorkspaceProbe::tabs(w())[*graph_tab("default")])
                ->read(app)
                .positions()
                .at(w2),
            kept);
}

// The pane bar's agents button: the session's count once its share lists
// the session's graph, lit while work is handed out, and a click opens the
// session's graph on the pane's window. A card's terminal on this machine
// makes its tmux pane the active one of its window.
TEST_F(GraphTabs, ThePaneBarsAgentsButtonAndAPanePickedFromTheGraph) {
  const std::string lead = caller("lead");
  ASSERT_FALSE(startWorker(lead, "# Fix the login\n").empty());
  becomeAgent(lead);
  ASSERT_NO_FATAL_FAILURE(open());
  ui::testing::SavePngOnFailure png(*h, "graph-pane-bar");
  if (!WorkspaceProbe::ui_mode(w())) {
    ASSERT_TRUE(h->dispatch(theme::workspace::ToggleMode{}));
  }
  uint32_t id = tab0()->panes[0].id;
  std::string button = "pane-graph-" + std::to_string(id);
  auto summary = [&]() -> std::optional<records::GraphSummary> {
    if (const auto* g = WorkspaceProbe::poll(w()).machine_graph_of(LocalTarget{})) {
      for (const auto& s : g->sessions)
        if (s.session == "default") return s;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(until(
      [&] {
        h->draw();
        auto s = summary();
        return s && s->edges > 0 && h->text_of(button) == fmt::format("\u25c7 Agents {}", s->nodes);
      },
      30s))
      << h->text_of(button);
  EXPECT_GE(summary()->nodes, 2u);
  EXPECT_TRUE(h->shows(button, theme::app_palette(app).agent)) << "lit: work is handed out";
  int64_t active_window = -1;
  for (const auto& win : tab0()->panes[0].windows)
    if (win.active) active_window = win.index;
  ASSERT_TRUE(h->click(button));
  h->draw();
  ASSERT_TRUE(graph_tab());
  EXPECT_EQ(WorkspaceProbe::active(w()), graph_tab());
  EXPECT_EQ(content_as<graph::GraphTab>(WorkspaceProbe::tabs(w())[*graph_tab()])->window,
            active_window);

  // A window of two panes, its first one active: the card of the second
  // shows that window with the second pane active.
  std::string first =
      share.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", "two", "-t", "=default:"});
  first = first.substr(0, first.find('\n'));
  std::string second = share.tmux({"split-window", "-d", "-P", "-F", "#{pane_id}", "-t", first});
  second = second.substr(0, second.find('\n'));
  std::string index = share.tmux({"display-message", "-p", "-t", first, "#{window_index}"});
  int64_t window = std::stoll(index);
  auto active_pane = [&] {
    return share.tmux({"list-panes", "-t", first, "-F", "#{?pane_active,#{pane_id},}"});
  };
  auto trimmed = [](std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
    return s;
  };
  ASSERT_EQ(trimmed(active_pane()), first);
  auto view = view_of<graph::GraphTab>(WorkspaceProbe::tabs(w())[*graph_tab()])->id();
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::in_view_tabs(x, c, [&](ViewTabs& v, ViewTabsHost& h) {
      v.on_graph_view_event(h, LocalTarget{}, view,
                            graph::events::OpenTerminal{"default", second, window, false});
    });
  });
  h->draw();
  ASSERT_TRUE(until([&] { return WorkspaceProbe::active(w()) == 0u; }));
  ASSERT_TRUE(until([&] { return trimmed(active_pane()) == second; })) << active_pane();
  ASSERT_TRUE(until([&] {
    for (const auto& win : tab0()->panes[0].windows)
      if (win.active) return win.index == window;
    return false;
  })) << share.tmux({"list-windows", "-a"});
}

// What a graph asks of another machine: its window by the machine's slug
// (an unknown slug does nothing), and a release whose coordinator is there.
TEST_F(GraphTabs, AnotherMachinesWindowAndARelease) {
  ASSERT_NO_FATAL_FAILURE(open());
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::in_view_tabs(x, c, [&](ViewTabs& v, ViewTabsHost& h) {
      v.open_graph_tab(h, LocalTarget{}, "default", std::nullopt);
    });
  });
  h->draw();
  ASSERT_TRUE(graph_tab());
  auto view = view_of<graph::GraphTab>(WorkspaceProbe::tabs(w())[*graph_tab()])->id();
  records::Machine box;
  box.slug = "box";
  box.name = "Box";
  box.online = true;
  auto send = [&](graph::GraphViewEvent e) {
    update([&](Workspace& x, Workspace::Cx& c) {
      WorkspaceProbe::account(x).set_machines({box});
      WorkspaceProbe::in_view_tabs(x, c, [&](ViewTabs& v, ViewTabsHost& h) {
        v.on_graph_view_event(h, LocalTarget{}, view, e);
      });
    });
    h->draw();
  };
  size_t before = WorkspaceProbe::tabs(w()).size();
  send(graph::events::GotoMachineWindow{"nowhere", "far", 2});
  EXPECT_EQ(WorkspaceProbe::tabs(w()).size(), before);
  send(graph::events::GotoMachineWindow{"box", "far", 2});
  ASSERT_EQ(WorkspaceProbe::tabs(w()).size(), before + 1);
  ASSERT_EQ(WorkspaceProbe::active(w()), before);
  const TermPane& p = WorkspaceProbe::tabs(w())[before].panes.at(0);
  EXPECT_EQ(p.target, (SavedTarget{RemoteTarget{"box", "Box"}}));
  EXPECT_EQ(p.session, "far");
  EXPECT_EQ(p.pending_window, (WindowPick{2, std::nullopt})) << "picked once it connects";

  // This machine's slug unknown: the release is asked of this machine by the
  // worker's id, and its refusal is said.
  ASSERT_FALSE(WorkspaceProbe::agents_window(w()).machines().this_slug());
  // The note as the event leaves it, before the loop turns: the share's
  // refusal may be back by the next draw.
  std::optional<std::string> asking;
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::in_view_tabs(x, c, [&](ViewTabs& v, ViewTabsHost& h) {
      v.on_graph_view_event(h, LocalTarget{}, view,
                            graph::events::ReleaseElsewhere{"box/%3", "%9"});
    });
    if (auto note = WorkspaceProbe::sidebar_flows(x).note()) asking = note->first;
  });
  h->draw();
  ASSERT_TRUE(asking);
  EXPECT_TRUE(asking->starts_with("Letting ")) << *asking;
  ASSERT_TRUE(until([&] {
    return WorkspaceProbe::sidebar_flows(w()).note() &&
           WorkspaceProbe::sidebar_flows(w()).note()->first.find(" was not let go: ") !=
               std::string::npos;
  })) << (WorkspaceProbe::sidebar_flows(w()).note()
              ? WorkspaceProbe::sidebar_flows(w()).note()->first
              : "");
}

}  // namespace
}  // namespace desktop::workspace
