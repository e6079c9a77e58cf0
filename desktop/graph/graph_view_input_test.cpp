// The graph tab's reactions against a loopback share that records what it
// is asked: the role field (unchanged text, 130 characters, Escape, a focus
// lost at once), the adoption's request body, the scope chips' events, the
// history's narrowing by card, a refused drop, an unchanged graph that
// neither rebuilds nor refits, and a tab closed with a request in flight.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/testing/testing.h"
#include "desktop/core/net/testing.h"
#include "desktop/core/net/url.h"
#include "desktop/graph/graph_view.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::graph {
namespace {

using namespace std::chrono_literals;
using core::testing::LoopbackServer;

std::string graph_body() {
  nlohmann::json g = {
      {"session", "s"},
      {"nodes",
       {{{"id", "%1"},
         {"kind", "pane"},
         {"label", "lead"},
         {"window", 1},
         {"role", "coordinator"},
         {"run", "r-1"}},
        {{"id", "%2"},
         {"kind", "pane"},
         {"label", "w"},
         {"window", 2},
         {"role", "worker"},
         {"adopted", true},
         {"parent", "%1"}},
        {{"id", "%3"}, {"kind", "pane"}, {"label", "free"}, {"window", 3}},
        {{"id", "%1/a1"}, {"kind", "subagent"}, {"label", "helper"}, {"parent", "%1"}}}},
      {"edges",
       {{{"from", "%1"}, {"to", "%2"}, {"kind", "orch"}},
        {{"from", "%1"}, {"to", "%1/a1"}, {"kind", "subagent"}}}}};
  return g.dump();
}

// What a window shows once the graph tab is closed.
struct Blank {
  ui::AnyElement render(ui::Window&, ui::Context<Blank>&) { return ui::div(); }
};

struct GraphInput : ::testing::Test {
  LoopbackServer share{[](const core::testing::SeenRequest& r) {
    if (r.target.starts_with("/api/version"))
      return LoopbackServer::reply(
          200, R"({"version":"1.0","adopt":1,"adoptBrief":1,"remoteWorkers":1,"orchEvents":1})");
    if (r.target.starts_with("/api/graph")) return LoopbackServer::reply(200, graph_body());
    if (r.target.starts_with("/api/orch/about")) {
      auto b = nlohmann::json::parse(r.body, nullptr, false);
      return LoopbackServer::reply(200, nlohmann::json{{"about", b.value("about", "")}}.dump());
    }
    if (r.target.starts_with("/api/orch/release"))
      return LoopbackServer::reply(200, R"({"name":"w"})");
    if (r.target.starts_with("/api/orch/adopt"))
      return LoopbackServer::reply(200, R"({"name":"free","told":{"%1":"ok","%3":"ok"}})");
    if (r.target.starts_with("/api/orch/history"))
      return LoopbackServer::reply(
          200,
          R"({"events":[{"id":"e1","ts":1,"kind":"delivered","from":"%1","to":"%2","text":"go"},{"id":"e2","ts":2,"kind":"done","from":"%3"}]})");
    return LoopbackServer::reply(404, "");
  }};
  base::testing::TempDir dir;
  ui::App app;
  ui::Window* window = nullptr;
  ui::Entity<GraphView> view;
  std::unique_ptr<ui::testing::Harness> h;
  std::vector<GraphViewEvent> events;
  ui::Subscription sub;

