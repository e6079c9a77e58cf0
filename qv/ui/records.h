// The dashboard's reading of the share's answers, through the records the
// share writes them from (base/wire): keys of no record are ignored, a
// missing key leaves its field empty or zero and a JSON null read into a
// number gives 0. A record's members after the shown ones are read with them
// (its fields are declared whole) and not shown.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/wire/agents.h"

namespace qv::ui {

struct Version {
  std::string hostname, mux, slug, version, osPretty;
};

struct Session {
  std::string name;
  int64_t windows = 0, attached = 0, created = 0;
  std::string currentWindow, command;
  int64_t agents = 0;
  std::string icon;
  std::string id;  // tmux's own, across renames
};

struct Window {
  int64_t index = 0;
  std::string id, name;
  bool active = false;
  int64_t panes = 0;
  std::string command, repo;
  int64_t width = 0;
  std::string icon;
  bool zoomed = false;
  std::string restored, restoredAgent;
};

struct Pane {
  int64_t window = 0;
  std::string windowId, windowName;
  int64_t index = 0;
  std::string id;
  bool active = false;
  std::string command;
  std::string icon, agent, state, title;
};

using AgentSession = base::wire::SessionSummary;

struct OrchInfo {
  std::string run, role, parent, name;
  bool done = false, adopted = false;
  std::string summary, brief;
  std::string worktree, about, briefState;
  int64_t briefAt = 0;
  std::string task, fan, inRun;
  std::optional<base::wire::TeamLead> team;
};

struct AgentPane {
  std::string id, session;
  int64_t window = 0;
  std::string windowName;
  int64_t pane = 0;
  std::string agent, command, state, source;
  int64_t since = 0;
  std::optional<int64_t> turnStartedAt;  // present when the pane has a turn
  int64_t subagentsRunning = 0;
  std::string title;
  std::optional<OrchInfo> orch;
};

struct Agents {
  std::vector<AgentSession> sessions;
  std::vector<AgentPane> panes;
};

struct UsageWindow {
  std::string id, kind, label;
  int64_t minutes = 0;
  double usedPercent = 0;
  int64_t resetsAt = 0;
};

struct UsageAgent {
  std::string agent, state, plan;
  std::vector<UsageWindow> windows;
  std::optional<std::string> accountLabel;  // present when the agent has an account
};

struct GuardAgent {
  std::string agent, state, reason;
  std::string profile;
  std::optional<double> left, timeLeft;
  bool guarded = false;
};

struct Usage {
  std::vector<UsageAgent> agents;
  bool guardOn = false;
  std::vector<GuardAgent> guardAgents;
};

struct Sample {
  int64_t at = 0;
  double cpu = 0, load1 = 0;
  int64_t memUsed = 0, swapUsed = 0, qvRss = 0, qvProcs = 0;
  double qvCpu = 0;
};

struct Metrics {
  std::string os;
  int64_t cpus = 0, memTotal = 0, swapTotal = 0;
  std::vector<Sample> samples;
};

struct RemoteWindowAgent {
  std::string id, agent, state;
};

struct RemoteWindow {
  std::string name;
  int64_t index = 0;
  bool active = false;
  std::string command;
  std::vector<RemoteWindowAgent> agents;
  std::string icon;
};

// The session's summary of its agents (base::wire::SessionSummary's fields).
struct RemoteAgents {
  std::string state;
  int64_t working = 0, waiting = 0, idle = 0;
  std::string name;
  int64_t delegated = 0;
  std::string phase;
  int64_t done = 0, error = 0;
  base::wire::SessionCount subagents;
  int64_t since = 0, teamEnded = 0;
};

struct RemoteSession {
  std::string name;
  int64_t windows = 0, attached = 0;
  std::optional<RemoteAgents> agents;
  std::vector<RemoteWindow> windowList;
  std::string icon, command;
};

// The heartbeat's latest summary of the machine's metrics.
struct MachineLatest {
  double cpu = 0, load1 = 0;
  int64_t memUsed = 0, memTotal = 0, swapUsed = 0, swapTotal = 0;
  int64_t at = 0, qvRss = 0, qvProcs = 0;
  double qvCpu = 0;
  int64_t qvSelfRss = 0, qvSelfProcs = 0;
  double qvSelfCpu = 0;
};

struct Machine {
  std::string slug, name, hostname;
  bool online = false;
  int64_t seen = 0;
  std::string osPretty, qv, muxName;
  std::vector<RemoteSession> sessions;
  MachineLatest latest;
};

struct ElseMachine {
  std::string slug, name;
  bool online = false;
  std::vector<AgentPane> panes;
};

// A run and a checkout of GET /api/actions; the members after the shown
// ones are read with them (the answer's fields are declared whole) and not
// shown.
struct CiRun {
  int64_t id = 0;
  std::string workflow, title, branch, event, status, conclusion;
  std::string createdAt, startedAt, updatedAt, url;
  int64_t number = 0, attempt = 0;
  std::string sha;
};

struct CiCheckout {
  std::string state, repo, branch, url;
  std::vector<CiRun> runs;
  std::string cwd, root, detail, host;
};

struct VaultEntry {
  std::string path;
  bool folder = false;
  int64_t mtime = 0, size = 0;
};

// One snapshot of the share; never changed once handed to the main loop.
struct Snap {
  int64_t at = 0;  // Unix ms, when the fetch began
  Version version;
  std::vector<Session> sessions;
  std::map<std::string, std::vector<Window>> windows;
  std::map<std::string, std::vector<Pane>> panes;
  Agents agents;
  Usage usage;
  Metrics metrics;
  std::vector<Machine> machines;
  std::vector<ElseMachine> elsewhere;
  std::map<std::string, CiCheckout> ci;  // by ciKey
  std::optional<base::Error> err;

  // The agent pane of this machine with that id.
  const AgentPane* agentOf(const std::string& id) const;
  // The agents answer's summary of a session.
  const AgentSession* agentSession(const std::string& name) const;
  // The machine record with that slug.
  const Machine* machine(const std::string& slug) const;
  // The address to open for a window's CI, or empty.
  std::string ciURL(const std::string& session, int64_t index) const;
};

// Decoders: each fills what it can and never throws.
Version decodeVersion(const nlohmann::json& j);
std::vector<Session> decodeSessions(const nlohmann::json& j);
std::vector<Window> decodeWindows(const nlohmann::json& j);
std::vector<Pane> decodePanes(const nlohmann::json& j);
AgentPane decodeAgentPane(const nlohmann::json& j);
Agents decodeAgents(const nlohmann::json& j);
Usage decodeUsage(const nlohmann::json& j);
Metrics decodeMetrics(const nlohmann::json& j);
std::vector<Machine> decodeMachines(const nlohmann::json& j);
std::vector<ElseMachine> decodeElsewhere(const nlohmann::json& j);
CiCheckout decodeCheckout(const nlohmann::json& j);
std::vector<VaultEntry> decodeVault(const nlohmann::json& j);

}  // namespace qv::ui
