/*
 * Starts a real share on a private tmux server, feeds it agents' hook events over HTTP and reads
 * its agents stream back, so that a bench can time or count what the share does. A Share must have
 * started before the rest is of use: start() finds the port that the hook posts, the agents query
 * and the stream connect to with the share's token. AgentsStream keeps the bytes it receives in
 * one growing buffer, and its waits and counts are searches in that buffer from a given offset.
 * Destroying a Share ends its process and then its tmux server.
 */
#include "bench/bench_share.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/fs.h"
#include "base/http_request.h"
#include "base/proc_stat.h"
#include "base/run.h"
#include "base/runes.h"
#include "base/spawn.h"

namespace bench {

// TMUX is unset because tmux would otherwise talk to the server the bench itself was launched
// from, whatever TMUX_TMPDIR says. A failed or timed out command gives an empty string, the same
// as a command that prints nothing.
std::string Share::tmux(std::vector<std::string> args) const {
  using namespace std::chrono_literals;
  args.insert(args.begin(), "tmux");
  auto r = base::run({.argv = args,
                      .timeout = 10s,
                      .env_set = {"TMUX_TMPDIR=" + tmux_dir.path(), "SHELL=/bin/sh"},
                      .env_unset = {"TMUX", "TMUX_PANE"}});
  return r && r->ok() ? r->out : std::string();
}

std::string Share::standInClaude(const std::string& window) const {
  const std::string cmd =
      "exec env QV_BIN=" + base::testing::program("qv-dev") + " QUORVEL_HOME=" + data.path() +
      " CLAUDE_CONFIG_DIR=" + (home / "claude") + " " + base::testing::program("fakes/claude");
  return std::string(base::runes::trim(tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-n",
                                             window, "-c", home.path(), "-t", "=bench:", cmd})));
}

void Share::tagWorker(const std::string& pane, const std::string& run, const std::string& parent,
                      const std::string& name) const {
  for (auto [option, value] : std::vector<std::pair<std::string, std::string>>{
           {"@qv-run", run}, {"@qv-role", "worker"}, {"@qv-parent", parent}, {"@qv-name", name}})
    tmux({"set-option", "-p", "-t", pane, option, value});
}

// Builds the value tmux gives TMUX in a pane: socket path, server pid and session number. With uid
// 1000 and server pid 4321 it ends in "/tmux-1000/default,4321,0".
std::string Share::tmuxVariable() const {
  const std::string socket = tmux_dir.path() + "/tmux-" + std::to_string(::getuid()) + "/default";
  return socket + "," + std::string(base::runes::trim(tmux({"display-message", "-p", "#{pid}"}))) +
         ",0";
}

// A failed request also gives 0, so a caller that waits for a number of idle panes can simply ask
// again.
int Share::idleAmong(const std::vector<std::string>& panes) const {
  using namespace std::chrono_literals;
  auto got = base::http_request({.port = port,
                                 .target = "/api/agents",
                                 .headers = {{"x-quorvel-token", token}},
                                 .limit = 10s});
  if (!got || got->status != 200) return 0;
  int n = 0;
  for (const auto& p :
       nlohmann::json::parse(got->body, nullptr, false).value("panes", nlohmann::json::array()))
    if (std::find(panes.begin(), panes.end(), p.value("id", "")) != panes.end() &&
        p.value("state", "") == "idle")
      ++n;
  return n;
}

bool Share::start() {
  using namespace std::chrono_literals;
  std::string ttyd = (std::filesystem::path(qv).parent_path() / "ttyd").string();
  // One descriptor takes both stdout and stderr, so log() shows them interleaved; the parent's
  // copy is closed once the child has its own.
  int out = ::open((home / "share.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  auto c = base::spawn(
      {.argv = {qv, "__agent", "--port", "0", "--mux", "tmux", "--session", "bench"},
       .env_set = {"HOME=" + home.path(), "QUORVEL_HOME=" + data.path(),
                   "TMUX_TMPDIR=" + tmux_dir.path(), "QUORVEL_TTYD_BIN=" + ttyd,
                   "QUORVEL_DIST=" + base::testing::source_dir() + "/tests/fixtures/pack/dist",
                   "QUORVEL_SHELL=/bin/sh", "SHELL=/bin/sh", "QUORVEL_TOKEN=" + token},
       .env_unset = {"TMUX", "TMUX_PANE", "QUORVEL_TRACE", "CLAUDE_CONFIG_DIR"},
       .stdout_fd = out,
       .stderr_fd = out});
  ::close(out);
  if (!c) return false;
  pid = c->pid;
  // The share is asked for port 0, so the system picks a free one and the record it writes under
  // agents is where the port is learned. 600 rounds of 50 ms give it about 30 seconds. A record
  // caught half written does not parse to an object, leaves port at 0 and is read again next
  // round.
  for (int i = 0; i < 600 && port == 0; ++i) {
    std::this_thread::sleep_for(50ms);
    if (!std::filesystem::exists(data / "agents")) continue;
    for (auto& f : std::filesystem::directory_iterator(data / "agents"))
      if (f.path().extension() == ".json") {
        auto rec = nlohmann::json::parse(base::read_file(f.path()).value_or(""), nullptr, false);
        if (rec.is_object()) port = rec.value("port", 0);
      }
  }
  // The record holds the token, hence mode 0600.
  nlohmann::json rec = {{"pid", pid}, {"port", port}, {"token", token}};
  return port > 0 && base::write_file(data / "agent.json", rec.dump(), 0600);
}

std::string Share::log() const {
  return base::read_file(home / "share.log").value_or("");
}

// The share is waited for before its tmux server goes, so it does not see its sessions vanish
// while still running.
Share::~Share() {
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    base::wait_child(pid);
  }
  tmux({"kill-server"});
}

