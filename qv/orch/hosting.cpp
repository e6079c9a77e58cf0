// Hosting workers for coordinators on other machines: the accept switch,
// the routes under /api/orch/workers that other machines call, starting a
// worker here (a window, its pane options, the task typed in the
// background) and reading one back.
#include "qv/orch/hosting.h"

#include <re2/re2.h>

#include <ctime>
#include <sstream>

#include "base/agents/kinds.h"
#include "base/clock.h"
#include "base/fs.h"
#include "base/runes.h"
#include "base/wire/fields.h"
#include "base/wire/orch_workers.h"
#include "qv/chat/service.h"
#include "qv/orch/bodies.h"
#include "qv/orch/copies.h"
#include "qv/orch/ids.h"
#include "qv/orch/names.h"
#include "qv/orch/remote_adopt.h"
#include "qv/orch/sent.h"
#include "qv/orch/text.h"
#include "qv/orch/trees.h"
#include "qv/orch/wire.h"

// Takes requests from other machines to run workers here, each in a tmux pane, and answers with
// what is known of them. Serve checks the caller and the pane id, then a route table picks the
// handler, which reads a size-capped JSON body where it needs one. Start writes the task, opens
// the window, marks the pane and saves the run, then leaves the typing of the task to deliverTask
// in the background. The two share starting_, guarded by a_.mu_, and WorkerOf joins the stage
// found there with what the pane itself says. Handlers that change an existing worker pass ownRow
// first, except adopt, whose check is in adoptFor.
template <>
struct base::records::Decl<qv::orch::RemoteStartRequest> {
  using R = qv::orch::RemoteStartRequest;
  // Each key's member, by name.
  struct Names {
    static constexpr auto agent = &R::Agent;
    static constexpr auto task = &R::Task;
    static constexpr auto name = &R::Name;
    static constexpr auto parent = &R::Parent;
    static constexpr auto run = &R::Run;
    static constexpr auto cwd = &R::Cwd;
    static constexpr auto session = &R::Session;
    static constexpr auto owns = &R::Owns;
    static constexpr auto worktree = &R::Worktree;
    static constexpr auto anySize = &R::AnySize;
    static constexpr auto fan = &R::Fan;
    static constexpr auto depth = &R::Depth;
    static constexpr auto chain = &R::Chain;
  };
  // The list of keys is shared through the wire header; Names only ties each key to a member of
  // this request type.
  static constexpr auto fields = base::wire::orch_worker_start_fields<Names>();
};

namespace qv::orch {

using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Byte caps on request bodies: 256 KiB to start a worker, 2 MiB plus 64 KiB to send, since that
// body may hold a whole document, 8 KiB to adopt, and 4 KiB for release, about and name.
constexpr size_t kStartLimit = 262144;
constexpr size_t kSendLimit = 2162688;
constexpr size_t kAdoptLimit = 8192;
constexpr size_t kSmall = 4096;
// As other machines write them: a field of another type reads as empty.
constexpr base::records::Rules kLenient{.floats_as_integers = true};

// A longer body is cut, not refused for its size, so JSON that runs past the limit reaches the
// parser incomplete.
nlohmann::json bodyUpTo(const api::Request& r, size_t limit) {
  return api::ParseBody(std::string_view(r.body).substr(0, limit));
}

std::string agentList() {
  return base::agents::workerWords();
}

}  // namespace

std::string acceptFile() {
  return base::join(Dir(), "accept-remote");
}

// The file's existence is the whole switch; its content is not read here.
bool AcceptRemote() {
  return base::exists(acceptFile());
}

base::Status SetAcceptRemote(bool on) {
  if (on) {
    // The folder may not exist yet on a machine that has had no runs, and the write needs it.
    if (auto st = base::make_dirs(Dir(), 0700); !st) return st;
    return base::write_file(acceptFile(), base::rfc3339_local(base::now_ms()) + "\n", 0600);
  }
  // Switching off what is already off succeeds, as a missing file is no error.
  if (::unlink(acceptFile().c_str()) != 0 && errno != ENOENT)
    return base::fail(base::sys_error(errno, "remove " + acceptFile()));
  return {};
}