  void SetUp() override {
    ui::kit::init(app);
    theme::install_keymap(app);
    ui::WindowOptions wo;
    wo.bounds = {{0, 0}, {1200, 800}};
    auto w = ui::Window::open(app, wo);
    ASSERT_TRUE(w.has_value());
    window = *w;
    window->resize({1200, 800});
    open(std::optional<int64_t>(1));
  }
  void open(std::optional<int64_t> scope) {
    GraphView::Options o;
    o.machine = "devbox";
    o.session = "s";
    o.window = scope;
    int port = share.port();
    o.client = [port](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
      core::ShareClient c;
      c.auth.text = "secret-token";
      c.base = *core::parse_url("http://127.0.0.1:" + std::to_string(port));
      co_return c;
    };
    o.graph_json = dir / "graph.json";
    o.refresh_session = 100ms;
    view = GraphView::make(*window, app, o);
    window->set_root(view);
    h = std::make_unique<ui::testing::Harness>(*window);
    sub = app.subscribe(view.id(), std::type_index(typeid(GraphViewEvent)), [this](const void* e) {
      events.push_back(*static_cast<const GraphViewEvent*>(e));
    });
    h->draw();
    ASSERT_TRUE(h->run_until([&] { return v().graph() && v().share_version(); }, 10s));
    h->draw();
  }
  const GraphView& v() { return view.read(app); }
  template <class F>
  void update(F f) {
    app.update([&](ui::App& a) { view.update(a, f); });
    h->draw();
  }
  std::vector<core::testing::SeenRequest> asked(std::string_view path) {
    std::vector<core::testing::SeenRequest> out;
    for (auto& r : share.requests())
      if (r.target.starts_with(path)) out.push_back(r);
    return out;
  }
  void role_field() {
    update(
        [&](GraphView& g, GraphView::Cx& c) { g.edit_node_role("%2", "w", "tests", *window, c); });
    ASSERT_TRUE(v().role_field_open());
  }
};

TEST_F(GraphInput, RoleField) {
  // Enter with the text unchanged (but for spaces) closes and sends nothing.
  role_field();
  h->type("  ");
  h->key("enter");
  EXPECT_FALSE(v().role_field_open());
  // Escape closes without sending.
  role_field();
  h->type("x");
  h->key("escape");
  EXPECT_FALSE(v().role_field_open());
  // A focus lost at once keeps the field.
  role_field();
  window->focus(ui::FocusHandle());
  h->draw();
  EXPECT_TRUE(v().role_field_open());
  h->run_for(450ms);
  window->focus(ui::FocusHandle());
  h->draw();
  EXPECT_FALSE(v().role_field_open());
  h->run_for(200ms);
  EXPECT_TRUE(asked("/api/orch/about").empty());
  // 130 characters, one of them two bytes: the first 120 characters go.
  update([&](GraphView& g, GraphView::Cx& c) { g.edit_node_role("%2", "w", "", *window, c); });
  std::string long_text = "\u00e9" + std::string(129, 'a');
  h->type(long_text);
  h->key("enter");
  ASSERT_TRUE(h->run_until([&] { return v().note() && v().note()->text.starts_with("w: "); }, 10s));
  auto about = asked("/api/orch/about");
  ASSERT_EQ(about.size(), 1u);
  auto body = nlohmann::json::parse(about[0].body);
  EXPECT_EQ(body["pane"], "%2");
  EXPECT_EQ(body["about"], "\u00e9" + std::string(119, 'a'));
  EXPECT_EQ(about[0].header("x-quorvel-token"), std::optional<std::string>("secret-token"));
  EXPECT_EQ(about[0].target.find("secret"), std::string::npos);
}

TEST_F(GraphInput, ScopeChipsAndHistoryFocus) {
  // The window scope shows window 1's pane, its worker in window 2 and its subagent.
  EXPECT_EQ(h->text_of("graph-counts"), "3 agents, 2 handoffs");
  ASSERT_TRUE(h->click("graph-scope-all"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<events::ShowAllSessions>(events[0]));
  ASSERT_TRUE(h->click("graph-scope-session"));
  ASSERT_EQ(events.size(), 2u);
  auto* t = std::get_if<events::TargetChanged>(&events[1]);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->window);
  EXPECT_EQ(h->text_of("graph-counts"), "4 agents, 2 handoffs");
  ASSERT_TRUE(h->click("graph-scope-session"));  // already the session: nothing
  EXPECT_EQ(events.size(), 2u);

  ASSERT_TRUE(h->click("graph-history-toggle"));
  ASSERT_TRUE(h->run_until([&] { return h->find("graph-history-row-1") != nullptr; }, 10s))
      << h->text_of("graph-history");
  // A card click narrows the list to that card and opens nothing; again shows all.
  ASSERT_TRUE(h->click("graph-node-2"));
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(h->text_of("graph-history-only"), "Only free");
  EXPECT_TRUE(h->find("graph-history-row-0"));
  EXPECT_FALSE(h->find("graph-history-row-1"));
  EXPECT_TRUE(h->find("graph-history-open"));  // a pane of this machine with a window
  ASSERT_TRUE(h->click("graph-node-2"));
  EXPECT_TRUE(h->find("graph-history-row-1"));
  // A typed line unfolds and folds.
  ASSERT_TRUE(h->click("graph-history-row-1"));
  EXPECT_NE(h->text_of("graph-history-row-1").find("go"), std::string::npos);
}

TEST_F(GraphInput, DropsRebuildsAndClosing) {
  update([](GraphView& g, GraphView::Cx& c) { g.this_session(c); });
  size_t rebuilds = v().rebuilds();
  window->activate();
  size_t before = asked("/api/graph").size();
  h->run_for(500ms);  // several re-reads of the same graph
  EXPECT_GT(asked("/api/graph").size(), before + 1);
  EXPECT_EQ(v().rebuilds(), rebuilds);
  // Dropping the worker on its own coordinator is refused; the card goes back.
  auto from = h->bounds_of("graph-node-1")->center();
  auto to = h->bounds_of("graph-node-0")->center();
  window->dispatch_mouse_move({from, false, {}});
  window->dispatch_mouse_down({ui::MouseButton::Left, from, {}, 1});
  window->dispatch_mouse_move({{from.x + 20, from.y}, true, {}});
  h->draw();
  window->dispatch_mouse_move({to, true, {}});
  h->draw();
  ASSERT_TRUE(v().tip());
  EXPECT_EQ(v().tip()->text, "w already works for lead");
  EXPECT_FALSE(h->find("graph-release-1")) << "no Release while a pane card is dragged";
  window->dispatch_mouse_up({ui::MouseButton::Left, to, {}, 1});
  h->draw();
  ASSERT_TRUE(v().note());
  EXPECT_EQ(v().note()->text, "Not adopted: w already works for lead.");
  EXPECT_FALSE(v().note()->ok);
  EXPECT_FALSE(v().positions().contains("%2"));
  EXPECT_TRUE(asked("/api/orch/adopt").empty());
  // An allowed drop sends the two ids as a JSON body.
  from = h->bounds_of("graph-node-2")->center();
  h->drag(from, to);
  ASSERT_TRUE(h->run_until([&] { return !asked("/api/orch/adopt").empty(); }, 10s));
  auto body = nlohmann::json::parse(asked("/api/orch/adopt")[0].body);
  EXPECT_EQ(body, (nlohmann::json{{"parent", "%1"}, {"child", "%3"}}));
  ASSERT_TRUE(h->run_until([&] { return v().role_field_open(); }, 10s));
  EXPECT_EQ(v().note()->text,
            "free is now a worker of lead, with its conversation so far. Both were told.");
  // Closed while a release is in flight: the answer finds no view.
  update([](GraphView& g, GraphView::Cx& c) { g.release_node("%2", c); });
  window->set_root(app.make_value(Blank{}));
  view = ui::Entity<GraphView>();
  sub = ui::Subscription();
  h->run_for(300ms);
  // Its loop ended with it: no more re-reads of the graph.
  size_t reads = asked("/api/graph").size();
  h->run_for(500ms);
  EXPECT_EQ(asked("/api/graph").size(), reads);
}

}  // namespace
}  // namespace desktop::graph
