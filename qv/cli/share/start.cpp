// The start verb (qv without a verb) and qv url: bring a share up, or show
// the one that runs.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "base/fs.h"
#include "base/lock_file.h"
#include "base/random.h"
#include "base/runes.h"
#include "qv/cli/flags.h"
#include "qv/cli/markers.h"
#include "qv/cli/neighbours.h"
#include "qv/cli/out.h"
#include "qv/cli/reach/relay.h"
#include "qv/cli/running.h"
#include "qv/cli/share/agent_log.h"
#include "qv/cli/share/fallback.h"
#include "qv/cli/share/hook_offer.h"
#include "qv/cli/share/join.h"
#include "qv/cli/share/kept.h"
#include "qv/cli/share/launch.h"
#include "qv/cli/share/name_session.h"
#include "qv/cli/share/preflight.h"
#include "qv/cli/share/start_guard.h"
#include "qv/cli/share/tunnel_lines.h"
#include "qv/cli/verbs.h"
#include "qv/home/home.h"
#include "qv/mux/mux.h"
#include "qv/proc/proc.h"
#include "qv/state/record.h"

namespace qv::cli {

using namespace std::chrono_literals;

namespace {

bool has(const Args& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

void out(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// The join screen of a share that runs, with its warnings and notices.
void showRunning(state::Agent share) {
  std::string warning = liveTunnel(share);
  out(renderJoin(share, warning, logo()));
  if (std::string health = unwell(share); !health.empty()) {
    size_t b = health.find_first_not_of(" \t\r\n");
    size_t e = health.find_last_not_of(" \t\r\n");
    out("\n  " + health.substr(b, e - b + 1) + "\n");
  }
  // Only a restore this share made: one of an earlier share was its news.
  out(restoreNotice(share.startedAt));
  out(restoreOffer());
  out(partialHooksNotice());
}

// Ends a launched share that did not come up: asks, waits 2 s, asks again, 1 s.
void stopPID(int pid) {
  if (!proc::Alive(pid)) return;
  (void)proc::Terminate(pid);
  for (auto [limit, again] : {std::pair{2000ms, true}, std::pair{1000ms, false}}) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (!proc::Alive(pid)) return;
      // Not this process's child: its end gives no notice here.
      std::this_thread::sleep_for(50ms);
    }
    if (again) (void)proc::Terminate(pid);
  }
}

// The screen of the share that runs, and, when the start asked for another
// session, that it started nothing: the share runs on, with its own.
int alreadyRunning(const state::Agent& share, const std::optional<std::string>& asked) {
  showRunning(share);
  if (!asked || *asked == share.session) return 0;
  const Palette& c = colours(stderr);
  std::string want = base::runes::printable(*asked);
  std::string have = base::runes::printable(share.session);
  std::fprintf(stderr,
               "\n  %sqv is already sharing, with \"%s\" as its session: --session %s started "
               "nothing.%s\n"
               "  It serves every session of its multiplexer (qv ls, qv attach <name>); to make "
               "\"%s\" its session, qv exit and then qv --session %s.\n",
               c.yellow, have.c_str(), want.c_str(), c.reset, want.c_str(), want.c_str());
  return 1;
}

// The share on record: its screen when it answers; one that runs but does
// not answer is said, and nothing is started beside it on this home.
std::optional<int> onRecord(const std::optional<std::string>& asked) {
  state::Found found = state::Look();
  if (found.presence == state::Presence::Answering) return alreadyRunning(found.agent, asked);
  if (found.presence == state::Presence::NotAnswering) {
    sayNotAnswering(found.agent);
    return 1;
  }
  return std::nullopt;
}

}  // namespace

int startCommand(const Args& args) {
  const int64_t began = base::now_ms();
  out(signedOutNotice());
  std::optional<std::string> sessionFlag = flagValue(args, "--session");
  if (sessionFlag && !mux::ValidName(*sessionFlag)) {
    const Palette& c = colours(stderr);
    std::fprintf(stderr, "  %s--session: letters, digits, - and _ only%s\n", c.yellow, c.reset);
    return 1;
  }
  // A start or a move under way ends first: mid-move the old share may still
  // answer, or none yet, and the one to show is the one it leaves running.
  if (startUnderWay()) StartingGuard wait;
  if (auto shown = onRecord(sessionFlag)) return *shown;

  if (!base::exists(base::join(distDir(), "terminal.html"))) {
    std::fputs("dist/ missing \u2014 run scripts/sync-web.sh first.\n", stderr);
    return 1;
  }
  std::optional<std::string> mux = flagValue(args, "--mux");
  std::optional<std::string> command = flagValue(args, "--command");
  if (mux && *mux != "none") {
    if (auto m = mux::Resolve(mux::Background(), *mux, command.value_or("")); !m) {
      std::fprintf(stderr, "  %s\n", m.error().text().c_str());
      return 1;
    }
  }
  std::string session = nameSession(args, sessionFlag.value_or("default"), sessionFlag.has_value());
  offerHooks();
  bool tunnel = !has(args, "--no-tunnel");
  if (tunnel) offerRoute();

  StartingGuard guard;
  // Another start may have finished while this one waited for the lock.
  if (auto shown = onRecord(sessionFlag)) return *shown;
  const Palette& ce = colours(stderr);
  // A tunnel that cannot start is said now, with what would make it start,
  // rather than waited for; the share then serves this machine only.
  std::string noTunnel = tunnel ? tunnelUnavailable() : std::string();
  if (!noTunnel.empty()) {
    std::fprintf(stderr, "%s  no tunnel -- %s%s\n", ce.yellow, noTunnel.c_str(), ce.reset);
    for (const std::string& line : tunnelSetupLines())
      std::fprintf(stderr, "%s  %s%s\n", ce.dim, line.c_str(), ce.reset);
    std::fputs("\n", stderr);
    tunnel = false;
  }
  clearStopped();
  guard.mark();

  if (auto r = preflight(15s); !r) {
    // The kept release runs in this one's place and takes the lock itself;
    // it is told the name asked for here rather than asking again.
    guard.release();
    Args again = args;
    if (!sessionFlag) again.insert(again.end(), {"--session", session});
    fallBack(r.error(), again);
  }

  LaunchSpec spec;
  spec.session = session;
  spec.mux = mux.value_or("");
  spec.command = command.value_or("");
  spec.token = base::random_hex(16);
  // Bound here and handed on: no other program can take the port before the
  // share serves on it.
  startup::Port port = freePort();
  spec.port = port.number;
  spec.tunnel = tunnel;
  spec.noTelemetry = has(args, "--no-telemetry");
  sayTelemetryOnce(spec.noTelemetry);

  auto launched = launch(spec, std::move(port.listener));
  if (!launched) {
    std::fprintf(stderr, "%s\n", launched.error().text().c_str());
    return 1;
  }
  holdLaunched(launched->pid);
  const Palette& co = colours(stdout);
  // Progress that the next line overwrites: for a terminal only, never a pipe or a file.
  if (onTerminal(stdout)) out(std::string(co.dim) + "  starting\u2026" + co.reset + "\r");

  std::string url = tunnel ? waitForURL(25s, &launched->exited) : std::string();
  bool up = waitForAgent(spec.port, spec.token, launched->exited, 20s);
  if (onTerminal(stdout)) out("\033[2K");

  if (!up) {
    std::string lines = tail(logFile(), 15);
    std::fprintf(stderr, "agent did not come up. %s ends with:\n\n", logFile().c_str());
    if (!lines.empty()) {
      std::fprintf(stderr, "%s%s%s\n\n", ce.dim, lines.c_str(), ce.reset);
    } else {
      std::fprintf(stderr, "%s  (nothing)%s\n\n", ce.dim, ce.reset);
      std::fprintf(stderr, "%s  Nothing was written, so it stopped before it could speak.\n",
                   ce.dim);
      std::fprintf(stderr, "  To watch it try:  QUORVEL_TRACE=1 qv __agent --session %s%s\n\n",
                   session.c_str(), ce.reset);
    }
    stopPID(launched->pid);
    return 1;
  }
  if (tunnel && url.empty()) {
    std::fprintf(stderr, "%s  tunnel did not come up \u2014 sharing locally only%s\n", ce.yellow,
                 ce.reset);
    std::fprintf(stderr, "%s  If it arrives late, `qv url` will find it.%s\n", ce.dim, ce.reset);
  }

  state::Agent record;
  record.pid = launched->pid;
  record.port = spec.port;
  if (auto own = state::ReadRecord(spec.port)) record.tunnelPort = own->tunnelPort;
  record.token = spec.token;
  record.url = url;
  record.session = session;
  record.startedAt = base::now_ms();
  if (const char* id = std::getenv("QUORVEL_RUNTIME_ID")) record.runtime = id;
  record.version = Version();
  record.tunnelNote = noTunnel;
  if (!url.empty()) record.link = announce(url);
  (void)state::Write(record);
  holdLaunched(0);  // recorded: from here on it is the user's share

  keepSelf();
  out(renderJoin(record, "", logo()));
  // What this start did, and a snapshot that waits to be restored by hand.
  out(restoreNotice(began));
  out(restoreOffer());
  out(partialHooksNotice());
  return 0;
}

int urlCommand(const Args&) {
  state::Agent share = requireAgent();
  std::string warning = liveTunnel(share);
  std::fflush(stdout);
  // Without a link the local address still goes to standard output, so that
  // a script gets an address it can open; why there is no link goes to
  // standard error.
  auto localOnly = [&] {
    std::fflush(stderr);
    if (isTTY(stdout))
      out(fmt::format("  local  http://127.0.0.1:{}\n", share.port));
    else
      out(fmt::format("http://127.0.0.1:{}\n", share.port));
    return 1;
  };
  if (!warning.empty()) {
    const Palette& ce = colours(stderr);
    std::fprintf(stderr, "%s%s%s\n", ce.yellow, warning.c_str(), ce.reset);
    if (!share.link.empty())
      std::fprintf(stderr, "  link   %s %s(follows the new address once it is up)%s\n",
                   share.link.c_str(), ce.dim, ce.reset);
    return localOnly();
  }
  if (share.url.empty() && !share.tunnelNote.empty()) {
    std::fprintf(stderr, "no tunnel -- %s\n", share.tunnelNote.c_str());
    for (const std::string& line : tunnelSetupLines()) std::fprintf(stderr, "  %s\n", line.c_str());
    return localOnly();
  }
  if (share.url.empty()) {
    std::fprintf(stderr, "not sharing publicly -- started with --no-tunnel\n");
    return localOnly();
  }
  std::string link = shareLink(share);
  if (isTTY(stdout)) {
    const Palette& c = colours(stdout);
    std::string s = fmt::format("\n  {}{}{}\n\n", c.cyan, joinAddress(link), c.reset);
    if (!share.link.empty())
      s += fmt::format("  {}link{}   {} {}(stays the same){}\n\n", c.dim, c.reset, share.link,
                       c.dim, c.reset);
    for (auto& line : qrBlock(link)) s += line + "\n";
    s += "\n";
    out(s);
  } else {
    out(link + "\n");
  }
  return 0;
}

}  // namespace qv::cli
