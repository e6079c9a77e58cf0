#include "qv/cli/share/upgrade_job.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/fs.h"
#include "base/http/http_client.h"
#include "base/spawn.h"
#include "base/wire/version.h"
#include "qv/account/auth.h"
#include "qv/cli/flags.h"
#include "qv/cli/share/kept.h"
#include "qv/cli/share/launch.h"
#include "qv/cli/share/move.h"
#include "qv/cli/share/preflight.h"
#include "qv/cli/verbs.h"
#include "qv/hooks/hooks.h"
#include "qv/hooks/prefs.h"
#include "qv/state/state.h"
#include "qv/upgrade/channel.h"
#include "qv/upgrade/release.h"
#include "qv/upgrade/site.h"
#include "qv/upgrade/version.h"

namespace qv::cli {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kLogLines = 12;

std::string seconds(Clock::time_point since) {
  return fmt::format("({:.1f}s)", std::chrono::duration<double>(Clock::now() - since).count());
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// "HH:MM:SS text" on standard output (upgrade.log).
void stamped(const std::string& text) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  std::printf("%s %s\n", buf, text.c_str());
  std::fflush(stdout);
}

}  // namespace

void UpgradeJob::set(const std::string& state) {
  status.state = state;
  say("  " + state);
  write(status);
}

void UpgradeJob::finish(const std::string& state, const std::string& reason, const std::string& v) {
  status.state = state;
  status.reason = reason;
  status.version = v;
  status.finishedAt = upgrade::NowMs();
  say(reason.empty() ? "  " + state + " " + v : "  " + state + ": " + reason);
  write(status);
}

void UpgradeJob::log(const std::string& line) {
  say(line);
  std::string t = trimmed(line);
  if (t.empty()) return;
  status.log.push_back(t);
  if (status.log.size() > kLogLines)
    status.log.erase(status.log.begin(), status.log.end() - kLogLines);
}

