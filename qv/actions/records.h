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
  static constexpr auto fields = std::tuple{
      defaulted("file", &R::File), defaulted("name", &R::Name), defaulted("runners", &R::Runners)};
};

template <>
struct base::records::Decl<qv::actions::Where> {
  using R = qv::actions::Where;
  static constexpr auto fields = std::tuple{
      defaulted("state", &R::State), omit_empty("root", &R::Root), omit_empty("branch", &R::Branch),
      omit_empty("repo", &R::repo), omit_empty("detail", &R::Detail)};
};

template <>
struct base::records::Decl<qv::actions::Run> {
  using R = qv::actions::Run;
  static constexpr auto fields = base::wire::ci_run_share_fields(
      &R::ID, &R::Number, &R::Attempt, &R::Workflow, &R::Title, &R::Branch, &R::Sha, &R::Event,
      &R::Status, &R::Conclusion, &R::CreatedAt, &R::StartedAt, &R::UpdatedAt, &R::URL);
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
  static constexpr auto fields = base::wire::ci_step_fields(&R::Number, &R::Name, &R::Of);
};

template <>
struct base::records::Decl<qv::actions::RunnerInfo> {
  using R = qv::actions::RunnerInfo;
  static constexpr auto fields =
      base::wire::ci_runner_fields(&R::Kind, &R::Name, &R::Group, &R::Labels);
};

template <>
struct base::records::Decl<qv::actions::Job> {
  using R = qv::actions::Job;
  static constexpr auto fields =
      base::wire::ci_job_share_fields(&R::ID, &R::Name, &R::Status, &R::Conclusion, &R::StartedAt,
                                      &R::CompletedAt, &R::URL, &R::Steps, &R::runner, &R::step);
};

template <>
struct base::records::Decl<qv::actions::LogLine> {
  using R = qv::actions::LogLine;
  static constexpr auto fields = std::tuple{defaulted("job", &R::Job), defaulted("step", &R::Step),
                                            defaulted("text", &R::Text)};
};

// Written after its run's fields: null when they were not read.
template <>
struct base::records::Decl<qv::actions::BoardRun> {
  using R = qv::actions::BoardRun;
  static constexpr auto fields = base::wire::ci_run_jobs_fields(&R::jobs);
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
  static constexpr auto fields = std::tuple{defaulted("state", &R::state),
                                            defaulted("provider", &R::provider),
                                            omit_empty("repo", &R::repo),
                                            omit_empty("host", &R::host),
                                            omit_empty("root", &R::root),
                                            omit_empty("branch", &R::branch),
                                            omit_empty("sha", &R::sha),
                                            defaulted("pushed", &R::pushed),
                                            omit_empty("url", &R::url),
                                            omit_empty("detail", &R::detail),
                                            omit_empty("polledAt", &R::polledAt),
                                            omit_empty("remote", &R::remote),
                                            omit_empty("upstreamOf", &R::upstreamOf),
                                            omit_empty("workflows", &R::workflows)};
};

template <>
struct base::records::Decl<qv::actions::Owner> {
  using R = qv::actions::Owner;
  static constexpr auto fields = std::tuple{defaulted("name", &R::name),
                                            defaulted("pane", &R::pane), defaulted("how", &R::how)};
};

template <>
struct base::records::Decl<qv::actions::Skipped> {
  using R = qv::actions::Skipped;
  static constexpr auto fields = std::tuple{defaulted("name", &R::name),
                                            defaulted("pane", &R::pane), defaulted("why", &R::why)};
};

template <>
struct base::records::Decl<qv::actions::BoardGroup> {
  using R = qv::actions::BoardGroup;
  static constexpr auto fields = std::tuple{defaulted("project", &R::project),
                                            defaulted("state", &R::state),
                                            omit_empty("provider", &R::provider),
                                            omit_empty("repo", &R::repo),
                                            omit_empty("host", &R::host),
                                            omit_empty("root", &R::root),
                                            omit_empty("branch", &R::branch),
                                            omit_empty("sha", &R::sha),
                                            omit_empty("pushed", &R::pushed),
                                            omit_empty("url", &R::url),
                                            omit_empty("pane", &R::pane),
                                            omit_empty("machine", &R::machine),
                                            omit_empty("detail", &R::detail),
                                            defaulted("owners", &R::owners),
                                            omit_empty("polledAt", &R::polledAt),
                                            defaulted("stale", &R::stale),
                                            omit_empty("limitedUntil", &R::limitedUntil),
                                            omit_empty("upstreamOf", &R::upstreamOf),
                                            omit_empty("remote", &R::remote),
                                            omit_empty("workflows", &R::workflows)};
};

template <>
struct base::records::Decl<qv::actions::Boards> {
  using R = qv::actions::Boards;
  static constexpr auto fields =
      std::tuple{defaulted("pane", &R::pane), defaulted("polledAt", &R::polledAt),
                 defaulted("groups", &R::groups), defaulted("skipped", &R::skipped)};
};
