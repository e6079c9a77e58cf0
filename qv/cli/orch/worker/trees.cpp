#include "qv/cli/orch/worker/trees.h"

#include <re2/re2.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <sstream>
#include <thread>

#include "base/runes.h"
#include "base/wire/orch.h"
#include "base/wire/orch_answers.h"
#include "base/wire/worker_answers.h"
#include "qv/api/http.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/orch/remote.h"
#include "qv/cli/orch/worker/names.h"
#include "qv/cli/out.h"
#include "qv/cli/share_calls.h"
#include "qv/orch/ids.h"
#include "qv/orch/trees.h"

namespace qv::cli {

using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Text from records and from git, fit for a terminal.
std::string shown(std::string_view s) {
  return base::runes::printable(s, true);
}

std::string localTime(int64_t ms, const char* format) {
  time_t secs = ms / 1000;
  struct tm tm {};
  localtime_r(&secs, &tm);
  char when[40];
  strftime(when, sizeof when, format, &tm);
  return when;
}

// The first argument after the sub-verb that is no flag, "" when none.
std::string operand(const Args& args) {
  auto ops = operandsAfter(args, "worker");
  return ops.empty() ? "" : ops[0];
}

// The tree id -> reading pane table of every pane's @qv-ask; a later pane
// overrides an earlier one. Empty when tmux cannot be asked.
std::map<std::string, std::string> askers() {
  std::map<std::string, std::string> out;
  auto r = tx({"list-panes", "-a", "-F", "#{pane_id}\t#{@qv-ask}"});
  if (!r.ok()) return out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::string l(base::runes::trim(line));
    size_t tab = l.find('\t');
    if (tab == std::string::npos || tab + 1 == l.size()) continue;
    out[l.substr(tab + 1)] = l.substr(0, tab);
  }
  return out;
}

struct Found {
  orch::Run run;
  orch::Worker worker;
  const orch::Worktree& tree() const { return *worker.Worktree; }
};

// The worktree a diff, merge or clean is about, or the verb ends.
Found findTree(const Args& args, const std::string& sub, bool json) {
  std::string arg = treeByName(operand(args));
  if (isTreeID(arg)) {
    auto f = orch::FindTree(arg);
    if (!f || !f->worker.Worktree)
      die(json, base::wire::WorkerTreeNamed{arg},
          "no worktree " + arg + " on this machine (qv worker trees lists them)");
    return Found{std::move(f->run), std::move(f->worker)};
  }
  if (!arg.empty() && arg[0] != '-') arg = resolveWorker(arg, json);
  if (isWorkerID(arg) && arg[0] != '%')
    die(json, base::wire::WorkerNamed{arg},
        arg + " is on another machine, and so is its worktree: qv worker " + sub +
            " from here is not done yet. Read its result with qv worker read " + arg);
  if (arg.empty() || arg[0] != '%')
    die(json, nlohmann::json::object(), "qv worker " + sub + " <id|tree>");
  Here h = here(json);
  std::string runID = paneOpt(arg, "@qv-run");
  if (runID.empty()) runID = paneOpt(h.pane, "@qv-run");
  auto run = orch::Load(runID);
  if (!run) die(json, nlohmann::json::object(), "no run for " + arg + ": " + run.error().text());
  const orch::Worker* w = run->worker(arg);
  if (!w || !w->Worktree)
    die(json, nlohmann::json::object(),
        arg + " has no worktree (qv worker start --worktree makes one)");
  orch::Worker copy = *w;
  return Found{std::move(*run), std::move(copy)};
}

int diff(const Args& args, bool json, const Found& f) {
  const orch::Worktree& t = f.tree();
  auto ch = t.Changes(hasFlag(args, "--stat"));
  if (!ch) die(json, base::wire::WorkerNamed{f.worker.ID}, ch.error().text());
  if (json) {
    printJSON(base::wire::WorkerDiff{.base = t.Base,
                                     .baseKind = t.BaseKind(),
                                     .baseLine = t.BaseLine(),
                                     .branch = t.Branch,
                                     .diff = ch->diff,
                                     .id = f.worker.ID,
                                     .path = t.Path,
                                     .snapshot = t.Snapshot,
                                     .status = ch->status,
                                     .tree = t.TreeID()});
    return 0;
  }
  std::string out = "  " + t.TreeID() + " (" + f.worker.Name + ") on " + t.Branch + ", " +
                    t.BaseLine() + ", in " + t.Path + "\n";
  if (!ch->status.empty()) {
    out += "  not committed:\n";
    std::istringstream lines(ch->status);
    for (std::string l; std::getline(lines, l);) out += "    " + l + "\n";
  }
  if (!ch->diff.empty()) out += ch->diff + "\n";
  put(shown(out));
  return 0;
}

