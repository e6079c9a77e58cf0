// The agents route's records (GET /api/agents and its stream): a pane the
// watcher follows, with its turn, subagents, teammates, team, open prompt
// and orchestration tags. The desktop reads part of what the share writes:
// each record's fields that it reads (`..._fields`, in the desktop's order,
// which its array form keeps) and the ones only the share's other clients
// read (`..._more_fields`); the share writes both interleaved in its own
// order (`..._share_fields`). The records here are the desktop's; the share
// binds its own (qv/watch/record_fields.h), which hold more than they write.
//
// Where the share spells its members otherwise (capitalised), a table is
// declared over a binding: a struct that names, for each field, the member
// of `B::R` that holds it.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/fields.h"
#include "base/wire/route_row.h"

namespace base::wire {

// ---- the fields ----

template <class R>
constexpr auto agent_turn_fields() {
  return std::tuple{base::records::defaulted("startedAt", &R::startedAt)};
}
template <class R>
constexpr auto agent_turn_more_fields() {
  return std::tuple{base::records::defaulted("durationMs", &R::durationMs)};
}

template <class R>
constexpr auto subagent_item_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("id", &R::id),
                    defaulted("type", &R::type),
                    defaulted("description", &R::description),
                    defaulted("state", &R::state),
                    defaulted("startedAt", &R::startedAt),
                    defaulted("endedAt", &R::endedAt)};
}

template <class R>
constexpr auto subagents_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("running", &R::running), defaulted("done", &R::done),
                    defaulted("lost", &R::lost), defaulted("items", &R::items)};
}

template <class R>
constexpr auto teammate_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("name", &R::name), defaulted("state", &R::state)};
}

template <class R>
constexpr auto pane_team_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("name", &R::name), defaulted("role", &R::role),
                    defaulted("member", &R::member), defaulted("leadPane", &R::leadPane),
                    defaulted("ended", &R::ended)};
}

// An orchestration run's team that a pane leads, over a binding.
template <class B>
constexpr auto team_lead_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("run", B::run), defaulted("members", B::members)};
}

// Each of a pane's orchestration tags once, over a binding; the tables
// below list them in their orders.
template <class B>
struct PaneOrchField {
  static constexpr auto run() { return base::records::defaulted("run", B::run); }
  static constexpr auto role() { return base::records::defaulted("role", B::role); }
  static constexpr auto parent() { return base::records::omit_empty("parent", B::parent); }
  static constexpr auto name() { return base::records::omit_empty("name", B::name); }
  static constexpr auto task() { return base::records::omit_empty("task", B::task); }
  static constexpr auto done() { return base::records::omit_empty("done", B::done); }
  static constexpr auto summary() { return base::records::omit_empty("summary", B::summary); }
  static constexpr auto worktree() { return base::records::omit_empty("worktree", B::worktree); }
  static constexpr auto fan() { return base::records::omit_empty("fan", B::fan); }
  static constexpr auto inRun() { return base::records::omit_empty("inRun", B::inRun); }
  static constexpr auto team() { return base::records::omit_empty("team", B::team); }
  static constexpr auto adopted() { return base::records::omit_empty("adopted", B::adopted); }
  static constexpr auto about() { return base::records::omit_empty("about", B::about); }
  static constexpr auto brief() { return base::records::omit_empty("brief", B::brief); }
  static constexpr auto briefState() {
    return base::records::omit_empty("briefState", B::briefState);
  }
  static constexpr auto briefAt() { return base::records::omit_empty("briefAt", B::briefAt); }
};
template <class B>
constexpr auto pane_orch_fields() {
  using F = PaneOrchField<B>;
  return std::tuple{F::run(),   F::role(),       F::parent(),  F::name(),
                    F::done(),  F::worktree(),   F::adopted(), F::about(),
                    F::brief(), F::briefState(), F::briefAt()};
}
template <class B>
constexpr auto pane_orch_more_fields() {
  using F = PaneOrchField<B>;
  return std::tuple{F::task(), F::summary(), F::fan(), F::inRun(), F::team()};
}
template <class B>
constexpr auto pane_orch_share_fields() {
  using F = PaneOrchField<B>;
  return std::tuple{F::run(),   F::role(),  F::parent(),     F::name(),
                    F::task(),  F::done(),  F::summary(),    F::worktree(),
                    F::fan(),   F::inRun(), F::team(),       F::adopted(),
                    F::about(), F::brief(), F::briefState(), F::briefAt()};
}

