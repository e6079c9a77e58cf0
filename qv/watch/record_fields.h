// The field tables of the watcher's records: the ones served at /api/agents
// (records.h) with their prompts, status reports and graphs, and the pane
// state file (persist.h). Each key is named once, for writing and for
// reading: the agents route's in base/wire/agents.h, which the desktop
// reads too; the decision gate's record is base/wire/prompts.h's. Included
// only where records are read or written.
#pragma once

#include <nlohmann/json.hpp>
#include <tuple>

#include "base/record.h"
#include "base/wire/agents.h"
#include "base/wire/prompts.h"
#include "qv/watch/ask.h"
#include "qv/watch/gates.h"
#include "qv/watch/graph.h"
#include "qv/watch/osc.h"
#include "qv/watch/persist.h"
#include "qv/watch/prompt.h"
#include "qv/watch/prompts.h"
#include "qv/watch/records.h"
#include "qv/watch/teams.h"
#include "qv/watch/watcher.h"

// The watcher's members that the agents route's tables bind
// (base/wire/agents.h): the share spells them capitalised.
namespace qv::watch::wire {

struct OrchTeamNames {
  using R = OrchTeam;
  static constexpr auto run = &R::Run;
  static constexpr auto members = &R::Members;
};

struct OrchNames {
  using R = Orch;
  static constexpr auto run = &R::Run;
  static constexpr auto role = &R::Role;
  static constexpr auto parent = &R::Parent;
  static constexpr auto name = &R::Name;
  static constexpr auto task = &R::Task;
  static constexpr auto done = &R::Done;
  static constexpr auto summary = &R::Summary;
  static constexpr auto worktree = &R::Worktree;
  static constexpr auto fan = &R::Fan;
  static constexpr auto inRun = &R::InRun;
  static constexpr auto team = &R::Team;
  static constexpr auto adopted = &R::Adopted;
  static constexpr auto about = &R::About;
  static constexpr auto brief = &R::Brief;
  static constexpr auto briefState = &R::BriefState;
  static constexpr auto briefAt = &R::BriefAt;
};

struct OptionNames {
  using R = Option;
  static constexpr auto label = &R::Label;
  static constexpr auto description = &R::Description;
  static constexpr auto keys = &R::Keys;
  static constexpr auto input = &R::Input;
};

// The node's "team" is its agent team's name; an orchestration team is
// written in its place when the node has one (graph.cpp).
struct GraphNodeNames {
  using R = GraphNode;
  static constexpr auto id = &R::ID;
  static constexpr auto kind = &R::Kind;
  static constexpr auto agent = &R::Agent;
  static constexpr auto label = &R::Label;
  static constexpr auto detail = &R::Detail;
  static constexpr auto state = &R::State;
  static constexpr auto since = &R::Since;
  static constexpr auto window = &R::Window;
  static constexpr auto windowName = &R::WindowName;
  static constexpr auto pane = &R::Pane;
  static constexpr auto role = &R::Role;
  static constexpr auto team = &R::Team;
  static constexpr auto parent = &R::Parent;
  static constexpr auto startedAt = &R::StartedAt;
  static constexpr auto endedAt = &R::EndedAt;
  static constexpr auto run = &R::Run;
  static constexpr auto done = &R::Done;
  static constexpr auto summary = &R::Summary;
  static constexpr auto worktree = &R::Worktree;
  static constexpr auto fan = &R::Fan;
  static constexpr auto session = &R::Session;
  static constexpr auto adopted = &R::Adopted;
  static constexpr auto about = &R::About;
  static constexpr auto brief = &R::Brief;
  static constexpr auto briefState = &R::BriefState;
  static constexpr auto briefAt = &R::BriefAt;
};

struct ReportNames {
  using R = Report;
  static constexpr auto state = &R::State;
  static constexpr auto kind = &R::Kind;
  static constexpr auto progress = &R::Progress;
  static constexpr auto app = &R::App;
  static constexpr auto title = &R::Title;
  static constexpr auto msg = &R::Msg;
  static constexpr auto at = &R::At;
};

}  // namespace qv::watch::wire

