/*
 * Gathers workers from three sources in a fixed order: live panes, recorded workers whose pane is
 * gone, and workers on other machines. A shared set of listed ids keeps later sources from
 * repeating earlier ones, so the panes must come first. The rows stay a flat list, linked by `up`,
 * until treeRows puts them in tree order and sets their depth. The same ordered rows then become
 * either the JSON answer or the text.
 */
#include "qv/cli/orch/worker/list.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "base/runes.h"
#include "base/wire/orch_answers.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/orch/orch.h"
#include "qv/cli/orch/panes.h"
#include "qv/cli/orch/remote.h"
#include "qv/cli/orch/worker/brief.h"
#include "qv/cli/orch/worker/wait.h"
#include "qv/cli/out.h"
#include "qv/orch/ids.h"
#include "qv/orch/stops.h"
#include "qv/orch/text.h"

namespace qv::cli {

using json = nlohmann::json;
using base::wire::WorkerListRow;

namespace {

// Limits the walk up the parents, so that parents forming a loop can't hang the listing. A worker
// more than 16 levels below the calling pane isn't counted as its descendant.
constexpr int kDescendantSteps = 16;

// Gives a copy, since the loaded run ends with this call. An empty run, a failed load and an
// unknown id all give nullopt.
std::optional<orch::Worker> recordOf(const std::string& run, const std::string& id) {
  if (run.empty()) return std::nullopt;
  auto r = orch::Load(run);
  if (!r) return std::nullopt;
  for (const auto& w : r->Workers)
    if (w.ID == id) return w;
  return std::nullopt;
}

int64_t nowMs() {
  return orch::Now();
}

}  // namespace

// The tab-separated fields and their order are what ParseAnchors is given to read, so the two must
// change together. A failed listing gives an empty map.
std::map<std::string, orch::PaneAnchor> paneAnchors() {
  auto r = tx({"list-panes", "-a", "-F", "#{pane_id}\t#{@qv-key}\t#{@qv-run}\t#{@qv-in-run}"});
  if (!r.ok()) return {};
  return orch::ParseAnchors(r.out);
}

// Reports workers that the record has as live and not ended, but that no pane stands for. Workers
// with a machine are left out, as remoteRows supplies those. Each id used is added to `listed`, so
// a later run or source won't repeat it.
std::vector<WorkerListRow> lostRows(const orch::Run& run,
                                    const std::map<std::string, orch::PaneAnchor>& anchors,
                                    std::set<std::string>& listed) {
  std::map<std::string, std::string> byKey;
  // If two panes carry the same key, the first in the map's order is kept.
  for (const auto& [pane, a] : anchors)
    if (!a.Key.empty() && !byKey.contains(a.Key)) byKey[a.Key] = pane;
  auto carrier = [&](const std::string& key) {
    if (key.empty()) return std::string();
    auto it = byKey.find(key);
    return it == byKey.end() ? std::string() : it->second;
  };
  std::vector<WorkerListRow> out;
  for (const auto& w : run.Workers) {
    if (!w.Machine.empty() || !w.Live || w.Ended != 0) continue;
    // A keyed worker is where its key is: its old id may belong to another
    // agent now (tmux numbers panes again after a restart).
    if (w.Key.empty() ? listed.contains(w.ID) : !carrier(w.Key).empty()) continue;
    // If another pane already took the old id, the key names the row instead: a worker recorded as
    // %3 whose %3 is now someone else's is listed by its key. The key can't be empty then, because
    // a keyless worker with a listed id was skipped above.
    const std::string id = listed.contains(w.ID) ? w.Key : w.ID;
    // Keys are tried before the recorded pane id because they outlast tmux's numbering: first the
    // parent's, then the coordinator's. The coordinator's old id is the last resort.
    std::string parent = carrier(w.ParentKey);
    if (parent.empty()) parent = carrier(run.CoordinatorKey);
    if (parent.empty()) parent = run.Coordinator;
    WorkerListRow row;
    row.id = id;
    row.name = w.Name;
    row.window = w.Window;
    row.status = "lost";
    row.task = orch::FirstLine(w.Task);
    row.run = run.ID;
    row.parent = parent;
    row.lost = true;
    row.up = parent;
    row.conv = w.Conv;
    row.key = w.Key;
    listed.insert(id);
    out.push_back(std::move(row));
  }
  return out;
}

// Walks depth first, so each row is directly followed by the rows below it, with siblings in their
// input order. A depth of 0 means no limit; 1 shows the top level alone.
std::vector<WorkerListRow> treeRows(const std::vector<WorkerListRow>& rows, const std::string& here,
                                    bool all, int depth) {
  std::vector<WorkerListRow> out;
  std::vector<bool> visited(rows.size(), false);
  std::set<std::string> ids;
  for (const auto& r : rows) ids.insert(r.id);
  std::function<void(size_t, int)> visit = [&](size_t i, int d) {
    // Ends loops in the parent links and keeps a row reachable from two starting points from
    // showing twice.
    if (visited[i]) return;
    visited[i] = true;
    WorkerListRow row = rows[i];
    row.depth = d;
    // Copied before the row is moved away, as the search for children still needs it.
    const std::string id = row.id;
    out.push_back(std::move(row));
    if (depth > 0 && d >= depth) return;
    for (size_t c = 0; c < rows.size(); ++c)
      if (rows[c].up == id) visit(c, d + 1);
  };
  if (all) {
    // With all, a top row is one whose parent isn't itself a row, such as a worker directly under
    // a coordinator.
    for (size_t i = 0; i < rows.size(); ++i)
      if (!ids.contains(rows[i].up)) visit(i, 1);
    return out;
  }
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].up == here) visit(i, 1);
  // Workers whose parent is gone may hang from nothing shown, so they are put at the top level
  // after the pane's own. Those already placed under it are skipped by `visited`.
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].parentGone.value_or(false)) visit(i, 1);
  return out;
}

