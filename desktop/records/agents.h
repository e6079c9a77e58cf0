// The coding agents in the share's panes (GET /api/agents): the reply keeps
// its `panes` list; every other key of the share's snapshot is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/list_bound.h"
#include "desktop/records/record.h"

namespace desktop::records {

struct AgentTurn {
  int64_t startedAt = 0;  // epoch ms
  friend bool operator==(const AgentTurn&, const AgentTurn&) = default;
};

template <>
struct Decl<AgentTurn> {
  static constexpr std::string_view name = "AgentTurn";
  static constexpr auto fields = record_fields(defaulted("startedAt", &AgentTurn::startedAt));
};

struct PromptOption {
  std::string label;
  std::string description;
  bool input = false;  // choosing it asks for typed text
  friend bool operator==(const PromptOption&, const PromptOption&) = default;
};

template <>
struct Decl<PromptOption> {
  static constexpr std::string_view name = "PromptOption";
  static constexpr auto fields = record_fields(defaulted("label", &PromptOption::label),
                                               defaulted("description", &PromptOption::description),
                                               defaulted("input", &PromptOption::input));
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
  std::vector<Json> questions;  // kept as the share sent them
  friend bool operator==(const Prompt&, const Prompt&) = default;
};

template <>
struct Decl<Prompt> {
  static constexpr std::string_view name = "Prompt";
  static constexpr auto fields =
      record_fields(required("id", &Prompt::id), defaulted("kind", &Prompt::kind),
                    defaulted("title", &Prompt::title), defaulted("question", &Prompt::question),
                    defaulted("detail", &Prompt::detail), defaulted("options", &Prompt::options),
                    defaulted("allowText", &Prompt::allowText), defaulted("tool", &Prompt::tool),
                    defaulted("questions", &Prompt::questions));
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

template <>
struct Decl<PaneOrch> {
  static constexpr std::string_view name = "PaneOrch";
  static constexpr auto fields = record_fields(
      defaulted("run", &PaneOrch::run), defaulted("role", &PaneOrch::role),
      defaulted("parent", &PaneOrch::parent), defaulted("name", &PaneOrch::name),
      defaulted("done", &PaneOrch::done), defaulted("worktree", &PaneOrch::worktree),
      defaulted("adopted", &PaneOrch::adopted), defaulted("about", &PaneOrch::about),
      defaulted("brief", &PaneOrch::brief), defaulted("briefState", &PaneOrch::briefState),
      defaulted("briefAt", &PaneOrch::briefAt));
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

template <>
struct Decl<SubagentItem> {
  static constexpr std::string_view name = "SubagentItem";
  static constexpr auto fields = record_fields(
      defaulted("id", &SubagentItem::id), defaulted("type", &SubagentItem::type),
      defaulted("description", &SubagentItem::description),
      defaulted("state", &SubagentItem::state), defaulted("startedAt", &SubagentItem::startedAt),
      optional_defaulted("endedAt", &SubagentItem::endedAt));
};

struct Subagents {
  uint32_t running = 0;
  uint32_t done = 0;
  uint32_t lost = 0;
  std::vector<SubagentItem> items;
  friend bool operator==(const Subagents&, const Subagents&) = default;
};

template <>
struct Decl<Subagents> {
  static constexpr std::string_view name = "Subagents";
  static constexpr auto fields =
      record_fields(defaulted("running", &Subagents::running), defaulted("done", &Subagents::done),
                    defaulted("lost", &Subagents::lost), defaulted("items", &Subagents::items));
};

struct PaneTeam {
  std::string name;
  std::string role;  // "lead" or "teammate"
  std::string member;
  std::string leadPane;
  bool ended = false;
  friend bool operator==(const PaneTeam&, const PaneTeam&) = default;
};

template <>
struct Decl<PaneTeam> {
  static constexpr std::string_view name = "PaneTeam";
  static constexpr auto fields = record_fields(
      defaulted("name", &PaneTeam::name), defaulted("role", &PaneTeam::role),
      defaulted("member", &PaneTeam::member), defaulted("leadPane", &PaneTeam::leadPane),
      defaulted("ended", &PaneTeam::ended));
};

struct Teammate {
  std::string name;
  std::string state;  // "working" or "idle"
  friend bool operator==(const Teammate&, const Teammate&) = default;
};

template <>
struct Decl<Teammate> {
  static constexpr std::string_view name = "Teammate";
  static constexpr auto fields =
      record_fields(defaulted("name", &Teammate::name), defaulted("state", &Teammate::state));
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

template <>
struct Decl<AgentPane> {
  static constexpr std::string_view name = "AgentPane";
  static constexpr auto fields = record_fields(
      defaulted("id", &AgentPane::id), defaulted("session", &AgentPane::session),
      defaulted("state", &AgentPane::state), defaulted("window", &AgentPane::window),
      defaulted("pane", &AgentPane::pane), defaulted("agent", &AgentPane::agent),
      defaulted("icon", &AgentPane::icon), defaulted("title", &AgentPane::title),
      defaulted("since", &AgentPane::since), optional_defaulted("turn", &AgentPane::turn),
      optional_defaulted("lastTurnMs", &AgentPane::lastTurnMs),
      optional_defaulted("prompt", &AgentPane::prompt),
      optional_defaulted("orch", &AgentPane::orch),
      optional_defaulted("subagents", &AgentPane::subagents),
      optional_defaulted("team", &AgentPane::team),
      optional_defaulted("teammates", &AgentPane::teammates));
};

template <>
struct ListBound<AgentPane> {
  static constexpr size_t max = kRunningListMax;
};

struct Agents {
  std::vector<AgentPane> panes;
};

template <>
struct Decl<Agents> {
  static constexpr std::string_view name = "Agents";
  static constexpr auto fields = record_fields(defaulted("panes", &Agents::panes));
};

inline size_t match_agent_pane_key(std::string_view key) {
  return match_key<AgentPane>(key);
}
inline size_t match_pane_orch_key(std::string_view key) {
  return match_key<PaneOrch>(key);
}
inline size_t match_prompt_key(std::string_view key) {
  return match_key<Prompt>(key);
}

}  // namespace desktop::records
