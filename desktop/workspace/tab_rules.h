// The index rules of a window's tabs: which tab is active after a move or a
// close, the activation history, the closed-tab memory, and the names under
// which the window's panes attach to their sessions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "desktop/workspace/tab_kind.h"

namespace desktop::workspace {

// `active` after the tab at `from` moved to `to`.
std::optional<size_t> active_after_move(std::optional<size_t> active, size_t from, size_t to);

// After the tab at `index` closed (`open_keys` are the remaining tabs' keys
// in order; `history` no longer holds the closed key): `activate` names the
// tab to activate when the active one closed; otherwise `active` is the
// shifted index. Both none when no tab remains.
struct CloseOutcome {
  std::optional<size_t> active;
  std::optional<size_t> activate;
};
CloseOutcome active_after_close(std::optional<size_t> active, size_t index,
                                const std::vector<TabKind>& history,
                                const std::vector<TabKind>& open_keys);

// Activation: the key moves to the end, standing there once.
void note_activation(std::vector<TabKind>& history, const TabKind& key);
void forget_key(std::vector<TabKind>& history, const TabKind& key);

inline constexpr size_t kMaxClosedTabs = 20;
// Appends, dropping the oldest beyond 20.
void remember_closed(std::vector<SavedTab>& closed, SavedTab tab);

// The name a new pane attaches under: the first 13 characters of the client
// id, or when a pane of the same session has it, that prefix with one base-36
// digit (0-z), then two (10-zz); the prefix when all are taken.
std::string pick_client_name(std::string_view client_id, const std::vector<std::string>& taken);

}  // namespace desktop::workspace
