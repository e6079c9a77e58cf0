// The control plane's machines collection (/api/machines), a peer's
// records spelled here: what a machine sends it (its identity, the
// heartbeat's body and the shared sessions in it, with their windows and
// agents) and what it answers (a machine as it lists them, which the share
// passes on to its clients, and the refusal's or the join's words). Each
// side binds its own records to these fields: the share's account client
// (qv/account) writes the heartbeat and reads the list, the share's
// machines views (qv/agent/elsewhere) and the terminal front (qv/ui) read
// the list. A group of fields is what one reader takes; the writer's
// tables put the groups in the order it sends them, which the control
// plane's tests of the body hold to. The field functions take the members
// in the order their parameters name.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/record.h"

namespace base::wire {

// What the collection answers besides its status: the refusal's word
// ("revoked") and the machine's slug.
constexpr auto machines_answer_fields(auto error, auto slug) {
  using base::records::defaulted;
  return std::tuple{defaulted("error", error), defaulted("slug", slug)};
}

// A machine as the collection lists it: what every reader takes, its host
// name, the account's link fields and the fields only the terminal front
// shows.
constexpr auto machine_fields(auto slug, auto name, auto online, auto seen) {
  using base::records::defaulted;
  return std::tuple{defaulted("slug", slug), defaulted("name", name), defaulted("online", online),
                    defaulted("seen", seen)};
}
constexpr auto machine_host_fields(auto hostname) {
  return std::tuple{base::records::defaulted("hostname", hostname)};
}
constexpr auto machine_link_fields(auto renamed, auto url) {
  using base::records::defaulted;
  return std::tuple{defaulted("renamed", renamed), defaulted("url", url)};
}
constexpr auto machine_more_fields(auto qv, auto muxName) {
  using base::records::defaulted;
  return std::tuple{defaulted("qv", qv), defaulted("muxName", muxName)};
}
// The listed machine's state as the control plane also speaks of it.
constexpr auto machine_status_fields(auto state) {
  return std::tuple{base::records::defaulted("state", state)};
}

// Who is sending: the machine's name and, once it has one, its id.
constexpr auto machine_identity_fields(auto machine, auto id) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("machine", machine), omit_empty("id", id)};
}

// The share's public address after the identity ("" when it has none):
// the announce's body, and the heartbeat's first field.
constexpr auto machine_url_fields(auto url) {
  return std::tuple{base::records::defaulted("url", url)};
}

// The heartbeat's body after the address; the list of sessions is always
// sent, the rest only when it holds something.
constexpr auto heartbeat_fields(auto sessions, auto os, auto tunnel, auto mux, auto qv,
                                auto muxName, auto muxVersion, auto resumedAfterSleep, auto health,
                                auto metrics, auto usage) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("sessions", sessions),
                    defaulted("os", os),
                    omit_empty("tunnel", tunnel),
                    omit_empty("mux", mux),
                    omit_empty("qv", qv),
                    omit_empty("muxName", muxName),
                    omit_empty("muxVersion", muxVersion),
                    omit_empty("resumedAfterSleep", resumedAfterSleep),
                    omit_empty("health", health),
                    omit_empty("metrics", metrics),
                    omit_empty("usage", usage)};
}
// When the machine woke from sleep: the clock before and after.
constexpr auto resumed_fields(auto from, auto to) {
  using base::records::defaulted;
  return std::tuple{defaulted("from", from), defaulted("to", to)};
}

// A shared session: its counts, which every reader takes, then what the
// heartbeat also sends.
constexpr auto machine_session_fields(auto name, auto windows, auto attached) {
  using base::records::defaulted;
  return std::tuple{defaulted("name", name), defaulted("windows", windows),
                    defaulted("attached", attached)};
}
constexpr auto machine_session_more_fields(auto agents, auto icon, auto command, auto windowList) {
  using base::records::omit_empty;
  return std::tuple{omit_empty("agents", agents), omit_empty("icon", icon),
                    omit_empty("command", command), omit_empty("windowList", windowList)};
}
constexpr auto heartbeat_session_fields(auto name, auto windows, auto attached, auto agents,
                                        auto icon, auto command, auto windowList) {
  return std::tuple_cat(machine_session_fields(name, windows, attached),
                        machine_session_more_fields(agents, icon, command, windowList));
}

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
constexpr auto subagent_tally_fields(auto running, auto done, auto lost, auto types) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("running", running), defaulted("done", done), defaulted("lost", lost),
                    omit_empty("types", types)};
}
constexpr auto subagent_type_fields(auto type, auto running, auto done, auto lost, auto since) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("type", type), defaulted("running", running), defaulted("done", done),
                    defaulted("lost", lost), omit_empty("since", since)};
}
constexpr auto team_role_fields(auto role, auto leadPane, auto ended) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("role", role), omit_empty("leadPane", leadPane),
                    omit_empty("ended", ended)};
}