int merge(const Args& args, bool json, const Found& f) {
  const orch::Worktree& t = f.tree();
  const std::string& id = f.worker.ID;
  auto dirty = t.Dirty();
  if (!dirty) die(json, base::wire::WorkerNamed{id}, dirty.error().text());
  if (*dirty) {
    if (!hasFlag(args, "--commit"))
      die(json, base::wire::WorkerNamed{id},
          id + " has changes not committed in its worktree: ask it to commit (qv worker send), or "
               "add --commit to commit them as they are");
    std::string message = "qv worker " + f.worker.Name;
    if (std::string task = orch::IsPane(id) ? paneOpt(id, "@qv-task") : ""; !task.empty())
      message += ": " + task;
    if (auto c = t.Commit(message); !c)
      die(json, base::wire::WorkerNamed{id}, "commit: " + c.error().text());
  }
  const bool squash = hasFlag(args, "--squash");
  auto [m, err] = t.Merge(squash);
  base::wire::WorkerMerged answer{
      .branch = t.Branch,
      .conflicts = m.Conflicts.empty() ? std::nullopt : std::optional(m.Conflicts),
      .id = id,
      .into = m.Into,
      .merged = m.Merged};
  if (err) die(json, answer, err->text());
  if (!m.Conflicts.empty()) {
    std::string files = joined(m.Conflicts);
    die(json, answer,
        t.Branch + " conflicts with " + m.Into + " in " + files +
            ": nothing was merged. Have the worker bring its branch up to date and resolve them: "
            "qv worker send " +
            id + " \"merge " + m.Into + " into your branch, resolve " + files +
            ", commit\", then qv worker merge " + id + " again");
  }
  if (json) {
    answer.ok = true;
    printJSON(base::records::write<nlohmann::json>(answer));
    return 0;
  }
  std::string n = std::to_string(m.Commits);
  put(shown(squash ? "  " + t.Branch + "'s " + n + " commits are staged in " + m.Into +
                         " as one change: commit it\n"
                   : "  merged " + t.Branch + " (" + n + " commits) into " + m.Into + "\n"));
  return 0;
}

int clean(const Args& args, bool json, const Found& f) {
  const orch::Worktree t = f.tree();
  const std::string& id = f.worker.ID;
  if (auto r = t.Remove(hasFlag(args, "--force"), hasFlag(args, "--keep-branch")); !r)
    die(json, base::wire::WorkerNamed{id},
        r.error().text() + " (changes not committed or not merged? --force removes them)");
  const std::string tree = t.TreeID();
  // The record goes only where it is still this worktree: the run may have
  // changed since it was read.
  (void)orch::Update(f.run.ID, [&](orch::Run& r) -> base::Status {
    for (auto& w : r.Workers)
      if (w.ID == id && w.Worktree && w.Worktree->TreeID() == tree) w.Worktree.reset();
    return {};
  });
  std::string closed = closeAsker(tree);
  if (json) {
    printJSON(
        base::wire::WorkerTreeRemoved{.closed = closed, .id = id, .removed = t.Path, .tree = tree});
    return 0;
  }
  std::string out = "  removed " + t.Path + "\n";
  if (!closed.empty()) out += "  closed " + closed + ", which was reading it\n";
  put(shown(out));
  return 0;
}

orch::AskResult parseAsk(const ojson& j) {
  const auto a = base::records::read<base::wire::OrchAsked>(j).value_or(base::wire::OrchAsked{});
  return orch::AskResult{.Tree = a.tree,
                         .Pane = a.pane,
                         .Window = static_cast<int>(a.window),
                         .Session = a.session,
                         .Agent = a.agent,
                         .Reused = a.reused,
                         .File = a.file,
                         .Stage = a.stage,
                         .Error = a.error};
}

}  // namespace

bool isTreeID(const std::string& text) {
  static const re2::RE2 kTreeID("(r-[0-9a-f]{8})/([a-z0-9][a-z0-9-]{0,63})");
  return re2::RE2::FullMatch(text, kTreeID);
}

std::string treeByName(const std::string& arg) {
  if (arg.empty() || arg[0] == '-' || arg.find_first_of("%/") != std::string::npos) return arg;
  std::string found;
  int n = 0;
  for (const auto& t : orch::Trees())
    if (t.Worker == arg) {
      found = t.ID;
      ++n;
    }
  return n == 1 ? found : arg;
}

std::string askerPane(const std::string& tree) {
  auto r = tx({"list-panes", "-a", "-F", "#{pane_id}\t#{@qv-ask}"});
  if (!r.ok()) return "";
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::string l(base::runes::trim(line));
    size_t tab = l.find('\t');
    if (tab != std::string::npos && l.substr(tab + 1) == tree) return l.substr(0, tab);
  }
  return "";
}

std::string closeAsker(const std::string& tree) {
  std::string pane = askerPane(tree);
  if (pane.empty() || !orch::IsPane(pane)) return "";
  return tx({"kill-pane", "-t", pane}).ok() ? pane : "";
}

