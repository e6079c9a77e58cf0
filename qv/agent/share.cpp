#include "qv/agent/share.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "base/cores.h"
#include "base/fd_limit.h"
#include "base/fd_pass.h"
#include "base/fs.h"
#include "base/listener.h"
#include "base/random.h"
#include "qv/account/account.h"
#include "qv/agent/ending.h"
#include "qv/agent/logf.h"
#include "qv/agent/mux_keeper.h"
#include "qv/agent/on_path.h"
#include "qv/agent/options.h"
#include "qv/agent/relay.h"
#include "qv/agent/router.h"
#include "qv/agent/services.h"
#include "qv/agent/session_start.h"
#include "qv/agent/version.h"
#include "qv/api/server.h"
#include "qv/cmdicon/cmdicon.h"
#include "qv/home/home.h"
#include "qv/mux/mux.h"
#include "qv/mux/none.h"
#include "qv/mux/tmux.h"
#include "qv/proc/groups.h"
#include "qv/proc/proc.h"
#include "qv/startup/startup.h"
#include "qv/state/record.h"

namespace qv::agent {

using api::Server;
using api::ServerOptions;

namespace {

std::string g_version = "dev";

bool tracing() {
  const char* t = std::getenv("QUORVEL_TRACE");
  return t && std::string(t) == "1";
}

void trace(const std::string& step) {
  if (tracing()) std::fprintf(stderr, "  - %s\n", step.c_str());
}

[[noreturn]] void die(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  proc::EndContained(500);
  std::_Exit(1);
}

std::string web_address(const Options& o) {
  if (o.bind.find(':') != std::string::npos) return "[" + o.bind + "]:" + std::to_string(o.port);
  return o.bind + ":" + std::to_string(o.port);
}

std::string access_line(const Options& o) {
  bool access = !o.accessTeam.empty() && !o.accessAud.empty();
  bool token = !o.token.empty();
  if (access && token) return "cloudflare access + shared token";
  if (access) return "cloudflare access";
  if (token) return "shared token";
  return "NONE -- anything that reaches this port gets a shell";
}

}  // namespace

void SetVersion(const std::string& version) {
  g_version = version;
}
const std::string& Version() {
  return g_version;
}

int Run(const std::vector<std::string>& args) {
  using namespace std::chrono_literals;
  Options o = parseArgs(args);
  if (o.help) {
    std::fputs(usage().c_str(), stdout);
    return 0;
  }
  // A listener handed on by the starter: the share serves where it listens.
  std::optional<base::Listener> handed;
  if (o.listenFd >= 0) {
    auto l = base::adopt_listener(o.listenFd);
    if (!l) die("--listen-fd: " + l.error().text());
    handed = *l;
    o.bind = l->host;
    o.port = l->port;
  }
  bool beyond = o.tunnel || o.adoptPID > 0 || !loopback(o.bind);
  bool guarded = !o.token.empty() || (!o.accessTeam.empty() && !o.accessAud.empty());
  if (beyond && !guarded)
    die("serving beyond this machine needs a token (QUORVEL_TOKEN) or Cloudflare Access "
        "(--access-team and --access-aud)");

  // Neither the multiplexer nor the terminals may think they run inside another.
  for (const char* v : {"PSMUX_ACTIVE", "PSMUX_SESSION", "TMUX", "TMUX_PANE"}) ::unsetenv(v);
  // Its panes and the programs it starts find this qv as `qv`.
  const std::string on_path = PutSelfOnPath();

  // Signals end the share through one path; threads started from here on
  // inherit the mask, and one thread waits for them below.
  sigset_t ending_signals;
  sigemptyset(&ending_signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending_signals, s);
  ::pthread_sigmask(SIG_BLOCK, &ending_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // Every connection is a descriptor: the share may use all the system allows.
  base::raise_descriptor_limit();

  proc::UseTunnelJob(static_cast<int>(o.tunnelJob));
  // Until this share serves, the adopted tunnel stays the asker's to end: a
  // start that fails here leaves it for the asker's fall-back.
  proc::LendTunnelJob(true);
  if (o.adoptPID > 0 && proc::Probe(o.adoptPID) != proc::State::Running) {
    std::fprintf(stderr, "the tunnel to take over (pid %d) is not running\n", o.adoptPID);
    return 1;
  }

  trace("picking a port for ttyd");
  // The share binds ttyd's port and hands the socket on: no other program
  // can take the port between its choice and ttyd's first accept.
  bool ttyd_port_given = o.ttydPort > 0;
  startup::Port ttyd_port;
  if (ttyd_port_given) {
    auto given = startup::listen("127.0.0.1:" + std::to_string(o.ttydPort), 0s);
    if (!given) die("ttyd did not start listening on " + std::to_string(o.ttydPort));
    ttyd_port = {o.ttydPort, base::Fd(*given)};
  } else {
    ttyd_port = startup::freePort(o.port + 1);
    o.ttydPort = ttyd_port.number;
  }
  trace("ttyd will use " + std::to_string(o.ttydPort));

  std::string dist = startup::distDir();
  if (!base::exists(base::join(dist, "sessions.html")))
    die("dist/ missing -- run scripts/sync-web.sh first.");

  // Every tmux command of the share names its server, from the first (the
  // restore probe) on: never whatever server tmux would find by itself later.
  auto resolved =
      mux::Resolve(mux::Background(), o.mux, o.command, {.tmuxServer = mux::DefaultServer()});
  if (!resolved) die(resolved.error().text());
  std::shared_ptr<mux::Multiplexer> m = *resolved;
  if (auto* none = dynamic_cast<mux::None*>(m.get())) none->SetSession(o.session);

  // A tmux server that died with the share's sessions is set up again from
  // its snapshot before the share makes its session.
  restoreAtStart(*m);
  // A tmux server that ran before the share gives new panes its own PATH.
  if (auto* t = dynamic_cast<const mux::Tmux*>(m.get()); t && !on_path.empty())
    t->program().PutFirstOnPath(mux::Background(), on_path);

  trace("making sure the session " + o.session + " is there");
  auto made = startSession(
      [m, session = o.session] { return m->CreateSession(mux::Background(), session); });
  if (made.result.wait_for(20s) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not answer while opening %s\n", m->ID().c_str(),
                 o.session.c_str());
    die("  Try another backend:  qv --mux zellij");
  }
  if (auto r = made.result.get(); !r) die(r.error().text());
  made.task.join();
  trace("session ready");

  auto [ttyd, bundled] = startup::resolveTtyd();
  if (ttyd.empty())
    die("ttyd not found. Either:\n  scripts/sync-web.sh     # copy a pinned copy into vendor/bin\n"
        "  brew install ttyd       # macOS");
  trace("starting ttyd (" + ttyd + ")");
  // Only the bundled ttyd takes a listening socket; another one binds the
  // port it is given itself, as it always has.
  if (!bundled) ttyd_port.listener = {};
  // The terminal server serves only clients that present this share's secret.
  std::string secret = base::random_hex(32);
  // ttyd has its listener once started: the share keeps no copy of it.
  auto start_ttyd = [&] {
    auto started = startup::startTtyd(ttyd, ttyd_port, m->Command(), secret);
    if (!started) die("could not start ttyd: " + started.error().text());
    ttyd_port.listener = {};
    return *started;
  };
  auto child = start_ttyd();
  for (int attempt = 1; !startup::ttydListening(o.ttydPort, 10s, child.pid); ++attempt) {
    // Reaped and forgotten: the share's ending never signals its old number.
    proc::Reap(child.pid);
    if (ttyd_port_given || attempt == 3)
      die("ttyd did not start listening on " + std::to_string(o.ttydPort));
    ttyd_port = startup::freePort(o.ttydPort + 1);
    o.ttydPort = ttyd_port.number;
    std::fprintf(stderr, "ttyd could not take that port; trying %d\n", o.ttydPort);
    child = start_ttyd();
  }
  trace("ttyd is listening");

  std::string start_build =
      BuildIDFor(base::read_file(base::join(dist, "terminal.html")).value_or(""));

  // The services, in their fixed order.
  auto services = std::make_shared<Services>(ShareContext{o, m, dist, start_build, secret, 0});
  services->build();
  auto proxy = std::make_shared<Proxy>(services->routerOptions());

  auto listener = handed ? base::Result<int>(handed->fd)
                         : startup::listen(web_address(o), o.takeover ? 10s : 0s);
  if (!listener) {
    ::kill(-child.pgid, SIGKILL);
    die(listener.error().text());
  }
  // The record is written before the first answer: whoever has seen the
  // share answer (the start verb, then the stop verb) finds it on record.
  int web_port = startup::boundPort(*listener);
  services->context().webPort = web_port;
  // The tunnel's child connects to a listener of its own: what it brings
  // comes from beyond this machine, though its peer is the loopback.
  int tunnel_fd = -1;
  if (o.tunnel || o.adoptPID > 0) {
    auto tunnel = startup::listen("127.0.0.1:" + std::to_string(o.tunnelPort),
                                  o.takeover && o.tunnelPort > 0 ? 10s : 0s);
    if (!tunnel) {
      ::kill(-child.pgid, SIGKILL);
      die(tunnel.error().text());
    }
    tunnel_fd = *tunnel;
    services->context().tunnelPort = startup::boundPort(tunnel_fd);
  }
  (void)state::WriteRecord(::getpid(), web_port, o.session, base::now_ms(), child.pid, o.ttydPort,
                           services->context().tunnelPort);
  ServerOptions so = ServeProxy(proxy);
  so.io_threads = api::IOThreadsFor(base::usable_cores());
  so.listen_fd = *listener;
  so.tunnel_fd = tunnel_fd;
  auto server = std::make_shared<Server>(so);
  if (auto r = server->Start(); !r) {
    ::kill(-child.pgid, SIGKILL);
    std::remove(state::RecordPath(web_port).c_str());
    die(r.error().text());
  }

  // Serving: the adopted tunnel now ends with this share.
  proc::LendTunnelJob(false);

  EndingParts parts = services->endingParts();
  parts.shutdownServer = [server](std::chrono::milliseconds limit) { server->Shutdown(limit); };
  parts.exit = [](int status) { std::_Exit(status); };
  auto ending = std::make_shared<Ending>(std::move(parts));
  // ttyd's exit is the first end condition (an exit before now is seen at once).
  ending->setTtyd(
      std::make_shared<TtydChild>(child.pid, [weak = std::weak_ptr<Ending>(ending)](int code) {
        if (auto e = weak.lock()) e->trigger(Ending::Cause::ttyd, code);
      }));

  // From here on the share can hand itself over to a newer one.
  services->handoverDoor->set(
      [weak = std::weak_ptr<Ending>(ending)]() -> std::pair<HandoverInfo, std::function<void()>> {
        if (auto e = weak.lock()) return e->handoverInfo();
        return {};
      },
      [weak = std::weak_ptr<Ending>(ending)](std::function<void()> release) {
        if (auto e = weak.lock()) e->startRelease(std::move(release));
      },
      // The listener's socket lives on in the successor: the copy sent is
      // made before this share closes its own.
      [server, fd = *listener](const std::string& inbox) {
        base::Fd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        server->StopAccepting();
        if (auto sent =
                copy ? base::SendFd(inbox, copy.get()) : base::Status(base::fail("no copy"));
            !sent) {
          std::fprintf(stderr, "  the listener was not handed over: %s\n",
                       sent.error().text().c_str());
          std::fflush(stderr);
        }
      });

  // The heartbeat's revocation runs the revocation path on its own task.
  if (services->heartbeat)
    services->heartbeat->onRevoked = [weak = std::weak_ptr<Ending>(ending)] {
      if (auto e = weak.lock()) e->onRevoked();
    };

  std::printf(
      "\n  multiplexer %s%s\n  session     %s%s\n  ttyd        127.0.0.1:%d%s\n  web         "
      "http://%s:%d\n  auth        %s\n\n",
      m->Label().c_str(),
      m->Persistent() ? "" : "   NOT PERSISTENT -- the shell dies when the connection drops",
      o.session.c_str(),
      m->IndependentClientSize() ? "" : "   (a second client shares this session's size)",
      o.ttydPort, bundled ? "   (bundled)" : "", o.bind.c_str(), web_port, access_line(o).c_str());
  std::fflush(stdout);

  // 26. The tunnel, after the banner.
  services->startTunnel();

  // 27. The ending: interrupts and terminate come through the signal queue.
  std::thread signals([ending, ending_signals = ending_signals] {
    int sig = 0;
    while (::sigwait(&ending_signals, &sig) != 0) {
    }
    ending->trigger(Ending::Cause::interrupt);
  });
  ending->waitAndEnd();
  // Reached only when the ending's exit has not ended the process: one of
  // the signals it waits for ends the waiter.
  ::pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  return 0;
}

}  // namespace qv::agent
