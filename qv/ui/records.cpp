/*
 * Turns the share's JSON answers into the plain structs the dashboard draws, and looks things up
 * in the snapshot built from them. Each record type has a Decl that takes its field list from
 * base/wire, and base::records reads JSON through it. Where the JSON is shaped differently from
 * the shown struct, it is read into a private struct first and copied across by a decoder or a
 * Value. Decoders call fields for one record and each for a list; what does not read becomes an
 * empty record, so callers get no error. The specializations must stand before the first function
 * that reads through them.
 */
#include "qv/ui/records.h"

#include <nlohmann/json.hpp>

#include "base/record.h"
#include "base/wire/agents.h"
#include "base/wire/ci.h"
#include "base/wire/fields.h"
#include "base/wire/machines.h"
#include "base/wire/metrics.h"
#include "base/wire/panes.h"
#include "base/wire/sessions.h"
#include "base/wire/usage.h"
#include "base/wire/vault.h"
#include "base/wire/version.h"
#include "base/wire/windows.h"
#include "qv/ui/ci.h"

namespace qv::ui {
namespace {

// A list whose elements are read one by one: one that is no record (or
// does not read) is an empty row.
template <class T>
struct Rows : std::vector<T> {};

// The parts of the answers read on their way to the dashboard's records.
struct VersionRead {
  // The field lists in base/wire are templates over the record type, so the members here have to
  // keep the names and types those lists use.
  std::string mux, hostname, slug;
  std::optional<base::wire::OsInfo> os;
  std::string version;
};

// A pane's subagents: the dashboard shows how many run.
struct Running {
  // Only running goes on, as AgentPane's subagentsRunning; the other members are read and dropped.
  int64_t running = 0, done = 0, lost = 0;
  std::vector<base::wire::SubagentItem> items;
};

// A pane of the agents answer: every field but its prompt, its team and
// its teammates, which the dashboard does not show and does not read.
struct PaneRead {
  std::string id, session, state;
  int64_t window = 0, pane = 0;
  std::string agent, icon, title;
  int64_t since = 0;
  std::optional<base::wire::AgentTurn> turn;
  std::optional<int64_t> lastTurnMs;
  std::optional<base::wire::Prompt> prompt;
  std::optional<OrchInfo> orch;
  std::optional<Running> subagents;
  std::optional<base::wire::PaneTeam> team;
  std::optional<std::vector<base::wire::Teammate>> teammates;
  std::string windowName, command, phase;
  int64_t submitted = 0;
  std::string source;
};

// Both lists sit side by side in one answer object, so this one record takes the fields of two
// lists.
struct AgentsRead {
  Rows<AgentSession> sessions;
  Rows<AgentPane> panes;
};

// The account is read whole, but decodeUsage keeps only its label; observedAt, source and profile
// go no further.
struct UsageAgentRead {
  std::string agent, state, plan;
  Rows<UsageWindow> windows;
  int64_t observedAt = 0;
  std::string source;
  std::optional<base::wire::UsageAccount> account;
  std::string profile;
};

// Optional in UsageRead: an answer without a guard leaves the dashboard's guard off with no
// verdicts.
struct GuardRead {
  bool on = false;
  Rows<GuardAgent> agents;
};

struct UsageRead {
  Rows<UsageAgentRead> agents;
  // Read with the rest of the answer; decodeUsage does not pass it on.
  std::vector<double> levels;
  std::optional<GuardRead> guard;
};

struct MachineInfo {
  std::string os;
  int64_t cpus = 0, memTotal = 0, swapTotal = 0;
};

// The machine's totals are nested here, and decodeMetrics lifts them to the top of Metrics; every
// and window are dropped.
struct MetricsRead {
  int64_t every = 0, window = 0;
  MachineInfo machine;
  Rows<Sample> samples;
};

// Stands for one level of nesting, so that metrics.latest in the answer can become Machine's
// latest.
struct MachineMetrics {
  MachineLatest latest;
};

// A listed machine's parts the dashboard shows besides its own fields; its
// state is not read (`online` says it).
struct MachineParts {
  Rows<RemoteSession> sessions;
  std::optional<base::wire::OsInfo> os;
  MachineMetrics metrics;
};

struct ElsewhereRead {
  std::string here;
  Rows<ElseMachine> machines;
};

// The orchestration tags and a pane row, as the share spells them.
struct OrchNames : base::wire::PaneOrchNamesOf<OrchInfo>,
                   base::wire::PaneOrchMoreNamesOf<OrchInfo> {};
// Gathers two name lists in one type, so that the three field lists of Decl<Pane> can share it.
struct PaneNames : base::wire::PaneInfoNamesOf<Pane>, base::wire::PaneRowMoreNamesOf<Pane> {};

}  // namespace
}  // namespace qv::ui

