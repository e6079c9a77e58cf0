// The control-plane client: one authorised request, the machines collection
// (announce, heartbeat, leave, list), renaming a machine and the goodbye.
// Every call carries the sign-in's access token.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http/http_client.h"
#include "qv/account/auth.h"

namespace qv::account {

// The sentences of the errors that callers tell apart, by their kinds:
// SignedOut, Revoked, and NotFound for the goodbye.
inline constexpr const char* kNotSignedIn = "not signed in";
inline constexpr const char* kRevoked = "this machine was taken off the account";
inline constexpr const char* kUnknownGoodbye = "the control plane does not know this goodbye";

// Every control-plane request's own time limit.
inline constexpr std::chrono::seconds kControlLimit{3};

struct MachineSession {
  std::string name;
  int64_t windows = 0;
  int64_t attached = 0;
};

// One machine of the account as the control plane lists it.
struct Machine {
  std::string slug;
  std::string name;
  std::string hostname;
  bool renamed = false;
  std::string url;
  int64_t seen = 0;  // Unix milliseconds
  bool online = false;
  std::vector<MachineSession> sessions;
  size_t sessionsBeyond = 0;  // listed past the bound, left out
};
base::Result<Machine> decodeMachine(const nlohmann::json& j);

// The heartbeat's records of the shared sessions.
struct SubagentType {
  std::string type;
  int64_t running = 0, done = 0, lost = 0;
  int64_t since = 0;
};
struct SubagentTally {
  int64_t running = 0, done = 0, lost = 0;
  std::vector<SubagentType> types;
};
struct TeamRole {
  std::string role;
  std::string leadPane;
  bool ended = false;
};
struct WindowAgent {
  std::string id;
  int64_t pane = 0;
  std::string agent;
  std::string state;
  std::string phase;
  int64_t since = 0;
  std::optional<SubagentTally> subagents;
  std::optional<TeamRole> team;
};
struct Window {
  int64_t index = 0;
  std::string name;
  bool active = false;
  std::string icon;
  std::string command;
  std::vector<WindowAgent> agents;
};
struct Session {
  std::string name;
  int64_t windows = 0;
  int64_t attached = 0;
  std::optional<nlohmann::json> agents;
  std::string icon;
  std::string command;
  std::vector<Window> windowList;
};
// The shared sessions' records as the heartbeat writes them.
void to_json(nlohmann::ordered_json& j, const SubagentType& t);
void to_json(nlohmann::ordered_json& j, const SubagentTally& t);
void to_json(nlohmann::ordered_json& j, const TeamRole& t);
void to_json(nlohmann::ordered_json& j, const WindowAgent& a);
void to_json(nlohmann::ordered_json& j, const Window& w);

struct Resumed {
  int64_t from = 0;
  int64_t to = 0;
};

struct HeartbeatInput {
  std::string url;  // the share's public address (may be empty)
  std::vector<Session> sessions;
  std::optional<nlohmann::json> health, metrics, usage;
  std::string tunnel, mux;
  std::optional<Resumed> resumed;
  std::string version, muxName, muxVersion;
};

// The heartbeat's outcome: the name sent and the slug answered ("" when none).
struct Report {
  std::string Name;
  std::string Slug;
};

// The heartbeat's body (keys in the table's order; sessions always a list).
nlohmann::ordered_json heartbeatBody(const HeartbeatInput& in);

// One authorised request to Control() + path: "not signed in" (nothing sent)
// without a usable token; any status is an answer.
base::Result<base::http::Response> Call(const base::Context& ctx, const std::string& method,
                                        const std::string& path,
                                        const nlohmann::json* body = nullptr);
// The same with a body already written as JSON text.
base::Result<base::http::Response> CallJSON(const base::Context& ctx, const std::string& method,
                                            const std::string& path, const std::string* body);

// PUT /api/machines with the identity and the address; the join link
// (Control() + "/m/" + slug), or "" on any failure.
std::string Announce(const std::string& url);

// PUT /api/machines with the heartbeat's body.
std::pair<Report, base::Status> Heartbeat(const base::Context& ctx, const HeartbeatInput& in);

// DELETE /api/machines with the identity: takes this machine off the account.
base::Status Leave(const base::Context& ctx);

// The account's machines, at most base::wire::kRunningListMax of them, each
// with at most as many sessions; what is left out is counted. A
// failure is an error, never an empty list: an empty account and an
// unreachable control plane are told apart.
struct MachineList {
  std::vector<Machine> machines;
  size_t beyond = 0;
  size_t beyondSessions = 0;  // the online ones' among those left out
};
base::Result<MachineList> Machines();

// PATCH /api/machines/<slug> with the trimmed name (null when empty: back to
// the host name).
base::Result<Machine> Rename(const std::string& slug, const std::string& name);

// The goodbye of this machine (or `fallback` when it has no identifier).
base::Status Goodbye(const base::Context& ctx, const std::string& fallback,
                     const std::string& reason, const std::string& detail);
base::Status goodbyeWith(const base::Context& ctx, const std::string& token, const std::string& id,
                         const std::string& reason, const std::string& detail);
// After the provider ended the sign-in: the goodbye with the record's token
// while it is valid for 2 s more, within 2 s; its result ignored.
void signedOutGoodbye(const Auth& record, const std::string& detail);

}  // namespace qv::account
