// The graph tab in a real window (offscreen) against a real share on a
// private tmux server with a temporary home and the stand-in Claude: a
// coordinator and two workers started with qv worker, a third pane dragged
// onto the coordinator and adopted, its role typed, the worker released;
// clicks against drags, positions kept in graph.json; the run history
// through the local qv and through the share; an old share's texts; and a
// picture checked for card boxes and the arrow's colour.
#include "desktop/graph/graph_view.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QImage>
#include <cmath>

#include "base/spawn.h"
#include "base/testing/testing.h"
#include "desktop/core/net/spawn.h"
#include "desktop/core/net/url.h"
#include "desktop/theme/actions.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "tests/old_share_process.h"
#include "tests/orch_verbs_fixture.h"

namespace desktop::graph {
namespace {

using namespace std::chrono_literals;

ClientSource client_of(int port, std::string token) {
  return [port, token](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    core::ShareClient c;
    c.auth.text = token;
    c.base = *core::parse_url("http://127.0.0.1:" + std::to_string(port));
    co_return c;
  };
}

core::QvFinder qv_dev() {
  return []() -> boost::asio::awaitable<std::optional<core::QvProgram>> {
    co_return core::QvProgram{base::testing::program("qv-dev"), "dev"};
  };
}

struct Shown {
  ui::App app;
  ui::Window* window = nullptr;
  ui::Entity<GraphView> view;
  std::unique_ptr<ui::testing::Harness> h;
  std::vector<GraphViewEvent> events;
  ui::Subscription sub;

