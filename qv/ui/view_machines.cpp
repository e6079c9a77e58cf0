// The account's machines, and another machine's sessions and windows as its
// last report gave them.
#include <fmt/format.h>

#include "qv/ui/draw.h"
#include "qv/ui/views.h"

namespace qv::ui {

namespace {

std::string windowAgents(const RemoteWindow& w, int* colour) {
  std::string text;
  *colour = 51;
  bool set = false;
  for (const auto& a : w.agents) {
    if (!text.empty()) text += ", ";
    text += a.agent + " " + a.state;
    if (!set && urgency(a.state) > 1) {
      *colour = stateColor(a.state);
      set = true;
    }
  }
  return text;
}

Summary remoteSummary(const RemoteSession& s) {
  if (!s.agents) return {};
  AgentSession a;
  a.working = s.agents->working;
  a.waiting = s.agents->waiting;
  a.idle = s.agents->idle;
  return agentSummary(&a);
}

class MachinesView : public View {
 public:
  std::string title() const override { return "Machines"; }
  std::string scope() const override { return "account"; }
  std::vector<std::string> header() const override {
    return {"NAME", "SLUG", "STATUS", "OS", "QV", "CPU", "MEM", "SESSIONS", "AGENTS"};
  }
  std::vector<Hint> hints() const override { return {{"enter", "sessions"}}; }
  std::vector<Row> rows(App& app) override {
    std::vector<Row> out;
    int64_t now = nowMs();
    for (const auto& m : app.snap.machines) {
      std::string name = m.name.empty() ? m.hostname : m.name;
      if (m.slug == app.snap.version.slug) name += " (here)";
      int colour = m.online ? 51 : 245;
      std::string status = m.online ? "online" : "offline " + ago(m.seen, now);
      std::string cpu, mem;
      if (m.online && m.latest.memTotal > 0) {
        cpu = fmt::format("{:.0f}%", m.latest.cpu);
        mem = fmt::format("{:.0f}%", pct(static_cast<double>(m.latest.memUsed),
                                         static_cast<double>(m.latest.memTotal)));
      }
      int64_t W = 0, Q = 0;
      for (const auto& s : m.sessions)
        if (s.agents) {
          W += s.agents->working;
          Q += s.agents->waiting;
        }
      if (Q > 0 && m.online) colour = 214;
      out.push_back(
          {m.slug,
           {name, m.slug, status, m.osPretty, m.qv, cpu, mem, std::to_string(m.sessions.size()),
            W + Q > 0 ? fmt::format("{} working, {} waiting", W, Q) : ""},
           colour});
    }
    return out;
  }
  bool key(App& app, const std::string& k, const Row* row) override {
    if (k != "enter" || !row) return false;
    if (row->id == app.snap.version.slug)
      app.push(makeSessionsView());
    else
      app.push(makeRemoteSessionsView(row->id, row->cells.empty() ? row->id : row->cells[0]));
    return true;
  }
};

class RemoteSessionsView : public View {
 public:
  RemoteSessionsView(std::string slug, std::string name)
      : slug_(std::move(slug)), name_(std::move(name)) {}
  std::string title() const override { return "Sessions"; }
  std::string scope() const override { return name_; }
  std::vector<std::string> header() const override {
    return {"NAME", "WINDOWS", "ATTACHED", "STATE"};
  }
  std::vector<Hint> hints() const override { return {{"enter", "windows"}, {"a", "attach"}}; }
  std::vector<Row> rows(App& app) override {
    std::vector<Row> out;
    const Machine* m = app.snap.machine(slug_);
    if (!m) return out;
    for (const auto& s : m->sessions) {
      Summary sum = remoteSummary(s);
      out.push_back({s.name,
                     {s.name, std::to_string(s.windows), std::to_string(s.attached), sum.text},
                     sum.colour});
    }
    return out;
  }
  bool key(App& app, const std::string& k, const Row* row) override {
    if (!row) return false;
    if (k == "a") {
      app.attach(slug_ + "/" + row->id, {});
      return true;
    }
    if (k == "enter") {
      app.push(makeRemoteWindowsView(slug_, name_, row->id));
      return true;
    }
    return false;
  }

 private:
  std::string slug_, name_;
};

class RemoteWindowsView : public View {
 public:
  RemoteWindowsView(std::string slug, std::string name, std::string session)
      : slug_(std::move(slug)), name_(std::move(name)), session_(std::move(session)) {}
  std::string title() const override { return "Windows"; }
  std::string scope() const override { return name_ + "/" + session_; }
  std::vector<std::string> header() const override { return {"#", "NAME", "COMMAND", "AGENTS"}; }
  std::vector<Hint> hints() const override { return {{"a", "attach"}}; }
  std::vector<Row> rows(App& app) override {
    std::vector<Row> out;
    const Machine* m = app.snap.machine(slug_);
    if (!m) return out;
    for (const auto& s : m->sessions) {
      if (s.name != session_) continue;
      for (const auto& w : s.windowList) {
        int colour;
        std::string agents = windowAgents(w, &colour);
        out.push_back(
            {std::to_string(w.index),
             {std::to_string(w.index), w.name + (w.active ? " *" : ""), w.command, agents},
             colour});
      }
    }
    return out;
  }
  bool key(App& app, const std::string& k, const Row* row) override {
    if (k != "a" || !row) return false;
    int64_t index = 0;
    try {
      index = std::stoll(row->id);
    } catch (...) {
    }
    app.attachWindow(slug_, session_, index);
    return true;
  }

 private:
  std::string slug_, name_, session_;
};

}  // namespace

std::string remoteWindowAgents(const RemoteWindow& w, int* colour) {
  return windowAgents(w, colour);
}
Summary remoteSessionSummary(const RemoteSession& s) {
  return remoteSummary(s);
}

std::shared_ptr<View> makeMachinesView() {
  return std::make_shared<MachinesView>();
}
std::shared_ptr<View> makeRemoteSessionsView(const std::string& slug, const std::string& name) {
  return std::make_shared<RemoteSessionsView>(slug, name);
}
std::shared_ptr<View> makeRemoteWindowsView(const std::string& slug, const std::string& name,
                                            const std::string& session) {
  return std::make_shared<RemoteWindowsView>(slug, name, session);
}

}  // namespace qv::ui
