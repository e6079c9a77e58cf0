/*
 * Picks one run for a session by going from the narrowest match to the widest, the first agent in
 * list order winning at each step. `run_of_focused_pane` turns the tabs' state into a session and
 * an active window and passes them to `focused_run`, which falls back on
 * `coordinator_run_for_pane` when the window gives nothing. The agent list is only read, and runs
 * are returned as copies.
 */
#include "desktop/workspace/focused_run.h"

#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

bool in_run(const records::AgentPane& a) {
  return a.orch && !a.orch->run.empty();
}

}  // namespace

std::optional<std::string> coordinator_run_for_pane(const std::vector<records::AgentPane>& agents,
                                                    std::string_view session) {
  // Stops at the first coordinator even if its run is empty, so callers must check for an empty
  // string.
  for (const auto& a : agents)
    if (a.session == session && a.orch && a.orch->role == "coordinator") return a.orch->run;
  return std::nullopt;
}

std::optional<std::string> focused_run(const std::vector<records::AgentPane>& agents,
                                       std::string_view session, std::optional<int64_t> window) {
  if (window) {
    for (const auto& a : agents)
      if (a.session == session && a.window == *window && in_run(a) && a.orch->role == "coordinator")
        return a.orch->run;
    for (const auto& a : agents)
      if (a.session == session && a.window == *window && in_run(a)) return a.orch->run;
  }
  // A coordinator outside any run has no run to offer.
  if (auto run = coordinator_run_for_pane(agents, session); run && !run->empty()) return run;
  for (const auto& a : agents)
    if (a.session == session && in_run(a)) return a.orch->run;
  return std::nullopt;
}

std::optional<std::string> run_of_focused_pane(const TabList& tabs,
                                               const std::vector<records::AgentPane>* here) {
  auto target = tabs.focused_target();
  if (!target || !std::holds_alternative<LocalTarget>(target->first)) return std::nullopt;
  std::optional<int64_t> window;
  if (const TermPane* pane = tabs.focused_pane()) {
    // Without an active window `window` stays empty and the search covers the whole session.
    for (const auto& w : pane->windows)
      if (w.active) {
        window = w.index;
        break;
      }
  }
  // Static, so agents not read yet act as an empty list without a copy of the real one.
  static const std::vector<records::AgentPane> kNone;
  return focused_run(here ? *here : kNone, target->second, window);
}

}  // namespace desktop::workspace
