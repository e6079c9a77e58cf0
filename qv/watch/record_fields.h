// The field tables of the watcher's records: the ones served at /api/agents
// (records.h) and the ones of the pane state file (persist.h). Each key is
// named once, for writing and for reading. Included only where records are
// read or written.
#pragma once

#include <nlohmann/json.hpp>
#include <tuple>

#include "base/record.h"
#include "qv/watch/persist.h"
#include "qv/watch/records.h"

namespace base::records {

template <>
struct Decl<qv::watch::Turn> {
  using R = qv::watch::Turn;
  static constexpr auto fields =
      std::tuple{defaulted("startedAt", &R::startedAt), defaulted("durationMs", &R::durationMs)};
};

template <>
struct Decl<qv::watch::SubagentItem> {
  using R = qv::watch::SubagentItem;
  static constexpr auto fields = std::tuple{defaulted("id", &R::id),
                                            defaulted("type", &R::type),
                                            defaulted("description", &R::description),
                                            defaulted("state", &R::state),
                                            defaulted("startedAt", &R::startedAt),
                                            defaulted("endedAt", &R::endedAt)};
};

template <>
struct Decl<qv::watch::Subagents> {
  using R = qv::watch::Subagents;
  static constexpr auto fields =
      std::tuple{defaulted("running", &R::running), defaulted("done", &R::done),
                 defaulted("lost", &R::lost), defaulted("items", &R::items)};
};

template <>
struct Decl<qv::watch::Teammate> {
  using R = qv::watch::Teammate;
  static constexpr auto fields =
      std::tuple{defaulted("name", &R::name), defaulted("state", &R::state)};
};

template <>
struct Decl<qv::watch::Team> {
  using R = qv::watch::Team;
  static constexpr auto fields = std::tuple{
      defaulted("name", &R::name), defaulted("role", &R::role), defaulted("member", &R::member),
      defaulted("leadPane", &R::leadPane), defaulted("ended", &R::ended)};
};

template <>
struct Decl<qv::watch::OrchTeam> {
  using R = qv::watch::OrchTeam;
  static constexpr auto fields =
      std::tuple{defaulted("run", &R::Run), defaulted("members", &R::Members)};
};

template <>
struct Decl<qv::watch::Orch> {
  using R = qv::watch::Orch;
  static constexpr auto fields = std::tuple{defaulted("run", &R::Run),
                                            defaulted("role", &R::Role),
                                            omit_empty("parent", &R::Parent),
                                            omit_empty("name", &R::Name),
                                            omit_empty("task", &R::Task),
                                            omit_empty("done", &R::Done),
                                            omit_empty("summary", &R::Summary),
                                            omit_empty("worktree", &R::Worktree),
                                            omit_empty("fan", &R::Fan),
                                            omit_empty("inRun", &R::InRun),
                                            omit_empty("team", &R::Team),
                                            omit_empty("adopted", &R::Adopted),
                                            omit_empty("about", &R::About),
                                            omit_empty("brief", &R::Brief),
                                            omit_empty("briefState", &R::BriefState),
                                            omit_empty("briefAt", &R::BriefAt)};
};

// A pane's fields up to "source"; its status report and orchestration tags
// follow (model.cpp).
template <>
struct Decl<qv::watch::Pane> {
  using R = qv::watch::Pane;
  static constexpr auto fields = std::tuple{defaulted("id", &R::id),
                                            defaulted("session", &R::session),
                                            defaulted("window", &R::window),
                                            defaulted("windowName", &R::windowName),
                                            defaulted("pane", &R::pane),
                                            defaulted("agent", &R::agent),
                                            defaulted("command", &R::command),
                                            omit_empty("icon", &R::icon),
                                            defaulted("title", &R::title),
                                            defaulted("state", &R::state),
                                            defaulted("phase", &R::phase),
                                            defaulted("since", &R::since),
                                            omit_empty("submitted", &R::submitted),
                                            defaulted("turn", &R::turn),
                                            defaulted("lastTurnMs", &R::lastTurnMs),
                                            defaulted("subagents", &R::subagents),
                                            defaulted("teammates", &R::teammates),
                                            omit_empty("team", &R::team),
                                            defaulted("prompt", &R::prompt),
                                            defaulted("source", &R::source)};
};

template <>
struct Decl<qv::watch::SubagentCount> {
  using R = qv::watch::SubagentCount;
  static constexpr auto fields =
      std::tuple{defaulted("running", &R::running), defaulted("done", &R::done)};
};

template <>
struct Decl<qv::watch::SessionSummary> {
  using R = qv::watch::SessionSummary;
  static constexpr auto fields =
      std::tuple{omit_empty("name", &R::name),          defaulted("state", &R::state),
                 defaulted("working", &R::working),     defaulted("waiting", &R::waiting),
                 defaulted("delegated", &R::delegated), defaulted("phase", &R::phase),
                 defaulted("done", &R::done),           defaulted("error", &R::error),
                 defaulted("idle", &R::idle),           defaulted("subagents", &R::subagents),
                 defaulted("since", &R::since),         defaulted("teamEnded", &R::teamEnded)};
};

// The snapshot's fields between its version ("v") and its panes, which
// carry more than their table (model.cpp).
template <>
struct Decl<qv::watch::Snapshot> {
  using R = qv::watch::Snapshot;
  static constexpr auto fields = std::tuple{defaulted("seq", &R::seq),
                                            defaulted("at", &R::at),
                                            defaulted("hooks", &R::hooks),
                                            omit_empty("hookState", &R::hookState),
                                            omit_empty("hookSets", &R::hookSets),
                                            defaulted("sessions", &R::sessions)};
};

template <>
struct Decl<qv::watch::SavedRun> {
  using R = qv::watch::SavedRun;
  static constexpr auto fields =
      std::tuple{defaulted("seen", &R::seen), omit_empty("inTool", &R::inTool),
                 omit_empty("heard", &R::heard)};
};

template <>
struct Decl<qv::watch::SavedSpawn> {
  using R = qv::watch::SavedSpawn;
  static constexpr auto fields =
      std::tuple{omit_empty("toolUseId", &R::toolUseId), omit_empty("type", &R::type),
                 omit_empty("desc", &R::desc), omit_empty("ref", &R::ref), defaulted("at", &R::at)};
};

template <>
struct Decl<qv::watch::SavedPane> {
  using R = qv::watch::SavedPane;
  static constexpr auto fields = std::tuple{defaulted("id", &R::id),
                                            omit_empty("tty", &R::tty),
                                            omit_empty("command", &R::command),
                                            defaulted("agent", &R::agent),
                                            omit_empty("fromHook", &R::fromHook),
                                            omit_empty("resumeId", &R::resumeId),
                                            defaulted("state", &R::state),
                                            defaulted("since", &R::since),
                                            omit_empty("source", &R::source),
                                            omit_empty("turnStart", &R::turnStart),
                                            omit_empty("lastTurnMs", &R::lastTurnMs),
                                            omit_empty("delegated", &R::delegated),
                                            omit_empty("delegatedSent", &R::delegatedSent),
                                            omit_empty("turnLost", &R::turnLost),
                                            defaulted("done", &R::done),
                                            defaulted("lost", &R::lost),
                                            omit_empty("items", &R::items),
                                            omit_empty("running", &R::running),
                                            omit_empty("lostIds", &R::lostIds),
                                            omit_empty("spawns", &R::spawns),
                                            omit_empty("teammates", &R::teammates)};
};

// The state file's fields between its version ("v") and its panes.
template <>
struct Decl<qv::watch::SavedFile> {
  using R = qv::watch::SavedFile;
  static constexpr auto fields =
      std::tuple{defaulted("socket", &R::socket), defaulted("savedAt", &R::savedAt)};
};

}  // namespace base::records