std::vector<std::pair<std::string, std::string>> Builds(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> builds = {
      {"this build", base::testing::program("qv-dev")}};
  // The first path is named "before" and later ones by their path: arguments a and b give "this
  // build", "before" and "b".
  for (int i = 1; i < argc; ++i) builds.emplace_back(i == 1 ? "before" : argv[i], argv[i]);
  return builds;
}

// CPU time since the process began, user and system together, so a cost is the difference of two
// calls. At 100 ticks a second, 250 ticks are 2500 ms.
double CpuMs(int pid) {
  auto st = base::read_proc_stat(pid);
  if (!st) return 0;
  return double(st->utime + st->stime) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

bool PostHook(const Share& share, const std::string& pane, const std::string& socket,
              const std::string& event) {
  // The session id comes from the pane id without its "%", "%12" giving "s-12", so successive
  // events of a pane belong to one session. The pane id must not be empty, as substr(1) would
  // throw.
  nlohmann::json body = {
      {"kind", "claude"},
      {"pane", pane},
      {"socket", socket},
      {"event", event},
      {"at", std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count()},
      {"data",
       {{"session_id", "s-" + pane.substr(1)}, {"hook_event_name", event}, {"tool_name", "Bash"}}}};
  auto r = base::http_request({.method = "POST",
                               .port = share.port,
                               .target = "/api/hook",
                               .headers = {{"x-quorvel-token", share.token}},
                               .body = body.dump()});
  return r && r->status == 200;
}

AgentsStream::AgentsStream(int port, const std::string& token) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
  std::string req = "GET /api/agents/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nx-quorvel-token: " + token + "\r\nAccept: text/event-stream\r\n\r\n";
  (void)::send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
}

AgentsStream::~AgentsStream() {
  if (fd_ >= 0) ::close(fd_);
}

// True means the stream is still open, not that bytes came: a wait that runs out returns true as
// well. False means the peer closed or the read failed.
bool AgentsStream::take(int wait_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) <= 0) return true;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  all_.append(buf, static_cast<size_t>(n));
  return true;
}

bool AgentsStream::read_events(const std::string& name, int count,
                               std::chrono::milliseconds limit) {
  // The newline is part of the match, so "session" does not also count "sessions".
  const std::string line = "event: " + name + "\n";
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    size_t seen = 0;
    for (size_t at = all_.find(line, scanned_); at != std::string::npos;
         at = all_.find(line, at + 1))
      ++seen;
    if (static_cast<int>(seen) >= count) {
      // Skips everything buffered, not just the events asked for: when 50 are wanted and 52 are
      // there, the next call does not see the other two.
      scanned_ = all_.size();
      return true;
    }
    if (!take(100)) return false;
  }
  return false;
}

std::optional<std::chrono::steady_clock::time_point> AgentsStream::read_text(
    const std::string& text, std::chrono::milliseconds limit) {
  const size_t from = all_.size();
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (!take(5)) return std::nullopt;
    // Starts early enough to find text split across two reads, yet each match needs a new byte:
    // with 100 bytes held and a text of 5, the search begins at 96.
    if (all_.find(text, from >= text.size() ? from - text.size() + 1 : 0) != std::string::npos)
      return std::chrono::steady_clock::now();
  }
  return std::nullopt;
}

// Reads until 300 ms pass without data, so that bytes() taken next is a clean border between two
// phases. It leaves scanned_ alone, so events it takes in still count for the next read_events.
void AgentsStream::settle() {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 300) <= 0) return;
    if (!take(0)) return;
  }
}

size_t AgentsStream::count(const std::string& name, size_t from) const {
  size_t n = 0;
  const std::string line = "event: " + name + "\n";
  for (size_t at = all_.find(line, from); at != std::string::npos; at = all_.find(line, at + 1))
    ++n;
  return n;
}

std::vector<std::unique_ptr<Share>> StartShares(const std::string& other) {
  std::vector<std::unique_ptr<Share>> shares;
  shares.push_back(std::make_unique<Share>());
  if (!other.empty()) shares.push_back(std::make_unique<Share>(other));
  for (auto& s : shares)
    if (!s->start()) {
      std::fprintf(stderr, "a share did not start:\n%s\n", s->log().c_str());
      // Dropping the vector also stops the shares already started.
      return {};
    }
  return shares;
}

}  // namespace bench
