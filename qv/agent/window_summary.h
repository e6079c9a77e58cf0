// The bounded summary of windows and coding agents that the control-plane
// heartbeat sends with each session: at most 256 windows in all, 32 a
// session, 8 agents a window, 8 subagent types an agent, and 40,960 bytes of
// encoded sessions, however many windows the machine has.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "qv/account/control.h"
#include "qv/mux/windows.h"
#include "qv/watch/watcher.h"

namespace qv::agent {

// One session as the heartbeat reports it.
struct HeartbeatSession {
  std::string name;
  int windows = 0;
  int attached = 0;
  int agents = 0;
  std::string icon, command;
  std::optional<std::vector<account::Window>> windowList;
};

void to_json(nlohmann::ordered_json& j, const HeartbeatSession& s);

// Fills windowList of the sessions from their windows and the watched panes.
void windowLists(std::vector<HeartbeatSession>& sessions, const mux::WindowsBySession& windows,
                 const std::vector<watch::Pane>& panes);

// The agents of one window's panes.
std::vector<account::WindowAgent> windowAgents(std::vector<watch::Pane> panes);

// A pane's subagents by type.
std::vector<account::SubagentType> subagentTypes(const std::vector<watch::SubagentItem>& items);

}  // namespace qv::agent
