/*
 * Keeps each run as one JSON record in its own folder. A save goes through toJSON into a temporary
 * file that is renamed into place; a load parses the file, checks that it holds an object and
 * hands it to runFromJSON, with the key tables at the top driving both directions. Update wraps
 * load, change and save in the run's lock, while plain loads take no lock and rely on the rename
 * to see either the old record or the new. Runs, RunOf and FindWorker keep no index: they list the
 * folders and load the records on each call.
 */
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
#include "base/record.h"
#include "base/runes.h"
#include "qv/home/home.h"
#include "qv/orch/ids.h"
#include "qv/orch/json_dump.h"

// Ties each JSON key to a member, and so fixes the form of the record on disk. Update rewrites the
// whole record from these members, so one missing from its table would be lost at the next save.
template <>
struct base::records::Decl<qv::orch::Worktree> {
  using R = qv::orch::Worktree;
  static constexpr auto fields = std::tuple{
      defaulted("repo", &R::Repo),      defaulted("path", &R::Path),
      defaulted("branch", &R::Branch),  defaulted("base", &R::Base),
      defaulted("dir", &R::Dir),        omit_empty("id", &R::ID),
      omit_empty("shadow", &R::Shadow), omit_empty("snapshot", &R::Snapshot),
  };
};

template <>
struct base::records::Decl<qv::orch::Task> {
  using R = qv::orch::Task;
  static constexpr auto fields = std::tuple{
      defaulted("name", &R::Name),
      omit_empty("deps", &R::Deps),
      defaulted("file", &R::File),
      omit_empty("agent", &R::Agent),
      omit_empty("owns", &R::Owns),
      omit_empty("worktree", &R::Worktree),
      omit_empty("worker", &R::Worker),
      defaulted("created", &R::Created),
      omit_empty("workerKey", &R::WorkerKey),
  };
};

template <>
struct base::records::Decl<qv::orch::Worker> {
  using R = qv::orch::Worker;
  static constexpr auto fields = std::tuple{
      defaulted("id", &R::ID),
      defaulted("name", &R::Name),
      defaulted("agent", &R::Agent),
      defaulted("task", &R::Task),
      defaulted("window", &R::Window),
      defaulted("started", &R::Started),
      omit_empty("done", &R::Done),
      omit_empty("summary", &R::Summary),
      omit_empty("ended", &R::Ended),
      omit_empty("adopted", &R::Adopted),
      omit_empty("owns", &R::Owns),
      omit_empty("worktree", &R::Worktree),
      omit_empty("fan", &R::Fan),
      omit_empty("machine", &R::Machine),
      omit_empty("team", &R::Team),
      omit_empty("key", &R::Key),
      omit_empty("conv", &R::Conv),
      omit_empty("parentKey", &R::ParentKey),
      omit_empty("live", &R::Live),
      omit_empty("place", &R::Place),
      omit_empty("seen", &R::Seen),
      omit_empty("parent", &R::Parent),
      omit_empty("about", &R::About),
      omit_empty("brief", &R::Brief),
      omit_empty("briefState", &R::BriefState),
      omit_empty("briefAt", &R::BriefAt),
  };
};

template <>
struct base::records::Decl<qv::orch::Run> {
  using R = qv::orch::Run;
  static constexpr auto fields = std::tuple{
      defaulted("id", &R::ID),
      defaulted("objective", &R::Objective),
      defaulted("coordinator", &R::Coordinator),
      defaulted("session", &R::Session),
      defaulted("created", &R::Created),
      defaulted("workers", &R::Workers),
      omit_empty("tasks", &R::Tasks),
      omit_empty("coordinatorKey", &R::CoordinatorKey),
      omit_empty("coordinatorConv", &R::CoordinatorConv),
      omit_empty("coordinatorLive", &R::CoordinatorLive),
      omit_empty("coordinatorPlace", &R::CoordinatorPlace),
      omit_empty("server", &R::Server),
      omit_empty("retired", &R::Retired),
      omit_empty("retiredWhy", &R::RetiredWhy),
  };
};

