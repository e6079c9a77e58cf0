// The account's machines as the control plane lists them (GET /api/machines,
// a JSON array; PATCH /api/machines/<slug> answers one), and whether a
// machine can be reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/record.h"
#include "desktop/records/usage.h"

namespace desktop::records {

struct MachineStatus {
  std::string state;  // "online" means up
  std::string reason;
  std::string tunnel;  // "down": not reachable whatever `state` says
};

template <>
struct Decl<MachineStatus> {
  static constexpr std::string_view name = "MachineStatus";
  static constexpr auto fields = record_fields(defaulted("state", &MachineStatus::state),
                                               defaulted("reason", &MachineStatus::reason),
                                               defaulted("tunnel", &MachineStatus::tunnel));
};

// How many of a session's agents are in each state.
struct SessionAgents {
  uint32_t working = 0;
  uint32_t waiting = 0;
  uint32_t idle = 0;
  uint32_t done = 0;
  uint32_t error = 0;
};

template <>
struct Decl<SessionAgents> {
  static constexpr std::string_view name = "SessionAgents";
  static constexpr auto fields = record_fields(
      defaulted("working", &SessionAgents::working), defaulted("waiting", &SessionAgents::waiting),
      defaulted("idle", &SessionAgents::idle), defaulted("done", &SessionAgents::done),
      defaulted("error", &SessionAgents::error));
};

struct MachineSession {
  std::string name;
  uint32_t windows = 0;
  uint32_t attached = 0;
  std::string command;
  SessionAgents agents;
};

template <>
struct Decl<MachineSession> {
  static constexpr std::string_view name = "MachineSession";
  static constexpr auto fields = record_fields(
      required("name", &MachineSession::name), defaulted("windows", &MachineSession::windows),
      defaulted("attached", &MachineSession::attached),
      defaulted("command", &MachineSession::command), defaulted("agents", &MachineSession::agents));
};

struct MetricsLatest {
  int64_t at = 0;
  std::optional<double> memUsed;
  std::optional<double> memTotal;
  std::optional<double> swapUsed;
  std::optional<double> swapTotal;
  std::optional<double> qvRss;
  std::optional<uint32_t> qvProcs;
  std::optional<double> qvCpu;
  std::optional<double> qvSelfRss;
  std::optional<uint32_t> qvSelfProcs;
  std::optional<double> qvSelfCpu;
};

template <>
struct Decl<MetricsLatest> {
  static constexpr std::string_view name = "MetricsLatest";
  static constexpr auto fields = record_fields(
      defaulted("at", &MetricsLatest::at), optional_defaulted("memUsed", &MetricsLatest::memUsed),
      optional_defaulted("memTotal", &MetricsLatest::memTotal),
      optional_defaulted("swapUsed", &MetricsLatest::swapUsed),
      optional_defaulted("swapTotal", &MetricsLatest::swapTotal),
      optional_defaulted("qvRss", &MetricsLatest::qvRss),
      optional_defaulted("qvProcs", &MetricsLatest::qvProcs),
      optional_defaulted("qvCpu", &MetricsLatest::qvCpu),
      optional_defaulted("qvSelfRss", &MetricsLatest::qvSelfRss),
      optional_defaulted("qvSelfProcs", &MetricsLatest::qvSelfProcs),
      optional_defaulted("qvSelfCpu", &MetricsLatest::qvSelfCpu));
};

struct MetricsPoint {
  int64_t at = 0;
  std::optional<double> memPct;
  std::optional<double> swapPct;
};

template <>
struct Decl<MetricsPoint> {
  static constexpr std::string_view name = "MetricsPoint";
  static constexpr auto fields = record_fields(
      required("at", &MetricsPoint::at), optional_defaulted("memPct", &MetricsPoint::memPct),
      optional_defaulted("swapPct", &MetricsPoint::swapPct));
};

struct MachineMetrics {
  MetricsLatest latest;
  std::vector<MetricsPoint> series;
  int64_t window = 0;
};

template <>
struct Decl<MachineMetrics> {
  static constexpr std::string_view name = "MachineMetrics";
  static constexpr auto fields = record_fields(defaulted("latest", &MachineMetrics::latest),
                                               defaulted("series", &MachineMetrics::series),
                                               defaulted("window", &MachineMetrics::window));
};

struct Machine {
  std::string slug;
  std::string name;
  std::string hostname;
  std::string url;
  bool online = false;
  int64_t seen = 0;  // Unix ms
  std::vector<MachineSession> sessions;
  MachineStatus status;
  std::optional<Json> os;  // the machine's system facts, kept whole
  std::string level;       // "ok", "warn" or "critical"
  std::optional<MachineMetrics> metrics;
  std::optional<UsageReport> usage;
};

template <>
struct Decl<Machine> {
  static constexpr std::string_view name = "Machine";
  static constexpr auto fields = record_fields(
      required("slug", &Machine::slug), defaulted("name", &Machine::name),
      defaulted("hostname", &Machine::hostname), defaulted("url", &Machine::url),
      defaulted("online", &Machine::online), defaulted("seen", &Machine::seen),
      defaulted("sessions", &Machine::sessions), defaulted("status", &Machine::status),
      optional_defaulted("os", &Machine::os), defaulted("level", &Machine::level),
      optional_defaulted("metrics", &Machine::metrics),
      optional_defaulted("usage", &Machine::usage));
};

// What a list of machines held past the bound of what runs on a machine
// (kRunningListMax): the machines after the first that many, and, by slug,
// each kept machine's sessions after its first that many.
struct MachineListCut {
  size_t machines = 0;
  std::map<std::string, size_t> sessions;
};
// Cuts the list to the bound, machines and each one's sessions alike.
MachineListCut cut_machine_list(std::vector<Machine>& list);

// Up when the status word (or, without one, the online flag) says "online"
// and the tunnel is not "down".
bool is_up(const Machine& m);

inline size_t match_machine_key(std::string_view key) {
  return match_key<Machine>(key);
}
inline size_t match_metrics_latest_key(std::string_view key) {
  return match_key<MetricsLatest>(key);
}

}  // namespace desktop::records
