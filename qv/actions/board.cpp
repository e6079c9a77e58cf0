// The board of a checkout: the newest run of each workflow, with the jobs of
// the runs that matter now. One read per checkout at a time, reused 5 s; jobs
// of finished runs kept 10 minutes.
#include <future>

#include "base/clock.h"
#include "qv/actions/access_state.h"
#include "qv/actions/records.h"

namespace qv::actions {

namespace {

constexpr auto kBoardFresh = std::chrono::seconds(5);
constexpr auto kJobsFresh = std::chrono::minutes(10);
constexpr size_t kWatched = 3;

}  // namespace

std::vector<int64_t> watchRuns(const std::vector<Run>& runs, size_t n) {
  std::vector<const Run*> kept;
  std::vector<std::string> files;
  for (const auto& r : runs) {
    if (std::find(files.begin(), files.end(), r.file) != files.end()) continue;
    files.push_back(r.file);
    kept.push_back(&r);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Run* a, const Run* b) { return a->CreatedAt > b->CreatedAt; });
  std::vector<int64_t> ids;
  for (const Run* r : kept) {
    if (ids.size() < n && r->Status != "completed") ids.push_back(r->ID);
  }
  for (const Run* r : kept) {
    if (ids.size() < n && r->Status == "completed" && failedConclusion(r->Conclusion)) {
      ids.push_back(r->ID);
    }
  }
  return ids;
}

std::vector<BoardWorkflow> latestRuns(const std::vector<Workflow>& workflows,
                                      const std::vector<Run>& runs,
                                      const std::map<int64_t, std::vector<Job>>* jobs) {
  std::map<std::string, const Run*> first;
  for (const auto& r : runs) first.emplace(r.file, &r);
  std::vector<BoardWorkflow> out;
  for (const auto& w : workflows) {
    BoardWorkflow b{w, std::nullopt};
    if (auto it = first.find(w.File); it != first.end()) {
      BoardRun run{*it->second, std::nullopt};
      if (jobs) {
        if (auto j = jobs->find(it->second->ID); j != jobs->end()) run.jobs = j->second;
      }
      b.run = std::move(run);
    }
    out.push_back(std::move(b));
  }
  return out;
}

nlohmann::ordered_json toJSON(const BoardWorkflow& w) {
  // The run's fields and its jobs', null when it has none.
  struct Latest {
    nlohmann::ordered_json run;
  } latest;
  if (w.run) {
    latest.run = toJSON(w.run->run);
    base::records::write_into(latest.run, *w.run);
  }
  nlohmann::ordered_json e = toJSON(w.workflow);
  base::wire::write_fields_into(
      e, base::wire::ci_workflow_run_fields<base::wire::CiWorkflowRunNamesOf<Latest>>(), latest);
  return e;
}

nlohmann::ordered_json toJSON(const Board& b) {
  return base::records::write(b);
}

