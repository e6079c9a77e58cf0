#include "qv/cli/share/move.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/clock.h"
#include "base/fd_pass.h"
#include "base/http_request.h"
#include "base/listener.h"
#include "base/record.h"
#include "base/wire/handover.h"
#include "base/wire/version.h"
#include "qv/account/account.h"
#include "qv/account/auth.h"
#include "qv/account/goodbye_note.h"
#include "qv/cli/client.h"
#include "qv/cli/neighbours.h"
#include "qv/cli/out.h"
#include "qv/cli/running.h"
#include "qv/cli/share/agent_log.h"
#include "qv/cli/share/join.h"
#include "qv/cli/share/kept.h"
#include "qv/cli/share/preflight.h"
#include "qv/cli/share/start_guard.h"
#include "qv/cli/share/tunnel_lines.h"
#include "qv/cli/verbs.h"
#include "qv/proc/proc.h"

namespace qv::cli {

using namespace std::chrono_literals;

namespace {

// What a move carries over from the old share's record, unchanged, into the
// successor's start and its record. A new field a share must keep across a
// move is one row.
struct Carried {
  const char* field;
  void (*toSpec)(const state::Agent& from, LaunchSpec& to);
  void (*toRecord)(const state::Agent& from, state::Agent& to);
};
const Carried kCarried[] = {
    {"port", [](const state::Agent& f, LaunchSpec& t) { t.port = f.port; },
     [](const state::Agent& f, state::Agent& t) { t.port = f.port; }},
    {"token", [](const state::Agent& f, LaunchSpec& t) { t.token = f.token; },
     [](const state::Agent& f, state::Agent& t) { t.token = f.token; }},
    {"tunnelPort", [](const state::Agent& f, LaunchSpec& t) { t.tunnelPort = f.tunnelPort; },
     [](const state::Agent& f, state::Agent& t) { t.tunnelPort = f.tunnelPort; }},
    {"link", nullptr, [](const state::Agent& f, state::Agent& t) { t.link = f.link; }},
};

void carry(const state::Agent& from, LaunchSpec& to) {
  for (const Carried& c : kCarried)
    if (c.toSpec) c.toSpec(from, to);
}
void carry(const state::Agent& from, state::Agent& to) {
  for (const Carried& c : kCarried)
    if (c.toRecord) c.toRecord(from, to);
}

// The ports a tunnel child of this share may serve.
std::vector<int> tunnelPorts(const state::Agent& share) {
  if (share.tunnelPort > 0 && share.tunnelPort != share.port) return {share.port, share.tunnelPort};
  return {share.port};
}

const char* word(MoveMode m) {
  return m == MoveMode::restart ? "restart" : "upgrade";
}

std::string versionOr(const std::string& v) {
  return v.empty() ? "an older version" : v;
}

void out(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}
void err(const std::string& s) {
  std::fflush(stdout);
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

std::string runtimeID() {
  const char* id = std::getenv("QUORVEL_RUNTIME_ID");
  return id ? id : "";
}

// The tunnel's process group between the old share and its successor: until
// a successor has taken it, no one else would ever end it, and cloudflared
// would serve the port for good. Ended on every way out, a signal's
// included, unless released.
class TunnelHold {
 public:
  TunnelHold(uint64_t group, int tunnelPid, std::vector<int> ports)
      : group_(group > 1 && group <= INT_MAX ? static_cast<int>(group) : 0),
        tunnelPid_(tunnelPid),
        ports_(std::move(ports)) {
    holdGroup(group_);
  }
  ~TunnelHold() { end(); }
  TunnelHold(const TunnelHold&) = delete;
  TunnelHold& operator=(const TunnelHold&) = delete;
  // The successor adopted it.
  void release() {
    holdGroup(0);
    group_ = 0;
    tunnelPid_ = 0;
  }
  void end() {
    holdGroup(0);
    // The group is the tunnel child's own (it leads it): signalled only
    // while its leader is still that child.
    if (group_ > 1 && isTunnelTo(group_, ports_)) ::kill(-group_, SIGKILL);
    if (tunnelPid_ > 1 && tunnelPid_ != group_)
      stopPID(tunnelPid_, [this](int pid) { return isTunnelTo(pid, ports_); });
    group_ = 0;
    tunnelPid_ = 0;
  }

 private:
  int group_;
  int tunnelPid_;
  std::vector<int> ports_;
};

// Launches a share and waits for it to answer on the port it was given.
struct Started {
  int pid = 0;
  bool up = false;
};
Started launchAndWait(const LaunchSpec& spec, base::Fd listener = {}) {
  auto launched = launch(spec, std::move(listener));
  if (!launched) {
    err(launched.error().text() + "\n");
    return {};
  }
  holdLaunched(launched->pid);
  bool up = waitForAgent(spec.port, spec.token, launched->exited, 20s);
  return {launched->pid, up};
}

// The share's port, taken here once its last holder has let it go (up to
// 10 s) and handed on as a fresh start hands its own: nothing can take the
// port between the two. None for a kept release of before (it binds the
// port itself) or when the port stays held (the new share then waits for
// it itself, --takeover).
base::Fd portFor(const LaunchSpec& spec) {
  if (!spec.exePath.empty() || spec.port <= 0) return {};
  auto fd = startup::listen("127.0.0.1:" + std::to_string(spec.port), 10s);
  return fd ? base::Fd(*fd) : base::Fd();
}

// Whether the descriptor is a socket that listens on the port.
bool listensOn(int fd, int port) {
  auto l = base::adopt_listener(fd);
  return l && l->port == port;
}

void stopShare(int pid, int port) {
  stopPID(pid, [port](int p) { return isShareOn(p, port); });
  holdLaunched(0);
}

}  // namespace

base::Result<HandoverInfo> decodeHandover(const std::string& body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object()) return base::fail("the handover answer is not a JSON object");
  // A number with a fraction counts as its whole part; any other value of
  // the wrong type refuses the answer.
  auto h = base::records::read<HandoverInfo>(j, {.strict = true, .floats_as_integers = true},
                                             "the handover answer");
  if (!h) return base::fail("reading " + h.error().text());
  return h;
}

base::Result<HandoverInfo> askHandover(const state::Agent& share, const std::string& inbox) {
  base::HttpRequest r;
  r.method = base::wire::routes::handover.method;
  r.port = share.port;
  r.target = fmt::format("{}?pid={}", base::wire::routes::handover.path, ::getpid());
  if (!inbox.empty()) r.target += "&listener=" + inbox;
  r.headers = {{"x-quorvel-token", share.token}};
  r.limit = 5s;
  r.body_cap = 1 << 20;
  auto answer = base::http_request(r);
  if (!answer) return base::fail(answer.error());
  if (answer->status == 404) return base::fail("it is too old to hand over");
  if (answer->status != 200) return base::fail(fmt::format("it answered {}", answer->status));
  return decodeHandover(answer->body);
}

bool adoptsHere(const state::Agent& share) {
  nlohmann::json v;
  if (!api(share, base::wire::routes::version, &v)) return false;
  auto version = base::records::read<base::wire::VersionReplyOf<base::wire::VersionClient>>(v);
  return version && version->handover > 0;
}

bool isShareOn(int pid, int port) {
  if (pid <= 1 || proc::Probe(pid) != proc::State::Running) return false;
  auto args = proc::Args(pid);
  if (args.size() < 2 || args[1] != "__agent") return false;
  for (size_t i = 2; i + 1 < args.size(); ++i)
    if (args[i] == "--port") return args[i + 1] == std::to_string(port);
  return false;
}

bool isTunnelTo(int pid, const std::vector<int>& ports) {
  if (pid <= 1 || proc::Probe(pid) != proc::State::Running) return false;
  auto args = proc::Args(pid);
  for (size_t i = 1; i < args.size(); ++i)
    for (int port : ports) {
      std::string to = fmt::format("127.0.0.1:{}", port);
      if (args[i] == to || args[i].ends_with("//" + to)) return true;
    }
  return false;
}

bool gone(int pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return true;
  auto until = std::chrono::steady_clock::now() + limit;
  while (proc::Probe(pid) == proc::State::Running) {
    if (std::chrono::steady_clock::now() >= until) return false;
    // Not this process's child: its end gives no notice here.
    std::this_thread::sleep_for(25ms);
  }
  return true;
}

void stopPID(int pid, const std::function<bool(int)>& ours) {
  if (pid <= 1 || proc::Probe(pid) != proc::State::Running || !ours(pid)) return;
  (void)proc::Kill(pid);
  if (gone(pid, 2s)) return;
  if (ours(pid)) (void)proc::Kill(pid);
  (void)gone(pid, 1s);
}

int restartStake(const state::Agent& share) {
  if (share.url.empty() || account::Read()) return 0;
  return adoptsHere(share) ? 1 : 2;
}

bool askYes(std::FILE* in, std::FILE* o, const std::string& question) {
  const Palette& c = colours(o);
  std::fprintf(o, "\n  %s%s%s %s[y/N]%s ", c.bold, question.c_str(), c.reset, c.dim, c.reset);
  std::fflush(o);
  char buf[4096];
  std::string line;
  if (std::fgets(buf, sizeof buf, in)) line = buf;
  std::fputs("\n", o);
  size_t b = line.find_first_not_of(" \t\r\n");
  line = b == std::string::npos ? "" : line.substr(b, line.find_last_not_of(" \t\r\n") - b + 1);
  std::transform(line.begin(), line.end(), line.begin(),
                 [](unsigned char ch) { return std::tolower(ch); });
  if (line == "y" || line == "yes") return true;
  std::fprintf(o, "  %sleft it running%s\n", c.dim, c.reset);
  std::fflush(o);
  return false;
}

bool saidWhatIsAtStake(const std::vector<std::string>& args, const state::Agent& share, int stake) {
  const Palette& c = colours(stdout);
  if (stake == 0) return true;
  if (stake == 1) {
    out(fmt::format(
        "{}  not signed in, so this address is the only way in. It survives the\n  restart, but "
        "nothing stands behind it if that goes wrong \u2014 {}qv login{}{}\n",
        c.dim, c.reset, c.dim, c.reset));
    return true;
  }
  out(fmt::format("\n{}  the address will change, and nothing will say where to{}\n\n", c.yellow,
                  c.reset));
  out(fmt::format("    {}{}{}\n\n", c.cyan, share.url, c.reset));
  out("  is the only way into this machine, and it cannot survive a restart\n"
      "  here: cloudflared closes with the agent. The new address is printed\n"
      "  below \u2014 into this session, which a browser on the old address can no\n"
      "  longer reach.\n\n");
  out(fmt::format("  {}qv login{} first and the machine keeps a link of its own, which this\n",
                  c.cyan, c.reset));
  out("  restart and every later one leave alone.\n");
  bool yes = std::find(args.begin(), args.end(), "--yes") != args.end() ||
             std::find(args.begin(), args.end(), "-y") != args.end();
  if (!yes && isTTY(stdin) && isTTY(stdout)) return askYes(stdin, stdout, "restart anyway?");
  out("\n");
  return true;
}

int restart(const state::Agent& r, const std::optional<HandoverInfo>& a, const std::string& mux,
            const std::string& reason) {
  const Palette& c = colours(stdout);
  const Palette& ce = colours(stderr);
  out(fmt::format("{}  {} \u2014 restarting the share instead{}\n", c.yellow, reason, c.reset));
  account::NoteGoodbye(r.pid, "upgrade", "qv upgrade");

  // Each pid is ended only while it is still the process the record meant.
  auto ports = tunnelPorts(r);
  auto tunnel = [&](int pid) { return isTunnelTo(pid, ports); };
  stopShare(r.pid, r.port);
  if (a) {
    stopShare(a->pid, r.port);
    stopPID(a->tunnelPid, tunnel);
  }
  stopPID(r.tunnelPid, tunnel);

  bool wanted = !r.url.empty() || r.tunnelPid > 0 || (a && a->tunnelPid > 0);
  LaunchSpec spec;
  spec.takeover = true;
  spec.session = r.session;
  carry(r, spec);
  spec.mux = mux;
  spec.tunnel = wanted;
  if (a) {
    spec.command = a->command;
    spec.startDir = a->startDir;
    spec.noTelemetry = a->noTelemetry;
  }

  std::string keptPath;
  if (auto check = preflight(15s); !check) {
    Kept k = previousWorking(Version());
    if (!k.path.empty()) {
      out(fmt::format("{}  {} does not run here ({}) \u2014 starting {} instead{}\n", c.yellow,
                      Version(), check.error().text(), k.version, c.reset));
      spec.exePath = k.path;
      keptPath = k.path;
    }
  }

  Started s = launchAndWait(spec, portFor(spec));
  if (!s.up) {
    stopShare(s.pid, spec.port);
    startup::Port port = freePort();
    spec.port = port.number;
    spec.takeover = false;
    // A kept release of before takes no listener: it binds the port itself.
    if (!spec.exePath.empty()) port.listener = {};
    s = launchAndWait(spec, std::move(port.listener));
  }
  if (!s.up) {
    err(fmt::format("agent did not come up. {} ends with:\n\n{}{}{}\n\n", logFile(), ce.dim,
                    tail(logFile(), 15), ce.reset));
    stopShare(s.pid, spec.port);
    state::Clear();
    return 1;
  }

  std::string address = wanted ? waitForURL(25s) : std::string();
  state::Agent record;
  record.pid = s.pid;
  record.port = spec.port;
  record.token = spec.token;
  record.url = address;
  record.session = spec.session;
  record.startedAt = base::now_ms();
  record.runtime = runtimeID();
  record.version = Version();
  if (!keptPath.empty()) {
    record.version = installedVersion(keptPath);
    record.runtime.clear();
  }
  if (!address.empty()) record.link = announce(address);
  (void)state::Write(record);
  holdLaunched(0);
  if (keptPath.empty()) keepSelf();
  out(fmt::format("  restarted the share on {}\n", versionOr(record.version)));
  out(renderJoin(record, "", logo()));
  return 0;
}

int moveOnto(state::Agent r, MoveMode mode) {
  const Palette& c = colours(stdout);
  const Palette& ce = colours(stderr);
  if (auto check = preflight(15s); !check) {
    err(fmt::format("{}  {} failed: {} does not run here: {}{}\n", ce.yellow, word(mode), Version(),
                    check.error().text(), ce.reset));
    err(fmt::format("  still on {} \u2014 the running share was not touched\n",
                    versionOr(r.version)));
    return 1;
  }
  (void)liveTunnel(r);
  std::string mux;
  if (nlohmann::json v; api(r, base::wire::routes::version, &v))
    if (auto version =
            base::records::read<base::wire::VersionReplyOf<base::wire::VersionClient>>(v))
      mux = version->mux;
  const auto started = std::chrono::steady_clock::now();

  // The old share's listener comes here and goes on to the new one, so that
  // no connection is refused or lost between them: what comes meanwhile
  // waits in its backlog.
  auto inbox = base::FdInbox::Open();
  auto asked = askHandover(r, inbox ? inbox->name() : "");
  if (!asked)
    return restart(r, std::nullopt, mux,
                   fmt::format("the running agent ({}) did not hand over: {}", versionOr(r.version),
                               asked.error().text()));
  const HandoverInfo& a = *asked;
  auto ports = tunnelPorts(r);
  TunnelHold hold(a.tunnelJob, a.tunnelPid, ports);
  // The old share is leaving by itself; its listener comes first. An older
  // share sends none: the port is listened on again once it is gone.
  int old = a.pid > 0 ? a.pid : r.pid;
  base::Fd listener;
  for (auto until = std::chrono::steady_clock::now() + 5s;
       inbox && !listener && std::chrono::steady_clock::now() < until;) {
    // What it sent before it ended waits in the inbox.
    const bool ended = gone(old, 0ms);
    if (auto given = inbox->take(ended ? 10ms : 50ms); given && listensOn(given->get(), r.port))
      listener = std::move(*given);
    if (ended) break;
  }
  if (!gone(old, 5s)) {
    if (isShareOn(old, r.port)) (void)proc::Kill(old);
    (void)gone(old, 1s);
  }

  LaunchSpec spec;
  spec.takeover = true;
  spec.session = a.session.empty() ? r.session : a.session;
  carry(r, spec);
  spec.mux = a.mux;
  spec.command = a.command;
  spec.startDir = a.startDir;
  spec.noTelemetry = a.noTelemetry;
  spec.tunnelJob = a.tunnelJob;
  std::string address = a.url.empty() ? r.url : a.url;
  bool lives = a.tunnelPid > 0 && proc::Probe(a.tunnelPid) == proc::State::Running &&
               isTunnelTo(a.tunnelPid, ports);
  if (lives) {
    spec.adoptPID = a.tunnelPid;
    spec.tunnelURL = address;
    spec.appendLog = true;
  } else {
    spec.tunnel = a.tunnelPid > 0 || !r.url.empty();
    address.clear();
  }
  auto newRecord = [&](int pid, const std::string& version, const std::string& runtime) {
    state::Agent n;
    carry(r, n);
    n.pid = pid;
    n.url = address;
    n.session = spec.session;
    n.startedAt = base::now_ms();
    n.runtime = runtime;
    n.version = version;
    if (lives) n.tunnelPid = a.tunnelPid;
    return n;
  };
  auto awaitAddress = [&] {
    if (spec.tunnel || (lives && address.empty())) address = waitForTunnel(r.port, r.token, 25s);
  };

  // (a listener that stopped listening meanwhile is no use)
  if (listener && !listensOn(listener.get(), r.port)) listener = {};
  Started s = launchAndWait(spec, listener ? std::move(listener) : portFor(spec));
  if (!s.up) {
    bool stopped = false;
    std::string kept = keptVersion(r.version);
    if (!kept.empty() && preflightOf(kept)) {
      stopShare(s.pid, r.port);
      stopped = true;
      LaunchSpec again = spec;
      again.exePath = kept;
      Started k = launchAndWait(again, portFor(again));
      if (k.up) {
        hold.release();
        awaitAddress();
        state::Agent n = newRecord(k.pid, r.version, "");
        (void)state::Write(n);
        holdLaunched(0);
        err(
            fmt::format("{}  {} failed: the {} agent did not come up \u2014 the share is back on "
                        "{}{}\n",
                        ce.yellow, word(mode), Version(), versionOr(r.version), ce.reset));
        err(fmt::format("{}  {} ends with:{}\n{}{}{}\n", ce.dim, logFile(), ce.reset, ce.dim,
                        tail(logFile(), 8), ce.reset));
        return 1;
      }
      stopShare(k.pid, r.port);
    }
    if (!stopped) stopShare(s.pid, r.port);
    // The tunnel nobody adopted goes too.
    hold.end();
    return restart(r, a, a.mux, "the new agent did not take over");
  }

  hold.release();
  double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  awaitAddress();
  state::Agent n = newRecord(s.pid, Version(), runtimeID());
  if (!address.empty() && address != r.url) n.link = announce(address);
  (void)state::Write(n);
  holdLaunched(0);
  keepSelf();

  std::string message =
      (mode == MoveMode::upgrade ? "moved the running share to " : "restarted the share on ") +
      Version();
  if (lives && address == r.url) {
    out(fmt::format("  {} \u2014 same link, phones reconnect by themselves {}({:.1f}s){}\n",
                    message, c.dim, elapsed, c.reset));
    return 0;
  }
  out(fmt::format("  {} {}({:.1f}s){}\n", message, c.dim, elapsed, c.reset));
  if (address == r.url) return 0;
  out(fmt::format("{}  the tunnel did not survive, so the address is new{}\n", c.yellow, c.reset));
  if (!n.link.empty() && n.link == r.link)
    out(fmt::format("{}  the link on your account is unchanged{}\n", c.dim, c.reset));
  out(renderJoin(n, "", logo()));
  return 0;
}

}  // namespace qv::cli
