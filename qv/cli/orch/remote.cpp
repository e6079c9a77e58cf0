/*
 * Carries the orchestration verbs to workers that live on other machines of the account. A call
 * splits a "<machine>/%N" id, resolves the machine against the account's list, opens a client of
 * its share and sends one HTTP request whose JSON answer is read into wire records. The list and
 * the open clients are kept for the life of the process, so a verb that asks about several workers
 * pays for each successful open once. Verb entry points end through die, while the list and parent
 * lookups use the variant that returns an error, so one unreachable machine does not end them.
 */
#include "qv/cli/orch/remote.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <thread>

#include "base/runes.h"
#include "base/wire/error.h"
#include "base/wire/orch_answers.h"
#include "base/wire/orch_workers.h"
#include "base/wire/version.h"
#include "base/wire/worker_answers.h"
#include "qv/account/auth.h"
#include "qv/api/http.h"
#include "qv/cli/account/machines.h"
#include "qv/cli/client.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/out.h"
#include "qv/cli/running.h"
#include "qv/orch/adopter.h"
#include "qv/orch/hosting.h"
#include "qv/orch/ids.h"
#include "qv/orch/text.h"
#include "qv/orch/wire.h"

namespace qv::cli {

namespace {

std::map<std::string, std::shared_ptr<remote::Client>>& clients() {
  static std::map<std::string, std::shared_ptr<remote::Client>> t;
  return t;
}

constexpr const char* kNoList =
    "could not read the account's machines from the control plane; try again";

// Stores the client under both the text the caller gave and the machine's slug, so a later lookup
// by either finds it. A failed open stores nothing, and the next call for that machine tries
// again.
base::Result<std::shared_ptr<remote::Client>> open(const std::string& machine,
                                                   std::chrono::seconds limit,
                                                   const account::Machine& m) {
  auto c = remote::Open(base::Context::WithTimeout(limit), hereSlug(), m);
  if (!c) return std::unexpected(c.error());
  clients()[machine] = *c;
  clients()[m.slug] = *c;
  return *c;
}

}  // namespace

orch::RemoteWorker hostedWorker(const nlohmann::json& j) {
  // A value that cannot be read as a whole becomes an empty RemoteWorker, so a caller that must
  // tell "no object" from "empty fields" checks the JSON itself, as remoteWorker does.
  constexpr base::records::Rules kPeer{.floats_as_integers = true};
  return base::records::read<orch::RemoteWorker>(j, kPeer).value_or(orch::RemoteWorker{});
}

bool isWorkerID(std::string_view s) {
  return s.starts_with("%") || remote::SplitID(s).has_value();
}

const std::optional<std::vector<account::Machine>>& accountMachines() {
  static std::optional<std::vector<account::Machine>> list;
  static bool read = false;
  if (!read) {
    // Set before the attempts, so a failure is remembered too: after two failed reads each later
    // call returns the empty optional without asking again.
    read = true;
    for (int i = 0; i < 2 && !list; ++i)
      if (auto m = account::Machines()) list = std::move(m->machines);
  }
  return list;
}

base::Result<account::Machine> resolveMachine(const std::string& text) {
  const auto& list = accountMachines();
  if (!list) return base::fail(kNoList);
  return remote::Resolve(text, *list);
}

// For display only, so it never fails: an unread list, a slug not in the list and a machine with
// an empty name all give the slug back.
std::string machineLabel(const std::string& slug) {
  if (const auto& list = accountMachines())
    for (const auto& m : *list)
      if (m.slug == slug && !m.name.empty()) return m.name;
  return slug;
}

std::shared_ptr<remote::Client> remoteClient(const std::string& machine, bool json,
                                             const nlohmann::json& answer) {
  // The cache is asked before the sign-in and the name are checked, so a machine already opened in
  // this process skips both.
  if (auto it = clients().find(machine); it != clients().end()) return it->second;
  if (!account::Read()) die(json, answer, remote::kNotSignedIn);
  auto m = resolveMachine(machine);
  if (!m) die(json, answer, machine + ": " + m.error().text());
  // An empty slug for this machine must not count as a match, hence the first test. The refusal
  // comes before open, so no connection to itself is tried here.
  if (std::string here = hereSlug(); !here.empty() && here == m->slug)
    die(json, answer, machine + " is this machine: leave out --machine");
  auto c = open(machine, std::chrono::seconds(45), *m);
  if (!c) die(json, answer, "could not open " + m->name + ": " + c.error().text());
  return *c;
}

// Waits 20 seconds where remoteClient waits 45, as callers such as remoteRows may go through
// several machines in a row.
base::Result<std::shared_ptr<remote::Client>> tryRemoteClient(const std::string& machine) {
  if (auto it = clients().find(machine); it != clients().end()) return it->second;
  if (!account::Read()) return base::fail(remote::kNotSignedIn);
  auto m = resolveMachine(machine);
  if (!m) return std::unexpected(m.error());
  return open(machine, std::chrono::seconds(20), *m);
}

remote::Reply remoteDo(remote::Client& client, const std::string& method, const std::string& path,
                       const nlohmann::json* body, nlohmann::json* into) {
  return client.Do(base::Context::WithTimeout(std::chrono::seconds(90)), method, path, body, into);
}

std::string pathEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char would be undefined for isalnum and would index
  // before the start of hex. For "%12" the first byte is 0x25, giving '%', hex[2] and hex[5], so
  // the result is "%2512". A slash becomes "%2F" and cannot split the path element.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

base::Result<RemoteRow> remoteWorker(const std::string& id) {
  auto parts = remote::SplitID(id);
  if (!parts) return base::fail(id + " is not a remote worker id");
  auto c = tryRemoteClient(parts->first);
  if (!c) return std::unexpected(c.error());
  nlohmann::json w;
  auto r = remoteDo(
      **c, "GET", base::wire::path_of(base::wire::routes::orch_worker, {pathEscape(parts->second)}),
      nullptr, &w);
  // Status 0 means there was no HTTP answer. The error is read only when r.error holds one, since
  // an ok status has none to give.
  if (r.status == 0) return std::unexpected(r.error ? base::Error("no answer") : r.error.error());
  if (r.status != 200) return base::fail("HTTP " + std::to_string(r.status));
  RemoteRow out;
  const orch::RemoteWorker hosted = hostedWorker(w);
  // Success with an empty row: callers must test out.row before using it, and state and since stay
  // at their defaults.
  if (!w.is_object() || hosted.Exited) return out;
  OrchPane p;
  // Keeps the full id with its machine, so the row can be passed back to the verbs that split it.
  p.ID = id;
  p.Run = hosted.Run;
  p.Role = "worker";
  p.Parent = hosted.Parent;
  p.Name = hosted.Name;
  p.Task = hosted.Task;
  p.Summary = hosted.Summary;
  p.Window = hosted.Window;
  p.Sent = hosted.Sent;
  p.About = hosted.About;
  p.Brief = hosted.Brief;
  p.BriefState = hosted.BriefState;
  p.BriefAt = hosted.BriefAt;
  if (hosted.Done) p.Done = "1";
  const std::string& stage = hosted.Stage;
  // While the worker is being started or handed its task, that stage outranks the reported state
  // and reads as "working".
  out.state = stage == "deliver" || stage == "start" ? "working" : hosted.State;
  out.since = hosted.Since;
  if (hosted.Team) out.team = base::wire::WorkerTeam{hosted.Team->Run, hosted.Team->Members};
  out.row = std::move(p);
  return out;
}

void withBrief(base::wire::WorkerListRow& row, const OrchPane& pane) {
  row.briefState = pane.BriefState;
  if (pane.BriefState.empty()) return;
  row.brief = pane.Brief;
  // A negative time is raised to 0: -1 gives 0, while 1700 stays 1700.
  row.briefAt = std::max<int64_t>(pane.BriefAt, 0);
}

std::vector<base::wire::WorkerListRow> remoteRows(const std::string& runID, bool json) {
  (void)json;
  std::vector<base::wire::WorkerListRow> rows;
  auto run = orch::Load(runID);
  if (!run) return rows;
  // One tmux call fetches the anchors for every worker in the loop. When it fails the map stays
  // empty and the rows are still built.
  std::map<std::string, orch::PaneAnchor> anchors;
  if (auto t = tx({"list-panes", "-a", "-F", "#{pane_id}\t#{@qv-key}\t#{@qv-run}\t#{@qv-in-run}"});
      t.ok())
    anchors = orch::ParseAnchors(t.out);
  for (const orch::Worker& w : run->Workers) {
    if (w.Machine.empty()) continue;
    auto [up, inRun] = orch::ParentHere(*run, w, anchors);
    // The first fields come from this machine's run record, so a row can be shown even when the
    // other machine gives no answer.
    base::wire::WorkerListRow row;
    row.id = w.ID;
    row.name = w.Name;
    row.window = w.Window;
    row.machine = w.Machine;
    row.task = orch::FirstLine(w.Task);
    row.run = run->ID;
    row.up = up;
    if (!inRun) row.parentGone = true;
    auto got = remoteWorker(w.ID);
    if (!got) {
      row.status = "unreachable";
      rows.push_back(std::move(row));
      continue;
    }
    const OrchPane* p = got->row ? &*got->row : nullptr;
    // An exited worker has no pane row, so p is null here and the row keeps what the local record
    // gave it.
    row.status = workerStatus(p, got->state, got->since);
    if (p) {
      row.task = p->Task;
      row.summary = p->Summary;
      row.parent = p->Parent;
      row.adopted = w.Adopted;
      row.about = p->About.empty() ? w.About : p->About;
      withBrief(row, *p);
      row.team = got->team;
      // The parent's pane part is looked up among the panes here: it must be alive and belong to
      // this run, by its option or by workRun. This result replaces the one taken from the anchors
      // above.
      if (auto parent = remote::SplitID(p->Parent)) {
        const std::string& here = parent->second;
        bool ours =
            paneAlive(here) && (paneOpt(here, "@qv-run") == run->ID || workRun(here) == run->ID);
        row.parentGone = !ours;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

ParentStatus parentHere(const std::string& parent, const std::string& run) {
  auto parts = remote::SplitID(parent);
  // The default status has answered and gone both false, so a machine that cannot be asked is
  // never reported as a parent that left.
  if (!parts) return {};
  auto c = tryRemoteClient(parts->first);
  if (!c) return {};
  nlohmann::json got;
  const auto& route = base::wire::routes::orch_parent;
  auto r = remoteDo(
      **c, std::string(route.method),
      base::wire::path_of(route, {pathEscape(parts->second)}) + "?run=" + api::QueryEscape(run),
      nullptr, &got);
  if (r.status != 200 || !got.is_object()) return {};
  const auto there =
      base::records::read<base::wire::OrchParent>(got).value_or(base::wire::OrchParent{});
  ParentStatus s;
  s.answered = true;
  // An empty run asks only whether the pane lives. Otherwise a live pane that moved to another run
  // counts as gone.
  s.gone = !there.alive || (!run.empty() && there.run != run);
  // The coordinator comes back as a bare pane id and needs the machine put before it: asked about
  // "m/%3" and told "%7", now becomes "m/%7".
  if (!there.coordinator.empty() && there.coordinator != there.pane)
    s.now = parts->first + "/" + there.coordinator;
  return s;
}

int remoteStop(const std::string& id, bool json) {
  const auto answer = base::records::write<nlohmann::json>(base::wire::WorkerNamed{id});
  auto parts = remote::SplitID(id);
  if (!parts) die(json, answer, id + " is not a worker on another machine");
  auto client = remoteClient(parts->first, json, answer);
  nlohmann::json body = nlohmann::json::object(), got;
  auto r = remoteDo(
      *client, "POST",
      base::wire::path_of(base::wire::routes::orch_worker_stop, {pathEscape(parts->second)}), &body,
      &got);
  if (r.status != 200) {
    // Here r.error tests true when there is no error. A 404 with neither a call error nor an error
    // text in the body prints as "not stopped (404 <nil> <nil>)".
    std::string err = r.error ? "<nil>" : r.error.error().text();
    std::string why =
        base::records::read<base::wire::ErrorAnswer>(got).value_or(base::wire::ErrorAnswer{}).error;
    if (why.empty()) why = "<nil>";
    die(json, answer, "not stopped (" + std::to_string(r.status) + " " + err + " " + why + ")");
  }
  if (json)
    printJSON(base::wire::WorkerOk{.id = id});
  else
    std::printf("  closed %s\n", id.c_str());
  return 0;
}

std::string cannotTakeWorkers(const nlohmann::json& v) {
  if (!v.is_object()) return "";
  // Another machine's share may write its figures as floats.
  constexpr base::records::Rules kPeer{.floats_as_integers = true};
  using Version = base::wire::VersionReplyOf<base::wire::VersionShare>;
  const auto version = base::records::read<Version>(v, kPeer).value_or(Version{});
  // Asked first, so a share that says it takes workers is believed whatever multiplexer it names.
  // A figure of another type does not equal 1 and falls through to the checks below.
  if (version.remoteWorkers == 1) return "";
  const auto more =
      base::records::read<base::wire::VersionMore>(v, kPeer).value_or(base::wire::VersionMore{});
  // The share's own reason is more exact than one worked out from the multiplexer's name, so it
  // goes first.
  if (!more.noWorkers.empty()) return more.noWorkers + "; orchestration needs pane options";
  const std::string& mux = version.mux;
  if (mux == "psmux")
    return "its qv runs psmux (Windows) older than 3.4.0, which cannot keep the pane options "
           "workers need: qv upgrade there";
  if (mux == "zellij" || mux == "none")
    return "its qv runs " + mux + "; orchestration works on tmux and psmux 3.4.0";
  return "";
}

int orchAcceptRemote(const std::vector<std::string>& args, bool json) {
  auto ops = operandsAfter(args, "orch");
  std::string word = ops.empty() ? "status" : ops[0];
  if (word == "on" || word == "off") {
    if (auto s = orch::SetAcceptRemote(word == "on"); !s)
      die(json, nlohmann::json::object(), s.error().text());
  } else if (word != "status") {
    die(json, nlohmann::json::object(), "qv orch accept-remote on|off|status");
  }
  // Read back after the switch was set, so "on" and "off" report the stored setting just as
  // "status" does.
  bool accepting = orch::AcceptRemote();
  // JSON carries the setting alone; the checks of the share below add only to the plain text.
  if (json) {
    printJSON(base::wire::OrchAcceptRemote{.acceptRemote = accepting});
    return 0;
  }
  if (!accepting) {
    std::printf(
        "  this machine does not take workers from other machines (qv orch accept-remote on)\n");
    return 0;
  }
  const state::Found found = state::Look();
  nlohmann::json version;
  std::string why;
  // The version is asked only of a share that answers. If that call fails, why stays empty and the
  // setting is reported without a reason.
  if (found.presence == state::Presence::Answering &&
      api(found.agent, base::wire::routes::version, &version))
    why = cannotTakeWorkers(version);
  if (!why.empty()) {
    std::printf("  on, but no worker can start on this machine: %s\n", why.c_str());
    return 0;
  }
  std::printf(
      "  this machine takes workers from the account's other machines (qv orch accept-remote off "
      "stops it)\n");
  // Until a share answers here, the other machines cannot reach this one.
  if (found.presence == state::Presence::None)
    std::printf("  %s, or they cannot reach this machine\n", kNotSharing);
  else if (found.presence == state::Presence::NotAnswering)
    std::printf("  %s\n", shareStateText(found).c_str());
  return 0;
}

}  // namespace qv::cli
