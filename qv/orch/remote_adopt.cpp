// Adoption across machines. Here (the coordinator's machine) a local pane
// takes an agent of another machine as its worker, lets it go, or takes
// over one that another pane here held; there (the worker's machine) the
// adopt route tags the pane for the parent elsewhere. Each side keeps its
// own records: this run lists "slug/%N", that machine's pane options and
// run record name the parent as "our-slug/%P".
#include "qv/orch/remote_adopt.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/wire/orch_workers.h"
#include "qv/orch/ids.h"
#include "qv/orch/store.h"
#include "qv/orch/text.h"
#include "qv/orch/wire.h"

// Ties the request's members to the key list shared through the wire header. toJSON and
// adoptRequestFrom both go through it, so the machine that asks and the one that answers use the
// same keys.
template <>
struct base::records::Decl<qv::orch::RemoteAdoptRequest> {
  using R = qv::orch::RemoteAdoptRequest;
  // Each key's member, by name.
  struct Names {
    static constexpr auto parent = &R::Parent;
    static constexpr auto run = &R::Run;
    static constexpr auto parentName = &R::ParentName;
    static constexpr auto parentMachine = &R::ParentMachine;
    static constexpr auto tell = &R::Tell;
    static constexpr auto depth = &R::Depth;
    static constexpr auto about = &R::About;
    static constexpr auto noBrief = &R::NoBrief;
  };
  static constexpr auto fields = base::wire::orch_worker_adopt_fields<Names>();
};