// One option of a prompt, over a binding: its label and description, the
// keys that answer it (which the desktop does not read), and whether it
// asks for typed text.
template <class B>
constexpr auto prompt_option_head_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("label", B::label), omit_empty("description", B::description)};
}
template <class B>
constexpr auto prompt_option_more_fields() {
  return std::tuple{base::records::defaulted("keys", B::keys)};
}
template <class B>
constexpr auto prompt_option_input_fields() {
  return std::tuple{base::records::omit_empty("input", B::input)};
}
template <class B>
constexpr auto prompt_option_fields() {
  return std::tuple_cat(prompt_option_head_fields<B>(), prompt_option_input_fields<B>());
}
template <class B>
constexpr auto prompt_option_share_fields() {
  return std::tuple_cat(prompt_option_head_fields<B>(), prompt_option_more_fields<B>(),
                        prompt_option_input_fields<B>());
}

// A prompt: what it asks, when and of which agent (which the desktop does
// not read), and the tool and questions it came with.
template <class R>
constexpr auto prompt_head_fields() {
  using base::records::defaulted;
  using base::records::required;
  return std::tuple{required("id", &R::id),
                    defaulted("kind", &R::kind),
                    defaulted("title", &R::title),
                    defaulted("question", &R::question),
                    defaulted("detail", &R::detail),
                    defaulted("options", &R::options),
                    defaulted("allowText", &R::allowText)};
}
template <class R>
constexpr auto prompt_more_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("createdAt", &R::createdAt), defaulted("agent", &R::agent)};
}
template <class R>
constexpr auto prompt_tool_fields() {
  using base::records::omit_empty;
  return std::tuple{omit_empty("tool", &R::tool), omit_empty("questions", &R::questions)};
}
template <class R>
constexpr auto prompt_fields() {
  return std::tuple_cat(prompt_head_fields<R>(), prompt_tool_fields<R>());
}
template <class R>
constexpr auto prompt_share_fields() {
  return std::tuple_cat(prompt_head_fields<R>(), prompt_more_fields<R>(), prompt_tool_fields<R>());
}