// Another machine of the account as this share shows it
// (GET /api/machines/agents, the share's own route): what the terminal
// front reads, then since when an offline machine is gone and why its
// agents could not be read.
constexpr auto elsewhere_machine_fields(auto slug, auto name, auto online, auto panes) {
  using base::records::defaulted;
  return std::tuple{defaulted("slug", slug), defaulted("name", name), defaulted("online", online),
                    defaulted("panes", panes)};
}
constexpr auto elsewhere_machine_more_fields(auto since, auto error) {
  using base::records::omit_empty;
  return std::tuple{omit_empty("since", since), omit_empty("error", error)};
}

// The answer of GET /api/machines/agents: this machine's slug on the
// account, and the other machines with their agents.
constexpr auto elsewhere_answer_fields(auto here, auto machines) {
  using base::records::defaulted;
  return std::tuple{defaulted("here", here), defaulted("machines", machines)};
}

// The address that opens another machine's share (POST
// /api/machines/<slug>/open of the control plane, and the share's own
// /api/machines/open after it).
constexpr auto machine_open_fields(auto location) {
  return std::tuple{base::records::defaulted("location", location)};
}

// The parts of a listed machine its readers take apart by hand: its
// sessions, its state, its system and its latest metrics.
constexpr auto machine_sessions_fields(auto sessions) {
  return std::tuple{base::records::defaulted("sessions", sessions)};
}
constexpr auto machine_state_fields(auto status) {
  return std::tuple{base::records::defaulted("status", status)};
}
constexpr auto machine_system_fields(auto os, auto metrics) {
  using base::records::defaulted;
  return std::tuple{defaulted("os", os), defaulted("metrics", metrics)};
}
constexpr auto machine_parts_fields(auto sessions, auto status, auto os, auto metrics) {
  return std::tuple_cat(machine_sessions_fields(sessions), machine_state_fields(status),
                        machine_system_fields(os, metrics));
}

// A listed machine's metrics: the latest summary its heartbeat carried
// (metrics.h), which the terminal front shows.
constexpr auto machine_metrics_fields(auto latest) {
  return std::tuple{base::records::defaulted("latest", latest)};
}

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
  static constexpr auto fields = std::tuple_cat(
      base::wire::machine_fields(&R::slug, &R::name, &R::online, &R::seen),
      base::wire::machine_host_fields(&R::hostname),
      base::wire::machine_link_fields(&R::renamed, &R::url),
      base::wire::machine_more_fields(&R::qv, &R::muxName),
      base::wire::machine_parts_fields(&R::sessions, &R::status, &R::os, &R::metrics));
};

template <>
struct base::records::Decl<base::wire::ElsewhereEntry> {
  using R = base::wire::ElsewhereEntry;
  static constexpr std::string_view name = "ElsewhereEntry";
  static constexpr auto fields = std::tuple_cat(
      base::wire::elsewhere_machine_fields(&R::slug, &R::name, &R::online, &R::panes),
      base::wire::elsewhere_machine_more_fields(&R::since, &R::error));
};

template <>
struct base::records::Decl<base::wire::ElsewhereAnswer> {
  using R = base::wire::ElsewhereAnswer;
  static constexpr std::string_view name = "ElsewhereAnswer";
  static constexpr auto fields = base::wire::elsewhere_answer_fields(&R::here, &R::machines);
};

template <>
struct base::records::Decl<base::wire::MachineOpened> {
  using R = base::wire::MachineOpened;
  static constexpr std::string_view name = "MachineOpened";
  static constexpr auto fields = base::wire::machine_open_fields(&R::location);
};

template <>
struct base::records::Decl<base::wire::MachineOpenAsk> {
  using R = base::wire::MachineOpenAsk;
  static constexpr std::string_view name = "MachineOpenAsk";
  static constexpr auto fields =
      std::tuple{defaulted("slug", &R::slug), defaulted("session", &R::session),
                 defaulted("window", &R::window)};
};
