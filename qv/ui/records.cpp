#include "qv/ui/records.h"

#include <nlohmann/json.hpp>

#include "base/record.h"
#include "base/wire/ci.h"
#include "base/wire/fields.h"
#include "base/wire/machines.h"
#include "base/wire/metrics.h"
#include "base/wire/vault.h"
#include "qv/ui/ci.h"

namespace qv::ui {
namespace {

// Nested parts of the answers, read on their own.
struct Pretty {
  std::string pretty;
};
struct Turn {
  int64_t startedAt = 0;
};
struct Running {
  int64_t running = 0;
};
struct Label {
  std::string label;
};
struct On {
  bool on = false;
};
struct MachineInfo {
  std::string os;
  int64_t cpus = 0, memTotal = 0, swapTotal = 0;
};

}  // namespace
}  // namespace qv::ui

namespace base::records {

template <>
struct Decl<qv::ui::Pretty> {
  static constexpr auto fields = std::tuple{defaulted("pretty", &qv::ui::Pretty::pretty)};
};
template <>
struct Decl<qv::ui::Turn> {
  static constexpr auto fields = std::tuple{defaulted("startedAt", &qv::ui::Turn::startedAt)};
};
template <>
struct Decl<qv::ui::Running> {
  static constexpr auto fields = std::tuple{defaulted("running", &qv::ui::Running::running)};
};
template <>
struct Decl<qv::ui::Label> {
  static constexpr auto fields = std::tuple{defaulted("label", &qv::ui::Label::label)};
};
template <>
struct Decl<qv::ui::On> {
  static constexpr auto fields = std::tuple{defaulted("on", &qv::ui::On::on)};
};

template <>
struct Decl<qv::ui::MachineInfo> {
  static constexpr auto fields = base::wire::metrics_machine_fields<qv::ui::MachineInfo>();
};

template <>
struct Decl<qv::ui::Version> {
  using R = qv::ui::Version;
  static constexpr auto fields =
      std::tuple{defaulted("hostname", &R::hostname), defaulted("mux", &R::mux),
                 defaulted("slug", &R::slug), defaulted("version", &R::version)};
};

template <>
struct Decl<qv::ui::Session> {
  using R = qv::ui::Session;
  static constexpr auto fields = std::tuple{defaulted("name", &R::name),
                                            defaulted("windows", &R::windows),
                                            defaulted("attached", &R::attached),
                                            defaulted("created", &R::created),
                                            defaulted("currentWindow", &R::currentWindow),
                                            defaulted("command", &R::command),
                                            defaulted("agents", &R::agents)};
};

template <>
struct Decl<qv::ui::Window> {
  using R = qv::ui::Window;
  static constexpr auto fields =
      std::tuple{defaulted("index", &R::index), defaulted("id", &R::id),
                 defaulted("name", &R::name),   defaulted("active", &R::active),
                 defaulted("panes", &R::panes), defaulted("command", &R::command),
                 defaulted("repo", &R::repo)};
};

template <>
struct Decl<qv::ui::Pane> {
  using R = qv::ui::Pane;
  static constexpr auto fields = std::tuple{defaulted("window", &R::window),
                                            defaulted("windowId", &R::windowId),
                                            defaulted("windowName", &R::windowName),
                                            defaulted("index", &R::index),
                                            defaulted("id", &R::id),
                                            defaulted("active", &R::active),
                                            defaulted("command", &R::command)};
};

template <>
struct Decl<qv::ui::OrchInfo> {
  using R = qv::ui::OrchInfo;
  static constexpr auto fields =
      std::tuple{defaulted("run", &R::run),         defaulted("role", &R::role),
                 defaulted("parent", &R::parent),   defaulted("name", &R::name),
                 defaulted("done", &R::done),       defaulted("adopted", &R::adopted),
                 defaulted("summary", &R::summary), defaulted("brief", &R::brief)};
};

// Its turn, subagents and orchestration are read apart.
template <>
struct Decl<qv::ui::AgentPane> {
  using R = qv::ui::AgentPane;
  static constexpr auto fields =
      std::tuple{defaulted("id", &R::id),           defaulted("session", &R::session),
                 defaulted("window", &R::window),   defaulted("windowName", &R::windowName),
                 defaulted("pane", &R::pane),       defaulted("agent", &R::agent),
                 defaulted("command", &R::command), defaulted("state", &R::state),
                 defaulted("source", &R::source),   defaulted("since", &R::since),
                 defaulted("title", &R::title)};
};

template <>
struct Decl<qv::ui::UsageWindow> {
  using R = qv::ui::UsageWindow;
  static constexpr auto fields = std::tuple{defaulted("id", &R::id),
                                            defaulted("kind", &R::kind),
                                            defaulted("label", &R::label),
                                            defaulted("minutes", &R::minutes),
                                            defaulted("usedPercent", &R::usedPercent),
                                            defaulted("resetsAt", &R::resetsAt)};
};

template <>
struct Decl<qv::ui::UsageAgent> {
  using R = qv::ui::UsageAgent;
  static constexpr auto fields = std::tuple{
      defaulted("agent", &R::agent), defaulted("state", &R::state), defaulted("plan", &R::plan)};
};

template <>
struct Decl<qv::ui::GuardAgent> {
  using R = qv::ui::GuardAgent;
  static constexpr auto fields =
      std::tuple{defaulted("agent", &R::agent), defaulted("state", &R::state),
                 defaulted("reason", &R::reason)};
};

// The figures the dashboard draws, none as 0.
template <>
struct Decl<qv::ui::Sample> {
  static constexpr auto fields = base::wire::metrics_sample_fields<qv::ui::Sample>();
};

template <>
struct Decl<qv::ui::RemoteWindowAgent> {
  using R = qv::ui::RemoteWindowAgent;
  static constexpr auto fields = base::wire::machine_agent_fields(&R::id, &R::agent, &R::state);
};

template <>
struct Decl<qv::ui::RemoteWindow> {
  using R = qv::ui::RemoteWindow;
  static constexpr auto fields =
      base::wire::machine_window_fields(&R::index, &R::name, &R::active, &R::command);
};

template <>
struct Decl<qv::ui::RemoteAgents> {
  using R = qv::ui::RemoteAgents;
  static constexpr auto fields =
      std::tuple{defaulted("state", &R::state), defaulted("working", &R::working),
                 defaulted("waiting", &R::waiting), defaulted("idle", &R::idle)};
};

template <>
struct Decl<qv::ui::RemoteSession> {
  using R = qv::ui::RemoteSession;
  static constexpr auto fields =
      base::wire::machine_session_fields(&R::name, &R::windows, &R::attached);
};

template <>
struct Decl<qv::ui::MachineLatest> {
  using R = qv::ui::MachineLatest;
  static constexpr auto fields =
      std::tuple{defaulted("cpu", &R::cpu),           defaulted("load1", &R::load1),
                 defaulted("memUsed", &R::memUsed),   defaulted("memTotal", &R::memTotal),
                 defaulted("swapUsed", &R::swapUsed), defaulted("swapTotal", &R::swapTotal)};
};

template <>
struct Decl<qv::ui::Machine> {
  using R = qv::ui::Machine;
  static constexpr auto fields =
      std::tuple_cat(base::wire::machine_fields(&R::slug, &R::name, &R::online, &R::seen),
                     base::wire::machine_host_fields(&R::hostname),
                     base::wire::machine_more_fields(&R::qv, &R::muxName));
};

template <>
struct Decl<qv::ui::ElseMachine> {
  using R = qv::ui::ElseMachine;
  static constexpr auto fields = base::wire::pick<0, 1, 2>(
      base::wire::elsewhere_machine_fields(&R::slug, &R::name, &R::online, &R::panes));
};

template <>
struct Decl<qv::ui::CiRun> {
  using R = qv::ui::CiRun;
  static constexpr auto fields = base::wire::ci_run_share_fields(
      &R::id, &R::number, &R::attempt, &R::workflow, &R::title, &R::branch, &R::sha, &R::event,
      &R::status, &R::conclusion, &R::createdAt, &R::startedAt, &R::updatedAt, &R::url);
};

// The runs' list as the share writes it; its runs are read one by one
// (decodeCheckout), a run that is no object as an empty one.
template <>
struct Decl<qv::ui::CiCheckout> {
  static constexpr auto answer = base::wire::ci_runs_answer_fields<qv::ui::CiCheckout>();
  static constexpr auto fields = base::wire::pick<0, 1, 2, 3, 4, 5, 6, 7>(answer);
  static constexpr std::string_view runs = std::get<8>(answer).key;
};

}  // namespace base::records