Res<Board> Actions::Board(const base::Context& ctx, const Where& w) {
  actions::Board b;
  b.state = w.State;
  b.root = w.Root;
  b.branch = w.Branch;
  b.detail = w.Detail;
  b.remote = w.remote;
  b.upstreamOf = w.upstreamOf;
  if (w.repo) {
    b.repo = w.repo->Slug();
    b.host = w.repo->host;
    b.url = w.repo->URL() + "/actions";
  }
  if (w.State != "ok") return {std::move(b), std::nullopt};
  std::string sha;
  if (!w.remote.empty()) {
    b.pushed = true;
  } else {
    Head h = head(ctx, w.Root);
    sha = h.sha;
    b.pushed = h.pushed;
    b.sha = sha.substr(0, 7);
  }

  // One read per key at a time; a good read serves 5 s.
  std::string key = w.repo->Arg() + "\n" + w.Root + "\n" + w.Branch + "\n" + sha;
  std::shared_ptr<BoardEntry> entry;
  while (true) {
    std::shared_ptr<Signal> wait;
    {
      std::lock_guard lock(s_->mu);
      auto it = s_->boards.find(key);
      if (it != s_->boards.end()) {
        if (it->second->done) {
          wait = it->second->done;
        } else if (Clock::now() - it->second->at < kBoardFresh) {
          entry = it->second;
          break;
        }
      }
      if (!wait) {
        auto now = Clock::now();
        std::erase_if(s_->boards, [&](const auto& e) {
          return !e.second->done && now - e.second->at >= kBoardFresh;
        });
        auto fresh = std::make_shared<BoardEntry>();
        fresh->done = std::make_shared<Signal>();
        s_->boards[key] = fresh;
        entry = fresh;
        break;
      }
    }
    std::unique_lock lock(wait->mu);
    while (!wait->closed && !ctx.done()) wait->cv.wait_for(lock, std::chrono::milliseconds(50));
    if (!wait->closed) return {std::nullopt, Err{Err::TimedOut}};
  }

  if (entry->done) {
    // This caller owns the read.
    std::vector<Workflow> workflows = w.remote.empty() ? ReadWorkflows(w.Root) : w.wfs;
    std::vector<std::string> args = {"-F", "per_page=50"};
    if (!w.Branch.empty()) {
      args.insert(args.end(), {"-f", "branch=" + w.Branch});
    } else if (!sha.empty()) {
      args.insert(args.end(), {"-f", "head_sha=" + sha});
    }
    std::optional<Err> err;
    std::vector<Run> runs;
    std::map<int64_t, std::vector<actions::Job>> jobs;
    auto answer = api(ctx, "repos/" + w.repo->Slug() + "/actions/runs", w, args);
    if (answer.err) {
      err = answer.err;
    } else if (!answer.value->is_object() || !answer.value->contains("workflow_runs") ||
               !(*answer.value)["workflow_runs"].is_array()) {
      err = Err{Err::Other, -1, {}, "gh printed something else: no workflow_runs in the answer"};
    } else {
      for (const auto& r : (*answer.value)["workflow_runs"]) {
        if (r.is_object()) runs.push_back(runFromREST(r));
      }
      std::map<int64_t, bool> completed;
      for (const auto& r : runs) completed[r.ID] = r.Status == "completed";
      std::string jobsKey = w.repo->Arg() + "|";
      std::vector<std::pair<int64_t, std::future<Res<std::vector<actions::Job>>>>> reads;
      for (int64_t id : watchRuns(runs, kWatched)) {
        if (completed[id]) {
          std::lock_guard lock(s_->mu);
          auto k = s_->doneJobs.find(jobsKey + std::to_string(id));
          if (k != s_->doneJobs.end() && Clock::now() - k->second.at < kJobsFresh) {
            jobs[id] = k->second.jobs;
            continue;
          }
        }
        reads.emplace_back(
            id, std::async(std::launch::async, [this, &ctx, &w, id] { return Jobs(ctx, id, w); }));
      }
      for (auto& [id, f] : reads) {
        auto r = f.get();
        if (r.err) {
          if (!err) err = r.err;
          continue;
        }
        if (completed[id]) {
          std::lock_guard lock(s_->mu);
          auto now = Clock::now();
          std::erase_if(s_->doneJobs,
                        [&](const auto& e) { return now - e.second.at >= kJobsFresh; });
          s_->doneJobs[jobsKey + std::to_string(id)] = {*r.value, now};
        }
        jobs[id] = std::move(*r.value);
      }
    }
    std::lock_guard lock(s_->mu);
    entry->at = Clock::now();
    entry->atWall = base::now_ms();
    entry->runs = std::move(runs);
    entry->jobs = std::move(jobs);
    entry->workflows = std::move(workflows);
    auto done = std::move(entry->done);
    entry->done = nullptr;
    done->close();
    if (err) {
      if (auto it = s_->boards.find(key); it != s_->boards.end() && it->second == entry) {
        s_->boards.erase(it);
      }
      return {std::move(b), err};
    }
  }
  b.polledAt = base::rfc3339_local(entry->atWall);
  b.workflows = latestRuns(entry->workflows, entry->runs, &entry->jobs);
  return {std::move(b), std::nullopt};
}

}  // namespace qv::actions
