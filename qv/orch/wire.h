// What two machines' shares say to each other about workers, and the
// adoption reply, as field tables: one declaration for the side that
// writes and the side that reads.
#pragma once

#include "base/record.h"
#include "base/wire/orch_workers.h"
#include "qv/orch/adopter.h"
#include "qv/orch/hosting.h"
#include "qv/orch/panes.h"

template <>
struct base::records::Decl<qv::orch::TeamInfo> {
  using R = qv::orch::TeamInfo;
  // Each key's member, by name.
  struct Names {
    static constexpr auto run = &R::Run;
    static constexpr auto members = &R::Members;
  };
  static constexpr auto fields = base::wire::orch_team_fields<Names>();
};

// What a machine answers of a worker it hosts; the asking machine reads
// its answers with the same table.
template <>
struct base::records::Decl<qv::orch::RemoteWorker> {
  using R = qv::orch::RemoteWorker;
  // Each key's member, by name.
  struct Names {
    static constexpr auto id = &R::ID;
    static constexpr auto name = &R::Name;
    static constexpr auto run = &R::Run;
    static constexpr auto parent = &R::Parent;
    static constexpr auto agent = &R::Agent;
    static constexpr auto window = &R::Window;
    static constexpr auto key = &R::Key;
    static constexpr auto stage = &R::Stage;
    static constexpr auto error = &R::Error;
    static constexpr auto state = &R::State;
    static constexpr auto since = &R::Since;
    static constexpr auto done = &R::Done;
    static constexpr auto outcome = &R::Outcome;
    static constexpr auto stopReason = &R::StopReason;
    static constexpr auto stopWhy = &R::StopWhy;
    static constexpr auto resetsAt = &R::ResetsAt;
    static constexpr auto summary = &R::Summary;
    static constexpr auto sent = &R::Sent;
    static constexpr auto task = &R::Task;
    static constexpr auto branch = &R::Branch;
    static constexpr auto exited = &R::Exited;
    static constexpr auto team = &R::Team;
    static constexpr auto about = &R::About;
    static constexpr auto brief = &R::Brief;
    static constexpr auto briefState = &R::BriefState;
    static constexpr auto briefAt = &R::BriefAt;
  };
  static constexpr auto fields = base::wire::orch_worker_fields<Names>();
};

namespace qv::orch {
// The adoption reply's fields over the result's members.
struct AdoptResultNames {
  using R = AdoptResult;
  static constexpr auto run = &R::Run;
  static constexpr auto parent = &R::Parent;
  static constexpr auto child = &R::Child;
  static constexpr auto name = &R::Name;
  static constexpr auto told = &R::Told;
  static constexpr auto team = &R::Team;
  static constexpr auto members = &R::Members;
  static constexpr auto state = &R::State;
  static constexpr auto since = &R::Since;
  static constexpr auto lastAsked = &R::LastAsked;
  static constexpr auto cwd = &R::Cwd;
  static constexpr auto branch = &R::Branch;
  static constexpr auto briefState = &R::BriefState;
  static constexpr auto key = &R::Key;
  static constexpr auto was = &R::Was;
  static constexpr auto about = &R::About;
};
}  // namespace qv::orch

// The adoption and release reply after its "ok"; "told" is null when
// nobody was told.
template <>
struct base::records::Decl<qv::orch::AdoptResult> {
  static constexpr auto fields =
      base::wire::orch_adopted_share_fields<qv::orch::AdoptResultNames>();
};
