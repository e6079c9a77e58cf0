// The CI routes' records (GET /api/actions/run, and inside the boards): a
// run, its jobs, a job's runner and the step it is at; and the fields of the
// runs' list (GET /api/actions), which only the share writes. The records
// here are the desktop's: what it reads, in its order (its array form keeps
// it). The share keeps records of its own, spelled its way (qv/actions), and
// binds their members to the same fields in its written order
// (`..._share_fields`, qv/actions/records.h) with the keys only it writes
// beside them (`..._more_fields`); each field function takes a binding whose
// members are named for the keys (`...NamesOf<R>` for a record spelled as the
// keys are), so that a member is bound to its key by name.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/error.h"
#include "base/wire/fields.h"
#include "base/wire/route_row.h"

namespace base::wire {

template <class B>
constexpr auto ci_runner_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("kind", B::kind), defaulted("name", B::name),
                    defaulted("group", B::group), defaulted("labels", B::labels)};
}
template <class R>
struct CiRunnerNamesOf {
  static constexpr auto kind = &R::kind;
  static constexpr auto name = &R::name;
  static constexpr auto group = &R::group;
  static constexpr auto labels = &R::labels;
};

template <class B>
constexpr auto ci_step_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("number", B::number), defaulted("name", B::name),
                    defaulted("of", B::of)};
}
template <class R>
struct CiStepNamesOf {
  static constexpr auto number = &R::number;
  static constexpr auto name = &R::name;
  static constexpr auto of = &R::of;
};

// A job, each field once over a binding: the desktop's, and its steps,
// which the share writes before the runner.
template <class B>
struct CiJobField {
  static constexpr auto id() { return base::records::defaulted("id", B::id); }
  static constexpr auto name() { return base::records::defaulted("name", B::name); }
  static constexpr auto status() { return base::records::defaulted("status", B::status); }
  static constexpr auto conclusion() {
    return base::records::omit_empty("conclusion", B::conclusion);
  }
  static constexpr auto startedAt() { return base::records::omit_empty("startedAt", B::startedAt); }
  static constexpr auto completedAt() {
    return base::records::omit_empty("completedAt", B::completedAt);
  }
  static constexpr auto url() { return base::records::omit_empty("url", B::url); }
  static constexpr auto runner() { return base::records::defaulted("runner", B::runner); }
  static constexpr auto step() { return optional_omit_empty("step", B::step); }
  static constexpr auto steps() { return base::records::defaulted("steps", B::steps); }
};
template <class B>
constexpr auto ci_job_fields() {
  using F = CiJobField<B>;
  return std::tuple{F::id(),          F::name(), F::status(), F::conclusion(), F::startedAt(),
                    F::completedAt(), F::url(),  F::runner(), F::step()};
}
template <class B>
constexpr auto ci_job_share_fields() {
  using F = CiJobField<B>;
  return std::tuple{F::id(),          F::name(), F::status(), F::conclusion(), F::startedAt(),
                    F::completedAt(), F::url(),  F::steps(),  F::runner(),     F::step()};
}
template <class R>
struct CiJobNamesOf {
  static constexpr auto id = &R::id;
  static constexpr auto name = &R::name;
  static constexpr auto status = &R::status;
  static constexpr auto conclusion = &R::conclusion;
  static constexpr auto startedAt = &R::startedAt;
  static constexpr auto completedAt = &R::completedAt;
  static constexpr auto url = &R::url;
  static constexpr auto runner = &R::runner;
  static constexpr auto step = &R::step;
};

