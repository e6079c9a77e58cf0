#include "qv/orch/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fs.h"
#include "base/lock_file.h"
#include "base/random.h"
#include "base/runes.h"
#include "qv/home/home.h"
#include "qv/orch/ids.h"
#include "qv/orch/json_read.h"

namespace qv::orch {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
namespace rn = base::runes;

namespace {

void put(ojson& j, const char* k, const std::string& v) {
  if (!v.empty()) j[k] = v;
}
void put(ojson& j, const char* k, int64_t v) {
  if (v != 0) j[k] = v;
}
void put(ojson& j, const char* k, bool v) {
  if (v) j[k] = true;
}
void put(ojson& j, const char* k, const std::vector<std::string>& v) {
  if (!v.empty()) j[k] = v;
}

ojson toJSON(const Worktree& t) {
  ojson j;
  j["repo"] = t.Repo;
  j["path"] = t.Path;
  j["branch"] = t.Branch;
  j["base"] = t.Base;
  j["dir"] = t.Dir;
  put(j, "id", t.ID);
  put(j, "shadow", t.Shadow);
  put(j, "snapshot", t.Snapshot);
  return j;
}

Worktree worktreeFrom(const json& j) {
  return {jr::str(j, "repo"), jr::str(j, "path"), jr::str(j, "branch"), jr::str(j, "base"),
          jr::str(j, "dir"),  jr::str(j, "id"),   jr::str(j, "shadow"), jr::i64(j, "snapshot")};
}

ojson toJSON(const Task& t) {
  ojson j;
  j["name"] = t.Name;
  put(j, "deps", t.Deps);
  j["file"] = t.File;
  put(j, "agent", t.Agent);
  put(j, "owns", t.Owns);
  put(j, "worktree", t.Worktree);
  put(j, "worker", t.Worker);
  j["created"] = t.Created;
  return j;
}

Task taskFrom(const json& j) {
  Task t;
  t.Name = jr::str(j, "name");
  t.Deps = jr::strs(j, "deps");
  t.File = jr::str(j, "file");
  t.Agent = jr::str(j, "agent");
  t.Owns = jr::strs(j, "owns");
  t.Worktree = jr::flag(j, "worktree");
  t.Worker = jr::str(j, "worker");
  t.Created = jr::i64(j, "created");
  return t;
}

ojson toJSON(const Worker& w) {
  ojson j;
  j["id"] = w.ID;
  j["name"] = w.Name;
  j["agent"] = w.Agent;
  j["task"] = w.Task;
  j["window"] = w.Window;
  j["started"] = w.Started;
  put(j, "done", w.Done);
  put(j, "summary", rn::printable(w.Summary, true));
  put(j, "ended", w.Ended);
  put(j, "adopted", w.Adopted);
  put(j, "owns", w.Owns);
  if (w.Worktree) j["worktree"] = toJSON(*w.Worktree);
  put(j, "fan", w.Fan);
  put(j, "machine", w.Machine);
  put(j, "team", w.Team);
  put(j, "key", w.Key);
  put(j, "conv", w.Conv);
  put(j, "parentKey", w.ParentKey);
  put(j, "live", w.Live);
  put(j, "place", w.Place);
  put(j, "seen", w.Seen);
  put(j, "parent", w.Parent);
  put(j, "about", w.About);
  put(j, "brief", w.Brief);
  put(j, "briefState", w.BriefState);
  put(j, "briefAt", w.BriefAt);
  return j;
}

Worker workerFrom(const json& j) {
  Worker w;
  w.ID = jr::str(j, "id");
  w.Name = jr::str(j, "name");
  w.Agent = jr::str(j, "agent");
  w.Task = jr::str(j, "task");
  w.Window = static_cast<int>(jr::i64(j, "window"));
  w.Started = jr::i64(j, "started");
  w.Done = jr::flag(j, "done");
  w.Summary = rn::printable(jr::str(j, "summary"), true);
  w.Ended = jr::i64(j, "ended");
  w.Adopted = jr::flag(j, "adopted");
  w.Owns = jr::strs(j, "owns");
  if (auto it = j.find("worktree"); it != j.end() && it->is_object())
    w.Worktree = worktreeFrom(*it);
  w.Fan = jr::str(j, "fan");
  w.Machine = jr::str(j, "machine");
  w.Team = jr::str(j, "team");
  w.Key = jr::str(j, "key");
  w.Conv = jr::str(j, "conv");
  w.ParentKey = jr::str(j, "parentKey");
  w.Live = jr::flag(j, "live");
  w.Place = jr::str(j, "place");
  w.Seen = jr::str(j, "seen");
  w.Parent = jr::str(j, "parent");
  w.About = jr::str(j, "about");
  w.Brief = jr::str(j, "brief");
  w.BriefState = jr::str(j, "briefState");
  w.BriefAt = jr::i64(j, "briefAt");
  return w;
}

}  // namespace

ojson toJSON(const Run& r) {
  ojson j;
  j["id"] = r.ID;
  j["objective"] = rn::printable(r.Objective);
  j["coordinator"] = r.Coordinator;
  j["session"] = r.Session;
  j["created"] = r.Created;
  j["workers"] = ojson::array();
  for (const auto& w : r.Workers) j["workers"].push_back(toJSON(w));
  if (!r.Tasks.empty()) {
    j["tasks"] = ojson::array();
    for (const auto& t : r.Tasks) j["tasks"].push_back(toJSON(t));
  }
  put(j, "coordinatorKey", r.CoordinatorKey);
  put(j, "coordinatorConv", r.CoordinatorConv);
  put(j, "coordinatorLive", r.CoordinatorLive);
  put(j, "coordinatorPlace", r.CoordinatorPlace);
  put(j, "server", r.Server);
  put(j, "retired", r.Retired);
  put(j, "retiredWhy", r.RetiredWhy);
  return j;
}

Run runFromJSON(const json& j) {
  Run r;
  r.ID = jr::str(j, "id");
  r.Objective = rn::printable(jr::str(j, "objective"));
  r.Coordinator = jr::str(j, "coordinator");
  r.Session = jr::str(j, "session");
  r.Created = jr::i64(j, "created");
  if (auto it = j.find("workers"); it != j.end() && it->is_array())
    for (const auto& w : *it)
      if (w.is_object()) r.Workers.push_back(workerFrom(w));
  if (auto it = j.find("tasks"); it != j.end() && it->is_array())
    for (const auto& t : *it)
      if (t.is_object()) r.Tasks.push_back(taskFrom(t));
  r.CoordinatorKey = jr::str(j, "coordinatorKey");
  r.CoordinatorConv = jr::str(j, "coordinatorConv");
  r.CoordinatorLive = jr::flag(j, "coordinatorLive");
  r.CoordinatorPlace = jr::str(j, "coordinatorPlace");
  r.Server = jr::str(j, "server");
  r.Retired = jr::i64(j, "retired");
  r.RetiredWhy = jr::str(j, "retiredWhy");
  return r;
}

Worker* Run::worker(const std::string& id) {
  for (auto& w : Workers)
    if (w.ID == id) return &w;
  return nullptr;
}

const Worker* Run::worker(const std::string& id) const {
  return const_cast<Run*>(this)->worker(id);
}

std::string Dir() {
  return base::join(home::Dir(), "orch");
}

std::string RunDir(const std::string& id) {
  return base::join(Dir(), id);
}

std::string NewID() {
  return "r-" + base::random_hex(4);
}

base::Result<Run> LoadFrom(const std::string& dir, const std::string& id) {
  if (!IsRun(id)) return base::fail("bad run id");
  auto text = base::read_file(base::join(dir, "run.json"));
  if (!text) return base::fail(text.error());
  json j = json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return base::fail("reading run " + id + ": run.json is not a JSON object");
  return runFromJSON(j);
}

base::Result<Run> Load(const std::string& id) {
  return LoadFrom(RunDir(id), id);
}

base::Status Run::Save() const {
  std::string dir = RunDir(ID);
  if (auto st = base::make_dirs(dir, 0700); !st) return st;
  std::string body = jr::dump(toJSON(*this), 2);
  std::string tmp = base::join(dir, "run.json." + base::random_hex(8) + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(base::sys_error(errno, "open " + tmp));
  base::Status st;
  size_t off = 0;
  while (st && off < body.size()) {
    ssize_t n = ::write(fd, body.data() + off, body.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      st = base::fail(base::sys_error(errno, "write " + tmp));
    else
      off += static_cast<size_t>(n);
  }
  if (st && ::fsync(fd) != 0) st = base::fail(base::sys_error(errno, "fsync " + tmp));
  if (::close(fd) != 0 && st) st = base::fail(base::sys_error(errno, "close " + tmp));
  if (st && ::chmod(tmp.c_str(), 0600) != 0)
    st = base::fail(base::sys_error(errno, "chmod " + tmp));
  if (!st) {
    ::unlink(tmp.c_str());
    return st;
  }
  if (::rename(tmp.c_str(), base::join(dir, "run.json").c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return base::fail(base::sys_error(e, "rename " + tmp));
  }
  return {};
}

base::Status Update(const std::string& id, const std::function<base::Status(Run&)>& change) {
  if (!IsRun(id)) return base::fail(base::sys_error(EINVAL));
  if (auto st = base::make_dirs(RunDir(id), 0700); !st) return st;
  auto lock = base::LockFile::acquire(base::join(RunDir(id), "run.lock"), 0600);
  if (!lock) return base::fail(lock.error());
  auto run = Load(id);
  if (!run) return base::fail(run.error());
  if (auto st = change(*run); !st) return st;
  return run->Save();
}

namespace {

// The names of the run folders under <orch>, in name order.
std::vector<std::string> runFolders() {
  std::vector<std::string> out;
  DIR* d = ::opendir(Dir().c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!IsRun(name)) continue;
    if (base::is_dir(base::join(Dir(), name))) out.push_back(name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<Run> Runs() {
  std::vector<Run> out;
  for (const auto& name : runFolders())
    if (auto r = Load(name)) out.push_back(std::move(*r));
  std::stable_sort(out.begin(), out.end(),
                   [](const Run& a, const Run& b) { return a.Created > b.Created; });
  return out;
}

std::optional<Run> RunOf(const std::string& pane, const std::string& key) {
  for (auto& r : Runs()) {
    if (!key.empty() ? r.CoordinatorKey == key
                     : (r.CoordinatorKey.empty() && r.Coordinator == pane))
      return std::move(r);
  }
  return std::nullopt;
}

std::optional<FoundWorker> FindWorker(const std::string& id) {
  std::optional<FoundWorker> best;
  for (const auto& name : runFolders()) {
    auto r = Load(name);
    if (!r) continue;
    const Worker* w = r->worker(id);
    if (!w) continue;
    if (!best || r->Created > best->run.Created) best = FoundWorker{*r, *w};
  }
  return best;
}

base::Result<std::string> WriteTask(const std::string& run, const std::string& name,
                                    const std::string& task) {
  std::string dir = RunDir(run);
  if (auto st = base::make_dirs(dir, 0700); !st) return base::fail(st.error());
  std::string body = task;
  while (!body.empty() && body.back() == '\n') body.pop_back();
  body +=
      "\n\n---\n"
      "You are a worker started by qv orchestration. When you are done, check the\n"
      "acceptance criteria above, then run:\n"
      "\n"
      "    qv worker done --summary \"<what you did, and how you checked it>\"\n"
      "\n"
      "If you cannot finish, start the summary with \"blocked:\". Need a decision?\n"
      "Ask in your answer and stop; the coordinator reads it. More: qv skills get worker\n";
  std::string path = base::join(dir, name + ".md");
  if (auto st = base::write_file(path, body, 0600); !st) return base::fail(st.error());
  ::chmod(path.c_str(), 0600);
  return path;
}

}  // namespace qv::orch