  void open(GraphView::Options o, ui::Size size = {1200, 800}) {
    ui::kit::init(app);
    theme::install_keymap(app);
    ui::WindowOptions wo;
    wo.bounds = {{0, 0}, size};
    auto w = ui::Window::open(app, wo);
    ASSERT_TRUE(w.has_value()) << w.error().text();
    window = *w;
    window->resize(size);
    show(std::move(o));
    window->activate();
  }
  void show(GraphView::Options o) {
    view = GraphView::make(*window, app, std::move(o));
    window->set_root(view);
    h = std::make_unique<ui::testing::Harness>(*window);
    sub = app.subscribe(view.id(), std::type_index(typeid(GraphViewEvent)), [this](const void* e) {
      events.push_back(*static_cast<const GraphViewEvent*>(e));
    });
    h->draw();
  }
  const GraphView& v() { return view.read(app); }
  template <class F>
  void update(F f) {
    app.update([&](ui::App& a) { view.update(a, f); });
    h->draw();
  }
  std::optional<size_t> index_of(const std::string& id) {
    if (!v().graph()) return std::nullopt;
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
    if (v().graph())
      for (const auto& e : v().graph()->edges) n += e.kind == kind;
    return n;
  }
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
};

class GraphTab : public qv::testing::OrchVerbs {
 protected:
  GraphView::Options options(bool local) {
    GraphView::Options o;
    o.machine = "devbox";
    o.session = "default";
    o.client = client_of(share.port, qv::testing::kOrchToken);
    o.local_share = local;
    o.qv = qv_dev();
    o.graph_json = share.home / "desktop/graph.json";
    o.refresh_session = 150ms;
    o.history_tick = 300ms;
    return o;
  }
};

TEST_F(GraphTab, AdoptReleaseRoleMovesAndHistory) {
  base::testing::ScopedEnv home("QUORVEL_HOME", share.home.path());
  const std::string lead = caller("lead");
  const std::string w1 = startWorker(lead, "# Fix the login\n");
  const std::string w2 = startWorker(lead, "# Write the tests\n");
  ASSERT_FALSE(w1.empty());
  ASSERT_FALSE(w2.empty());
  becomeAgent(lead);
  ASSERT_TRUE(agentIs(lead, "idle")) << agents().dump();

  Shown s;
  s.open(options(true));
  ui::testing::SavePngOnFailure png(*s.h, "graph-tab");
  ASSERT_TRUE(s.h->run_until([&] { return s.window->is_active(); }, 10s));
  // A coordinator and its two workers: three cards, two orch arrows.
  ASSERT_TRUE(s.h->run_until(
      [&] { return s.index_of(lead) && s.index_of(w1) && s.index_of(w2) && s.edges("orch") == 2; },
      30s))
      << (s.v().load_error() ? *s.v().load_error() : "");
  s.h->draw();
  EXPECT_EQ(s.h->text_of("graph-counts"), "3 agents, 2 handoffs");
  for (const auto& id : {lead, w1, w2}) EXPECT_TRUE(s.h->bounds_of(s.card(id))) << id;
  ASSERT_TRUE(s.h->run_until([&] { return s.v().share_version().has_value(); }, 10s));

  // A third pane, dragged onto the coordinator.
  const std::string third = agent("third");
  ASSERT_TRUE(s.h->run_until([&] { return s.index_of(third).has_value(); }, 30s));
  s.h->draw();
  std::string lead_label = node_label(&*s.v().graph(), lead);
  std::string third_label = node_label(&*s.v().graph(), third);
  ui::Point from = s.centre(third), to = s.centre(lead);
  s.press(from);
  s.move({from.x + 10, from.y + 10});
  s.move(to);
  EXPECT_TRUE(s.v().dragging());
  ASSERT_TRUE(s.v().tip());
  EXPECT_EQ(s.v().tip()->text, "Make " + third_label + " a worker of " + lead_label);
  EXPECT_EQ(s.h->text_of("graph-drop-tip"), s.v().tip()->text);
  s.release(to);
  ASSERT_TRUE(s.h->run_until(
      [&] {
        return s.v().note() && s.v().note()->text.find("is now a worker of") != std::string::npos;
      },
      70s))
      << (s.v().note() ? s.v().note()->text : "");
  EXPECT_TRUE(s.v().note()->text.starts_with(third_label + " is now a worker of " + lead_label +
                                             ", with its conversation so far."))
      << s.v().note()->text;
  EXPECT_EQ(opt(third, "@qv-parent"), lead);
  // The card went back: a drop on a card moves nothing.
  EXPECT_FALSE(s.v().positions().contains(third));
  // The role field opens for the new worker; Enter sets its role line.
  ASSERT_NE(s.v().share_version()->adoptBrief, 0u);
  {
    ASSERT_TRUE(s.h->run_until([&] { return s.v().role_field_open(); }, 5s));
    s.h->type("reviews the login");
    s.h->key("enter");
    ASSERT_TRUE(s.h->run_until(
        [&] {
          auto i = s.index_of(third);
          return i && s.h->text_of("graph-role-" + std::to_string(*i)) == "reviews the login";
        },
        30s))
        << (s.v().note() ? s.v().note()->text : "");
    EXPECT_FALSE(s.v().role_field_open());
  }
  // Release: the button shows while the card is hovered.
  ASSERT_TRUE(s.h->run_until([&] { return s.edges("orch") == 3; }, 30s));
  s.h->move_to(s.centre(third));
  auto i = s.index_of(third);
  ASSERT_TRUE(s.h->click("graph-release-" + std::to_string(*i)));
  ASSERT_TRUE(s.h->run_until(
      [&] {
        return s.v().note() && s.v().note()->text == third_label + " is no one's worker now.";
      },
      30s))
      << (s.v().note() ? s.v().note()->text : "");
  ASSERT_TRUE(s.h->run_until([&] { return s.edges("orch") == 2; }, 30s));

  // 3 px is a click (a pane card opens its terminal); 5 px moves the card.
  s.events.clear();
  ui::Point c = s.centre(w2);
  s.press(c);
  s.move({c.x + 3, c.y});
  s.release({c.x + 3, c.y});
  EXPECT_FALSE(s.v().positions().contains(w2));
  ASSERT_EQ(s.events.size(), 1u);
  auto* open = std::get_if<events::OpenTerminal>(&s.events[0]);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->pane, w2);
  EXPECT_EQ(open->session, "default");
  s.events.clear();
  s.press(c);
  s.move({c.x + 5, c.y});
  s.release({c.x + 5, c.y});
  ASSERT_TRUE(s.v().positions().contains(w2));
  EXPECT_TRUE(s.events.empty());
  ui::Point kept = s.v().positions().at(w2);