namespace qv::orch {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
namespace rn = base::runes;

namespace {

// Records as other processes wrote them: a field of another type reads as
// empty, a number with a fraction as its whole part.
constexpr base::records::Rules kRead{.floats_as_integers = true};

}  // namespace

// The texts agents give (an objective, a summary) are kept printable, read
// and written.
ojson toJSON(const Run& r) {
  // Cleans a copy, so that saving a const run leaves the texts in memory as the caller set them.
  Run shown = r;
  shown.Objective = rn::printable(r.Objective);
  for (Worker& w : shown.Workers) w.Summary = rn::printable(w.Summary, true);
  return base::records::write(shown);
}

Run runFromJSON(const json& j) {
  Run r = base::records::read<Run>(j, kRead).value_or(Run{});
  r.Objective = rn::printable(r.Objective);
  for (Worker& w : r.Workers) w.Summary = rn::printable(w.Summary, true);
  return r;
}

Worker* Run::worker(const std::string& id) {
  // A new tmux server numbers its panes from the start again: an entry of
  // a worker that ended under an earlier one may have the id of a live
  // worker now.
  Worker* found = nullptr;
  // Walks from the back, as later entries are newer. With entries for "%4" that are ended, live,
  // ended, the last is remembered in `found` and then the live middle one is returned; were none
  // live, the last would be.
  for (auto it = Workers.rbegin(); it != Workers.rend(); ++it) {
    if (it->ID != id) continue;
    if (it->Live) return &*it;
    if (!found) found = &*it;
  }
  // Points into `Workers`, so adding or removing an entry can leave it dangling.
  return found;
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
  // With exceptions off, malformed text comes back as a discarded value, caught below along with
  // valid JSON that is no object, such as a list.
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
  std::string body = dumpJSON(toJSON(*this), 2);
  // Made in the run's own folder, because rename replaces a file in one step only within a file
  // system. The random part keeps two saves at once from sharing a temporary file.
  std::string tmp = base::join(dir, "run.json." + base::random_hex(8) + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(base::sys_error(errno, "open " + tmp));
  base::Status st;
  size_t off = 0;
  while (st && off < body.size()) {
    // write may take only part of the body, so `off` moves on by what it took. An interrupted call
    // has written nothing and is repeated.
    ssize_t n = ::write(fd, body.data() + off, body.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      st = base::fail(base::sys_error(errno, "write " + tmp));
    else
      off += static_cast<size_t>(n);
  }
  // Flushed before the rename, so that a crash does not leave "run.json" naming a file whose
  // contents never reached the disk.
  if (st && ::fsync(fd) != 0) st = base::fail(base::sys_error(errno, "fsync " + tmp));
  if (::close(fd) != 0 && st) st = base::fail(base::sys_error(errno, "close " + tmp));
  if (st && ::chmod(tmp.c_str(), 0600) != 0)
    st = base::fail(base::sys_error(errno, "chmod " + tmp));
  if (!st) {
    ::unlink(tmp.c_str());
    return st;
  }
  if (::rename(tmp.c_str(), base::join(dir, "run.json").c_str()) != 0) {
    // unlink may overwrite errno, so the rename's error is kept first.
    int e = errno;
    ::unlink(tmp.c_str());
    return base::fail(base::sys_error(e, "rename " + tmp));
  }
  return {};
}

base::Status Update(const std::string& id, const std::function<base::Status(Run&)>& change) {
  if (!IsRun(id)) return base::fail(base::sys_error(EINVAL));
  if (auto st = base::make_dirs(RunDir(id), 0700); !st) return st;
  // A separate file is locked because each save replaces run.json with a new file, and a lock on
  // the old one would not hold off a process that opens the new. `lock` must stay in scope until
  // the return, when Save has finished.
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
  // Stable, so runs with equal `Created` keep the name order of the folders.
  std::stable_sort(out.begin(), out.end(),
                   [](const Run& a, const Run& b) { return a.Created > b.Created; });
  return out;
}

std::optional<Run> RunOf(const std::string& pane, const std::string& key) {
  for (auto& r : Runs()) {
    // Runs come newest first, so the first match is the answer. A given key never falls back to
    // the pane id.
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
    // `w` points into `r`, which goes at the end of this pass, so both are copied. Only a strictly
    // newer run replaces `best`: on a tie the first name stays.
    if (!best || r->Created > best->run.Created) best = FoundWorker{*r, *w};
  }
  return best;
}

base::Result<std::string> WriteTask(const std::string& run, const std::string& name,
                                    const std::string& task) {
  std::string dir = RunDir(run);
  if (auto st = base::make_dirs(dir, 0700); !st) return base::fail(st.error());
  // Line feeds at the end are dropped so that one blank line stands before the rule: "Do it\n\n\n"
  // becomes "Do it\n\n---\n" and the footer.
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