int workerTrees(const Args&, bool json) {
  auto trees = orch::Trees();
  if (!trees.empty()) {
    auto readers = askers();
    for (auto& t : trees)
      if (auto it = readers.find(t.ID); it != readers.end()) t.Asker = it->second;
  }
  if (json) {
    base::wire::WorkerTreesOf<ojson> list;
    for (const auto& t : trees) list.trees.push_back(orch::toJSON(t));
    printOrderedJSON(base::records::write(list));
    return 0;
  }
  if (trees.empty()) {
    put("  no worktrees (qv worker start --worktree makes one)\n");
    return 0;
  }
  std::string out;
  for (const auto& t : trees) {
    std::string status = t.Missing   ? "its folder is gone"
                         : t.Done    ? "done"
                         : t.Stopped ? "stopped"
                                     : "working";
    // A stopped worker names no pane: its old id may be another's now.
    if (!t.Missing &&
        (t.Pane.empty() || !tx({"display-message", "-p", "-t", t.Pane, "#{pane_id}"}).ok()))
      status += ", its pane gone";
    std::string base = t.BaseKind == "snapshot"
                           ? "snapshot " + localTime(t.Snapshot, "%Y-%m-%d %H:%M")
                           : "commit " + t.Base.substr(0, 8);
    out +=
        fmt::format("  {:<28} {:<9} {} ({})\n", t.ID, t.Pane.empty() ? "-" : t.Pane, status, base);
    out += fmt::format("  {:<28} {}\n", "", t.Path);
    if (!t.Asker.empty())
      out += fmt::format("  {:<28} read by {} (qv worker ask {})\n", "", t.Asker, t.ID);
  }
  put(shown(out));
  return 0;
}

int workerTree(const Args& args, bool json) {
  const std::string sub = subVerbOf(args, "worker");
  Found f = findTree(args, sub, json);
  if (sub == "merge") return merge(args, json, f);
  if (sub == "clean") return clean(args, json, f);
  return diff(args, json, f);
}

int workerAsk(const Args& args, bool json) {
  const char* usage = "qv worker ask <id|tree> [\"<question>\"] [--agent claude]";
  size_t at = wordAt(args, "worker");
  size_t first = at == std::string::npos ? args.size() : at + 2;
  if (first >= args.size() || args[first].starts_with("-"))
    die(json, nlohmann::json::object(), usage);
  std::string target = treeByName(args[first]);
  if (!isTreeID(target)) {
    target = resolveWorker(target, json);
    if (isWorkerID(target) && target[0] != '%')
      die(json, base::wire::WorkerNamed{target},
          target + " is on another machine, and so is its worktree: ask it there");
  }
  std::string question;
  for (size_t i = first + 1; i < args.size() && !args[i].starts_with("--"); ++i)
    question += (question.empty() ? "" : " ") + args[i];
  Here h = here(json);
  nlohmann::json body = base::records::write<nlohmann::json>(
      base::wire::OrchAskBody{.tree = target,
                              .question = question,
                              .agent = flagValue(args, "--agent").value_or(""),
                              .session = baseSession(h.pane)});
  ojson got;
  auto r = apiDo(h.share, base::wire::routes::orch_ask, &body, &got, 90s);
  orch::AskResult res = parseAsk(got);
  if (r.status != 200) {
    std::string why = !r.error.empty() ? r.error : res.Error;
    if (why.empty() && r.status == 404) why = "this qv does not ask yet: qv upgrade";
    die(json, base::wire::WorkerTreeNamed{target},
        "not asked (" + std::to_string(r.status) + "): " + why);
  }
  res.Error.clear();
  const auto since = std::chrono::steady_clock::now();
  while (res.Stage == "deliver" && std::chrono::steady_clock::now() - since < 95s) {
    ojson poll;
    auto p = apiDo(
        h.share, base::wire::routes::orch_asked.method,
        std::string(base::wire::routes::orch_asked.path) + "?pane=" + api::QueryEscape(res.Pane),
        nullptr, &poll);
    if (p.status == 200 && poll.is_object()) {
      orch::AskResult seen = parseAsk(poll);
      res.Stage = seen.Stage;
      res.Error = seen.Error;
    }
    if (res.Stage != "deliver") break;
    // The share gives no notice of the asker's stage: asked again.
    std::this_thread::sleep_for(500ms);
  }
  if (json) {
    printOrderedJSON(orch::toJSON(res));
    return res.Stage == "asked" ? 0 : 1;
  }
  if (res.Stage != "asked")
    die(false, nlohmann::json::object(),
        "the window is open (" + res.Pane + ", window " + std::to_string(res.Window) +
            ") but the question was not typed: " + shown(res.Error));
  std::string how = res.Reused ? "asked in its window" : "opened " + res.Agent + " to read it";
  put(shown("  " + res.Tree + ": " + how + ", " + res.Session + " window " +
            std::to_string(res.Window) + " (" + res.Pane + ")\n  its changes: " + res.File + "\n"));
  return 0;
}

}  // namespace qv::cli
