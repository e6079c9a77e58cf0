// The actions of the share's action route, one row each (as tmux keeps its
// commands in one table): the action's name and what each driver runs for
// it. `AllActions`, the drivers' `Actions` and their `Run` read this table,
// so an action is added by adding its row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::mux {

// How a driver carries out an action.
enum class Step : uint8_t {
  None,        // the driver does not offer the action
  Command,     // the recipe's command; its failure is the action's
  Quiet,       // the recipe's command, whatever it does
  ScrollUp,    // scrolls by the argument, one line when it is below 2
  ScrollDown,  //
  ScrollEnd,   // back to the bottom, out of copy mode
  SelectPane,  // the pane of the argument's index in the current window
  ZoomPane,    // that pane, its window zoomed
  Unzoom,      // the current window, or the argument's, unzoomed
};

// One driver's part of a row.
struct Recipe {
  Step step = Step::None;
  // The command's words for Command and Quiet. Placeholders within a word:
  // "{T}" the client's view of the session as a target ("=view:"), "{view}"
  // the view's name, "{n}" the argument as a whole number, "{arg}" the
  // argument as the driver takes it (for tmux with "#" doubled, since tmux
  // expands it as a format). Every other character stays as it is.
  std::vector<std::string_view> words;
};

struct ActionRow {
  std::string_view name;
  Recipe tmux;    // the tmux language (tmux, psmux), on the client's view
  Recipe zellij;  // `zellij action` words
  // The tmux language offers it only with a view per client (a detach of
  // the session itself would detach every client).
  bool viewsOnly = false;
};

// Every action, in the order drivers list them.
const std::vector<ActionRow>& ActionTable();

// The row of an action, or none for a name that is not in the table.
const ActionRow* FindAction(std::string_view name);

// Whether the action works on one pane named by a target (`RunPane`).
bool IsPaneAction(std::string_view name);

// The values of a recipe's placeholders.
struct ActionFill {
  std::string T, view, n, arg;
};

// The recipe's words with their placeholders filled in, in one pass (text
// that comes from a value is never read as a placeholder).
std::vector<std::string> ActionCommand(const std::vector<std::string_view>& words,
                                       const ActionFill& fill);

}  // namespace qv::mux