// The accept switch governs only requests that name a machine; local ones pass with it off. The
// message counts only when the first value is false.
std::pair<bool, std::string> remoteAllowed(const api::Request& r) {
  const std::string refused =
      "this machine does not take workers from other machines: qv orch accept-remote on";
  std::string from = r.headers.get("X-Qv-From");
  // Local only when our own token check passed and no machine names
  // itself; a token header alone proves nothing, and a request that is not
  // local and names no machine has no business here.
  if (from.empty()) return {api::ByToken(r), refused};
  if (AcceptRemote()) return {true, ""};
  return {false, refused};
}

ojson toJSON(const RemoteWorker& w) {
  return base::records::write(w);
}

// A body that cannot be read as a request becomes an empty one, which the first checks in Start
// refuse.
RemoteStartRequest startRequestFrom(const nlohmann::json& j) {
  return base::records::read<RemoteStartRequest>(j, kLenient).value_or(RemoteStartRequest{});
}

// Returns the worker, an HTTP status and an error: 400 for what the caller can change, 500 for
// what failed on this machine. The request's fields are checked before the lock is taken, so a
// request refused there has written no file and opened no window.
std::tuple<RemoteWorker, int, std::optional<base::Error>> RemoteHosting::Start(
    const base::Context& ctx, const RemoteStartRequest& q) {
  auto bad = [](std::string msg) {
    return std::tuple<RemoteWorker, int, std::optional<base::Error>>{{}, 400, base::Error(msg)};
  };
  auto failed = [](base::Error e) {
    return std::tuple<RemoteWorker, int, std::optional<base::Error>>{{}, 500, std::move(e)};
  };
  if (!base::agents::workerById(q.Agent)) return bad("agent: " + agentList());
  if (base::runes::trim(q.Task).empty()) return bad("no task");
  // A parent is always given with its machine: "box/%4" passes, while "%4" and "Box/%4" do not.
  static const re2::RE2 kParent("^[a-z0-9-]{1,64}/%[0-9]{1,9}$");
  if (!re2::RE2::FullMatch(q.Parent, kParent)) return bad("parent: <machine>/%<pane>");
  if (!IsRun(q.Run)) return bad("bad run id");
  // The counts sent are the starter's, so the new worker is one further on. Depth 1 with chain 0
  // gives depth 2 and chain 2, which is allowed; depth 0 with chain 4 gives chain 5, which is
  // refused. Taking the larger of the two keeps the chain from being counted shorter than the
  // depth.
  int depth = q.Depth + 1, chain = std::max(q.Chain, q.Depth) + 1;
  if (depth > 2 || chain > 4)
    return bad(
        "too deep: within a team workers start workers at most 2 levels below its "
        "coordinator, and the whole chain is at most 4 long");
  std::string session = q.Session.empty() ? "qv-remote" : q.Session;
  static const re2::RE2 kSession("^[A-Za-z0-9_.-]{1,64}$");
  if (!re2::RE2::FullMatch(session, kSession)) return bad("bad session name");
  std::string folder = q.Cwd;
  // With no folder asked for, the home folder is used; if HOME is unset the name stays empty and
  // is refused just below.
  if (folder.empty()) {
    const char* h = std::getenv("HOME");
    folder = h ? h : "";
  }
  if (folder.empty() || !base::is_dir(folder))
    return bad("no folder " + folder + " on this machine");

  // Held until Start returns, so starts in this service go one at a time, and the name picked fits
  // the workers read here. The worktree and the tmux calls run under it as well, so a slow one
  // keeps every other user of this lock waiting, WorkerOf included.
  std::lock_guard lock(a_.mu_);
  Run run;
  bool existed = false;
  if (auto r = Load(q.Run)) {
    run = std::move(*r);
    existed = true;
  } else {
    // The first worker of a run on this machine: the record is made from the request, with the
    // remote pane as its coordinator.
    run = Run{.ID = q.Run,
              .Objective = FirstLine(q.Task),
              .Coordinator = q.Parent,
              .Session = session,
              .Created = Now()};
  }
  std::string name = Name(q.Name);
  if (name.empty()) name = Name(FirstLine(q.Task));
  // One more than the workers on record. With two recorded, a nameless third becomes "worker-3",
  // and a third asking for the taken name "api" becomes "api-3".
  const size_t next = run.Workers.size() + 1;
  if (name.empty()) name = "worker-" + std::to_string(next);
  for (const auto& wk : run.Workers)
    if (wk.Name == name) name = name + "-" + std::to_string(next);
  // Written before the window opens, because the path goes into the worker's environment and into
  // the line typed later.
  auto taskFile = WriteTask(q.Run, name, q.Task);
  if (!taskFile) return failed(taskFile.error().wrap("write the task"));
  std::optional<Worktree> tree;
  if (q.Worktree) {
    auto made = MakeWorktreeWith(folder, q.Run, name, q.AnySize);
    if (!made) {
      // A folder too big to copy is the caller's to settle, by AnySize or another folder, so it
      // gets 400 where other failures get 500.
      if (made.error().tooBig) return {RemoteWorker{}, 400, made.error().err};
      return failed(made.error().err.wrap("could not make the worktree"));
    }
    tree = *made;
    // From here on the worktree is the worker's folder: the task's copy, the window and @qv-root
    // all use it.
    folder = tree->Dir;
  }
  // The worker is pointed to a copy inside its own folder when one can be made. If the read or the
  // copy fails, the kept file's path serves instead, and the start goes on.
  std::string taskPath = *taskFile;
  if (auto bytes = base::read_file(*taskFile)) {
    std::string copy = ProjectCopy(folder, q.Run, base::basename(*taskFile), *bytes);
    if (!copy.empty()) taskPath = copy;
  }
  // The name and the folder reach tmux as formats: "#" is doubled.
  const bool there = static_cast<bool>(a_.frame().tmux(ctx, {"has-session", "-t", "=" + session}));
  // QV_DEPTH and QV_CHAIN carry the raised counts, so the worker knows its own place and not its
  // parent's.
  auto words = openWindowWords(
      there, session, name, folder,
      {"QV_RUN=" + q.Run, "QV_PARENT_PANE=" + q.Parent, "QV_DEPTH=" + std::to_string(depth),
       "QV_CHAIN=" + std::to_string(chain), "QV_TASK_FILE=" + taskPath},
      q.Agent);
  auto opened = a_.frame().tmux(ctx, words);
  if (!opened) return failed(opened.error().wrap("could not open a window for the worker"));
  auto [pane, window] = openedWindow(*opened);
  // The pane carries its own description; WorkerOf later reads @qv-task and @qv-worktree back from
  // it.
  std::vector<std::string> opts{"@qv-run", q.Run,      "@qv-role", "worker",   "@qv-parent",
                                q.Parent,  "@qv-name", name,       "@qv-task", FirstLine(q.Task)};
  // Owned paths are joined by commas, so "src" and "docs" become "src,docs", kept next to the
  // folder the worker runs in.
  if (!q.Owns.empty()) {
    std::string owns;
    for (const auto& o : q.Owns) owns += (owns.empty() ? "" : ",") + o;
    opts.insert(opts.end(), {"@qv-owns", owns, "@qv-root", folder});
  }
  if (tree) {
    opts.insert(opts.end(), {"@qv-worktree", tree->Branch});
    if (!q.Fan.empty()) opts.insert(opts.end(), {"@qv-fan", q.Fan});
  }
  // An agent is already running in the pane; without its marks it could not be told for a worker,
  // so it is ended.
  if (auto st = a_.frame().set(ctx, pane, opts); !st) {
    (void)a_.frame().tmux(ctx, {"kill-pane", "-t", pane});
    return failed(st.error());
  }
  // The record names the kept task file, not the copy in the worker's folder, which goes away with
  // that folder.
  Worker wk{.ID = pane,
            .Name = name,
            .Agent = q.Agent,
            .Task = *taskFile,
            .Window = window,
            .Started = Now()};
  wk.Owns = q.Owns;
  wk.Worktree = tree;
  wk.Fan = q.Fan;
  // An existing record changes under the run's lock, so that what others
  // wrote since it was read here (another start, a report) is kept.
  base::Status saved = existed ? Update(q.Run,
                                        [&](Run& r) -> base::Status {
                                          r.Workers.push_back(wk);
                                          return {};
                                        })
                               : (run.Workers.push_back(wk), run.Save());
  // Without a record the run would not know of this worker, so its pane is closed before the
  // failure is returned.
  if (!saved) {
    (void)a_.frame().tmux(ctx, {"kill-pane", "-t", pane});
    return failed(saved.error().wrap("could not record the worker"));
  }
  // Set while the lock is held: deliverTask can record its own stages only after Start lets go, so
  // this one cannot overwrite a later one.
  starting_[pane] = Stage{"deliver", ""};
  // The pane and the path are captured as copies, since the task goes on after this call's locals
  // are gone.
  tasks_.Start([this, pane, taskPath](std::stop_token stop) { deliverTask(stop, pane, taskPath); });
  RemoteWorker out{.ID = pane,
                   .Name = name,
                   .Run = q.Run,
                   .Parent = q.Parent,
                   .Agent = q.Agent,
                   .Window = window,
                   .Stage = "deliver"};
  out.Task = *taskFile;
  if (tree) out.Branch = tree->Branch;
  return {out, 200, std::nullopt};
}

