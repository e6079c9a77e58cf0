// Runs, jobs and steps from gh's and GitHub's JSON, and back to the share's.
#include "qv/actions/records.h"

#include "qv/actions/actions.h"

namespace qv::actions {

namespace {

using base::records::defaulted;

// gh's and GitHub's forms of runs, jobs, steps and runners; a number with a
// fraction counts cut.
constexpr base::records::Rules kTheirs{.floats_as_integers = true};

constexpr auto kListedRun =
    std::tuple{defaulted("databaseId", &Run::ID),       defaulted("number", &Run::Number),
               defaulted("attempt", &Run::Attempt),     defaulted("workflowName", &Run::Workflow),
               defaulted("displayTitle", &Run::Title),  defaulted("headBranch", &Run::Branch),
               defaulted("headSha", &Run::Sha),         defaulted("event", &Run::Event),
               defaulted("status", &Run::Status),       defaulted("conclusion", &Run::Conclusion),
               defaulted("createdAt", &Run::CreatedAt), defaulted("startedAt", &Run::StartedAt),
               defaulted("updatedAt", &Run::UpdatedAt), defaulted("url", &Run::URL)};

constexpr auto kRestRun = std::tuple{defaulted("id", &Run::ID),
                                     defaulted("run_number", &Run::Number),
                                     defaulted("run_attempt", &Run::Attempt),
                                     defaulted("name", &Run::Workflow),
                                     defaulted("display_title", &Run::Title),
                                     defaulted("head_branch", &Run::Branch),
                                     defaulted("head_sha", &Run::Sha),
                                     defaulted("event", &Run::Event),
                                     defaulted("status", &Run::Status),
                                     defaulted("conclusion", &Run::Conclusion),
                                     defaulted("created_at", &Run::CreatedAt),
                                     defaulted("run_started_at", &Run::StartedAt),
                                     defaulted("updated_at", &Run::UpdatedAt),
                                     defaulted("html_url", &Run::URL),
                                     defaulted("path", &Run::file)};

constexpr auto kRestJob = std::tuple{defaulted("id", &Job::ID),
                                     defaulted("name", &Job::Name),
                                     defaulted("status", &Job::Status),
                                     defaulted("conclusion", &Job::Conclusion),
                                     defaulted("started_at", &Job::StartedAt),
                                     defaulted("completed_at", &Job::CompletedAt),
                                     defaulted("html_url", &Job::URL),
                                     defaulted("run_id", &Job::runID)};

constexpr auto kRestStep = std::tuple{
    defaulted("number", &Step::Number),        defaulted("name", &Step::Name),
    defaulted("status", &Step::Status),        defaulted("conclusion", &Step::Conclusion),
    defaulted("started_at", &Step::StartedAt), defaulted("completed_at", &Step::CompletedAt)};

// A job's runner stands among the job's own keys.
constexpr auto kRestRunner = std::tuple{defaulted("runner_name", &RunnerInfo::Name),
                                        defaulted("runner_group_name", &RunnerInfo::Group),
                                        defaulted("labels", &RunnerInfo::Labels)};

template <class R>
R theirs(const nlohmann::json& j, const auto& table) {
  return base::records::read_fields<R>(j, table, kTheirs).value_or(R{});
}

std::string shortSha(std::string s) {
  if (s.size() > 7) s.resize(7);
  return s;
}

// gh writes an unset time as the zero time.
std::string listTime(std::string t) {
  return t.starts_with("0001-01-01") ? std::string() : t;
}

}  // namespace

bool failedConclusion(std::string_view c) {
  return c == "failure" || c == "timed_out" || c == "startup_failure";
}

std::string workflowFile(std::string_view path) {
  path = path.substr(0, path.find('@'));
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Run runFromList(const nlohmann::json& j) {
  Run r = theirs<Run>(j, kListedRun);
  r.Sha = shortSha(std::move(r.Sha));
  for (auto* t : {&r.CreatedAt, &r.StartedAt, &r.UpdatedAt}) *t = listTime(std::move(*t));
  return r;
}

Run runFromREST(const nlohmann::json& j) {
  Run r = theirs<Run>(j, kRestRun);
  r.Sha = shortSha(std::move(r.Sha));
  r.file = workflowFile(r.file);
  return r;
}

namespace {

RunnerInfo runnerOf(const nlohmann::json& j) {
  RunnerInfo r = theirs<RunnerInfo>(j, kRestRunner);
  if (r.Group == "GitHub Actions" || r.Name.starts_with("GitHub Actions ")) {
    r.Kind = "hosted";
  } else if (!r.Group.empty() || !r.Name.empty()) {
    r.Kind = "self-hosted";
  }
  return r;
}

std::optional<StepNow> stepNow(const Job& job) {
  if (job.Status != "in_progress") return std::nullopt;
  auto at = [&](size_t i) { return StepNow{int(i + 1), job.Steps[i].Name, int(job.Steps.size())}; };
  for (size_t i = 0; i < job.Steps.size(); ++i) {
    if (job.Steps[i].Status == "in_progress") return at(i);
  }
  for (size_t i = 0; i < job.Steps.size(); ++i) {
    if (job.Steps[i].Status != "completed") return at(i);
  }
  return std::nullopt;
}

}  // namespace

Job jobFromREST(const nlohmann::json& j) {
  Job job = theirs<Job>(j, kRestJob);
  if (auto it = j.find("steps"); it != j.end() && it->is_array()) {
    for (const auto& s : *it)
      if (s.is_object()) job.Steps.push_back(theirs<Step>(s, kRestStep));
  }
  job.runner = runnerOf(j);
  job.step = stepNow(job);
  return job;
}

nlohmann::ordered_json toJSON(const Where& w) {
  return base::records::write(w);
}

nlohmann::ordered_json toJSON(const Run& r) {
  return base::records::write(r);
}

nlohmann::ordered_json toJSON(const Step& s) {
  return base::records::write(s);
}

nlohmann::ordered_json toJSON(const Job& j) {
  return base::records::write(j);
}

nlohmann::ordered_json toJSON(const RunDetail& d) {
  nlohmann::ordered_json o = toJSON(d.run);
  base::wire::write_fields_into(
      o, base::wire::ci_run_jobs_fields<base::wire::CiRunJobsNamesOf<RunDetail>>(), d);
  return o;
}

nlohmann::ordered_json toJSON(const LogLine& l) {
  return base::records::write(l);
}

}  // namespace qv::actions
