// A share moved onto a new process with `qv restart` while a relayed terminal
// prints every 10 ms: the handover gap (the longest time the terminal client
// sees no output, reconnecting at once after its 1012) and the whole move's
// time. Real qv, ttyd and tmux on a temporary home, the fake cloudflared.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "base/fs.h"
#include "base/http_request.h"
#include "base/net/websocket_client.h"
#include "base/run.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Machine {
  std::string root;
  std::vector<std::string> env;

  Machine() {
    char tmpl[] = "/tmp/qv-handover-bench-XXXXXX";
    root = ::mkdtemp(tmpl) ? tmpl : "";
    for (const char* d : {"home", "tmux", "user"}) (void)base::make_dirs(root + "/" + d, 0700);
    env = {"QUORVEL_HOME=" + root + "/home",
           "TMUX_TMPDIR=" + root + "/tmux",
           "HOME=" + root + "/user",
           "SHELL=/bin/sh",
           "QUORVEL_SHELL=/bin/sh",
           "PATH=" + std::string(QV_BIN_DIR) + "/fakes:" + std::getenv("PATH"),
           "FAKE_CLOUDFLARED=serve"};
  }
  ~Machine() {
    (void)qv({"exit"});
    base::run({.argv = {"tmux", "kill-server"}, .timeout = 10s, .env_set = env});
    (void)base::remove_all(root);
  }
  bool qv(std::vector<std::string> args) const {
    args.insert(args.begin(), std::string(QV_BIN_DIR) + "/qv");
    auto r = base::run({.argv = args,
                        .timeout = 120s,
                        .env_set = env,
                        .env_unset = {"TMUX", "TMUX_PANE", "QUORVEL_TOKEN", "QUORVEL_DIST",
                                      "QUORVEL_TTYD_BIN", "QUORVEL_TMUX_BIN", "NO_COLOR"}});
    return r && r->exit_code == 0;
  }
  nlohmann::json agent() const {
    auto t = base::read_file(root + "/home/agent.json");
    return t ? nlohmann::json::parse(*t, nullptr, false) : nlohmann::json();
  }
};

// A terminal client that reconnects at once after its socket closes and
// notes the longest quiet stretch between two pieces of output.
struct Client {
  int port;
  std::string token;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> longestUs{0};
  std::atomic<bool> counting{false};
  std::jthread loop;

  Client(int p, std::string t) : port(p), token(std::move(t)) {
    loop = std::jthread([this] { run(); });
  }
  ~Client() { stop = true; }

  std::string ttydToken() {
    auto r = base::http_request(
        {.port = port, .target = "/token", .headers = {{"x-quorvel-token", token}}, .limit = 2s});
    if (!r || r->status != 200) return {};
    return nlohmann::json::parse(r->body, nullptr, false).value("token", "");
  }

  void run() {
    Clock::time_point last{};
    bool first = true;
    while (!stop) {
      base::net::WebSocketClient ws;
      base::net::WebSocket::DialOptions how;
      how.port = port;
      how.target = "/ws?session=main&client=bench";
      how.headers = {{"x-quorvel-token", token}};
      how.subprotocol = "tty";
      how.timeout = 2s;
      if (ws.Open(std::move(how)) != 101) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      ws.Send(nlohmann::json{{"AuthToken", ttydToken()}, {"columns", 80}, {"rows", 24}}.dump());
      if (first) {
        ws.Send(std::string("0") + "while :; do echo x; sleep 0.01; done\r", false);
        first = false;
      }
      while (!stop) {
        auto m = ws.Next(200ms);
        if (!m) {
          if (ws.closed()) break;
          continue;
        }
        if (m->data.empty() || m->data[0] != '0') continue;
        auto now = Clock::now();
        if (counting && last != Clock::time_point{})
          longestUs = std::max<int64_t>(
              longestUs, std::chrono::duration_cast<std::chrono::microseconds>(now - last).count());
        last = now;
      }
    }
  }
};

void BM_RestartHandover(benchmark::State& state) {
  Machine m;
  if (!m.qv({"--session", "main"})) {
    state.SkipWithError("the share did not start");
    return;
  }
  auto a = m.agent();
  Client client(a.value("port", 0), a.value("token", ""));
  std::this_thread::sleep_for(1s);
  double gapMs = 0, moveS = 0;
  int moves = 0;
  for (auto _ : state) {
    client.longestUs = 0;
    client.counting = true;
    auto t0 = Clock::now();
    bool ok = m.qv({"restart", "--yes"});
    auto took = Clock::now() - t0;
    std::this_thread::sleep_for(1s);  // output flows again and is counted
    client.counting = false;
    if (!ok) {
      state.SkipWithError("the move failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    gapMs += client.longestUs.load() / 1000.0;
    moveS += std::chrono::duration<double>(took).count();
    ++moves;
  }
  client.stop = true;
  if (moves) {
    state.counters["gap_ms"] = gapMs / moves;
    state.counters["move_s"] = moveS / moves;
  }
}

BENCHMARK(BM_RestartHandover)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
