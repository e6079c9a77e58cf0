// `qv relay` and the `__relay` child.
#include "qv/cli/reach/relay.h"

#include <fmt/format.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "base/record.h"
#include "base/run.h"
#include "base/runes.h"
#include "base/wire/error.h"
#include "base/wire/route.h"
#include "qv/cli/client.h"
#include "qv/cli/out.h"
#include "qv/cli/running.h"
#include "qv/cli/verbs.h"
#include "qv/home/home.h"
#include "qv/relay/relay.h"
#include "qv/route/route.h"
#include "qv/route/status.h"
#include "qv/state/state.h"

namespace qv::cli {

using base::runes::printable;

namespace {

constexpr const char* kRelayUsage =
    "qv relay                          which way this machine is reached\n"
    "qv relay set <relay>              through a relay (the token comes from QV_RELAY_TOKEN, "
    "or is asked for)\n"
    "qv relay reset                    back to the default: a Cloudflare quick tunnel\n";

std::string trim(const std::string& s) {
  const char* space = " \t\r\n\v\f";
  auto a = s.find_first_not_of(space);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(space) - a + 1);
}

void say(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

[[noreturn]] void usage() {
  say(kRelayUsage);
  throw Exit{1};
}

void printRelay(const std::string& mode, const std::string& server) {
  // Colours only where a person reads them: a pipe gets the plain text.
  const Palette& c = colours(stdout);
  if (mode == "relay")
    say(fmt::format("  {}via{}      your relay, {}\n", c.dim, c.reset, printable(server)));
  else if (mode == "cloudflare")
    say(fmt::format("  {}via{}      a Cloudflare quick tunnel (the default)\n", c.dim, c.reset));
  else
    say(fmt::format("  {}via{}      {} {}(qv route tells more){}\n", c.dim, c.reset,
                    describeMode(mode, {}), c.dim, c.reset));
}

std::string errorOf(const nlohmann::json& answer) {
  if (auto refused = base::records::read<base::wire::ErrorText>(answer); refused && refused->error)
    return *refused->error;
  return "the share refused";
}

int relayStatus() {
  const Palette& c = colours(stdout);
  if (auto share = shareIfAny()) {
    nlohmann::json answer;
    auto s = api(*share, base::wire::routes::relay, &answer)
                 ? base::records::read<base::wire::RelayState>(answer)
                 : base::fail("no answer");
    if (s) {
      printRelay(s->mode, s->server);
      const std::string& url = s->tunnel.url;
      const std::string& st = s->tunnel.state;
      if (!url.empty())
        say(fmt::format("  {}address{}  {}\n", c.dim, c.reset, printable(url)));
      else if (!st.empty())
        say(fmt::format("  {}address{}  {}\n", c.dim, c.reset, printable(st)));
      return 0;
    }
  }
  auto r = relay::Load(home::Dir());
  if (!r) fail("  {}", printable(r.error().text()));
  if (*r)
    printRelay("relay", (*r)->server);
  else
    printRelay("cloudflare", "");
  return 0;
}

int relaySet(const std::optional<state::Agent>& share, const std::string& address,
             const std::string& token) {
  if (address.empty()) usage();
  if (share) {
    nlohmann::json body =
                       base::records::write<nlohmann::json>(base::wire::RelayAsk{address, token}),
                   answer;
    auto a = apiJSON(*share, base::wire::routes::relay_set, &body, &answer);
    if (a.ok) {
      say(fmt::format(
          "  this machine is reached through {} now; the share reconnects in a moment\n",
          printable(address)));
      return 0;
    }
    if (a.answered) fail("  {}", printable(errorOf(answer)));
  }
  if (auto checked = relay::Check(address, token); !checked)
    fail("  {}", printable(checked.error().text()));
  std::string home = home::Dir();
  if (auto saved = relay::Save(home, address, token); !saved)
    fail("  {}", printable(saved.error().text()));
  // Without the route the relay would not be used, whatever this says.
  if (auto routed = route::Save(home, "relay"); !routed)
    fail("  the relay is saved, but not the route: {}", printable(routed.error().text()));
  say(fmt::format("  saved; this machine is reached through {} from its next start (qv restart)\n",
                  printable(address)));
  return 0;
}

int relayReset() {
  if (auto share = shareIfAny()) {
    nlohmann::json answer;
    if (apiJSON(*share, base::wire::routes::relay_reset, nullptr, &answer).ok) {
      say("  back to a Cloudflare quick tunnel; the share reconnects in a moment\n");
      return 0;
    }
  }
  std::string home = home::Dir();
  if (auto r = relay::Reset(home); !r) fail("  {}", printable(r.error().text()));
  if (auto saved = route::Load(home); saved && *saved && (*saved)->mode == "relay")
    if (auto s = route::Save(home, "cloudflare"); !s) fail("  {}", printable(s.error().text()));
  say("  back to a Cloudflare quick tunnel from the next start\n");
  return 0;
}

}  // namespace

std::string readSecret(std::FILE* in) {
  int fd = fileno(in);
  termios old{};
  bool terminal = isatty(fd) && tcgetattr(fd, &old) == 0;
  if (terminal) {
    termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  auto line = readLine(in);
  if (terminal) tcsetattr(fd, TCSAFLUSH, &old);
  return trim(line.value_or(""));
}

std::string describeMode(const std::string& mode, const route::Tailnet& t) {
  if (mode == "cloud") return "quorvel cloud";
  if (mode == "relay") return "your relay";
  if (mode == "tailscale") {
    if (!t.dnsName.empty()) return "Tailscale, " + t.dnsName;
    if (!t.ip.empty()) return "Tailscale, " + t.ip;
    return "Tailscale";
  }
  return "a Cloudflare quick tunnel";
}

int relayCommand(const Args& args) {
  const Palette& c = colours(stdout);
  auto at = std::find(args.begin(), args.end(), "relay");
  std::string sub;
  if (at != args.end() && at + 1 != args.end() && !(at + 1)->starts_with("-")) sub = *(at + 1);
  if (sub == "set") {
    // Before the token is asked for: a share that does not answer takes none.
    const std::optional<state::Agent> share = shareIfAny();
    auto set = std::find(at, args.end(), "set");
    std::string address;
    if (set + 1 != args.end() && !(set + 1)->starts_with("-")) address = *(set + 1);
    // The token from the environment is taken out of it, so no child of
    // this process inherits it.
    std::string token = base::take_env("QV_RELAY_TOKEN");
    if (auto flag = std::find(args.begin(), args.end(), "--token"); flag != args.end()) {
      if (flag + 1 != args.end()) token = *(flag + 1);
      std::fprintf(stderr,
                   "  %s--token leaves the token where every user of this machine can read it; "
                   "QV_RELAY_TOKEN or the prompt keep it out of sight%s\n",
                   c.yellow, c.reset);
    } else if (token.empty() && isTTY(stdin)) {
      say("  relay token: ");
      token = readSecret(stdin);
      say("\n");
    }
    return relaySet(share, address, token);
  }
  if (sub == "reset") return relayReset();
  if (sub.empty() || sub == "status") return relayStatus();
  usage();
}

int relayChildCommand(const Args& args) {
  auto to = std::find(args.begin(), args.end(), "--to");
  std::string address = to != args.end() && to + 1 != args.end() ? *(to + 1) : "";
  auto r = relay::Load(home::Dir());
  std::string why = !r                ? r.error().text()
                    : !*r             ? "no relay set (qv relay set)"
                    : address.empty() ? "--to <host:port> is missing"
                                      : "";
  if (!why.empty()) {
    std::fprintf(stderr, "relay: %s\n", printable(why).c_str());
    return 1;
  }
  base::Error end = relay::Run((*r)->server, (*r)->token, address,
                               [](const std::string& line) { say(line + "\n"); });
  std::fprintf(stderr, "relay: %s\n", printable(end.text()).c_str());
  return 1;
}

}  // namespace qv::cli