// A run's fields, each once over a binding: its own, which the desktop
// reads, and its workflow, which the share writes after the attempt; its
// jobs follow them when they were read.
template <class B>
struct CiRunField {
  static constexpr auto id() { return base::records::defaulted("id", B::id); }
  static constexpr auto number() { return base::records::omit_empty("number", B::number); }
  static constexpr auto attempt() { return base::records::omit_empty("attempt", B::attempt); }
  static constexpr auto event() { return base::records::omit_empty("event", B::event); }
  static constexpr auto status() { return base::records::defaulted("status", B::status); }
  static constexpr auto conclusion() {
    return base::records::omit_empty("conclusion", B::conclusion);
  }
  static constexpr auto branch() { return base::records::omit_empty("branch", B::branch); }
  static constexpr auto sha() { return base::records::omit_empty("sha", B::sha); }
  static constexpr auto title() { return base::records::defaulted("title", B::title); }
  static constexpr auto createdAt() { return base::records::omit_empty("createdAt", B::createdAt); }
  static constexpr auto startedAt() { return base::records::omit_empty("startedAt", B::startedAt); }
  static constexpr auto updatedAt() { return base::records::omit_empty("updatedAt", B::updatedAt); }
  static constexpr auto url() { return base::records::omit_empty("url", B::url); }
  static constexpr auto workflow() { return base::records::defaulted("workflow", B::workflow); }
};
template <class B>
constexpr auto ci_run_fields() {
  using F = CiRunField<B>;
  return std::tuple{F::id(),         F::number(),    F::attempt(), F::event(), F::status(),
                    F::conclusion(), F::branch(),    F::sha(),     F::title(), F::createdAt(),
                    F::startedAt(),  F::updatedAt(), F::url()};
}
template <class B>
constexpr auto ci_run_jobs_fields() {
  return std::tuple{base::records::optional_defaulted("jobs", B::jobs)};
}
template <class R>
struct CiRunJobsNamesOf {
  static constexpr auto jobs = &R::jobs;
};
template <class B>
constexpr auto ci_run_share_fields() {
  using F = CiRunField<B>;
  return std::tuple{F::id(),        F::number(),    F::attempt(),   F::workflow(), F::title(),
                    F::branch(),    F::sha(),       F::event(),     F::status(),   F::conclusion(),
                    F::createdAt(), F::startedAt(), F::updatedAt(), F::url()};
}
template <class R>
struct CiRunNamesOf {
  static constexpr auto id = &R::id;
  static constexpr auto number = &R::number;
  static constexpr auto attempt = &R::attempt;
  static constexpr auto event = &R::event;
  static constexpr auto status = &R::status;
  static constexpr auto conclusion = &R::conclusion;
  static constexpr auto branch = &R::branch;
  static constexpr auto sha = &R::sha;
  static constexpr auto title = &R::title;
  static constexpr auto createdAt = &R::createdAt;
  static constexpr auto startedAt = &R::startedAt;
  static constexpr auto updatedAt = &R::updatedAt;
  static constexpr auto url = &R::url;
};
template <class R>
struct CiRunAllNamesOf : CiRunNamesOf<R> {
  static constexpr auto workflow = &R::workflow;
};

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
template <class B>
constexpr auto ci_workflow_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("file", B::file), defaulted("name", B::name),
                    defaulted("runners", B::runners)};
}
template <class R>
struct CiWorkflowNamesOf {
  static constexpr auto file = &R::file;
  static constexpr auto name = &R::name;
  static constexpr auto runners = &R::runners;
};
template <class B>
constexpr auto ci_workflow_run_fields() {
  return std::tuple{base::records::optional_defaulted("run", B::run)};
}
template <class R>
struct CiWorkflowRunNamesOf {
  static constexpr auto run = &R::run;
};

// A checkout's board and its place on the boards, each field once over any
// record with these members.
template <class R>
struct CiBoardField {
  static constexpr auto state() { return base::records::defaulted("state", &R::state); }
  static constexpr auto provider() { return base::records::defaulted("provider", &R::provider); }
  static constexpr auto repo() { return base::records::omit_empty("repo", &R::repo); }
  static constexpr auto host() { return base::records::omit_empty("host", &R::host); }
  static constexpr auto root() { return base::records::omit_empty("root", &R::root); }
  static constexpr auto branch() { return base::records::omit_empty("branch", &R::branch); }
  static constexpr auto sha() { return base::records::omit_empty("sha", &R::sha); }
  static constexpr auto pushed() { return base::records::defaulted("pushed", &R::pushed); }
  static constexpr auto url() { return base::records::omit_empty("url", &R::url); }
  static constexpr auto polledAt() { return base::records::omit_empty("polledAt", &R::polledAt); }
  static constexpr auto workflows() {
    return base::records::omit_empty("workflows", &R::workflows);
  }
  static constexpr auto detail() { return base::records::omit_empty("detail", &R::detail); }
  static constexpr auto remote() { return base::records::omit_empty("remote", &R::remote); }
  static constexpr auto upstreamOf() {
    return base::records::omit_empty("upstreamOf", &R::upstreamOf);
  }
  static constexpr auto project() { return base::records::defaulted("project", &R::project); }
  static constexpr auto pane() { return base::records::omit_empty("pane", &R::pane); }
  static constexpr auto owners() { return base::records::defaulted("owners", &R::owners); }
  static constexpr auto stale() { return base::records::defaulted("stale", &R::stale); }
  static constexpr auto limitedUntil() {
    return base::records::omit_empty("limitedUntil", &R::limitedUntil);
  }
  static constexpr auto machine() { return base::records::omit_empty("machine", &R::machine); }
};

