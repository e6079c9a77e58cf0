// The share's HTTP front under 50 concurrent keep-alive loopback clients:
// the open liveness route and an authorised JSON route through the whole
// router (access check by token header, sub-service walk, writeJSON).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "qv/agent/router.h"
#include "qv/api/server.h"
#include "qv/api/testing_client.h"

namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
constexpr int kClients = 50;
constexpr int kPerClient = 2000;

struct Share {
  std::string dir;
  std::shared_ptr<qv::agent::Proxy> proxy;
  std::unique_ptr<qv::api::Server> server;

  Share() {
    char tmpl[] = "/tmp/qv-router-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    (void)base::write_file(dir + "/terminal.html", "\"__QUORVEL_CONFIG__\"", 0644);
    qv::agent::ProxyOptions o;
    o.DistDir = dir;
    o.DefaultSession = "main";
    o.MuxID = "tmux";
    o.Auth.Token = kToken;
    o.SignInReader = [] { return std::optional<qv::agent::SignIn>(); };
    // A watcher-like answer: twenty panes.
    nlohmann::json panes = nlohmann::json::array();
    for (int i = 0; i < 20; ++i)
      panes.push_back({{"id", "%" + std::to_string(i)},
                       {"session", "main"},
                       {"window", i / 4},
                       {"agent", "claude"},
                       {"state", i % 3 ? "working" : "waiting"},
                       {"title", "refactor the <parser> & tests"},
                       {"since", 1765900000000LL + i}});
    o.Agents = std::make_shared<qv::api::RoutesFunc>(
        [panes](qv::api::ResponseWriter& w, qv::api::Request& r) {
          if (r.path != "/api/agents") return false;
          qv::api::writeJSON(w, 200, {{"panes", panes}}, {"cache-control", "no-store"});
          return true;
        });
    proxy = std::make_shared<qv::agent::Proxy>(std::move(o));
    qv::api::ServerOptions so;
    so.handler = proxy;
    so.io_threads = 2;
    so.proven = [p = proxy](const qv::api::Headers& h) { return p->auth().Proven(h); };
    server = std::make_unique<qv::api::Server>(std::move(so));
    if (!server->Start()) std::abort();
  }
  ~Share() {
    server->Shutdown(std::chrono::seconds(2));
    (void)base::remove_all(dir);
  }
};

Share& share() {
  static Share s;
  return s;
}

void load(benchmark::State& state, const std::string& request) {
  const int port = share().server->port();
  for (auto _ : state) {
    std::vector<std::vector<double>> lat(kClients);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    auto t0 = std::chrono::steady_clock::now();
    for (int c = 0; c < kClients; ++c) {
      threads.emplace_back([&, c] {
        qv::api::testing::Conn conn(port);
        lat[c].reserve(kPerClient);
        for (int i = 0; i < kPerClient; ++i) {
          auto s = std::chrono::steady_clock::now();
          if (!conn.send(request) || conn.read().status != 200) {
            failures++;
            return;
          }
          lat[c].push_back(
              std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - s)
                  .count());
        }
      });
    }
    for (auto& t : threads) t.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::vector<double> all;
    for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    if (failures > 0 || all.empty()) {
      state.SkipWithError("requests failed");
      return;
    }
    state.SetIterationTime(secs);
    state.counters["req_per_s"] = static_cast<double>(all.size()) / secs;
    state.counters["p50_us"] = all[all.size() / 2];
    state.counters["p99_us"] = all[all.size() * 99 / 100];
    state.counters["requests"] = static_cast<double>(all.size());
  }
}

void BM_Healthz(benchmark::State& state) {
  load(state, "GET /healthz HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n");
}

void BM_AuthorisedJSON(benchmark::State& state) {
  load(state, std::string("GET /api/agents HTTP/1.1\r\nhost: 127.0.0.1\r\nx-quorvel-token: ") +
                  kToken + "\r\n\r\n");
}

BENCHMARK(BM_Healthz)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AuthorisedJSON)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
