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
#include <nlohmann/json.hpp>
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
constexpr auto ci_checkout_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("state", &R::state),    defaulted("cwd", &R::cwd),
                    omit_empty("root", &R::root),     omit_empty("branch", &R::branch),
                    omit_empty("detail", &R::detail), omit_empty("repo", &R::repo),
                    omit_empty("host", &R::host),     omit_empty("url", &R::url)};
}
template <class R>
constexpr auto ci_runs_fields() {
  return std::tuple{base::records::omit_empty("runs", &R::runs)};
}
template <class R>
constexpr auto ci_runs_answer_fields() {
  return std::tuple_cat(ci_checkout_fields<R>(), ci_runs_fields<R>());
}

// A workflow of a board, and its newest run (null when it has none).
constexpr auto ci_workflow_fields(auto file, auto name, auto runners) {
  using base::records::defaulted;
  return std::tuple{defaulted("file", file), defaulted("name", name),
                    defaulted("runners", runners)};
}
constexpr auto ci_workflow_run_fields(auto run) {
  return std::tuple{base::records::optional_defaulted("run", run)};
}

// One checkout's board (GET /api/actions/board): what the desktop reads, in
// its order, and the keys only the share's other clients read; the share
// writes them interleaved in its order.
constexpr auto ci_board_fields(auto state, auto provider, auto repo, auto host, auto root,
                               auto branch, auto sha, auto pushed, auto url, auto polledAt,
                               auto workflows) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("state", state),
                    defaulted("provider", provider),
                    omit_empty("repo", repo),
                    omit_empty("host", host),
                    omit_empty("root", root),
                    omit_empty("branch", branch),
                    omit_empty("sha", sha),
                    defaulted("pushed", pushed),
                    omit_empty("url", url),
                    omit_empty("polledAt", polledAt),
                    omit_empty("workflows", workflows)};
}
constexpr auto ci_board_more_fields(auto detail, auto remote, auto upstreamOf) {
  using base::records::omit_empty;
  return std::tuple{omit_empty("detail", detail), omit_empty("remote", remote),
                    omit_empty("upstreamOf", upstreamOf)};
}
constexpr auto ci_board_share_fields(auto state, auto provider, auto repo, auto host, auto root,
                                     auto branch, auto sha, auto pushed, auto url, auto detail,
                                     auto polledAt, auto remote, auto upstreamOf, auto workflows) {
  const auto a = ci_board_fields(state, provider, repo, host, root, branch, sha, pushed, url,
                                 polledAt, workflows);
  const auto b = ci_board_more_fields(detail, remote, upstreamOf);
  return std::tuple{std::get<0>(a), std::get<1>(a), std::get<2>(a), std::get<3>(a), std::get<4>(a),
                    std::get<5>(a), std::get<6>(a), std::get<7>(a), std::get<8>(a), std::get<0>(b),
                    std::get<9>(a), std::get<1>(b), std::get<2>(b), std::get<10>(a)};
}

// The panes that own a checkout, and a pane left off the boards and why.
constexpr auto ci_owner_fields(auto name, auto pane, auto how) {
  using base::records::defaulted;
  return std::tuple{defaulted("name", name), defaulted("pane", pane), defaulted("how", how)};
}
constexpr auto ci_skipped_fields(auto name, auto pane, auto why) {
  using base::records::defaulted;
  return std::tuple{defaulted("name", name), defaulted("pane", pane), defaulted("why", why)};
}

