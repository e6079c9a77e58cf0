// What two machines' shares say to each other about workers, and the
// adoption reply, as field tables: one declaration for the side that
// writes and the side that reads.
#pragma once

#include "base/record.h"
#include "qv/orch/adopter.h"
#include "qv/orch/hosting.h"
#include "qv/orch/panes.h"

template <>
struct base::records::Decl<qv::orch::TeamInfo> {
  using R = qv::orch::TeamInfo;
  static constexpr auto fields =
      std::tuple{defaulted("run", &R::Run), defaulted("members", &R::Members)};
};

// What a machine answers of a worker it hosts; the asking machine reads
// its answers with the same table.
template <>
struct base::records::Decl<qv::orch::RemoteWorker> {
  using R = qv::orch::RemoteWorker;
  static constexpr auto fields = std::tuple{
      defaulted("id", &R::ID),
      defaulted("name", &R::Name),
      defaulted("run", &R::Run),
      defaulted("parent", &R::Parent),
      defaulted("agent", &R::Agent),
      defaulted("window", &R::Window),
      omit_empty("key", &R::Key),
      defaulted("stage", &R::Stage),
      omit_empty("error", &R::Error),
      defaulted("state", &R::State),
      defaulted("since", &R::Since),
      defaulted("done", &R::Done),
      omit_empty("outcome", &R::Outcome),
      omit_empty("stopReason", &R::StopReason),
      omit_empty("stopWhy", &R::StopWhy),
      omit_empty("resetsAt", &R::ResetsAt),
      omit_empty("summary", &R::Summary),
      omit_empty("sent", &R::Sent),
      omit_empty("task", &R::Task),
      omit_empty("branch", &R::Branch),
      omit_empty("exited", &R::Exited),
      omit_empty("team", &R::Team),
      omit_empty("about", &R::About),
      omit_empty("brief", &R::Brief),
      omit_empty("briefState", &R::BriefState),
      omit_empty("briefAt", &R::BriefAt),
  };
};

// The adoption and release reply after its "ok"; "told" is null when
// nobody was told.
template <>
struct base::records::Decl<qv::orch::AdoptResult> {
  using R = qv::orch::AdoptResult;
  static constexpr auto fields = std::tuple{
      defaulted("run", &R::Run),
      defaulted("parent", &R::Parent),
      defaulted("child", &R::Child),
      defaulted("name", &R::Name),
      defaulted("told", &R::Told),
      omit_empty("team", &R::Team),
      omit_empty("members", &R::Members),
      omit_empty("state", &R::State),
      omit_empty("since", &R::Since),
      omit_empty("lastAsked", &R::LastAsked),
      omit_empty("cwd", &R::Cwd),
      omit_empty("branch", &R::Branch),
      omit_empty("briefState", &R::BriefState),
      omit_empty("key", &R::Key),
      omit_empty("was", &R::Was),
      defaulted("about", &R::About),
  };
};