void UpgradeJob::run() {
  int64_t startedMs = upgrade::NowMs();
  auto timer = [&](const std::string& label, Clock::time_point since) {
    say(fmt::format("  {} {}", label, seconds(since)));
  };
  auto fail = [&](const std::string& reason) { finish("failed", reason, version); };

  status.from = version;
  set("checking");

  upgrade::Machine m = steps.machine();
  if (upgrade::Check c = upgrade::Eligible(m); !c.can) {
    status.why = c.why;
    return fail(c.detail);
  }

  if (status.channel.empty()) status.channel = "stable";
  auto t = Clock::now();
  auto newest = steps.latest(status.channel);
  timer("newest release " + (newest ? *newest : std::string("(none)")), t);
  if (!newest || newest->empty())
    return fail("Could not ask " + upgrade::BaseHost() + " for the newest release.");

  std::string target = *newest;
  if (!m.Pin.empty()) target = m.Pin.starts_with('v') ? m.Pin : "v" + m.Pin;

  if (auto [hold, held] = upgrade::Held(version, target, status.channel); held) {
    status.why = "prerelease";
    return fail(hold.detail);
  }
  if (!upgrade::Newer(target, version)) {
    status.alreadyLatest = true;
    return finish("done", "", version);
  }
  status.to = upgrade::Bare(target);
  write(status);
  const std::string& to = status.to;

  t = Clock::now();
  std::string kept = steps.keep();
  timer("kept " + version, t);
  if (kept.empty())
    return fail("Could not keep a copy of " + version + " to go back to, so nothing was changed.");

  t = Clock::now();
  bool tunnel = steps.tunnelReachable();
  timer(std::string("tunnel reachable: ") + (tunnel ? "true" : "false"), t);

  // Download, check the signature and digest, stage the build beside the
  // installed file: nothing is replaced before it has proved itself.
  auto download = Clock::now();
  set("downloading");
  bool verifying = false;
  auto staged = steps.install(
      target, [&](const std::string& line) { log(line); },
      [&] {
        if (!verifying) {
          verifying = true;
          set("verifying");
        }
      });
  if (!staged) {
    log(staged.error().text());
    return fail("The download did not finish" +
                (status.log.empty() ? std::string() : ": " + status.log.back()) + ".");
  }
  timer("download", download);
  if (!verifying) set("verifying");

  t = Clock::now();
  std::string got = steps.installedVersion(*staged);
  std::string said = got.empty() ? "an older version" : got;
  timer("installed qv says " + said, t);
  if (!upgrade::Same(got, to)) {
    steps.discard(*staged);
    return fail(
        fmt::format("The installed qv says it is {}, not {}; {} was put back.", said, to, version));
  }
  t = Clock::now();
  auto check = steps.preflight(*staged);
  timer("self-check", t);
  if (!check && !check.error().is(base::ErrorKind::Unsupported)) {
    steps.discard(*staged);
    return fail(fmt::format("{} does not run on this machine ({}); {} was put back.", to,
                            check.error().text(), version));
  }
  if (auto placed = steps.place(*staged); !placed) {
    steps.discard(*staged);
    return fail(fmt::format("Could not put {} in place ({}); {} still runs.", to,
                            placed.error().text(), version));
  }

  set("switching");
  t = Clock::now();
  auto moved = steps.move();
  timer("handed over", t);
  bool up = false;
  if (moved) {
    t = Clock::now();
    up = steps.healthy(to, tunnel, 90s);
    timer(fmt::format("{} answering: {}", to, up ? "true" : "false"), t);
  }
  if (up) {
    status.hooksUpdated = steps.hooksUpdated(startedMs);
    return finish("done", "", to);
  }

  std::string failure =
      to + (moved ? std::string(" did not answer in time") + (tunnel ? " through the tunnel" : "")
                  : std::string(" did not come up"));
  if (auto back = steps.restore(kept); !back) {
    // The new release is still the installed one: say so, never that the
    // old one is back.
    return finish("failed",
                  failure + "; " + version + " could not be put back (" + back.error().text() +
                      "). On the machine: qv rollback.",
                  "");
  }
  if (!steps.healthy(version, tunnel, 5s)) {
    bool again = static_cast<bool>(steps.move());
    if (!again || !steps.healthy(version, tunnel, 90s))
      return finish(
          "failed",
          failure + ", and " + version + " did not come back either. On the machine: qv restart.",
          "");
  }
  status.rolledBack = true;
  fail(failure + "; " + version + " is running again.");
}

std::pair<std::string, bool> versionAt(const std::string& base, const std::string& token,
                                       std::chrono::milliseconds limit) {
  std::string b = base;
  while (!b.empty() && b.back() == '/') b.pop_back();
  base::http::Request q;
  q.url = b + std::string(base::wire::routes::version.path);
  q.headers = {{"x-quorvel-token", token}};
  q.timeout = limit;
  q.max_body = 1 << 20;
  auto r = base::http::fetch(q);
  if (!r || r->status != 200) return {"", false};
  auto j = nlohmann::json::parse(r->body, nullptr, false);
  if (!j.is_object()) return {"", false};
  auto v = j.find("version");
  return {v != j.end() && v->is_string() ? v->get<std::string>() : "", true};
}

bool openAt(const std::string& base, std::chrono::milliseconds limit) {
  std::string b = base;
  while (!b.empty() && b.back() == '/') b.pop_back();
  base::http::Request q;
  q.url = b + "/healthz";
  q.timeout = limit;
  q.max_body = 4096;
  auto r = base::http::fetch(q);
  return r && r->status == 200;
}

bool shareHealthy(const std::string& version, bool tunnel, std::chrono::milliseconds within) {
  auto deadline = Clock::now() + within;
  for (;;) {
    if (auto a = state::Read()) {
      auto [v, answered] = versionAt("http://127.0.0.1:" + std::to_string(a->port), a->token, 3s);
      if (answered && v.empty()) v = a->version;
      if (answered && upgrade::Same(v, version)) {
        // The tunnel's far end is another's: it gets no token, only the
        // open liveness check.
        if (!tunnel || a->url.empty() || openAt(a->url, 10s)) return true;
      }
    }
    if (Clock::now() >= deadline) return false;
    // The share gives no notice when it answers: it is asked again.
    std::this_thread::sleep_for(1s);
  }
}

