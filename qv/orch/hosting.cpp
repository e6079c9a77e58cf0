// Hosting workers for coordinators on other machines: the accept switch,
// the routes under /api/orch/workers that other machines call, starting a
// worker here (a window, its pane options, the task typed in the
// background) and reading one back.
#include "qv/orch/hosting.h"

#include <re2/re2.h>

#include <ctime>
#include <sstream>

#include "base/clock.h"
#include "base/fs.h"
#include "base/runes.h"
#include "qv/chat/service.h"
#include "qv/orch/copies.h"
#include "qv/orch/ids.h"
#include "qv/orch/json_read.h"
#include "qv/orch/names.h"
#include "qv/orch/remote_adopt.h"
#include "qv/orch/sent.h"
#include "qv/orch/text.h"
#include "qv/orch/trees.h"

namespace qv::orch {

using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kWorkerAgents[] = {"claude", "codex", "opencode", "pi"};
constexpr size_t kStartLimit = 262144;
constexpr size_t kSendLimit = 2162688;
constexpr size_t kAdoptLimit = 8192;
constexpr size_t kSmall = 4096;

nlohmann::json bodyUpTo(const api::Request& r, size_t limit) {
  return nlohmann::json::parse(r.body.substr(0, limit), nullptr, false);
}

void answer(api::ResponseWriter& w, int status, const std::string& error,
            const std::string& reason = {}) {
  ojson j;
  j["error"] = error;
  if (!reason.empty()) j["reason"] = reason;
  writeJSON(w, status, j);
}

std::string agentList() {
  std::string out;
  for (size_t i = 0; i < std::size(kWorkerAgents); ++i) {
    if (i > 0) out += i + 1 == std::size(kWorkerAgents) ? " or " : ", ";
    out += kWorkerAgents[i];
  }
  return out;
}

}  // namespace

std::string acceptFile() {
  return base::join(Dir(), "accept-remote");
}

bool AcceptRemote() {
  return base::exists(acceptFile());
}

base::Status SetAcceptRemote(bool on) {
  if (on) {
    if (auto st = base::make_dirs(Dir(), 0700); !st) return st;
    return base::write_file(acceptFile(), base::rfc3339_local(base::now_ms()) + "\n", 0600);
  }
  if (::unlink(acceptFile().c_str()) != 0 && errno != ENOENT)
    return base::fail(base::sys_error(errno, "remove " + acceptFile()));
  return {};
}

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
  ojson j;
  j["id"] = w.ID;
  j["name"] = w.Name;
  j["run"] = w.Run;
  j["parent"] = w.Parent;
  j["agent"] = w.Agent;
  j["window"] = w.Window;
  if (!w.Key.empty()) j["key"] = w.Key;
  j["stage"] = w.Stage;
  if (!w.Error.empty()) j["error"] = w.Error;
  j["state"] = w.State;
  j["since"] = w.Since;
  j["done"] = w.Done;
  if (!w.Outcome.empty()) j["outcome"] = w.Outcome;
  if (!w.StopReason.empty()) j["stopReason"] = w.StopReason;
  if (!w.StopWhy.empty()) j["stopWhy"] = w.StopWhy;
  if (w.ResetsAt != 0) j["resetsAt"] = w.ResetsAt;
  if (!w.Summary.empty()) j["summary"] = w.Summary;
  if (w.Sent != 0) j["sent"] = w.Sent;
  if (!w.Task.empty()) j["task"] = w.Task;
  if (!w.Branch.empty()) j["branch"] = w.Branch;
  if (w.Exited) j["exited"] = true;
  if (w.Team) j["team"] = ojson{{"run", w.Team->Run}, {"members", w.Team->Members}};
  if (!w.About.empty()) j["about"] = w.About;
  if (!w.Brief.empty()) j["brief"] = w.Brief;
  if (!w.BriefState.empty()) j["briefState"] = w.BriefState;
  if (w.BriefAt != 0) j["briefAt"] = w.BriefAt;
  return j;
}

RemoteStartRequest startRequestFrom(const nlohmann::json& j) {
  RemoteStartRequest q;
  q.Agent = jr::str(j, "agent");
  q.Task = jr::str(j, "task");
  q.Name = jr::str(j, "name");
  q.Parent = jr::str(j, "parent");
  q.Run = jr::str(j, "run");
  q.Cwd = jr::str(j, "cwd");
  q.Session = jr::str(j, "session");
  q.Owns = jr::strs(j, "owns");
  q.Worktree = jr::flag(j, "worktree");
  q.AnySize = jr::flag(j, "anySize");
  q.Fan = jr::str(j, "fan");
  q.Depth = static_cast<int>(jr::i64(j, "depth"));
  q.Chain = static_cast<int>(jr::i64(j, "chain"));
  return q;
}