namespace base::records {

// Rows is a type of its own so that this lenient reading applies to it alone and not to plain
// vectors. A list of a record, the number 7 and another record gives three rows with the middle
// one empty, so rows keep the positions they had in the answer.
template <class T>
struct Value<qv::ui::Rows<T>> {
  template <class J>
  static Got read(const J& v, qv::ui::Rows<T>& out, Reading& r, const Place& at) {
    // Returns before out is touched; the caller decides what a wrong value leaves behind.
    if (!v.is_array()) return Got::Wrong;
    qv::ui::Rows<T> rows;
    rows.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      T one{};
      // Each element gets a fresh Reading with the caller's rules, so what a bad element leaves in
      // it reaches neither r nor the next element.
      Reading own{r.rules, {}};
      // A failed read may have filled some members already; the reset keeps a half-read row from
      // being shown.
      if (Value<T>::read(v[i], one, own, Place{&at, {}, i, true}) != Got::Ok) one = T{};
      rows.push_back(std::move(one));
    }
    out = std::move(rows);
    return Got::Ok;
  }
};

template <>
struct Decl<qv::ui::VersionRead> {
  using R = qv::ui::VersionRead;
  static constexpr auto fields = base::wire::version_name_fields<R>();
};

template <>
struct Decl<qv::ui::MachineInfo> {
  static constexpr auto fields = base::wire::metrics_machine_fields<qv::ui::MachineInfo>();
};

template <>
struct Decl<qv::ui::MetricsRead> {
  static constexpr auto fields = base::wire::metrics_window_fields<qv::ui::MetricsRead>();
};

// A session or a window without its name or index is read as far as it goes.
template <>
struct Decl<qv::ui::Session> {
  // Were the name still required, a session without it would fail as a whole and Rows would blank
  // its other fields too.
  static constexpr auto fields =
      base::wire::none_required(base::wire::session_info_fields<qv::ui::Session>());
};

template <>
struct Decl<qv::ui::Window> {
  static constexpr auto fields =
      base::wire::none_required(base::wire::window_share_fields<qv::ui::Window>());
};

template <>
struct Decl<qv::ui::Pane> {
  using N = qv::ui::PaneNames;
  // A pane row's fields come in three lists; leaving one out would leave its members at their
  // defaults without any error.
  static constexpr auto fields =
      std::tuple_cat(base::wire::pane_row_ids<N>(), base::wire::pane_row_places<N>(),
                     base::wire::pane_row_more<N>());
};

template <>
struct Decl<qv::ui::OrchInfo> {
  static constexpr auto fields = base::wire::pane_orch_share_fields<qv::ui::OrchNames>();
};

template <>
struct Decl<qv::ui::Running> {
  static constexpr auto fields = base::wire::subagents_fields<qv::ui::Running>();
};

// id session window windowName pane agent command icon title state phase
// since submitted turn lastTurnMs subagents source; then the orchestration.
template <>
struct Decl<qv::ui::PaneRead> {
  using R = qv::ui::PaneRead;
  using F = base::wire::AgentPaneField<R>;
  // Picked one by one, not taken as a whole list, so the values of prompt, team and teammates are
  // never looked at. A member added to PaneRead stays empty until its field is added here.
  static constexpr auto fields = std::tuple{
      F::id(),        F::session(), F::window(),     F::windowName(), F::pane(),   F::agent(),
      F::command(),   F::icon(),    F::title(),      F::state(),      F::phase(),  F::since(),
      F::submitted(), F::turn(),    F::lastTurnMs(), F::subagents(),  F::source(), F::orch()};
};

