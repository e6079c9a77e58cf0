// The home view: the account's machines as one folding tree, machine >
// session > window, this machine drawn from the share's own answers.
#include <fmt/format.h>

#include <algorithm>

#include "base/utf8_text.h"
#include "qv/ui/ci.h"
#include "qv/ui/draw.h"
#include "qv/ui/views.h"

namespace qv::ui {

namespace {

struct Node {
  std::string slug, name;
  bool here = false;
  const Machine* m = nullptr;
};

std::vector<Node> nodesOf(const Snap& s) {
  std::vector<Node> nodes;
  const std::string& own = s.version.slug;
  for (const auto& m : s.machines)
    nodes.push_back(
        {m.slug, m.name.empty() ? m.hostname : m.name, !own.empty() && own == m.slug, &m});
  if (std::none_of(nodes.begin(), nodes.end(), [](const Node& n) { return n.here; }))
    nodes.push_back({s.version.slug, s.version.hostname, true, nullptr});
  std::stable_sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) {
    if (a.here != b.here) return a.here;
    bool ao = a.m && a.m->online, bo = b.m && b.m->online;
    if (ao != bo) return ao;
    return base::ascii_lower(a.name) < base::ascii_lower(b.name);
  });
  return nodes;
}

std::string counts(int64_t w, int64_t q) {
  return w + q > 0 ? fmt::format("{} working, {} waiting", w, q) : "";
}

std::string withAttached(std::string text, int64_t attached) {
  if (text.empty() && attached > 0) return fmt::format("{} attached", attached);
  return text;
}

// Splits "slug/session/index" (the part after "w:").
bool splitWindow(const std::string& rest, std::string& slug, std::string& session, int64_t& index) {
  auto slash = rest.find('/');
  if (slash == std::string::npos) return false;
  slug = rest.substr(0, slash);
  std::string remainder = rest.substr(slash + 1);
  auto last = remainder.rfind('/');
  if (last == std::string::npos) return false;
  session = remainder.substr(0, last);
  index = 0;
  try {
    size_t used = 0;
    index = std::stoll(remainder.substr(last + 1), &used);
    if (used != remainder.size() - last - 1) index = 0;
  } catch (...) {
    index = 0;
  }
  return true;
}

}  // namespace

std::pair<std::string, int> localWindowAgents(const App& app, const std::string& session,
                                              int64_t index) {
  std::string text;
  int colour = 51;
  bool set = false;
  for (const auto& p : app.snap.agents.panes) {
    if (p.session != session || p.window != index) continue;
    if (!text.empty()) text += ", ";
    text += p.agent + " " + p.state;
    if (!set && urgency(p.state) > 1) {
      colour = stateColor(p.state);
      set = true;
    }
  }
  return {text, colour};
}

