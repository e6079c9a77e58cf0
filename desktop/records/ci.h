// GitHub Actions runs of a checkout, as the share's CI service reports them:
// a run with its jobs (GET /api/actions/run, and inside the boards), a job's
// runner and current step, and the window that follows a job's log
// (POST /api/actions/open). Every key is optional; times are kept as the
// share's texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/record.h"

namespace desktop::records {

struct CiRunner {
  std::string kind;  // "hosted", "self-hosted", or empty
  std::string name;
  std::string group;
  std::vector<std::string> labels;
};

template <>
struct Decl<CiRunner> {
  static constexpr std::string_view name = "Runner";
  static constexpr auto fields =
      record_fields(defaulted("kind", &CiRunner::kind), defaulted("name", &CiRunner::name),
                    defaulted("group", &CiRunner::group), defaulted("labels", &CiRunner::labels));
};

// The step a running job is at, `number` of `of`.
struct CiStep {
  uint32_t number = 0;
  std::string name;
  uint32_t of = 0;
};

template <>
struct Decl<CiStep> {
  static constexpr std::string_view name = "Step";
  static constexpr auto fields =
      record_fields(defaulted("number", &CiStep::number), defaulted("name", &CiStep::name),
                    defaulted("of", &CiStep::of));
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

template <>
struct Decl<CiJob> {
  static constexpr std::string_view name = "Job";
  static constexpr auto fields = record_fields(
      defaulted("id", &CiJob::id), defaulted("name", &CiJob::name),
      defaulted("status", &CiJob::status), defaulted("conclusion", &CiJob::conclusion),
      defaulted("startedAt", &CiJob::startedAt), defaulted("completedAt", &CiJob::completedAt),
      defaulted("url", &CiJob::url), defaulted("runner", &CiJob::runner),
      optional_defaulted("step", &CiJob::step));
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

template <>
struct Decl<CiRun> {
  static constexpr std::string_view name = "Run";
  static constexpr auto fields = record_fields(
      defaulted("id", &CiRun::id), defaulted("number", &CiRun::number),
      defaulted("attempt", &CiRun::attempt), defaulted("event", &CiRun::event),
      defaulted("status", &CiRun::status), defaulted("conclusion", &CiRun::conclusion),
      defaulted("branch", &CiRun::branch), defaulted("sha", &CiRun::sha),
      defaulted("title", &CiRun::title), defaulted("createdAt", &CiRun::createdAt),
      defaulted("startedAt", &CiRun::startedAt), defaulted("updatedAt", &CiRun::updatedAt),
      defaulted("url", &CiRun::url), optional_defaulted("jobs", &CiRun::jobs));
};

struct CiOpened {
  std::string session;
  int64_t window = 0;
  std::string name;
};

template <>
struct Decl<CiOpened> {
  static constexpr std::string_view name = "Opened";
  static constexpr auto fields =
      record_fields(defaulted("session", &CiOpened::session),
                    defaulted("window", &CiOpened::window), defaulted("name", &CiOpened::name));
};

struct RunReply {
  CiRun run;
};

template <>
struct Decl<RunReply> {
  static constexpr std::string_view name = "One";
  static constexpr auto fields = record_fields(required("run", &RunReply::run));
};

base::Result<RunReply> parse_ci_run_reply(std::string_view body);
base::Result<CiOpened> parse_ci_opened_reply(std::string_view body);
// A run from a buffered value (inside a group of the boards reply).
base::Result<CiRun> read_ci_run_buffered(const Content& value);

}  // namespace desktop::records
