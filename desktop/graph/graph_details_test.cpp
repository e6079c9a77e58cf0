// The details panel and the cards of a fixed graph: badges, the trail of a
// parent loop, the parent's terminal on this machine and on another, the
// subagent note; compact cards at zoom 0.5, window 0, Release on a worker
// whose coordinator is on a third machine; the age texts.
#include <gtest/gtest.h>

#include <chrono>

#include "base/testing/testing.h"
#include "desktop/graph/graph_view.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::graph {
namespace {

using namespace std::chrono_literals;

records::GraphNode node(std::string id, std::string kind, std::string parent = "",
                        std::optional<int64_t> window = std::nullopt) {
  records::GraphNode n;
  n.id = std::move(id);
  n.kind = std::move(kind);
  n.label = "L" + n.id;
  n.parent = std::move(parent);
  n.window = window;
  n.state = "idle";
  return n;
}

struct Details : ::testing::Test {
  base::testing::TempDir dir;
  ui::App app;
  ui::Window* window = nullptr;
  ui::Entity<GraphView> view;
  std::unique_ptr<ui::testing::Harness> h;
  std::vector<GraphViewEvent> events;
  ui::Subscription sub;

  void show(records::Graph g, bool adopt = true,
            std::optional<records::VersionReply> version = {}) {
    ui::kit::init(app);
    theme::install_keymap(app);
    ui::WindowOptions wo;
    wo.bounds = {{0, 0}, {1400, 900}};
    window = *ui::Window::open(app, wo);
    window->resize({1400, 900});
    GraphView::Options o;
    o.machine = "devbox";
    o.session = "s";
    o.client = [](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
      co_return std::unexpected(base::Error("offline"));
    };
    o.graph_json = dir / "graph.json";
    o.refresh_session = 60s;
    view = GraphView::make(*window, app, o);
    window->set_root(view);
    h = std::make_unique<ui::testing::Harness>(*window);
    sub = app.subscribe(view.id(), std::type_index(typeid(GraphViewEvent)), [this](const void* e) {
      events.push_back(*static_cast<const GraphViewEvent*>(e));
    });
    GraphAnswer a;
    a.graph = std::move(g);
    app.update([&](ui::App& x) {
      view.update(x, [&](GraphView& v, GraphView::Cx& c) {
        v.apply_graph_answer(a, c);
        if (version) {
          v.set_version_for_tests(*version, c);
        } else if (adopt) {
          records::VersionReply r;
          r.adopt = 1;
          r.adoptBrief = 1;
          v.set_version_for_tests(r, c);
        }
      });
    });
    h->draw();
    h->draw();
  }
  void click(const std::string& id) {
    app.update([&](ui::App& x) {
      view.update(x, [&](GraphView& v, GraphView::Cx& c) { v.click_card(id, false, c); });
    });
    h->draw();
  }
  void select(const std::string& id) {
    app.update([&](ui::App& x) {
      view.update(x, [&](GraphView& v, GraphView::Cx& c) { v.select_node(id, c); });
    });
    h->draw();
  }
};

TEST_F(Details, BadgesTrailAndButtons) {
  records::Graph g;
  auto lead = node("%1", "pane", "", 1);
  lead.role = "coordinator";
  auto mate = node("%2", "pane", "%1", 2);
  auto worker = node("%3", "pane", "%1", 3);
  auto team = node("%4", "pane", "%1", 4);
  team.team = records::TeamLead{"r", 3};
  auto plain = node("%5", "pane", "", 5);
  auto sub_of_lead = node("%1/a", "subagent", "%1");
  auto lost = node("%6/a", "subagent", "%6");  // a pane without a window
  auto no_window = node("%6", "pane");
  auto far = node("box/%9", "pane", "", 9);
  far.remoteMachine = "box";
  far.session = "far";
  auto far_sub = node("box/%9/s", "subagent", "box/%9");
  // A parent loop: x → y → x.
  auto x = node("x", "teammate", "y");
  auto y = node("y", "teammate", "x");
  g.nodes = {lead, mate, worker, team, plain, sub_of_lead, no_window, lost, far, far_sub, x, y};
  g.edges = {{"%1", "%2", "team"},       {"%1", "%3", "orch"},
             {"%1", "%4", "orch"},       {"%1", "%1/a", "subagent"},
             {"%6", "%6/a", "subagent"}, {"box/%9", "box/%9/s", "subagent"}};
  show(g);
  struct Case {
    std::string id, badge;
  } cases[] = {{"%1", "COORDINATOR"}, {"%2", "TEAMMATE"},   {"%3", "WORKER"}, {"%4", "team of 3"},
               {"%5", "AGENT"},       {"%1/a", "SUBAGENT"}, {"x", "TEAMMATE"}};
  for (const auto& c : cases) {
    select(c.id);
    EXPECT_EQ(h->text_of("graph-details-badge"), c.badge) << c.id;
  }
  // A pane whose parent is a pane: its own terminal, never the parent's.
  select("%3");
  EXPECT_TRUE(h->find("graph-open-own"));
  EXPECT_FALSE(h->find("graph-open-parent"));
  EXPECT_EQ(h->text_of("graph-trail-0"), "\u2190 L%1");
  // A subagent: the parent's terminal on this machine, the note.
  select("%1/a");
  EXPECT_FALSE(h->find("graph-open-own"));
  ASSERT_TRUE(h->click("graph-open-parent"));
  ASSERT_EQ(events.size(), 1u);
  auto* open = std::get_if<events::OpenTerminal>(&events[0]);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->pane, "%1");
  EXPECT_EQ(open->window, 1);
  EXPECT_FALSE(h->find("graph-details")) << "the button closes the panel";
  // A subagent in a pane without a window: Close alone.
  select("%6/a");
  EXPECT_FALSE(h->find("graph-open-parent"));
  EXPECT_TRUE(h->find("graph-details-close"));
  EXPECT_NE(h->text_of("graph-details").find("A subagent has no terminal of its own"),
            std::string::npos);
  // Its owner on another machine: that machine's window.
  select("box/%9/s");
  ASSERT_TRUE(h->click("graph-open-parent"));
  auto* go = std::get_if<events::GotoMachineWindow>(&events.back());
  ASSERT_TRUE(go);
  EXPECT_EQ(go->machine, "box");
  EXPECT_EQ(go->session, "far");
  EXPECT_EQ(go->window, 9);
  // A parent loop x → y → x: each once in the trail, no owner.
  select("x");
  EXPECT_EQ(h->text_of("graph-trail-0"), "Lx");
  EXPECT_EQ(h->text_of("graph-trail-1"), "\u2190 Ly");
  EXPECT_FALSE(h->find("graph-trail-2"));
  EXPECT_FALSE(h->find("graph-open-parent"));
  ASSERT_TRUE(h->click("graph-details-close"));
  EXPECT_FALSE(h->find("graph-details"));
}

