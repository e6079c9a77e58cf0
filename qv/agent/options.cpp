#include "qv/agent/options.h"

#include <fmt/format.h>

#include <cstdlib>

#include "base/flags.h"
#include "base/run.h"
#include "base/url.h"

namespace qv::agent {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Signed decimal; anything else reads as 0.
int to_int(const std::string& s) {
  if (s.empty()) return 0;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<int>(v);
}

uint64_t to_uint(const std::string& s) {
  if (s.empty() || s[0] == '-') return 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  return *end == '\0' ? v : 0;
}

// The share's flags; a word that names none is passed over. Built on first
// use: every qv start would build it otherwise.
const base::flags::Spec& shareFlags() {
  // clang-format off
  static const base::flags::Spec spec = {
      {"-h", false},
      {"--help", false},
      {"--mux", true},
      {"--command", true},
      {"--session", true},
      {"-s", true},
      {"--base", true},
      {"--port", true},
      {"-p", true},
      {"--ttyd-port", true},
      {"--listen-fd", true},
      {"--bind", true},
      {"--tunnel", false},
      {"--token", true},
      {"--access-team", true},
      {"--access-aud", true},
      {"--adopt-tunnel", true},
      {"--tunnel-port", true},
      {"--tunnel-url", true},
      {"--takeover", false},
      {"--tunnel-job", true},
  };
  // clang-format on
  return spec;
}

std::string default_shell() {
  if (std::string s = env("QUORVEL_SHELL"); !s.empty()) return s;
  if (std::string s = env("SHELL"); !s.empty()) return s;
  return "/bin/sh";
}

}  // namespace

bool loopback(const std::string& host) {
  return base::is_loopback_host(host);
}

Options parseArgs(const std::vector<std::string>& args) {
  Options o;
  // Read once and taken out of the environment: the multiplexer's server,
  // every pane and every program run there would inherit it.
  o.token = base::take_env("QUORVEL_TOKEN");
  o.accessTeam = env("QUORVEL_ACCESS_TEAM");
  o.accessAud = env("QUORVEL_ACCESS_AUD");
  o.command = default_shell();
  for (const auto& [a, given] : base::flags::read(args, shareFlags())) {
    const std::string value = given.value_or("");
    if (a == "-h" || a == "--help") {
      o.help = true;
      return o;
    } else if (a == "--mux") {
      o.mux = value;
    } else if (a == "--command") {
      o.command = value;
      if (o.mux == "auto") o.mux = "none";
    } else if (a == "--session" || a == "-s" || a == "--base") {
      o.session = value;
    } else if (a == "--port" || a == "-p") {
      o.port = to_int(value);
    } else if (a == "--ttyd-port") {
      o.ttydPort = to_int(value);
    } else if (a == "--listen-fd") {
      o.listenFd = to_int(value);
    } else if (a == "--bind") {
      o.bind = value;
    } else if (a == "--tunnel") {
      o.tunnel = true;
    } else if (a == "--token") {
      o.token = value;
    } else if (a == "--access-team") {
      o.accessTeam = value;
    } else if (a == "--access-aud") {
      o.accessAud = value;
    } else if (a == "--adopt-tunnel") {
      o.adoptPID = to_int(value);
    } else if (a == "--tunnel-port") {
      o.tunnelPort = to_int(value);
    } else if (a == "--tunnel-url") {
      o.tunnelURL = value;
    } else if (a == "--takeover") {
      o.takeover = true;
    } else if (a == "--tunnel-job") {
      o.tunnelJob = to_uint(value);
    }
  }
  return o;
}

std::string usage() {
  auto row = [](const char* flag, const char* text) {
    return fmt::format("  {:<22}{}\n", flag, text);
  };
  auto more = [](const char* text) { return fmt::format("  {:<22}{}\n", "", text); };
  std::string u = "quorvel-tunnel -- mobile terminal over ttyd + tmux\n\n";
  u += row("--mux <name>", "tmux | zellij | psmux | none | auto  (default: auto)");
  u += row("--command <cmd>", "program to run when --mux none        (default: $SHELL)");
  u += row("--session, -s <name>", "session opened by default            (default: default)");
  u += row("--port, -p <n>", "port for the web UI                  (default: 7681)");
  u += row("--ttyd-port <n>", "loopback port for ttyd               (default: port + 1)");
  u += row("--listen-fd <n>", "serve on this inherited listening socket instead of");
  u += more("binding --bind and --port (qv's start hands it on)");
  u += row("--bind <host>", "address to bind the web UI to        (default: 127.0.0.1)");
  u += more("use a Tailscale address to serve the tailnet directly");
  u += row("--tunnel", "also start a Cloudflare quick tunnel");
  u += row("--adopt-tunnel <pid>", "take over a cloudflared the previous agent left running");
  u += more("instead of starting one (qv upgrade uses this)");
  u += row("--tunnel-url <url>", "that tunnel's address");
  u += row("--tunnel-port <n>", "loopback port the tunnel reaches the agent on");
  u += more("(default: one the system picks; a successor keeps it)");
  u += row("--tunnel-job <handle>", "the process group that tunnel is in, inherited");
  u += row("--takeover", "wait for the port to be let go of, up to 10 s");
  u += "\nauthentication (either or both; they can be combined):\n";
  u += row("--token <secret>", "shared secret; visit /?k=<secret> once to get a cookie");
  u += more("(or set QUORVEL_TOKEN)");
  u += row("--access-team <team>", "Cloudflare Zero Trust team, for <team>.cloudflareaccess.com");
  u += row("--access-aud <tag>", "the Access application's AUD tag");
  return u;
}

}  // namespace qv::agent