// Read through the share's fields and kept as the dashboard shows it.
template <>
struct Value<qv::ui::AgentPane> {
  // Serves the agents answer, a single pane in decodeAgentPane and the panes of other machines, so
  // a change here shows in all three.
  template <class J>
  static Got read(const J& v, qv::ui::AgentPane& out, Reading& r, const Place& at) {
    qv::ui::PaneRead p;
    Got got = Value<qv::ui::PaneRead>::read(v, p, r, at);
    // Passed on with out untouched; in a Rows list this pane then becomes an empty row.
    if (got != Got::Ok) return got;
    // A turn with startedAt 1600 becomes turnStartedAt 1600, while no turn gives nullopt and not
    // 0, so the two can be told apart; missing subagents count as 0. The initializers must follow
    // the order of AgentPane's members, and one left out here silently keeps its default.
    out = {.id = p.id,
           .session = p.session,
           .window = p.window,
           .windowName = p.windowName,
           .pane = p.pane,
           .agent = p.agent,
           .command = p.command,
           .state = p.state,
           .source = p.source,
           .since = p.since,
           .turnStartedAt = p.turn ? std::optional(p.turn->startedAt) : std::nullopt,
           .subagentsRunning = p.subagents ? p.subagents->running : 0,
           .title = p.title,
           .orch = p.orch};
    return Got::Ok;
  }
};

template <>
struct Decl<qv::ui::AgentsRead> {
  using R = qv::ui::AgentsRead;
  // The sessions and the panes are declared as separate lists but read from the same object.
  static constexpr auto fields =
      std::tuple_cat(base::wire::agent_sessions_fields<R>(), base::wire::agents_fields<R>());
};

template <>
struct Decl<qv::ui::UsageWindow> {
  static constexpr auto fields = base::wire::usage_window_fields<qv::ui::UsageWindow>();
};

template <>
struct Decl<qv::ui::UsageAgentRead> {
  static constexpr auto fields = base::wire::usage_agent_share_fields<qv::ui::UsageAgentRead>();
};

template <>
struct Decl<qv::ui::GuardAgent> {
  static constexpr auto fields = base::wire::guard_agent_fields<qv::ui::GuardAgent>();
};

template <>
struct Decl<qv::ui::GuardRead> {
  static constexpr auto fields = base::wire::guard_fields<qv::ui::GuardRead>();
};

template <>
struct Decl<qv::ui::UsageRead> {
  using R = qv::ui::UsageRead;
  static constexpr auto fields =
      std::tuple_cat(base::wire::usage_fields<R>(), base::wire::usage_guard_fields<R>());
};

// The figures the dashboard draws, none as 0.
template <>
struct Decl<qv::ui::Sample> {
  static constexpr auto fields = base::wire::metrics_sample_fields<qv::ui::Sample>();
};

template <>
struct Decl<qv::ui::RemoteWindowAgent> {
  using R = qv::ui::RemoteWindowAgent;
  static constexpr auto fields = base::wire::machine_agent_fields<R>();
};

template <>
struct Decl<qv::ui::RemoteWindow> {
  using R = qv::ui::RemoteWindow;
  static constexpr auto fields = base::wire::heartbeat_window_fields<R>();
};

template <>
struct Decl<qv::ui::RemoteAgents> {
  static constexpr auto fields = base::wire::session_summary_fields<qv::ui::RemoteAgents>();
};

template <>
struct Decl<qv::ui::RemoteSession> {
  using R = qv::ui::RemoteSession;
  static constexpr auto fields =
      base::wire::heartbeat_session_fields<base::wire::HeartbeatSessionNamesOf<R>>();
};

// The summary's figures, none as 0.
template <>
struct Decl<qv::ui::MachineLatest> {
  static constexpr auto fields = base::wire::metrics_summary_fields<qv::ui::MachineLatest>();
};

