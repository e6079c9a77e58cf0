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

#include "qv/mux/windows.h"
#include "qv/watch/watcher.h"

namespace qv::agent {

struct SubagentType {
  std::string type;
  int running = 0, done = 0, lost = 0;
  int64_t since = 0;  // the earliest start of the running ones; omitted when 0
};

struct SubagentTally {
  int running = 0, done = 0, lost = 0;
  std::vector<SubagentType> types;  // omitted when empty
};

struct TeamRole {
  std::string role;
  std::string leadPane;  // omitted when empty
  bool ended = false;    // omitted when false
};

struct WindowAgent {
  std::string id;
  int pane = 0;
  std::string agent, state;
  std::string phase;  // only "subagents"; omitted when empty
  int64_t since = 0;  // omitted when 0
  std::optional<SubagentTally> subagents;
  std::optional<TeamRole> team;
};

struct SummaryWindow {
  int index = 0;
  std::string name;
  bool active = false;
  std::string icon, command;
  std::vector<WindowAgent> agents;
};

// One session as the heartbeat reports it.
struct HeartbeatSession {
  std::string name;
  int windows = 0;
  int attached = 0;
  int agents = 0;
  std::string icon, command;
  std::optional<std::vector<SummaryWindow>> windowList;
};

void to_json(nlohmann::ordered_json& j, const SubagentType& t);
void to_json(nlohmann::ordered_json& j, const SubagentTally& t);
void to_json(nlohmann::ordered_json& j, const TeamRole& t);
void to_json(nlohmann::ordered_json& j, const WindowAgent& a);
void to_json(nlohmann::ordered_json& j, const SummaryWindow& w);
void to_json(nlohmann::ordered_json& j, const HeartbeatSession& s);

// Fills windowList of the sessions from their windows and the watched panes.
void windowLists(std::vector<HeartbeatSession>& sessions, const mux::WindowsBySession& windows,
                 const std::vector<watch::Pane>& panes);

// The agents of one window's panes.
std::vector<WindowAgent> windowAgents(std::vector<watch::Pane> panes);

// A pane's subagents by type.
std::vector<SubagentType> subagentTypes(const std::vector<watch::SubagentItem>& items);

}  // namespace qv::agent
