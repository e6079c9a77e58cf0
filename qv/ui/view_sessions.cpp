// This machine's sessions, the windows of one session and the panes of one
// session or window.
#include <fmt/format.h>

#include "base/agents/kinds.h"
#include "base/record.h"
#include "base/url.h"
#include "base/utf8_text.h"
#include "base/wire/sessions.h"
#include "base/wire/windows.h"
#include "qv/ui/ci.h"
#include "qv/ui/draw.h"
#include "qv/ui/views.h"

namespace qv::ui {

namespace {

namespace routes = base::wire::routes;

// A new window's question: the agents the share starts in one, by their word.
std::string newWindowQuestion() {
  std::string words;
  for (const auto* k : base::agents::kinds())
    if (k->launch) words += (words.empty() ? "" : ", ") + std::string(k->id);
  return "New window: agent (blank for a shell, or " + words + ")";
}

class SessionsView : public View {
 public:
  std::string title() const override { return "Sessions"; }
  std::string scope() const override { return "this machine"; }
  std::vector<std::string> header() const override {
    return {"NAME", "WINDOWS", "AGENTS", "STATE", "ATTACHED", "AGE", "CURRENT WINDOW"};
  }
  std::vector<Hint> hints() const override {
    return {
        {"enter", "windows"}, {"p", "panes"}, {"a", "attach"}, {"n", "new"}, {"ctrl-d", "kill"}};
  }
  std::vector<Row> rows(App& app) override {
    std::vector<Row> out;
    int64_t now = nowMs();
    for (const auto& s : app.snap.sessions) {
      Summary sum = agentSummary(app.snap.agentSession(s.name));
      out.push_back(
          {s.name,
           {s.name + (s.name == app.shared ? " *" : ""), std::to_string(s.windows),
            s.agents > 0 ? std::to_string(s.agents) : "", sum.text, std::to_string(s.attached),
            s.created > 0 ? ago(s.created * 1000, now) : "", s.currentWindow},
           sum.colour});
    }
    return out;
  }
  bool key(App& app, const std::string& k, const Row* row) override {
    if (k == "n") {
      app.ask("New session name", [&app](const std::string& in) {
        if (base::is_blank(in)) return;
        app.call(std::string(routes::sessions_new.method), std::string(routes::sessions_new.path),
                 base::records::write<nlohmann::json>(base::wire::SessionAsk{.name = in}),
                 "made session " + in);
      });
      return true;
    }
    if (!row) return false;
    if (k == "a") {
      app.attach(row->id, {});
      return true;
    }
    if (k == "p") {
      app.push(makePanesView(row->id, "", ""));
      return true;
    }
    if (k == "enter") {
      app.push(makeWindowsView(row->id));
      return true;
    }
    if (k == "ctrl-d") {
      std::string name = row->id;
      app.confirm("Kill session " + name + " and everything running in it?", [&app, name] {
        app.call(std::string(routes::session_end.method),
                 base::wire::path_of(routes::session_end, {base::path_escape(name)}), std::nullopt,
                 "killed session " + name);
      });
      return true;
    }
    return false;
  }
};

class WindowsView : public View {
 public:
  explicit WindowsView(std::string session) : session_(std::move(session)) {}
  std::string title() const override { return "Windows"; }
  std::string scope() const override { return session_; }
  std::vector<std::string> header() const override {
    return {"#", "NAME", "PANES", "COMMAND", "AGENT", "STATE", "TURN", "CI", "REPO"};
  }
  std::vector<Hint> hints() const override {
    return {{"enter", "panes"},
            {"a", "attach"},
            {"c", "CI in browser"},
            {"n", "new"},
            {"ctrl-d", "close"}};
  }
  std::vector<Row> rows(App& app) override {
    std::vector<Row> out;
    auto it = app.snap.windows.find(session_);
    if (it == app.snap.windows.end()) return out;
    int64_t now = nowMs();
    for (const auto& w : it->second) {
      const AgentPane* lead = nullptr;
      for (const auto& p : app.snap.agents.panes)
        if (p.session == session_ && p.window == w.index &&
            (!lead || urgency(p.state) > urgency(lead->state)))
          lead = &p;
      std::string ci;
      if (auto c = app.snap.ci.find(ciKey(session_, w.index)); c != app.snap.ci.end())
        ci = ciMark(latest(c->second), now).text;
      out.push_back({w.id,
                     {std::to_string(w.index), w.name + (w.active ? " *" : ""),
                      std::to_string(w.panes), w.command, lead ? lead->agent : "",
                      lead ? lead->state : "", turnAge(lead, now), ci, w.repo},
                     lead ? stateColor(lead->state) : 51});
    }
    return out;
  }
  bool key(App& app, const std::string& k, const Row* row) override {
    if (k == "a") {
      app.attach(session_, {});
      return true;
    }
    if (k == "c") {
      if (!row) return true;
      auto it = app.snap.windows.find(session_);
      if (it != app.snap.windows.end())
        for (const auto& w : it->second)
          if (w.id == row->id) {
            app.openURL(app.snap.ciURL(session_, w.index));
            return true;
          }
      app.openURL("");
      return true;
    }
    if (k == "n") {
      std::string s = session_;
      app.ask(newWindowQuestion(), [&app, s](const std::string& in) {
        app.call(std::string(routes::windows_new.method), std::string(routes::windows_new.path),
                 base::records::write<nlohmann::json>(base::wire::WindowAsk{
                     .session = s, .agent = std::string(base::trim_space(in))}),
                 "opened a window in " + s);
      });
      return true;
    }
    if (!row) return false;
    const std::string name = row->cells.size() > 1 ? row->cells[1] : "";
    if (k == "enter") {
      app.push(makePanesView(session_, row->id, name));
      return true;
    }
    if (k == "ctrl-d") {
      std::string s = session_, id = row->id;
      app.confirm("Close window " + name + " in " + s + "?", [&app, s, id, name] {
        app.call(std::string(routes::windows_close.method),
                 std::string(routes::windows_close.path) + "?session=" + base::query_escape(s) +
                     "&window=" + base::query_escape(id),
                 std::nullopt, "closed " + name);
      });
      return true;
    }
    return false;
  }

