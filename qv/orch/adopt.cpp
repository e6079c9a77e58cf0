// Adopting a pane that already runs a coding agent as the worker of the
// agent in another pane, and letting it go again.
#include <fmt/format.h>

#include <set>

#include "base/utf8_text.h"
#include "qv/orch/adopter.h"
#include "qv/orch/ids.h"
#include "qv/orch/store.h"
#include "qv/orch/text.h"

namespace qv::orch {

namespace {

// Puts one agent's pane under another's and takes it out again, keeping tmux pane options and run
// records in step. Adopt checks both panes, the loop and the depth, finds or makes the parent's
// run, marks the pane, updates the record, and only then sends the event and the messages. Release
// restores the place saved at adoption, removes the adopted record and lets settle clear a
// coordinator left without work. Both hold mu_ from the first read of the pane table to the end,
// so two changes of the tree cannot pass the checks together.
constexpr std::string_view kUnlessAsked = " Nothing to do now unless the user asked for it.";

}  // namespace

// Returns the new name and the former one, the latter only when it differs in more than letter
// case. If the window gives "build" and the pane was called "api", the result is {"build", "api"};
// with neither name, pane %12 becomes "agent-12". The child must be a checked pane id, as its
// first character is cut off.
std::pair<std::string, std::string> adoptName(const std::string& child, const Pane& row) {
  std::string name = Name(row.WindowName);
  if (!name.empty()) {
    std::string was;
    if (!row.Name.empty() && base::ascii_lower(row.Name) != base::ascii_lower(name)) was = row.Name;
    return {name, was};
  }
  if (!row.Name.empty()) return {row.Name, ""};
  return {"agent-" + child.substr(1), ""};
}

base::Status Adopter::markWorker(const base::Context& ctx, const std::string& child,
                                 const std::string& run, const std::string& parent,
                                 const std::string& name, const std::string& team,
                                 const std::string& about, bool noBrief) {
  BriefOptions b = briefOptions(about, !noBrief);
  // A team leader keeps @qv-run for its own team, so the run it now works in goes to @qv-in-run;
  // without a team, @qv-run itself is replaced.
  std::vector<std::string> pairs = {team.empty() ? "@qv-run" : "@qv-in-run",
                                    run,
                                    "@qv-role",
                                    "worker",
                                    "@qv-parent",
                                    parent,
                                    "@qv-name",
                                    name,
                                    "@qv-adopted",
                                    "1"};
  pairs.insert(pairs.end(), b.set.begin(), b.set.end());
  // Setting comes before clearing: if tmux refuses, the function returns with the pane's old
  // results still in place.
  if (auto st = frame_.set(ctx, child, pairs); !st) return st;
  // Traces of earlier work, which would otherwise pass for results of the new task. Only the set
  // half of the brief options is used above, so the ones to remove are listed here by hand; a new
  // one in briefOptions has to be added here too.
  std::vector<std::string> gone = {"@qv-done", "@qv-summary",    "@qv-outcome", "@qv-sent",
                                   "@qv-gen",  "@qv-tell-later", "@qv-brief",   "@qv-brief-sent"};
  if (CleanAbout(about).empty()) gone.push_back("@qv-about");
  // A leftover @qv-in-run would win over the @qv-run just written, since readers look at it first.
  if (team.empty()) gone.push_back("@qv-in-run");
  frame_.clear(ctx, child, gone);
  return {};
}

Outcome<Run> Adopter::newRun(const base::Context& ctx, const std::string& P, const Pane& row) {
  Run run;
  run.ID = NewID();
  run.Coordinator = P;
  run.CoordinatorKey = keys_.ensureKey(ctx, P);
  run.CoordinatorLive = true;
  run.Session = row.Session;
  run.Created = Now();
  run.Server = keys_.server(ctx);
  // Saved before the pane points to it, so that the pane's option does not name a run without a
  // record.
  if (auto st = run.Save(); !st) return refuse(500, "save", st.error().text());
  // A pane that already has a role, such as a worker now taking on workers of its own, keeps its
  // options.
  if (row.Role.empty())
    if (auto st = frame_.set(ctx, P, {"@qv-run", run.ID, "@qv-role", "coordinator"}); !st)
      return refuse(502, "tmux", st.error().text());
  return run;
}

// For a child that already works under this parent: just the about line can change, and the brief,
// the results and the parent stay. An empty line leaves the old one standing, where SetAbout would
// clear it.
Outcome<AdoptResult> Adopter::aboutOnly(const Ctx& c, const PaneTable& t, const std::string& parent,
                                        const std::string& child, const std::string& about) {
  const Pane& C = rowOf(t, child);
  std::string line = CleanAbout(about);
  if (!line.empty()) {
    std::string was = frame_.tmuxOpt(c.ctx, child, "@qv-about");
    // The event carries the old and the new line, so it is sent only when they differ.
    if (was != line) {
      Event e;
      e.Kind = "about";
      e.Run = !C.InRun.empty() ? C.InRun : C.Run;
      e.To = child;
      e.ToName = C.Name;
      e.ToKey = keys_.ensureKey(c.ctx, child);
      e.Was = was;
      e.Now = line;
      treeEvent(c, t, e);
    }
    (void)frame_.set(c.ctx, child, {"@qv-about", line});
    // The record of the run the pane works in (its own team's run holds none).
    std::string run = !C.InRun.empty() ? C.InRun : C.Run;
    (void)Update(run, [&](Run& r) -> base::Status {
      Worker* w = r.worker(child);
      if (!w) return base::fail("no record");
      w->About = line;
      return {};
    });
  }
  AdoptResult res;
  res.Run = C.Run;
  res.Parent = parent;
  res.Child = child;
  res.Name = C.Name;
  facts(c.ctx, t, res);
  return res;
}

Outcome<AdoptResult> Adopter::Adopt(const Ctx& c, const std::string& P, const std::string& C,
                                    bool tell, const std::string& about, bool noBrief) {
  if (!IsPane(P) || !IsPane(C)) return refuse(400, "bad-pane", "bad pane id");
  if (P == C) return refuse(400, "same", "an agent cannot be its own worker");
  std::lock_guard lock(mu_);
  auto table = frame_.panesOrRefuse(c.ctx);
  if (!table) return std::unexpected(table.error());
  const PaneTable& t = *table;
  if (!t.contains(P) || !t.contains(C)) return refuse(404, "gone", "that pane is gone");
  // With no source of pane states the map is empty, and the adoption ends at the next check.
  auto agents = o_.Panes ? o_.Panes->Agents() : std::map<std::string, std::string>{};
  auto agentOf = [&](const std::string& id) {
    auto it = agents.find(id);
    return it == agents.end() ? std::string() : it->second;
  };
  if (agentOf(P).empty())
    return refuse(409, "parent-not-agent",
                  P + " runs no coding agent qv knows: only an agent can direct workers");
  if (agentOf(C).empty())
    return refuse(409, "child-not-agent", C + " runs no coding agent qv knows");
  {
    // Climbs from the new parent to the top. If %3 works under %2 and %2 under %1, then adopting
    // %1 under %3 is refused. The set ends the climb should the parent options already form a
    // circle.
    std::set<std::string> seen;
    for (std::string cur = P; !cur.empty() && !seen.contains(cur); cur = rowOf(t, cur).Parent) {
      if (cur == C)
        return refuse(409, "loop", P + " already works under " + C + ": that would go round");
      seen.insert(cur);
    }
  }
  // The rows as they were before the adoption; the saved place, the old parent in the event and
  // the texts below depend on these old values.
  const Pane pRow = rowOf(t, P), cRow = rowOf(t, C);
  if (cRow.Parent == P) return aboutOnly(c, t, P, C, about);

  const int team = members(t, C);
  const bool leads = team >= 1 && !cRow.Run.empty();
  const int d = teamDepth(t, P), ch = chainLength(t, P), h = height(t, C);
  // A result of -1 for the depth or the chain refuses outright. A pane that leads a team adds one
  // level however tall its team is; any other adds its height plus one: under a parent at depth 1
  // a lone pane gives 1 + 0 + 1 = 2 and passes, at depth 2 it does not. The whole chain may reach
  // 4: a chain of 2 with a height of 1 passes, 3 with 1 is refused.
  if (d == -1 || ch == -1 || (leads ? d + 1 : d + h + 1) > 2 || ch + h + 1 > 4)
    return std::unexpected(tooDeep());

  Run run;
  bool have = false;
  // A run whose record cannot be loaded counts as none, and a new one is made.
  if (!pRow.Run.empty())
    if (auto r = Load(pRow.Run)) {
      run = std::move(*r);
      have = true;
    }
  if (!have) {
    auto made = newRun(c.ctx, P, pRow);
    if (!made) return std::unexpected(made.error());
    run = std::move(*made);
  }

  auto [name, was] = adoptName(C, cRow);
  // Saved at the first adoption only. A pane passed from one adopter to another keeps the place it
  // had before both, and that is what Release brings back.
  if (cRow.Adopted != "1")
    (void)frame_.set(
        c.ctx, C,
        {"@qv-prev-run", cRow.Run, "@qv-prev-role", cRow.Role, "@qv-prev-parent", cRow.Parent});
  const std::string teamRun = leads ? cRow.Run : "";
  if (auto st = markWorker(c.ctx, C, run.ID, P, name, teamRun, about, noBrief); !st)
    return refuse(502, "tmux", st.error().text());

  std::string parentKey;
  if (P != run.Coordinator) {
    parentKey = keys_.ensureKey(c.ctx, P);
    // An empty key stands for the coordinator itself. Equal keys mean that the parent is the
    // coordinator under another pane id.
    if (parentKey == run.CoordinatorKey) parentKey.clear();
  }
  const std::string line = CleanAbout(about);
  // The key and the server let a rebinding find the worker again once
  // its pane has another id.
  const std::string childKey = keys_.ensureKey(c.ctx, C);
  const std::string seen = keys_.server(c.ctx);
  Worker fresh;
  fresh.ID = C;
  fresh.Key = childKey;
  fresh.Live = true;
  fresh.Seen = seen;
  fresh.Place = cRow.Session.empty() ? "" : cRow.Session + ":" + cRow.WindowName;
  fresh.Name = name;
  fresh.Agent = agentOf(C);
  fresh.Window = cRow.Window;
  fresh.Started = Now();
  fresh.Team = teamRun;
  fresh.About = line;
  fresh.BriefState = noBrief ? "skipped" : "asked";
  fresh.ParentKey = parentKey;
  fresh.Adopted = true;
  (void)Update(run.ID, [&](Run& r) -> base::Status {
    // A pane already listed in this run has its record reopened instead of getting a second one,
    // so one id stays one worker.
    if (Worker* w = r.worker(C)) {
      w->Done = false;
      w->Summary.clear();
      w->Ended = 0;
      w->Team = teamRun;
      w->ParentKey = parentKey;
      w->Key = childKey;
      w->Live = true;
      w->Seen = seen;
    } else {
      r.Workers.push_back(fresh);
    }
    return {};
  });

  AdoptResult res;
  res.Run = run.ID;
  res.Parent = P;
  res.Child = C;
  res.Name = name;
  res.Team = teamRun;
  res.Was = was;

  Event e;
  e.Kind = "adopt";
  e.Run = run.ID;
  e.To = C;
  e.ToName = name;
  e.ToKey = childKey;
  e.Parent = P;
  e.ParentName = paneName(t, P);
  e.ParentKey = keys_.ensureKey(c.ctx, P);
  e.Was = was;
  // The new name goes along only if there is an old one to compare it with, so the event shows a
  // rename just when one happened.
  if (!was.empty()) e.Now = name;
  e.About = line;
  if (cRow.Role == "worker" && !cRow.Parent.empty()) {
    e.WasParent = cRow.Parent;
    // The former parent need not be a local pane; the key is read from tmux only if it is one.
    if (IsPane(cRow.Parent)) e.WasParentKey = frame_.tmuxOpt(c.ctx, cRow.Parent, "@qv-key");
  }
  treeEvent(c, t, e);

  // The first table predates the options written above, so it is read again for the answer. If
  // that fails, an empty table stands in and the adoption still succeeds.
  auto fresher = frame_.panes(c.ctx);
  facts(c.ctx, fresher ? *fresher : PaneTable{}, res);

  if (tell) {
    // The session is named only when the two panes are in different ones.
    std::string where = cRow.Session == pRow.Session
                            ? fmt::format("window {}", cRow.Window)
                            : fmt::format("session {}, window {}", cRow.Session, cRow.Window);
    std::string toParent =
        leads
            ? fmt::format(
                  "[qv] The {} agent in pane {} ({}, {}) is now your worker: it leads a team of "
                  "{} workers, which stay its own. Give work to it alone, not to its team: qv "
                  "worker send {} \"<task>\". It reports once for the team. Its answer: qv worker "
                  "read {}. Wait for it: qv worker wait {}. The guide: qv skills get "
                  "orchestrate.{}",
                  agentOf(C), C, where, quoteName(name), team, C, C, C, kUnlessAsked)
            : fmt::format(
                  "[qv] The {} agent in pane {} ({}, {}) is now your worker, with its own "
                  "conversation so far. Give it work: qv worker send {} \"<task>\". Its answer: "
                  "qv worker read {}. Wait for it: qv worker wait {}. The guide: qv skills get "
                  "orchestrate.{}",
                  agentOf(C), C, where, quoteName(name), C, C, C, kUnlessAsked);
    if (!noBrief) {
      // The closing sentence is cut off and added again after the brief's, so that it stays the
      // last thing the parent reads.
      if (toParent.ends_with(kUnlessAsked)) toParent.resize(toParent.size() - kUnlessAsked.size());
      toParent += fmt::format(
          " It is asked for a brief of what it has done, once its turn ends: qv worker wait {} "
          "--brief.{}",
          C, kUnlessAsked);
    }
    std::string toChild =
        leads ? fmt::format(
                    "[qv] You are now a worker of the agent in pane {}, and your workers stay "
                    "yours. When it gives you a task, hand parts to your team as before, collect "
                    "their results, and report once: qv worker done --summary \"<what the team "
                    "did, and how it was checked>\". The guide: qv skills get worker. Nothing to "
                    "do now.",
                    P)
              : fmt::format(
                    "[qv] You are now a worker of the agent in pane {}. Keep what you know. When "
                    "it gives you a task and you have done it, run: qv worker done --summary "
                    "\"<what you did, and how you checked it>\". The guide: qv skills get worker. "
                    "Nothing to do now.",
                    P);
    res.Told = frame_.tellBoth(c.ctx, P, toParent, "", "");
    (*res.Told)[C] = tellChild(c.ctx, C, toChild);
  }
  return res;
}

Outcome<AdoptResult> Adopter::Release(const Ctx& c, const std::string& W, bool tell) {
  if (!IsPane(W)) return refuse(400, "bad-pane", "bad pane id");
  std::lock_guard lock(mu_);
  auto table = frame_.panesOrRefuse(c.ctx);
  if (!table) return std::unexpected(table.error());
  const PaneTable& t = *table;
  if (!t.contains(W)) return refuse(404, "gone", "that pane is gone");
  const Pane w = rowOf(t, W);
  AdoptResult res;
  res.Child = W;
  // A pane without a parent is no error: the answer holds its id alone, and nothing is changed or
  // told.
  if (w.Parent.empty()) return res;

  // Read before the clearing below, which removes these options too.
  const std::string prevRun = frame_.tmuxOpt(c.ctx, W, "@qv-prev-run"),
                    prevRole = frame_.tmuxOpt(c.ctx, W, "@qv-prev-role"),
                    prevParent = frame_.tmuxOpt(c.ctx, W, "@qv-prev-parent");
  std::vector<std::string> gone = {
      "@qv-run",         "@qv-role",       "@qv-parent",    "@qv-adopted",  "@qv-done",
      "@qv-summary",     "@qv-outcome",    "@qv-gen",       "@qv-prev-run", "@qv-prev-role",
      "@qv-prev-parent", "@qv-in-run",     "@qv-about",     "@qv-brief",    "@qv-brief-state",
      "@qv-brief-at",    "@qv-brief-sent", "@qv-tell-later"};
  // Name and task go only from an adopted pane; a worker that came about in another way keeps
  // them.
  if (w.Adopted == "1") {
    gone.push_back("@qv-name");
    gone.push_back("@qv-task");
  }
  frame_.clear(c.ctx, W, gone);
  std::string runBack = prevRun, roleBack = prevRole;
  // A pane that has workers below it and no saved run stays on its current run as coordinator, so
  // its team is not left under a pane without a run.
  if (prevRun.empty() && height(t, W) > 0) {
    runBack = w.Run;
    roleBack = "coordinator";
  }
  if (!runBack.empty()) (void)frame_.set(c.ctx, W, {"@qv-run", runBack});
  if (!roleBack.empty()) (void)frame_.set(c.ctx, W, {"@qv-role", roleBack});
  // The old parent is restored only if its pane was still there when the table was read; otherwise
  // the pane ends up with no parent.
  if (!prevParent.empty() && t.contains(prevParent))
    (void)frame_.set(c.ctx, W, {"@qv-parent", prevParent});

  const std::string workedIn = !w.InRun.empty() ? w.InRun : w.Run;
  // Filled inside the callback; it stays empty if the record was not updated, and settling is then
  // skipped.
  std::optional<Run> after;
  (void)Update(workedIn, [&](Run& r) -> base::Status {
    // Only a record marked as adopted is erased; another record of this pane remains in the run.
    std::erase_if(r.Workers, [&](const Worker& x) { return x.ID == W && x.Adopted; });
    after = r;
    return {};
  });
  if (after) settle(c.ctx, w.Parent, W, *after);

  Event e;
  e.Kind = "release";
  e.Run = workedIn;
  e.To = W;
  e.ToName = w.Name;
  // The key is not among the cleared options, so it can still be read here.
  e.ToKey = frame_.tmuxOpt(c.ctx, W, "@qv-key");
  e.WasParent = w.Parent;
  if (IsPane(w.Parent)) {
    e.WasParentKey = frame_.tmuxOpt(c.ctx, w.Parent, "@qv-key");
    if (std::string n = paneName(t, w.Parent); !n.empty()) e.Title = "no longer a worker of " + n;
  }
  treeEvent(c, t, e);

  res.Run = workedIn;
  res.Parent = w.Parent;
  res.Name = w.Name;
  if (tell) {
    std::string toWorker = fmt::format(
        "[qv] You are no longer a worker of pane {}: no need to report to it. Nothing to do now.",
        w.Parent);
    // A parent that is no local pane gets no message; the worker is told alone.
    if (!IsPane(w.Parent)) {
      res.Told = frame_.tellBoth(c.ctx, W, toWorker, "", "");
    } else {
      res.Told = frame_.tellBoth(
          c.ctx, w.Parent,
          fmt::format("[qv] Pane {} ({}) is no longer your worker: do not send it work. Nothing "
                      "to do now.",
                      W, quoteName(w.Name)),
          W, toWorker);
    }
  }
  return res;
}

// Takes the coordinator mark off P once the run gives it nothing to coordinate: no objective, no
// tasks, no worker on another machine and no other pane under it. W does not count, and the run's
// record stays. If the panes cannot be read, nothing is cleared.
void Adopter::settle(const base::Context& ctx, const std::string& P, const std::string& W,
                     const Run& r) {
  if (!IsPane(P) || !r.Objective.empty() || !r.Tasks.empty()) return;
  for (const auto& w : r.Workers)
    if (!w.Machine.empty()) return;
  auto t = frame_.panes(ctx);
  if (!t) return;
  for (const auto& [id, p] : *t)
    if (id != W && p.Parent == P) return;
  auto it = t->find(P);
  // P must still coordinate this very run and be nobody's worker; otherwise its options belong to
  // other work and are left alone.
  if (it != t->end() && it->second.Run == r.ID && it->second.Role == "coordinator" &&
      it->second.Parent.empty())
    frame_.clear(ctx, P, {"@qv-run", "@qv-role"});
}

}  // namespace qv::orch
