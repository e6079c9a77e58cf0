// The share's terminal socket relay against our ttyd reached directly, and
// the share reached through a relay, in one run: the same websocket client of
// the "tty" protocol reads 100 MiB of shell output and times keystroke echoes
// (one byte in, its echo back through the pseudo terminal), through a real
// share's /ws (`qv-dev __agent`, no multiplexer, so the share's ttyd runs the
// shell itself), from a ttyd of the same build that this program starts with
// the same shell, and through the share's `__relay` child and the test relay
// (tests/fakes/fake_relay.h: a websocket link with yamux streams, plain on
// its public side). Prints the figures and their shares of the direct ones.
//
// Usage: relay_throughput_bench [rounds]   (rounds of each, default 3)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/http_request.h"
#include "base/net/websocket_client.h"
#include "base/regex_instances.h"
#include "base/testing/testing.h"
#include "bench/proc_files.h"
#include "termd/protocol.h"
#include "tests/fakes/fake_relay.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kBytes = 100u << 20;
constexpr int kEchoes = 300;
const std::string kSecret = "relay-bench-secret-0123456789";
const std::string kToken = "relay-bench-token";
// base64 of 75 MiB is 100 MiB of text (plus a newline every 76 characters).
const std::string kCommand =
    "head -c " + std::to_string(kBytes / 4 * 3) + " /dev/zero | base64; echo END-$((6*7))-MARK\r";
const std::string kMark = "END-42-MARK";

using bench::read_file;

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env_add,
            const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    bool replaced = false;
    for (auto& a : env_add) replaced |= s.compare(0, a.find('=') + 1, a, 0, a.find('=') + 1) == 0;
    if (!replaced && !s.starts_with("TMUX=")) envs.push_back(s);
  }
  envs.insert(envs.end(), env_add.begin(), env_add.end());
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

using bench::cpu_seconds;

std::string http_get(int port, const std::string& target,
                     const std::vector<std::pair<std::string, std::string>>& headers) {
  auto got = base::http_request({.port = port, .target = target, .headers = headers, .limit = 10s});
  return got ? got->body : std::string();
}

// One terminal over a websocket: the first message, then input and output.
struct Endpoint {
  std::string name;
  int port = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // for /token and /ws
};

class Terminal {
 public:
  explicit Terminal(const Endpoint& e) {
    std::string answer = http_get(e.port, "/token", e.headers);
    auto parsed = nlohmann::json::parse(answer, nullptr, false);
    if (!parsed.is_object()) {
      std::fprintf(stderr, "%s: /token answered %s\n", e.name.c_str(), answer.c_str());
      std::exit(1);
    }
    auto token = parsed.value("token", "");
    base::net::WebSocket::DialOptions how;
    how.port = e.port;
    how.target = "/ws";
    how.headers = e.headers;
    how.headers.emplace_back("Origin", "http://127.0.0.1:" + std::to_string(e.port));
    how.subprotocol = "tty";
    how.no_delay = true;
    if (ws_.Open(std::move(how)) != 101) {
      std::fprintf(stderr, "%s: the terminal did not open: %s\n", e.name.c_str(),
                   ws_.error().c_str());
      std::exit(1);
    }
    ws_.Send(nlohmann::json{{"AuthToken", token}, {"columns", 200}, {"rows", 50}}.dump(), true);
  }

  void type(const std::string& s) { ws_.Send("0" + s, false); }

  // Reads output until `stop` says so; the output bytes read.
  template <typename Stop>
  size_t read_until(Stop stop) {
    size_t total = 0;
    for (;;) {
      auto m = ws_.Next(60s);
      if (!m) {
        std::fprintf(stderr, "the terminal ended early\n");
        std::exit(1);
      }
      if (m->data.empty() || m->data[0] != '0') continue;
      std::string_view out(m->data);
      out.remove_prefix(1);
      total += out.size();
      if (stop(out)) return total;
    }
  }

  // Types `line` and reads until `shows` is in the output.
  void settle(const std::string& line, const std::string& shows) {
    std::string seen;
    type(line);
    read_until([&](std::string_view out) {
      seen.append(out);
      if (seen.size() > 4096) seen.erase(0, seen.size() - 4096);
      return seen.find(shows) != std::string::npos;
    });
  }

 private:
  base::net::WebSocketClient ws_;
};

struct Figures {
  std::vector<double> mib_s;
  std::vector<double> echo_us;
  double relay_cpu = 0;
  size_t bytes = 0;
};

