// Runs, jobs and steps from gh's and GitHub's JSON, and back to the share's.
#include "qv/actions/actions.h"

namespace qv::actions {

namespace {

std::string str(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

int64_t num(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return 0;
  return it->get<int64_t>();
}

std::string shortSha(std::string s) {
  if (s.size() > 7) s.resize(7);
  return s;
}

// gh writes an unset time as the zero time.
std::string listTime(const nlohmann::json& j, const char* key) {
  std::string t = str(j, key);
  return t.starts_with("0001-01-01") ? std::string() : t;
}

void put(nlohmann::ordered_json& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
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
  Run r;
  r.ID = num(j, "databaseId");
  r.Number = int(num(j, "number"));
  r.Attempt = int(num(j, "attempt"));
  r.Workflow = str(j, "workflowName");
  r.Title = str(j, "displayTitle");
  r.Branch = str(j, "headBranch");
  r.Sha = shortSha(str(j, "headSha"));
  r.Event = str(j, "event");
  r.Status = str(j, "status");
  r.Conclusion = str(j, "conclusion");
  r.CreatedAt = listTime(j, "createdAt");
  r.StartedAt = listTime(j, "startedAt");
  r.UpdatedAt = listTime(j, "updatedAt");
  r.URL = str(j, "url");
  return r;
}

Run runFromREST(const nlohmann::json& j) {
  Run r;
  r.ID = num(j, "id");
  r.Number = int(num(j, "run_number"));
  r.Attempt = int(num(j, "run_attempt"));
  r.Workflow = str(j, "name");
  r.Title = str(j, "display_title");
  r.Branch = str(j, "head_branch");
  r.Sha = shortSha(str(j, "head_sha"));
  r.Event = str(j, "event");
  r.Status = str(j, "status");
  r.Conclusion = str(j, "conclusion");
  r.CreatedAt = str(j, "created_at");
  r.StartedAt = str(j, "run_started_at");
  r.UpdatedAt = str(j, "updated_at");
  r.URL = str(j, "html_url");
  r.file = workflowFile(str(j, "path"));
  return r;
}

namespace {

RunnerInfo runnerOf(const nlohmann::json& j) {
  RunnerInfo r;
  r.Name = str(j, "runner_name");
  r.Group = str(j, "runner_group_name");
  if (auto it = j.find("labels"); it != j.end() && it->is_array()) {
    for (const auto& l : *it) {
      if (l.is_string()) r.Labels.push_back(l.get<std::string>());
    }
  }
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
  Job job;
  job.ID = num(j, "id");
  job.Name = str(j, "name");
  job.Status = str(j, "status");
  job.Conclusion = str(j, "conclusion");
  job.StartedAt = str(j, "started_at");
  job.CompletedAt = str(j, "completed_at");
  job.URL = str(j, "html_url");
  job.runID = num(j, "run_id");
  if (auto it = j.find("steps"); it != j.end() && it->is_array()) {
    for (const auto& s : *it) {
      if (!s.is_object()) continue;
      job.Steps.push_back({int(num(s, "number")), str(s, "name"), str(s, "status"),
                           str(s, "conclusion"), str(s, "started_at"), str(s, "completed_at")});
    }
  }
  job.runner = runnerOf(j);
  job.step = stepNow(job);
  return job;
}

nlohmann::ordered_json toJSON(const Where& w) {
  nlohmann::ordered_json o;
  o["state"] = w.State;
  put(o, "root", w.Root);
  put(o, "branch", w.Branch);
  if (w.repo)
    o["repo"] = {{"host", w.repo->host}, {"owner", w.repo->owner}, {"name", w.repo->name}};
  put(o, "detail", w.Detail);
  return o;
}

nlohmann::ordered_json toJSON(const Run& r) {
  nlohmann::ordered_json o;
  o["id"] = r.ID;
  if (r.Number) o["number"] = r.Number;
  if (r.Attempt) o["attempt"] = r.Attempt;
  o["workflow"] = r.Workflow;
  o["title"] = r.Title;
  put(o, "branch", r.Branch);
  put(o, "sha", r.Sha);
  put(o, "event", r.Event);
  o["status"] = r.Status;
  put(o, "conclusion", r.Conclusion);
  put(o, "createdAt", r.CreatedAt);
  put(o, "startedAt", r.StartedAt);
  put(o, "updatedAt", r.UpdatedAt);
  put(o, "url", r.URL);
  return o;
}

nlohmann::ordered_json toJSON(const Step& s) {
  nlohmann::ordered_json o;
  o["number"] = s.Number;
  o["name"] = s.Name;
  o["status"] = s.Status;
  put(o, "conclusion", s.Conclusion);
  put(o, "startedAt", s.StartedAt);
  put(o, "completedAt", s.CompletedAt);
  return o;
}

nlohmann::ordered_json toJSON(const Job& j) {
  nlohmann::ordered_json o;
  o["id"] = j.ID;
  o["name"] = j.Name;
  o["status"] = j.Status;
  put(o, "conclusion", j.Conclusion);
  put(o, "startedAt", j.StartedAt);
  put(o, "completedAt", j.CompletedAt);
  put(o, "url", j.URL);
  o["steps"] = nlohmann::ordered_json::array();
  for (const auto& s : j.Steps) o["steps"].push_back(toJSON(s));
  o["runner"] = {{"kind", j.runner.Kind},
                 {"name", j.runner.Name},
                 {"group", j.runner.Group},
                 {"labels", j.runner.Labels}};
  if (j.step) o["step"] = {{"number", j.step->Number}, {"name", j.step->Name}, {"of", j.step->Of}};
  return o;
}

nlohmann::ordered_json toJSON(const RunDetail& d) {
  nlohmann::ordered_json o = toJSON(d.run);
  o["jobs"] = nlohmann::ordered_json::array();
  for (const auto& j : d.jobs) o["jobs"].push_back(toJSON(j));
  return o;
}

nlohmann::ordered_json toJSON(const LogLine& l) {
  return {{"job", l.Job}, {"step", l.Step}, {"text", l.Text}};
}

}  // namespace qv::actions