// Each field of a watched pane once; the tables below list them in the
// desktop's order, the keys it does not read, and the share's order.
template <class R>
struct AgentPaneField {
  static constexpr auto id() { return base::records::defaulted("id", &R::id); }
  static constexpr auto session() { return base::records::defaulted("session", &R::session); }
  static constexpr auto window() { return base::records::defaulted("window", &R::window); }
  static constexpr auto windowName() {
    return base::records::defaulted("windowName", &R::windowName);
  }
  static constexpr auto pane() { return base::records::defaulted("pane", &R::pane); }
  static constexpr auto agent() { return base::records::defaulted("agent", &R::agent); }
  static constexpr auto command() { return base::records::defaulted("command", &R::command); }
  static constexpr auto icon() { return base::records::omit_empty("icon", &R::icon); }
  static constexpr auto title() { return base::records::defaulted("title", &R::title); }
  static constexpr auto state() { return base::records::defaulted("state", &R::state); }
  static constexpr auto phase() { return base::records::defaulted("phase", &R::phase); }
  static constexpr auto since() { return base::records::defaulted("since", &R::since); }
  static constexpr auto submitted() {
    return base::records::omit_empty("submitted", &R::submitted);
  }
  static constexpr auto turn() { return base::records::defaulted("turn", &R::turn); }
  static constexpr auto lastTurnMs() {
    return base::records::defaulted("lastTurnMs", &R::lastTurnMs);
  }
  static constexpr auto subagents() { return base::records::defaulted("subagents", &R::subagents); }
  static constexpr auto teammates() { return base::records::defaulted("teammates", &R::teammates); }
  static constexpr auto team() { return base::records::omit_empty("team", &R::team); }
  static constexpr auto prompt() { return base::records::defaulted("prompt", &R::prompt); }
  static constexpr auto source() { return base::records::defaulted("source", &R::source); }
  static constexpr auto orch() { return base::records::omit_empty("orch", &R::orch); }
};
template <class R>
constexpr auto agent_pane_fields() {
  using F = AgentPaneField<R>;
  return std::tuple{F::id(),    F::session(),   F::state(),      F::window(),
                    F::pane(),  F::agent(),     F::icon(),       F::title(),
                    F::since(), F::turn(),      F::lastTurnMs(), F::prompt(),
                    F::orch(),  F::subagents(), F::team(),       F::teammates()};
}
template <class R>
constexpr auto agent_pane_more_fields() {
  using F = AgentPaneField<R>;
  return std::tuple{F::windowName(), F::command(), F::phase(), F::submitted(), F::source()};
}
// The share then writes the pane's status report and last its tags
// (`agent_pane_orch_field`).
template <class R>
constexpr auto agent_pane_share_fields() {
  using F = AgentPaneField<R>;
  return std::tuple{F::id(),        F::session(), F::window(),     F::windowName(),
                    F::pane(),      F::agent(),   F::command(),    F::icon(),
                    F::title(),     F::state(),   F::phase(),      F::since(),
                    F::submitted(), F::turn(),    F::lastTurnMs(), F::subagents(),
                    F::teammates(), F::team(),    F::prompt(),     F::source()};
}
template <class R>
constexpr auto agent_pane_orch_field() {
  return std::tuple{AgentPaneField<R>::orch()};
}

// A pane's own status report, over a binding (the share's members are
// capitalised), and what the share writes after the pane's fields when the
// pane reported one: that it did, and the report (its keys in name order).
template <class B>
constexpr auto status_report_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("state", B::state),
                    omit_empty("kind", B::kind),
                    omit_empty("progress", B::progress),
                    omit_empty("app", B::app),
                    omit_empty("title", B::title),
                    omit_empty("msg", B::msg),
                    defaulted("at", B::at)};
}
template <class R>
constexpr auto pane_reported_fields() {
  using base::records::omit_empty;
  return std::tuple{omit_empty("reported", &R::reported), omit_empty("report", &R::report)};
}

// The reply's panes; the share writes its snapshot's other keys before them.
template <class R>
constexpr auto agents_fields() {
  return std::tuple{base::records::defaulted("panes", &R::panes)};
}

// A session's summary among the snapshot's "sessions": its most urgent
// state, how many of its panes are in each, its phase, its subagents
// running and done, since when it is in that state (epoch ms) and how many
// of its teams have ended.
template <class R>
constexpr auto session_count_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("running", &R::running), defaulted("done", &R::done)};
}
template <class R>
constexpr auto session_summary_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{omit_empty("name", &R::name),          defaulted("state", &R::state),
                    defaulted("working", &R::working),     defaulted("waiting", &R::waiting),
                    defaulted("delegated", &R::delegated), defaulted("phase", &R::phase),
                    defaulted("done", &R::done),           defaulted("error", &R::error),
                    defaulted("idle", &R::idle),           defaulted("subagents", &R::subagents),
                    defaulted("since", &R::since),         defaulted("teamEnded", &R::teamEnded)};
}

// The snapshot's sessions, as the command line and the terminal dashboard
// read them.
template <class R>
constexpr auto agent_sessions_fields() {
  return std::tuple{base::records::defaulted("sessions", &R::sessions)};
}

// The snapshot's version, which the share writes first, and its keys
// between it and its panes: its sequence, when it was taken (epoch ms),
// which agents' hooks are in, their states and sets only when it has them,
// and the sessions' summaries.
template <class R>
constexpr auto agents_version_fields() {
  return std::tuple{base::records::defaulted("v", &R::v)};
}
template <class R>
constexpr auto agents_snapshot_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple_cat(
      std::tuple{defaulted("seq", &R::seq), defaulted("at", &R::at), defaulted("hooks", &R::hooks),
                 omit_empty("hookState", &R::hookState), omit_empty("hookSets", &R::hookSets)},
      agent_sessions_fields<R>());
}

