// The share with many open event streams: a real `qv __agent` (a development
// build) on a private tmux server, with a temporary HOME and QUORVEL_HOME,
// first with no stream and then with 1,000 clients of /api/agents/stream
// (server-sent events) held open and idle. In each state it measures the
// latency of /api/version (4 keep-alive clients, 500 requests each; p50 and
// p99), the share's threads (/proc/<pid>/status Threads) and its resident
// memory.
//
// The share is asked over HTTP only, so one run can put two builds side by
// side: every argument is the path of a qv-dev to measure (its ttyd beside
// it); without one, the qv-dev of this build.
//
// Usage: share_streams_bench [qv-dev ...]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/testing.h"
#include "bench/bench_share.h"
#include "qv/api/testing_client.h"

namespace {

using namespace std::chrono_literals;
using qv::api::testing::Conn;
constexpr int kStreams = 1000;
constexpr int kClients = 4;
constexpr int kRequests = 500;
constexpr const char* kToken = "streams-bench-token";

long procStatus(int pid, const std::string& key) {
  auto text = base::read_file("/proc/" + std::to_string(pid) + "/status").value_or("");
  auto at = text.find("\n" + key + ":");
  return at == std::string::npos ? -1 : std::stol(text.substr(at + key.size() + 2));
}

using Share = bench::Share;

struct Figures {
  int open = 0, refused = 0;
  double p50_ms = 0, p99_ms = 0;
  int failed = 0;
  long threads = 0, rss_kib = 0;
};

// Opens the streams; how many the share answered 200, and how many 503.
std::vector<std::unique_ptr<Conn>> openStreams(int port, int n, Figures& f) {
  const std::string ask = std::string("GET /api/agents/stream HTTP/1.1\r\nhost: 127.0.0.1\r\n") +
                          "x-quorvel-token: " + kToken + "\r\n\r\n";
  std::vector<std::unique_ptr<Conn>> streams;
  for (int i = 0; i < n; ++i) {
    streams.push_back(std::make_unique<Conn>(port));
    if (!streams.back()->ok() || !streams.back()->send(ask)) break;
  }
  auto status = [](const std::string& got) {
    return got.starts_with("HTTP/1.1 ") && got.size() >= 12 ? std::atoi(got.c_str() + 9) : 0;
  };
  std::vector<int> seen(streams.size(), 0);
  auto until = std::chrono::steady_clock::now() + 30s;
  for (size_t answered = 0;
       answered < streams.size() && std::chrono::steady_clock::now() < until;) {
    answered = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
      if (seen[i] == 0) {
        streams[i]->closed(0ms);
        seen[i] = status(streams[i]->pending());
      }
      if (seen[i] != 0) ++answered;
    }
    if (answered < streams.size()) std::this_thread::sleep_for(20ms);
  }
  for (int s : seen) {
    f.open += s == 200;
    f.refused += s == 503;
  }
  return streams;
}

void measure(const Share& s, Figures& f) {
  const std::string ask = std::string("GET /api/version HTTP/1.1\r\nhost: 127.0.0.1\r\n") +
                          "x-quorvel-token: " + kToken + "\r\n\r\n";
  std::vector<std::vector<double>> lat(kClients);
  std::vector<int> failed(kClients, 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      Conn conn(s.port);
      for (int i = 0; i < kRequests + 20; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        if (!conn.send(ask) || conn.read(5000ms).status != 200) {
          ++failed[c];
          return;
        }
        // The first requests warm the connection and the share up.
        if (i >= 20)
          lat[c].push_back(
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                  .count());
      }
    });
  }
  for (auto& t : clients) t.join();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  for (int n : failed) f.failed += n;
  if (!all.empty()) {
    f.p50_ms = all[all.size() / 2];
    f.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  std::this_thread::sleep_for(500ms);
  f.threads = procStatus(s.pid, "Threads");
  f.rss_kib = procStatus(s.pid, "VmRSS");
}

void print(const std::string& label, int streams, const Figures& f) {
  std::printf("%-12s %7d %6d %6d   %8.2f %8.2f %6d   %7ld %9.1f\n", label.c_str(), streams, f.open,
              f.refused, f.p50_ms, f.p99_ms, f.failed, f.threads,
              static_cast<double>(f.rss_kib) / 1024);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // A thousand streams and the share's own descriptors.
  rlimit nofile{};
  ::getrlimit(RLIMIT_NOFILE, &nofile);
  nofile.rlim_cur = nofile.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &nofile);

  std::vector<std::string> builds;
  for (int i = 1; i < argc; ++i) builds.push_back(std::filesystem::absolute(argv[i]).string());
  if (builds.empty()) builds.push_back(base::testing::program("qv-dev"));

  std::printf(
      "/api/version by %d keep-alive clients, %d requests each (ms); the share's threads and RSS "
      "(MiB)\n",
      kClients, kRequests);
  std::printf("%-12s %7s %6s %6s   %8s %8s %6s   %7s %9s\n", "build", "streams", "open", "503",
              "p50", "p99", "failed", "threads", "RSS");
  for (size_t b = 0; b < builds.size(); ++b) {
    std::string label = builds.size() == 1 ? "this build" : "build " + std::to_string(b + 1);
    std::printf("# %s: %s\n", label.c_str(), builds[b].c_str());
    Share s(builds[b], kToken);
    if (!s.start()) {
      std::fprintf(stderr, "the share did not start:\n%s\n", s.log().c_str());
      return 1;
    }
    std::this_thread::sleep_for(1s);
    Figures none;
    measure(s, none);
    print(label, 0, none);
    Figures many;
    auto streams = openStreams(s.port, kStreams, many);
    std::this_thread::sleep_for(1s);
    measure(s, many);
    print(label, kStreams, many);
  }
  return 0;
}