std::tuple<RemoteWorker, int, std::optional<base::Error>> Adopter::StartRemote(
    const base::Context& ctx, const RemoteStartRequest& q) {
  auto bad = [](std::string msg) {
    return std::tuple<RemoteWorker, int, std::optional<base::Error>>{{}, 400, base::Error(msg)};
  };
  auto failed = [](base::Error e) {
    return std::tuple<RemoteWorker, int, std::optional<base::Error>>{{}, 500, std::move(e)};
  };
  if (std::find(std::begin(kWorkerAgents), std::end(kWorkerAgents), q.Agent) ==
      std::end(kWorkerAgents))
    return bad("agent: " + agentList());
  if (base::runes::trim(q.Task).empty()) return bad("no task");
  static const re2::RE2 kParent("^[a-z0-9-]{1,64}/%[0-9]{1,9}$");
  if (!re2::RE2::FullMatch(q.Parent, kParent)) return bad("parent: <machine>/%<pane>");
  if (!IsRun(q.Run)) return bad("bad run id");
  int depth = q.Depth + 1, chain = std::max(q.Chain, q.Depth) + 1;
  if (depth > 2 || chain > 4)
    return bad(
        "too deep: within a team workers start workers at most 2 levels below its "
        "coordinator, and the whole chain is at most 4 long");
  std::string session = q.Session.empty() ? "qv-remote" : q.Session;
  static const re2::RE2 kSession("^[A-Za-z0-9_.-]{1,64}$");
  if (!re2::RE2::FullMatch(session, kSession)) return bad("bad session name");
  std::string folder = q.Cwd;
  if (folder.empty()) {
    const char* h = std::getenv("HOME");
    folder = h ? h : "";
  }
  if (folder.empty() || !base::is_dir(folder))
    return bad("no folder " + folder + " on this machine");

  std::lock_guard lock(mu_);
  Run run;
  bool existed = false;
  if (auto r = Load(q.Run)) {
    run = std::move(*r);
    existed = true;
  } else {
    run = Run{.ID = q.Run,
              .Objective = FirstLine(q.Task),
              .Coordinator = q.Parent,
              .Session = session,
              .Created = Now()};
  }
  std::string name = Name(q.Name);
  if (name.empty()) name = Name(FirstLine(q.Task));
  const size_t next = run.Workers.size() + 1;
  if (name.empty()) name = "worker-" + std::to_string(next);
  for (const auto& wk : run.Workers)
    if (wk.Name == name) name = name + "-" + std::to_string(next);
  auto taskFile = WriteTask(q.Run, name, q.Task);
  if (!taskFile) return failed(taskFile.error().wrap("write the task"));
  std::optional<Worktree> tree;
  if (q.Worktree) {
    auto made = MakeWorktreeWith(folder, q.Run, name, q.AnySize);
    if (!made) {
      if (made.error().tooBig) return {RemoteWorker{}, 400, made.error().err};
      return failed(made.error().err.wrap("could not make the worktree"));
    }
    tree = *made;
    folder = tree->Dir;
  }
  std::string taskPath = *taskFile;
  if (auto bytes = base::read_file(*taskFile)) {
    std::string copy = ProjectCopy(folder, q.Run, base::basename(*taskFile), *bytes);
    if (!copy.empty()) taskPath = copy;
  }
  // The name and the folder reach tmux as formats: "#" is doubled.
  const bool there = static_cast<bool>(tmux(ctx, {"has-session", "-t", "=" + session}));
  auto words = openWindowWords(
      there, session, name, folder,
      {"QV_RUN=" + q.Run, "QV_PARENT_PANE=" + q.Parent, "QV_DEPTH=" + std::to_string(depth),
       "QV_CHAIN=" + std::to_string(chain), "QV_TASK_FILE=" + taskPath},
      q.Agent);
  auto opened = tmux(ctx, words);
  if (!opened) return failed(opened.error().wrap("could not open a window for the worker"));
  auto [pane, window] = openedWindow(*opened);
  std::vector<std::string> opts{"@qv-run", q.Run,      "@qv-role", "worker",   "@qv-parent",
                                q.Parent,  "@qv-name", name,       "@qv-task", FirstLine(q.Task)};
  if (!q.Owns.empty()) {
    std::string owns;
    for (const auto& o : q.Owns) owns += (owns.empty() ? "" : ",") + o;
    opts.insert(opts.end(), {"@qv-owns", owns, "@qv-root", folder});
  }
  if (tree) {
    opts.insert(opts.end(), {"@qv-worktree", tree->Branch});
    if (!q.Fan.empty()) opts.insert(opts.end(), {"@qv-fan", q.Fan});
  }
  if (auto st = set(ctx, pane, opts); !st) {
    (void)tmux(ctx, {"kill-pane", "-t", pane});
    return failed(st.error());
  }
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
  if (!saved) {
    (void)tmux(ctx, {"kill-pane", "-t", pane});
    return failed(saved.error().wrap("could not record the worker"));
  }
  starting_[pane] = remoteStart{"deliver", ""};
  startTask([this, pane, taskPath](std::stop_token stop) { deliverTask(stop, pane, taskPath); });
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

void Adopter::deliverTask(std::stop_token stop, const std::string& pane,
                          const std::string& taskPath) {
  auto record = [&](const std::string& stage, const std::string& err) {
    std::lock_guard lock(mu_);
    starting_[pane] = remoteStart{stage, err};
  };
  auto pause = [&](std::chrono::milliseconds d) {
    std::mutex m;
    std::unique_lock lk(m);
    std::condition_variable_any cv;
    cv.wait_for(lk, stop, d, [] { return false; });
    return !stop.stop_requested();
  };
  if (!o_.Deliver) return record("failed", "this qv cannot type into an agent");
  const std::string text = "Your task is in " + taskPath +
                           " . Read it and do it. When you are done, run: qv worker done "
                           "--summary \"<what you did, and how you checked it>\"";
  const auto began = std::chrono::steady_clock::now();
  std::string refusal;
  bool typed = false;
  int64_t typedFrom = 0;  // Unix ms just before the attempt that typed it
  while (std::chrono::steady_clock::now() - began < 90s) {
    typedFrom = Now();
    auto [status, ans] = o_.Deliver(base::Context::WithTimeout(60s), pane, text);
    if (status == 200 && ans.is_object() && ans.contains("delivered")) {
      typed = true;
      break;
    }
    refusal = chat::RefusalWords(status, ans);
    if (!tmux(base::Context::WithTimeout(10s), {"display-message", "-p", "-t", pane, "#{pane_id}"}))
      return record("failed", "the worker's agent exited before taking the task: " + refusal);
    if (!pause(1s)) return;
  }
  if (!typed) return record("failed", "the task was not typed in 90 s: " + refusal);
  record("start", "");
  if (!o_.State) return record("started", "");
  const auto typedAt = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - typedAt < 30s) {
    // A first turn quick enough to have ended between two looks counts too:
    // the agent is done (or failed) since the task was typed.
    auto [state, since] = o_.State(pane);
    if (state == "working" || state == "waiting") return record("started", "");
    if ((state == "done" || state == "error") && since >= typedFrom) return record("started", "");
    if (!pause(500ms)) return;
  }
  record("failed",
         "the task was typed but its agent has not started a turn in 30 s (qv hooks install on "
         "that machine?)");
}