// Works in two phases: it tries for 90 s to type the task, then watches for 30 s for a turn to
// begin. The stage goes from "deliver" to "start" to "started", or to "failed" with the reason.
// When told to stop while pausing, it returns and leaves the last stage standing.
void RemoteHosting::deliverTask(std::stop_token stop, const std::string& pane,
                                const std::string& taskPath) {
  auto record = [&](const std::string& stage, const std::string& err) {
    // Locked for each write alone; held across the waits below, it would block every start and
    // read.
    std::lock_guard lock(a_.mu_);
    starting_[pane] = Stage{stage, err};
  };
  const AdoptOptions& o = a_.o_;
  if (!o.Agents) return record("failed", "this qv cannot type into an agent");
  // The space before the full stop keeps it from being taken as part of the path.
  const std::string text = "Your task is in " + taskPath +
                           " . Read it and do it. When you are done, run: qv worker done "
                           "--summary \"<what you did, and how you checked it>\"";
  const auto began = std::chrono::steady_clock::now();
  std::string refusal;
  bool typed = false;
  int64_t typedFrom = 0;  // Unix ms just before the attempt that typed it
  // The time is looked at only between attempts, and one may take 60 s: an attempt begun at 89 s
  // can still succeed at 149 s.
  while (std::chrono::steady_clock::now() - began < 90s) {
    typedFrom = Now();
    auto [status, ans] = o.Agents->Deliver(base::Context::WithTimeout(60s), pane, text);
    // A 200 without a "delivered" key counts as a refusal and is tried again.
    if (status == 200 && ans.is_object() && ans.contains("delivered")) {
      typed = true;
      break;
    }
    refusal = chat::RefusalWords(status, ans);
    // Tells a busy agent from a gone one: if tmux cannot show the pane, more attempts are useless,
    // so the loop ends early.
    if (!a_.frame().tmux(base::Context::WithTimeout(10s),
                         {"display-message", "-p", "-t", pane, "#{pane_id}"}))
      return record("failed", "the worker's agent exited before taking the task: " + refusal);
    if (!Pause(stop, 1s)) return;
  }
  if (!typed) return record("failed", "the task was not typed in 90 s: " + refusal);
  record("start", "");
  // Without a pane host there are no states to watch, so typing alone counts as the start.
  if (!o.Panes) return record("started", "");
  // The wait is measured on the steady clock, which clock changes do not touch; typedFrom is Unix
  // time because it is compared with a state's own time.
  const auto typedAt = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - typedAt < 30s) {
    // A first turn quick enough to have ended between two looks counts too:
    // the agent is done (or failed) since the task was typed.
    auto [state, since] = o.Panes->State(pane);
    if (state == "working" || state == "waiting") return record("started", "");
    // With typedFrom at 50000, "done" since 49000 is the end of an earlier turn and is passed
    // over, while "done" since 50400 is the task's own turn.
    if ((state == "done" || state == "error") && since >= typedFrom) return record("started", "");
    if (!Pause(stop, 500ms)) return;
  }
  record("failed",
         "the task was typed but its agent has not started a turn in 30 s (qv hooks install on "
         "that machine?)");
}

