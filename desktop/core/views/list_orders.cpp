/*
 * Compares, filters and gathers the records that views list. The functions share no state: what
 * they need comes in as arguments, and most give back a fresh value. Two write through a reference
 * instead: collect_counted_names grows the caller's set, and has_untargeted_member moves the
 * caller's position forward between calls.
 */
#include "desktop/core/views/list_orders.h"

#include <tuple>

#include "desktop/records/unicode_case.h"

namespace desktop::core {

bool case_insensitive_order(std::string_view a, std::string_view b) {
  return records::unicode_lower(a) < records::unicode_lower(b);
}

bool machine_order(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // The mark in front keeps a present but empty name ("~") apart from no name (""), which sorts
  // before everything else. As both named keys start with the same mark, the names' own bytes
  // decide between them.
  auto key = [](const std::optional<std::string>& m) { return m ? "~" + *m : std::string(); };
  return key(a) < key(b);
}

// Both panes must be non-null whenever the rows tie on the reference test, because the rank reads
// through the pointers.
bool agent_row_order(const ShareKey& reference, const AgentRow& a, const AgentRow& b) {
  bool ra = a.share == reference, rb = b.share == reference;
  if (ra != rb) return ra;
  // The tuple borrows views of the rows' strings, so it must not outlive them. A missing machine
  // and an empty machine name rank alike here, though the equality test above tells them apart.
  auto rank = [](const AgentRow& r) {
    return std::tuple(r.share.machine ? std::string_view(*r.share.machine) : std::string_view(),
                      std::string_view(r.pane->session), r.pane->window,
                      std::string_view(r.pane->id));
  };
  return rank(a) < rank(b);
}

bool rank_map_order(const std::unordered_map<std::string, uint32_t>& rank, const std::string& a,
                    const std::string& b) {
  auto ia = rank.find(a), ib = rank.find(b);
  // Testing b first settles the case where both are missing: neither comes before the other, so a
  // stable sort leaves them in their given order.
  if (ib == rank.end()) return ia != rank.end();
  if (ia == rank.end()) return false;
  return ia->second < ib->second;
}

bool label_then_name_order(const std::optional<std::string>& label_a, std::string_view name_a,
                           const std::optional<std::string>& label_b, std::string_view name_b) {
  std::string_view la = label_a ? std::string_view(*label_a) : std::string_view();
  std::string_view lb = label_b ? std::string_view(*label_b) : std::string_view();
  // No label and an empty label count as equal, and then the name decides.
  if (la != lb) return la < lb;
  return name_a < name_b;
}

bool name_then_newer_order(std::string_view name_a, int64_t n_a, std::string_view name_b,
                           int64_t n_b) {
  std::string a = records::unicode_lower(name_a), b = records::unicode_lower(name_b);
  if (a != b) return a < b;
  return n_a > n_b;
}

std::vector<records::GraphEdge> edges_between_known_nodes(
    const std::vector<records::GraphEdge>& edges, const std::unordered_set<std::string>& first,
    const std::unordered_set<std::string>& second) {
  // The two ends may lie in different sets or in the same one.
  auto known = [&](const std::string& id) { return first.contains(id) || second.contains(id); };
  std::vector<records::GraphEdge> out;
  for (const auto& e : edges)
    if (known(e.from) && known(e.to)) out.push_back(e);
  return out;
}

bool pane_shows_session(const AgentMachine& pane_machine, std::string_view pane_session,
                        const AgentMachine& machine, std::string_view session) {
  return pane_machine == machine && pane_session == session;
}

// Remote machines that share a slug but not a name get separate keys: slug "box" with name "Box"
// gives "box", a newline, then "Box". The keys of a CountedNames map must be built with this
// function, or the lookup below misses them.
std::string counted_key_part(const AgentMachine& m) {
  return m.local ? std::string() : m.slug + "\n" + m.name;
}

void collect_counted_names(const AgentMachine& machine, const std::string& name,
                           const CountedNames& counts, std::set<std::string>& out) {
  // An entry that counts 0 is treated like a missing one.
  auto it = counts.find({counted_key_part(machine), name});
  if (it != counts.end() && it->second != 0) out.insert(name);
}

std::unordered_set<std::string> collect_tool_call_ids(
    const std::vector<std::vector<KindedBlock>>& messages) {
  std::unordered_set<std::string> out;
  for (const auto& m : messages)
    for (const auto& b : m)
      if (b.kind == "tool_call") out.insert(b.id);
  return out;
}

std::set<std::pair<std::string, std::string>> collect_known_session_keys(
    const std::vector<std::string>& sessions, const std::vector<std::string>& windows) {
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& s : sessions) out.insert({std::string(), s});
  for (const auto& w : windows) out.insert({std::string(), w});
  return out;
}

// `taken` is the caller's copy, grown here and returned; its pairs are not put to `keep` again.
std::set<std::pair<std::string, std::string>> filter_machine_sessions(
    const std::vector<MachineSessions>& entries,
    std::set<std::pair<std::string, std::string>> taken,
    const std::function<bool(const std::pair<std::string, std::string>&)>& keep) {
  for (const auto& e : entries) {
    if (!e.sessions) continue;
    for (const auto& name : *e.sessions) {
      std::pair<std::string, std::string> pair{e.machine_key, name};
      // The pair is moved only after `keep` has looked at it.
      if (keep(pair)) taken.insert(std::move(pair));
    }
  }
  return taken;
}

std::set<std::string> collect_chart_keys(const std::vector<std::string>& entry_keys) {
  return {entry_keys.begin(), entry_keys.end()};
}

namespace {
bool matches(const MemberEntry& e, const std::optional<std::pair<std::string, std::string>>& key) {
  return !e.first && e.target == key;
}
}  // namespace

// A match on `current` leaves `at` alone. Without a match `at` ends at the size of the list, so a
// further call can succeed only through `current`.
bool has_untargeted_member(const std::optional<MemberEntry>& current,
                           const std::vector<MemberEntry>& entries, size_t& at,
                           const std::optional<std::pair<std::string, std::string>>& key) {
  if (current && matches(*current, key)) return true;
  while (at < entries.size()) {
    // The position steps on before the result is known, so the next call doesn't find the same
    // entry again.
    if (matches(entries[at++], key)) return true;
  }
  return false;
}

}  // namespace desktop::core