TEST_F(Details, CardsAtHalfZoomAndRelease) {
  records::Graph g;
  auto coord = node("%1", "pane", "", std::nullopt);
  coord.agent = "claude";
  auto worker = node("%2", "pane", "%1", 2);
  worker.role = "worker";
  auto far = node("box/%3", "pane", "lab/%7", 3);
  far.remoteMachine = "box";
  far.role = "worker";
  auto third = node("lab/%7", "pane", "", 7);
  third.remoteMachine = "lab";
  g.nodes = {coord, worker, far, third};
  g.edges = {{"%1", "%2", "orch"}, {"lab/%7", "box/%3", "orch"}};
  show(g);
  EXPECT_NE(h->text_of("graph-node-0").find("claude \u00b7 window 0"), std::string::npos)
      << h->text_of("graph-node-0");
  // Release: on a local worker; not on a worker whose coordinator is on a third machine.
  h->move_to(h->bounds_of("graph-node-1")->center());
  EXPECT_TRUE(h->find("graph-release-1"));
  EXPECT_FALSE(h->find("graph-release-2"));
  // Zoom 0.5: a compact card, its title 9 pixels high in type.
  auto vp = view.read(app).canvas_bounds();
  float z = view.read(app).zoom();
  window->dispatch_scroll_wheel(
      {vp.center(), {0, 100 * std::log(0.5f / z)}, false, {.ctrl = true}});
  h->draw();
  EXPECT_NEAR(view.read(app).zoom(), 0.5f, 1e-4);
  EXPECT_FALSE(h->find("graph-role-1"));
  EXPECT_EQ(h->text_of("graph-title-1"), "worker \u00b7 L%2");
  EXPECT_GT(h->bounds_of("graph-title-1")->size.height, 9.0f)
      << "an 18 × 0.5 pixel title, not 13 × 0.5";
}

// The conversation beside the details: a pane's through the trail, a
// subagent's from its card, each only where the share reads it.
TEST_F(Details, ConversationBesideTheDetails) {
  records::Graph g;
  auto lead = node("%1", "pane");
  auto sub = node("%1/a", "subagent", "%1");
  auto stray = node("b", "subagent", "%1");  // not "<parent>/..."
  auto far = node("box/%9", "pane");
  far.remoteMachine = "box";
  auto far_sub = node("box/%9/s", "subagent", "box/%9");
  far_sub.remoteMachine = "box";
  g.nodes = {lead, sub, stray, far, far_sub};
  records::VersionReply caps;
  caps.chat = 2;
  caps.chatSubagents = 1;
  show(g, true, caps);
  struct Case {
    std::string id;
    bool by_click;
    std::optional<std::string> chat;
  } cases[] = {{"%1", false, "%1"},
               {"%1/a", true, "%1/a"},
               {"b", true, std::nullopt},
               {"box/%9", false, std::nullopt},
               {"box/%9/s", true, std::nullopt}};
  for (const auto& c : cases) {
    if (c.by_click)
      click(c.id);
    else
      select(c.id);
    EXPECT_EQ(view.read(app).selected(), c.id);
    EXPECT_EQ(view.read(app).chat_node(), c.chat) << c.id;
    auto b = h->bounds_of("graph-details");
    ASSERT_TRUE(b) << c.id;
    EXPECT_EQ(b->size.width, c.chat ? 560.f : 300.f) << c.id;
    EXPECT_EQ(h->find("graph-details-chat") != nullptr, c.chat.has_value()) << c.id;
    // A subagent's note only while its conversation is not shown.
    if (c.id == "%1/a") {
      EXPECT_EQ(h->text_of("graph-details").find("A subagent has no terminal"), std::string::npos);
    }
  }
  select("%1");
  ASSERT_TRUE(h->click("graph-details-close"));
  EXPECT_FALSE(view.read(app).chat_node());
  EXPECT_FALSE(h->find("graph-details"));
  // A share that reads no conversations: the details alone.
  caps.chat = 0;
  caps.chatSubagents = 0;
  app.update([&](ui::App& x) {
    view.update(x, [&](GraphView& v, GraphView::Cx& c) { v.set_version_for_tests(caps, c); });
  });
  select("%1");
  EXPECT_FALSE(view.read(app).chat_node());
  click("%1/a");
  EXPECT_FALSE(view.read(app).chat_node());
}

