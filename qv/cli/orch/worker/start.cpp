#include "qv/cli/orch/worker/start.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "base/agents/kinds.h"
#include "base/fs.h"
#include "base/utf8_text.h"
#include "base/wire/chat.h"
#include "qv/api/http.h"
#include "qv/chat/service.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/orch/panes.h"
#include "qv/cli/orch/remote.h"
#include "qv/cli/orch/worker/send.h"
#include "qv/cli/out.h"
#include "qv/cli/share_calls.h"
#include "qv/orch/copies.h"
#include "qv/orch/ids.h"
#include "qv/orch/owns.h"
#include "qv/orch/text.h"
#include "qv/orch/trees.h"
#include "qv/orch/worktree.h"

namespace qv::cli {

namespace {

using namespace std::chrono_literals;

bool blank(const std::string& s) {
  return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The PATH a new pane of the session starts with: the session's own
// setting, else the server's; nothing when the multiplexer cannot say.
std::optional<std::string> panePath(const std::string& session) {
  for (const auto& scope : {std::vector<std::string>{"-t", session}, {"-g"}}) {
    std::vector<std::string> cmd = {"show-environment"};
    cmd.insert(cmd.end(), scope.begin(), scope.end());
    cmd.push_back("PATH");
    auto r = tx(cmd);
    if (!r.ok()) continue;  // not set in this scope
    std::string line(base::trim_space(r.out));
    if (line.starts_with("PATH=")) return line.substr(5);
    return std::nullopt;  // removed: the pane's shell picks its own
  }
  return std::nullopt;
}

// Whether a program of that name is on the search path; relative entries
// are taken from `folder`.
bool onPath(const std::string& name, std::string_view path, const std::string& folder) {
  return !base::look_path_in(path, name, false, folder).empty();
}

// A folder given on the command line, made absolute from this process's own
// folder (the multiplexer would take a relative one from its own).
std::string absolute(const std::string& folder) {
  if (folder.starts_with("/")) return folder;
  char* here = ::getcwd(nullptr, 0);
  std::string out = here ? base::clean_path(base::join(here, folder)) : folder;
  std::free(here);
  return out;
}

}  // namespace

std::string deliveryWhy(int status, const std::string& error, const nlohmann::ordered_json& got) {
  if (status == 0) return error;
  const auto refusal =
      base::records::read<base::wire::ChatRefusal>(got).value_or(base::wire::ChatRefusal{});
  const std::string& said = refusal.error;
  if (said.empty()) return std::to_string(status);
  std::string why = std::to_string(status) + " " + said;
  // The share's reason says what stands in the way ("prompt-pending").
  if (const std::string& reason = refusal.reason; !reason.empty()) {
    why += ", " + reason;
    const std::string words = chat::RefusalWords(status, nlohmann::json(got));
    if (!words.starts_with(std::to_string(status))) why += ": " + words;
  }
  return why;
}

std::string freeName(std::string name, const std::vector<std::string>& taken) {
  const std::string next = std::to_string(taken.size() + 1);
  if (name.empty()) name = "worker-" + next;
  for (const auto& t : taken)
    if (t == name) name += "-" + next;
  return name;
}

std::string readTask(const std::vector<std::string>& args, bool json,
                     const nlohmann::json& answer) {
  auto from = flagValue(args, "--task");
  if (!from) die(json, answer, "--task <file>, or --task - to read it from stdin");
  std::string task;
  if (*from == "-") {
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) task.append(buf, n);
  } else {
    auto r = base::read_file(*from);
    if (!r) die(json, answer, "no task: " + r.error().text());
    task = *r;
  }
  if (blank(task)) die(json, answer, "no task: the task is empty");
  return task;
}

bool isWorkerAgent(std::string_view agent) {
  return base::agents::workerById(agent) != nullptr;
}

std::string workerAgentsText() {
  return base::agents::workerWords();
}

int workerStart(const std::vector<std::string>& args, bool json) {
  base::wire::WorkerStarted answer;
  auto machine = flagValue(args, "--machine");
  if (machine && hasFlag(args, "--split"))
    die(json, answer,
        "--split opens the worker beside this pane; with --machine it opens in a window on that "
        "machine: leave out --split");
  Here h = here(json);
  std::string agent = flagValue(args, "--agent").value_or("");
  if (auto fan = flagValue(args, "--fan")) return workerFanStart(args, h, agent, json, *fan);
  if (!isWorkerAgent(agent))
    die(json, answer,
        "--agent " + workerAgentsText() +
            " (qv types the task into its input box, which it reads off the screen)");
  StartOptions o;
  o.agent = agent;
  o.task = readTask(args, json, base::records::write<nlohmann::json>(answer));
  o.split = hasFlag(args, "--split");
  o.worktree = hasFlag(args, "--worktree");
  o.anySize = hasFlag(args, "--any-size");
  o.name = flagValue(args, "--name").value_or("");
  o.owns = orch::ParseOwns(flagValue(args, "--owns").value_or(""));
  if (auto cwd = flagValue(args, "--cwd")) {
    o.cwd = *cwd;
    o.cwdSet = true;
  }
  if (machine) {
    workerStartRemote(h.pane, *machine, answer, json, o);
    return 0;
  }
  startWorker(h.pane, h.share, answer, json, o);
  return 0;
}

std::string startWorker(const std::string& pane, const state::Agent& share,
                        base::wire::WorkerStarted& answer, bool json, const StartOptions& o) {
  Levels lv = tooDeep(pane, base::records::write<nlohmann::json>(answer), json);

  // The folder and the agent's program are checked before anything is made.
  std::string folder;
  if (o.cwdSet) {
    folder = absolute(o.cwd);
    if (!base::is_dir(folder)) die(json, answer, "--cwd " + o.cwd + ": there is no such folder");
  } else {
    auto r = tx({"display-message", "-p", "-t", pane, "#{pane_current_path}"});
    folder = r.ok() ? r.out : "";
  }
  // The pane runs the agent by its name: a shell there would only say "not
  // found", and the pane would close before anything could tell why.
  if (auto path = panePath(baseSession(pane)); path && !onPath(o.agent, *path, folder))
    die(json, answer, o.agent + " is not installed (not on PATH)");

  const std::string title = orch::FirstLine(o.task);
  std::string name = orch::Name(o.name);
  if (name.empty()) name = orch::Name(title);

  auto run = ensureRun(pane, title);
  if (!run) die(json, answer, run.error().text());
  std::vector<std::string> taken;
  for (const auto& w : run->Workers) taken.push_back(w.Name);
  name = freeName(name, taken);
  answer.run = run->ID;
  answer.name = name;
  if (const std::string why = nameChange(o.name, name); !why.empty()) answer.nameNote = why;

  auto taskFile = orch::WriteTask(run->ID, name, o.task);
  if (!taskFile) die(json, answer, "write the task: " + taskFile.error().text());
  answer.task = *taskFile;

  std::optional<orch::Worktree> tree;
  if (o.worktree) {
    answer.stage = "worktree";
    auto t = orch::MakeWorktreeWith(folder, run->ID, name, o.anySize);
    if (!t) {
      if (t.error().tooBig) {
        answer.files = t.error().tooBig->Files;
        answer.bytes = t.error().tooBig->Bytes;
        die(json, answer, t.error().err.text());
      }
      die(json, answer, "could not make the worktree: " + t.error().err.text());
    }
    tree = *t;
    folder = t->Dir.empty() ? t->Path : t->Dir;
    answer.worktree = t->Path;
    answer.branch = t->Branch;
    answer.tree = t->TreeID();
    if (!t->Shadow.empty()) answer.snapshot = t->Snapshot;
  }

  std::string told = *taskFile;
  if (auto text = base::read_file(*taskFile)) {
    std::string copy = orch::ProjectCopy(folder, run->ID, base::basename(*taskFile), *text);
    if (!copy.empty()) {
      answer.copy = copy;
      told = copy;
    }
  }

  const std::vector<std::string> env = {
      "QV_RUN=" + run->ID,
      "QV_PARENT_PANE=" + pane,
      "QV_DEPTH=" + std::to_string(lv.depth + 1),
      "QV_CHAIN=" + std::to_string(lv.chain + 1),
      "QV_TASK_FILE=" + told,
  };
  answer.stage = "window";
  std::vector<std::string> cmd;
  if (o.split)
    cmd = {"split-window", "-d", "-P", "-F", "#{pane_id}\t#{window_index}", "-t", pane};
  else
    cmd = {"new-window",
           "-d",
           "-P",
           "-F",
           "#{pane_id}\t#{window_index}",
           "-t",
           baseSession(pane) + ":",
           "-n",
           name};
  cmd.insert(cmd.end(), {"-c", orch::formatSafe(folder)});
  for (const auto& e : env) cmd.insert(cmd.end(), {"-e", e});
  // The agent replaces the pane's shell: the watcher knows a pane's agent by
  // the pane's own program.
  cmd.push_back("exec " + o.agent);
  auto opened = tx(cmd);
  if (!opened.ok()) die(json, answer, "could not open a window for the worker: " + opened.error);
  std::string out = opened.out;
  size_t tab = out.find('\t');
  const std::string id = std::string(base::trim_space(out.substr(0, tab)));
  int window = 0;
  if (tab != std::string::npos) window = std::atoi(out.substr(tab + 1).c_str());
  answer.id = id;
  answer.window = window;

  auto tag = [&](const std::vector<std::string>& pairs) {
    auto s = setPaneOpts(id, pairs);
    if (s) return;
    // An agent that is not installed closes its pane at once: its window
    // is not open any more.
    if (!paneAlive(id))
      die(json, answer,
          "the worker's agent exited before taking the task (" + s.error().text() + ")");
    die(json, answer,
        s.error().text() + " (the worker's window is open: qv worker stop " + id + " --yes)");
  };
  tag({"@qv-run", run->ID, "@qv-role", "worker", "@qv-parent", pane, "@qv-name", name, "@qv-task",
       optionText(title)});
  if (!o.owns.empty()) {
    tag({"@qv-owns", joined(o.owns, ","), "@qv-root", folder});
    answer.owns = o.owns;
  }
  if (tree) {
    (void)setPaneOpts(id, {"@qv-worktree", tree->Branch});
    if (!o.fan.empty()) (void)setPaneOpts(id, {"@qv-fan", o.fan});
  }

  // The keys and the server let a rebinding find the worker and its parent
  // again once their panes have other ids (a restart of tmux). A parent
  // that is the run's coordinator is found by the run's own key.
  const std::string key = keyOf(id);
  std::string parentKey = keyOf(pane);
  if (parentKey == run->CoordinatorKey) parentKey.clear();
  const std::string server = serverID();
  auto where = tx({"display-message", "-p", "-t", id, "#{session_name}:#{window_name}"});
  const std::string place = where.ok() ? where.out : "";
  // Under the run's lock: another start in the same run saves its worker too.
  (void)orch::Update(run->ID, [&](orch::Run& r) -> base::Status {
    if (r.Server.empty()) r.Server = server;
    orch::Worker w;
    w.ID = id;
    w.Key = key;
    w.ParentKey = parentKey;
    w.Live = true;
    w.Place = place;
    w.Seen = server;
    w.Name = name;
    w.Agent = o.agent;
    w.Task = *taskFile;
    w.Window = window;
    w.Started = orch::Now();
    w.Owns = o.owns;
    w.Worktree = tree;
    w.Fan = o.fan;
    r.Workers.push_back(std::move(w));
    return {};
  });

  answer.stage = "deliver";
  const std::string text = "Your task is in " + told +
                           " . Read it and do it. When you are done, run: qv worker done "
                           "--summary \"<what you did, and how you checked it>\"";
  const int64_t typedFrom = orch::Now();
  bool delivered = false;
  std::string why;
  const auto until = std::chrono::steady_clock::now() + 90s;
  while (true) {
    nlohmann::json body = chatSendBody(text);
    nlohmann::ordered_json got;
    auto r =
        apiDo(share, base::wire::routes::chat_send.method,
              std::string(base::wire::routes::chat_send.path) + "?pane=" + api::QueryEscape(id),
              &body, &got);
    const auto sent =
        base::records::read<base::wire::ChatDelivered>(got).value_or(base::wire::ChatDelivered{});
    if (r.status == 200 && sent.delivered) {
      answer.delivered = *sent.delivered;
      delivered = true;
      break;
    }
    why = deliveryWhy(r.status, r.error, got);
    // tmux prints nothing, and succeeds, for a pane that is gone.
    if (!paneAlive(id))
      die(json, answer, "the worker's agent exited before taking the task (" + why + ")");
    if (std::chrono::steady_clock::now() >= until) break;
    // The agent's input box gives no notice when it can take the task.
    std::this_thread::sleep_for(1s);
  }

  orch::Event e;
  e.Run = run->ID;
  e.Kind = "start";
  e.From = pane;
  e.FromName = paneName(pane);
  e.To = id;
  e.ToName = name;
  e.File = *taskFile;
  e.Title = title;
  e.Bytes = static_cast<int64_t>(o.task.size());
  e.SHA256 = sha(o.task);
  e.OK = delivered;
  if (!delivered) e.Why = why;
  logEvent(std::move(e));

  if (!delivered)
    die(json, answer,
        "the task was not typed into " + id + " in 90 s (" + why + "): look at window " +
            std::to_string(window) +
            " -- a trust or login screen? Its window is left open (qv worker stop " + id +
            " --yes)");

  answer.stage = "start";
  const auto turnUntil = std::chrono::steady_clock::now() + 30s;
  while (true) {
    auto panes = agentPanes(share);
    if (auto it = panes.find(id); it != panes.end()) {
      const AgentPane& a = it->second;
      // A turn that began after the task was typed counts even when it has
      // ended by now: a short task can be answered between two looks.
      if (a.State == "working" || a.State == "waiting" || a.Submitted >= typedFrom) break;
    }
    if (std::chrono::steady_clock::now() >= turnUntil)
      die(json, answer,
          "the task was typed into " + id +
              " but its agent has not started a turn in 30 s (are qv's hooks installed? qv hooks "
              "install)");
    // The agent's state is the share's, which gives no notice: asked again.
    std::this_thread::sleep_for(500ms);
  }

  answer.stage = "started";
  answer.ok = true;
  if (json) {
    printJSON(base::records::write<nlohmann::json>(answer));
    return id;
  }
  std::printf("  worker %s (%s, %s) started in window %d\n  task: %s\n", id.c_str(), name.c_str(),
              o.agent.c_str(), window, taskFile->c_str());
  if (const std::string why = nameChange(o.name, name); !why.empty())
    std::printf("  its name is %s (%s)\n", name.c_str(), why.c_str());
  if (!o.owns.empty())
    std::printf("  may change only: %s (in %s)\n", joined(o.owns, ", ").c_str(), folder.c_str());
  if (tree) {
    std::string t = tree->TreeID();
    std::printf(
        "  in its worktree %s on %s, %s (qv worker diff %s, qv worker ask %s, qv worker "
        "merge %s)\n",
        tree->Path.c_str(), tree->Branch.c_str(), tree->BaseLine().c_str(), t.c_str(), t.c_str(),
        t.c_str());
  }
  return id;
}

}  // namespace qv::cli
