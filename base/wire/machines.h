// The control plane's machines collection (/api/machines), a peer's records
// spelled here: what a machine sends it (its identity, the heartbeat's body
// and the shared sessions in it, with their windows and agents) and what it
// answers (a machine as it lists them, which the share passes on to its
// clients, and the refusal's or the join's words). Each side binds its own
// records to these fields: the share's account client (qv/account) writes the
// heartbeat and reads the list, the share's machines views
// (qv/agent/elsewhere) and the terminal front (qv/ui) read the list. A group
// of fields is what one reader takes; the writer's tables put the groups in
// the order it sends them, which the control plane's tests of the body hold
// to. Each field function takes a binding whose members are named for the
// keys (`...NamesOf<R>` for a record spelled as the keys are), so that a
// member is bound to its key by name.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/record.h"
#include "base/wire/route_row.h"

namespace base::wire {

// What the collection answers besides its status: the refusal's word
// ("revoked") and the machine's slug.
template <class B>
constexpr auto machines_answer_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("error", B::error), defaulted("slug", B::slug)};
}
template <class R>
struct MachinesAnswerNamesOf {
  static constexpr auto error = &R::error;
  static constexpr auto slug = &R::slug;
};

// A machine as the collection lists it: what every reader takes, its host
// name, the account's link fields and the fields only the terminal front
// shows.
template <class B>
constexpr auto machine_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("slug", B::slug), defaulted("name", B::name),
                    defaulted("online", B::online), defaulted("seen", B::seen)};
}
template <class R>
struct MachineNamesOf {
  static constexpr auto slug = &R::slug;
  static constexpr auto name = &R::name;
  static constexpr auto online = &R::online;
  static constexpr auto seen = &R::seen;
};
template <class B>
constexpr auto machine_host_fields() {
  return std::tuple{base::records::defaulted("hostname", B::hostname)};
}
template <class R>
struct MachineHostNamesOf {
  static constexpr auto hostname = &R::hostname;
};
template <class B>
constexpr auto machine_link_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("renamed", B::renamed), defaulted("url", B::url)};
}
template <class R>
struct MachineLinkNamesOf {
  static constexpr auto renamed = &R::renamed;
  static constexpr auto url = &R::url;
};
template <class B>
constexpr auto machine_more_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("qv", B::qv), defaulted("muxName", B::muxName)};
}
template <class R>
struct MachineMoreNamesOf {
  static constexpr auto qv = &R::qv;
  static constexpr auto muxName = &R::muxName;
};
// The listed machine's state as the control plane also speaks of it.
template <class B>
constexpr auto machine_status_fields() {
  return std::tuple{base::records::defaulted("state", B::state)};
}
template <class R>
struct MachineStatusNamesOf {
  static constexpr auto state = &R::state;
};

// Who is sending: the machine's name and, once it has one, its id.
template <class B>
constexpr auto machine_identity_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("machine", B::machine), omit_empty("id", B::id)};
}
template <class R>
struct MachineIdentityNamesOf {
  static constexpr auto machine = &R::machine;
  static constexpr auto id = &R::id;
};

// The share's public address after the identity ("" when it has none):
// the announce's body, and the heartbeat's first field.
template <class B>
constexpr auto machine_url_fields() {
  return std::tuple{base::records::defaulted("url", B::url)};
}
template <class R>
struct MachineUrlNamesOf {
  static constexpr auto url = &R::url;
};

// The heartbeat's body after the address; the list of sessions is always
// sent, the rest only when it holds something.
template <class B>
constexpr auto heartbeat_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("sessions", B::sessions),
                    defaulted("os", B::os),
                    omit_empty("tunnel", B::tunnel),
                    omit_empty("mux", B::mux),
                    omit_empty("qv", B::qv),
                    omit_empty("muxName", B::muxName),
                    omit_empty("muxVersion", B::muxVersion),
                    omit_empty("resumedAfterSleep", B::resumedAfterSleep),
                    omit_empty("health", B::health),
                    omit_empty("metrics", B::metrics),
                    omit_empty("usage", B::usage)};
}
// When the machine woke from sleep: the clock before and after.
template <class B>
constexpr auto resumed_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("from", B::from), defaulted("to", B::to)};
}
template <class R>
struct ResumedNamesOf {
  static constexpr auto from = &R::from;
  static constexpr auto to = &R::to;
};

