// The orders several lists sort with (font families, documents, notes,
// machines, agent rows, graph nodes), the graph's edge filter, and the
// small selections views make over their records. Orders are strict "comes
// before" tests for stable sorts; texts compare by their UTF-8 bytes (a
// prefix first) unless lower-cased; a key a map lacks sorts last.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "desktop/core/views/worker_tree.h"
#include "desktop/records/agents.h"
#include "desktop/records/graph.h"

namespace desktop::core {

bool case_insensitive_order(std::string_view a, std::string_view b);
// This machine (no name) first, then by name.
bool machine_order(const std::optional<std::string>& a, const std::optional<std::string>& b);

// A row of an agents chart: the share it came from (machine name, none for
// this machine, and session) and its pane.
struct ShareKey {
  std::optional<std::string> machine;
  std::string session;
  friend bool operator==(const ShareKey&, const ShareKey&) = default;
};
struct AgentRow {
  ShareKey share;
  const records::AgentPane* pane = nullptr;
};
// Rows of `reference` first, then by machine, session, window and pane id.
bool agent_row_order(const ShareKey& reference, const AgentRow& a, const AgentRow& b);

// By the rank the map holds; a key without one after every ranked key.
bool rank_map_order(const std::unordered_map<std::string, uint32_t>& rank, const std::string& a,
                    const std::string& b);
// By label (none as empty), then name.
bool label_then_name_order(const std::optional<std::string>& label_a, std::string_view name_a,
                           const std::optional<std::string>& label_b, std::string_view name_b);
// By lower-cased name, then the larger number first.
bool name_then_newer_order(std::string_view name_a, int64_t n_a, std::string_view name_b,
                           int64_t n_b);

// The edges whose two ends are each in one of the sets, in order.
std::vector<records::GraphEdge> edges_between_known_nodes(
    const std::vector<records::GraphEdge>& edges, const std::unordered_set<std::string>& first,
    const std::unordered_set<std::string>& second);

// Whether a pane on `pane_machine` showing `pane_session` shows that session.
bool pane_shows_session(const AgentMachine& pane_machine, std::string_view pane_session,
                        const AgentMachine& machine, std::string_view session);
// Adds the name when the map's entry for (machine, name) counts more than 0.
using CountedNames = std::map<std::pair<std::string, std::string>, uint32_t>;
std::string counted_key_part(const AgentMachine& m);
void collect_counted_names(const AgentMachine& machine, const std::string& name,
                           const CountedNames& counts, std::set<std::string>& out);

// The ids of blocks whose kind is exactly "tool_call".
struct KindedBlock {
  std::string kind;
  std::string id;
};
std::unordered_set<std::string> collect_tool_call_ids(
    const std::vector<std::vector<KindedBlock>>& messages);
// Every session and window name of a machine, paired with an empty machine key.
std::set<std::pair<std::string, std::string>> collect_known_session_keys(
    const std::vector<std::string>& sessions, const std::vector<std::string>& windows);
// The (machine key, session name) pairs of a window's machine entries: an
// entry without data adds nothing; the others add their machine's qv
// session names (local shells are not listed) where `keep` takes the pair.
// `taken` holds pairs already drawn from a partly read entry.
struct MachineSessions {
  std::string machine_key;
  std::optional<std::vector<std::string>> sessions;  // none: no data yet
};
std::set<std::pair<std::string, std::string>> filter_machine_sessions(
    const std::vector<MachineSessions>& entries,
    std::set<std::pair<std::string, std::string>> taken,
    const std::function<bool(const std::pair<std::string, std::string>&)>& keep);
// The key texts of the agent chart's entries.
std::set<std::string> collect_chart_keys(const std::vector<std::string>& entry_keys);
// The entry matching the key: no first field, the same target (both none, or
// both equal). Walks on from `at` (the current entry first), leaving `at`
// after the match.
struct MemberEntry {
  std::optional<std::string> first;
  std::optional<std::pair<std::string, std::string>> target;
};
bool has_untargeted_member(const std::optional<MemberEntry>& current,
                           const std::vector<MemberEntry>& entries, size_t& at,
                           const std::optional<std::pair<std::string, std::string>>& key);

}  // namespace desktop::core