namespace qv::orch {

using ojson = nlohmann::ordered_json;

namespace {

// Ends both messages AdoptRemote sends to the parent. It is also compared as a suffix there, so a
// message that should take the brief sentence must end with exactly this text.
constexpr std::string_view kUnlessAsked = " Nothing to do now unless the user asked for it.";

// A hosted worker's route on its machine.
template <class Route>
std::string workerPath(const Route& route, const std::string& pane) {
  // The pane id has to be encoded because it starts with a percent sign: %5 travels as %255.
  return base::wire::path_of(route, {api::encodeURIComponent(pane)});
}
namespace routes = base::wire::routes;

}  // namespace

ojson toJSON(const RemoteAdoptRequest& q) {
  return base::records::write(q);
}

std::optional<RemoteAdoptRequest> adoptRequestFrom(const nlohmann::json& j) {
  auto q = base::records::read<RemoteAdoptRequest>(j, base::records::kStrict);
  if (!q) return std::nullopt;
  // The depth comes from another machine and is later narrowed to int and added to, so it is
  // bounded first. 5000000000 becomes 1000, which is still far over the chain limit.
  q->Depth = std::clamp<int64_t>(q->Depth, -1000, 1000);
  return *q;
}

AdoptResult adoptResultFrom(const nlohmann::json& j) {
  // An answer that cannot be read becomes an empty result, not an error. Callers therefore check
  // the name and key for empty before they overwrite recorded ones.
  return base::records::read<AdoptResult>(j, {.floats_as_integers = true}).value_or(AdoptResult{});
}

std::vector<std::string> membersAsRemote(const std::string& machine,
                                         const std::vector<std::string>& members) {
  std::vector<std::string> out;
  // Bare ids get the machine in front, so %7 on box becomes box/%7; an id that already names a
  // machine is kept.
  for (const auto& m : members) out.push_back(IsPane(m) ? machine + "/" + m : m);
  return out;
}

// ---- here: the coordinator's machine ----

Outcome<AdoptResult> Adopter::AdoptRemote(const Ctx& c, const std::string& P,
                                          const std::string& child, bool tell,
                                          const std::string& about, bool noBrief) {
  // Works in three steps: checks and the run's id under mu_, the call to the other machine without
  // the lock, then the record under mu_ again. Holding the lock across the call would block other
  // work here for as long as that machine takes to answer.
  const RemoteID B = remoteChild(child);
  if (!B.ok || !IsPane(P)) return refuse(400, "bad-pane", "bad pane id");
  const std::string self = o_.Elsewhere ? o_.Elsewhere->Self() : "";
  PaneTable t;
  Pane pRow;
  std::string runID;
  int chain = 0;
  {
    std::lock_guard lock(mu_);
    auto table = frame_.panesOrRefuse(c.ctx);
    if (!table) return std::unexpected(table.error());
    // The table outlives the lock: the pane names in the event below come from this same snapshot.
    t = std::move(*table);
    if (!t.contains(P)) return refuse(404, "gone", "that pane is gone");
    auto agents = o_.Panes ? o_.Panes->Agents() : std::map<std::string, std::string>{};
    if (auto it = agents.find(P); it == agents.end() || it->second.empty())
      return refuse(409, "parent-not-agent",
                    P + " runs no coding agent qv knows: only an agent can direct workers");
    const int level = teamDepth(t, P);
    chain = chainLength(t, P);
    // The child adds one to both counts. A parent at level 1 may take one (2 is allowed) and a
    // parent at level 2 may not; a chain of 3 may grow to 4 and no further. A -1 from either
    // helper is refused in the same way.
    if (level == -1 || chain == -1 || level + 1 > 2 || chain + 1 > 4)
      return std::unexpected(tooDeep());
    if (!self.empty() && self == B.machine)
      return refuse(400, "same-machine", B.machine + " is this machine: adopt " + B.pane);
    pRow = rowOf(t, P);
    // A run tag whose record does not load is treated as no run, and a new one is made for the
    // parent.
    if (!pRow.Run.empty() && Load(pRow.Run)) runID = pRow.Run;
    if (runID.empty()) {
      auto made = newRun(c.ctx, P, pRow);
      if (!made) return std::unexpected(made.error());
      runID = made->ID;
    }
  }

  RemoteAdoptRequest q;
  // The other machine sees the parent as slug/%N, the form adoptFor insists on.
  q.Parent = self + "/" + P;
  q.Run = runID;
  q.ParentName = pRow.Name;
  if (!self.empty()) q.ParentMachine = o_.Elsewhere->MachineName(self);
  q.Tell = tell;
  // Only this side knows how long the chain above the child is, and only the other side knows what
  // hangs below it, so the length is sent along to be added up there.
  q.Depth = chain;
  q.About = about;
  q.NoBrief = noBrief;
  auto sent = frame_.remoteCall(c.ctx, B.machine, "POST",
                                workerPath(routes::orch_worker_adopt, B.pane), toJSON(q));
  // The release is tried only when staleHere confirms that our own records no longer back the tag.
  // In other conflicts the refusal goes back to the caller. The agent is not told of this release,
  // as a new adoption follows at once, and the adoption is retried only once.
  if (!sent && sent.error().is(base::ErrorKind::Conflict) &&
      staleHere(c.ctx, B.machine, B.pane, self)) {
    // The pane there is still tagged for a parent here that let it go
    // without telling it: free it, then ask again.
    if (frame_.remoteCall(
            c.ctx, B.machine, "POST", workerPath(routes::orch_worker_release, B.pane),
            base::records::write<nlohmann::json>(base::wire::OrchRelease{.tell = false})))
      sent = frame_.remoteCall(c.ctx, B.machine, "POST",
                               workerPath(routes::orch_worker_adopt, B.pane), toJSON(q));
  }
  // The other machine acts first. If it refuses, we return before any worker is recorded or event
  // written here.
  if (!sent) return std::unexpected(sent.error());
  const AdoptResult ans = adoptResultFrom(*sent);

  const std::string parentKey = keys_.ensureKey(c.ctx, P);
  const std::string line = CleanAbout(about);
  Event e;
  e.Kind = "adopt";
  e.Run = runID;
  e.To = child;
  e.ToName = ans.Name;
  e.ToKey = ans.Key;
  e.Machine = B.machine;
  e.Parent = P;
  e.ParentName = paneName(t, P);
  e.ParentKey = parentKey;
  e.About = line;
  // Was and Now are filled in only when the adoption really changed the name.
  if (!ans.Was.empty() && ans.Was != ans.Name) {
    e.Was = ans.Was;
    e.Now = ans.Name;
  }
  {
    std::lock_guard lock(mu_);
    (void)Update(runID, [&](Run& r) -> base::Status {
      // The child is already listed in this run, so the entry is moved to P instead of being added
      // twice. A different former parent is noted in the event, which is why the event goes out
      // after this update.
      if (Worker* w = r.worker(child)) {
        if (w->Parent != P) {
          e.WasParent = w->Parent;
          e.WasParentKey = w->ParentKey;
        }
        // An empty key or name in the answer does not wipe the recorded one.
        if (!ans.Key.empty()) w->Key = ans.Key;
        w->Parent = P;
        w->ParentKey = parentKey;
        if (!ans.Name.empty()) w->Name = ans.Name;
        // Clears the result of earlier work, so that a finished task for the last parent is not
        // taken for an answer to this one.
        w->Done = false;
        w->Summary.clear();
        w->Ended = 0;
        w->Team = ans.Team;
        // An empty line keeps the description the worker had.
        if (!line.empty()) w->About = line;
        // The brief starts over with each adoption: any old text is dropped and the state says
        // whether a new one was asked for.
        w->BriefState = noBrief ? "skipped" : "asked";
        w->Brief.clear();
        w->BriefAt = 0;
        return {};
      }
      Worker w;
      w.ID = child;
      w.Name = ans.Name;
      w.Started = Now();
      // Having a machine set is what makes RebindRun pass over this worker, whose pane is not on
      // the local tmux server.
      w.Machine = B.machine;
      w.Team = ans.Team;
      w.Parent = P;
      w.ParentKey = parentKey;
      w.Key = ans.Key;
      w.About = line;
      w.BriefState = noBrief ? "skipped" : "asked";
      w.Adopted = true;
      r.Workers.push_back(std::move(w));
      return {};
    });
  }
  // Must follow the update above, which fills in the former parent.
  treeEvent(c, t, e);

  AdoptResult res;
  res.Run = runID;
  res.Parent = P;
  res.Child = child;
  res.Name = ans.Name;
  res.Was = ans.Was;
  res.Team = ans.Team;
  res.State = ans.State;
  res.Since = ans.Since;
  res.LastAsked = ans.LastAsked;
  res.Cwd = ans.Cwd;
  res.Branch = ans.Branch;
  res.About = ans.About.empty() ? line : ans.About;
  res.BriefState = ans.BriefState;
  res.Members = membersAsRemote(B.machine, ans.Members);
  // The other machine lists its messages by bare pane id; here the same entry is stored under the
  // full slug/%N.
  if (ans.Told)
    if (auto it = ans.Told->find(B.pane); it != ans.Told->end())
      res.Told = std::map<std::string, std::string>{{child, it->second}};
  // Only the parent is told from here. The child gets its message from adoptFor on its own
  // machine, according to the same tell flag sent in the request.
  if (tell) {
    const std::string where = machineLabel(o_, B.machine);
    std::string text =
        ans.Team.empty()
            ? fmt::format(
                  "[qv] The agent {} in pane {} on the machine {} is now your worker, with its "
                  "own conversation so far. Give it work: qv worker send {} \"<task>\". Its "
                  "answer: qv worker read {}. Wait for it: qv worker wait {}.{}",
                  quoteName(ans.Name), B.pane, where, child, child, child, kUnlessAsked)
            : fmt::format(
                  "[qv] The agent {} in pane {} on the machine {} is now your worker: it leads a "
                  "team there, which stays its own. Give work to it alone: qv worker send {} "
                  "\"<task>\". It reports once for the team. Its answer: qv worker read {}. Wait "
                  "for it: qv worker wait {}.{}",
                  quoteName(ans.Name), B.pane, where, child, child, child, kUnlessAsked);
    if (!noBrief) {
      // The brief sentence belongs before the closing one, so the closing text is cut off, the
      // sentence added, and the closing text put back at the end.
      if (text.ends_with(kUnlessAsked)) text.resize(text.size() - kUnlessAsked.size());
      text += fmt::format(
          " It is asked for a brief of what it has done, once its turn ends: qv worker wait {} "
          "--brief.{}",
          child, kUnlessAsked);
    }
    auto told = frame_.tellBoth(c.ctx, P, text, "", "");
    // The map is unset if the other machine reported no message, so it has to exist before the
    // parent's outcome is added.
    if (!res.Told) res.Told.emplace();
    if (auto it = told.find(P); it != told.end()) (*res.Told)[P] = it->second;
  }
  return res;
}

Outcome<AdoptResult> Adopter::ReleaseRemote(const Ctx& c, const std::string& child, bool tell) {
  const RemoteID B = remoteChild(child);
  if (!B.ok) return refuse(400, "bad-pane", "bad pane id");
  // The pane is freed on its own machine first; if that fails, the record here still lists the
  // worker.
  auto sent = frame_.remoteCall(
      c.ctx, B.machine, "POST", workerPath(routes::orch_worker_release, B.pane),
      base::records::write<nlohmann::json>(base::wire::OrchRelease{.tell = tell}));
  if (!sent) return std::unexpected(sent.error());
  const AdoptResult ans = adoptResultFrom(*sent);
  // The answer names the parent as slug/%3, of which %3 is the pane here. Without a slash the
  // former parent is left empty, and nobody here is told.
  const size_t slash = ans.Parent.find('/');
  const std::string was = slash == std::string::npos ? "" : ans.Parent.substr(slash + 1);

  Event e;
  e.Kind = "release";
  e.Run = ans.Run;
  e.To = child;
  e.ToName = ans.Name;
  e.Machine = B.machine;
  e.WasParent = was;
  {
    std::lock_guard lock(mu_);
    // Set only if the update ran, so settle works on the run as it is without the child and is
    // skipped when there was no record to change.
    std::optional<Run> after;
    (void)Update(ans.Run, [&](Run& r) -> base::Status {
      // The keys have to be read before the entry is erased on the next step, as the event needs
      // them.
      if (const Worker* w = r.worker(child)) {
        e.ToKey = w->Key;
        e.WasParentKey = w->ParentKey;
      }
      std::erase_if(r.Workers, [&](const Worker& x) { return x.ID == child; });
      after = r;
      return {};
    });
    if (after) settle(c.ctx, was, child, *after);
  }
  // If the panes cannot be listed, the event is still written, with an empty table.
  auto t = frame_.panes(c.ctx);
  treeEvent(c, t ? *t : PaneTable{}, e);

  AdoptResult res;
  res.Run = ans.Run;
  res.Name = ans.Name;
  res.Parent = was;
  res.Child = child;
  if (ans.Told)
    if (auto it = ans.Told->find(B.pane); it != ans.Told->end())
      res.Told = std::map<std::string, std::string>{{child, it->second}};
  if (tell && IsPane(was)) {
    auto told =
        frame_.tellBoth(c.ctx, was,
                        fmt::format("[qv] {} ({}, on {}) is no longer your worker: do not send it "
                                    "work. Nothing to do now.",
                                    child, quoteName(ans.Name), machineLabel(o_, B.machine)),
                        "", "");
    if (!res.Told) res.Told.emplace();
    if (auto it = told.find(was); it != told.end()) (*res.Told)[was] = it->second;
  }
  return res;
}

Outcome<void> Adopter::Reparent(const base::Context& ctx, const std::string& runID,
                                const std::string& child, const std::string& P) {
  // Moves a worker on another machine under pane P of the same run. The other machine's tags are
  // changed first and this run's record only after that succeeds.
  const RemoteID B = remoteChild(child);
  if (!B.ok || !IsPane(P)) return refuse(400, "bad-pane", "bad pane id");
  const std::string self = o_.Elsewhere ? o_.Elsewhere->Self() : "";
  RemoteAdoptRequest q;
  q.Parent = self + "/" + P;
  q.Run = runID;
  // The name only makes the request friendlier, so failing to list the panes does not stop the
  // move.
  if (auto t = frame_.panes(ctx)) q.ParentName = rowOf(*t, P).Name;
  if (!self.empty()) q.ParentMachine = o_.Elsewhere->MachineName(self);
  q.Tell = false;
  auto sent = frame_.remoteCall(ctx, B.machine, "POST",
                                workerPath(routes::orch_worker_adopt, B.pane), toJSON(q));
  // A plain worker of this run is simply moved by adoptFor when the parent stays on the same
  // machine. One that leads a team has its own run in Run, so it is refused as taken and has to be
  // released before it is asked for again.
  if (!sent && sent.error().is(base::ErrorKind::Conflict) &&
      frame_.remoteCall(
          ctx, B.machine, "POST", workerPath(routes::orch_worker_release, B.pane),
          base::records::write<nlohmann::json>(base::wire::OrchRelease{.tell = false})))
    sent = frame_.remoteCall(ctx, B.machine, "POST", workerPath(routes::orch_worker_adopt, B.pane),
                             toJSON(q));
  if (!sent) return std::unexpected(sent.error());
  std::lock_guard lock(mu_);
  const std::string key = keys_.ensureKey(ctx, P);
  (void)Update(runID, [&](Run& r) -> base::Status {
    // A run that does not list the child gets no new entry from this.
    Worker* w = r.worker(child);
    if (!w) return base::fail("no record");
    w->Parent = P;
    if (!key.empty()) w->ParentKey = key;
    return {};
  });
  return {};
}

// Says whether a pane elsewhere is tagged for a parent here that our own records no longer
// support. Whatever cannot be established returns false, so the conflict stands and the worker is
// not pulled away from a parent that may still hold it.
bool Adopter::staleHere(const base::Context& ctx, const std::string& machine,
                        const std::string& paneID, const std::string& self) {
  if (!o_.Elsewhere || self.empty()) return false;
  auto [status, raw, err] = o_.Elsewhere->Remote(
      ctx, machine, "GET", workerPath(routes::orch_worker, paneID), std::nullopt);
  if (!err.message().empty() || err.cause() || status != 200) return false;
  // The worker as its machine answers it; one without an id is no answer.
  auto rec = base::records::read<RemoteWorker>(nlohmann::json::parse(raw, nullptr, false));
  if (!rec || rec->ID.empty()) return false;
  const std::string &parent = rec->Parent, &run = rec->Run;
  const size_t slash = parent.find('/');
  // A parent on some third machine is not ours to judge.
  if (slash == std::string::npos || parent.substr(0, slash) != self) return false;
  const std::string P = parent.substr(slash + 1);
  if (!IsPane(P)) return false;
  const auto here = keys_.anchors(ctx);
  auto it = here.find(P);
  // The parent pane is gone, or is in that run neither as its own nor as a team leader: the tag is
  // left over.
  if (it == here.end() || (it->second.Run != run && it->second.InRun != run)) return true;
  auto r = Load(run);
  if (!r) return false;
  // The other machine knows the pane as %N, while our record lists it as machine/%N.
  const Worker* w = r->worker(machine + "/" + paneID);
  if (!w) return false;
  // Both sides agree on the run, so what remains is whether the record now puts the worker under
  // another pane.
  return ParentHere(*r, *w, here).first != P;
}

// ---- there: the worker's machine ----

Outcome<AdoptResult> Adopter::adoptFor(const Ctx& c, const std::string& C,
                                       const RemoteAdoptRequest& q) {
  const std::string& parent = q.Parent;
  const std::string& runID = q.Run;
  const std::string& parentName = q.ParentName;
  const std::string& parentMachine = q.ParentMachine;
  const std::optional<bool> tell = q.Tell;
  const int depth = q.Depth;
  const std::string& about = q.About;
  const bool noBrief = q.NoBrief;
  if (!IsRemoteWorker(parent)) return refuse(400, "bad-pane", "parent: <machine>/%<pane>");
  if (!IsRun(runID)) return refuse(400, "bad-run", "bad run id");
  // Held to the end, so the checks, the tags and the record form one step with regard to other
  // adoptions here. row and t show the pane as it was before any tag changes.
  std::lock_guard lock(mu_);
  auto table = frame_.panesOrRefuse(c.ctx);
  if (!table) return std::unexpected(table.error());
  const PaneTable& t = *table;
  if (!t.contains(C)) return refuse(404, "gone", "that pane is gone");
  auto agents = o_.Panes ? o_.Panes->Agents() : std::map<std::string, std::string>{};
  const std::string agent = agents.contains(C) ? agents[C] : "";
  if (agent.empty()) return refuse(409, "child-not-agent", C + " runs no coding agent qv knows");
  const Pane row = rowOf(t, C);
  const std::string line = CleanAbout(about);

  // Answers for a pane that needs no new adoption, using the name and run it already has.
  auto already = [&](bool withFacts) {
    AdoptResult res;
    res.Run = row.Run;
    res.Parent = parent;
    res.Child = C;
    res.Name = row.Name;
    res.Key = keys_.ensureKey(c.ctx, C);
    if (withFacts) facts(c.ctx, t, res);
    return res;
  };
  // Asking again for the same parent and run succeeds without touching the tags or the record;
  // only a new description is stored. InRun covers a child that leads a team, whose Run is its
  // own.
  if (row.Parent == parent && (row.Run == runID || row.InRun == runID)) {
    if (!line.empty()) (void)frame_.set(c.ctx, C, {"@qv-about", line});
    return already(true);
  }
  if (row.Role == "worker" && row.Run == runID && sameMachine(row.Parent, parent)) {
    // The coordinator moved to another pane of its machine: it keeps the worker.
    if (auto st = frame_.set(c.ctx, C, {"@qv-parent", parent}); !st)
      return refuse(502, "tmux", st.error().text());
    (void)Update(runID, [&](Run& r) -> base::Status {
      // The coordinator is replaced only if it was the very pane this worker reported to;
      // otherwise the record stays as it is.
      if (r.Coordinator != row.Parent) return base::fail("not its coordinator");
      r.Coordinator = parent;
      return {};
    });
    // The table in hand still shows the old parent, so no facts are gathered from it.
    return already(false);
  }
  if (!row.Parent.empty() && row.Role == "worker")
    return refuse(409, "taken", C + " is already a worker of " + row.Parent + ": release it first");
  // A child leads when it has workers and a run of its own. That run then stays its own and is
  // recorded as the team.
  const bool leads = members(t, C) >= 1 && !row.Run.empty();
  const int h = height(t, C);
  // A child that leads nothing may have a height of at most 1 (1 + 1 = 2). A leader is exempt from
  // that limit but not from the chain: depth 2 above and height 1 below make 4 and pass, depth 3
  // makes 5 and is refused. A negative depth counts as 0.
  if ((!leads && h + 1 > 2) || std::max(depth, 0) + h + 1 > 4) return std::unexpected(tooDeep());

  auto loaded = Load(runID);
  auto [name, was] = adoptName(C, row);
  // Notes what the pane was before it was adopted. A pane still marked as adopted keeps the values
  // it has, so a second adoption does not replace them with those of the first.
  if (row.Adopted != "1")
    (void)frame_.set(
        c.ctx, C,
        {"@qv-prev-run", row.Run, "@qv-prev-role", row.Role, "@qv-prev-parent", row.Parent});
  const std::string teamRun = leads ? row.Run : "";
  // The tags come before the record: if tmux refuses, no worker is written for a pane that does
  // not carry the run.
  if (auto st = markWorker(c.ctx, C, runID, parent, name, teamRun, about, noBrief); !st)
    return refuse(502, "tmux", st.error().text());

  Worker fresh;
  fresh.ID = C;
  fresh.Name = name;
  fresh.Agent = agent;
  fresh.Window = row.Window;
  fresh.Started = Now();
  fresh.Team = teamRun;
  fresh.About = line;
  fresh.BriefState = noBrief ? "skipped" : "asked";
  fresh.Adopted = true;
  // Used for a run already known here and for a new one alike. An entry for the same pane is
  // renewed, not added a second time.
  auto record = [&](Run& r) {
    if (Worker* w = r.worker(C)) {
      w->Done = false;
      w->Summary.clear();
      w->Ended = 0;
      w->Team = teamRun;
      // The parent is on another machine, so an old local key would mislead. With it empty,
      // RebindRun falls back to the run's coordinator, whose id with a slash is still right.
      w->ParentKey.clear();
    } else {
      r.Workers.push_back(fresh);
    }
  };
  if (loaded) {
    (void)Update(runID, [&](Run& r) -> base::Status {
      record(r);
      return {};
    });
  } else {
    // The first worker of this run on this machine: a local record is made under the same run id,
    // with the far pane as its coordinator.
    Run r{.ID = runID, .Coordinator = parent, .Session = row.Session, .Created = Now()};
    record(r);
    (void)r.Save();
  }

  AdoptResult res;
  res.Run = runID;
  res.Parent = parent;
  res.Child = C;
  res.Name = name;
  res.Team = teamRun;
  res.Key = keys_.ensureKey(c.ctx, C);
  res.Was = was;

  Event e;
  e.Kind = "adopt";
  e.Run = runID;
  e.To = C;
  e.ToName = name;
  e.ToKey = res.Key;
  e.Parent = parent;
  e.ParentName = parentName;
  e.About = line;
  if (row.Role == "worker" && !row.Parent.empty()) e.WasParent = row.Parent;
  if (!was.empty()) {
    e.Was = was;
    e.Now = name;
  }
  treeEvent(c, t, e);
  // The table from the start predates the new tags, so the panes are listed again for the facts in
  // the answer.
  auto fresher = frame_.panes(c.ctx);
  facts(c.ctx, fresher ? *fresher : PaneTable{}, res);

  if (tell.value_or(true)) {
    // With a name this reads "lead (box/%3)", without one just "box/%3".
    const std::string who = parentName.empty() ? parent : parentName + " (" + parent + ")";
    const std::string on =
        parentMachine.empty() ? "another machine" : "the machine " + parentMachine;
    // A leader is told that its team stays its own and that it reports once for all of them; a
    // single agent only how to report.
    const std::string text =
        leads ? fmt::format(
                    "[qv] You are now a worker of the agent {} on {}, and your workers stay "
                    "yours. When it gives you a task, hand parts to your team as before, collect "
                    "their results, and report once: qv worker done --summary \"<what the team "
                    "did, and how it was checked>\". The guide: qv skills get worker. Nothing to "
                    "do now.",
                    who, on)
              : fmt::format(
                    "[qv] You are now a worker of the agent {} on {}. Keep what you know. When "
                    "it gives you a task and you have done it, run: qv worker done --summary "
                    "\"<what you did, and how you checked it>\". The guide: qv skills get worker. "
                    "Nothing to do now.",
                    who, on);
    // Stored under the bare pane id; AdoptRemote on the other side looks it up by that id.
    res.Told = std::map<std::string, std::string>{{C, tellChild(c.ctx, C, text)}};
  }
  return res;
}

}  // namespace qv::orch