template <>
struct Decl<qv::ui::MachineMetrics> {
  static constexpr auto fields = base::wire::machine_metrics_fields<
      base::wire::MachineMetricsNamesOf<qv::ui::MachineMetrics>>();
};

template <>
struct Decl<qv::ui::MachineParts> {
  using R = qv::ui::MachineParts;
  // Read from the same JSON object as Machine, in a second pass made by decodeMachines.
  static constexpr auto fields =
      std::tuple_cat(base::wire::machine_sessions_fields<base::wire::MachineSessionsNamesOf<R>>(),
                     base::wire::machine_system_fields<base::wire::MachineSystemNamesOf<R>>());
};

template <>
struct Decl<qv::ui::Machine> {
  using R = qv::ui::Machine;
  // decodeMachines sets osPretty, sessions and latest afterwards from MachineParts.
  static constexpr auto fields =
      std::tuple_cat(base::wire::machine_fields<base::wire::MachineNamesOf<R>>(),
                     base::wire::machine_host_fields<base::wire::MachineHostNamesOf<R>>(),
                     base::wire::machine_more_fields<base::wire::MachineMoreNamesOf<R>>());
};

template <>
struct Decl<qv::ui::ElseMachine> {
  using R = qv::ui::ElseMachine;
  static constexpr auto fields =
      base::wire::elsewhere_machine_fields<base::wire::ElsewhereMachineNamesOf<R>>();
};

template <>
struct Decl<qv::ui::ElsewhereRead> {
  using R = qv::ui::ElsewhereRead;
  static constexpr auto fields =
      base::wire::elsewhere_answer_fields<base::wire::ElsewhereAnswerNamesOf<R>>();
};

template <>
struct Decl<qv::ui::CiRun> {
  using R = qv::ui::CiRun;
  static constexpr auto fields = base::wire::ci_run_share_fields<base::wire::CiRunAllNamesOf<R>>();
};

// The runs' list as the share writes it; its runs are read one by one
// (decodeCheckout), a run that is no object as an empty one.
template <>
struct Decl<qv::ui::CiCheckout> {
  static constexpr auto fields = base::wire::ci_checkout_fields<qv::ui::CiCheckout>();
  // The key of the runs' list, taken from the shared declaration so that it is not spelled a
  // second time; this needs the runs to stay the first field there.
  static constexpr std::string_view runs =
      std::get<0>(base::wire::ci_runs_fields<qv::ui::CiCheckout>()).key;
};

}  // namespace base::records