// One checkout's board (GET /api/actions/board): what the desktop reads, in
// its order, and the keys only the share's other clients read; the share
// writes them interleaved in its order.
template <class R>
constexpr auto ci_board_fields() {
  using F = CiBoardField<R>;
  return std::tuple{F::state(), F::provider(), F::repo(), F::host(),     F::root(),     F::branch(),
                    F::sha(),   F::pushed(),   F::url(),  F::polledAt(), F::workflows()};
}
template <class R>
constexpr auto ci_board_more_fields() {
  using F = CiBoardField<R>;
  return std::tuple{F::detail(), F::remote(), F::upstreamOf()};
}
template <class R>
constexpr auto ci_board_share_fields() {
  using F = CiBoardField<R>;
  return std::tuple{F::state(),    F::provider(), F::repo(),       F::host(),     F::root(),
                    F::branch(),   F::sha(),      F::pushed(),     F::url(),      F::detail(),
                    F::polledAt(), F::remote(),   F::upstreamOf(), F::workflows()};
}

// The panes that own a checkout, and a pane left off the boards and why.
template <class B>
constexpr auto ci_owner_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("name", B::name), defaulted("pane", B::pane),
                    defaulted("how", B::how)};
}
template <class R>
struct CiOwnerNamesOf {
  static constexpr auto name = &R::name;
  static constexpr auto pane = &R::pane;
  static constexpr auto how = &R::how;
};
template <class B>
constexpr auto ci_skipped_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("name", B::name), defaulted("pane", B::pane),
                    defaulted("why", B::why)};
}
template <class R>
struct CiSkippedNamesOf {
  static constexpr auto name = &R::name;
  static constexpr auto pane = &R::pane;
  static constexpr auto why = &R::why;
};

// One checkout on the boards (GET /api/actions/boards): its own keys, which
// stand beside a board's at the same level. The share writes the two
// interleaved in its order, the provider and whether it was pushed only when
// it has them.
template <class R>
constexpr auto ci_group_fields() {
  using F = CiBoardField<R>;
  return std::tuple{F::project(), F::pane(),   F::owners(),     F::stale(), F::limitedUntil(),
                    F::machine(), F::detail(), F::upstreamOf(), F::remote()};
}
template <class R>
constexpr auto ci_group_share_fields() {
  using F = CiBoardField<R>;
  return std::tuple{F::project(), F::state(),        omit_when_empty(F::provider()),
                    F::repo(),    F::host(),         F::root(),
                    F::branch(),  F::sha(),          omit_when_empty(F::pushed()),
                    F::url(),     F::pane(),         F::machine(),
                    F::detail(),  F::owners(),       F::polledAt(),
                    F::stale(),   F::limitedUntil(), F::upstreamOf(),
                    F::remote(),  F::workflows()};
}

// The boards of a pane's checkouts.
template <class B>
constexpr auto ci_boards_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("pane", B::pane), defaulted("polledAt", B::polledAt),
                    defaulted("groups", B::groups), defaulted("skipped", B::skipped)};
}
template <class R>
struct CiBoardsNamesOf {
  static constexpr auto pane = &R::pane;
  static constexpr auto polledAt = &R::polledAt;
  static constexpr auto groups = &R::groups;
  static constexpr auto skipped = &R::skipped;
};

// A run's failed log (GET /api/actions/log): its lines, each with its job
// and step, and whether it was cut.
template <class B>
constexpr auto ci_log_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("id", B::id), defaulted("lines", B::lines),
                    defaulted("truncated", B::truncated)};
}
template <class R>
struct CiLogNamesOf {
  static constexpr auto id = &R::id;
  static constexpr auto lines = &R::lines;
  static constexpr auto truncated = &R::truncated;
};
template <class B>
constexpr auto ci_log_line_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("job", B::job), defaulted("step", B::step),
                    defaulted("text", B::text)};
}

