// The CI overview of a pane and the panes working with it: the checkouts
// they work in as groups with their owners, the repositories those come
// from, and the panes on other machines. The runs come from the overview
// cache (overview.cpp); an answer waits for GitHub at most 4 s.
#include <algorithm>
#include <future>

#include "base/clock.h"
#include "base/fs.h"
#include "base/utf8_text.h"
#include "qv/actions/access_state.h"
#include "qv/actions/records.h"

namespace qv::actions {

namespace {

using ojson = nlohmann::ordered_json;

constexpr auto kWait = std::chrono::seconds(4);
constexpr auto kCheckoutTTL = std::chrono::seconds(30);
constexpr auto kUpstreamTTL = std::chrono::seconds(120);
constexpr size_t kMostGroups = 16;

std::string boardKey(const std::string& repo, const std::string& root, const std::string& branch,
                     const std::string& sha) {
  return repo + "\n" + root + "\n" + branch + "\n" + sha;
}

BoardGroup newGroup(const std::string& sha, bool pushed, const std::string& pane, const Where& w) {
  BoardGroup g;
  g.state = w.State;
  g.root = w.Root;
  g.branch = w.Branch;
  g.detail = w.Detail;
  g.provider = "github";
  g.pane = pane;
  g.project = w.Root.empty() ? "" : base::basename(w.Root);
  if (w.repo) {
    g.project = w.repo->name;
    g.repo = w.repo->Slug();
    g.host = w.repo->host;
    g.url = w.repo->URL() + "/actions";
  }
  if (w.State == "ok") {
    g.sha = sha.substr(0, 7);
    g.pushed = pushed;
  }
  return g;
}

}  // namespace

ojson toJSON(const BoardGroup& g) {
  return base::records::write(g);
}

ojson toJSON(const Boards& b) {
  return base::records::write(b);
}

Boards Actions::Boards(const base::Context& ctx, const std::string& pane,
                       const std::vector<Member>& members, const PaneFolder& folderOf) {
  actions::Boards out;
  out.pane = pane;
  std::vector<std::unique_ptr<Group>> made;
  std::vector<Group*> groups;
  // Every checkout once, whatever its state: by key, not by cache entry.
  std::map<std::string, Group*> byKey;
  int counter = 0;
  for (const auto& m : members) {
    if (!m.Machine.empty()) {
      auto it = std::find_if(groups.begin(), groups.end(), [&](const Group* g) {
        return g->remote && g->g.machine == m.Machine;
      });
      Group* g = it == groups.end() ? nullptr : *it;
      if (!g) {
        g = made.emplace_back(std::make_unique<Group>()).get();
        g->g.state = "remote";
        g->g.machine = m.Machine;
        g->first = counter++;
        g->remote = true;
        groups.push_back(g);
      }
      g->g.owners.push_back({m.Name, m.Pane, "remote"});
      continue;
    }
    auto folder = folderOf ? folderOf(ctx, m.Pane) : std::nullopt;
    if (!folder || folder->empty() || (*folder)[0] != '/') {
      out.skipped.push_back({m.Name, m.Pane, "no-pane"});
      continue;
    }
    auto [found, why] = checkouts(ctx, *folder);
    if (found.empty()) {
      out.skipped.push_back({m.Name, m.Pane, why});
      continue;
    }
    for (auto& f : found) {
      Head h;
      if (f.w.State == "ok") h = head(ctx, f.w.Root);
      std::string key = boardKey(f.w.repo ? f.w.repo->Arg() : "", f.w.Root, f.w.Branch, h.sha);
      Group*& g = byKey[key];
      if (!g) {
        g = made.emplace_back(std::make_unique<Group>()).get();
        g->g = newGroup(h.sha, h.pushed, m.Pane, f.w);
        g->w = f.w;
        g->h = h;
        g->ttl = kCheckoutTTL;
        g->first = counter++;
        if (f.w.State == "ok") g->key = key;
        groups.push_back(g);
      }
      if (f.how == "cwd" && g->cwd == -1) g->cwd = counter++;
      auto owner = std::find_if(g->g.owners.begin(), g->g.owners.end(),
                                [&](const Owner& o) { return o.pane == m.Pane; });
      if (owner == g->g.owners.end()) {
        g->g.owners.push_back({m.Name, m.Pane, f.how});
      } else if (f.how == "cwd") {
        owner->how = "cwd";
      }
    }
  }

  // A pane's own checkouts first, then those found below panes' folders,
  // then the other machines.
  auto rank = [](const Group* g) {
    if (g->remote) return std::pair{2, g->first};
    if (g->cwd >= 0) return std::pair{0, g->cwd};
    return std::pair{1, g->first};
  };
  std::stable_sort(groups.begin(), groups.end(),
                   [&](const Group* a, const Group* b) { return rank(a) < rank(b); });
  for (size_t i = kMostGroups; i < groups.size(); ++i) {
    out.skipped.push_back({groups[i]->g.project, groups[i]->g.pane, "too-many-checkouts"});
  }
  if (groups.size() > kMostGroups) groups.resize(kMostGroups);

  // Every wait from here on ends at one deadline.
  const base::Context waits = ctx.within(kWait);
  readGroups(waits, upstreams(waits, groups, made));
  for (const Group* g : groups) {
    out.groups.push_back(g->g);
    for (const Group* u : g->ups) out.groups.push_back(u->g);
  }
  out.polledAt = base::rfc3339_local(base::now_ms());
  return out;
}

std::vector<Actions::Group*> Actions::upstreams(const base::Context& ctx,
                                                std::vector<Group*> groups,
                                                std::vector<std::unique_ptr<Group>>& made) {
  std::vector<Group*> read = groups;
  struct Pending {
    Group* parent;
    const Remote* r;
    std::future<Where> w;
  };
  std::vector<Pending> pending;
  for (Group* g : groups) {
    if (g->remote || g->g.state != "ok") continue;
    for (const auto& r : g->w.others) pending.push_back({g, &r, {}});
  }
  if (pending.empty()) return read;
  for (auto& p : pending) {
    p.w = std::async(std::launch::async,
                     [this, &ctx, &p] { return upWhere(ctx, nullptr, p.parent->w, *p.r); });
  }
  for (auto& p : pending) {
    Where u = p.w.get();
    Group* up = made.emplace_back(std::make_unique<Group>()).get();
    BoardGroup& g = up->g;
    g.state = u.State;
    g.provider = "github";
    if (u.repo) {
      g.project = u.repo->name;
      g.repo = u.repo->Slug();
      g.host = u.repo->host;
      g.url = u.repo->URL() + "/actions";
    }
    g.root = g.upstreamOf = p.parent->w.Root;
    g.branch = u.Branch;
    g.pane = p.parent->g.pane;
    g.detail = u.Detail;
    g.remote = p.r->Name;
    up->w = u;
    up->up = true;
    up->ttl = kUpstreamTTL;
    if (u.repo) up->key = boardKey(base::ascii_lower(u.repo->Arg()), "", u.Branch, "");
    if (u.State == "ok" && u.repo) {
      // A local checkout of the same repository on the same branch is the
      // same list of runs: one cache entry for both.
      for (const Group* c : groups) {
        if (!c->remote && !c->up && c->g.state == "ok" && c->w.Branch == u.Branch && c->w.repo &&
            sameRepo(*c->w.repo, *u.repo)) {
          up->key = c->key;
          up->ttl = c->ttl;
          up->h = c->h;
          break;
        }
      }
      read.push_back(up);
    }
    p.parent->ups.push_back(up);
  }
  return read;
}

void Actions::readGroups(const base::Context& ctx, const std::vector<Group*>& groups) {
  std::vector<std::shared_ptr<Signal>> waits;
  for (const Group* g : groups) {
    if (g->g.state != "ok") continue;
    auto [signal, hasData] = startGroup(*g);
    if (signal && !hasData) waits.push_back(signal);
  }
  for (const auto& s : waits) {
    std::unique_lock lock(s->mu);
    while (!s->closed && !ctx.done()) s->cv.wait_for(lock, std::chrono::milliseconds(50));
  }
  std::lock_guard lock(s_->mu);
  for (Group* g : groups) {
    if (g->g.state == "ok") fillGroup(*g);
  }
}

}  // namespace qv::actions
