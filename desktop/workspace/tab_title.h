// The one-line titles of tabs: a terminal tab after the pane it focuses and
// its count of further panes, a view tab after its kind and what it shows.
// Names come from shares and are shown as text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "desktop/workspace/tab_kind.h"

namespace desktop::workspace {

// This machine's display name for Local; the machine's name for Remote.
using records::target_label;
// "<machine> › <session>", then " +<n-1>" when the tab has more panes.
std::string share_pane_title(std::string_view machine, std::string_view session, size_t panes);
// A local shell's label: the title its program set, else the last part of
// the SHELL variable (`shell_env`, none when unset), else "shell".
std::string local_shell_label(std::string_view terminal_title, const char* shell_env);
// ">_ <label>", then " +<n-1>".
std::string local_shell_title(std::string_view label, size_t panes);
// A view tab's title (its kind's). `graph_window`: the window a graph tab
// shows; `diff_label`: the name a diff view holds (its pane text when
// empty).
std::string view_tab_title(const TabKind& kind, std::string_view this_machine,
                           std::optional<int64_t> graph_window = std::nullopt,
                           std::string_view diff_label = {});
// The last part of a folder's path, or the whole text when it has none.
using vault::vault_folder_label;

}  // namespace desktop::workspace
