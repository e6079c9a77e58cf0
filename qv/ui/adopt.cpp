// Adopting a pane's coding agent as another's worker, releasing it, and the
// view from which the parent is chosen.
#include <fmt/format.h>

#include <algorithm>

#include "base/utf8_text.h"
#include "base/wire/orch_workers.h"
#include "qv/ui/views.h"

namespace qv::ui {

namespace routes = base::wire::routes;

// For views whose row id is itself a pane id on this machine; a row that stands for anything else
// finds no agent and gives no target.
std::optional<Target> localPaneTarget(const App& app, const Row& row) {
  const AgentPane* p = app.snap.agentOf(row.id);
  if (!p) return std::nullopt;
  return Target{row.id, "", *p};
}

// Reads a window row's id, "w:" slug "/" session "/" window. The slug ends at the first slash and
// the window starts after the last, so a session name may hold slashes: "w:lab/a/b/3" is slug lab,
// session a/b, window 3.
std::optional<Target> nodesPaneTarget(const App& app, const Row& row) {
  if (!row.id.starts_with("w:")) return std::nullopt;
  std::string rest = row.id.substr(2);
  auto slash = rest.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string slug = rest.substr(0, slash), remainder = rest.substr(slash + 1);
  auto last = remainder.rfind('/');
  if (last == std::string::npos) return std::nullopt;
  std::string session = remainder.substr(0, last), window = remainder.substr(last + 1);
  if (slug.empty() || slug == app.snap.version.slug) {
    // Only the window is known, not the pane: with several agents in one window, the first in the
    // snapshot is taken.
    for (const auto& p : app.snap.agents.panes)
      if (p.session == session && std::to_string(p.window) == window) return Target{p.id, "", p};
    return std::nullopt;
  }
  for (const auto& m : app.snap.elsewhere) {
    if (m.slug != slug) continue;
    for (const auto& p : m.panes)
      if (p.session == session && std::to_string(p.window) == window)
        return Target{slug + "/" + p.id, m.name.empty() ? slug : m.name, p};
  }
  return std::nullopt;
}

// An empty about or by is sent as an empty string, not left out.
nlohmann::json adoptBody(const std::string& parent, const std::string& child,
                         const std::string& about, const std::string& by) {
  return {{"parent", parent}, {"child", child}, {"about", about}, {"by", by}};
}

void App::adoptKey(const std::optional<Target>& t) {
  if (!t) {
    say("no coding agent here to adopt", true);
    return;
  }
  // worker() is true only when p.orch holds a value, which is what allows the message to read
  // through it.
  if (t->worker()) {
    say(fmt::format("{} already works for {} (run {}): R lets it go first", t->id,
                    t->p.orch->parent, t->p.orch->run),
        true);
    return;
  }
  push(makeParentView(*t));
}

void App::releaseKey(const std::optional<Target>& t) {
  if (!t) {
    say("no coding agent here", true);
    return;
  }
  if (!t->worker()) {
    say(t->id + " is no one's worker", true);
    return;
  }
  // Copied because the answer comes with a later key, when the caller's target may be gone.
  std::string id = t->id;
  std::string by = env("TMUX_PANE");
  confirm(fmt::format("let {} go from {} (run {})?", t->label(), t->p.orch->parent, t->p.orch->run),
          [this, id, by] {
            call(std::string(routes::orch_release.method), std::string(routes::orch_release.path),
                 nlohmann::json{{"pane", id}, {"by", by}}, id + " is no one's worker now");
          });
}

namespace {

class ParentView : public View {
 public:
  explicit ParentView(Target child) : child_(std::move(child)) {}
  std::string title() const override { return "Adopt " + child_.id + " under"; }
  std::string scope() const override { return "parents"; }
  std::vector<std::string> header() const override {
    return {"NAME", "PANE", "AGENT", "ROLE", "WHERE", "STATE"};
  }
  std::vector<Hint> hints() const override {
    return {{"enter", "adopt under it"}, {"esc", "cancel"}};
  }
  std::vector<Row> rows(App& app) override {
    // These pointers lead into the current snapshot and must not be kept past this call, since a
    // newer snapshot replaces it.
    std::vector<const AgentPane*> panes;
    // An agent cannot be its own parent. Parents are offered from this machine's panes only, also
    // when the child is on another machine.
    for (const auto& p : app.snap.agents.panes)
      if (p.id != child_.id) panes.push_back(&p);
    // Coordinators come first, then agents that belong to a run, then the rest. The stable sort
    // keeps the snapshot's order within each group.
    auto rank = [](const AgentPane* p) {
      if (p->orch && p->orch->role == "coordinator") return 0;
      if (p->orch && !p->orch->run.empty()) return 1;
      return 2;
    };
    std::stable_sort(panes.begin(), panes.end(),
                     [&](const AgentPane* a, const AgentPane* b) { return rank(a) < rank(b); });
    std::vector<Row> out;
    for (const auto* p : panes) {
      std::string name = p->orch && !p->orch->name.empty() ? p->orch->name : p->title;
      std::string role;
      if (p->orch) {
        role = p->orch->role;
        if (!p->orch->run.empty()) role += " · " + p->orch->run;
      }
      out.push_back(
          {p->id,
           {name, p->id, p->agent, role, fmt::format("{}:{}", p->session, p->window), p->state},
           stateColor(p->state)});
    }
    return out;
  }
  // Nothing is sent on enter itself: the role is asked first, then a yes is needed. The row's id
  // is the parent's pane id, as rows() set it.
  bool key(App& app, const std::string& k, const Row* row) override {
    if (k != "enter" || !row) return false;
    Target child = child_;
    std::string parent = row->id;
    app.ask("Role of " + child.id + " (why it is brought in; empty for none)",
            [&app, child, parent](const std::string& typed) {
              std::string role(base::trim_space(typed));
              std::string q = fmt::format("adopt {} under {}", child.label(), parent);
              if (!role.empty()) q += " as " + role;
              q += "?";
              app.confirm(q, [&app, child, parent, role] {
                // pop() can drop the last reference to this view, so the closures hold copies of
                // the child and the parent and do not capture the view.
                app.pop();
                app.call(std::string(routes::orch_adopt.method),
                         std::string(routes::orch_adopt.path),
                         adoptBody(parent, child.id, role, app.env("TMUX_PANE")),
                         child.id + " works for " + parent + " now");
              });
            });
    return true;
  }

 private:
  Target child_;
};

}  // namespace

std::shared_ptr<View> makeParentView(const Target& child) {
  return std::make_shared<ParentView>(child);
}

}  // namespace qv::ui