// ---- the desktop's records ----

struct AgentTurn {
  int64_t startedAt = 0;  // epoch ms
  friend bool operator==(const AgentTurn&, const AgentTurn&) = default;
};

// The turn's keys that the desktop does not read.
struct AgentTurnMore {
  int64_t durationMs = 0;
};

struct PromptOption {
  std::string label;
  std::string description;
  bool input = false;  // choosing it asks for typed text
  friend bool operator==(const PromptOption&, const PromptOption&) = default;
};

struct PromptOptionMore {
  std::vector<std::string> keys;
};

struct Prompt {
  std::string id;
  std::string kind;  // "permission", "plan", "confirm" or "question"
  std::string title;
  std::string question;
  std::string detail;
  std::vector<PromptOption> options;
  bool allowText = false;
  std::string tool;
  std::vector<nlohmann::ordered_json> questions;  // kept as the share sent them
  friend bool operator==(const Prompt&, const Prompt&) = default;
};

struct PromptMore {
  int64_t createdAt = 0;
  std::string agent;
};

struct PaneOrch {
  std::string run;
  std::string role;  // "coordinator" or "worker"
  std::string parent;
  std::string name;
  bool done = false;
  std::string worktree;
  bool adopted = false;
  std::string about;
  std::string brief;
  std::string briefState;
  int64_t briefAt = 0;  // Unix seconds
  friend bool operator==(const PaneOrch&, const PaneOrch&) = default;
};

// A run's team that a pane leads.
struct TeamLead {
  std::string run;
  uint32_t members = 0;
  friend bool operator==(const TeamLead&, const TeamLead&) = default;
};

struct PaneOrchMore {
  std::string task;
  std::string summary;
  std::string fan;
  std::string inRun;
  std::optional<TeamLead> team;
};

struct SubagentItem {
  std::string id;
  std::string type;
  std::string description;
  std::string state;  // "running", "done" or "lost"
  int64_t startedAt = 0;
  std::optional<int64_t> endedAt;
  friend bool operator==(const SubagentItem&, const SubagentItem&) = default;
};

struct Subagents {
  uint32_t running = 0;
  uint32_t done = 0;
  uint32_t lost = 0;
  std::vector<SubagentItem> items;
  friend bool operator==(const Subagents&, const Subagents&) = default;
};

struct PaneTeam {
  std::string name;
  std::string role;  // "lead" or "teammate"
  std::string member;
  std::string leadPane;
  bool ended = false;
  friend bool operator==(const PaneTeam&, const PaneTeam&) = default;
};

struct Teammate {
  std::string name;
  std::string state;  // "working" or "idle"
  friend bool operator==(const Teammate&, const Teammate&) = default;
};

struct AgentPane {
  std::string id;
  std::string session;
  std::string state;
  int64_t window = 0;
  int64_t pane = 0;
  std::string agent;
  std::string icon;
  std::string title;
  int64_t since = 0;  // epoch ms
  std::optional<AgentTurn> turn;
  std::optional<int64_t> lastTurnMs;
  std::optional<Prompt> prompt;
  std::optional<PaneOrch> orch;
  std::optional<Subagents> subagents;
  std::optional<PaneTeam> team;
  std::optional<std::vector<Teammate>> teammates;  // none differs from an empty list
  friend bool operator==(const AgentPane&, const AgentPane&) = default;
};

struct AgentPaneMore {
  std::string windowName;
  std::string command;
  std::string phase;
  int64_t submitted = 0;
  std::string source;
};

struct Agents {
  std::vector<AgentPane> panes;
};

// What the share writes after a pane's fields when it reported its status.
struct PaneReported {
  bool reported = false;
  nlohmann::ordered_json report;
};

