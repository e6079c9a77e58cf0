/*
 * Turns one task into a group of workers that share a fan label, then lists or settles that group.
 * Starting checks the size and agents first, then starts the workers one by one as <fan>-1,
 * <fan>-2 and so on. Listing and picking go by the run's record instead of live panes: one groups
 * the recorded workers by label, the other leaves merging and removal to orch::Pick and words its
 * result. Bad input ends in die, and the code after each check relies on die not returning.
 */
#include "qv/cli/orch/worker/fan.h"

#include <charconv>
#include <cstdio>
#include <map>

#include "base/runes.h"
#include "base/wire/worker_answers.h"
#include "qv/cli/orch/remote.h"
#include "qv/cli/orch/worker/common.h"
#include "qv/cli/orch/worker/names.h"
#include "qv/cli/orch/worker/trees.h"
#include "qv/cli/out.h"
#include "qv/orch/ids.h"
#include "qv/orch/owns.h"
#include "qv/orch/text.h"
#include "qv/orch/trees.h"

namespace qv::cli {

using ojson = nlohmann::ordered_json;

namespace {

// The first argument after the sub-verb that is no flag, "" when none.
std::string operand(const Args& args) {
  // Only the first operand counts; further ones are ignored without an error.
  auto ops = operandsAfter(args, "worker");
  return ops.empty() ? "" : ops[0];
}

}  // namespace

// The name, the task's first line and the fixed word "fan" are tried in turn, because orch::Name
// can leave nothing: "!!!" comes out empty, so the task decides.
std::string fanName(const std::string& name, const std::string& task) {
  std::string fan = orch::Name(name);
  if (fan.empty()) fan = orch::Name(orch::FirstLine(task));
  if (fan.empty()) fan = "fan";
  // The cut comes before the dashes are stripped, since cutting can itself expose a dash. The
  // caller appends "-1" and so on, so a dash left here would be doubled.
  if (fan.size() > 20) fan.resize(20);
  while (!fan.empty() && fan.back() == '-') fan.pop_back();
  return fan;
}

// All arguments are checked and the task is read before the loop, so a bad size or agent starts no
// worker. The closing line is printed for people only; with json the flag just goes on to each
// start.
int workerFanStart(const Args& args, const Here& h, const std::string& agentText, bool json,
                   const std::string& fanValue) {
  const base::wire::WorkerStarted answer;
  int n = 0;
  auto [end, ec] = std::from_chars(fanValue.data(), fanValue.data() + fanValue.size(), n);
  // Parsing must use up the whole value: "3x" reads as 3 but stops before the x, so it is refused,
  // as are an empty value and one too large for an int.
  if (ec != std::errc() || end != fanValue.data() + fanValue.size() || n < 2 || n > 8)
    die(json, answer, "--fan takes 2 to 8 workers");
  std::vector<std::string> agents;
  size_t start = 0;
  // Splits at commas and drops empty pieces, so "claude,,codex" gives two agents. Without a
  // further comma the piece runs to the end, and start then passes the size and ends the loop.
  while (start <= agentText.size()) {
    size_t comma = agentText.find(',', start);
    if (comma == std::string::npos) comma = agentText.size();
    std::string part(base::runes::trim(std::string_view(agentText).substr(start, comma - start)));
    if (!part.empty()) {
      if (!isWorkerAgent(part))
        die(json, answer, "--agent " + workerAgentsText() + ", or a list of them (claude,codex)");
      agents.push_back(part);
    }
    start = comma + 1;
  }
  // Also protects the modulo below, which needs at least one agent.
  if (agents.empty()) die(json, answer, "--agent claude, codex, or a list of them (claude,codex)");
  const std::string task = readTask(args, json, base::records::write<nlohmann::json>(answer));
  const std::string fan = fanName(flagValue(args, "--name").value_or(""), task);
  auto cwd = flagValue(args, "--cwd");
  auto owns = orch::ParseOwns(flagValue(args, "--owns").value_or(""));
  auto machine = flagValue(args, "--machine");

  std::vector<std::string> ids;
  for (int k = 1; k <= n; ++k) {
    StartOptions o;
    // Agents are dealt out in turn: with claude,codex and three workers, the third gets claude
    // again. If more agents are named than workers asked for, the last ones are unused.
    o.agent = agents[(k - 1) % agents.size()];
    o.task = task;
    o.name = fan + "-" + std::to_string(k);
    o.owns = owns;
    o.split = hasFlag(args, "--split");
    o.worktree = true;
    o.anySize = hasFlag(args, "--any-size");
    o.fan = fan;
    o.cwd = cwd.value_or("");
    // Keeps a missing --cwd apart from one given as empty, which look the same in o.cwd.
    o.cwdSet = cwd.has_value();
    base::wire::WorkerStarted one;
    one.fan = fan;
    one.of = n;
    ids.push_back(machine ? workerStartRemote(h.pane, *machine, one, json, o)
                          : startWorker(h.pane, h.share, one, json, o));
  }
  // ids[0] exists because n is at least 2. Any member's id would do there, as the listing finds
  // the whole fan from one member.
  if (!json)
    put("  fan " + fan + ": " + joined(ids) + ". Compare with qv worker fan " + ids[0] +
        ", pick one with qv worker pick <id>\n");
  return 0;
}

// A "%" id selects the run that worker is recorded in; anything else uses the calling pane's run
// and shows all its fans.
int workerFanList(const Args& args, bool json) {
  Here h = here(json);
  std::string arg = operand(args);
  if (!arg.empty() && arg[0] != '-') arg = resolveWorker(arg, json);
  std::optional<orch::Run> run;
  if (arg.starts_with("%")) {
    if (auto f = orch::FindWorker(arg)) run = std::move(f->run);
  } else if (auto r = orch::Load(paneOpt(h.pane, "@qv-run"))) {
    run = std::move(*r);
  }
  if (!run) die(json, nlohmann::json::object(), "no run here");

  std::string only;  // with a worker named: its fan alone
  // False when the named worker belongs to no fan. Without it the empty `only` would be taken as
  // "no filter" and list every fan.
  bool some = true;
  if (arg.starts_with("%")) {
    const orch::Worker* w = run->worker(arg);
    only = w ? w->Fan : "";
    some = !only.empty();
  }
  std::vector<std::string> order;
  std::map<std::string, std::vector<orch::FanMember>> fans;
  for (const auto& w : run->Workers) {
    if (!some || w.Fan.empty() || (!only.empty() && w.Fan != only)) continue;
    // The map sorts by name, so `order` keeps the fans as they first appear in the run. The test
    // has to come before the next line, which creates the key.
    if (!fans.contains(w.Fan)) order.push_back(w.Fan);
    fans[w.Fan].push_back(orch::Member(w));
  }
  if (json) {
    base::wire::WorkerFansOf<ojson> listed{.run = run->ID};
    for (const auto& [name, members] : fans)
      for (const auto& m : members) listed.fans[name].push_back(orch::toJSON(m));
    printOrderedJSON(base::records::write(listed));
    return 0;
  }
  if (order.empty()) {
    put("  no fans\n");
    return 0;
  }
  std::string out;
  for (const auto& name : order) {
    out += "  " + name + "\n";
    for (const auto& m : fans[name]) {
      std::string stat = m.Stat.empty() ? "no changes" : m.Stat;
      if (m.Dirty) stat += " (+ not committed)";
      out += fmt::format("    {:<5} {:<8} {:<7} {}\n", m.ID, m.Agent, m.Done ? "done" : "working",
                         stat);
      // Ten spaces put the summary under the agent column: four of indent, five for the id and one
      // between.
      if (!m.Summary.empty()) out += std::string(10, ' ') + m.Summary + "\n";
    }
  }
  put(base::runes::printable(out, true));
  return 0;
}

// Refuses what it can't pick, lets orch::Pick do the work, then reports in a fixed order: error,
// conflict, success. A conflict arrives as a result without an error, so it needs its own check.
int workerPick(const Args& args, bool json) {
  std::string arg = operand(args);
  if (!arg.empty() && arg[0] != '-') arg = resolveWorker(arg, json);
  // Has to come before the general "%" check, which would answer a worker on another machine with
  // only the usage line.
  if (isWorkerID(arg) && arg[0] != '%')
    die(json, base::wire::WorkerNamed{arg},
        arg +
            " is on another machine, and so is its worktree: picking it from here is not done "
            "yet. Read its result with qv worker read " +
            arg);
  if (arg.empty() || arg[0] != '%')
    die(json, nlohmann::json::object(), "qv worker pick <id> [--commit] [--keep]");
  Here h = here(json);
  // This copy is read before the pick, so the branch can still be named in the messages
  // afterwards. A worker without a worktree is named by its id.
  auto found = orch::FindWorker(arg);
  if (!found) die(json, nlohmann::json::object(), arg + " is not a worker in any run");
  // Pane ids come from the run's record: only a pane id reaches tmux.
  auto kill = [](const std::string& pane) -> base::Status {
    if (!orch::IsPane(pane)) return base::fail(pane + " is not a pane id");
    auto r = tx({"kill-pane", "-t", pane});
    if (!r.ok()) return base::fail(r.error);
    return {};
  };
  auto [res, err] =
      orch::Pick(found->run.ID, arg, hasFlag(args, "--commit"), hasFlag(args, "--keep"), kill);
  // Runs only after a pick without error, and before the result is turned into JSON, so that the
  // readers closed here are in both forms of the answer.
  if (!err && res)
    for (const auto& tree : res->Trees)
      if (std::string reader = closeAsker(tree); !reader.empty()) res->Readers.push_back(reader);
  base::wire::WorkerPickedOf<ojson> answer{.id = arg};
  // Filled in before the error check, so a failed pick still reports whatever result came with it.
  if (res) answer.result = orch::toJSON(*res);
  if (err) die(json, answer, err->text());
  if (res && res->Merge && !res->Merge->Conflicts.empty()) {
    const orch::MergeResult& m = *res->Merge;
    std::string branch = found->worker.Worktree ? found->worker.Worktree->Branch : arg;
    die(json, answer,
        branch + " conflicts with " + m.Into + " in " + joined(m.Conflicts) +
            ": nothing was merged and nothing removed. Have it merge " + m.Into +
            " into its branch and resolve them, then pick again");
  }
  if (json) {
    // Set only past both failure exits, so an answer passed to die never has ok set here.
    answer.ok = true;
    printOrderedJSON(base::records::write(answer));
    return 0;
  }
  std::string out;
  if (res && res->Merge)
    out += "  merged " + (found->worker.Worktree ? found->worker.Worktree->Branch : arg) + " (" +
           std::to_string(res->Merge->Commits) + " commits) into " + res->Merge->Into + "\n";
  if (res && !res->Closed.empty())
    out += "  closed " + joined(res->Closed) + ", removed their worktrees\n";
  if (res && !res->Readers.empty())
    out += "  closed " + joined(res->Readers) + ", which were reading them\n";
  put(base::runes::printable(out, true));
  return 0;
}

}  // namespace qv::cli
