// The CI routes' records (GET /api/actions/run, and inside the boards): a
// run, its jobs, a job's runner and the step it is at; and the fields of
// the runs' list (GET /api/actions), which only the share writes. The records here are
// the desktop's: what it reads, in its order (its array form keeps it). The
// share keeps records of its own, spelled its way (qv/actions), and binds
// their members to the same fields in its written order
// (`..._share_fields`, qv/actions/records.h) with the keys only it writes
// beside them (`..._more_fields`); the field functions take the members in
// the order their parameters name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/fields.h"

namespace base::wire {

constexpr auto ci_runner_fields(auto kind, auto name, auto group, auto labels) {
  using base::records::defaulted;
  return std::tuple{defaulted("kind", kind), defaulted("name", name), defaulted("group", group),
                    defaulted("labels", labels)};
}

constexpr auto ci_step_fields(auto number, auto name, auto of) {
  using base::records::defaulted;
  return std::tuple{defaulted("number", number), defaulted("name", name), defaulted("of", of)};
}

constexpr auto ci_job_fields(auto id, auto name, auto status, auto conclusion, auto startedAt,
                             auto completedAt, auto url, auto runner, auto step) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("id", id),
                    defaulted("name", name),
                    defaulted("status", status),
                    omit_empty("conclusion", conclusion),
                    omit_empty("startedAt", startedAt),
                    omit_empty("completedAt", completedAt),
                    omit_empty("url", url),
                    defaulted("runner", runner),
                    optional_omit_empty("step", step)};
}
constexpr auto ci_job_more_fields(auto steps) {
  return std::tuple{base::records::defaulted("steps", steps)};
}
constexpr auto ci_job_share_fields(auto id, auto name, auto status, auto conclusion, auto startedAt,
                                   auto completedAt, auto url, auto steps, auto runner, auto step) {
  const auto a =
      ci_job_fields(id, name, status, conclusion, startedAt, completedAt, url, runner, step);
  const auto b = ci_job_more_fields(steps);
  return std::tuple{std::get<0>(a), std::get<1>(a), std::get<2>(a), std::get<3>(a), std::get<4>(a),
                    std::get<5>(a), std::get<6>(a), std::get<0>(b), std::get<7>(a), std::get<8>(a)};
}

// A run's own fields; its jobs follow them when they were read.
constexpr auto ci_run_fields(auto id, auto number, auto attempt, auto event, auto status,
                             auto conclusion, auto branch, auto sha, auto title, auto createdAt,
                             auto startedAt, auto updatedAt, auto url) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("id", id),
                    omit_empty("number", number),
                    omit_empty("attempt", attempt),
                    omit_empty("event", event),
                    defaulted("status", status),
                    omit_empty("conclusion", conclusion),
                    omit_empty("branch", branch),
                    omit_empty("sha", sha),
                    defaulted("title", title),
                    omit_empty("createdAt", createdAt),
                    omit_empty("startedAt", startedAt),
                    omit_empty("updatedAt", updatedAt),
                    omit_empty("url", url)};
}
constexpr auto ci_run_jobs_fields(auto jobs) {
  return std::tuple{base::records::optional_defaulted("jobs", jobs)};
}
constexpr auto ci_run_more_fields(auto workflow) {
  return std::tuple{base::records::defaulted("workflow", workflow)};
}
constexpr auto ci_run_share_fields(auto id, auto number, auto attempt, auto workflow, auto title,
                                   auto branch, auto sha, auto event, auto status, auto conclusion,
                                   auto createdAt, auto startedAt, auto updatedAt, auto url) {
  const auto a = ci_run_fields(id, number, attempt, event, status, conclusion, branch, sha, title,
                               createdAt, startedAt, updatedAt, url);
  const auto b = ci_run_more_fields(workflow);
  return std::tuple{std::get<0>(a),  std::get<1>(a), std::get<2>(a), std::get<0>(b),
                    std::get<8>(a),  std::get<6>(a), std::get<7>(a), std::get<3>(a),
                    std::get<4>(a),  std::get<5>(a), std::get<9>(a), std::get<10>(a),
                    std::get<11>(a), std::get<12>(a)};
}

// The runs of a pane's checkout (GET /api/actions): where the share looked
// and, once it found the repository, its runs.
template <class R>
constexpr auto ci_runs_answer_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("state", &R::state),    defaulted("cwd", &R::cwd),
                    omit_empty("root", &R::root),     omit_empty("branch", &R::branch),
                    omit_empty("detail", &R::detail), omit_empty("repo", &R::repo),
                    omit_empty("host", &R::host),     omit_empty("url", &R::url),
                    omit_empty("runs", &R::runs)};
}

struct CiRunner {
  std::string kind;  // "hosted", "self-hosted", or empty
  std::string name;
  std::string group;
  std::vector<std::string> labels;
};

// The step a running job is at, `number` of `of`.
struct CiStep {
  uint32_t number = 0;
  std::string name;
  uint32_t of = 0;
};

struct CiJob {
  uint64_t id = 0;
  std::string name;
  std::string status;  // "in_progress", "completed", or waiting
  std::string conclusion;
  std::string startedAt;
  std::string completedAt;
  std::string url;
  CiRunner runner;
  std::optional<CiStep> step;
};

struct CiRun {
  uint64_t id = 0;
  uint64_t number = 0;
  uint32_t attempt = 0;
  std::string event;
  std::string status;
  std::string conclusion;
  std::string branch;
  std::string sha;
  std::string title;
  std::string createdAt;
  std::string startedAt;
  std::string updatedAt;
  std::string url;
  std::optional<std::vector<CiJob>> jobs;  // none: the share left them out
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::CiRunner> {
  using R = base::wire::CiRunner;
  static constexpr std::string_view name = "Runner";
  static constexpr auto fields =
      base::wire::ci_runner_fields(&R::kind, &R::name, &R::group, &R::labels);
};

template <>
struct base::records::Decl<base::wire::CiStep> {
  using R = base::wire::CiStep;
  static constexpr std::string_view name = "Step";
  static constexpr auto fields = base::wire::ci_step_fields(&R::number, &R::name, &R::of);
};

template <>
struct base::records::Decl<base::wire::CiJob> {
  using R = base::wire::CiJob;
  static constexpr std::string_view name = "Job";
  static constexpr auto fields =
      base::wire::ci_job_fields(&R::id, &R::name, &R::status, &R::conclusion, &R::startedAt,
                                &R::completedAt, &R::url, &R::runner, &R::step);
};

template <>
struct base::records::Decl<base::wire::CiRun> {
  using R = base::wire::CiRun;
  static constexpr std::string_view name = "Run";
  static constexpr auto fields = std::tuple_cat(
      base::wire::ci_run_fields(&R::id, &R::number, &R::attempt, &R::event, &R::status,
                                &R::conclusion, &R::branch, &R::sha, &R::title, &R::createdAt,
                                &R::startedAt, &R::updatedAt, &R::url),
      base::wire::ci_run_jobs_fields(&R::jobs));
};