struct SessionCount {
  int64_t running = 0;
  int64_t done = 0;
};

struct SessionSummary {
  std::string name;
  std::string state;
  int64_t working = 0;
  int64_t waiting = 0;
  int64_t delegated = 0;
  std::string phase;
  int64_t done = 0;
  int64_t error = 0;
  int64_t idle = 0;
  SessionCount subagents;
  int64_t since = 0;
  int64_t teamEnded = 0;
};

struct AgentSessions {
  std::vector<SessionSummary> sessions;
};

struct AgentsVersion {
  int64_t v = 1;
};

struct AgentsSnapshot {
  int64_t seq = 0;
  int64_t at = 0;
  std::map<std::string, bool> hooks;
  std::optional<std::map<std::string, std::string>> hookState;
  std::optional<nlohmann::ordered_json> hookSets;
  std::vector<SessionSummary> sessions;
};

// The bindings of the records above whose share spells its members otherwise.
struct TeamLeadNames {
  using R = TeamLead;
  static constexpr auto run = &R::run;
  static constexpr auto members = &R::members;
};

// The orchestration tags' binding of a record whose members are named as
// the keys are (the desktop's here, the terminal dashboard's).
template <class R>
struct PaneOrchNamesOf {
  static constexpr auto run = &R::run;
  static constexpr auto role = &R::role;
  static constexpr auto parent = &R::parent;
  static constexpr auto name = &R::name;
  static constexpr auto done = &R::done;
  static constexpr auto worktree = &R::worktree;
  static constexpr auto adopted = &R::adopted;
  static constexpr auto about = &R::about;
  static constexpr auto brief = &R::brief;
  static constexpr auto briefState = &R::briefState;
  static constexpr auto briefAt = &R::briefAt;
};
template <class R>
struct PaneOrchMoreNamesOf {
  static constexpr auto task = &R::task;
  static constexpr auto summary = &R::summary;
  static constexpr auto fan = &R::fan;
  static constexpr auto inRun = &R::inRun;
  static constexpr auto team = &R::team;
};
using PaneOrchNames = PaneOrchNamesOf<PaneOrch>;
using PaneOrchMoreNames = PaneOrchMoreNamesOf<PaneOrchMore>;

struct PromptOptionNames {
  using R = PromptOption;
  static constexpr auto label = &R::label;
  static constexpr auto description = &R::description;
  static constexpr auto input = &R::input;
};

