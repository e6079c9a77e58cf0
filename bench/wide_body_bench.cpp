// Wide bodies through a real share (`qv __agent`, a development build, on a
// private tmux server with a temporary HOME and QUORVEL_HOME, its documents
// in a vault): eight clients at once each post 6.9 MB of 2.3 million empty
// arrays at depth 2 ("[[],[],...]") to the vault's fetch proxy, the largest
// JSON body a route takes; then eight bodies of the most values a body may
// hold, which are parsed whole and refused by the route. For each round it
// reports the answers, how long they took, and the share's resident memory
// (VmRSS) before, its peak so far (VmHWM) and what stays resident once the
// answers are in.
//
// Usage: wide_body_bench [qv-dev]
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/testing.h"
#include "bench/bench_share.h"
#include "qv/api/http.h"
#include "qv/api/testing_client.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr const char* kToken = "wide-body-bench-token";
constexpr int kClients = 8;
constexpr size_t kArrays = 2'300'000;
// Each empty array is one value and one separator.
constexpr size_t kMostArrays = qv::api::kMaxBodyElements / 2;

long procStatus(int pid, const std::string& key) {
  auto text = base::read_file("/proc/" + std::to_string(pid) + "/status").value_or("");
  auto at = text.find("\n" + key + ":");
  return at == std::string::npos ? -1 : std::stol(text.substr(at + key.size() + 2));
}

qv::api::testing::Reply post(int port, const std::string& target, const std::string& body) {
  qv::api::testing::Conn c(port);
  std::string head =
      "POST " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\nx-quorvel-token: "s + kToken +
      "\r\ncontent-type: application/json\r\ncontent-length: " + std::to_string(body.size()) +
      "\r\n\r\n";
  if (!c.send(head) || !c.send(body)) return {};
  return c.read(120s);
}

}  // namespace

int main(int argc, char** argv) {
  std::string qv = argc > 1 ? argv[1] : std::string(QV_BIN_DIR) + "/qv-dev";
  bench::Share share(qv, kToken);
  // A document first, then the documents moved into a vault while no share
  // runs, then the share again.
  if (!share.start()) {
    std::fprintf(stderr, "the share did not start\n%s", share.log().c_str());
    return 1;
  }
  auto made = post(share.port, "/api/docs", R"({"title":"Plan","content":"# Plan\n"})");
  ::kill(share.pid, SIGTERM);
  base::wait_child(share.pid);
  share.pid = share.port = 0;
  auto migrated = base::run(
      {.argv = {qv, "doc", "migrate"},
       .timeout = 60s,
       .env_set = {"QUORVEL_HOME=" + share.data.path(), "HOME=" + share.home.path(), "NO_COLOR=1"},
       .env_unset = {"TMUX", "TMUX_PANE"}});
  if (made.status != 201 || !migrated || migrated->exit_code != 0) {
    std::fprintf(stderr, "no vault: %d %s\n", made.status,
                 migrated ? (migrated->out + migrated->err).c_str() : "");
    return 1;
  }
  std::filesystem::remove_all(share.data / "agents");
  if (!share.start()) {
    std::fprintf(stderr, "the share did not start again\n%s", share.log().c_str());
    return 1;
  }
  // Eight bodies at once, each of `arrays` empty arrays: the answers, the
  // time, and the resident memory around them.
  auto round = [&](size_t arrays, const char* what) {
    std::string body = "[";
    body.reserve(3 * arrays + 2);
    for (size_t i = 0; i < arrays; ++i) body += i ? ",[]" : "[]";
    body += "]";
    std::this_thread::sleep_for(1s);
    long before = procStatus(share.pid, "VmRSS");
    std::vector<int> statuses(kClients);
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
      clients.emplace_back(
          [&, i] { statuses[i] = post(share.port, "/api/docs/vault/http", body).status; });
    for (auto& t : clients) t.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    long peak = procStatus(share.pid, "VmHWM");
    std::this_thread::sleep_for(1s);
    long after = procStatus(share.pid, "VmRSS");
    std::printf("%s: %d bodies of %.2f MB (%zu empty arrays) at once: %.2f s; answers:", what,
                kClients, static_cast<double>(body.size()) / 1e6, arrays, secs);
    for (int s : statuses) std::printf(" %d", s);
    std::printf(
        "\n  share resident memory: %ld KiB before, %ld KiB peak so far (VmHWM), %ld KiB "
        "after\n",
        before, peak, after);
  };
  round(kArrays, "wide");
  // The most a body may hold: parsed whole, then refused by the route.
  round(kMostArrays, "at the bound");
  return 0;
}