 private:
  std::string session_;
};

class PanesView : public View {
 public:
  PanesView(std::string session, std::string window, std::string windowName)
      : session_(std::move(session)),
        window_(std::move(window)),
        windowName_(std::move(windowName)) {}
  std::string title() const override { return "Panes"; }
  std::string scope() const override {
    return window_.empty() ? session_ : session_ + ":" + windowName_;
  }
  std::vector<std::string> header() const override {
    return {"PANE", "WINDOW", "COMMAND", "AGENT", "STATE", "TURN", "ORCH", "TITLE"};
  }
  std::vector<Hint> hints() const override {
    return {{"enter", "output"}, {"a", "attach to it"}, {"o", "adopt"}, {"R", "release"}};
  }
  std::vector<Row> rows(App& app) override {
    std::vector<Row> out;
    auto it = app.snap.panes.find(session_);
    if (it == app.snap.panes.end()) return out;
    int64_t now = nowMs();
    for (const auto& p : it->second) {
      if (!window_.empty() && p.windowId != window_) continue;
      const AgentPane* a = app.snap.agentOf(p.id);
      out.push_back(
          {p.id,
           {p.id, fmt::format("{} {}", p.window, p.windowName), p.command, a ? a->agent : "",
            a ? a->state : "", turnAge(a, now), a ? orchLabel(a->orch) : "", a ? a->title : ""},
           a ? stateColor(a->state) : 51});
    }
    return out;
  }
  bool key(App& app, const std::string& k, const Row* row) override {
    if (!row) return false;
    if (k == "a") {
      app.attachPane(session_, row->id);
      return true;
    }
    if (k == "l" || k == "enter") {
      app.showPane(session_, row->id);
      return true;
    }
    return false;
  }
  bool targetsPanes() const override { return true; }
  std::optional<Target> paneTarget(App& app, const Row& row) const override {
    return localPaneTarget(app, row);
  }

 private:
  std::string session_, window_, windowName_;
};

}  // namespace

std::shared_ptr<View> makeSessionsView() {
  return std::make_shared<SessionsView>();
}
std::shared_ptr<View> makeWindowsView(const std::string& session) {
  return std::make_shared<WindowsView>(session);
}
std::shared_ptr<View> makePanesView(const std::string& session, const std::string& window,
                                    const std::string& windowName) {
  return std::make_shared<PanesView>(session, window, windowName);
}

}  // namespace qv::ui
