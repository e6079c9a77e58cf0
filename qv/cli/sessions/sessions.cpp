// The verbs that work on the running share of this machine: attach this
// terminal to one of its sessions, list its sessions and connected
// terminals, and stop it.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/clock.h"
#include "base/fs.h"
#include "base/json_file.h"
#include "base/record.h"
#include "base/run.h"
#include "base/runes.h"
#include "base/wire/health.h"
#include "base/wire/tunnel.h"
#include "qv/account/goodbye_note.h"
#include "qv/cli/ago.h"
#include "qv/cli/client.h"
#include "qv/cli/flags.h"
#include "qv/cli/help.h"
#include "qv/cli/markers.h"
#include "qv/cli/neighbours.h"
#include "qv/cli/out.h"
#include "qv/cli/running.h"
#include "qv/cli/sessions/browser.h"
#include "qv/cli/sessions/common.h"
#include "qv/cli/sessions/list.h"
#include "qv/cli/sessions/rattach.h"
#include "qv/cli/share/hook_offer.h"
#include "qv/cli/share/join.h"
#include "qv/cli/verbs.h"
#include "qv/home/home.h"
#include "qv/mux/tmux.h"
#include "qv/proc/proc.h"
#include "qv/state/record.h"
#include "qv/tunnel/cloudflared.h"