base::Result<RemoteWorker> RemoteHosting::WorkerOf(const base::Context& ctx,
                                                   const std::string& id) {
  const AdoptOptions& o = a_.o_;
  // "started" is the answer for a pane with no entry in starting_, such as one whose start this
  // process did not handle.
  RemoteWorker out{.ID = id, .Stage = "started"};
  bool held = false;
  {
    // The lock covers only the copying of the stage and is let go before the tmux calls.
    std::lock_guard lock(a_.mu_);
    if (auto it = starting_.find(id); it != starting_.end()) {
      out.Stage = it->second.stage;
      out.Error = it->second.err;
      held = true;
    }
  }
  auto row = a_.frame().remotePane(ctx, id);
  if (!row) {
    // A pane that is gone is an answer, not an error: Exited is set, with the stage and error of
    // its start if known. Another tmux failure is passed on only for a pane with no start on
    // record here.
    if (!held && !row.error().is(base::ErrorKind::NotFound)) return base::fail(row.error());
    out.Exited = true;
    return out;
  }
  out.Name = row->Name;
  out.Run = row->Run;
  out.Parent = row->Parent;
  out.Window = row->Window;
  // When InRun is set, it replaces the run in the answer. If the panes cannot be listed, Team just
  // stays as it was.
  if (!row->InRun.empty()) {
    out.Run = row->InRun;
    if (auto t = a_.frame().panes(ctx)) out.Team = teamOf(*t, id);
  }
  out.Key = a_.frame().tmuxOpt(ctx, id, "@qv-key");
  out.Done = a_.frame().tmuxOpt(ctx, id, "@qv-done") == "1";
  out.Summary = a_.frame().tmuxOpt(ctx, id, "@qv-summary");
  out.Outcome = a_.frame().tmuxOpt(ctx, id, "@qv-outcome");
  out.Task = a_.frame().tmuxOpt(ctx, id, "@qv-task");
  out.Branch = a_.frame().tmuxOpt(ctx, id, "@qv-worktree");
  // An option that is empty or not a number reads as 0.
  out.Sent = std::strtoll(a_.frame().tmuxOpt(ctx, id, "@qv-sent").c_str(), nullptr, 10);
  out.About = a_.frame().tmuxOpt(ctx, id, "@qv-about");
  // The option holds line breaks as a backslash and an "n", which are turned back here. Each pair
  // becomes one character, so the search goes on from at + 1, just past the break put in.
  std::string brief = a_.frame().tmuxOpt(ctx, id, "@qv-brief");
  for (size_t at = brief.find("\\n"); at != std::string::npos; at = brief.find("\\n", at + 1))
    brief.replace(at, 2, "\n");
  out.Brief = brief;
  out.BriefState = a_.frame().tmuxOpt(ctx, id, "@qv-brief-state");
  out.BriefAt = std::strtoll(a_.frame().tmuxOpt(ctx, id, "@qv-brief-at").c_str(), nullptr, 10);
  if (o.Panes) {
    auto agents = o.Panes->Agents();
    if (auto it = agents.find(id); it != agents.end()) out.Agent = it->second;
    auto [state, since] = o.Panes->State(id);
    out.State = state;
    out.Since = since;
    // Idle alone is not a stop; it counts only when the state came from an interrupt. A worker
    // that has reported itself done is not asked why it stopped.
    bool stopped = state == "done" || state == "error" ||
                   (state == "idle" && o.Panes->Source(id) == "interrupt");
    if (stopped && !out.Done) {
      Stop s = a_.stopOf(ctx, id, state);
      out.StopReason = s.reason;
      out.StopWhy = s.why;
      out.ResetsAt = s.resetsAt;
    }
  }
  return out;
}

