// qv service [status | install | uninstall]: the systemd user unit that keeps
// a share running.
#include "qv/cli/share/service.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/fs.h"
#include "base/run.h"
#include "qv/cli/flags.h"
#include "qv/cli/markers.h"
#include "qv/cli/out.h"
#include "qv/cli/running.h"
#include "qv/cli/share/launch.h"
#include "qv/cli/verbs.h"
#include "qv/home/home.h"
#include "qv/state/state.h"

namespace qv::cli {

namespace {

using namespace std::chrono_literals;

constexpr const char* kUsage =
    "usage: qv service install [--session name] [--no-tunnel] | uninstall | status";

std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t b = 0;
  while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  return s.substr(b);
}

// systemctl --user <args>: "" when it worked, else what went wrong.
std::string systemctl(std::vector<std::string> args) {
  args.insert(args.begin(), {"systemctl", "--user"});
  auto r = base::run({.argv = args, .timeout = 60s});
  std::string line = fmt::format("{}", fmt::join(args, " "));
  if (!r) return line + ": " + r.error().text();
  if (r->ok()) return {};
  std::string said = trim(r->err.empty() ? r->out : r->err);
  if (said.empty())
    said = r->timed_out ? "timed out" : "exit status " + std::to_string(r->exit_code);
  return line + ": " + said;
}

// Whether the unit runs now, as systemctl says ("active", "inactive", ...).
std::string unitState() {
  auto r = base::run({.argv = {"systemctl", "--user", "is-active", kUnitName}, .timeout = 20s});
  if (!r) return {};
  return trim(r->out);
}

int serviceStatus() {
  const Palette& c = colours(stdout);
  std::string out;
  if (base::exists(unitPath())) {
    std::string state = unitState();
    out += fmt::format("  service: installed {}({}{}){}\n", c.dim, unitPath(),
                       state.empty() ? "" : ", " + state, c.reset);
  } else {
    out += fmt::format("  service: not installed {}(qv service install){}\n", c.dim, c.reset);
  }
  if (wasStopped())
    out += fmt::format("{}  the share was stopped with qv exit; `qv` starts it again{}\n", c.dim,
                       c.reset);
  const state::Found found = state::Look();
  if (found.presence == state::Presence::Answering)
    out += fmt::format("  share: running {}\n",
                       found.agent.version.empty() ? "an older version" : found.agent.version);
  else if (found.presence == state::Presence::NotAnswering)
    out += fmt::format("  share: {}{}{}\n", c.yellow, state::NotAnsweringRow(found.agent), c.reset);
  else
    out += fmt::format("  share: {}\n", kNotSharingRow);
  std::fputs(out.c_str(), stdout);
  return 0;
}

int serviceInstall(const std::vector<std::string>& startArgs) {
  const char* self = std::getenv("QUORVEL_SELF");
  if (!self || !*self) fail("this is a development build; install qv before making it a service");
  auto binary = serviceBinary();
  if (!binary) fail("{}", binary.error().text());
  (void)home::EnsurePrivate();

  std::vector<std::string> env;
  for (const char* name : {"QUORVEL_HOME", "PATH"})
    if (const char* v = std::getenv(name); v && *v) env.push_back(std::string(name) + "=" + v);
  std::string path = unitPath();
  if (auto r = base::make_dirs(base::dirname(path), 0755); !r) fail("{}", r.error().text());
  if (auto r = base::write_file_atomic(path, unitText(*binary, startArgs, env), 0644); !r)
    fail("{}", r.error().text());
  for (auto step : {std::vector<std::string>{"daemon-reload"},
                    std::vector<std::string>{"enable", "--now", kUnitName}})
    if (std::string failed = systemctl(step); !failed.empty())
      fail("  {} (the unit is written: {})", failed, path);

  const Palette& c = colours(stdout);
  std::string args = fmt::format("{}", fmt::join(startArgs, " "));
  std::fputs(fmt::format("  service installed {}({}){}\n"
                         "  {}it starts the share at login and whenever it stops: qv "
                         "__keepalive{}{}{}\n",
                         c.dim, path, c.reset, c.dim, args.empty() ? "" : " ", args, c.reset)
                 .c_str(),
             stdout);
  return 0;
}

int serviceUninstall() {
  const Palette& c = colours(stdout);
  std::string path = unitPath();
  if (!base::exists(path)) {
    std::printf("%s  not installed%s\n", c.dim, c.reset);
    return 0;
  }
  // Stopping the keep-alive leaves the share it started running.
  if (std::string failed = systemctl({"disable", "--now", kUnitName}); !failed.empty())
    std::fprintf(stderr, "  %s\n", failed.c_str());
  if (std::remove(path.c_str()) != 0) fail("  could not remove {}", path);
  (void)systemctl({"daemon-reload"});
  std::printf("  service removed %s(%s)%s\n", c.dim, path.c_str(), c.reset);
  return 0;
}

}  // namespace