struct PromptOptionMoreNames {
  static constexpr auto keys = &PromptOptionMore::keys;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::AgentTurn> {
  static constexpr std::string_view name = "AgentTurn";
  static constexpr auto fields = base::wire::agent_turn_fields<base::wire::AgentTurn>();
};
template <>
struct base::records::Decl<base::wire::AgentTurnMore> {
  static constexpr std::string_view name = "AgentTurnMore";
  static constexpr auto fields = base::wire::agent_turn_more_fields<base::wire::AgentTurnMore>();
};

template <>
struct base::records::Decl<base::wire::PromptOption> {
  static constexpr std::string_view name = "PromptOption";
  static constexpr auto fields = base::wire::prompt_option_fields<base::wire::PromptOptionNames>();
};
template <>
struct base::records::Decl<base::wire::PromptOptionMore> {
  static constexpr std::string_view name = "PromptOptionMore";
  static constexpr auto fields =
      base::wire::prompt_option_more_fields<base::wire::PromptOptionMoreNames>();
};

template <>
struct base::records::Decl<base::wire::Prompt> {
  static constexpr std::string_view name = "Prompt";
  static constexpr auto fields = base::wire::prompt_fields<base::wire::Prompt>();
};
template <>
struct base::records::Decl<base::wire::PromptMore> {
  static constexpr std::string_view name = "PromptMore";
  static constexpr auto fields = base::wire::prompt_more_fields<base::wire::PromptMore>();
};

template <>
struct base::records::Decl<base::wire::PaneOrch> {
  static constexpr std::string_view name = "PaneOrch";
  static constexpr auto fields = base::wire::pane_orch_fields<base::wire::PaneOrchNames>();
};
template <>
struct base::records::Decl<base::wire::PaneOrchMore> {
  static constexpr std::string_view name = "PaneOrchMore";
  static constexpr auto fields = base::wire::pane_orch_more_fields<base::wire::PaneOrchMoreNames>();
};

template <>
struct base::records::Decl<base::wire::TeamLead> {
  static constexpr std::string_view name = "TeamLead";
  static constexpr auto fields = base::wire::team_lead_fields<base::wire::TeamLeadNames>();
};

template <>
struct base::records::Decl<base::wire::SubagentItem> {
  static constexpr std::string_view name = "SubagentItem";
  static constexpr auto fields = base::wire::subagent_item_fields<base::wire::SubagentItem>();
};

template <>
struct base::records::Decl<base::wire::Subagents> {
  static constexpr std::string_view name = "Subagents";
  static constexpr auto fields = base::wire::subagents_fields<base::wire::Subagents>();
};

template <>
struct base::records::Decl<base::wire::PaneTeam> {
  static constexpr std::string_view name = "PaneTeam";
  static constexpr auto fields = base::wire::pane_team_fields<base::wire::PaneTeam>();
};

template <>
struct base::records::Decl<base::wire::Teammate> {
  static constexpr std::string_view name = "Teammate";
  static constexpr auto fields = base::wire::teammate_fields<base::wire::Teammate>();
};

template <>
struct base::records::Decl<base::wire::AgentPane> {
  static constexpr std::string_view name = "AgentPane";
  static constexpr auto fields = base::wire::agent_pane_fields<base::wire::AgentPane>();
};
template <>
struct base::records::Decl<base::wire::AgentPaneMore> {
  static constexpr std::string_view name = "AgentPaneMore";
  static constexpr auto fields = base::wire::agent_pane_more_fields<base::wire::AgentPaneMore>();
};

template <>
struct base::records::Decl<base::wire::Agents> {
  static constexpr std::string_view name = "Agents";
  static constexpr auto fields = base::wire::agents_fields<base::wire::Agents>();
};

template <>
struct base::records::Decl<base::wire::PaneReported> {
  static constexpr std::string_view name = "PaneReported";
  static constexpr auto fields = base::wire::pane_reported_fields<base::wire::PaneReported>();
};

template <>
struct base::records::Decl<base::wire::SessionCount> {
  static constexpr std::string_view name = "SessionCount";
  static constexpr auto fields = base::wire::session_count_fields<base::wire::SessionCount>();
};

template <>
struct base::records::Decl<base::wire::SessionSummary> {
  static constexpr std::string_view name = "SessionSummary";
  static constexpr auto fields = base::wire::session_summary_fields<base::wire::SessionSummary>();
};

template <>
struct base::records::Decl<base::wire::AgentSessions> {
  static constexpr std::string_view name = "AgentSessions";
  static constexpr auto fields = base::wire::agent_sessions_fields<base::wire::AgentSessions>();
};

template <>
struct base::records::Decl<base::wire::AgentsVersion> {
  static constexpr std::string_view name = "AgentsVersion";
  static constexpr auto fields = base::wire::agents_version_fields<base::wire::AgentsVersion>();
};

template <>
struct base::records::Decl<base::wire::AgentsSnapshot> {
  static constexpr std::string_view name = "AgentsSnapshot";
  static constexpr auto fields = base::wire::agents_snapshot_fields<base::wire::AgentsSnapshot>();
};

// The routes. The stream is a websocket; a hook's body is the agent's own,
// read by the watcher's reader.
namespace base::wire::routes {
inline constexpr Route<NoAsk, std::tuple<AgentsVersion, AgentsSnapshot, Agents>> agents{
    "GET", "/api/agents", "agents"};
inline constexpr Route<NoAsk, NoAnswer> agents_stream{"GET", "/api/agents/stream", "agents"};
inline constexpr Route<NoAsk, NoAnswer> hook{"POST", "/api/hook", "agents"};
}  // namespace base::wire::routes
