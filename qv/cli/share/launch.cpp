#include "qv/cli/share/launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <thread>

#include "base/fs.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/wire/tunnel.h"
#include "qv/cli/client.h"
#include "qv/home/home.h"
#include "qv/startup/startup.h"
#include "qv/state/state.h"

namespace qv::cli {

using namespace std::chrono_literals;

std::vector<std::string> LaunchSpec::args(bool listener) const {
  std::vector<std::string> a = {"__agent", "--session", session, "--port", std::to_string(port)};
  if (listener) a.insert(a.end(), {"--listen-fd", std::to_string(base::kFirstPassedFd)});
  if (adoptPID > 0) {
    a.insert(a.end(), {"--adopt-tunnel", std::to_string(adoptPID)});
    if (!tunnelURL.empty()) a.insert(a.end(), {"--tunnel-url", tunnelURL});
    if (tunnelJob != 0) a.insert(a.end(), {"--tunnel-job", std::to_string(tunnelJob)});
  } else if (tunnel) {
    a.push_back("--tunnel");
  }
  if ((adoptPID > 0 || tunnel) && tunnelPort > 0)
    a.insert(a.end(), {"--tunnel-port", std::to_string(tunnelPort)});
  if (takeover) a.push_back("--takeover");
  if (!mux.empty()) a.insert(a.end(), {"--mux", mux});
  if (!command.empty()) a.insert(a.end(), {"--command", command});
  return a;
}

namespace {

std::string userHome() {
  const char* h = std::getenv("HOME");
  return h && *h ? h : "";
}

std::string currentDir() {
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) return {};
  std::string s = cwd;
  std::free(cwd);
  return base::is_dir(s) ? s : std::string();
}

}  // namespace

std::vector<std::string> LaunchSpec::env() const {
  std::string dir = startDir;
  if (dir.empty()) dir = currentDir();
  if (dir.empty()) dir = userHome();
  std::vector<std::string> e = {"QUORVEL_START_DIR=" + dir};
  const char* dist = std::getenv("QUORVEL_DIST");
  if (!dist) e.push_back("QUORVEL_DIST=" + distDir());
  if (noTelemetry) e.push_back("QUORVEL_TELEMETRY=off");
  e.push_back("QUORVEL_TOKEN=" + token);
  return e;
}

ExitSignal::ExitSignal(int pid) : exit_(std::make_shared<base::ExitWait>(pid)) {}

bool ExitSignal::fired() const {
  return exit_ && exit_->exited();
}

bool ExitSignal::waitFor(std::chrono::milliseconds limit) const {
  if (!exit_) {
    // No process to wait on: the limit passes as a pause.
    std::this_thread::sleep_for(limit);
    return false;
  }
  return exit_->wait(limit);
}

std::string logFile() {
  return base::join(home::Dir(), "agent.log");
}

std::string distDir() {
  if (const char* d = std::getenv("QUORVEL_DIST"); d && *d) return d;
  return base::join(currentDir().empty() ? "." : currentDir(), "web/dist");
}

startup::Port freePort() {
  return startup::freePort(7681);
}

std::string resolved(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  return path;
}

base::Result<std::string> selfPath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return base::fail(base::sys_error(errno, "finding the running executable"));
  return std::string(buf, static_cast<size_t>(n));
}

base::Result<Launched> launch(const LaunchSpec& spec, base::Fd listener) {
  // <home> holds the share's token: private to the user.
  if (auto r = home::EnsurePrivate(); !r) return base::fail(r.error());
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (spec.appendLog ? O_APPEND : O_TRUNC);
  // The share's log names its tunnel address and its sessions: the owner's
  // only, like the rest of <home>, also when an older start left it open.
  int log = ::open(logFile().c_str(), flags, 0600);
  if (log < 0) return base::fail(base::sys_error(errno, "open " + logFile()));
  if (::fchmod(log, 0600) != 0) {
    int err = errno;
    ::close(log);
    return base::fail(base::sys_error(err, "chmod " + logFile()));
  }

  std::string exe = spec.exePath;
  if (exe.empty()) {
    auto self = selfPath();
    if (!self) {
      ::close(log);
      return base::fail(self.error());
    }
    exe = *self;
  }
  std::string cwd = userHome();
  if (cwd.empty() || !base::is_dir(cwd)) cwd.clear();

  base::SpawnOptions o;
  o.argv = {exe};
  for (auto& a : spec.args(bool(listener))) o.argv.push_back(a);
  if (listener) o.pass_fds = {listener.get()};
  o.env_set = spec.env();
  o.cwd = cwd;
  o.stdout_fd = log;
  o.stderr_fd = log;
  // Its own session: no terminal, no signal from the user's Ctrl-C or hang-up.
  o.new_session = true;
  auto child = base::spawn(o);
  ::close(log);
  // The share has its own copy now; ours would keep the port open after it ends.
  listener = {};
  if (!child) return base::fail("could not start the agent: " + child.error().text());

  return Launched{child->pid, ExitSignal(child->pid)};
}

bool waitForAgent(int port, const std::string& token, const ExitSignal& exited,
                  std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (exited.fired()) return false;
    if (state::Answers(port, token, 2s)) return true;
    // Wakes at once when the process ends between tries.
    exited.waitFor(100ms);
  }
  return false;
}

std::string waitForTunnel(int port, const std::string& token, std::chrono::milliseconds limit) {
  state::Agent share;
  share.port = port;
  share.token = token;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    nlohmann::json answer;
    if (api(share, base::wire::routes::tunnel, &answer) && answer.is_object()) {
      auto text = [&](const char* key) {
        auto it = answer.find(key);
        return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      if (text("state") == "up") return text("url");
      if (text("state") == "off") return {};
    }
    // The tunnel's state is the share's, which gives no notice: asked again.
    std::this_thread::sleep_for(250ms);
  }
  return {};
}

std::string installedVersion(const std::string& path) {
  base::RunOptions r;
  r.argv = {path, "version"};
  r.timeout = 15s;
  auto out = base::run(r);
  if (!out || !out->ok()) return {};
  std::string text = out->out;
  auto trim = [](std::string s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
  };
  text = trim(text);
  return trim(text.substr(0, text.find('\n')));
}

}  // namespace qv::cli
