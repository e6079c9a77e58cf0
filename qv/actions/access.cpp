// The access record: where a folder's CI lives, run lists, jobs, logs, rerun
// and cancel, through git and gh.
#include <sys/stat.h>

#include <algorithm>
#include <semaphore>

#include "base/runes.h"
#include "base/utf8_text.h"
#include "qv/actions/access_state.h"

namespace qv::actions {

namespace {

constexpr auto kGhFresh = std::chrono::minutes(5);
constexpr auto kAuthFresh = std::chrono::seconds(60);
constexpr auto kListFresh = std::chrono::seconds(5);

constexpr size_t KiB = 1024, MiB = 1024 * 1024;

const char* const kListFields =
    "databaseId,number,attempt,workflowName,displayTitle,headBranch,headSha,event,status,"
    "conclusion,createdAt,startedAt,updatedAt,url";

bool isFile(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string searchPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string_view rest(path);
  while (true) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (!dir.empty()) {
      std::string p = dir + "/" + name;
      if (isFile(p) && ::access(p.c_str(), X_OK) == 0) return p;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

int rank(std::string_view remote) {
  if (remote == "origin") return 0;
  if (remote == "upstream") return 1;
  if (remote == "github") return 2;
  return 3;
}

template <class T>
Res<T> failed(Err e) {
  return {std::nullopt, std::move(e)};
}

}  // namespace

// Names are GitHub's ASCII characters, so ASCII folding is all of it.
bool sameRepo(const Repo& a, const Repo& b) {
  return base::ascii_lower(a.host) == base::ascii_lower(b.host) &&
         base::ascii_lower(a.owner) == base::ascii_lower(b.owner) &&
         base::ascii_lower(a.name) == base::ascii_lower(b.name);
}

Actions::Actions() : s_(std::make_unique<State>()) {}
Actions::~Actions() {
  std::vector<State::Task> tasks;
  {
    std::lock_guard lock(s_->mu);
    s_->closing->store(true);
    tasks.swap(s_->tasks);
  }
  for (auto& t : tasks) t.thread.join();
}

Runner& Actions::run() {
  return runner ? *runner : *s_->exec;
}

std::string Actions::gh() {
  if (!Gh.empty()) return Gh;
  std::lock_guard lock(s_->mu);
  auto now = Clock::now();
  if (s_->ghLooked && now - s_->ghAt < kGhFresh) return s_->ghBin;
  s_->ghBin = searchPath("gh");
  s_->ghLooked = true;
  s_->ghAt = now;
  return s_->ghBin;
}

Res<std::string> Actions::gitRun(const base::Context& ctx, const std::string& folder, size_t cap,
                                 const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-c", "core.fsmonitor=false", "--no-pager"};
  all.insert(all.end(), args.begin(), args.end());
  return run().Run(ctx, folder, git(), cap, all);
}

Actions::Auth Actions::authed(const base::Context& ctx, const std::string& ghPath,
                              const std::string& host) {
  {
    std::lock_guard lock(s_->mu);
    auto it = s_->auth.find(host);
    if (it != s_->auth.end() && Clock::now() - it->second.at < kAuthFresh) {
      return {it->second.ok, {}};
    }
  }
  auto r = run().Run(ctx, "", ghPath, 64 * KiB, {"auth", "status", "--hostname", host});
  Auth a;
  if (!r.err) {
    a.ok = true;
  } else if (r.err->kind == Err::Exit) {
    a.detail = base::runes::printable(firstLine(r.err->stderr_));
  } else {
    return {false, base::runes::printable(r.err->text())};
  }
  std::lock_guard lock(s_->mu);
  s_->auth[host] = {a.ok, Clock::now()};
  return a;
}

Res<std::string> Actions::gho(const base::Context& ctx, size_t cap,
                              const std::vector<std::string>& args, const Where& w) {
  while (!s_->sem.try_acquire_for(std::chrono::milliseconds(50))) {
    if (ctx.done()) return failed<std::string>(Err{Err::TimedOut});
  }
  struct Release {
    std::counting_semaphore<4>& s;
    ~Release() { s.release(); }
  } release{s_->sem};
  if (w.gh.empty()) return failed<std::string>(Err{Err::Other, -1, {}, "gh is not installed"});
  return run().Run(ctx, w.Root, w.gh, cap, args);
}

Res<nlohmann::json> Actions::api(const base::Context& ctx, const std::string& path, const Where& w,
                                 const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"api", "--hostname", w.repo->host, "-X", "GET", path};
  args.insert(args.end(), extra.begin(), extra.end());
  auto r = gho(ctx, 4 * MiB, args, w);
  if (r.err) return failed<nlohmann::json>(*r.err);
  auto j = nlohmann::json::parse(*r.value, nullptr, false);
  if (j.is_discarded()) {
    return failed<nlohmann::json>(
        Err{Err::Other, -1, {}, "gh printed something else: the answer is not JSON"});
  }
  return {std::move(j), std::nullopt};
}

Where Actions::Locate(const base::Context& ctx, const std::string& folder) {
  Where w;
  auto top = gitRun(ctx, folder, 8 * KiB, {"rev-parse", "--show-toplevel"});
  std::string root = top.err ? "" : std::string(base::runes::trim(*top.value));
  if (root.empty()) {
    w.State = "not-git";
    return w;
  }
  w.Root = root;
  if (auto b = gitRun(ctx, root, KiB, {"symbolic-ref", "--quiet", "--short", "HEAD"}); !b.err) {
    w.Branch = std::string(base::runes::trim(*b.value));
  }
  std::vector<std::string> candidates;
  if (!w.Branch.empty()) {
    auto r = gitRun(ctx, root, KiB, {"config", "--get", "branch." + w.Branch + ".remote"});
    std::string name = r.err ? "" : std::string(base::runes::trim(*r.value));
    if (!name.empty() && name != ".") candidates.push_back(name);
  }
  std::vector<std::string> names;
  if (auto r = gitRun(ctx, root, 16 * KiB, {"remote"}); !r.err) {
    std::string_view rest = *r.value;
    size_t i = 0;
    while (i < rest.size()) {
      while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
      size_t j = i;
      while (j < rest.size() && !std::isspace(static_cast<unsigned char>(rest[j]))) ++j;
      if (j > i) names.emplace_back(rest.substr(i, j - i));
      i = j;
    }
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  candidates.insert(candidates.end(), names.begin(), names.end());

  std::vector<Remote> remotes;
  std::vector<std::string> seen;
  for (const auto& name : candidates) {
    if (std::find(seen.begin(), seen.end(), name) != seen.end() || name.starts_with("-")) continue;
    seen.push_back(name);
    auto url = gitRun(ctx, root, 4 * KiB, {"remote", "get-url", "--", name});
    if (url.err) continue;
    if (auto repo = ParseRemote(*url.value)) remotes.push_back({name, *repo});
  }
  if (remotes.empty()) {
    w.State = "not-github";
    return w;
  }
  w.gh = gh();
  if (w.gh.empty()) {
    for (const auto& r : remotes) {
      if (r.repo.host == kPublicHost) {
        w.State = "no-gh";
        w.repo = r.repo;
        return w;
      }
    }
    w.State = "not-github";
    return w;
  }
  std::optional<Where> noAuth;
  for (const auto& r : remotes) {
    Auth a = authed(ctx, w.gh, r.repo.host);
    if (a.ok) {
      w.State = "ok";
      w.repo = r.repo;
      for (const auto& o : remotes) {
        if (w.others.size() >= 2) break;
        bool taken = sameRepo(o.repo, r.repo);
        for (const auto& t : w.others) taken = taken || sameRepo(o.repo, t.repo);
        if (!taken) w.others.push_back(o);
      }
      return w;
    }
    if (r.repo.host == kPublicHost && !noAuth) {
      noAuth = w;
      noAuth->State = "no-auth";
      noAuth->repo = r.repo;
      noAuth->Detail = a.detail;
    }
  }
  if (noAuth) return *noAuth;
  w.State = "not-github";
  return w;
}

Where Actions::At(const base::Context& ctx, const std::string& text, const std::string& root) {
  Where w;
  w.Root = root;
  std::string_view t = text;
  while (!t.empty() && t.front() == '/') t.remove_prefix(1);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  std::vector<std::string> parts;
  size_t i = 0;
  while (true) {
    size_t slash = t.find('/', i);
    parts.emplace_back(t.substr(i, slash == std::string_view::npos ? slash : slash - i));
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  bool empty = std::any_of(parts.begin(), parts.end(), [](auto& p) { return p.empty(); });
  std::optional<Repo> repo;
  if (!empty && parts.size() == 2) {
    repo = Repo{std::string(kPublicHost), parts[0], parts[1]};
  } else if (!empty && parts.size() == 3) {
    repo = Repo{base::ascii_lower(parts[0]), parts[1], parts[2]};
  }
  if (!repo || !validHost(repo->host) || !validName(repo->owner) || !validName(repo->name)) {
    w.State = "not-github";
    return w;
  }
  w.repo = repo;
  w.gh = gh();
  if (w.gh.empty()) {
    w.State = "no-gh";
    return w;
  }
  Auth a = authed(ctx, w.gh, repo->host);
  w.State = a.ok ? "ok" : "no-auth";
  if (!a.ok) w.Detail = a.detail;
  return w;
}

Res<std::vector<Run>> Actions::Runs(const base::Context& ctx, const std::string& branch, int limit,
                                    const Where& w) {
  if (limit <= 0) limit = 30;
  if (limit > 100) limit = 100;
  std::string key = w.repo->Arg() + "|" + branch + "|" + std::to_string(limit);
  {
    std::lock_guard lock(s_->mu);
    auto it = s_->lists.find(key);
    if (it != s_->lists.end() && Clock::now() - it->second.at < kListFresh) {
      return {it->second.runs, std::nullopt};
    }
  }
  std::vector<std::string> args = {
      "run", "list", "-R", w.repo->Arg(), "-L", std::to_string(limit), "--json", kListFields};
  if (!branch.empty()) {
    args.push_back("-b");
    args.push_back(branch);
  }
  auto r = gho(ctx, 4 * MiB, args, w);
  if (r.err) return failed<std::vector<Run>>(*r.err);
  auto j = nlohmann::json::parse(*r.value, nullptr, false);
  if (!j.is_array()) {
    return failed<std::vector<Run>>(
        Err{Err::Other, -1, {}, "gh printed something else: the answer is not a list"});
  }
  std::vector<Run> runs;
  for (const auto& e : j) {
    if (e.is_object()) runs.push_back(runFromList(e));
  }
  std::lock_guard lock(s_->mu);
  auto now = Clock::now();
  std::erase_if(s_->lists, [&](const auto& e) { return now - e.second.at >= kListFresh; });
  s_->lists[key] = {runs, now};
  return {std::move(runs), std::nullopt};
}

Actions::Head Actions::head(const base::Context& ctx, const std::string& folder) {
  auto r = gitRun(ctx, folder, 4 * KiB, {"rev-parse", "HEAD"});
  if (r.err) return {};
  Head h{std::string(base::runes::trim(*r.value)), false};
  auto later = gitRun(ctx, folder, 4 * KiB, {"rev-list", "-1", "HEAD", "--not", "--remotes"});
  h.pushed = !later.err && base::runes::trim(*later.value).empty();
  return h;
}

void Actions::Forget() {
  std::lock_guard lock(s_->mu);
  s_->lists.clear();
}

namespace {
std::string restPath(const Where& w, const char* what, int64_t id) {
  return "repos/" + w.repo->Slug() + "/actions/" + what + "/" + std::to_string(id);
}
Err notJSON(const char* what) {
  return Err{Err::Other, -1, {}, std::string("gh printed something else: ") + what};
}
}  // namespace

Res<std::vector<Job>> Actions::Jobs(const base::Context& ctx, int64_t runID, const Where& w) {
  auto r = api(ctx, restPath(w, "runs", runID) + "/jobs", w, {"-F", "per_page=100"});
  if (r.err) return failed<std::vector<actions::Job>>(*r.err);
  auto it = r.value->find("jobs");
  if (!r.value->is_object() || it == r.value->end() || !it->is_array()) {
    return failed<std::vector<actions::Job>>(notJSON("no jobs in the answer"));
  }
  std::vector<actions::Job> jobs;
  for (const auto& e : *it) {
    if (e.is_object()) jobs.push_back(jobFromREST(e));
  }
  return {std::move(jobs), std::nullopt};
}

Res<Job> Actions::Job(const base::Context& ctx, int64_t jobID, const Where& w) {
  auto r = api(ctx, restPath(w, "jobs", jobID), w);
  if (r.err) return failed<actions::Job>(*r.err);
  if (!r.value->is_object()) return failed<actions::Job>(notJSON("the job is not an object"));
  return {jobFromREST(*r.value), std::nullopt};
}

Res<RunDetail> Actions::Detail(const base::Context& ctx, int64_t runID, const Where& w) {
  auto r = api(ctx, restPath(w, "runs", runID), w);
  if (r.err) return failed<RunDetail>(*r.err);
  if (!r.value->is_object()) return failed<RunDetail>(notJSON("the run is not an object"));
  auto jobs = Jobs(ctx, runID, w);
  if (jobs.err) return failed<RunDetail>(*jobs.err);
  return {RunDetail{runFromREST(*r.value), std::move(*jobs.value)}, std::nullopt};
}

Res<std::vector<Run>> Actions::CommitRuns(const base::Context& ctx, const std::string& sha,
                                          const Where& w) {
  auto r = api(ctx, "repos/" + w.repo->Slug() + "/actions/runs", w,
               {"-f", "head_sha=" + sha, "-F", "per_page=50"});
  if (r.err) return failed<std::vector<Run>>(*r.err);
  auto it = r.value->find("workflow_runs");
  if (!r.value->is_object() || it == r.value->end() || !it->is_array()) {
    return failed<std::vector<Run>>(notJSON("no workflow_runs in the answer"));
  }
  std::vector<Run> runs;
  for (const auto& e : *it) {
    if (e.is_object()) runs.push_back(runFromREST(e));
  }
  return {std::move(runs), std::nullopt};
}

Res<std::string> Actions::JobLog(const base::Context& ctx, int64_t jobID, const Where& w) {
  auto r = gho(ctx, 64 * MiB,
               {"api", "--hostname", w.repo->host, "--allow-escape-sequences",
                restPath(w, "jobs", jobID) + "/logs"},
               w);
  if (r.err && r.err->kind == Err::Exit && r.err->noLog) {
    return failed<std::string>(Err{Err::NoLog});
  }
  if (r.err) return failed<std::string>(*r.err);
  return r;
}

Res<Actions::Failed> Actions::FailedLog(const base::Context& ctx, int64_t runID, int64_t jobID,
                                        const Where& w) {
  std::vector<std::string> args = {"run", "view",        std::to_string(runID),
                                   "-R",  w.repo->Arg(), "--log-failed"};
  if (jobID != 0) {
    args.push_back("--job");
    args.push_back(std::to_string(jobID));
  }
  auto r = gho(ctx, 4 * MiB, args, w);
  if (r.err) {
    if (r.err->kind == Err::Exit && r.err->inProgress) {
      return failed<Failed>(Err{Err::InProgress});
    }
    return failed<Failed>(*r.err);
  }
  Failed f;
  bool cut = false;
  f.lines = ParseLog(*r.value, 400, &cut);
  f.truncated = cut || r.value->size() >= 4 * MiB;
  return {std::move(f), std::nullopt};
}

std::optional<Err> Actions::Rerun(const base::Context& ctx, int64_t runID, bool failedOnly,
                                  const Where& w) {
  std::vector<std::string> args = {"run", "rerun", std::to_string(runID), "-R", w.repo->Arg()};
  if (failedOnly) args.push_back("--failed");
  auto r = gho(ctx, 64 * KiB, args, w);
  Forget();
  return r.err;
}

std::optional<Err> Actions::Cancel(const base::Context& ctx, int64_t runID, const Where& w) {
  auto r = gho(ctx, 64 * KiB, {"run", "cancel", std::to_string(runID), "-R", w.repo->Arg()}, w);
  Forget();
  return r.err;
}

}  // namespace qv::actions