// One checkout on the boards (GET /api/actions/boards): its own keys, which
// stand beside a board's at the same level. The share writes the two
// interleaved in its order, the provider and whether it was pushed only when
// it has them.
constexpr auto ci_group_fields(auto project, auto pane, auto owners, auto stale, auto limitedUntil,
                               auto machine, auto detail, auto upstreamOf, auto remote) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("project", project),
                    omit_empty("pane", pane),
                    defaulted("owners", owners),
                    defaulted("stale", stale),
                    omit_empty("limitedUntil", limitedUntil),
                    omit_empty("machine", machine),
                    omit_empty("detail", detail),
                    omit_empty("upstreamOf", upstreamOf),
                    omit_empty("remote", remote)};
}
constexpr auto ci_group_share_fields(auto project, auto state, auto provider, auto repo, auto host,
                                     auto root, auto branch, auto sha, auto pushed, auto url,
                                     auto pane, auto machine, auto detail, auto owners,
                                     auto polledAt, auto stale, auto limitedUntil, auto upstreamOf,
                                     auto remote, auto workflows) {
  const auto g = ci_group_fields(project, pane, owners, stale, limitedUntil, machine, detail,
                                 upstreamOf, remote);
  const auto b = ci_board_fields(state, provider, repo, host, root, branch, sha, pushed, url,
                                 polledAt, workflows);
  return std::tuple{std::get<0>(g), std::get<0>(b), omit_when_empty(std::get<1>(b)),
                    std::get<2>(b), std::get<3>(b), std::get<4>(b),
                    std::get<5>(b), std::get<6>(b), omit_when_empty(std::get<7>(b)),
                    std::get<8>(b), std::get<1>(g), std::get<5>(g),
                    std::get<6>(g), std::get<2>(g), std::get<9>(b),
                    std::get<3>(g), std::get<4>(g), std::get<7>(g),
                    std::get<8>(g), std::get<10>(b)};
}

// The boards of a pane's checkouts.
constexpr auto ci_boards_fields(auto pane, auto polledAt, auto groups, auto skipped) {
  using base::records::defaulted;
  return std::tuple{defaulted("pane", pane), defaulted("polledAt", polledAt),
                    defaulted("groups", groups), defaulted("skipped", skipped)};
}

// A run's failed log (GET /api/actions/log): its lines, each with its job
// and step, and whether it was cut.
constexpr auto ci_log_fields(auto id, auto lines, auto truncated) {
  using base::records::defaulted;
  return std::tuple{defaulted("id", id), defaulted("lines", lines),
                    defaulted("truncated", truncated)};
}
constexpr auto ci_log_line_fields(auto job, auto step, auto text) {
  using base::records::defaulted;
  return std::tuple{defaulted("job", job), defaulted("step", step), defaulted("text", text)};
}

// A run with its jobs (GET /api/actions/run): the repository and the run.
constexpr auto ci_run_answer_fields(auto repo, auto run) {
  using base::records::defaulted;
  using base::records::required;
  return std::tuple{defaulted("repo", repo), required("run", run)};
}

// The CI routes' refusal: its text and, where it says more, the state.
constexpr auto ci_refusal_fields(auto error, auto state) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("error", error), omit_empty("state", state)};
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

// GET /api/actions/run's answer: the repository and the run, which the share
// writes from its own records.
struct CiRunAnswer {
  std::string repo;
  nlohmann::ordered_json run;
};

struct CiWorkflow {
  std::string file;
  std::string name;
  std::vector<std::string> runners;  // "hosted", "self-hosted", "unknown"
  std::optional<CiRun> run;          // the latest run
};

struct CiBoard {
  std::string state;  // "ok", "not-git", "no-auth", "limited", "error", ...
  std::string provider;
  std::string repo;  // owner/name
  std::string host;
  std::string root;
  std::string branch;
  std::string sha;
  bool pushed = true;  // only an explicit false marks the head as not pushed
  std::string url;
  std::string polledAt;
  std::vector<CiWorkflow> workflows;
};
// The keys of a board the desktop does not read.
struct CiBoardMore {
  std::string detail, remote, upstreamOf;
};

struct CiOwner {
  std::string name;
  std::string pane;
  std::string how;  // "cwd", "below" or "remote"
};

struct CiSkipped {
  std::string name;
  std::string pane;
  std::string why;  // "no-pane", "not-git", "too-many", "too-many-checkouts"
};

// A group's own keys (the desktop's group holds its board beside them).
struct CiGroupOwn {
  std::string project;
  std::string pane;
  std::vector<CiOwner> owners;
  bool stale = false;
  std::string limitedUntil;
  std::string machine;
  std::string detail;
  std::string upstreamOf;
  std::string remote;
};

