// A worker's changes with its fan beside them, and the pick of one member:
// its branch merged, the other members closed and their worktrees removed.
#include <sstream>

#include "base/runes.h"
#include "qv/orch/ids.h"
#include "qv/orch/json_read.h"
#include "qv/orch/tree_routes.h"
#include "qv/orch/trees.h"

namespace qv::orch {

using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

constexpr size_t kDiffCap = 2097152;

ojson listOrNull(const std::vector<std::string>& v) {
  return v.empty() ? ojson(nullptr) : ojson(v);
}

}  // namespace

FanMember Member(const Worker& w) {
  FanMember m{.ID = w.ID, .Name = w.Name, .Agent = w.Agent, .Done = w.Done, .Summary = w.Summary};
  if (w.Worktree && w.Worktree->Sound()) {
    m.Branch = w.Worktree->Branch;
    m.Stat = gitWith({"-C", w.Worktree->Path}, w.Worktree->Path,
                     {"diff", "--shortstat", "--end-of-options", w.Worktree->Base, "--"})
                 .out;
    // git starts its short statistics with a space.
    m.Stat = std::string(base::runes::trim(m.Stat));
    m.Dirty = w.Worktree->Dirty().value_or(false);
  }
  return m;
}

ojson toJSON(const FanMember& m) {
  ojson j;
  j["id"] = m.ID;
  j["name"] = m.Name;
  j["agent"] = m.Agent;
  j["done"] = m.Done;
  if (!m.Summary.empty()) j["summary"] = m.Summary;
  if (!m.Branch.empty()) j["branch"] = m.Branch;
  j["stat"] = m.Stat;
  j["dirty"] = m.Dirty;
  return j;
}

ojson toJSON(const PickResult& p) {
  ojson j;
  j["merge"] = p.Merge ? toJSON(*p.Merge) : ojson(nullptr);
  j["removed"] = listOrNull(p.Removed);
  j["closed"] = listOrNull(p.Closed);
  if (!p.Trees.empty()) j["trees"] = p.Trees;
  if (!p.Readers.empty()) j["readers"] = p.Readers;
  return j;
}

std::pair<std::optional<PickResult>, std::optional<base::Error>> Pick(
    const std::string& runID, const std::string& id, bool commit, bool keep,
    const std::function<base::Status(const std::string&)>& close) {
  std::optional<PickResult> result;
  std::optional<base::Error> failure;
  // The whole pick holds the run's lock, so that no other change of the
  // record is lost between its load and its save; nothing is saved unless
  // the members were dealt with.
  auto st = Update(runID, [&](Run& r) -> base::Status {
    const Worker* w = r.worker(id);
    if (!w || !w->Worktree) return base::fail(id + " has no worktree");
    const Worktree t = *w->Worktree;
    auto dirty = t.Dirty();
    if (!dirty) return base::fail(dirty.error());
    if (*dirty) {
      if (!commit)
        return base::fail(id + " has changes not committed: ask it to commit, or pick with commit");
      if (auto c = t.Commit("qv worker " + w->Name); !c) return base::fail(c.error());
    }
    auto [merge, err] = t.Merge(false);
    result = PickResult{.Merge = merge};
    if (err) return base::fail(*err);
    if (!merge.Conflicts.empty() || keep) return base::fail("");  // nothing to save
    if (!w->Fan.empty()) {
      std::string fan = w->Fan;
      for (auto& other : r.Workers) {
        if (other.ID == id || other.Fan != fan) continue;
        if (close && close(other.ID)) result->Closed.push_back(other.ID);
        if (other.Worktree && other.Worktree->Remove(true, false)) {
          result->Removed.push_back(other.Worktree->Path);
          result->Trees.push_back(other.Worktree->TreeID());
          other.Worktree.reset();
        }
      }
    }
    return {};
  });
  if (!st && !st.error().text().empty()) failure = st.error();
  return {result, failure};
}

