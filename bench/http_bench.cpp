// The share's HTTP beside nginx: requests a second to /api/version and
// /api/agents of a real share (`qv __agent` on a private tmux server), and
// to Debian's nginx serving files of the same bytes (each answer's body as
// the share gave it), with one worker and with four, on 1 and on 50 kept
// connections, measured by wrk. Rounds are interleaved, so that a busy
// moment of the machine falls on every server; medians are printed with
// each server's ratio to nginx's single worker, wrk's p99 and the server's
// CPU time a request.
//
// The servers run on the cores this program may use (run it under taskset);
// wrk runs on the cores given by QV_BENCH_CLIENT_CORES (default "10-13").
// Given a second qv-dev (`http_bench ROUNDS OTHER_QV_DEV`), its share is
// measured in the same rounds, as "before".
//
// nginx is started here on a loopback port with a temporary configuration,
// and stopped at the end.
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/http_request.h"
#include "base/regex_instances.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/testing.h"
#include "bench/bench_share.h"
#include "bench/proc_files.h"

namespace {

using namespace std::chrono_literals;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int free_port() {
  // Bound, read and closed: nginx takes it a moment later.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Debian's nginx with `workers` workers, serving `www` on a loopback port.
struct Nginx {
  base::testing::TempDir dir;
  int port = 0, pid = 0;
  std::vector<int> workers() const {
    std::vector<int> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      int p = std::atoi(e.path().filename().c_str());
      auto s = base::read_proc_stat(p);
      if (p > 0 && s && s->ppid == pid) out.push_back(p);
    }
    return out;
  }
  bool start(int n, const std::string& www) {
    port = free_port();
    std::string conf = dir / "nginx.conf";
    std::string user = ::geteuid() == 0 ? "user root root;\n" : "";
    std::string t = dir.path();
    base::write_file(conf,
                     user + "worker_processes " + std::to_string(n) +
                         ";\n"
                         "daemon off;\nmaster_process on;\npid " +
                         t + "/nginx.pid;\nerror_log " + t +
                         "/error.log warn;\n"
                         "events { worker_connections 1024; }\n"
                         "http {\n  access_log off;\n  client_body_temp_path " +
                         t + "/body;\n  proxy_temp_path " + t + "/proxy;\n  fastcgi_temp_path " +
                         t + "/fcgi;\n  uwsgi_temp_path " + t + "/uwsgi;\n  scgi_temp_path " + t +
                         "/scgi;\n  keepalive_requests 1000000;\n  default_type "
                         "application/json;\n  server {\n    listen 127.0.0.1:" +
                         std::to_string(port) + ";\n    root " + www + ";\n  }\n}\n",
                     0644);
    auto c =
        base::spawn({.argv = {"/usr/sbin/nginx", "-c", conf, "-p", t}, .die_with_parent = true});
    if (!c) return false;
    pid = c->pid;
    for (int i = 0; i < 100; ++i) {
      auto got = base::http_request({.port = port, .target = "/version.json", .limit = 1s});
      if (got && got->status == 200 && static_cast<int>(workers().size()) == n) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  ~Nginx() {
    if (pid <= 0) return;
    ::kill(pid, SIGQUIT);
    base::wait_child(pid);
  }
};

struct Run {
  double rps = 0, p99_ms = 0;
};

// One wrk run; nothing when it failed.
std::optional<Run> wrk(int port, const std::string& target, int connections, int seconds,
                       const std::string& token) {
  const char* cores = std::getenv("QV_BENCH_CLIENT_CORES");
  int threads = connections == 1 ? 1 : 4;
  std::vector<std::string> argv = {"taskset",
                                   "-c",
                                   cores && *cores ? cores : "10-13",
                                   "wrk",
                                   "-t",
                                   std::to_string(threads),
                                   "-c",
                                   std::to_string(connections),
                                   "-d",
                                   std::to_string(seconds) + "s",
                                   "--latency",
                                   "-H",
                                   "x-quorvel-token: " + token,
                                   "http://127.0.0.1:" + std::to_string(port) + target};
  auto r = base::run({.argv = argv, .timeout = std::chrono::seconds(seconds + 30)});
  if (!r || !r->ok()) return std::nullopt;
  std::smatch m;
  Run out;
  static const std::regex rps("Requests/sec:\\s+([0-9.]+)");
  static const std::regex p99("99%\\s+([0-9.]+)(us|ms|s)");
  static const std::regex non2xx("Non-2xx");
  if (std::regex_search(r->out, m, non2xx)) return std::nullopt;
  if (!std::regex_search(r->out, m, rps)) return std::nullopt;
  out.rps = std::stod(m[1]);
  if (std::regex_search(r->out, m, p99)) {
    double v = std::stod(m[1]);
    out.p99_ms = m[2] == "us" ? v / 1000 : m[2] == "s" ? v * 1000 : v;
  }
  return out;
}

struct Server {
  std::string name;
  int port = 0;
  std::function<std::vector<int>()> pids;  // whose CPU time the requests cost
  bool files = false;                      // serves /version.json and /agents.json
  struct Cell {
    std::vector<double> rps, p99, cpu_us;
  };
  std::map<std::string, Cell> cells;  // by "target/connections"
};

double cpu_of(const std::vector<int>& pids) {
  double s = 0;
  for (int p : pids) s += bench::cpu_seconds(p);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string before = argc > 2 ? argv[2] : "";
  constexpr int kSeconds = 2;
  std::signal(SIGPIPE, SIG_IGN);

  auto shares = bench::StartShares(before);
  if (shares.empty()) return 1;

  // The files: each answer's body as the share gives it.
  base::testing::TempDir www;
  for (const char* target : {"version", "agents"}) {
    auto got = base::http_request({.port = shares[0]->port,
                                   .target = std::string("/api/") + target,
                                   .headers = {{"x-quorvel-token", shares[0]->token}},
                                   .limit = 5s});
    if (!got || got->status != 200) {
      std::fprintf(stderr, "/api/%s did not answer\n", target);
      return 1;
    }
    base::write_file(www / (std::string(target) + ".json"), got->body, 0644);
  }
  Nginx one, four;
  if (!one.start(1, www.path()) || !four.start(4, www.path())) {
    std::fprintf(stderr, "nginx did not start:\n%s%s\n",
                 bench::read_file(one.dir / "error.log").c_str(),
                 bench::read_file(four.dir / "error.log").c_str());
    return 1;
  }

  std::vector<Server> servers;
  servers.push_back({"nginx, 1 worker", one.port, [&] { return one.workers(); }, true, {}});
  servers.push_back({"nginx, 4 workers", four.port, [&] { return four.workers(); }, true, {}});
  servers.push_back({before.empty() ? "the share" : "the share (after)",
                     shares[0]->port,
                     [p = shares[0]->pid] { return std::vector<int>{p}; },
                     false,
                     {}});
  if (shares.size() > 1)
    servers.push_back({"the share (before)",
                       shares[1]->port,
                       [p = shares[1]->pid] { return std::vector<int>{p}; },
                       false,
                       {}});

  cpu_set_t set;
  CPU_ZERO(&set);
  ::sched_getaffinity(0, sizeof set, &set);
  std::printf("servers on %d cores; wrk %d s a run, %d rounds; load %s", CPU_COUNT(&set), kSeconds,
              rounds, bench::read_file("/proc/loadavg").c_str());
  std::fflush(stdout);
  const std::vector<std::pair<std::string, int>> cases = {
      {"version", 1}, {"version", 50}, {"agents", 1}, {"agents", 50}};
  for (int r = 0; r < rounds; ++r)
    for (const auto& [target, conns] : cases)
      for (auto& s : servers) {
        std::string path = s.files ? "/" + target + ".json" : "/api/" + target;
        std::string token = shares[0]->token;
        double cpu = cpu_of(s.pids());
        auto got = wrk(s.port, path, conns, kSeconds, token);
        double used = cpu_of(s.pids()) - cpu;
        if (!got) {
          std::fprintf(stderr, "wrk on %s %s failed\n", s.name.c_str(), path.c_str());
          return 1;
        }
        auto& c = s.cells[target + "/" + std::to_string(conns)];
        c.rps.push_back(got->rps);
        c.p99.push_back(got->p99_ms);
        c.cpu_us.push_back(used * 1e6 / (got->rps * kSeconds));
      }

  std::printf("\n%-20s %-14s %11s %9s %9s %12s\n", "", "", "requests/s", "x nginx1", "p99 ms",
              "CPU us/req");
  for (const auto& [target, conns] : cases) {
    std::string key = target + "/" + std::to_string(conns);
    for (auto& s : servers) {
      auto& c = s.cells[key];
      // The ratio of each round's pair, then their median.
      std::vector<double> ratios;
      for (size_t i = 0; i < c.rps.size(); ++i)
        ratios.push_back(c.rps[i] / servers.front().cells[key].rps[i]);
      std::printf("%-20s %-14s %11.0f %9.2f %9.2f %12.1f\n", s.name.c_str(),
                  ("/" + target + " c" + std::to_string(conns)).c_str(), median(c.rps),
                  median(ratios), median(c.p99), median(c.cpu_us));
    }
  }
  std::printf("(nginx serves files of the same bytes as the share's answers)\n");
  return 0;
}