namespace qv::ui {

namespace {

using nlohmann::json;

using base::records::value_at;

// Rows hands these rules on to its elements, so a sample's at of 3000.9 reads as 3000 inside a
// list too.
constexpr base::records::Rules kRead{.floats_as_integers = true};

// A record's fields as far as they read; a number with a fraction counts cut.
template <class T>
T fields(const json& j) {
  // The empty T is what lets the decoders go on without a check: an answer that is a bare string
  // gives zeros, empty strings and empty lists.
  return base::records::read_value<T>(j, kRead).value_or(T{});
}

// Every element of a list, one that is no record read as an empty one.
template <class T, class F>
std::vector<T> each(const json& arr, F decode) {
  // For elements that need more than one read. decode also gets elements that are no objects and
  // must cope with them, as fields does.
  std::vector<T> out;
  if (!arr.is_array()) return out;
  out.reserve(arr.size());
  for (const auto& e : arr) out.push_back(decode(e));
  return out;
}

template <class T>
std::vector<T> each(const json& arr) {
  // Rows adds no members to its vector base, so the conversion moves the elements out and loses
  // nothing.
  return fields<Rows<T>>(arr);
}

std::string prettyOf(const std::optional<base::wire::OsInfo>& os) {
  return os ? os->pretty : std::string();
}

}  // namespace

Version decodeVersion(const json& j) {
  auto v = fields<VersionRead>(j);
  // Filled by position in the order of Version's members. All five are strings, so a swapped pair
  // would still compile.
  return {v.hostname, v.mux, v.slug, v.version, prettyOf(v.os)};
}

std::vector<Session> decodeSessions(const json& j) {
  return each<Session>(j);
}

std::vector<Window> decodeWindows(const json& j) {
  return each<Window>(j);
}

std::vector<Pane> decodePanes(const json& j) {
  return each<Pane>(j);
}

AgentPane decodeAgentPane(const json& e) {
  return fields<AgentPane>(e);
}

Agents decodeAgents(const json& j) {
  auto a = fields<AgentsRead>(j);
  // The moves hand each Rows to the plain vector it derives from, without copying the panes.
  return {std::move(a.sessions), std::move(a.panes)};
}

Usage decodeUsage(const json& j) {
  auto r = fields<UsageRead>(j);
  Usage u;
  // A mutable reference, because the windows are moved out of r, which is not needed after the
  // loop.
  for (auto& a : r.agents) {
    // Stays unset without an account, which keeps that apart from an account whose label is empty.
    std::optional<std::string> label;
    if (a.account) label = a.account->label;
    u.agents.push_back({a.agent, a.state, a.plan, std::move(a.windows), std::move(label)});
  }
  // Without a guard the defaults of Usage stand: off and no verdicts.
  if (r.guard) {
    u.guardOn = r.guard->on;
    u.guardAgents = std::move(r.guard->agents);
  }
  return u;
}

Metrics decodeMetrics(const json& j) {
  auto m = fields<MetricsRead>(j);
  // By position again: cpus, memTotal and swapTotal are all int64_t, so their order here is not
  // checked by the compiler.
  return {m.machine.os, m.machine.cpus, m.machine.memTotal, m.machine.swapTotal,
          std::move(m.samples)};
}

std::vector<Machine> decodeMachines(const json& j) {
  // Each machine is read twice from the same element. As the two reads are separate, a failure in
  // the parts empties only the system name, sessions and latest figures, and the machine keeps its
  // name and online state.
  return each<Machine>(j, [](const json& e) {
    auto m = fields<Machine>(e);
    auto parts = fields<MachineParts>(e);
    m.osPretty = prettyOf(parts.os);
    m.sessions = std::move(parts.sessions);
    m.latest = parts.metrics.latest;
    return m;
  });
}

std::vector<ElseMachine> decodeElsewhere(const json& j) {
  return std::move(fields<ElsewhereRead>(j).machines);
}

CiCheckout decodeCheckout(const json& j) {
  auto c = fields<CiCheckout>(j);
  // Read apart from the checkout's own fields, so one bad run becomes an empty row and the others
  // stay. A value that is no array gives no runs.
  c.runs = each<CiRun>(value_at(j, base::records::Decl<CiCheckout>::runs));
  return c;
}

std::vector<VaultEntry> decodeVault(const json& j) {
  const auto snap = fields<base::wire::VaultSnapshot>(j);
  std::vector<VaultEntry> out;
  // The entries are optional in the answer; without them the list is empty.
  if (snap.entries)
    for (const auto& e : *snap.entries) out.push_back({e.path, e.folder, e.mtime, e.size});
  return out;
}

// Scans in order and returns the first match, or null. The pointer leads into this snapshot, so it
// holds only while the Snap lives and its panes are unchanged. Panes that did not read have an
// empty id, and an empty id asked for would match the first of them.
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

// The same rules as agentOf: the first match or null, pointing into the snapshot.
const Machine* Snap::machine(const std::string& slug) const {
  for (const auto& m : machines)
    if (m.slug == slug) return &m;
  return nullptr;
}

std::string Snap::ciURL(const std::string& session, int64_t index) const {
  // Uses find because the map is const here; a window with no CI entry gives an empty address.
  auto it = ci.find(ciKey(session, index));
  if (it == ci.end()) return {};
  // The run's own page comes first. With no run, or a run whose url is empty, the checkout's url
  // is used, which may be empty as well.
  if (const CiRun* r = latest(it->second); r && !r->url.empty()) return r->url;
  return it->second.url;
}

}  // namespace qv::ui