// Each route's body is read as other machines write it (a limit of its own,
// what is past it cut, a field of another type read as empty), so the table
// is the service's own, its paths the rows'.
const api::SubRoutes<RemoteHosting::Handler>& RemoteHosting::routes() {
  namespace routes = base::wire::routes;
  // The default method has a null data pointer and means the route's own. An explicit "" has a
  // non-null one, so it stays empty and the row takes any method.
  auto row = [](const auto& route, Handler h, std::string_view method = {}) {
    return api::SubRoutes<Handler>::Row{method.data() ? method : route.method, route.path, h};
  };
  // The worker's path with a slash after it reads it too.
  static const std::string kWorkerSlashed = std::string(routes::orch_worker.path) + "/";
  static const api::SubRoutes<Handler> kRoutes{
      row(routes::orch_workers_start, &RemoteHosting::start),
      // Its own method check answers every method.
      row(routes::orch_worker_by_key, &RemoteHosting::byKey, ""),
      row(routes::orch_worker, &RemoteHosting::read),
      {routes::orch_worker.method, kWorkerSlashed, &RemoteHosting::read},
      row(routes::orch_worker_send, &RemoteHosting::send),
      row(routes::orch_worker_adopt, &RemoteHosting::adopt),
      row(routes::orch_worker_release, &RemoteHosting::release),
      row(routes::orch_worker_about, &RemoteHosting::about),
      row(routes::orch_worker_name, &RemoteHosting::name),
      row(routes::orch_worker_stop, &RemoteHosting::stop),
  };
  return kRoutes;
}