// `shown` counts the displayed rows under each parent id. It decides whether a worker's team has
// to be mentioned because none of its members has a line.
std::string listText(const std::vector<WorkerListRow>& rows,
                     const std::map<std::string, int>& shown, const Palette& c) {
  if (rows.empty()) return "  no workers\n";
  // A row not placed in the tree counts as the top level.
  auto level = [](const WorkerListRow& r) {
    return static_cast<size_t>(r.depth > 0 ? r.depth : 1);
  };
  size_t width = 6;
  // Two columns are added per level below the first: "%12" at level 3 needs 3 + 4 = 7, which
  // widens the column from its minimum of 6.
  for (const auto& r : rows) width = std::max(width, r.id.size() + 2 * (level(r) - 1));
  // Taken once, so that all reset times in the listing are measured from the same moment.
  const orch::NowIn now{nowMs(), orch::Zone::Local()};
  std::string out;
  for (const auto& r : rows) {
    const std::string &id = r.id, &status = r.status, &reason = r.stopReason;
    std::string state = status;
    // Only these three reasons replace the word; an idle worker with another reason still shows as
    // idle.
    if (status == "idle") {
      if (reason == "error") state = "error";
      if (reason == "_limit") state = "limit";
      if (reason == "cancelled") state = "cancelled";
    }
    std::string note;
    const std::string& machine = r.machine;
    if (!machine.empty()) note += " on " + machineLabel(machine);
    auto sh = shown.find(id);
    // Happens when --depth cuts the members off, for example.
    if (r.team && (sh == shown.end() || sh->second == 0)) {
      const int64_t members = r.team->members;
      note += machine.empty() ? fmt::format(" (team {})", members)
                              : fmt::format(" (team {} on {})", members, machineLabel(machine));
    }
    if (r.parentGone.value_or(false)) {
      note += "  (parent gone";
      if (!r.parentNow.empty()) note += "; its coordinator is " + r.parentNow + " now";
      note += ")";
    }
    const std::string& conv = r.conv;
    if (r.lost) {
      const std::string& key = r.key;
      note += "  (its pane is gone: no pane has its key" + (key.empty() ? "" : " " + key) +
              "; qv worker adopt it again where it runs";
      if (!conv.empty()) note += ", its conversation " + conv;
      note += ")";
    } else if (r.noAgent) {
      note += "  (no agent runs in its pane";
      if (!conv.empty()) note += "; its conversation " + conv;
      note += ")";
    }
    if (status == "idle" && reason == "_limit")
      if (std::string until = orch::ResetsLine(r.resetsAt, now); !until.empty())
        note += "  (resets " + until + ")";
    const std::string indented = std::string(2 * (level(r) - 1), ' ') + id;
    const std::string window = std::to_string(r.window);
    // Names, tasks and summaries come from agents and other machines.
    out += base::runes::printable(fmt::format("  {:<{}} {:<16} window {:<3} {:<9} {}{}\n", indented,
                                              width, r.name, window, state, r.task, note),
                                  true);
    // Starts in the name column: two spaces, the id width and one more space.
    for (const auto& line : briefLines(r, c)) out += fmt::format("  {:>{}} {}\n", "", width, line);
  }
  return out;
}

