/*
 * Implements the task verbs of an orchestration run: taskVerbs ties each sub-verb to its function
 * and flags. Creating a task writes its text to a file and its record to the run under the run's
 * lock; starting one reads that file back, launches a worker and notes the worker in the record.
 * Whether a task is waiting or ready is asked of the run each time, from its tasks and workers.
 * Listing and starting work on a copy of the run loaded at the beginning, so changes go through
 * orch::Update, which hands over the run to edit.
 */
#include "qv/cli/orch/task/task.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "base/record.h"
#include "base/runes.h"
#include "base/utf8_text.h"
#include "qv/cli/flags.h"
#include "qv/cli/help.h"
#include "qv/cli/help_texts.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/orch/worker/common.h"
#include "qv/cli/out.h"
#include "qv/cli/verbs.h"
#include "qv/orch/ids.h"
#include "qv/orch/owns.h"
#include "qv/orch/text.h"

namespace qv::cli {

namespace {

using base::wire::TaskRow;

// Empty deps become an absent value, not an empty list. The summary stays empty when the run has
// no worker for the task.
TaskRow rowOf(const orch::Run& run, const orch::Task& t) {
  TaskRow row{.deps = t.Deps.empty() ? std::nullopt : std::optional(t.Deps),
              .name = t.Name,
              .owns = t.Owns,
              .state = run.TaskState(t),
              .summary = {},
              .waitingFor = run.WaitingFor(t),
              .worker = run.TaskPane(t)};
  if (const orch::Worker* w = run.taskWorker(t)) row.summary = w->Summary;
  return row;
}

}  // namespace

using json = nlohmann::json;

namespace {

// Where the sub-verb stands: the first word after "task" that is no flag
// (nor a flag's value); args.size() when there is none.
size_t subVerbAt(const Args& args) {
  size_t at = wordAt(args, "task");
  for (at = at == std::string::npos ? 0 : at + 1; at < args.size(); ++at) {
    if (!args[at].starts_with("-")) return at;
    // Steps over the flag's value so it is not taken for the sub-verb: in "task --deps a create"
    // the index goes from 1 past "a" to 3, "create". A value flag at the very end can push the
    // index beyond the list, which is why the function returns args.size() and not the index.
    if (isValueFlag(args[at]) || args[at] == "--deps" || args[at] == "--owns") ++at;
  }
  return args.size();
}

// The words after the sub-verb that are no flag nor a flag's value, as the
// dispatcher reads them (a flag may stand before the name).
std::vector<std::string> after(const Args& args) {
  return operandsAfter(args, "task");
}

// <home>/orch/<run>/tasks/<name>.md
std::string taskFile(const std::string& run, const std::string& name) {
  // The name goes into the path as it stands, so pass one that has been through orch::Name, as
  // taskCreate does.
  return orch::RunDir(run) + "/tasks/" + name + ".md";
}

// The run of the calling pane.
struct TaskRun {
  Here here;
  orch::Run run;
};
// Unlike taskCreate, this does not make a run: a pane without one ends the verb. The run returned
// is a copy, and changing it saves nothing.
TaskRun taskRun(bool asJSON, const json& answer) {
  TaskRun t{here(asJSON), {}};
  const std::string id = paneOpt(t.here.pane, "@qv-run");
  if (id.empty()) die(asJSON, answer, "this pane has no run: qv task create makes one");
  auto r = orch::Load(id);
  if (!r) die(asJSON, answer, runUnread(id, r.error()));
  t.run = std::move(*r);
  return t;
}

int taskCreate(const Args& args, bool asJSON) {
  json answer = json::object();
  const Args rest = after(args);
  if (rest.empty()) die(asJSON, answer, "qv task create <name> --task <file|-> [--deps a,b]");
  const std::string name = orch::Name(rest[0]);
  if (name.empty()) die(asJSON, answer, "a task name is letters, digits and dashes");
  Here h = here(asJSON);
  // The text is read before ensureRun, both because its first line is passed on for the run and
  // because a failed read then ends the verb with no run made.
  const std::string text = readTask(args, asJSON, answer);
  auto run = ensureRun(h.pane, orch::FirstLine(text));
  if (!run) die(asJSON, answer, run.error().text());

  std::vector<std::string> deps;
  // The list is held here: the views below point into it.
  const std::string given = flagValue(args, "--deps").value_or("");
  // Cuts the list at each comma and drops parts that orch::Name leaves empty: "a,,b" gives a and
  // b. An empty list makes one pass, adds nothing and stops, since find returns npos.
  for (std::string_view list = given;;) {
    const size_t comma = list.find(',');
    if (std::string dep = orch::Name(list.substr(0, comma)); !dep.empty()) deps.push_back(dep);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  const std::string agent = flagValue(args, "--agent").value_or("");
  // The agent is checked only when the flag is there; a task may be stored without one, and
  // taskStart then needs it from its own flag.
  if (flagValue(args, "--agent") && !isWorkerAgent(agent))
    die(asJSON, answer, "--agent " + workerAgentsText());
  const auto owns = orch::ParseOwns(flagValue(args, "--owns").value_or(""));
  const std::string file = taskFile(run->ID, name);

  // Under the run's lock: a task added by another pane meanwhile stays.
  std::string state;
  auto saved = orch::Update(run->ID, [&](orch::Run& r) -> base::Status {
    // AddTask comes before the file is written, so a task it refuses leaves the file untouched.
    if (auto s = r.AddTask({.Name = name,
                            .Deps = deps,
                            .File = file,
                            .Agent = agent,
                            .Owns = owns,
                            .Worktree = hasFlag(args, "--worktree"),
                            .Created = orch::Now()});
        !s)
      return s;
    // The directory and the file are open to their owner alone, as the task's text may be private.
    if (auto s = base::make_dirs(orch::RunDir(r.ID) + "/tasks", 0700); !s) return s;
    if (auto s = base::write_file(file, text, 0600); !s)
      return base::fail("write the task: " + s.error().text());
    // Taken inside the update, from the run that now holds the new task; the run loaded earlier
    // does not have it.
    state = r.TaskState(r.Tasks.back());
    return {};
  });
  // Explains how the stored name differs from the typed one. It is added to a failure as well,
  // where the message may speak of a name the user did not type.
  const std::string why = nameChange(rest[0], name);
  if (!saved) die(asJSON, answer, saved.error().text() + (why.empty() ? "" : " (" + why + ")"));

  if (asJSON) {
    printJSON(base::records::write<json>(
        base::wire::TaskCreated{.deps = deps.empty() ? std::nullopt : std::optional(deps),
                                .run = run->ID,
                                .state = state,
                                .task = name}));
  } else {
    std::printf("  task %s (%s)%s\n", name.c_str(), state.c_str(),
                deps.empty() ? "" : (", after " + joined(deps, ", ")).c_str());
    if (!why.empty()) std::printf("  its name is %s (%s)\n", name.c_str(), why.c_str());
  }
  return 0;
}

int taskList(const Args& args, bool asJSON) {
  TaskRun t = taskRun(asJSON, json::object());
  const bool onlyReady = hasFlag(args, "--ready");
  std::vector<TaskRow> rows;
  for (const auto& task : t.run.Tasks) {
    TaskRow row = rowOf(t.run, task);
    // The filter compares the computed state, so a task whose dependencies are unfinished is left
    // out with --ready.
    if (!onlyReady || row.state == "ready") rows.push_back(std::move(row));
  }
  if (asJSON) {
    printJSON(base::records::write<json>(base::wire::TaskList{
        .run = t.run.ID, .tasks = rows.empty() ? std::nullopt : std::optional(rows)}));
    return 0;
  }
  if (rows.empty()) std::printf("  no tasks\n");
  for (const auto& row : rows) {
    // Pads the name to 20 columns and the state to 8. A longer name is not cut but pushes the rest
    // of its line to the right.
    std::string line = fmt::format("  {:<20} {:<8}", row.name, row.state);
    if (!row.waitingFor.empty()) line += " after " + joined(row.waitingFor, ", ");
    if (!row.worker.empty()) line += " " + row.worker;
    // A worker's summary is the agent's text: one line, nothing that moves the cursor.
    if (!row.summary.empty()) line += " " + base::runes::printable(orch::oneLine(row.summary));
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

int taskStart(const Args& args, bool asJSON) {
  // Filled in step by step, so a failure later on still reports what was known by then, such as
  // the task's name and what it waits for.
  base::wire::WorkerStarted answer;
  const Args rest = after(args);
  if (rest.empty()) die(asJSON, answer, "qv task start <name>");
  TaskRun t = taskRun(asJSON, base::records::write<json>(answer));
  // The typed name goes through the same orch::Name as at creation, so the spelling used there
  // finds the task again.
  const orch::Task* task = t.run.task(orch::Name(rest[0]));
  if (!task) die(asJSON, answer, fmt::format("no task {} (qv task list)", base::quoted(rest[0])));
  answer.task = task->Name;

  const std::string state = t.run.TaskState(*task);
  if (state == "waiting") {
    const auto waiting = t.run.WaitingFor(*task);
    answer.waitingFor = waiting;
    die(asJSON, answer,
        fmt::format("task {} waits for {}: not done yet (qv task wait)", task->Name,
                    joined(waiting, ", ")));
  }
  if (state != "ready")
    die(asJSON, answer,
        fmt::format("task {} is {} already (worker {})", task->Name, state,
                    t.run.TaskPane(*task).empty() ? "stopped" : t.run.TaskPane(*task)));

  // The flag given now wins over the agent stored with the task. The result is checked again
  // because the stored one may be empty.
  const std::string agent = flagValue(args, "--agent").value_or(task->Agent);
  if (!isWorkerAgent(agent))
    die(asJSON, answer,
        "which agent? --agent " + workerAgentsText() + " (or qv task create --agent)");
  // Read before the worker is started, so a missing or unreadable file stops the verb with nothing
  // launched.
  auto text = base::read_file(task->File);
  if (!text) die(asJSON, answer, "read the task: " + text.error().text());

  StartOptions o;
  o.agent = agent;
  o.task = *text;
  o.name = task->Name;
  o.owns = task->Owns;
  o.split = hasFlag(args, "--split");
  // Either the task or the flag can ask for a worktree; a task created with one cannot be started
  // without it.
  o.worktree = task->Worktree || hasFlag(args, "--worktree");
  const auto cwd = flagValue(args, "--cwd");
  o.cwd = cwd.value_or("");
  // Tells a --cwd given as empty text from no --cwd at all, which o.cwd alone cannot show.
  o.cwdSet = cwd.has_value();
  // Held apart because the loop variable in the update below hides the outer task.
  const std::string name = task->Name;
  const std::string worker = startWorker(t.here.pane, t.here.share, answer, asJSON, o);

  // The worker runs whatever happens here: a record that cannot be saved
  // leaves the task ready, and the worker list still shows the worker.
  (void)orch::Update(t.run.ID, [&](orch::Run& r) -> base::Status {
    // Looked up in the run handed over by the update, as the copy in t was loaded before this
    // worker existed. The key stays empty if the run has no record of the worker.
    const orch::Worker* w = r.worker(worker);
    for (auto& task : r.Tasks)
      if (task.Name == name) {
        task.Worker = worker;
        task.WorkerKey = w ? w->Key : "";
      }
    return {};
  });
  return 0;
}

}  // namespace

int taskWait(const Args& args, bool asJSON);

std::optional<std::vector<base::wire::TaskRow>> taskRowsOf(const orch::Run& run) {
  if (run.Tasks.empty()) return std::nullopt;
  std::vector<TaskRow> rows;
  for (const auto& t : run.Tasks) rows.push_back(rowOf(run, t));
  return rows;
}

// A run without tasks gives JSON null, not an empty array.
json taskRows(const orch::Run& run) {
  const auto rows = taskRowsOf(run);
  return rows ? base::records::write_list<json>(*rows) : json(nullptr);
}

// Without a sub-verb, or with a word that names none: the help.
int taskCommand(const Args& args) {
  std::fputs(withHome(*verbHelp("task")).c_str(), stdout);
  // Plain "qv task" is a request for help and exits with 0; an unknown word after it prints the
  // same help but exits with 1.
  return subVerbAt(args) < args.size() ? 1 : 0;
}

std::span<const Verb> taskVerbs() {
  // Built once and kept for the whole process, because the returned span only points into this
  // vector.
  static const std::vector<Verb> t = [] {
    std::vector<SubVerb> task = {
        {.name = "create", .run = taskCreate, .flags = taskCreateFlags()},
        {.name = "start", .run = taskStart, .flags = taskStartFlags(), .hints = taskStartHints()},
        {.name = "list", .run = taskList, .flags = {{"--ready", false}}},
        {.name = "wait", .run = taskWait, .flags = {{"--timeout", true}}},
    };
    return std::vector<Verb>{
        {.name = "task", .run = taskCommand, .flags = flagsOf(task), .subs = task, .json = true}};
  }();
  return t;
}

}  // namespace qv::cli
