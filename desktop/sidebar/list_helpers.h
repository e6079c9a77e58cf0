// Small selections, conversions and comparisons over the window's lists
// that the sidebar shares with its neighbours. Each keeps its list's order
// and no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/records/agents.h"
#include "desktop/records/close_preview.h"
#include "desktop/records/graph.h"
#include "desktop/records/machine.h"
#include "desktop/records/sessions.h"
#include "desktop/sidebar/orders.h"

namespace desktop::sidebar {

// A folder path and the caller's flag beside it.
struct FolderEntry {
  std::string path;
  bool flag = false;
  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};
// The entries whose path is a folder (links followed); unreadable ones left out.
std::vector<FolderEntry> existing_folders(const std::vector<FolderEntry>& entries);

// The reachable machines of the account but this one (none is left out on
// that ground while this machine's slug is empty or unknown).
std::vector<MachineTarget> reachable_account_machines(const std::vector<records::Machine>& machines,
                                                      const std::optional<std::string>& this_slug);

// The panes of that session window that run an agent.
std::vector<const records::AgentPane*> panes_in_window(const std::vector<records::AgentPane>& panes,
                                                       std::string_view session, int64_t window);

// The workers of a node: the "to" of its "orch" edges, in edge order.
std::vector<std::string> orch_children(const std::vector<records::GraphEdge>& edges,
                                       std::string_view node);

// What closing would end in a pane: "command (agent)", or the command.
std::vector<std::string> running_in_pane(const records::ClosePreview& preview,
                                         std::string_view pane);

// Whether a fresh window list counts as the stored one: the same length
// and, in order, the same id, name, command, repo and active flag (icon,
// index and width left out).
bool same_entries(const std::vector<records::WindowInfo>& a,
                  const std::vector<records::WindowInfo>& b);

// "Claude", "Codex", "Gemini", "opencode"; "Other" for "" and "other";
// any other kind unchanged.
std::string agent_display_name(std::string_view kind);

// A name, title, command or path from a share as the sidebar draws it:
// through the sanitiser `qv ls` prints them with (base::runes::printable):
// no control characters, no bidirectional controls (a session named
// "bidi\u202eevil" would draw reordered), invalid UTF-8 as U+FFFD. Only what
// is drawn: the rows' actions keep the name as the share spells it.
std::string shown_name(std::string_view s);

// The last component of a path, drawn as shown_name draws it; the whole
// path when it has none ("/", a path ending in "..").
std::string path_label(std::string_view path);

// An edited text to store: trimmed of Unicode white space and cut to 120
// characters; none when that equals the current text trimmed.
std::optional<std::string> shorten_to_120(std::string_view text, std::string_view current);

}  // namespace desktop::sidebar