base::Result<RemoteWorker> Adopter::RemoteWorkerOf(const base::Context& ctx,
                                                   const std::string& id) {
  RemoteWorker out{.ID = id, .Stage = "started"};
  bool held = false;
  {
    std::lock_guard lock(mu_);
    if (auto it = starting_.find(id); it != starting_.end()) {
      out.Stage = it->second.stage;
      out.Error = it->second.err;
      held = true;
    }
  }
  auto row = remotePane(ctx, id);
  if (!row) {
    if (!held && !row.error().is(base::ErrorKind::NotFound)) return base::fail(row.error());
    out.Exited = true;
    return out;
  }
  out.Name = row->Name;
  out.Run = row->Run;
  out.Parent = row->Parent;
  out.Window = row->Window;
  if (!row->InRun.empty()) {
    out.Run = row->InRun;
    if (auto t = panes(ctx)) out.Team = teamOf(*t, id);
  }
  out.Key = tmuxOpt(ctx, id, "@qv-key");
  out.Done = tmuxOpt(ctx, id, "@qv-done") == "1";
  out.Summary = tmuxOpt(ctx, id, "@qv-summary");
  out.Outcome = tmuxOpt(ctx, id, "@qv-outcome");
  out.Task = tmuxOpt(ctx, id, "@qv-task");
  out.Branch = tmuxOpt(ctx, id, "@qv-worktree");
  out.Sent = std::strtoll(tmuxOpt(ctx, id, "@qv-sent").c_str(), nullptr, 10);
  out.About = tmuxOpt(ctx, id, "@qv-about");
  std::string brief = tmuxOpt(ctx, id, "@qv-brief");
  for (size_t at = brief.find("\\n"); at != std::string::npos; at = brief.find("\\n", at + 1))
    brief.replace(at, 2, "\n");
  out.Brief = brief;
  out.BriefState = tmuxOpt(ctx, id, "@qv-brief-state");
  out.BriefAt = std::strtoll(tmuxOpt(ctx, id, "@qv-brief-at").c_str(), nullptr, 10);
  if (o_.Agents) {
    auto agents = o_.Agents();
    if (auto it = agents.find(id); it != agents.end()) out.Agent = it->second;
  }
  if (o_.State) {
    auto [state, since] = o_.State(id);
    out.State = state;
    out.Since = since;
    bool stopped = state == "done" || state == "error" ||
                   (state == "idle" && o_.Source && o_.Source(id) == "interrupt");
    if (stopped && !out.Done) {
      Stop s = stopOf(ctx, id, state);
      out.StopReason = s.reason;
      out.StopWhy = s.why;
      out.ResetsAt = s.resetsAt;
    }
  }
  return out;
}

