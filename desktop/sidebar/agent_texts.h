// The agents tree's pure rules: fold keys and group defaults, the group
// summaries, subagent splits and clocks, team members, session activity
// and questions, the agent tooltip and the adoption note. Each works on its
// inputs alone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/records/agents.h"
#include "desktop/sidebar/orders.h"

namespace desktop::sidebar {

enum class GroupKind { Workers, Teammates, Subagents };
// "workers", "mates", "subs".
std::string_view group_word(GroupKind kind);
// "<machine>/<session>/<id>/<word>[-done]": the machine part is this
// machine's slug ("local" while it is unknown) or the other machine's slug.
std::string fold_group_key(const MachineTarget& m, const std::optional<std::string>& this_slug,
                           std::string_view session, std::string_view id, GroupKind kind,
                           bool done);
// A fold map value wins over the group's default.
bool group_expanded(const std::unordered_map<std::string, bool>& folds, const std::string& key,
                    bool fallback);

// "Workers · 1 working, 2 done", or "Workers · 3" (the total) when every
// count is 0.
std::string group_summary(std::string_view title,
                          const std::vector<std::pair<size_t, std::string_view>>& counts,
                          size_t total);

// Active (not "done") items in their order; done ones newest first by their
// end (else start), then by start.
std::pair<std::vector<records::SubagentItem>, std::vector<records::SubagentItem>> split_subagents(
    const std::vector<records::SubagentItem>& items);
// "4:07", "1:02:09"; empty without a start (below 1).
std::string subagent_elapsed_text(const records::SubagentItem& item, int64_t now_ms);
// "Explore: look around" (the type, "subagent" when empty).
std::string subagent_type_text(const records::SubagentItem& item);
std::string subagent_label(const records::SubagentItem& item);
// The row's hover text: the label, then where the subagent runs.
std::string subagent_tooltip(const records::SubagentItem& item);
// The row's left padding at its depth (g the level indent).
float subagent_row_padding(float g, unsigned depth, bool nested);
// Whether any subagent of any agent runs.
bool any_subagent_running(const std::vector<records::AgentPane>& agents);

// A teammate of a lead: its own pane, or a roster name without one.
struct RosterMember {
  std::string lead_pane;
  std::string name;
  std::string state;
  friend bool operator==(const RosterMember&, const RosterMember&) = default;
};
using TeamMember = std::variant<records::AgentPane, RosterMember>;
// Empty unless `lead` leads a team: its live teammates by session, window
// and pane, then the roster names no live teammate carries.
std::vector<TeamMember> team_members_of_lead(const records::AgentPane& lead,
                                             const std::vector<records::AgentPane>& agents);
// The same from some of the list (in its order): those that may name the
// lead; the others are passed over as above.
std::vector<TeamMember> team_members_of_lead(const records::AgentPane& lead,
                                             const std::vector<const records::AgentPane*>& agents);
bool team_member_ended(const TeamMember& m);
std::string team_member_label(const TeamMember& m);
std::string team_member_state(const TeamMember& m);
// "working, no prompt": its dot pulses.
bool team_member_pulses(const TeamMember& m);

// One kind of agent in a session.
struct AgentTally {
  std::string agent;
  std::string icon;
  uint32_t count = 0;
  friend bool operator==(const AgentTally&, const AgentTally&) = default;
};
// Per session, by count (larger first), then agent bytewise.
std::unordered_map<std::string, std::vector<AgentTally>> tally_by_key(
    const std::vector<records::AgentPane>& agents);
// The prompt's first non-blank of title, question, tool and kind, trimmed,
// at most 80 characters; "a question" when all are blank.
std::string question_text(const records::Prompt& prompt);
// The windows whose agent asks, with its question.
using QuestionMap = std::map<std::pair<std::string, int64_t>, std::string>;
QuestionMap open_questions(const std::vector<records::AgentPane>& agents);
// "A window waits for your answer", "{} windows wait for your answer".
std::string session_question_text(size_t windows);

// What a session's named agents do.
struct SessionActivity {
  uint32_t working = 0;
  uint32_t asking = 0;
  uint32_t subagents = 0;
  std::optional<std::string> headline;
  bool any() const { return working + asking + subagents > 0; }
  friend bool operator==(const SessionActivity&, const SessionActivity&) = default;
};
SessionActivity session_activity(const std::vector<records::AgentPane>* agents,
                                 std::string_view session);
// The parts of the session line, in order: "1 asking", "2 working",
// "1 subagent"; the headline apart.
std::vector<std::string> session_activity_parts(const SessionActivity& a);
// The title from its first letter or digit, trimmed.
std::string headline_of(std::string_view title);

// "Role: …", "Brief:\n…" (when answered) and the extra line, one a line.
std::string agent_tooltip_text(std::string_view role, std::string_view brief,
                               std::string_view brief_state, std::string_view extra);

// Why a party was not told of an adoption; none when it was (or will be).
std::optional<std::string> refusal_reason_text(
    const std::optional<std::map<std::string, std::string>>& told, const std::string& key);
std::string adoption_note_text(const std::optional<std::map<std::string, std::string>>& told,
                               const std::string& coordinator_key,
                               const std::string& coordinator_name, const std::string& worker_key,
                               const std::string& worker_name);

// The vault folder of a session (or a window of it) relative to the vault
// root, by the index's `dirs`; none when the index lacks it, the empty text
// when it lies outside the root.
using VaultDirs = std::map<std::string, std::map<std::string, std::string>>;
std::optional<std::string> session_vault_path(std::string_view root, const VaultDirs& dirs,
                                              std::string_view session,
                                              std::optional<std::string_view> window);

}  // namespace desktop::sidebar