base::Status moveShare(const std::string& installed) {
  std::string verb = "__handover";
  if (auto share = state::Running(); share && !adoptsHere(*share)) verb = "__restart";
  base::SpawnOptions o;
  o.argv = {installed, verb};
  o.stdout_fd = 1;
  o.stderr_fd = 2;
  o.new_session = true;
  auto child = base::spawn(o);
  if (!child) return base::fail(child.error());
  if (!base::ExitWait(child->pid).wait(4min)) {
    ::kill(-child->pgid, SIGKILL);
    base::wait_child(child->pid);
    return base::fail(verb + " ran past 4 minutes");
  }
  int code = base::wait_child(child->pid);
  if (code != 0) return base::fail(fmt::format("{} ended with {}", verb, code));
  return {};
}

std::vector<std::string> hooksUpdatedSince(int64_t since) {
  std::vector<std::string> out;
  auto prefs = hooks::ReadPrefs(hooks::DefaultEnv());
  if (prefs.LastAuto && prefs.LastAuto->At >= since)
    for (const auto& c : prefs.LastAuto->Changes) out.push_back(c.ID);
  return out;
}

JobSteps machineSteps(const std::string& version, const std::string& installed) {
  JobSteps s;
  s.machine = [version] {
    upgrade::Machine m;
    m.Version = version;
    const char* self = std::getenv("QUORVEL_SELF");
    m.Installed = self && *self;
    m.Exe = selfPath().value_or("");
    m.KeptDir = keptDir();
    m.SignedIn = account::Read().has_value();
    if (auto a = state::Read()) m.Tunnel = !a->url.empty() || a->tunnelPid > 0;
    if (const char* pin = std::getenv("QV_VERSION")) m.Pin = pin;
    return m;
  };
  s.latest = [](const std::string& channel) {
    return upgrade::FetchLatest(base::Context::WithTimeout(30s), "windows", channel);
  };
  s.keep = [version] {
    keepSelf();
    return keptVersion(version);
  };
  s.install = [installed](const std::string& v, const auto& line,
                          const auto& verifying) -> base::Result<std::string> {
    auto bytes = upgrade::FetchRelease(base::Context::WithTimeout(15min), v, line, verifying);
    if (!bytes) return base::fail(bytes.error());
    return upgrade::Stage(base::dirname(installed), *bytes);
  };
  s.installedVersion = [](const std::string& path) { return installedVersion(path); };
  s.preflight = [](const std::string& path) { return preflightOf(path); };
  s.place = [installed](const std::string& staged) {
    return upgrade::Place(staged, resolved(installed));
  };
  s.discard = [](const std::string& staged) { std::remove(staged.c_str()); };
  s.restore = [installed](const std::string& kept) { return copyFile(kept, resolved(installed)); };
  s.move = [installed] { return moveShare(installed); };
  s.tunnelReachable = [] {
    auto share = state::Running();
    return share && !share->url.empty() && openAt(share->url, 10s);
  };
  s.healthy = shareHealthy;
  s.hooksUpdated = hooksUpdatedSince;
  return s;
}

int upgradeJobCommand(const Args& args) {
  const std::string id = flagValue(args, "--id").value_or("");
  upgrade::Status status = upgrade::Read();
  if (id.empty() || id != status.id) {
    std::fputs("no upgrade with that id was asked for\n", stderr);
    return 1;
  }
  status.pid = static_cast<int>(::getpid());
  status.channel = upgrade::Channel(Version());
  (void)upgrade::Write(status);

  // The installed file: "qv" beside the running executable, else itself.
  auto self = selfPath();
  std::string installed = self ? *self : std::string();
  if (std::string beside = base::join(base::dirname(installed), "qv"); base::exists(beside))
    installed = beside;
  UpgradeJob job{Version(), status, machineSteps(Version(), installed),
                 [](const upgrade::Status& s) { (void)upgrade::Write(s); }, stamped};
  job.run();
  return 0;
}

}  // namespace qv::cli