// False leaves the path to others; once the path is under the base, every outcome is answered here
// and gives true, refusals included. The slash in the test keeps out longer names that merely
// begin the same way.
bool RemoteHosting::Serve(api::ResponseWriter& w, api::Request& r) {
  constexpr std::string_view kBase = base::wire::routes::orch_workers_start.path;
  if (r.path != kBase && !r.path.starts_with(std::string(kBase) + "/")) return false;
  if (auto [ok, msg] = remoteAllowed(r); !ok) {
    writeFail(w, 403, msg, "not-accepting");
    return true;
  }
  auto found = routes().Find(r);
  // A pane's routes check the pane first; what no row takes is a method
  // not allowed, or a bad pane where the path names none.
  const std::string rest = r.path.size() > kBase.size() ? r.path.substr(kBase.size() + 1) : "";
  const std::string id = found ? found.params.get("id") : rest.substr(0, rest.find('/'));
  if ((found && found.params.has("id") && !IsPane(id)) ||
      (!found && r.path != kBase && !IsPane(id))) {
    writeFail(w, 400, "bad pane");
    return true;
  }
  if (!found) {
    writeFail(w, 405, "method not allowed");
    return true;
  }
  // The two minutes are for the whole request, shared by all tmux calls and typing done under this
  // context.
  Call c{w, r, base::Context::WithTimeout(2min), r.headers.get("X-Qv-From"), id};
  (this->*(*found.handler))(c);
  return true;
}

void RemoteHosting::start(Call& c) {
  auto j = bodyUpTo(c.r, kStartLimit);
  if (!j.is_object()) return writeFail(c.w, 400, "bad body");
  auto [worker, status, err] = Start(c.ctx, startRequestFrom(j));
  if (err) return writeFail(c.w, status, err->text());
  writeJSON(c.w, 200, toJSON(worker));
}

