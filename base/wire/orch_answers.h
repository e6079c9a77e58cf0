// The command line's orchestration answers, `qv worker … --json` and `qv
// orch status --json`: a row of the worker list (a worker of this machine,
// one its run keeps whose pane is lost, or one on another machine), the
// list, a row of a wait and the wait, a mail of the inbox and the inbox,
// what a worker's start did, a send, a stop, a send or stop refused for
// its target, a word that names no one worker, a rename refused, and a
// worktree's merge; the tasks' answers, `qv task … --json`; and a run
// begun or brought back, and whether other machines may start workers
// here (`qv orch start|unarchive|accept-remote --json`). qv writes
// them with their keys in ascending order, which is the order they are
// declared in here; a key is written only when the row's kind has it (an
// `std::optional` member: set).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/orch_workers.h"

namespace base::wire {

// Why an idle worker stopped, from its run's log: both rows carry it.
struct WorkerStop {
  int64_t resetsAt = 0;  // Unix ms its usage limit resets at
  std::string stopReason, stopWhy;
};
// The rows hold these members as a WorkerStop's: each field names the row.
template <class R>
constexpr auto worker_stop_reason_field() {
  return base::records::Field<R, std::string>{"stopReason", &R::stopReason,
                                              base::records::Kind::Defaulted,
                                              base::records::Write::OmitEmpty};
}
template <class R>
constexpr auto worker_stop_why_field() {
  return base::records::Field<R, std::string>{
      "stopWhy", &R::stopWhy, base::records::Kind::Defaulted, base::records::Write::OmitEmpty};
}
template <class R>
constexpr auto worker_stop_reason_fields() {
  return std::tuple{worker_stop_reason_field<R>(), worker_stop_why_field<R>()};
}
template <class R>
constexpr auto worker_stop_resets_field() {
  return base::records::Field<R, int64_t>{"resetsAt", &R::resetsAt, base::records::Kind::Defaulted,
                                          base::records::Write::OmitEmpty};
}

// The team a listed worker leads.
struct WorkerTeam {
  std::string run;
  int64_t members = 0;
};

// A row of the list. Local rows always carry about, adopted, parent and
// summary; a lost row its parent, "lost" and its key; another machine's
// row its machine, and what that machine told of it unless it could not be
// reached. `up` and `inRun` are the list's own (the row above it in the
// tree, the run it works in) and never written.
struct WorkerListRow : WorkerStop {
  std::optional<std::string> about;
  std::optional<bool> adopted;
  std::optional<std::string> brief;  // with its state
  int64_t briefAt = 0;
  std::string briefState;
  std::string conv;
  int64_t depth = 0;  // from 1 once the row is placed in the tree
  std::string id;
  std::string key;
  bool lost = false;
  std::string machine;
  std::string name;
  bool noAgent = false;
  std::optional<std::string> parent;
  std::optional<bool> parentGone;  // another machine's row says false too
  std::string parentNow;
  std::string run;
  std::string status;
  std::optional<std::string> summary;
  std::string task;
  std::optional<WorkerTeam> team;
  int64_t window = 0;