  // The history through the local qv.
  ASSERT_TRUE(s.h->click("graph-history-toggle"));
  ASSERT_TRUE(s.h->run_until(
      [&] {
        auto* l = std::get_if<core::HistoryLoaded>(&s.v().history());
        return l && !l->entries.empty() && s.h->find("graph-history-row-0");
      },
      30s))
      << s.h->text_of("graph-history");
  EXPECT_NE(s.h->text_of("graph-history"), "");
  ASSERT_TRUE(s.h->run_until([&] { return s.v().history_share().has_value(); }, 10s));
  EXPECT_TRUE(s.v().history_share()->this_machine);
  EXPECT_TRUE(s.v().history_share()->records_history);

  // Reopened, the moved card is where it was left; another machine's tab
  // reads the history through the share's route.
  s.show(options(false));
  EXPECT_EQ(s.v().positions().at(w2), kept);
  ASSERT_TRUE(s.h->run_until([&] { return s.v().graph().has_value() && s.index_of(w1); }, 30s));
  ASSERT_TRUE(s.h->click("graph-history-toggle"));
  ASSERT_TRUE(s.h->run_until(
      [&] {
        auto* l = std::get_if<core::HistoryLoaded>(&s.v().history());
        return l && !l->entries.empty();
      },
      30s))
      << s.h->text_of("graph-history");
  ASSERT_TRUE(s.v().history_share());
  EXPECT_FALSE(s.v().history_share()->this_machine);
}

TEST(GraphTabOldShare, UpgradeTexts) {
  // A share from before the graph: every route but the version is 404.
  qv::testing::OldShareProcess old("old-token");
  ASSERT_TRUE(old.up());
  int port = old.port();
  base::testing::TempDir dir;
  Shown s;
  GraphView::Options o;
  o.machine = "old";
  o.session = "main";
  o.client = client_of(port, "old-token");
  o.graph_json = dir / "graph.json";
  o.refresh_session = 100ms;
  s.open(o);
  ASSERT_TRUE(s.h->run_until([&] { return s.v().load_error().has_value(); }, 20s));
  EXPECT_EQ(*s.v().load_error(),
            "This machine's qv does not report the agent graph yet. `qv upgrade` there.");
  EXPECT_EQ(s.h->text_of("graph-error"), *s.v().load_error());
  // Its history route answers 404 with the share's own text: a failure
  // that names it, not the "not served" text kept for a bare 404.
  core::HistoryState state = core::HistoryNotLoaded{};
  std::optional<HistoryShare> share;
  bool done = false;
  auto rx = core::spawn_on_net_runtime(
      [c = o.client] { return graph_history_task({"r-1"}, c, false, qv_dev()); });
  std::move(rx).deliver(*s.app.foreground(), [&](std::optional<HistoryAnswer> a) {
    if (a) {
      state = a->state;
      share = a->share;
    }
    done = true;
  });
  ASSERT_TRUE(s.h->run_until([&] { return done; }, 20s));
  auto text = history_empty_state(state, true, 0, share, "");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "Could not read the history: not found (404)");
  ASSERT_TRUE(share);
  EXPECT_FALSE(share->records_history);
}