void RemoteHosting::byKey(Call& c) {
  const std::string_view pattern = base::wire::routes::orch_worker_by_key.path;
  // The pattern's length up to its brace is the length of the fixed part of the path, so cutting
  // that many characters leaves the key.
  a_.keys().serveByKey(c.w, c.r, c.r.path.substr(pattern.find('{')));
}

void RemoteHosting::read(Call& c) {
  auto rw = WorkerOf(c.ctx, c.id);
  // A worker that has exited is not a failure here: it is answered with 200 and Exited set.
  if (!rw) return writeFail(c.w, 404, rw.error().text());
  writeJSON(c.w, 200, toJSON(*rw));
}

// The pane must be a worker for another machine, and, for everything that
// acts on it, a worker of the machine that asks.
std::optional<Pane> RemoteHosting::ownRow(Call& c, const std::string& reasonWhenGone) {
  // Writes the failure answer itself, so a caller that gets nothing back must return without
  // writing another. A pane that is gone gives 404 with the caller's reason, one that now works
  // for another parent 409.
  auto row = a_.frame().remotePane(c.ctx, c.id);
  if (!row) {
    writeFail(c.w, 404, row.error().text(), reasonWhenGone);
    return std::nullopt;
  }
  if (!askedByParent(c.r, *row)) {
    writeFail(c.w, 409,
              c.id + " is not a worker of " + c.from + " now (it works for " + row->Parent + ")",
              "not-your-worker");
    return std::nullopt;
  }
  return *row;
}

void RemoteHosting::send(Call& c) {
  const AdoptOptions& o = a_.o_;
  auto j = bodyUpTo(c.r, kSendLimit);
  // Looked at before the lenient reading, which turns a doc of another type into an empty one; the
  // raw value lets such a request be refused.
  const nlohmann::json& rawDoc = base::records::value_at(j, "doc");
  const bool hasDoc = !rawDoc.is_null();
  auto body = base::records::read<base::wire::OrchSend>(j, kLenient);
  if (!body || (hasDoc && !rawDoc.is_object()) ||
      (base::runes::trim(body->text.value_or("")).empty() && !hasDoc))
    return writeFail(c.w, 400, "no text");
  if (hasDoc && !o.Docs)
    return writeFail(c.w, 501, "this machine does not take documents for its workers");
  const base::wire::OrchSentDoc doc = std::move(body->doc).value_or(base::wire::OrchSentDoc{});
  const std::string& content = doc.content;
  if (hasDoc) {
    if (auto ok = o.Docs->CheckDoc(content); !ok)
      return writeFail(c.w, 400, "doc: " + ok.error().text());
  }
  auto row = ownRow(c, "");
  if (!row) return;
  if (!o.Agents) return writeFail(c.w, 501, "this qv cannot type into an agent");
  std::string text = body->text.value_or(""), kept;
  if (hasDoc) {
    // Kept before anything is typed, because the line typed to the worker names the file.
    auto file = WriteSent(row->Run, row->Name, content, std::chrono::system_clock::now());
    if (!file) return writeFail(c.w, 500, "keep the copy: " + file.error().text());
    kept = *file;
    std::string sender = oneLine(doc.from);
    // A sender "lead" on machine "box" becomes "lead on box"; with no sender given, the trim
    // leaves "on box".
    if (!c.from.empty()) sender = std::string(base::runes::trim(sender + " on " + c.from));
    std::string folder;
    if (auto cwd =
            a_.frame().tmux(c.ctx, {"display-message", "-p", "-t", c.id, "#{pane_current_path}"}))
      folder = std::string(base::runes::trim(*cwd));
    std::string copy = ProjectCopy(folder, row->Run, "sent/" + base::basename(kept), content);
    std::string title = doc.title;
    if (base::runes::trim(title).empty()) title = o.Docs->DocTitle(content);
    // With a document, this line is typed in place of the request's text. It names the project
    // copy, or the kept file when no copy could be made.
    text = SentLine(sender, copy.empty() ? kept : copy, title, static_cast<int64_t>(content.size()),
                    doc.note);
  }
  // Taken before typing, so that the time kept as sent is not later than the worker's reaction to
  // the message.
  int64_t at = Now();
  auto [status, ans] = o.Agents->Deliver(c.ctx, c.id, text);
  // @qv-done and @qv-sent change only after the message was typed; a refused one leaves the
  // worker's marks as they were.
  if (status != 200) {
    ojson out = ojson(ans);
    if (!kept.empty()) {
      // The refusal as it came, and where the copy was kept.
      if (!out.is_object()) out = ojson::object();
      base::wire::write_fields_into(out, base::wire::orch_worker_kept_fields(),
                                    base::wire::OrchWorkerSent{.file = kept});
    }
    return writeJSON(c.w, status, out);
  }
  (void)a_.frame().tmux(c.ctx, {"set-option", "-pu", "-t", c.id, "@qv-done"});
  (void)a_.frame().set(c.ctx, c.id, {"@qv-sent", std::to_string(at)});
  writeJSON(c.w, 200,
            base::records::write(
                base::wire::OrchWorkerSent{.ok = true, .id = c.id, .result = ans, .file = kept}));
}