// A shared session: its counts, which every reader takes, then what the
// heartbeat also sends.
template <class B>
constexpr auto machine_session_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("name", B::name), defaulted("windows", B::windows),
                    defaulted("attached", B::attached)};
}
template <class R>
struct MachineSessionNamesOf {
  static constexpr auto name = &R::name;
  static constexpr auto windows = &R::windows;
  static constexpr auto attached = &R::attached;
};
template <class B>
constexpr auto machine_session_more_fields() {
  using base::records::omit_empty;
  return std::tuple{omit_empty("agents", B::agents), omit_empty("icon", B::icon),
                    omit_empty("command", B::command), omit_empty("windowList", B::windowList)};
}
template <class B>
constexpr auto heartbeat_session_fields() {
  return std::tuple_cat(machine_session_fields<B>(), machine_session_more_fields<B>());
}
template <class R>
struct HeartbeatSessionNamesOf {
  static constexpr auto name = &R::name;
  static constexpr auto windows = &R::windows;
  static constexpr auto attached = &R::attached;
  static constexpr auto agents = &R::agents;
  static constexpr auto icon = &R::icon;
  static constexpr auto command = &R::command;
  static constexpr auto windowList = &R::windowList;
};

// A session's window as the heartbeat sends it, each field once.
template <class R>
struct MachineWindowField {
  static constexpr auto index() { return base::records::defaulted("index", &R::index); }
  static constexpr auto name() { return base::records::defaulted("name", &R::name); }
  static constexpr auto active() { return base::records::omit_empty("active", &R::active); }
  static constexpr auto command() { return base::records::omit_empty("command", &R::command); }
  static constexpr auto icon() { return base::records::omit_empty("icon", &R::icon); }
  static constexpr auto agents() { return base::records::omit_empty("agents", &R::agents); }
};
template <class R>
constexpr auto heartbeat_window_fields() {
  using F = MachineWindowField<R>;
  return std::tuple{F::index(), F::name(), F::active(), F::icon(), F::command(), F::agents()};
}

// A coding agent in a window, each field once: what the terminal front
// reads, then what only the heartbeat sends.
template <class R>
struct MachineAgentField {
  static constexpr auto id() { return base::records::defaulted("id", &R::id); }
  static constexpr auto agent() { return base::records::defaulted("agent", &R::agent); }
  static constexpr auto state() { return base::records::defaulted("state", &R::state); }
  static constexpr auto pane() { return base::records::defaulted("pane", &R::pane); }
  static constexpr auto phase() { return base::records::omit_empty("phase", &R::phase); }
  static constexpr auto since() { return base::records::omit_empty("since", &R::since); }
  static constexpr auto subagents() {
    return base::records::omit_empty("subagents", &R::subagents);
  }
  static constexpr auto team() { return base::records::omit_empty("team", &R::team); }
};
template <class R>
constexpr auto machine_agent_fields() {
  using F = MachineAgentField<R>;
  return std::tuple{F::id(), F::agent(), F::state()};
}
template <class R>
constexpr auto heartbeat_agent_fields() {
  using F = MachineAgentField<R>;
  return std::tuple{F::id(),    F::pane(),  F::agent(),     F::state(),
                    F::phase(), F::since(), F::subagents(), F::team()};
}

