#include "qv/agent/window_summary.h"

#include <algorithm>
#include <map>

namespace qv::agent {

namespace {

using ojson = nlohmann::ordered_json;

constexpr size_t kWindowBudget = 256;
constexpr size_t kWindowsPerSession = 32;
constexpr size_t kAgentsPerWindow = 8;
constexpr size_t kTypesPerAgent = 8;
constexpr size_t kEncodedLimit = 40960;

// The first n characters (code points) of the text.
std::string cut(const std::string& s, size_t n) {
  size_t at = 0, chars = 0;
  while (at < s.size() && chars < n) {
    ++at;
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
    ++chars;
  }
  return s.substr(0, at);
}

using account::SubagentTally;
using account::SubagentType;
using account::TeamRole;
using account::WindowAgent;

}  // namespace

void to_json(ojson& j, const HeartbeatSession& s) {
  j = ojson{{"name", s.name},     {"windows", s.windows}, {"attached", s.attached},
            {"agents", s.agents}, {"icon", s.icon},       {"command", s.command}};
  if (s.windowList) j["windowList"] = *s.windowList;
}

std::vector<SubagentType> subagentTypes(const std::vector<watch::SubagentItem>& items) {
  std::map<std::string, SubagentType> groups;
  for (const auto& item : items) {
    std::string type = cut(item.type, 64);
    auto& g = groups[type];
    g.type = type;
    if (item.state == "done") {
      ++g.done;
    } else if (item.state == "lost") {
      ++g.lost;
    } else if (item.state == "running") {
      ++g.running;
      if (item.startedAt != 0 && (g.since == 0 || item.startedAt < g.since))
        g.since = item.startedAt;
    }
  }
  std::vector<SubagentType> out;
  for (auto& [_, g] : groups) out.push_back(g);
  std::sort(out.begin(), out.end(), [](const SubagentType& a, const SubagentType& b) {
    if ((a.running > 0) != (b.running > 0)) return a.running > 0;
    int64_t ta = a.running + a.done + a.lost, tb = b.running + b.done + b.lost;
    if (ta != tb) return ta > tb;
    return a.type < b.type;
  });
  if (out.size() > kTypesPerAgent) out.resize(kTypesPerAgent);
  return out;
}

std::vector<WindowAgent> windowAgents(std::vector<watch::Pane> panes) {
  std::stable_sort(panes.begin(), panes.end(),
                   [](const watch::Pane& a, const watch::Pane& b) { return a.pane < b.pane; });
  if (panes.size() > kAgentsPerWindow) panes.resize(kAgentsPerWindow);
  std::vector<WindowAgent> out;
  for (const auto& p : panes) {
    WindowAgent a;
    a.id = p.id;
    a.pane = p.pane;
    a.agent = p.agent;
    a.state = p.state;
    if (p.phase == "subagents") a.phase = p.phase;
    a.since = p.since;
    const auto& s = p.subagents;
    if (s.running + s.done + s.lost > 0 || !s.items.empty())
      a.subagents = SubagentTally{s.running, s.done, s.lost, subagentTypes(s.items)};
    if (p.team) a.team = TeamRole{p.team->role, p.team->leadPane, p.team->ended};
    out.push_back(std::move(a));
  }
  return out;
}

void windowLists(std::vector<HeartbeatSession>& sessions, const mux::WindowsBySession& windows,
                 const std::vector<watch::Pane>& panes) {
  if (windows.empty()) return;
  std::map<std::pair<std::string, int>, std::vector<watch::Pane>> byWindow;
  for (const auto& p : panes) byWindow[{p.session, p.window}].push_back(p);

  size_t budget = kWindowBudget;
  for (auto& s : sessions) {
    auto it = windows.find(s.name);
    if (it == windows.end() || it->second.empty() || budget == 0) continue;
    size_t take = std::min({it->second.size(), kWindowsPerSession, budget});
    budget -= take;
    std::vector<account::Window> list;
    for (size_t i = 0; i < take; ++i) {
      const auto& w = it->second[i];
      account::Window sw{w.index, cut(w.name, 64), w.active, w.icon, w.command, {}};
      if (auto found = byWindow.find({s.name, w.index}); found != byWindow.end())
        sw.agents = windowAgents(found->second);
      list.push_back(std::move(sw));
    }
    s.windowList = std::move(list);
  }

  std::string encoded;
  try {
    encoded = ojson(sessions).dump();
  } catch (const std::exception&) {
    encoded.assign(kEncodedLimit + 1, ' ');
  }
  if (encoded.size() > kEncodedLimit)
    for (auto& s : sessions) s.windowList.reset();
}

}  // namespace qv::agent
