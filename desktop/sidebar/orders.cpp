/*
 * Turns machine, agent, tab and document data into the labels and strict orderings that lists use.
 * Texts are ordered through one byte-wise helper, and the document orders lower-case both sides
 * before calling it. The comparators keep no state and return false both ways for entries equal on
 * their keys, so a stable sort leaves those in their given order. The agent comparators read
 * through the pane pointers of the two entries they compare, which must not be null.
 */
#include "desktop/sidebar/orders.h"

#include "desktop/records/unicode_case.h"

namespace desktop::sidebar {
namespace {

// The order of texts by their bytes as unsigned values, a prefix first.
bool bytes_less(std::string_view a, std::string_view b) {
  return a < b;  // char_traits<char> compares as unsigned char
}

}  // namespace

AccountMachineEntry account_machine_entry(const records::Machine& m, bool no_connection) {
  // A non-empty status word wins over the online flag: "sleeping" with online true stays
  // "sleeping".
  std::string state = !m.status.state.empty() ? m.status.state : m.online ? "online" : "offline";
  // Only the word "down" blocks an online machine; an empty tunnel field still counts as
  // reachable.
  bool reachable = state == "online" && m.status.tunnel != "down";
  AccountMachineEntry e{m.slug, m.name, std::nullopt};
  if (!no_connection && !reachable) e.label = state;
  return e;
}

bool machine_group_order(const MachineTarget& a, const MachineTarget& b) {
  // The "~" keeps a remote key non-empty, so even a remote with an empty slug sorts after this
  // machine.
  auto key = [](const MachineTarget& t) { return t.local ? std::string() : "~" + t.slug; };
  return bytes_less(key(a), key(b));
}

bool coordinated_agent_order(const AgentEntry& coordinator, const AgentEntry& a,
                             const AgentEntry& b) {
  bool a_home = a.machine == coordinator.machine, b_home = b.machine == coordinator.machine;
  if (a_home != b_home) return a_home;
  // This machine's slug reads as empty, so its agents lead the remaining groups when the
  // coordinator runs elsewhere.
  if (a.machine.order_slug() != b.machine.order_slug())
    return bytes_less(a.machine.order_slug(), b.machine.order_slug());
  if (a.pane->session != b.pane->session) return bytes_less(a.pane->session, b.pane->session);
  if (a.pane->window != b.pane->window) return a.pane->window < b.pane->window;
  return bytes_less(a.pane->id, b.pane->id);
}

bool orphan_worker_order(const AgentEntry& a, const AgentEntry& b) {
  if (a.machine.order_slug() != b.machine.order_slug())
    return bytes_less(a.machine.order_slug(), b.machine.order_slug());
  return bytes_less(a.pane->id, b.pane->id);
}

PaneAddress worker_address(const AgentEntry& e) {
  return {e.machine, e.pane->id};
}

std::vector<WorkerRow> rows_under_coordinator(const std::vector<WorkerRow>& rows,
                                              const PaneAddress& coordinator) {
  std::vector<WorkerRow> out;
  for (const auto& r : rows)
    if (r.coordinator == coordinator) out.push_back(r);
  return out;
}

std::optional<StripEntry> strip_entry(const std::vector<std::string>& titles, size_t position,
                                      bool hidden) {
  if (position >= titles.size()) return std::nullopt;
  return StripEntry{titles[position], !hidden};
}

bool graph_rank_order(const std::unordered_map<std::string, size_t>& rank, const std::string& a,
                      const std::string& b) {
  auto ra = rank.find(a), rb = rank.find(b);
  // Testing a first makes two unranked names tie; returning true both ways would break the strict
  // ordering a sort relies on.
  if (ra == rank.end()) return false;
  if (rb == rank.end()) return true;
  return ra->second < rb->second;
}

bool doc_folder_order(std::string_view a, std::string_view b) {
  return bytes_less(records::unicode_lower(a), records::unicode_lower(b));
}

bool doc_tree_order(const std::vector<records::DocMeta>& docs, size_t a, size_t b) {
  if (a >= docs.size()) return false;
  if (b >= docs.size()) return true;
  std::string ta = records::unicode_lower(docs[a].title);
  std::string tb = records::unicode_lower(docs[b].title);
  if (ta != tb) return bytes_less(ta, tb);
  return docs[a].createdAt > docs[b].createdAt;
}

}  // namespace desktop::sidebar
