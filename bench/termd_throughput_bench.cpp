// Terminal output through our ttyd: 100 MiB printed by `cat` in a pseudo
// terminal, read by a websocket client of the "tty" protocol; against the
// same bytes from `cat` through a plain pipe, and from `cat` in a pseudo
// terminal read directly (the kernel's own limit, which ttyd cannot beat).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "base/http_request.h"
#include "base/net/websocket_client.h"
#include "bench/proc_files.h"
#include "termd/protocol.h"
#include "termd/pty.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr size_t kBytes = 100u << 20;
const std::string kSecret = "bench-secret-0123456789";

using bench::read_file;

pid_t spawn(std::vector<std::string> argv, const std::string& out_path, int out_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The data file and one ttyd for the whole run.
struct Fixture {
  std::string dir, data, log;
  pid_t ttyd = -1;
  int port = 0;

  Fixture() {
    char tmpl[] = "/tmp/qv-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    data = dir + "/data";
    log = dir + "/ttyd.log";
    // Lines of printable text, as a busy program prints them.
    std::string line;
    for (int i = 0; i < 127; ++i) line.push_back(static_cast<char>(' ' + i % 95));
    line.push_back('\n');
    std::ofstream out(data, std::ios::binary);
    for (size_t n = 0; n < kBytes; n += line.size())
      out.write(line.data(), static_cast<std::streamsize>(std::min(line.size(), kBytes - n)));
    out.close();
    ::setenv(termd::protocol::kSecretVariable, kSecret.c_str(), 1);
    ttyd = spawn(
        {QV_BIN_DIR "/ttyd", "-i", "127.0.0.1", "-p", "0", "-W", "-O", "-P", "10", "-a", "cat"},
        log);
    ::unsetenv(termd::protocol::kSecretVariable);
    static const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    for (int i = 0; i < 500 && port == 0; ++i) {
      std::smatch m;
      std::string text = read_file(log);
      if (std::regex_search(text, m, listening))
        port = std::stoi(m[1]);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Fixture() {
    if (ttyd > 0) {
      ::kill(ttyd, SIGTERM);
      ::waitpid(ttyd, nullptr, 0);
    }
    std::remove(data.c_str());
    std::remove(log.c_str());
    ::rmdir(dir.c_str());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::string token(int port) {
  auto got = base::http_request(
      {.port = port, .target = "/token", .headers = {{termd::protocol::kSecretHeader, kSecret}}});
  return got ? nlohmann::json::parse(got->body).value("token", "") : std::string();
}

using bench::cpu_seconds;

void BM_TtydOutput(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.port == 0) {
    state.SkipWithError("ttyd did not start");
    return;
  }
  size_t received = 0, messages = 0;
  double cpu_before = cpu_seconds(f.ttyd);
  for (auto _ : state) {
    std::string t = token(f.port);
    base::net::WebSocketClient ws;
    base::net::WebSocket::DialOptions how;
    how.port = f.port;
    how.target = "/ws?arg=" + f.data;
    how.headers = {{termd::protocol::kSecretHeader, kSecret},
                   {"Origin", "http://127.0.0.1:" + std::to_string(f.port)}};
    how.subprotocol = "tty";
    if (ws.Open(std::move(how)) != 101) {
      state.SkipWithError("the terminal did not open");
      return;
    }
    ws.Send(nlohmann::json{{"AuthToken", t}, {"columns", 200}, {"rows", 50}}.dump(), true);
    while (auto m = ws.Next(60s)) {
      if (!m->data.empty() && m->data[0] == '0') {
        received += m->data.size() - 1;
        ++messages;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
  state.counters["ttyd_cpu_ms"] =
      benchmark::Counter((cpu_seconds(f.ttyd) - cpu_before) * 1000 / state.iterations());
  state.counters["terminal_bytes"] =
      benchmark::Counter(static_cast<double>(received) / state.iterations());
  state.counters["messages"] =
      benchmark::Counter(static_cast<double>(messages) / state.iterations());
  if (received < kBytes * state.iterations()) state.SkipWithError("output was lost");
}

void BM_CatPipe(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<char> buf(64 * 1024);
  for (auto _ : state) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    pid_t pid = spawn({"cat", f.data}, "", fds[1]);
    ::close(fds[1]);
    size_t total = 0;
    for (ssize_t n; (n = ::read(fds[0], buf.data(), buf.size())) > 0;)
      total += static_cast<size_t>(n);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    if (total != kBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_CatPty(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<char> buf(64 * 1024);
  for (auto _ : state) {
    auto child = termd::spawn_in_pty({"cat", f.data}, 200, 50);
    if (!child) {
      state.SkipWithError("pty");
      return;
    }
    size_t total = 0;
    for (ssize_t n; (n = ::read(child->master, buf.data(), buf.size())) > 0;)
      total += static_cast<size_t>(n);
    ::close(child->master);
    ::waitpid(child->pid, nullptr, 0);
    if (total < kBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

BENCHMARK(BM_TtydOutput)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatPty)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatPipe)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
