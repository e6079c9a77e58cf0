// The routes that show and shape the multiplexer: sessions, windows and
// panes listed, made and closed, a pane's scrollback, a client's view, the
// multiplexer's named actions. Every value a request brings is checked
// against its pattern before any multiplexer command runs; bodies are read
// through a size bound.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "qv/agent/relay.h"
#include "qv/agent/router.h"
#include "qv/launch/launch.h"
#include "qv/mux/close.h"
#include "qv/mux/mux.h"

namespace qv::agent {

struct WindowsOptions {
  std::shared_ptr<mux::Multiplexer> Mux;
  // The installed coding agents; none: every agent is "not installed".
  std::shared_ptr<launch::Finder> Launch;
  // Pane id -> agent name, and pane id -> agent and state, from the watcher;
  // either may be absent.
  std::function<std::map<std::string, std::string>()> PaneAgents;
  std::function<std::map<std::string, mux::AgentState>()> PaneStates;
  // The number of live terminal sockets on exactly this session.
  std::function<int(const std::string& session)> LiveSockets;
  // Called after a change succeeds; default: those of the ProxyOptions.
  std::function<void()> Changed;
  std::function<void()> Closed;
  // Where the background agent start reports a first prompt it did not type.
  std::function<void(const std::string& line)> ErrorOut;
  // How long an agent start may take, once the answer has gone.
  std::chrono::seconds StartLimit{120};
};

// Fills the Own slots of the sessions, windows, panes, view and action routes.
void InstallWindowsAPI(ProxyOptions& po, WindowsOptions options);

// The number of the relay's live terminal sockets on one session.
std::function<int(const std::string& session)> SocketsOn(std::shared_ptr<Relay> relay);

// A raw JSON value read as a number: numbers as they are, true 1, false and
// null 0, a text that is empty (0) or reads as a decimal number; nothing for
// anything else and for values that are not finite.
std::optional<double> jsNumber(const nlohmann::json& raw);
// The number in decimal, no exponent, the fewest digits that read back the same.
std::string formatNumber(double v);

}  // namespace qv::agent
