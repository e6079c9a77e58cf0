#include "qv/orch/panes.h"

#include <charconv>
#include <set>
#include <vector>

#include "qv/orch/ids.h"
#include "qv/orch/store.h"

namespace qv::orch {

namespace {

constexpr int kMaxLinks = 32;

int walk(const PaneTable& t, const std::string& id, bool stopAtTeamHead) {
  std::set<std::string> seen = {id};
  std::string cur = id;
  int count = 0;
  for (;;) {
    const Pane& p = rowOf(t, cur);
    if (p.Parent.empty() || (stopAtTeamHead && !p.InRun.empty())) return count;
    cur = p.Parent;
    if (seen.contains(cur) || count > kMaxLinks) return -1;
    seen.insert(cur);
    ++count;
  }
}

}  // namespace

PaneTable parsePanes(std::string_view listing) {
  PaneTable t;
  size_t start = 0;
  while (start <= listing.size()) {
    size_t nl = listing.find('\n', start);
    std::string_view line =
        listing.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? listing.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> f;
    size_t from = 0;
    while (f.size() < 9) {
      size_t tab = line.find('\t', from);
      if (tab == std::string_view::npos) break;
      f.push_back(line.substr(from, tab - from));
      from = tab + 1;
    }
    if (f.size() < 9) continue;
    f.push_back(line.substr(from));
    if (!IsPane(f[0]) || t.contains(std::string(f[0]))) continue;
    Pane p{std::string(f[0]), std::string(f[1]), std::string(f[2]),
           std::string(f[3]), std::string(f[4]), std::string(f[5]),
           std::string(f[6]), std::string(f[9]), 0,
           std::string(f[8])};
    int w = 0;
    auto [ptr, ec] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), w);
    if (ec == std::errc() && ptr == f[7].data() + f[7].size()) p.Window = w;
    t.emplace(p.ID, std::move(p));
  }
  return t;
}

const Pane& rowOf(const PaneTable& t, const std::string& id) {
  static const Pane zero;
  auto it = t.find(id);
  return it == t.end() ? zero : it->second;
}

int teamDepth(const PaneTable& t, const std::string& id) {
  return walk(t, id, true);
}

int chainLength(const PaneTable& t, const std::string& id) {
  return walk(t, id, false);
}

bool reachesRemote(const PaneTable& t, const std::string& id, bool stopAtTeamHead) {
  std::set<std::string> seen;
  std::string cur = id;
  while (!seen.contains(cur)) {
    seen.insert(cur);
    const Pane& p = rowOf(t, cur);
    if (p.Parent.empty() || (stopAtTeamHead && !p.InRun.empty())) return false;
    if (!t.contains(p.Parent)) return p.Parent.find('/') != std::string::npos;
    cur = p.Parent;
  }
  return false;
}

LevelsResult Levels(std::string_view listing, const std::string& id) {
  PaneTable t = parsePanes(listing);
  return {teamDepth(t, id), chainLength(t, id), reachesRemote(t, id, true),
          reachesRemote(t, id, false)};
}

int height(const PaneTable& t, const std::string& id, int depth) {
  if (depth > kMaxLinks) return 0;
  int best = 0;
  for (const auto& [cid, p] : t)
    if (p.Parent == id && cid != id) best = std::max(best, height(t, cid, depth + 1) + 1);
  return best;
}

int members(const PaneTable& t, const std::string& id) {
  int n = 0;
  for (const auto& [cid, p] : t)
    if (p.Parent == id && cid != id) ++n;
  const Pane& me = rowOf(t, id);
  if (!me.Run.empty())
    if (auto r = Load(me.Run); r && r->Coordinator == id)
      for (const auto& w : r->Workers)
        if (!w.Machine.empty()) ++n;
  return n;
}

std::optional<TeamInfo> teamOf(const PaneTable& t, const std::string& id) {
  auto it = t.find(id);
  if (it == t.end() || it->second.InRun.empty()) return std::nullopt;
  int n = members(t, id);
  if (n <= 0) return std::nullopt;
  return TeamInfo{it->second.Run, n};
}

std::string paneName(const PaneTable& t, const std::string& id) {
  auto it = t.find(id);
  if (it == t.end()) return {};
  const Pane& p = it->second;
  if (!p.Name.empty()) return p.Name;
  if (p.Role == "coordinator" || (p.Role.empty() && p.Parent.empty())) return "coordinator";
  return {};
}

}  // namespace qv::orch
