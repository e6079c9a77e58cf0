// The share's JSON forms of the package's records, declared once.
#pragma once

#include "base/record.h"
#include "base/wire/ci.h"
#include "qv/actions/actions.h"

template <>
struct base::records::Decl<qv::actions::Repo> {
  using R = qv::actions::Repo;
  static constexpr auto fields = std::tuple{
      defaulted("host", &R::host), defaulted("owner", &R::owner), defaulted("name", &R::name)};
};

template <>
struct base::records::Decl<qv::actions::Workflow> {
  using R = qv::actions::Workflow;
  // Each key's member, by name.
  struct Names {
    static constexpr auto file = &R::File;
    static constexpr auto name = &R::Name;
    static constexpr auto runners = &R::Runners;
  };
  static constexpr auto fields = base::wire::ci_workflow_fields<Names>();
};

template <>
struct base::records::Decl<qv::actions::Where> {
  using R = qv::actions::Where;
  static constexpr auto fields = std::tuple{
      defaulted("state", &R::State), omit_empty("root", &R::Root), omit_empty("branch", &R::Branch),
      omit_empty("repo", &R::repo), omit_empty("detail", &R::Detail)};
};

namespace qv::actions {
struct RunNames {
  using R = Run;
  static constexpr auto id = &R::ID;
  static constexpr auto number = &R::Number;
  static constexpr auto attempt = &R::Attempt;
  static constexpr auto workflow = &R::Workflow;
  static constexpr auto title = &R::Title;
  static constexpr auto branch = &R::Branch;
  static constexpr auto sha = &R::Sha;
  static constexpr auto event = &R::Event;
  static constexpr auto status = &R::Status;
  static constexpr auto conclusion = &R::Conclusion;
  static constexpr auto createdAt = &R::CreatedAt;
  static constexpr auto startedAt = &R::StartedAt;
  static constexpr auto updatedAt = &R::UpdatedAt;
  static constexpr auto url = &R::URL;
};
}  // namespace qv::actions

template <>
struct base::records::Decl<qv::actions::Run> {
  static constexpr auto fields = base::wire::ci_run_share_fields<qv::actions::RunNames>();
};

template <>
struct base::records::Decl<qv::actions::Step> {
  using R = qv::actions::Step;
  static constexpr auto fields = std::tuple{
      defaulted("number", &R::Number),        defaulted("name", &R::Name),
      defaulted("status", &R::Status),        omit_empty("conclusion", &R::Conclusion),
      omit_empty("startedAt", &R::StartedAt), omit_empty("completedAt", &R::CompletedAt)};
};

template <>
struct base::records::Decl<qv::actions::StepNow> {
  using R = qv::actions::StepNow;
  // Each key's member, by name.
  struct Names {
    static constexpr auto number = &R::Number;
    static constexpr auto name = &R::Name;
    static constexpr auto of = &R::Of;
  };
  static constexpr auto fields = base::wire::ci_step_fields<Names>();
};

template <>
struct base::records::Decl<qv::actions::RunnerInfo> {
  using R = qv::actions::RunnerInfo;
  // Each key's member, by name.
  struct Names {
    static constexpr auto kind = &R::Kind;
    static constexpr auto name = &R::Name;
    static constexpr auto group = &R::Group;
    static constexpr auto labels = &R::Labels;
  };
  static constexpr auto fields = base::wire::ci_runner_fields<Names>();
};

namespace qv::actions {
struct JobNames {
  using R = Job;
  static constexpr auto id = &R::ID;
  static constexpr auto name = &R::Name;
  static constexpr auto status = &R::Status;
  static constexpr auto conclusion = &R::Conclusion;
  static constexpr auto startedAt = &R::StartedAt;
  static constexpr auto completedAt = &R::CompletedAt;
  static constexpr auto url = &R::URL;
  static constexpr auto steps = &R::Steps;
  static constexpr auto runner = &R::runner;
  static constexpr auto step = &R::step;
};
}  // namespace qv::actions

template <>
struct base::records::Decl<qv::actions::Job> {
  static constexpr auto fields = base::wire::ci_job_share_fields<qv::actions::JobNames>();
};

template <>
struct base::records::Decl<qv::actions::LogLine> {
  using R = qv::actions::LogLine;
  // Each key's member, by name.
  struct Names {
    static constexpr auto job = &R::Job;
    static constexpr auto step = &R::Step;
    static constexpr auto text = &R::Text;
  };
  static constexpr auto fields = base::wire::ci_log_line_fields<Names>();
};

// Written after its run's fields: null when they were not read.
template <>
struct base::records::Decl<qv::actions::BoardRun> {
  using R = qv::actions::BoardRun;
  static constexpr auto fields = base::wire::ci_run_jobs_fields<base::wire::CiRunJobsNamesOf<R>>();
};

// A board's workflow: the workflow's fields and its run's (board.cpp).
template <>
struct base::records::Value<qv::actions::BoardWorkflow> {
  template <class J>
  static J write(const qv::actions::BoardWorkflow& w) {
    return qv::actions::toJSON(w);
  }
};

template <>
struct base::records::Decl<qv::actions::Board> {
  using R = qv::actions::Board;
  static constexpr auto fields = base::wire::ci_board_share_fields<R>();
};

template <>
struct base::records::Decl<qv::actions::Owner> {
  using R = qv::actions::Owner;
  static constexpr auto fields = base::wire::ci_owner_fields<base::wire::CiOwnerNamesOf<R>>();
};

template <>
struct base::records::Decl<qv::actions::Skipped> {
  using R = qv::actions::Skipped;
  static constexpr auto fields = base::wire::ci_skipped_fields<base::wire::CiSkippedNamesOf<R>>();
};

template <>
struct base::records::Decl<qv::actions::BoardGroup> {
  using R = qv::actions::BoardGroup;
  static constexpr auto fields = base::wire::ci_group_share_fields<R>();
};

template <>
struct base::records::Decl<qv::actions::Boards> {
  using R = qv::actions::Boards;
  static constexpr auto fields = base::wire::ci_boards_fields<base::wire::CiBoardsNamesOf<R>>();
};
