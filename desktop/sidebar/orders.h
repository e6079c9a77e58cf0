// The orders, filters and labels the sidebar shares with the window's other
// lists: other machines' state labels, the walk over machines, agents under
// a coordinator, orphaned workers, tab strip entries, graph groups and the
// documents tree. Every order is a strict "comes before" for a stable sort;
// texts compare by their UTF-8 bytes unless lower-cased; a position or name
// a list lacks sorts last rather than being read past.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop/records/agents.h"
#include "desktop/records/docs.h"
#include "desktop/records/machine.h"

namespace desktop::sidebar {

// This machine, or another machine of the account by slug and name.
struct MachineTarget {
  bool local = true;
  std::string slug;  // empty for this machine
  std::string name;
  static MachineTarget this_machine() { return {}; }
  static MachineTarget remote(std::string slug, std::string name) {
    return {false, std::move(slug), std::move(name)};
  }
  // The slug the orders use: empty for this machine.
  std::string_view order_slug() const { return local ? std::string_view() : slug; }
  friend bool operator==(const MachineTarget& a, const MachineTarget& b) {
    return a.local == b.local && (a.local || (a.slug == b.slug && a.name == b.name));
  }
};

// An agent's pane and the machine it runs on. The pane belongs to the
// caller's agent map and outlives the entry.
struct AgentEntry {
  MachineTarget machine;
  const records::AgentPane* pane = nullptr;
};

// A pane on a machine; equal when machine and pane id are.
struct PaneAddress {
  MachineTarget machine;
  std::string pane;
  friend bool operator==(const PaneAddress&, const PaneAddress&) = default;
};

// Another machine as the menus list it: labelled when it cannot be reached.
struct AccountMachineEntry {
  std::string slug;
  std::string name;
  std::optional<std::string> label;
  friend bool operator==(const AccountMachineEntry&, const AccountMachineEntry&) = default;
};

// The label is the state text ("offline", the control plane's word, or
// "online" with the tunnel down) for a machine that is not reachable; none
// for a reachable one and none at all while there is no connection.
AccountMachineEntry account_machine_entry(const records::Machine& m, bool no_connection);

// This machine first, then the others by slug.
bool machine_group_order(const MachineTarget& a, const MachineTarget& b);

// Children of a coordinator: those on its machine first, then by machine
// slug, session, window (signed) and pane id.
bool coordinated_agent_order(const AgentEntry& coordinator, const AgentEntry& a,
                             const AgentEntry& b);

// Orphaned workers: by machine slug, then pane id.
bool orphan_worker_order(const AgentEntry& a, const AgentEntry& b);

PaneAddress worker_address(const AgentEntry& e);

// A worker row and the address of its coordinator's pane.
struct WorkerRow {
  AgentEntry worker;
  PaneAddress coordinator;
};
// The rows whose coordinator is `coordinator`, in their order.
std::vector<WorkerRow> rows_under_coordinator(const std::vector<WorkerRow>& rows,
                                              const PaneAddress& coordinator);

struct StripEntry {
  std::string title;
  bool shown = false;
  friend bool operator==(const StripEntry&, const StripEntry&) = default;
};
// The title at `position`, shown unless hidden; none for a position past
// the titles.
std::optional<StripEntry> strip_entry(const std::vector<std::string>& titles, size_t position,
                                      bool hidden);

// Names by their rank; a name without a rank comes after those with one.
bool graph_rank_order(const std::unordered_map<std::string, size_t>& rank, const std::string& a,
                      const std::string& b);

// Subfolders of the documents tree: by their lower-cased names.
bool doc_folder_order(std::string_view a, std::string_view b);
// Documents (positions in `docs`): by lower-cased title, then the newer
// first; a position outside the list comes last.
bool doc_tree_order(const std::vector<records::DocMeta>& docs, size_t a, size_t b);

}  // namespace desktop::sidebar