// Without --all it keeps only workers below the calling pane and collects the runs they belong to.
// Those runs, or all runs with --all, are then searched for lost and remote workers.
int workerList(const Args& args, bool asJSON) {
  const Here h = here(asJSON);
  const std::string& p = h.pane;
  const bool all = hasFlag(args, "--all");
  int depth = 0;
  if (auto d = flagValue(args, "--depth")) {
    auto [end, ec] = std::from_chars(d->data(), d->data() + d->size(), depth);
    // The whole value must be a number, so "2x" is refused. An explicit 0 is refused too; only a
    // missing flag leaves 0, which treeRows takes as no limit.
    if (ec != std::errc() || end != d->data() + d->size() || depth < 1)
      die(asJSON, json::object(), "--depth takes a number from 1");
  }
  std::string run = paneOpt(p, "@qv-run");
  if (run.empty())
    if (auto r = orch::RunOf(p, paneOpt(p, "@qv-key"))) run = r->ID;

  auto agents = agentPanes(h.share);
  const auto panes = orchPanes();
  std::map<std::string, const OrchPane*> byID;
  std::map<std::string, std::string> parentOf;
  for (const auto& pane : panes) {
    // The pointers lead into `panes`, which is const and outlives the map.
    byID.emplace(pane.ID, &pane);
    if (pane.Role == "worker") parentOf.emplace(pane.ID, pane.Parent);
  }
  std::set<std::string> runSet;
  if (!run.empty()) runSet.insert(run);

  std::vector<WorkerListRow> rows;
  std::set<std::string> listed;
  for (const auto& pane : panes) {
    if (pane.Role != "worker") continue;
    bool descendant = false;
    std::string up = pane.Parent;
    // If %7's parent is %5 and %5's parent is the calling pane, the second step finds it. The
    // comparison comes before the lookup because the calling pane need not be a worker, and
    // parentOf holds only workers.
    for (int step = 0; step < kDescendantSteps && !up.empty(); ++step) {
      if (up == p) {
        descendant = true;
        break;
      }
      auto it = parentOf.find(up);
      if (it == parentOf.end()) break;
      up = it->second;
    }
    if (!all) {
      if (!descendant) continue;
      // Both runs are kept, as a worker may do its work in one run and belong to another.
      if (!pane.Run.empty()) runSet.insert(pane.Run);
      if (!pane.InRun.empty()) runSet.insert(pane.InRun);
    }
    const auto agent = agents.find(pane.ID);
    const std::string state = agent == agents.end() ? "" : agent->second.State;
    const int64_t since = agent == agents.end() ? 0 : agent->second.Since;
    WorkerListRow row;
    row.id = pane.ID;
    row.name = pane.Name;
    row.window = pane.Window;
    row.status = workerStatus(&pane, state, since);
    row.task = pane.Task;
    row.summary = pane.Summary;
    row.parent = pane.Parent;
    row.run = pane.Run;
    row.adopted = pane.Adopted;
    row.about = pane.About;
    row.up = pane.Parent;
    row.inRun = pane.InRun;
    withBrief(row, pane);
    int members = 0;
    for (const auto& other : panes)
      if (other.ID != pane.ID && other.Parent == pane.ID) ++members;
    if (members > 0) row.team = base::wire::WorkerTeam{pane.Run, members};
    // A parent with a slash can't be found among the local panes, so parentHere judges it and may
    // name the coordinator that counts now.
    if (pane.Parent.find('/') != std::string::npos) {
      auto ph = parentHere(pane.Parent, pane.Run);
      if (ph.gone) {
        row.parentGone = true;
        row.parentNow = ph.now;
      }
    } else {
      const std::string workIn = pane.InRun.empty() ? pane.Run : pane.InRun;
      auto it = pane.Parent.empty() ? byID.end() : byID.find(pane.Parent);
      // An existing pane with the parent's id isn't enough, since tmux can give the id to another
      // pane; it must also share a run with the worker. An empty parent counts as gone.
      const bool present =
          it != byID.end() &&
          (it->second->Run == workIn || it->second->InRun == workIn || it->second->Run == pane.Run);
      if (!present) row.parentGone = true;
    }
    if (row.status == "exited") {
      row.noAgent = true;
      // The record is loaded only for exited workers, to show which conversation was running
      // there.
      if (auto w = recordOf(pane.Run, pane.ID)) row.conv = w->Conv;
    }
    listed.insert(pane.ID);
    rows.push_back(std::move(row));
  }

  std::vector<std::string> runs;
  if (all)
    for (const auto& r : orch::Runs()) runs.push_back(r.ID);
  else
    runs.assign(runSet.begin(), runSet.end());

  const auto anchors = paneAnchors();
  // Needs `listed` to hold all the pane rows by now. lostRows checks and extends the set itself,
  // while the remote rows below are checked as they are added.
  for (const auto& id : runs)
    if (auto r = orch::Load(id))
      for (auto& row : lostRows(*r, anchors, listed)) rows.push_back(std::move(row));
  for (const auto& id : runs)
    for (auto& row : remoteRows(id, asJSON))
      if (listed.insert(row.id).second) rows.push_back(std::move(row));

  // Comes before treeRows, which copies the rows: anything filled in later would not reach the
  // output.
  stopRows(rows);
  auto shownRows = treeRows(rows, p, all, depth);
  std::map<std::string, int> shown;
  // Counts only what survived the depth limit, unlike the team size, which counts all panes.
  for (const auto& r : shownRows) ++shown[r.up];

  if (asJSON) {
    base::wire::WorkerList answer;
    answer.run = run;
    if (!run.empty())
      if (auto r = orch::Load(run)) answer.objective = r->Objective;
    answer.workers = std::move(shownRows);
    printJSON(base::records::write<json>(answer));
    return 0;
  }
  std::string text = listText(shownRows, shown, colours(stdout));
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace qv::cli