// A small graph painted at zoom 1 and 0.5: the card boxes sit at 24 + 244 ×
// slot on the row pitch, and the arrow between two cards has the worker hue.
TEST(GraphTabPicture, CardsAndArrow) {
  base::testing::TempDir dir;
  Shown s;
  GraphView::Options o;
  o.machine = "devbox";
  o.session = "s";
  o.client = [](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    co_return std::unexpected(base::Error("offline"));
  };
  o.graph_json = dir / "graph.json";
  o.refresh_session = 60s;
  s.open(o, {1000, 700});
  GraphAnswer a;
  auto node = [](std::string id, std::string state) {
    records::GraphNode n;
    n.id = std::move(id);
    n.kind = "pane";
    n.label = n.id;
    n.state = std::move(state);
    n.window = 1;
    return n;
  };
  a.graph.nodes = {node("P", "idle"), node("A", "working"), node("B", "idle"), node("C", "idle")};
  a.graph.edges = {{"P", "A", "orch"}, {"P", "B", "orch"}, {"P", "C", "orch"}};
  s.update([&](GraphView& v, GraphView::Cx& c) { v.apply_graph_answer(a, c); });
  ASSERT_TRUE(s.h->run_until(
      [&] {
        s.h->draw();
        return s.h->bounds_of("graph-node-0").has_value() && s.v().canvas_bounds().size.width > 0 &&
               s.v().zoom() == 1.0f;
      },
      5s));
  ui::testing::SavePngOnFailure png(*s.h, "graph-picture");
  auto check = [&](float zoom) {
    s.h->draw();
    ui::Bounds vp = s.v().canvas_bounds();
    ui::Point pan = s.v().pan();
    const float slots[] = {1, 0, 1, 2};  // P above the middle of its three workers
    const float depth[] = {0, 1, 1, 1};
    for (int i = 0; i < 4; ++i) {
      auto b = s.h->bounds_of("graph-node-" + std::to_string(i));
      ASSERT_TRUE(b) << i;
      EXPECT_NEAR(b->origin.x, vp.origin.x + pan.x + (24 + 244 * slots[i]) * zoom, 0.5)
          << i << " at " << zoom;
      EXPECT_NEAR(b->origin.y, vp.origin.y + pan.y + (24 + depth[i] * (74 + 56)) * zoom, 0.5)
          << i << " at " << zoom;
      EXPECT_NEAR(b->size.width, 220 * zoom, 0.5);
    }
    // P's bottom middle down to A's top middle would bend; B sits right
    // under P, so the P → B arrow is straight at x = the cards' middle.
    std::string path = s.h->save_png("graph-" + std::to_string(int(zoom * 100)));
    QImage img(QString::fromStdString(path));
    ASSERT_FALSE(img.isNull());
    float x = vp.origin.x + pan.x + (24 + 244 + 110) * zoom;
    float y0 = vp.origin.y + pan.y + (24 + 74) * zoom, y1 = vp.origin.y + pan.y + (24 + 130) * zoom;
    float scale = img.width() / 1000.0f;
    QColor got = img.pixelColor(int(x * scale), int((y0 + y1) / 2 * scale));
    auto p = theme::app_palette(s.app);
    ui::Hsla worker = p.worker.alpha(p.worker.a * 0.8f * 0.55f);  // B is idle
    ui::Rgba want = ui::to_rgba(ui::blend_over(p.background, worker));
    EXPECT_NEAR(got.redF(), want.r, 0.08) << zoom;
    EXPECT_NEAR(got.greenF(), want.g, 0.08) << zoom;
    EXPECT_NEAR(got.blueF(), want.b, 0.08) << zoom;
    ui::Rgba bg = ui::to_rgba(p.background);
    EXPECT_GT(
        std::abs(got.redF() - bg.r) + std::abs(got.greenF() - bg.g) + std::abs(got.blueF() - bg.b),
        0.05)
        << zoom;
  };
  check(1.0f);
  // Ctrl and a wheel of 100 × ln 0.5 pixels halves the zoom.
  auto vp = s.v().canvas_bounds();
  s.window->dispatch_scroll_wheel({vp.center(), {0, 100 * std::log(0.5f)}, false, {.ctrl = true}});
  s.h->draw();
  EXPECT_NEAR(s.v().zoom(), 0.5f, 1e-4);
  check(s.v().zoom());
}

}  // namespace
}  // namespace desktop::graph