namespace base::records {

template <>
struct Decl<qv::watch::Turn> {
  using R = qv::watch::Turn;
  static constexpr auto fields =
      std::tuple_cat(base::wire::agent_turn_fields<R>(), base::wire::agent_turn_more_fields<R>());
};

template <>
struct Decl<qv::watch::SubagentItem> {
  static constexpr auto fields = base::wire::subagent_item_fields<qv::watch::SubagentItem>();
};

template <>
struct Decl<qv::watch::Subagents> {
  static constexpr auto fields = base::wire::subagents_fields<qv::watch::Subagents>();
};

template <>
struct Decl<qv::watch::Teammate> {
  static constexpr auto fields = base::wire::teammate_fields<qv::watch::Teammate>();
};

template <>
struct Decl<qv::watch::Team> {
  static constexpr auto fields = base::wire::pane_team_fields<qv::watch::Team>();
};

template <>
struct Decl<qv::watch::OrchTeam> {
  static constexpr auto fields = base::wire::team_lead_fields<qv::watch::wire::OrchTeamNames>();
};

template <>
struct Decl<qv::watch::Orch> {
  static constexpr auto fields = base::wire::pane_orch_share_fields<qv::watch::wire::OrchNames>();
};

// A pane's fields up to "source"; its status report and orchestration tags
// follow (model.cpp).
template <>
struct Decl<qv::watch::Pane> {
  static constexpr auto fields = base::wire::agent_pane_share_fields<qv::watch::Pane>();
};

template <>
struct Decl<qv::watch::SubagentCount> {
  static constexpr auto fields = base::wire::session_count_fields<qv::watch::SubagentCount>();
};

template <>
struct Decl<qv::watch::SessionSummary> {
  static constexpr auto fields = base::wire::session_summary_fields<qv::watch::SessionSummary>();
};

// The snapshot's fields between its version and its panes, which carry
// more than their table (model.cpp).
template <>
struct Decl<qv::watch::Snapshot> {
  static constexpr auto fields = base::wire::agents_snapshot_fields<qv::watch::Snapshot>();
};

// A Claude agent team's configuration (<folder>/teams/*/config.json) but its
// members, which are read one by one (teams.cpp).
template <>
struct Decl<qv::watch::TeamConfig> {
  using R = qv::watch::TeamConfig;
  static constexpr auto fields =
      std::tuple{defaulted("name", &R::Name), defaulted("leadSessionId", &R::LeadSessionID)};
};

template <>
struct Decl<qv::watch::TeamMember> {
  using R = qv::watch::TeamMember;
  static constexpr auto fields =
      std::tuple{defaulted("agentId", &R::AgentID), defaulted("name", &R::Name),
                 defaulted("agentType", &R::AgentType), defaulted("tmuxPaneId", &R::TmuxPaneID),
                 defaulted("backendType", &R::BackendType)};
};

// A Claude session file (<folder>/sessions/<pid>.json), read strictly.
template <>
struct Decl<qv::watch::ClaudeSessionFile> {
  using R = qv::watch::ClaudeSessionFile;
  static constexpr auto fields = std::tuple{
      defaulted("pid", &R::pid), defaulted("sessionId", &R::sessionId), defaulted("cwd", &R::cwd),
      defaulted("startedAt", &R::startedAt), defaulted("procStart", &R::procStart)};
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
struct Decl<qv::watch::SavedPrompt> {
  using R = qv::watch::SavedPrompt;
  static constexpr auto fields =
      std::tuple{defaulted("id", &R::id), omit_empty("fingerprint", &R::fingerprint),
                 defaulted("createdAt", &R::createdAt)};
};

template <>
struct Decl<qv::watch::SavedAsk> {
  using R = qv::watch::SavedAsk;
  static constexpr auto fields =
      std::tuple{defaulted("questions", &R::questions), defaulted("at", &R::at)};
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
                                            omit_empty("teammates", &R::teammates),
                                            omit_empty("prompt", &R::prompt),
                                            omit_empty("permTool", &R::permTool),
                                            omit_empty("permSummary", &R::permSummary),
                                            omit_empty("permAt", &R::permAt),
                                            omit_empty("ask", &R::ask)};
};

// The state file's fields between its version ("v") and its panes.
template <>
struct Decl<qv::watch::SavedFile> {
  using R = qv::watch::SavedFile;
  static constexpr auto fields =
      std::tuple{defaulted("socket", &R::socket), defaulted("savedAt", &R::savedAt)};
};

// A status report; written into nlohmann::json, whose keys dump sorted.
template <>
struct Decl<qv::watch::Report> {
  static constexpr auto fields = base::wire::status_report_fields<qv::watch::wire::ReportNames>();
};

template <>
struct Decl<qv::watch::Option> {
  static constexpr auto fields =
      base::wire::prompt_option_share_fields<qv::watch::wire::OptionNames>();
};

template <>
struct Decl<qv::watch::AskOption> {
  using R = qv::watch::AskOption;
  static constexpr auto fields =
      std::tuple{defaulted("label", &R::label), omit_empty("description", &R::description)};
};

template <>
struct Decl<qv::watch::AskQuestion> {
  using R = qv::watch::AskQuestion;
  static constexpr auto fields =
      std::tuple{omit_empty("header", &R::header), defaulted("question", &R::question),
                 defaulted("options", &R::options), defaulted("multiSelect", &R::multiSelect)};
};

template <>
struct Decl<qv::watch::AskAnswer> {
  using R = qv::watch::AskAnswer;
  static constexpr auto fields =
      std::tuple{defaulted("options", &R::options), omit_empty("text", &R::text)};
};

template <>
struct Decl<qv::watch::Prompt> {
  static constexpr auto fields = base::wire::prompt_share_fields<qv::watch::Prompt>();
};

// A graph node's fields but "team", which is an object or a text
// (graph.cpp).
template <>
struct Decl<qv::watch::GraphNode> {
  static constexpr auto fields =
      base::wire::graph_node_share_fields<qv::watch::wire::GraphNodeNames>();
};

// A graph's fields between its version ("v") and its nodes.
template <>
struct Decl<qv::watch::Graph> {
  using R = qv::watch::Graph;
  static constexpr auto fields =
      std::tuple_cat(base::wire::graph_more_fields<R>(), base::wire::graph_session_fields<R>());
};

}  // namespace base::records