bool TreeRoutes::serveDiff(api::ResponseWriter& w, api::Request& r) {
  if (r.path != "/api/orch/diff" && r.path != "/api/orch/pick") return false;
  auto answer = [&](int status, const std::string& error) {
    writeFail(w, status, error);
    return true;
  };
  bool pick = r.path == "/api/orch/pick";
  if (r.method != (pick ? "POST" : "GET")) return answer(405, "method not allowed");
  if (pick) {
    auto body = decodeSmall(r, {{"pane", false}, {"commit", true}, {"keep", true}});
    if (!body) return answer(400, "bad body");
    std::string pane = jr::str(*body, "pane");
    auto found = FindWorker(pane);
    if (!found) return answer(404, "no such worker");
    auto ctx = base::Context::WithTimeout(2min);
    auto kill = [&](const std::string& p) -> base::Status {
      if (!IsPane(p)) return base::fail("not a pane here");
      auto k = a_.tmux(ctx, {"kill-pane", "-t", p});
      if (!k) return base::fail(k.error());
      return {};
    };
    auto [res, err] =
        Pick(found->run.ID, pane, jr::flag(*body, "commit"), jr::flag(*body, "keep"), kill);
    if (!err && res) {
      for (const auto& tree : res->Trees)
        if (std::string reader = askerOf(ctx, tree); !reader.empty() && kill(reader))
          res->Readers.push_back(reader);
    }
    ojson out;
    if (err) {
      out["error"] = err->text();
      out["result"] = res ? toJSON(*res) : ojson(nullptr);
      writeJSON(w, 409, out);
      return true;
    }
    if (res && res->Merge && !res->Merge->Conflicts.empty()) {
      const MergeResult& m = *res->Merge;
      std::string files;
      for (const auto& f : m.Conflicts) files += (files.empty() ? "" : ", ") + f;
      std::string branch = found->worker.Worktree ? found->worker.Worktree->Branch : pane;
      out["error"] = branch + " conflicts with " + m.Into + " in " + files +
                     ", so nothing was merged: have the worker merge " + m.Into +
                     " into its branch and resolve them, then merge again";
      out["result"] = toJSON(*res);
      writeJSON(w, 409, out);
      return true;
    }
    out["ok"] = true;
    out["result"] = res ? toJSON(*res) : ojson(nullptr);
    writeJSON(w, 200, out);
    return true;
  }
  std::optional<FoundWorker> found;
  if (std::string tree = r.query.get("tree"); !tree.empty())
    found = FindTree(tree);
  else
    found = FindWorker(r.query.get("pane"));
  if (!found || !found->worker.Worktree) return answer(404, "no worker with a worktree there");
  const Worker& wk = found->worker;
  const Worktree& t = *wk.Worktree;
  auto ch = t.Changes(false);
  if (!ch) return answer(500, ch.error().text());
  ojson j;
  j["tree"] = t.TreeID();
  j["baseKind"] = t.BaseKind();
  if (t.Snapshot != 0) j["snapshot"] = t.Snapshot;
  j["baseLine"] = t.BaseLine();
  j["id"] = wk.ID;
  j["name"] = wk.Name;
  j["run"] = found->run.ID;
  j["branch"] = t.Branch;
  j["base"] = t.Base;
  j["path"] = t.Path;
  j["repo"] = t.Repo;
  j["status"] = ch->status;
  bool cut = ch->diff.size() > kDiffCap;
  j["diff"] = cut ? ch->diff.substr(0, kDiffCap) : ch->diff;
  j["done"] = wk.Done;
  if (!wk.Summary.empty()) j["summary"] = wk.Summary;
  if (!wk.Fan.empty()) {
    j["fan"] = wk.Fan;
    ojson members = ojson::array();
    for (const auto& m : found->run.Workers)
      if (m.Fan == wk.Fan) members.push_back(toJSON(Member(m)));
    j["members"] = members;
  }
  if (cut) j["truncated"] = true;
  writeJSON(w, 200, j);
  return true;
}

}  // namespace qv::orch