void RemoteHosting::adopt(Call& c) {
  // adoptFor checks the pane itself: taken by another parent, it refuses.
  auto q = adoptRequestFrom(bodyUpTo(c.r, kAdoptLimit));
  if (!q) return writeFail(c.w, 400, "bad body");
  writeAdopt(c.w, a_.adoptFor(Ctx{c.ctx, c.from}, c.id, *q));
}

void RemoteHosting::release(Call& c) {
  // The body is optional: one that cannot be read leaves tell at its default.
  const bool tell = base::records::read<base::wire::OrchRelease>(bodyUpTo(c.r, kSmall), kLenient)
                        .value_or(base::wire::OrchRelease{})
                        .tell;
  // Only the worker's own parent machine may take it away.
  if (!ownRow(c, "not-remote-worker")) return;
  writeAdopt(c.w, a_.Release(Ctx{c.ctx, c.from}, c.id, tell));
}

void RemoteHosting::about(Call& c) {
  auto body = base::records::read<AboutBody>(bodyUpTo(c.r, kSmall), kLenient);
  if (!body) return writeFail(c.w, 400, "bad body");
  if (!ownRow(c, "")) return;
  std::string line = CleanAbout(body->About);
  // A line that is empty once cleaned takes the option off the pane instead of storing an empty
  // one.
  if (!line.empty())
    (void)a_.frame().set(c.ctx, c.id, {"@qv-about", line});
  else
    (void)a_.frame().tmux(c.ctx, {"set-option", "-pu", "-t", c.id, "@qv-about"});
  writeJSON(
      c.w, 200,
      base::records::write(base::wire::OrchWorkerAbout{.ok = true, .id = c.id, .about = line}));
}

void RemoteHosting::name(Call& c) {
  auto body = base::records::read<NameBody>(bodyUpTo(c.r, kSmall), kLenient);
  if (!body) return writeFail(c.w, 400, "bad body");
  if (!ownRow(c, "")) return;
  writeRename(c.w, a_.SetName(Ctx{c.ctx, c.from}, c.id, body->Name));
}

void RemoteHosting::stop(Call& c) {
  if (!ownRow(c, "")) return;
  // Only the pane is ended; the run's record is not changed here.
  if (auto k = a_.frame().tmux(c.ctx, {"kill-pane", "-t", c.id}); !k)
    return writeFail(c.w, 500, k.error().text());
  writeJSON(c.w, 200, base::records::write(base::wire::OrchWorkerStopped{.id = c.id}));
}

}  // namespace qv::orch
