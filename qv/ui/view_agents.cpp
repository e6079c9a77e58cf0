// Every coding agent by urgency, and the orchestration runs as trees.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "qv/ui/draw.h"
#include "qv/ui/views.h"

namespace qv::ui {

namespace {

class AgentsView : public View {
 public:
  std::string title() const override { return "Agents"; }
  std::string scope() const override { return "this machine"; }
  std::vector<std::string> header() const override {
    return {"PANE", "SESSION", "WINDOW", "AGENT", "STATE", "TURN", "SUB", "ORCH", "TITLE"};
  }
  std::vector<Hint> hints() const override {
    return {{"enter", "output"}, {"a", "attach to it"}, {"o", "adopt"}, {"R", "release"}};
  }
  std::vector<Row> rows(App& app) override {
    auto panes = app.snap.agents.panes;
    std::stable_sort(panes.begin(), panes.end(), [](const AgentPane& a, const AgentPane& b) {
      return urgency(a.state) > urgency(b.state);
    });
    int64_t now = nowMs();
    std::vector<Row> out;
    for (const auto& p : panes)
      out.push_back(
          {p.id,
           {p.id, p.session, fmt::format("{} {}", p.window, p.windowName), p.agent, agentState(p),
            turnAge(&p, now), p.subagentsRunning > 0 ? std::to_string(p.subagentsRunning) : "",
            orchLabel(p.orch), p.title},
           stateColor(p.state)});
    return out;
  }
  bool key(App& app, const std::string& k, const Row* row) override {
    if (!row) return false;
    const AgentPane* p = app.snap.agentOf(row->id);
    if (!p) return false;
    if (k == "a") {
      AgentPane copy = *p;
      app.attachPane(copy.session, copy.id);
      return true;
    }
    if (k == "l" || k == "enter") {
      AgentPane copy = *p;
      app.showPane(copy.session, copy.id);
      return true;
    }
    return false;
  }
  bool targetsPanes() const override { return true; }
  std::optional<Target> paneTarget(App& app, const Row& row) const override {
    return localPaneTarget(app, row);
  }
};

class OrchView : public View {
 public:
  std::string title() const override { return "Orchestration"; }
  std::string scope() const override { return "runs"; }
  std::vector<std::string> header() const override {
    return {"NAME", "PANE", "AGENT", "STATE", "TURN", "WHERE", "SUMMARY"};
  }
  std::vector<Hint> hints() const override {
    return {{"←/→", "fold"}, {"enter", "output"}, {"a", "attach to it"}, {"r", "read"},
            {"d", "diff"},   {"o", "adopt"},      {"R", "release"},      {"ctrl-d", "stop"}};
  }
  std::vector<Row> rows(App& app) override {
    std::map<std::string, std::vector<const AgentPane*>> runs;
    for (const auto& p : app.snap.agents.panes)
      if (p.orch && !p.orch->run.empty()) runs[p.orch->run].push_back(&p);
    std::vector<Row> out;
    int64_t now = nowMs();
    for (const auto& [run, panes] : runs) {
      std::string id = "run:" + run;
      bool open = app.isOpen(id, true);
      int working = 0;
      for (auto* p : panes) working += p->state == "working";
      out.push_back({id,
                     {(open ? "▾ " : "▸ ") + run, "", "", fmt::format("{} working", working), "",
                      "", fmt::format("{} panes", panes.size())},
                     213,
                     "",
                     true,
                     open});
      if (!open) continue;
      auto inRun = [&](const std::string& pid) {
        for (auto* p : panes)
          if (p->id == pid) return true;
        return false;
      };
      std::vector<const AgentPane*> roots;
      std::map<std::string, std::vector<const AgentPane*>> kids;
      for (auto* p : panes) {
        if (p->orch->role == "coordinator" || p->orch->parent.empty() || !inRun(p->orch->parent))
          roots.push_back(p);
        else
          kids[p->orch->parent].push_back(p);
      }
      addPanes(app, out, roots, kids, " ", id, now, 0);
    }
    return out;
  }
  bool key(App& app, const std::string& k, const Row* row) override {
    if (!row) return false;
    if (treeKey(app, k, *row)) return true;
    if (row->id.starts_with("run:")) {
      if (k == "enter") {
        app.folded[row->id] = row->open;
        return true;
      }
      return false;
    }
    const AgentPane* found = app.snap.agentOf(row->id);
    if (!found) return false;
    AgentPane p = *found;
    if (k == "a") {
      app.attachPane(p.session, p.id);
      return true;
    }
    if (k == "d") {
      app.output("qv worker diff " + p.id, {"worker", "diff", p.id, "--stat"});
      return true;
    }
    if (k == "r") {
      app.output("qv worker read " + p.id, {"worker", "read", p.id});
      return true;
    }
    if (k == "enter") {
      app.showPane(p.session, p.id);
      return true;
    }
    if (k == "ctrl-d") {
      app.confirm("Stop worker " + orchLabel(p.orch) + " (" + p.id + ") and close its pane?",
                  [&app, id = p.id] {
                    app.runQuiet("stopped " + id, {"worker", "stop", id, "--yes"});
                  });
      return true;
    }
    return false;
  }
  bool targetsPanes() const override { return true; }
  std::optional<Target> paneTarget(App& app, const Row& row) const override {
    return localPaneTarget(app, row);
  }

 private:
  void addPanes(App& app, std::vector<Row>& out, const std::vector<const AgentPane*>& list,
                const std::map<std::string, std::vector<const AgentPane*>>& kids,
                const std::string& lead, const std::string& parent, int64_t now, int depth) {
    if (depth > 64) return;  // a parent loop in outside data stops here
    for (size_t i = 0; i < list.size(); ++i) {
      const AgentPane& p = *list[i];
      bool last = i + 1 == list.size();
      auto k = kids.find(p.id);
      bool hasKids = k != kids.end() && !k->second.empty();
      bool open = app.isOpen(p.id, true);
      std::string name = p.orch->role == "coordinator" ? "coordinator" : p.orch->name;
      if (p.orch->done) name += " ✓";
      std::string summary = !p.orch->summary.empty() ? p.orch->summary
                            : !p.orch->brief.empty() ? p.orch->brief
                                                     : p.title;
      int colour = p.orch->done && p.state == "idle" ? 245 : stateColor(p.state);
      out.push_back({p.id,
                     {lead + branch(last) + foldMark(hasKids, open) + name, p.id, p.agent, p.state,
                      turnAge(&p, now), fmt::format("{}:{}", p.session, p.window), summary},
                     colour,
                     parent,
                     hasKids,
                     open});
      if (hasKids && open)
        addPanes(app, out, k->second, kids, lead + (last ? "   " : "│  "), p.id, now, depth + 1);
    }
  }
};

}  // namespace

std::shared_ptr<View> makeAgentsView() {
  return std::make_shared<AgentsView>();
}
std::shared_ptr<View> makeOrchView() {
  return std::make_shared<OrchView>();
}

}  // namespace qv::ui