namespace qv::ui {

namespace {

using nlohmann::json;

using base::records::value_at;

// A record's fields as far as they read; a number with a fraction counts cut.
template <class T>
T fields(const json& j) {
  return base::records::read<T>(j, {.floats_as_integers = true}).value_or(T{});
}

// A list, or the named list of an object that carries one.
const json& list(const json& j, const char* k) {
  if (j.is_array()) return j;
  return value_at(j, k);
}

// Every element of a list, one that is no record read as an empty one.
template <class T, class F>
std::vector<T> each(const json& arr, F decode) {
  std::vector<T> out;
  if (!arr.is_array()) return out;
  out.reserve(arr.size());
  for (const auto& e : arr) out.push_back(decode(e));
  return out;
}

template <class T>
std::vector<T> each(const json& arr) {
  return each<T>(arr, fields<T>);
}

}  // namespace

Version decodeVersion(const json& j) {
  auto v = fields<Version>(j);
  v.osPretty = fields<Pretty>(value_at(j, "os")).pretty;
  return v;
}

std::vector<Session> decodeSessions(const json& j) {
  return each<Session>(list(j, "sessions"));
}

std::vector<Window> decodeWindows(const json& j) {
  return each<Window>(list(j, "windows"));
}

std::vector<Pane> decodePanes(const json& j) {
  return each<Pane>(list(j, "panes"));
}

AgentPane decodeAgentPane(const json& e) {
  auto p = fields<AgentPane>(e);
  if (value_at(e, "turn").is_object())
    p.turnStartedAt = fields<Turn>(value_at(e, "turn")).startedAt;
  p.subagentsRunning = fields<Running>(value_at(e, "subagents")).running;
  if (value_at(e, "orch").is_object()) p.orch = fields<OrchInfo>(value_at(e, "orch"));
  return p;
}

Agents decodeAgents(const json& j) {
  return {each<AgentSession>(value_at(j, "sessions")),
          each<AgentPane>(value_at(j, "panes"), decodeAgentPane)};
}

Usage decodeUsage(const json& j) {
  Usage u;
  u.agents = each<UsageAgent>(value_at(j, "agents"), [](const json& e) {
    auto a = fields<UsageAgent>(e);
    a.windows = each<UsageWindow>(value_at(e, "windows"));
    if (value_at(e, "account").is_object())
      a.accountLabel = fields<Label>(value_at(e, "account")).label;
    return a;
  });
  const json& g = value_at(j, "guard");
  u.guardOn = fields<On>(g).on;
  u.guardAgents = each<GuardAgent>(value_at(g, "agents"));
  return u;
}

Metrics decodeMetrics(const json& j) {
  auto mach = fields<MachineInfo>(value_at(j, "machine"));
  return {mach.os, mach.cpus, mach.memTotal, mach.swapTotal, each<Sample>(value_at(j, "samples"))};
}

std::vector<Machine> decodeMachines(const json& j) {
  return each<Machine>(list(j, "machines"), [](const json& e) {
    auto m = fields<Machine>(e);
    m.osPretty = fields<Pretty>(value_at(e, "os")).pretty;
    m.sessions = each<RemoteSession>(value_at(e, "sessions"), [](const json& s) {
      auto r = fields<RemoteSession>(s);
      if (value_at(s, "agents").is_object()) r.agents = fields<RemoteAgents>(value_at(s, "agents"));
      r.windowList = each<RemoteWindow>(value_at(s, "windowList"), [](const json& w) {
        auto rw = fields<RemoteWindow>(w);
        rw.agents = each<RemoteWindowAgent>(value_at(w, "agents"));
        return rw;
      });
      return r;
    });
    m.latest = fields<MachineLatest>(value_at(value_at(e, "metrics"), "latest"));
    return m;
  });
}

std::vector<ElseMachine> decodeElsewhere(const json& j) {
  return each<ElseMachine>(list(j, "machines"), [](const json& e) {
    auto m = fields<ElseMachine>(e);
    m.panes = each<AgentPane>(value_at(e, "panes"), decodeAgentPane);
    return m;
  });
}

CiCheckout decodeCheckout(const json& j) {
  auto c = fields<CiCheckout>(j);
  c.runs = each<CiRun>(value_at(j, base::records::Decl<CiCheckout>::runs));
  return c;
}

std::vector<VaultEntry> decodeVault(const json& j) {
  const auto snap = fields<base::wire::VaultSnapshot>(j);
  std::vector<VaultEntry> out;
  if (snap.entries)
    for (const auto& e : *snap.entries) out.push_back({e.path, e.folder, e.mtime, e.size});
  return out;
}

const AgentPane* Snap::agentOf(const std::string& id) const {
  for (const auto& p : agents.panes)
    if (p.id == id) return &p;
  return nullptr;
}

const AgentSession* Snap::agentSession(const std::string& name) const {
  for (const auto& s : agents.sessions)
    if (s.name == name) return &s;
  return nullptr;
}

const Machine* Snap::machine(const std::string& slug) const {
  for (const auto& m : machines)
    if (m.slug == slug) return &m;
  return nullptr;
}

std::string Snap::ciURL(const std::string& session, int64_t index) const {
  auto it = ci.find(ciKey(session, index));
  if (it == ci.end()) return {};
  if (const CiRun* r = latest(it->second); r && !r->url.empty()) return r->url;
  return it->second.url;
}

}  // namespace qv::ui
