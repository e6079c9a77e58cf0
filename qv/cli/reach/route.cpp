// `qv route`, the `__tailscale` child, the first start's route offer and the
// banner's via line.
#include "qv/route/route.h"

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <ctime>
#include <thread>

#include "base/fs.h"
#include "base/record.h"
#include "base/runes.h"
#include "base/wire/error.h"
#include "base/wire/route.h"
#include "base/wire/tunnel.h"
#include "qv/cli/client.h"
#include "qv/cli/help.h"
#include "qv/cli/help_texts.h"
#include "qv/cli/out.h"
#include "qv/cli/reach/relay.h"
#include "qv/cli/running.h"
#include "qv/cli/verbs.h"
#include "qv/home/home.h"
#include "qv/relay/relay.h"
#include "qv/route/serve.h"
#include "qv/route/status.h"
#include "qv/state/state.h"

namespace qv::cli {

using base::runes::printable;

namespace {

void say(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

int routeStatus() {
  // Colours only where a person reads them: a pipe gets the plain text.
  const Palette& c = colours(stdout);
  const std::optional<state::Agent> share = shareIfAny();
  const base::wire::RouteState s = readRoute(routeNow(share));
  const std::string& mode = s.mode;
  std::string way = describeMode(mode, tailnetOf(s.tailnet));
  if (runningWithoutTunnel(share)) way = noTunnelWay(way);
  say(fmt::format("  {}via{}      {}\n", c.dim, c.reset, printable(way)));
  if (!s.note.empty()) say(fmt::format("  {}{}{}\n", c.yellow, printable(s.note), c.reset));
  if (const std::string& url = s.tunnel.url; !url.empty())
    say(fmt::format("  {}address{}  {}\n", c.dim, c.reset, printable(url)));
  say("\n");
  for (const auto& row : s.options) {
    const std::string& m = row.mode;
    std::string mark = m == mode       ? fmt::format("{}●{}", c.cyan, c.reset)
                       : row.available ? fmt::format("{}✓{}", c.green, c.reset)
                                       : fmt::format("{}·{}", c.dim, c.reset);
    say(fmt::format("  {} {:<11} {}{}{}\n", mark, m, c.dim,
                    printable(row.server.empty() ? row.note : row.server), c.reset));
  }
  say(fmt::format("\n  {}qv route <tailscale|cloudflare|relay> to change{}\n", c.dim, c.reset));
  return 0;
}

void routeSet(const std::string& mode) {
  auto describe = [&] {
    return describeMode(mode, mode == "tailscale" ? route::Detect() : route::Tailnet{});
  };
  if (auto share = shareIfAny()) {
    nlohmann::json body = base::records::write<nlohmann::json>(base::wire::RouteAsk{.mode = mode}),
                   answer;
    auto a = apiJSON(*share, base::wire::routes::route_set, &body, &answer);
    if (a.ok) {
      say(fmt::format("  {} now; the share reconnects in a moment\n", printable(describe())));
      return;
    }
    if (a.answered) {
      auto refused = base::records::read<base::wire::ErrorAnswer>(answer);
      std::string e = refused ? refused->error : "";
      fail("  {}", printable(e.empty() ? "the share refused" : e));
    }
  }
  std::string home = home::Dir();
  if (mode == "cloud") fail("  {}", route::kCloudNote);
  if (mode == "relay") {
    auto r = relay::Load(home);
    if (!r || !*r) fail("  no relay set yet: qv relay set <host>");
  }
  if (mode == "tailscale" && !route::Detect().joined) fail("  this machine is not on a tailnet");
  if (auto s = route::Save(home, mode); !s) fail("  {}", printable(s.error().text()));
  say(fmt::format("  saved; {} from the next start (qv restart)\n", printable(describe())));
}

}  // namespace

base::wire::RouteState readRoute(const nlohmann::ordered_json& status) {
  return base::records::read<base::wire::RouteState>(status).value_or(base::wire::RouteState{});
}

route::Tailnet tailnetOf(const base::wire::TailnetState& t) {
  return {.joined = t.joined, .ip = t.ip, .dnsName = t.dnsName, .https = t.https};
}

nlohmann::ordered_json routeNow(const std::optional<state::Agent>& share) {
  if (share) {
    nlohmann::json s;
    if (api(*share, base::wire::routes::route, &s) && s.is_object())
      return nlohmann::ordered_json(s);
  }
  return localRoute();
}

bool runningWithoutTunnel(const std::optional<state::Agent>& share) {
  if (!share) return false;
  nlohmann::json tunnel;
  if (!api(*share, base::wire::routes::tunnel, &tunnel)) return false;
  auto t = base::records::read<base::wire::TunnelState>(tunnel);
  return t && t->state == "off";
}

std::string noTunnelWay(const std::string& wayOfAStart) {
  return "no tunnel: the running share serves this machine only (a start with a tunnel goes "
         "through " +
         wayOfAStart + ")";
}

nlohmann::ordered_json localRoute() {
  return route::Snapshot(home::Dir(), {{"state", "off"}}, route::Detect());
}

int routeCommand(const Args& args) {
  auto at = std::find(args.begin(), args.end(), "route");
  std::string word = at != args.end() && at + 1 != args.end() ? *(at + 1) : "";
  if (word.empty() || word == "status") return routeStatus();
  if (word == "--help" || word == "-h" || word == "help") {
    say(withHome(*verbHelp("route")).c_str());
    return 0;
  }
  auto mode = route::Parse(word);
  if (!mode) {
    std::fprintf(stderr, "  %s\n\n", printable(mode.error().text()).c_str());
    say(withHome(*verbHelp("route")).c_str());
    return 1;
  }
  routeSet(*mode);
  return 0;
}

int tailscaleCommand(const Args& args) {
  auto to = std::find(args.begin(), args.end(), "--to");
  if (to == args.end() || to + 1 == args.end()) {
    std::fputs("tailscale: --to <host:port>\n", stderr);
    return 1;
  }
  // An interrupt or a termination ends the serving; they are taken by a
  // thread of ours rather than a handler.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::stop_source stopped;
  std::jthread watcher([&](std::stop_token done) {
    timespec every{0, 100 * 1000 * 1000};
    while (!done.stop_requested()) {
      if (sigtimedwait(&stopSignals, nullptr, &every) > 0) {
        stopped.request_stop();
        return;
      }
    }
  });
  base::Error end = route::RunTailscale(stopped.get_token(), *(to + 1),
                                        [](const std::string& line) { say(line + "\n"); });
  watcher.request_stop();
  watcher.join();
  if (stopped.stop_requested()) return 0;
  std::fprintf(stderr, "tailscale: %s\n", printable(end.text()).c_str());
  return 1;
}

// ---- the route offer ---------------------------------------------------------

std::string routeOfferMarker() {
  return base::join(home::Dir(), "route-offered");
}

bool offeredRoute() {
  return base::exists(routeOfferMarker());
}

void markRouteOffered() {
  (void)base::make_dirs(home::Dir(), 0755);
  std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  (void)base::write_file(routeOfferMarker(), std::string(stamp) + "\n", 0644);
}

std::string askRoute(std::FILE* in, std::FILE* out, const route::Tailnet& t) {
  const Palette& c = colours(stdout);
  int recommended = t.https ? 1 : 2;
  auto mark = [&](int row) {
    return row == recommended ? fmt::format("  {}(recommended){}", c.green, c.reset) : "";
  };
  std::string address = t.https ? "https://" + t.dnsName : "http://" + t.ip + ":…";
  std::string second = t.https ? "tailnet devices only · the phone needs the Tailscale app"
                               : "tailnet browsers only · no https here, so not the apps";
  std::string q;
  q += fmt::format("\n  This machine is on a tailnet {}({}){}.\n", c.dim,
                   printable(t.dnsName.empty() ? t.ip : t.dnsName), c.reset);
  q += "  How should your phone and browsers reach it?\n\n";
  q += fmt::format("  {}1{}  Tailscale      {}{}\n", c.bold, c.reset, printable(address), mark(1));
  q += fmt::format("                    {}{}{}\n", c.dim, second, c.reset);
  q +=
      fmt::format("  {}2{}  Cloudflare     a new https address on trycloudflare.com each start{}\n",
                  c.bold, c.reset, mark(2));
  q += fmt::format("                    {}opens from anywhere · account link and notifications{}\n",
                   c.dim, c.reset);
  q += fmt::format("  {}3{}  Relay          through quorvel's relay\n", c.bold, c.reset);
  q += fmt::format("                    {}quorvel issues its address and token · asks for them{}\n",
                   c.dim, c.reset);
  q += fmt::format("     {}quorvel cloud  an address that never changes · coming soon{}\n", c.dim,
                   c.reset);
  q += fmt::format(
      "\n  {}On Tailscale the account link and notifications do not work yet.\n  On the relay the "
      "account link works; notifications are not confirmed there yet.{}\n",
      c.dim, c.reset);
  q += fmt::format("\n  {}Choose 1–3{} {}[{}]{} ", c.bold, c.reset, c.dim, recommended, c.reset);
  std::fputs(q.c_str(), out);
  std::fflush(out);
  auto line = readLine(in);
  std::fputs("\n", out);
  std::string answer = std::string(base::runes::trim(line.value_or("")));
  if (!line && answer.empty()) return "cloudflare";
  for (char& ch : answer) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (answer.empty()) answer = std::to_string(recommended);
  if (answer == "1" || answer == "tailscale") return "tailscale";
  if (answer == "3" || answer == "relay") return "relay";
  return "cloudflare";
}

bool askRelay(std::FILE* in, std::FILE* out) {
  std::fputs("  relay address: ", out);
  std::fflush(out);
  std::string address(base::runes::trim(readLine(in).value_or("")));
  if (address.empty()) return false;
  std::fputs("  relay token: ", out);
  std::fflush(out);
  std::string token = readSecret(in);
  std::fputs("\n", out);
  if (auto checked = relay::Check(address, token); !checked) {
    std::fprintf(out, "  %s\n", printable(checked.error().text()).c_str());
    return false;
  }
  if (auto saved = relay::Save(home::Dir(), address, token); !saved) {
    std::fprintf(out, "  %s\n", printable(saved.error().text()).c_str());
    return false;
  }
  return true;
}

void offerRoute() {
  const Palette& c = colours(stdout);
  std::string home = home::Dir();
  if (offeredRoute() || route::Chosen(home) || !isTTY(stdin) || !isTTY(stdout)) return;
  route::Tailnet t = route::Detect();
  if (!t.joined) return;
  markRouteOffered();
  std::string mode = askRoute(stdin, stdout, t);
  if (mode == "relay" && !askRelay(stdin, stdout)) {
    say(fmt::format(
        "  {}staying on a Cloudflare quick tunnel — qv relay set <host> when the relay is up{}\n\n",
        c.dim, c.reset));
    return;
  }
  if (auto s = route::Save(home, mode); !s) {
    say(fmt::format("  {}\n\n", printable(s.error().text())));
    return;
  }
  std::string choice = mode == "relay"       ? "The relay it is"
                       : mode == "tailscale" ? "Tailscale it is"
                                             : "A Cloudflare quick tunnel it is";
  say(fmt::format("  {}{}.{} {}qv route changes it.{}\n\n", c.bold, choice, c.reset, c.dim,
                  c.reset));
}

}  // namespace qv::cli