  std::string up, inRun;
};

// `qv worker list --json`: the run, its objective when it has a record.
template <class Row>
struct WorkerListOf {
  std::optional<std::string> objective;
  bool ok = true;
  std::string run;
  std::vector<Row> workers;
};
using WorkerList = WorkerListOf<WorkerListRow>;

// A row of `qv worker wait`: for how long it has been in its state and its
// pane's title when the share knows them, its name and summary when its
// pane or its record is there.
struct WorkerWaitRow : WorkerStop {
  std::optional<int64_t> forMs;
  std::string id;
  std::optional<std::string> name;
  std::string status;
  std::optional<std::string> summary;
  std::string title;
};

// `qv worker wait --json`: how the wait ended beside the rows.
struct WorkerWait {
  bool checkedIn = false;
  bool ok = true;
  bool timeout = false;
  std::vector<WorkerWaitRow> workers;
};

// A mail of `qv worker inbox`: its event's keys, how often it was pointed
// out to the pane, who answered for the app, and an idle worker's stop.
struct WorkerMail {
  std::string by;
  std::string doc;
  std::string file;
  std::string from, fromName;
  std::string id;
  std::string kind;
  int64_t pointed = 0;
  std::string run;
  std::optional<std::string> stopReason;  // an "idle" mail's, as it is
  std::string title;
  int64_t ts = 0;
  std::optional<std::string> why;  // beside the stop reason
};

// `qv worker inbox --json`: the mail, and the ids taken (null when none
// was); a wait that ran out has no mail and says so instead.
struct WorkerInbox {
  std::optional<std::vector<std::string>> acked;
  std::vector<WorkerMail> mail;
};
struct WorkerInboxTimedOut {
  std::vector<WorkerMail> mail;
  bool timeout = true;
};

// `qv worker start --json` (and `qv task start`, `worker start --fan`'s
// each): what the start has done so far, key by key as it got there, and
// the stage it reached; a refusal writes it beside its error. The fan's
// and the task's keys stand with the worker's.
struct WorkerStarted {
  std::optional<std::string> branch;
  std::optional<int64_t> bytes;  // a folder too big for a worktree unasked
  std::optional<std::string> copy;
  std::optional<nlohmann::json> delivered;  // as the share said it
  std::optional<std::string> fan;
  std::optional<int64_t> files;
  std::optional<std::string> id;
  std::optional<std::string> machine;
  std::optional<std::string> name;
  std::optional<std::string> nameNote;
  std::optional<int64_t> of;
  std::optional<bool> ok;
  std::optional<std::vector<std::string>> owns;
  std::optional<std::string> run;
  std::optional<int64_t> snapshot;
  std::string stage = "check";
  std::optional<std::string> task;
  std::optional<std::string> tree;
  std::optional<std::vector<std::string>> waitingFor;
  std::optional<int64_t> window;
  std::optional<std::string> worktree;
};

// `qv worker send --json`, to a pane here or a worker on another machine:
// the copy kept of a file sent and its document, whether it was typed or
// waits in the inbox (owed), what the share said, and where the other
// machine keeps its copy. A refusal writes it beside its error.
struct WorkerSent {
  std::optional<std::string> doc;
  std::optional<std::string> file;
  std::string id;
  std::optional<bool> ok;
  std::optional<bool> owed;
  std::optional<std::string> remoteFile;
  std::optional<nlohmann::json> result;  // as the share said it
};

// A send or a stop refused for its target before anything was done: the
// pane is the caller's own, or no worker of its run (and who that worker
// is now, when the check knows).
struct WorkerRefused {
  std::string id;
  std::optional<std::string> now;
  std::string reason;
};

// A verb done on one pane with nothing more to say (`qv worker stop`, here
// or on another machine, `qv worker brief`): the pane.
struct WorkerOk {
  std::string id;
  bool ok = true;
};

// A worker a name could mean, when it means several.
struct WorkerCandidate {
  std::string id;
  std::string machine;
  std::string name;
  std::string parent;
  std::string status;
};

// A word that names no one worker, as the verb that was given it refuses
// it: the names searched when none fits, the candidates when several do.
struct WorkerUnresolved {
  std::string arg;
  std::vector<WorkerCandidate> candidates;
  std::vector<std::string> names;
  std::string reason;
};

// `qv worker rename` refused: the name is no name or a machine's, or the
// share said no (its answer beside its reason).
struct WorkerRenameRefused {
  std::string id;
  std::optional<std::string> reason;
  std::optional<nlohmann::json> result;
};

// `qv worker merge --json`: the worktree's branch and where it went, and
// the files in conflict (null when none). A merge refused writes it beside
// its error.
struct WorkerMerged {
  std::string branch;
  std::optional<std::vector<std::string>> conflicts;
  std::string id;
  std::string into;
  bool merged = false;
  std::optional<bool> ok;
};

// `qv task create --json`: the task made, its state, and what it waits for
// (null when nothing).
struct TaskCreated {
  std::optional<std::vector<std::string>> deps;
  bool ok = true;
  std::string run;
  std::string state;
  std::string task;
};

// A task's row as `qv task list` and `qv task wait` show it.
struct TaskRow {
  std::optional<std::vector<std::string>> deps;  // null when none
  std::string name;
  std::vector<std::string> owns;
  std::string state;
  std::string summary;  // its worker's
  std::vector<std::string> waitingFor;
  std::string worker;
};

// `qv task list --json` and `qv task wait --json`: the run's tasks (null
// when it has none), and what the wait saw.
struct TaskList {
  std::string run;
  std::optional<std::vector<TaskRow>> tasks;
  std::optional<std::string> why;  // the wait's
};

// `qv orch start --json`: the run and its coordinator's pane and session.
struct OrchStarted {
  std::string coordinator;
  bool ok = true;
  std::string run;
  std::string session;
};

// `qv orch unarchive --json`: the run brought back.
struct OrchUnarchived {
  bool ok = true;
  std::string run;
};

// `qv orch accept-remote --json`: whether other machines may start
// workers here now.
struct OrchAcceptRemote {
  bool acceptRemote = false;
  bool ok = true;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::WorkerStop> {
  using R = base::wire::WorkerStop;
  static constexpr std::string_view name = "WorkerStop";
  static constexpr auto fields =
      std::tuple_cat(std::tuple{base::wire::worker_stop_resets_field<R>()},
                     base::wire::worker_stop_reason_fields<R>());
};

template <>
struct base::records::Decl<base::wire::WorkerTeam> {
  using R = base::wire::WorkerTeam;
  static constexpr std::string_view name = "WorkerTeam";
  static constexpr auto fields = base::wire::orch_team_fields<base::wire::OrchTeamNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::WorkerListRow> {
  using R = base::wire::WorkerListRow;
  static constexpr std::string_view name = "WorkerListRow";
  static constexpr auto fields = std::tuple{omit_empty("about", &R::about),
                                            omit_empty("adopted", &R::adopted),
                                            omit_empty("brief", &R::brief),
                                            omit_empty("briefAt", &R::briefAt),
                                            omit_empty("briefState", &R::briefState),
                                            omit_empty("conv", &R::conv),
                                            omit_empty("depth", &R::depth),
                                            defaulted("id", &R::id),
                                            omit_empty("key", &R::key),
                                            omit_empty("lost", &R::lost),
                                            omit_empty("machine", &R::machine),
                                            defaulted("name", &R::name),
                                            omit_empty("noAgent", &R::noAgent),
                                            omit_empty("parent", &R::parent),
                                            omit_empty("parentGone", &R::parentGone),
                                            omit_empty("parentNow", &R::parentNow),
                                            base::wire::worker_stop_resets_field<R>(),
                                            defaulted("run", &R::run),
                                            defaulted("status", &R::status),
                                            base::wire::worker_stop_reason_field<R>(),
                                            base::wire::worker_stop_why_field<R>(),
                                            omit_empty("summary", &R::summary),
                                            defaulted("task", &R::task),
                                            omit_empty("team", &R::team),
                                            defaulted("window", &R::window)};
};

template <class Row>
struct base::records::Decl<base::wire::WorkerListOf<Row>> {
  using R = base::wire::WorkerListOf<Row>;
  static constexpr std::string_view name = "WorkerList";
  static constexpr auto fields =
      std::tuple{omit_empty("objective", &R::objective), defaulted("ok", &R::ok),
                 defaulted("run", &R::run), defaulted("workers", &R::workers)};
};

template <>
struct base::records::Decl<base::wire::WorkerWaitRow> {
  using R = base::wire::WorkerWaitRow;
  static constexpr std::string_view name = "WorkerWaitRow";
  static constexpr auto fields =
      std::tuple{omit_empty("forMs", &R::forMs),         defaulted("id", &R::id),
                 omit_empty("name", &R::name),           base::wire::worker_stop_resets_field<R>(),
                 defaulted("status", &R::status),        base::wire::worker_stop_reason_field<R>(),
                 base::wire::worker_stop_why_field<R>(), omit_empty("summary", &R::summary),
                 omit_empty("title", &R::title)};
};

template <>
struct base::records::Decl<base::wire::WorkerWait> {
  using R = base::wire::WorkerWait;
  static constexpr std::string_view name = "WorkerWait";
  static constexpr auto fields =
      std::tuple{omit_empty("checkedIn", &R::checkedIn), defaulted("ok", &R::ok),
                 omit_empty("timeout", &R::timeout), defaulted("workers", &R::workers)};
};

template <>
struct base::records::Decl<base::wire::WorkerMail> {
  using R = base::wire::WorkerMail;
  static constexpr std::string_view name = "WorkerMail";
  static constexpr auto fields = std::tuple{omit_empty("by", &R::by),
                                            omit_empty("doc", &R::doc),
                                            omit_empty("file", &R::file),
                                            defaulted("from", &R::from),
                                            defaulted("fromName", &R::fromName),
                                            defaulted("id", &R::id),
                                            defaulted("kind", &R::kind),
                                            defaulted("pointed", &R::pointed),
                                            defaulted("run", &R::run),
                                            omit_empty("stopReason", &R::stopReason),
                                            defaulted("title", &R::title),
                                            defaulted("ts", &R::ts),
                                            omit_empty("why", &R::why)};
};

template <>
struct base::records::Decl<base::wire::WorkerInbox> {
  using R = base::wire::WorkerInbox;
  static constexpr std::string_view name = "WorkerInbox";
  static constexpr auto fields =
      std::tuple{defaulted("acked", &R::acked), defaulted("mail", &R::mail)};
};

template <>
struct base::records::Decl<base::wire::WorkerInboxTimedOut> {
  using R = base::wire::WorkerInboxTimedOut;
  static constexpr std::string_view name = "WorkerInboxTimedOut";
  static constexpr auto fields =
      std::tuple{defaulted("mail", &R::mail), defaulted("timeout", &R::timeout)};
};

template <>
struct base::records::Decl<base::wire::WorkerStarted> {
  using R = base::wire::WorkerStarted;
  static constexpr std::string_view name = "WorkerStarted";
  static constexpr auto fields = std::tuple{omit_empty("branch", &R::branch),
                                            omit_empty("bytes", &R::bytes),
                                            omit_empty("copy", &R::copy),
                                            omit_empty("delivered", &R::delivered),
                                            omit_empty("fan", &R::fan),
                                            omit_empty("files", &R::files),
                                            omit_empty("id", &R::id),
                                            omit_empty("machine", &R::machine),
                                            omit_empty("name", &R::name),
                                            omit_empty("nameNote", &R::nameNote),
                                            omit_empty("of", &R::of),
                                            omit_empty("ok", &R::ok),
                                            omit_empty("owns", &R::owns),
                                            omit_empty("run", &R::run),
                                            omit_empty("snapshot", &R::snapshot),
                                            defaulted("stage", &R::stage),
                                            omit_empty("task", &R::task),
                                            omit_empty("tree", &R::tree),
                                            omit_empty("waitingFor", &R::waitingFor),
                                            omit_empty("window", &R::window),
                                            omit_empty("worktree", &R::worktree)};
};

template <>
struct base::records::Decl<base::wire::WorkerSent> {
  using R = base::wire::WorkerSent;
  static constexpr std::string_view name = "WorkerSent";
  static constexpr auto fields =
      std::tuple{omit_empty("doc", &R::doc),      omit_empty("file", &R::file),
                 defaulted("id", &R::id),         omit_empty("ok", &R::ok),
                 omit_empty("owed", &R::owed),    omit_empty("remoteFile", &R::remoteFile),
                 omit_empty("result", &R::result)};
};

template <>
struct base::records::Decl<base::wire::WorkerRefused> {
  using R = base::wire::WorkerRefused;
  static constexpr std::string_view name = "WorkerRefused";
  static constexpr auto fields = std::tuple{defaulted("id", &R::id), omit_empty("now", &R::now),
                                            defaulted("reason", &R::reason)};
};

template <>
struct base::records::Decl<base::wire::WorkerOk> {
  using R = base::wire::WorkerOk;
  static constexpr std::string_view name = "WorkerOk";
  static constexpr auto fields = std::tuple{defaulted("id", &R::id), defaulted("ok", &R::ok)};
};

template <>
struct base::records::Decl<base::wire::WorkerCandidate> {
  using R = base::wire::WorkerCandidate;
  static constexpr std::string_view name = "WorkerCandidate";
  static constexpr auto fields = std::tuple{
      defaulted("id", &R::id), omit_empty("machine", &R::machine), defaulted("name", &R::name),
      omit_empty("parent", &R::parent), omit_empty("status", &R::status)};
};

template <>
struct base::records::Decl<base::wire::WorkerUnresolved> {
  using R = base::wire::WorkerUnresolved;
  static constexpr std::string_view name = "WorkerUnresolved";
  static constexpr auto fields =
      std::tuple{defaulted("arg", &R::arg), omit_empty("candidates", &R::candidates),
                 omit_empty("names", &R::names), omit_empty("reason", &R::reason)};
};

template <>
struct base::records::Decl<base::wire::WorkerRenameRefused> {
  using R = base::wire::WorkerRenameRefused;
  static constexpr std::string_view name = "WorkerRenameRefused";
  static constexpr auto fields = std::tuple{
      defaulted("id", &R::id), omit_empty("reason", &R::reason), omit_empty("result", &R::result)};
};

template <>
struct base::records::Decl<base::wire::WorkerMerged> {
  using R = base::wire::WorkerMerged;
  static constexpr std::string_view name = "WorkerMerged";
  static constexpr auto fields =
      std::tuple{defaulted("branch", &R::branch), defaulted("conflicts", &R::conflicts),
                 defaulted("id", &R::id),         defaulted("into", &R::into),
                 defaulted("merged", &R::merged), omit_empty("ok", &R::ok)};
};

template <>
struct base::records::Decl<base::wire::TaskCreated> {
  using R = base::wire::TaskCreated;
  static constexpr std::string_view name = "TaskCreated";
  static constexpr auto fields =
      std::tuple{defaulted("deps", &R::deps), defaulted("ok", &R::ok), defaulted("run", &R::run),
                 defaulted("state", &R::state), defaulted("task", &R::task)};
};

template <>
struct base::records::Decl<base::wire::TaskRow> {
  using R = base::wire::TaskRow;
  static constexpr std::string_view name = "TaskRow";
  static constexpr auto fields =
      std::tuple{defaulted("deps", &R::deps),        defaulted("name", &R::name),
                 omit_empty("owns", &R::owns),       defaulted("state", &R::state),
                 omit_empty("summary", &R::summary), omit_empty("waitingFor", &R::waitingFor),
                 omit_empty("worker", &R::worker)};
};

template <>
struct base::records::Decl<base::wire::TaskList> {
  using R = base::wire::TaskList;
  static constexpr std::string_view name = "TaskList";
  static constexpr auto fields = std::tuple{
      defaulted("run", &R::run), defaulted("tasks", &R::tasks), omit_empty("why", &R::why)};
};

template <>
struct base::records::Decl<base::wire::OrchStarted> {
  using R = base::wire::OrchStarted;
  static constexpr std::string_view name = "OrchStarted";
  static constexpr auto fields =
      std::tuple{defaulted("coordinator", &R::coordinator), defaulted("ok", &R::ok),
                 defaulted("run", &R::run), defaulted("session", &R::session)};
};

template <>
struct base::records::Decl<base::wire::OrchUnarchived> {
  using R = base::wire::OrchUnarchived;
  static constexpr std::string_view name = "OrchUnarchived";
  static constexpr auto fields = std::tuple{defaulted("ok", &R::ok), defaulted("run", &R::run)};
};

template <>
struct base::records::Decl<base::wire::OrchAcceptRemote> {
  using R = base::wire::OrchAcceptRemote;
  static constexpr std::string_view name = "OrchAcceptRemote";
  static constexpr auto fields =
      std::tuple{defaulted("acceptRemote", &R::acceptRemote), defaulted("ok", &R::ok)};
};
