// A worker's changes with its fan beside them, and the pick of one member:
// its branch merged, the other members closed and their worktrees removed.
#include <sstream>

#include "base/runes.h"
#include "base/wire/orch.h"
#include "qv/orch/bodies.h"
#include "qv/orch/ids.h"
#include "qv/orch/tree_routes.h"
#include "qv/orch/trees.h"

namespace qv::orch {
struct FanMemberNames {
  using R = FanMember;
  static constexpr auto id = &R::ID;
  static constexpr auto name = &R::Name;
  static constexpr auto agent = &R::Agent;
  static constexpr auto done = &R::Done;
  static constexpr auto summary = &R::Summary;
  static constexpr auto branch = &R::Branch;
  static constexpr auto stat = &R::Stat;
  static constexpr auto dirty = &R::Dirty;
};
}  // namespace qv::orch

template <>
struct base::records::Decl<qv::orch::FanMember> {
  static constexpr auto fields =
      base::wire::orch_fan_member_share_fields<qv::orch::FanMemberNames>();
};

namespace qv::orch {

// A worker's changes as the diff route answers them.
struct WorkerDiff {
  std::string Tree, BaseKind;
  int64_t Snapshot = 0;
  std::string BaseLine, ID, Name, Run, Branch, Base, Path, Repo, Status, Diff;
  bool Done = false;
  std::string Summary, Fan;
  std::vector<FanMember> Members;  // with the fan: every member, the worker too
  bool Truncated = false;
};

}  // namespace qv::orch

namespace qv::orch {
struct WorkerDiffNames {
  using R = WorkerDiff;
  static constexpr auto tree = &R::Tree;
  static constexpr auto baseKind = &R::BaseKind;
  static constexpr auto snapshot = &R::Snapshot;
  static constexpr auto baseLine = &R::BaseLine;
  static constexpr auto id = &R::ID;
  static constexpr auto name = &R::Name;
  static constexpr auto run = &R::Run;
  static constexpr auto branch = &R::Branch;
  static constexpr auto onto = &R::Base;
  static constexpr auto path = &R::Path;
  static constexpr auto repo = &R::Repo;
  static constexpr auto status = &R::Status;
  static constexpr auto diff = &R::Diff;
  static constexpr auto done = &R::Done;
  static constexpr auto summary = &R::Summary;
  static constexpr auto fan = &R::Fan;
  static constexpr auto members = &R::Members;
  static constexpr auto truncated = &R::Truncated;
};
}  // namespace qv::orch

template <>
struct base::records::Decl<qv::orch::WorkerDiff> {
  static constexpr auto fields = base::wire::orch_changes_share_fields<qv::orch::WorkerDiffNames>();
};

namespace qv::orch {

using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

constexpr size_t kDiffCap = 2097152;

std::optional<std::vector<std::string>> listOrNull(const std::vector<std::string>& v) {
  if (v.empty()) return std::nullopt;
  return v;
}

base::wire::OrchPick shown(const PickResult& p) {
  return {.merge = p.Merge ? std::optional<ojson>(toJSON(*p.Merge)) : std::nullopt,
          .removed = listOrNull(p.Removed),
          .closed = listOrNull(p.Closed),
          .trees = p.Trees,
          .readers = p.Readers};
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
  return base::records::write(m);
}

ojson toJSON(const PickResult& p) {
  return base::records::write(shown(p));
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
  namespace routes = base::wire::routes;
  if (r.path != routes::orch_diff.path && r.path != routes::orch_pick.path) return false;
  auto answer = [&](int status, const std::string& error) {
    writeFail(w, status, error);
    return true;
  };
  bool pick = r.path == routes::orch_pick.path;
  if (r.method != (pick ? routes::orch_pick.method : routes::orch_diff.method))
    return answer(405, "method not allowed");
  if (pick) {
    auto body = decodeSmall<base::wire::OrchPickBody>(r);
    if (!body) return answer(400, "bad body");
    const std::string& pane = body->pane;
    auto found = FindWorker(pane);
    if (!found) return answer(404, "no such worker");
    auto ctx = base::Context::WithTimeout(2min);
    auto kill = [&](const std::string& p) -> base::Status {
      if (!IsPane(p)) return base::fail("not a pane here");
      auto k = a_.frame().tmux(ctx, {"kill-pane", "-t", p});
      if (!k) return base::fail(k.error());
      return {};
    };
    auto [res, err] = Pick(found->run.ID, pane, body->commit, body->keep, kill);
    if (!err && res) {
      for (const auto& tree : res->Trees)
        if (std::string reader = askerOf(ctx, tree); !reader.empty() && kill(reader))
          res->Readers.push_back(reader);
    }
    base::wire::OrchPickAnswer out;
    if (res) out.result = shown(*res);
    if (err) {
      out.error = err->text();
      writeJSON(w, 409, base::records::write(out));
      return true;
    }
    if (res && res->Merge && !res->Merge->Conflicts.empty()) {
      const MergeResult& m = *res->Merge;
      std::string files;
      for (const auto& f : m.Conflicts) files += (files.empty() ? "" : ", ") + f;
      std::string branch = found->worker.Worktree ? found->worker.Worktree->Branch : pane;
      out.error = branch + " conflicts with " + m.Into + " in " + files +
                  ", so nothing was merged: have the worker merge " + m.Into +
                  " into its branch and resolve them, then merge again";
      writeJSON(w, 409, base::records::write(out));
      return true;
    }
    out.ok = true;
    writeJSON(w, 200, base::records::write(out));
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
  bool cut = ch->diff.size() > kDiffCap;
  WorkerDiff d{.Tree = t.TreeID(),
               .BaseKind = t.BaseKind(),
               .Snapshot = t.Snapshot,
               .BaseLine = t.BaseLine(),
               .ID = wk.ID,
               .Name = wk.Name,
               .Run = found->run.ID,
               .Branch = t.Branch,
               .Base = t.Base,
               .Path = t.Path,
               .Repo = t.Repo,
               .Status = ch->status,
               .Diff = cut ? ch->diff.substr(0, kDiffCap) : ch->diff,
               .Done = wk.Done,
               .Summary = wk.Summary,
               .Fan = wk.Fan,
               .Truncated = cut};
  if (!wk.Fan.empty())
    for (const auto& m : found->run.Workers)
      if (m.Fan == wk.Fan) d.Members.push_back(Member(m));
  writeJSON(w, 200, base::records::write(d));
  return true;
}

}  // namespace qv::orch