// One round of throughput: the bytes and the seconds until the mark.
double throughput(const Endpoint& e, size_t& bytes) {
  Terminal t(e);
  t.settle("stty -echo; PS1=; echo READY-$((1+1))\r", "READY-2");
  std::string tail;
  auto start = Clock::now();
  t.type(kCommand);
  bytes = t.read_until([&](std::string_view out) {
    tail.append(out.substr(out.size() > 64 ? out.size() - 64 : 0));
    if (tail.size() > 128) tail.erase(0, tail.size() - 128);
    return tail.find(kMark) != std::string::npos;
  });
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Round trips of single keystrokes echoed by the pseudo terminal.
void echoes(const Endpoint& e, std::vector<double>& out) {
  Terminal t(e);
  t.settle("PS1=; echo READY-$((2+1))\r", "READY-3");
  for (int i = 0; i < kEchoes; ++i) {
    char c = static_cast<char>('a' + i % 26);
    auto start = Clock::now();
    t.type(std::string(1, c));
    t.read_until([&](std::string_view o) { return o.find(c) != std::string_view::npos; });
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (i % 50 == 49)
      t.settle(
          "\x15"
          "echo cleared-$((4+4))\r",
          "cleared-8");  // ^U drops the typed line
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty()
             ? 0
             : v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::signal(SIGPIPE, SIG_IGN);
  base::testing::TempDir dir;
  std::string home = dir.path() + "/home";
  std::filesystem::create_directories(home);
  // The relay the share's tunnel child links to.
  qvtest::FakeRelay fake({});
  {
    std::ofstream rec(home + "/relay.json");
    rec << nlohmann::json{{"server", fake.server()}, {"token", "relay-token"}}.dump();
  }

  // The direct ttyd: the same build and shell as the share's.
  std::string ttyd_log = dir.path() + "/ttyd.log";
  pid_t ttyd = spawn({base::testing::program("ttyd"), "-i", "127.0.0.1", "-p", "0", "-W", "-O",
                      "-P", "10", "-a", "/bin/sh"},
                     {std::string(termd::protocol::kSecretVariable) + "=" + kSecret}, ttyd_log);
  // The share, with no multiplexer: its ttyd runs the shell.
  std::string share_log = dir.path() + "/share.log";
  pid_t share = spawn({base::testing::program("qv-dev"), "__agent", "--port", "0", "--mux", "none",
                       "--session", "bench", "--tunnel"},
                      {"QUORVEL_HOME=" + home, "QUORVEL_TTYD_BIN=" + base::testing::program("ttyd"),
                       "QUORVEL_DIST=" + base::testing::source_dir() + "/tests/fixtures/pack/dist",
                       "QUORVEL_SHELL=/bin/sh", "SHELL=/bin/sh", "QUORVEL_TOKEN=" + kToken},
                      share_log);

  Endpoint direct{"direct", 0, {{termd::protocol::kSecretHeader, kSecret}}};
  Endpoint relay{"relay", 0, {{"x-quorvel-token", kToken}}};
  static const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
  for (int i = 0; i < 600 && (direct.port == 0 || relay.port == 0); ++i) {
    std::smatch m;
    std::string t = read_file(ttyd_log);
    if (std::regex_search(t, m, listening)) direct.port = std::stoi(m[1]);
    if (read_file(share_log).find("  auth ") != std::string::npos)
      for (auto& f : std::filesystem::directory_iterator(home + "/agents"))
        if (f.path().extension() == ".json")  // the tunnel's log lies beside
          relay.port = nlohmann::json::parse(read_file(f.path())).value("port", 0);
    std::this_thread::sleep_for(50ms);
  }
  if (direct.port == 0 || relay.port == 0) {
    std::fprintf(stderr, "did not start:\n%s\n%s\n", read_file(ttyd_log).c_str(),
                 read_file(share_log).c_str());
    stop(ttyd);
    stop(share);
    return 1;
  }

  // The tunnel through the relay, once the share's child has linked.
  Endpoint tunnel{"tunnel", fake.publicPort(), {{"x-quorvel-token", kToken}}};
  for (int i = 0; i < 600; ++i) {
    auto t =
        nlohmann::json::parse(http_get(relay.port, "/api/tunnel", relay.headers), nullptr, false);
    if (t.is_object() && t.value("url", "") == fake.publicURL()) break;
    std::this_thread::sleep_for(50ms);
    if (i == 599) {
      std::fprintf(stderr, "the relay child did not link:\n%s\n", read_file(share_log).c_str());
      stop(ttyd);
      stop(share);
      return 1;
    }
  }

  constexpr int kPaths = 3;
  Figures f[kPaths];
  const Endpoint* eps[kPaths] = {&direct, &relay, &tunnel};
  try {
    // Interleaved, so that a busy moment of the machine falls on both.
    for (int r = 0; r < rounds; ++r) {
      for (int k = 0; k < kPaths; ++k) {
        double cpu = cpu_seconds(share);
        double s = throughput(*eps[k], f[k].bytes);
        if (k == 1) f[k].relay_cpu += cpu_seconds(share) - cpu;
        f[k].mib_s.push_back(static_cast<double>(f[k].bytes) / s / (1 << 20));
      }
      for (int k = 0; k < kPaths; ++k) echoes(*eps[k], f[k].echo_us);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n%s\n", e.what(), read_file(share_log).c_str());
    stop(ttyd);
    stop(share);
    return 1;
  }
  stop(ttyd);
  stop(share);

  std::printf(
      "terminal output, %zu MiB of base64 text per round, %d rounds (MiB/s, best / median):\n",
      kBytes >> 20, rounds);
  for (int k = 0; k < kPaths; ++k)
    std::printf("  %-7s %8.1f / %8.1f   (%zu bytes read)\n", eps[k]->name.c_str(),
                *std::max_element(f[k].mib_s.begin(), f[k].mib_s.end()), median(f[k].mib_s),
                f[k].bytes);
  std::printf("  the share's CPU while relaying: %.0f ms per round\n",
              f[1].relay_cpu * 1000 / rounds);
  std::printf("keystroke echo, %d per round (microseconds, median / p90 / p99):\n", kEchoes);
  for (int k = 0; k < kPaths; ++k)
    std::printf("  %-7s %8.0f / %8.0f / %8.0f\n", eps[k]->name.c_str(), median(f[k].echo_us),
                percentile(f[k].echo_us, 0.9), percentile(f[k].echo_us, 0.99));
  std::printf("relay / direct: throughput %.1f %% (median), echo time %.2fx (median)\n",
              100 * median(f[1].mib_s) / median(f[0].mib_s),
              median(f[1].echo_us) / median(f[0].echo_us));
  std::printf("tunnel / direct: throughput %.1f %% (median), echo time %.2fx (median)\n",
              100 * median(f[2].mib_s) / median(f[0].mib_s),
              median(f[2].echo_us) / median(f[0].echo_us));
  return 0;
}