std::vector<std::string> startArgsFrom(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const char* flag : {"--session", "--mux", "--command"})
    if (auto value = flagValue(args, flag)) out.insert(out.end(), {flag, *value});
  for (const char* flag : {"--no-tunnel", "--no-telemetry"})
    if (std::find(args.begin(), args.end(), flag) != args.end()) out.push_back(flag);
  return out;
}

KeepaliveStep decideKeepalive(bool running, bool starting, bool stopped,
                              const std::vector<std::chrono::steady_clock::time_point>& failures,
                              std::chrono::steady_clock::time_point now, bool kept) {
  if (running || starting || stopped) return KeepaliveStep::nothing;
  auto recent = std::count_if(failures.begin(), failures.end(),
                              [&](auto at) { return now - at < std::chrono::minutes(10); });
  return recent > 2 && kept ? KeepaliveStep::startKept : KeepaliveStep::start;
}

base::Result<std::string> serviceBinary() {
  auto self = selfPath();
  if (!self) return self;
  size_t cellar = self->find("/Cellar/");
  if (cellar != std::string::npos && cellar > 0) {
    std::string link = base::join(base::join(self->substr(0, cellar), "bin"), "qv");
    if (base::exists(link)) return link;
  }
  return self;
}

std::string systemdWord(std::string_view word, bool dollars) {
  std::string out = "\"";
  for (unsigned char ch : word) {
    switch (ch) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '%':
        out += "%%";
        break;
      case '$':
        out += dollars ? "$$" : "$";
        break;
      default:
        if (ch < 0x20 || ch == 0x7f)
          out += fmt::format("\\x{:02x}", ch);
        else
          out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}

std::string unitPath() {
  std::string config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && x[0] == '/') {
    config = x;
  } else {
    const char* h = std::getenv("HOME");
    config = base::join(h && *h ? h : ".", ".config");
  }
  return base::join(base::join(base::join(config, "systemd"), "user"), kUnitName);
}

std::string unitText(const std::string& binary, const std::vector<std::string>& startArgs,
                     const std::vector<std::string>& environment) {
  std::string exec = systemdWord(binary) + " " + systemdWord("__keepalive");
  for (const std::string& a : startArgs) exec += " " + systemdWord(a);
  std::string env;
  for (const std::string& e : environment) env += "Environment=" + systemdWord(e, false) + "\n";
  return "# Written by qv service install; qv service uninstall removes it.\n"
         "[Unit]\n"
         "Description=qv keep-alive: starts the share whenever none runs\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" +
         exec + "\n" + env +
         "Restart=always\n"
         "RestartSec=15\n"
         "# Only the keep-alive stops with the unit: the share it started goes on.\n"
         "KillMode=process\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

int serviceCommand(const Args& args) {
  auto at = std::find(args.begin(), args.end(), "service");
  std::string sub = at != args.end() && at + 1 != args.end() ? *(at + 1) : "";
  if (sub.empty() || sub == "status") return serviceStatus();
  if (sub == "install") return serviceInstall(startArgsFrom(args));
  if (sub == "uninstall" || sub == "remove") return serviceUninstall();
  std::fprintf(stderr, "%s\n", kUsage);
  return 1;
}

}  // namespace qv::cli