namespace {

class NodesView : public View {
 public:
  std::string title() const override { return "Machines"; }
  std::string scope() const override { return "tree"; }
  std::vector<std::string> header() const override { return {"NAME", "STATE", "AGENTS", "DETAIL"}; }
  std::vector<Hint> hints() const override {
    return {{"←/→", "fold"},        {"enter", "attach"}, {"a", "attach"},
            {"c", "CI in browser"}, {"o", "adopt"},      {"R", "release"}};
  }
  std::vector<Row> rows(App& app) override {
    std::vector<Row> out;
    const Snap& s = app.snap;
    int64_t now = nowMs();
    for (const auto& n : nodesOf(s)) {
      std::string label = n.name + (n.here ? " (here)" : "");
      std::string mid = "m:" + n.slug;
      if (n.here) {
        int64_t W = 0, Q = 0;
        for (const auto& a : s.agents.sessions) {
          W += a.working;
          Q += a.waiting;
        }
        bool kids = !s.sessions.empty();
        bool open = app.isOpen(mid, true);
        out.push_back({mid,
                       {(open ? "▾ " : "▸ ") + label, "online", counts(W, Q),
                        s.version.osPretty + " · " +
                            plural(static_cast<int64_t>(s.sessions.size()), "session")},
                       Q > 0 ? 214 : 51,
                       "",
                       kids,
                       open});
        if (!open) continue;
        for (size_t i = 0; i < s.sessions.size(); ++i) {
          const Session& se = s.sessions[i];
          bool last = i + 1 == s.sessions.size();
          std::string sid = "s:" + n.slug + "/" + se.name;
          auto wit = s.windows.find(se.name);
          bool skids = wit != s.windows.end() && !wit->second.empty();
          bool sopen = app.isOpen(sid, false);
          Summary sum = agentSummary(s.agentSession(se.name));
          out.push_back({sid,
                         {" " + branch(last) + foldMark(skids, sopen) + se.name,
                          withAttached(sum.text, se.attached), "", se.command},
                         sum.colour,
                         mid,
                         skids,
                         sopen});
          if (!skids || !sopen) continue;
          const auto& wins = wit->second;
          for (size_t j = 0; j < wins.size(); ++j) {
            const Window& w = wins[j];
            auto [text, colour] = localWindowAgents(app, se.name, w.index);
            std::string detail = w.command;
            if (auto c = s.ci.find(ciKey(se.name, w.index)); c != s.ci.end()) {
              std::string mark = ciMark(latest(c->second), now).text;
              if (!mark.empty()) detail = mark + " · " + w.command;
            }
            out.push_back({"w:" + n.slug + "/" + se.name + "/" + std::to_string(w.index),
                           {" " + std::string(last ? "   " : "│  ") + branch(j + 1 == wins.size()) +
                                "● " + fmt::format("{} {}", w.index, w.name),
                            text, "", detail},
                           colour,
                           sid});
          }
        }
        continue;
      }
      const Machine& m = *n.m;
      if (!m.online) {
        out.push_back({mid, {"  " + label, "offline " + ago(m.seen, now), "", m.osPretty}, 245});
        continue;
      }
      int64_t W = 0, Q = 0;
      for (const auto& rs : m.sessions)
        if (rs.agents) {
          W += rs.agents->working;
          Q += rs.agents->waiting;
        }
      bool kids = !m.sessions.empty();
      bool open = app.isOpen(mid, true);
      out.push_back(
          {mid,
           {(open ? "▾ " : "▸ ") + label, "online", counts(W, Q),
            m.osPretty + " · " + plural(static_cast<int64_t>(m.sessions.size()), "session")},
           Q > 0 ? 214 : 51,
           "",
           kids,
           open});
      if (!open) continue;
      for (size_t i = 0; i < m.sessions.size(); ++i) {
        const RemoteSession& rs = m.sessions[i];
        bool last = i + 1 == m.sessions.size();
        std::string sid = "s:" + n.slug + "/" + rs.name;
        bool skids = !rs.windowList.empty();
        bool sopen = app.isOpen(sid, false);
        Summary sum = remoteSessionSummary(rs);
        out.push_back({sid,
                       {" " + branch(last) + foldMark(skids, sopen) + rs.name,
                        withAttached(sum.text, rs.attached), "", plural(rs.windows, "window")},
                       sum.colour,
                       mid,
                       skids,
                       sopen});
        if (!skids || !sopen) continue;
        for (size_t j = 0; j < rs.windowList.size(); ++j) {
          const RemoteWindow& w = rs.windowList[j];
          int colour;
          std::string text = remoteWindowAgents(w, &colour);
          out.push_back(
              {"w:" + n.slug + "/" + rs.name + "/" + std::to_string(w.index),
               {" " + std::string(last ? "   " : "│  ") + branch(j + 1 == rs.windowList.size()) +
                    "● " + fmt::format("{} {}", w.index, w.name),
                text, "", w.command},
               colour,
               sid});
        }
      }
    }
    return out;
  }
  bool key(App& app, const std::string& k, const Row* row) override {
    if (!row) return false;
    if (treeKey(app, k, *row)) return true;
    auto colon = row->id.find(':');
    if (colon == std::string::npos) return false;
    std::string kind = row->id.substr(0, colon), rest = row->id.substr(colon + 1);
    if (k == "c") {
      if (kind != "w") return false;
      std::string slug, session;
      int64_t index;
      if (!splitWindow(rest, slug, session, index)) return false;
      if (!slug.empty() && slug != app.snap.version.slug) {
        app.say("another machine's CI is read on that machine (qv ui there)", true);
        return true;
      }
      app.openURL(app.snap.ciURL(session, index));
      return true;
    }
    if (k != "enter" && k != "a") return false;
    if (kind == "m") {
      if (k == "enter" && row->kids) app.folded[row->id] = row->open;
      return true;
    }
    if (kind == "s") {
      auto slash = rest.find('/');
      if (slash == std::string::npos) return false;
      app.attachWindow(rest.substr(0, slash), rest.substr(slash + 1), -1);
      return true;
    }
    if (kind == "w") {
      std::string slug, session;
      int64_t index;
      if (!splitWindow(rest, slug, session, index)) return false;
      app.attachWindow(slug, session, index);
      return true;
    }
    return false;
  }
  bool targetsPanes() const override { return true; }
  std::optional<Target> paneTarget(App& app, const Row& row) const override {
    return nodesPaneTarget(app, row);
  }
};

}  // namespace

std::shared_ptr<View> makeNodesView() {
  return std::make_shared<NodesView>();
}

}  // namespace qv::ui