namespace qv::cli {

namespace routes = base::wire::routes;

std::span<const Verb> sessionsVerbs() {
  static const std::vector<Verb> t = {
      {.name = "ls", .run = listCommand, .flags = {{"--plain", false}}},
      {.name = "list-sessions", .run = listCommand, .flags = {{"--plain", false}}},
      {.name = "attach", .run = attachCommand, .flags = {{"--window", true}}},
      {.name = "exit", .run = stopCommand, .flags = {{"--force", false}, {"-f", false}}},
      {.name = "stop", .run = stopCommand, .flags = {{"--force", false}, {"-f", false}}},
      {.name = "restore",
       .run = restoreCommand,
       .flags = {{"--list", false},
                 {"--from", true},
                 {"--dry-run", false},
                 {"-n", false},
                 {"--no-resume-agents", false},
                 {"--pending", false},
                 {"--decline", false}},
       .json = true},
  };
  return t;
}

using namespace std::chrono_literals;

// --- attach -------------------------------------------------------------------

namespace {

// The argument after the verb, or empty.
std::string afterVerb(const Args& args) {
  auto found = findVerb(args);
  size_t at = found.verb.empty() ? 0 : found.at + 1;
  return at < args.size() ? args[at] : std::string();
}

}  // namespace

int attachCommand(const Args& args) {
  std::string first = afterVerb(args);
  if (auto target = first.empty() ? std::nullopt : remoteTarget(first))
    return attachRemote(target->first, target->second, windowFlag(args));
  state::Agent share = requireAgent();
  std::string session = first.empty() || first[0] == '-' ? share.session : first;
  int window = windowFlag(args);
  // Before tmux takes the screen; it shows again when the terminal detaches.
  std::string notice = restoreNotice();
  std::fwrite(notice.data(), 1, notice.size(), stdout);
  std::fflush(stdout);
  return attachTo(share, session, window);
}

// --- ls -----------------------------------------------------------------------

namespace {

std::string unwell(const state::Agent& share) {
  nlohmann::json h;
  if (!api(share, routes::health.method, std::string(routes::health.path), &h)) return {};
  auto health = base::records::read<base::wire::Health>(h);
  if (!health) return {};
  const std::string& level = health->level;
  if (level != "warn" && level != "critical") return {};
  const std::string& note = health->note;
  return note.empty() ? "health: " + level : note;
}

bool hasArg(const Args& args, std::string_view a) {
  return std::find(args.begin(), args.end(), a) != args.end();
}

}  // namespace

int listCommand(const Args& args) {
  state::Agent share = requireAgent();
  std::string notice = restoreNotice();
  std::fwrite(notice.data(), 1, notice.size(), stdout);
  std::fflush(stdout);
  if (::isatty(STDOUT_FILENO) && !hasArg(args, "--plain")) {
    std::string chosen = browse(share);
    if (chosen.empty()) return 0;
    if (auto target = remoteTarget(chosen)) return attachRemote(target->first, target->second, -1);
    return attachTo(share, chosen, -1);
  }
  const Palette& c = colours(stdout);
  std::string out = tunnelHeader(share, liveTunnelWarning(share));
  if (std::string u = unwell(share); !u.empty())
    out += "\n  " + std::string(base::runes::trim(base::runes::printable(u))) + "\n";
  out += partialHooksNotice();
  Sessions s = fetchSessions(share);
  out += renderSessions(s, 0, share.session, false, c, base::now_ms());
  out += renderOthers(otherMachines(), -1, c);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// --- exit ---------------------------------------------------------------------

namespace {

// Whether the process is gone, asking every 50 ms until the limit passes.
bool goneWithin(const std::function<bool()>& alive, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (alive()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    // Not this process's child: its end gives no notice here.
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// How a share is ended: asked, then forced, each given its time to go. A
// killed process cannot refuse, but a loaded machine may take a while to
// tear down its threads and memory.
struct StopPhase {
  base::Status (*signal)(int pid);
  std::chrono::milliseconds limit;
};
constexpr StopPhase kStopPhases[] = {{&proc::Terminate, 2000ms}, {&proc::Kill, 5000ms}};

int stopLive(const Args& args, const state::Agent& share) {
  std::vector<ClientRow> rows = fetchRows(share);
  if (!rows.empty() && !hasArg(args, "--force") && !hasArg(args, "-f")) {
    const Palette& c = colours(stdout);
    std::string out = fmt::format("\n  {}{} still connected{}\n", c.yellow,
                                  count(static_cast<long long>(rows.size()), "terminal"), c.reset);
    out += renderRows(rows, c, base::now_ms());
    out += fmt::format("  {}qv exit --force{} to stop anyway\n\n", c.dim, c.reset);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 1;
  }
  int tunnelPid = share.tunnelPid;
  nlohmann::json tunnel;
  if (api(share, routes::tunnel.method, std::string(routes::tunnel.path), &tunnel))
    if (auto t = base::records::read<base::wire::TunnelState>(tunnel); t && !t->state.empty())
      tunnelPid = t->pid;
  account::NoteGoodbye(share.pid, "stop", "qv stop");

  // Asked politely first, so that the share shuts down cleanly and ends its
  // terminal server; forced only when it does not go. A recorded pid may
  // have been taken by another program since: it is signalled only while it
  // still runs a share.
  auto alive = [&] { return proc::Probe(share.pid) == proc::State::Running; };
  if (!runsShare(share.pid, share.port)) {
    std::fprintf(stderr, "\n  pid %d is no longer the share on port %d; nothing was stopped.\n\n",
                 share.pid, share.port);
    return 1;
  }
  // Its relay child runs its program: known before it goes.
  const std::string shareProgram = proc::Exe(share.pid);
  (void)proc::Terminate(share.pid);
  if (!goneWithin(alive, kStopPhases[0].limit) && runsShare(share.pid, share.port)) {
    (void)proc::Kill(share.pid);
    goneWithin(alive, kStopPhases[1].limit);
  }
  if (alive()) {
    std::fprintf(stderr, "\n  could not stop the share (pid %d).\n\n", share.pid);
    return 1;
  }
  if (tunnelPid > 0 && proc::Alive(tunnelPid) && runsTunnel(tunnelPid, shareProgram)) {
    // A moment to end with its share before it is ended here.
    std::this_thread::sleep_for(200ms);
    if (proc::Alive(tunnelPid)) (void)proc::Kill(tunnelPid);
  }
  state::Clear();
  markStopped();
  std::printf("\n  %sstopped%s\n\n", colours(stdout).dim, colours(stdout).reset);
  return 0;
}

// A recorded share: its pid and the port it was recorded on.
struct Recorded {
  int pid, port;
};

bool stillShares(const Recorded& r) {
  return proc::Alive(r.pid) && runsShare(r.pid, r.port);
}

// The recorded shares whose processes still run a share.
std::vector<Recorded> liveShares() {
  std::vector<Recorded> live;
  for (const auto& r : state::LiveRecords())
    if (r.pid > 0 && stillShares({r.pid, r.port})) live.push_back({r.pid, r.port});
  return live;
}

// Ends the shares whose records remain; `silent` is the pid of the recorded
// share that runs but did not answer, said as stopped rather than as one no
// longer on record.
int stopRecorded(int silent = 0) {
  markStopped();
  std::vector<Recorded> shares = liveShares();
  if (shares.empty()) {
    std::printf("%s  not sharing%s\n", colours(stdout).dim, colours(stdout).reset);
    state::Clear();
    return 0;
  }
  // Waited for until the processes are gone, not only until they stop
  // looking like shares: one on its way out has lost its command line and
  // program while it still holds its port.
  auto running = [](const Recorded& r) { return proc::Probe(r.pid) == proc::State::Running; };
  auto anyRunning = [&] { return std::any_of(shares.begin(), shares.end(), running); };
  for (const StopPhase& phase : kStopPhases) {
    if (!anyRunning()) break;
    for (const Recorded& r : shares)
      if (stillShares(r)) (void)phase.signal(r.pid);
    goneWithin(anyRunning, phase.limit);
  }
  std::vector<Recorded> left;
  std::copy_if(shares.begin(), shares.end(), std::back_inserter(left), running);
  state::Clear();
  long long ended = static_cast<long long>(shares.size()) - static_cast<long long>(left.size());
  const Palette& c = colours(stdout);
  auto had = [&](const std::vector<Recorded>& v) {
    return silent > 0 && std::any_of(v.begin(), v.end(), [&](auto& r) { return r.pid == silent; });
  };
  if (had(shares) && !had(left)) {
    std::printf("\n  %sstopped the share that did not answer (pid %d)%s\n", c.dim, silent, c.reset);
    --ended;
    if (ended == 0) std::printf("\n");
  }
  if (ended > 0)
    std::printf("\n  %sstopped %s no longer on record%s\n\n", c.dim, count(ended, "share").c_str(),
                c.reset);
  if (!left.empty()) {
    std::vector<int> pids;
    for (const Recorded& r : left) pids.push_back(r.pid);
    std::string text = notStoppedText(pids);
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
  }
  return 0;
}

}  // namespace

int stopCommand(const Args& args) {
  state::Found found = state::Look();
  if (found.presence == state::Presence::Answering) return stopLive(args, found.agent);
  return stopRecorded(found.presence == state::Presence::NotAnswering ? found.agent.pid : 0);
}

}  // namespace qv::cli