// An agent's subagents, in all and by type, and its place in a team.
template <class B>
constexpr auto subagent_tally_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("running", B::running), defaulted("done", B::done),
                    defaulted("lost", B::lost), omit_empty("types", B::types)};
}
template <class R>
struct SubagentTallyNamesOf {
  static constexpr auto running = &R::running;
  static constexpr auto done = &R::done;
  static constexpr auto lost = &R::lost;
  static constexpr auto types = &R::types;
};
template <class B>
constexpr auto subagent_type_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("type", B::type), defaulted("running", B::running),
                    defaulted("done", B::done), defaulted("lost", B::lost),
                    omit_empty("since", B::since)};
}
template <class R>
struct SubagentTypeNamesOf {
  static constexpr auto type = &R::type;
  static constexpr auto running = &R::running;
  static constexpr auto done = &R::done;
  static constexpr auto lost = &R::lost;
  static constexpr auto since = &R::since;
};
template <class B>
constexpr auto team_role_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("role", B::role), omit_empty("leadPane", B::leadPane),
                    omit_empty("ended", B::ended)};
}
template <class R>
struct TeamRoleNamesOf {
  static constexpr auto role = &R::role;
  static constexpr auto leadPane = &R::leadPane;
  static constexpr auto ended = &R::ended;
};

// Another machine of the account as this share shows it
// (GET /api/machines/agents, the share's own route): what the terminal
// front reads, then since when an offline machine is gone and why its
// agents could not be read.
template <class B>
constexpr auto elsewhere_machine_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("slug", B::slug), defaulted("name", B::name),
                    defaulted("online", B::online), defaulted("panes", B::panes)};
}
template <class R>
struct ElsewhereMachineNamesOf {
  static constexpr auto slug = &R::slug;
  static constexpr auto name = &R::name;
  static constexpr auto online = &R::online;
  static constexpr auto panes = &R::panes;
};
template <class B>
constexpr auto elsewhere_machine_more_fields() {
  using base::records::omit_empty;
  return std::tuple{omit_empty("since", B::since), omit_empty("error", B::error)};
}
template <class R>
struct ElsewhereMachineMoreNamesOf {
  static constexpr auto since = &R::since;
  static constexpr auto error = &R::error;
};

// The answer of GET /api/machines/agents: this machine's slug on the
// account, and the other machines with their agents.
template <class B>
constexpr auto elsewhere_answer_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("here", B::here), defaulted("machines", B::machines)};
}
template <class R>
struct ElsewhereAnswerNamesOf {
  static constexpr auto here = &R::here;
  static constexpr auto machines = &R::machines;
};

// The address that opens another machine's share (POST
// /api/machines/<slug>/open of the control plane, and the share's own
// /api/machines/open after it).
template <class B>
constexpr auto machine_open_fields() {
  return std::tuple{base::records::defaulted("location", B::location)};
}
template <class R>
struct MachineOpenNamesOf {
  static constexpr auto location = &R::location;
};

// The parts of a listed machine its readers take apart by hand: its
// sessions, its state, its system and its latest metrics.
template <class B>
constexpr auto machine_sessions_fields() {
  return std::tuple{base::records::defaulted("sessions", B::sessions)};
}
template <class R>
struct MachineSessionsNamesOf {
  static constexpr auto sessions = &R::sessions;
};
template <class B>
constexpr auto machine_state_fields() {
  return std::tuple{base::records::defaulted("status", B::status)};
}
template <class B>
constexpr auto machine_system_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("os", B::os), defaulted("metrics", B::metrics)};
}
template <class R>
struct MachineSystemNamesOf {
  static constexpr auto os = &R::os;
  static constexpr auto metrics = &R::metrics;
};
template <class B>
constexpr auto machine_parts_fields() {
  return std::tuple_cat(machine_sessions_fields<B>(), machine_state_fields<B>(),
                        machine_system_fields<B>());
}
template <class R>
struct MachinePartsNamesOf {
  static constexpr auto sessions = &R::sessions;
  static constexpr auto status = &R::status;
  static constexpr auto os = &R::os;
  static constexpr auto metrics = &R::metrics;
};