// A run with its jobs (GET /api/actions/run): the repository and the run.
template <class B>
constexpr auto ci_run_answer_fields() {
  using base::records::defaulted;
  using base::records::required;
  return std::tuple{defaulted("repo", B::repo), required("run", B::run)};
}
template <class R>
struct CiRunAnswerNamesOf {
  static constexpr auto repo = &R::repo;
  static constexpr auto run = &R::run;
};

// The CI routes' refusal: its text and, where it says more, the state.
template <class B>
constexpr auto ci_refusal_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("error", B::error), omit_empty("state", B::state)};
}
template <class R>
struct CiRefusalNamesOf {
  static constexpr auto error = &R::error;
  static constexpr auto state = &R::state;
};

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
  static constexpr auto fields = base::wire::ci_runner_fields<base::wire::CiRunnerNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::CiStep> {
  using R = base::wire::CiStep;
  static constexpr std::string_view name = "Step";
  static constexpr auto fields = base::wire::ci_step_fields<base::wire::CiStepNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::CiJob> {
  using R = base::wire::CiJob;
  static constexpr std::string_view name = "Job";
  static constexpr auto fields = base::wire::ci_job_fields<base::wire::CiJobNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::CiRun> {
  using R = base::wire::CiRun;
  static constexpr std::string_view name = "Run";
  static constexpr auto fields =
      std::tuple_cat(base::wire::ci_run_fields<base::wire::CiRunNamesOf<R>>(),
                     base::wire::ci_run_jobs_fields<base::wire::CiRunJobsNamesOf<R>>());
};

template <>
struct base::records::Decl<base::wire::CiWorkflow> {
  using R = base::wire::CiWorkflow;
  static constexpr std::string_view name = "Workflow";
  static constexpr auto fields =
      std::tuple_cat(base::wire::ci_workflow_fields<base::wire::CiWorkflowNamesOf<R>>(),
                     base::wire::ci_workflow_run_fields<base::wire::CiWorkflowRunNamesOf<R>>());
};

template <>
struct base::records::Decl<base::wire::CiBoard> {
  using R = base::wire::CiBoard;
  static constexpr std::string_view name = "Board";
  static constexpr auto fields = base::wire::ci_board_fields<R>();
};

template <>
struct base::records::Decl<base::wire::CiBoardMore> {
  using R = base::wire::CiBoardMore;
  static constexpr std::string_view name = "BoardMore";
  static constexpr auto fields = base::wire::ci_board_more_fields<R>();
};

template <>
struct base::records::Decl<base::wire::CiOwner> {
  using R = base::wire::CiOwner;
  static constexpr std::string_view name = "Owner";
  static constexpr auto fields = base::wire::ci_owner_fields<base::wire::CiOwnerNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::CiSkipped> {
  using R = base::wire::CiSkipped;
  static constexpr std::string_view name = "Skipped";
  static constexpr auto fields = base::wire::ci_skipped_fields<base::wire::CiSkippedNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::CiGroupOwn> {
  using R = base::wire::CiGroupOwn;
  static constexpr std::string_view name = "Group";
  static constexpr auto fields = base::wire::ci_group_fields<R>();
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
  static constexpr auto fields =
      base::wire::ci_run_answer_fields<base::wire::CiRunAnswerNamesOf<R>>();
};

// The routes. The runs' list and a failed log are not typed here.
namespace base::wire::routes {
inline constexpr Route<NoAsk, NoAnswer> actions{"GET", "/api/actions", "ci"};
inline constexpr Route<NoAsk, CiBoard> actions_board{"GET", "/api/actions/board", "ci"};
inline constexpr Route<NoAsk, NoAnswer> actions_boards{"GET", "/api/actions/boards", "ci"};
inline constexpr Route<NoAsk, CiRunAnswer> actions_run{"GET", "/api/actions/run", "ci"};
inline constexpr Route<NoAsk, NoAnswer> actions_log{"GET", "/api/actions/log", "ci"};
inline constexpr Route<CiAsk, CiOpened> actions_open{"POST", "/api/actions/open", "ci"};
inline constexpr Route<CiAsk, OkAnswer> actions_rerun{"POST", "/api/actions/rerun", "ci"};
inline constexpr Route<CiAsk, OkAnswer> actions_cancel{"POST", "/api/actions/cancel", "ci"};
}  // namespace base::wire::routes
