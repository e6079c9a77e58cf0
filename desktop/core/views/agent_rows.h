// What the sidebar knows of every machine's agents, as the views that merge
// them read it: one row a machine, and the process-wide registry of display
// labels ("box" → "Box", "box/%3" → "Box · claude").
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/records/agents.h"

namespace desktop::core {

struct MachineAgents {
  std::string machine;  // the sidebar's name; this machine's own name for the local row
  std::string display_name;
  std::vector<records::AgentPane> panes;
  std::map<std::string, std::string> pane_labels;  // pane id to label
  bool online = false;
  friend bool operator==(const MachineAgents&, const MachineAgents&) = default;
};

// The registry: written by the sidebar, read by any view on any thread. Its
// lock is held only to copy one label in or out.
void set_display_name(std::string key, std::string label);
std::optional<std::string> display_name(std::string_view key);
void clear_display_names();
// Replaces the whole table at once.
void replace_display_names(std::map<std::string, std::string> labels);

// The whole key's label when the registry has one; else "<machine label> ·
// <rest>", split at the first "/" (no "/": empty machine, the key as rest),
// the machine's label falling back to its name.
std::string session_display_name(std::string_view key);

}  // namespace desktop::core