// A listed machine's metrics: the latest summary its heartbeat carried
// (metrics.h), which the terminal front shows.
template <class B>
constexpr auto machine_metrics_fields() {
  return std::tuple{base::records::defaulted("latest", B::latest)};
}
template <class R>
struct MachineMetricsNamesOf {
  static constexpr auto latest = &R::latest;
};

// Every key of a listed machine and of an entry of /api/machines/agents,
// for the web front's check (base/wire/wire_keys.cpp).
struct MachineEntry {
  std::string slug, name;
  bool online = false;
  int64_t seen = 0;
  std::string hostname;
  bool renamed = false;
  std::string url, qv, muxName;
  nlohmann::json sessions, status, os, metrics;
};
struct ElsewhereEntry {
  std::string slug, name;
  bool online = false;
  nlohmann::json panes;
  int64_t since = 0;
  std::string error;
};
// GET /api/machines/agents: this machine's slug on the account, and the
// other machines with their agents.
struct ElsewhereAnswer {
  std::string here;
  nlohmann::json machines;
};
// The address that opens another machine's share.
struct MachineOpened {
  std::optional<std::string> location;
};

// POST /api/machines/open's body: the machine, and the session and window
// to open there, kept as they came (each checked where it is used).
struct MachineOpenAsk {
  std::string slug;
  base::records::AsGiven<nlohmann::json> session;
  std::optional<nlohmann::json> window;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::MachineEntry> {
  using R = base::wire::MachineEntry;
  static constexpr std::string_view name = "MachineEntry";
  static constexpr auto fields =
      std::tuple_cat(base::wire::machine_fields<base::wire::MachineNamesOf<R>>(),
                     base::wire::machine_host_fields<base::wire::MachineHostNamesOf<R>>(),
                     base::wire::machine_link_fields<base::wire::MachineLinkNamesOf<R>>(),
                     base::wire::machine_more_fields<base::wire::MachineMoreNamesOf<R>>(),
                     base::wire::machine_parts_fields<base::wire::MachinePartsNamesOf<R>>());
};

template <>
struct base::records::Decl<base::wire::ElsewhereEntry> {
  using R = base::wire::ElsewhereEntry;
  static constexpr std::string_view name = "ElsewhereEntry";
  static constexpr auto fields = std::tuple_cat(
      base::wire::elsewhere_machine_fields<base::wire::ElsewhereMachineNamesOf<R>>(),
      base::wire::elsewhere_machine_more_fields<base::wire::ElsewhereMachineMoreNamesOf<R>>());
};

template <>
struct base::records::Decl<base::wire::ElsewhereAnswer> {
  using R = base::wire::ElsewhereAnswer;
  static constexpr std::string_view name = "ElsewhereAnswer";
  static constexpr auto fields =
      base::wire::elsewhere_answer_fields<base::wire::ElsewhereAnswerNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::MachineOpened> {
  using R = base::wire::MachineOpened;
  static constexpr std::string_view name = "MachineOpened";
  static constexpr auto fields =
      base::wire::machine_open_fields<base::wire::MachineOpenNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::MachineOpenAsk> {
  using R = base::wire::MachineOpenAsk;
  static constexpr std::string_view name = "MachineOpenAsk";
  static constexpr auto fields =
      std::tuple{defaulted("slug", &R::slug), defaulted("session", &R::session),
                 defaulted("window", &R::window)};
};

// The routes. GET /api/machines is the control plane's answer, passed on as
// it came.
namespace base::wire::routes {
inline constexpr Route<NoAsk, NoAnswer> machines{"GET", "/api/machines", "machines"};
inline constexpr Route<NoAsk, ElsewhereAnswer> machines_agents{"GET", "/api/machines/agents",
                                                               "machines"};
inline constexpr Route<MachineOpenAsk, MachineOpened> machines_open{"POST", "/api/machines/open",
                                                                    "machines"};
}  // namespace base::wire::routes