bool Adopter::serveRemote(api::ResponseWriter& w, api::Request& r) {
  constexpr std::string_view kBase = "/api/orch/workers";
  if (r.path != kBase && !r.path.starts_with(std::string(kBase) + "/")) return false;
  if (auto [ok, msg] = remoteAllowed(r); !ok) {
    answer(w, 403, msg, "not-accepting");
    return true;
  }
  const std::string from = r.headers.get("X-Qv-From");
  auto ctx = base::Context::WithTimeout(2min);
  if (r.path == kBase) {
    if (r.method != "POST") {
      answer(w, 405, "method not allowed");
      return true;
    }
    auto j = bodyUpTo(r, kStartLimit);
    if (!j.is_object()) {
      answer(w, 400, "bad body");
      return true;
    }
    auto [worker, status, err] = StartRemote(ctx, startRequestFrom(j));
    if (err) {
      answer(w, status, err->text());
      return true;
    }
    writeJSON(w, 200, toJSON(worker));
    return true;
  }
  std::string rest = r.path.substr(kBase.size() + 1);
  if (rest.starts_with("by-key/")) {
    serveByKey(w, r, rest.substr(7));
    return true;
  }
  size_t slash = rest.find('/');
  std::string id = rest.substr(0, slash);
  std::string action = slash == std::string::npos ? "" : rest.substr(slash + 1);
  if (!IsPane(id)) {
    answer(w, 400, "bad pane");
    return true;
  }
  if (action.empty() && r.method == "GET") {
    auto rw = RemoteWorkerOf(ctx, id);
    if (!rw) {
      answer(w, 404, rw.error().text());
      return true;
    }
    writeJSON(w, 200, toJSON(*rw));
    return true;
  }
  static constexpr std::string_view kActions[] = {"send",  "adopt", "release",
                                                  "about", "name",  "stop"};
  if (r.method != "POST" ||
      std::find(std::begin(kActions), std::end(kActions), action) == std::end(kActions)) {
    answer(w, 405, "method not allowed");
    return true;
  }
  // The pane must be a worker for another machine, and, for everything
  // that acts on it, a worker of the machine that asks.
  auto ownRow = [&](const std::string& reasonWhenGone) -> std::optional<pane> {
    auto row = remotePane(ctx, id);
    if (!row) {
      answer(w, 404, row.error().text(), reasonWhenGone);
      return std::nullopt;
    }
    if (!askedByParent(r, *row)) {
      answer(w, 409, id + " is not a worker of " + from + " now (it works for " + row->Parent + ")",
             "not-your-worker");
      return std::nullopt;
    }
    return *row;
  };
  if (action == "send") {
    auto j = bodyUpTo(r, kSendLimit);
    bool hasDoc = j.is_object() && j.contains("doc") && !j["doc"].is_null();
    if (!j.is_object() || (hasDoc && !j["doc"].is_object()) ||
        (base::runes::trim(jr::str(j, "text")).empty() && !hasDoc)) {
      answer(w, 400, "no text");
      return true;
    }
    if (hasDoc && (!o_.CheckDoc || !o_.DocTitle)) {
      answer(w, 501, "this machine does not take documents for its workers");
      return true;
    }
    const nlohmann::json doc = hasDoc ? j["doc"] : nlohmann::json::object();
    const std::string content = jr::str(doc, "content");
    if (hasDoc) {
      if (auto ok = o_.CheckDoc(content); !ok) {
        answer(w, 400, "doc: " + ok.error().text());
        return true;
      }
    }
    auto row = ownRow("");
    if (!row) return true;
    if (!o_.Deliver) {
      answer(w, 501, "this qv cannot type into an agent");
      return true;
    }
    std::string text = jr::str(j, "text"), kept;
    if (hasDoc) {
      auto file = WriteSent(row->Run, row->Name, content, std::chrono::system_clock::now());
      if (!file) {
        answer(w, 500, "keep the copy: " + file.error().text());
        return true;
      }
      kept = *file;
      std::string sender = oneLine(jr::str(doc, "from"));
      if (!from.empty()) sender = std::string(base::runes::trim(sender + " on " + from));
      std::string folder;
      if (auto cwd = tmux(ctx, {"display-message", "-p", "-t", id, "#{pane_current_path}"}))
        folder = std::string(base::runes::trim(*cwd));
      std::string copy = ProjectCopy(folder, row->Run, "sent/" + base::basename(kept), content);
      std::string title = jr::str(doc, "title");
      if (base::runes::trim(title).empty()) title = o_.DocTitle(content);
      text = SentLine(sender, copy.empty() ? kept : copy, title,
                      static_cast<int64_t>(content.size()), jr::str(doc, "note"));
    }
    int64_t at = Now();
    auto [status, ans] = o_.Deliver(ctx, id, text);
    if (status != 200) {
      ojson out = ojson(ans);
      if (!kept.empty()) {
        if (!out.is_object()) out = ojson::object();
        out["file"] = kept;
      }
      writeJSON(w, status, out);
      return true;
    }
    (void)tmux(ctx, {"set-option", "-pu", "-t", id, "@qv-done"});
    (void)set(ctx, id, {"@qv-sent", std::to_string(at)});
    ojson out;
    out["ok"] = true;
    out["id"] = id;
    out["result"] = ans;
    if (!kept.empty()) out["file"] = kept;
    writeJSON(w, 200, out);
    return true;
  }
  if (action == "adopt") {
    // adoptFor checks the pane itself: taken by another parent, it refuses.
    auto q = adoptRequestFrom(bodyUpTo(r, kAdoptLimit));
    if (!q) {
      answer(w, 400, "bad body");
      return true;
    }
    writeAdopt(w, adoptFor(Ctx{ctx, from}, id, *q));
    return true;
  }
  if (action == "release") {
    auto j = bodyUpTo(r, kSmall);
    bool tell = true;
    if (j.is_object() && j.contains("tell") && j["tell"].is_boolean()) tell = j["tell"].get<bool>();
    // Only the worker's own parent machine may take it away.
    if (!ownRow("not-remote-worker")) return true;
    writeAdopt(w, Release(Ctx{ctx, from}, id, tell));
    return true;
  }
  if (action == "about") {
    auto j = bodyUpTo(r, kSmall);
    if (!j.is_object()) {
      answer(w, 400, "bad body");
      return true;
    }
    if (!ownRow("")) return true;
    std::string line = CleanAbout(jr::str(j, "about"));
    if (!line.empty())
      (void)set(ctx, id, {"@qv-about", line});
    else
      (void)tmux(ctx, {"set-option", "-pu", "-t", id, "@qv-about"});
    ojson out;
    out["ok"] = true;
    out["id"] = id;
    out["about"] = line;
    writeJSON(w, 200, out);
    return true;
  }
  if (action == "name") {
    auto j = bodyUpTo(r, kSmall);
    if (!j.is_object()) {
      answer(w, 400, "bad body");
      return true;
    }
    if (!ownRow("")) return true;
    writeRename(w, SetName(Ctx{ctx, from}, id, jr::str(j, "name")));
    return true;
  }
  // stop
  if (!ownRow("")) return true;
  if (auto k = tmux(ctx, {"kill-pane", "-t", id}); !k) {
    answer(w, 500, k.error().text());
    return true;
  }
  writeJSON(w, 200, ojson{{"ok", true}, {"id", id}});
  return true;
}

}  // namespace qv::orch