// The hover texts of the graph's buttons, trail and cards; a long role and
// brief in full.
TEST_F(Details, HoverTexts) {
  records::Graph g;
  auto coord = node("%1", "pane", "", 1);
  coord.role = "coordinator";
  auto worker = node("%2", "pane", "%1", 2);
  worker.worktree = "/tmp/wt";
  std::string role = "review the parser and the printer, then the tests of both";
  worker.role = "worker";
  worker.about = role;
  worker.brief = "Read every file under src/\nand say which ones lack tests";
  worker.briefState = "answered";
  g.nodes = {coord, worker};
  g.edges = {{"%1", "%2", "orch"}};
  show(g);
  select("%2");
  h->move_to(h->bounds_of("graph-node-1")->center());
  h->draw();
  struct Case {
    const char* id;
    std::string text;
  };
  for (const Case& c : {
           Case{"graph-history-toggle",
                "What the runs here handed to whom, and when (qv orch history)"},
           Case{"graph-release-1", "Let it go: no one's worker; its pane keeps running"},
           Case{"graph-trail-0", "Back to this agent's conversation"},
           Case{"graph-changes", "What it changed in its worktree, to compare and merge"},
           Case{"graph-zoom-in", "Zoom in (Ctrl+=, or Ctrl and scroll)"},
           Case{"graph-fit", "Everything in view (Ctrl+0)"},
           Case{"graph-role-1", role},
           Case{"graph-brief-1", "Read every file under src/\nand say which ones lack tests"},
       }) {
    ASSERT_TRUE(h->find(c.id)) << c.id;
    EXPECT_EQ(h->tooltip_of(c.id), c.text) << c.id;
  }
  // Resting on the History button shows its text.
  h->move_to(h->bounds_of("graph-history-toggle")->center());
  ASSERT_TRUE(h->run_until([&] {
    h->draw();
    return !h->shown_tooltip().empty();
  }));
  EXPECT_EQ(h->shown_tooltip(), "What the runs here handed to whom, and when (qv orch history)");
}

// The workspace points the tab at a window: the tab is told once per change.
TEST_F(Details, PointedAtAWindow) {
  records::Graph g;
  g.nodes = {node("%1", "pane", "", 1), node("%2", "pane", "", 2)};
  show(g);
  auto point = [&](std::optional<int64_t> w) {
    app.update([&](ui::App& x) {
      view.update(x, [&](GraphView& v, GraphView::Cx& c) { v.point_at_window(w, c); });
    });
    h->draw();
  };
  struct Case {
    std::optional<int64_t> to;
    size_t events;
  } cases[] = {{2, 1}, {2, 1}, {1, 2}, {std::nullopt, 3}, {std::nullopt, 3}};
  for (const auto& c : cases) {
    point(c.to);
    EXPECT_EQ(view.read(app).window_scope(), c.to);
    ASSERT_EQ(events.size(), c.events);
    auto* changed = std::get_if<events::TargetChanged>(&events.back());
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->window, view.read(app).window_scope());
  }
  EXPECT_EQ(h->text_of("graph-counts"), "2 agents, 0 handoffs");
  point(1);
  EXPECT_EQ(h->text_of("graph-counts"), "1 agent, 0 handoffs");
}

TEST(AgeText, Units) {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  EXPECT_EQ(age_text(0), "");
  EXPECT_EQ(age_text(0, now), "");
  // At a fixed time, so that a busy machine cannot carry a case over its
  // unit's boundary.
  EXPECT_EQ(age_text(now - 59999, now), "59 s");
  EXPECT_EQ(age_text(now - 60000, now), "1 min");
  EXPECT_EQ(age_text(now - 3600000 - 200, now), "1 h");
  EXPECT_EQ(age_text(now + 100000, now), "0 s");
  // The clock's own reading.
  EXPECT_EQ(age_text(now - 3600000 - 200), "1 h");
  EXPECT_EQ(age_text(now + 100000), "0 s");
}

}  // namespace
}  // namespace desktop::graph