// The window that follows a job's log (POST /api/actions/open).
struct CiOpened {
  std::string session;
  int64_t window = 0;
  std::string name;
};

// The body of POST /api/actions/open, /rerun and /cancel: the pane and, when
// given, the checkout at `root` or the upstream `remote` of it; the job whose
// log a window follows (`run`, `job`), or the run to rerun or cancel (`id`)
// and whether only its failed jobs run again. The share reads it loosely: a
// value of another type reads as none, a run of 0 is then refused.
struct CiAsk {
  std::string pane;
  int64_t run = 0;
  int64_t job = 0;
  std::optional<std::string> root;  // the desktop names a group's root even when empty
  std::string remote;
  int64_t id = 0;
  bool failed = false;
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

template <>
struct base::records::Decl<base::wire::CiWorkflow> {
  using R = base::wire::CiWorkflow;
  static constexpr std::string_view name = "Workflow";
  static constexpr auto fields =
      std::tuple_cat(base::wire::ci_workflow_fields(&R::file, &R::name, &R::runners),
                     base::wire::ci_workflow_run_fields(&R::run));
};

template <>
struct base::records::Decl<base::wire::CiBoard> {
  using R = base::wire::CiBoard;
  static constexpr std::string_view name = "Board";
  static constexpr auto fields =
      base::wire::ci_board_fields(&R::state, &R::provider, &R::repo, &R::host, &R::root, &R::branch,
                                  &R::sha, &R::pushed, &R::url, &R::polledAt, &R::workflows);
};

template <>
struct base::records::Decl<base::wire::CiBoardMore> {
  using R = base::wire::CiBoardMore;
  static constexpr std::string_view name = "BoardMore";
  static constexpr auto fields =
      base::wire::ci_board_more_fields(&R::detail, &R::remote, &R::upstreamOf);
};

template <>
struct base::records::Decl<base::wire::CiOwner> {
  using R = base::wire::CiOwner;
  static constexpr std::string_view name = "Owner";
  static constexpr auto fields = base::wire::ci_owner_fields(&R::name, &R::pane, &R::how);
};

template <>
struct base::records::Decl<base::wire::CiSkipped> {
  using R = base::wire::CiSkipped;
  static constexpr std::string_view name = "Skipped";
  static constexpr auto fields = base::wire::ci_skipped_fields(&R::name, &R::pane, &R::why);
};

template <>
struct base::records::Decl<base::wire::CiGroupOwn> {
  using R = base::wire::CiGroupOwn;
  static constexpr std::string_view name = "Group";
  static constexpr auto fields =
      base::wire::ci_group_fields(&R::project, &R::pane, &R::owners, &R::stale, &R::limitedUntil,
                                  &R::machine, &R::detail, &R::upstreamOf, &R::remote);
};

template <>
struct base::records::Decl<base::wire::CiOpened> {
  using R = base::wire::CiOpened;
  static constexpr std::string_view name = "Opened";
  static constexpr auto fields =
      std::tuple{defaulted("session", &R::session), defaulted("window", &R::window),
                 defaulted("name", &R::name)};
};

template <>
struct base::records::Decl<base::wire::CiAsk> {
  using R = base::wire::CiAsk;
  static constexpr std::string_view name = "CiAsk";
  static constexpr auto fields = std::tuple{
      defaulted("pane", &R::pane),     defaulted("run", &R::run),        defaulted("job", &R::job),
      omit_empty("root", &R::root),    omit_empty("remote", &R::remote), omit_empty("id", &R::id),
      omit_empty("failed", &R::failed)};
};

template <>
struct base::records::Decl<base::wire::CiRunAnswer> {
  using R = base::wire::CiRunAnswer;
  static constexpr std::string_view name = "CiRunAnswer";
  static constexpr auto fields = base::wire::ci_run_answer_fields(&R::repo, &R::run);
};
