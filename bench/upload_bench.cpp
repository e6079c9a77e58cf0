// A 500 MiB upload through a real share (`qv __agent`, a development build,
// on a private tmux server with a temporary HOME and QUORVEL_HOME): a video
// body with a declared length, sent over loopback in 1 MiB writes, then the
// share's answer. It reports the throughput from the first byte sent to the
// answer, and the share's peak resident memory (VmHWM) before and after.
//
// Usage: upload_bench [qv-dev]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "base/fs.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/testing.h"
#include "qv/api/testing_client.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr const char* kToken = "upload-bench-token";
constexpr int64_t kSize = 500LL << 20;

long procStatus(int pid, const std::string& key) {
  auto text = base::read_file("/proc/" + std::to_string(pid) + "/status").value_or("");
  auto at = text.find("\n" + key + ":");
  return at == std::string::npos ? -1 : std::stol(text.substr(at + key.size() + 2));
}

struct Share {
  std::string qv;
  base::testing::TempDir home, data, tmux_dir;
  int pid = 0, port = 0;
  explicit Share(std::string program) : qv(std::move(program)) {}
  bool start() {
    std::string ttyd = (std::filesystem::path(qv).parent_path() / "ttyd").string();
    int out = ::open((home / "share.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto c = base::spawn(
        {.argv = {qv, "__agent", "--port", "0", "--mux", "tmux", "--session", "bench"},
         .env_set = {"HOME=" + home.path(), "QUORVEL_HOME=" + data.path(),
                     "TMUX_TMPDIR=" + tmux_dir.path(), "QUORVEL_TTYD_BIN=" + ttyd,
                     "QUORVEL_DIST=" + base::testing::source_dir() + "/tests/fixtures/pack/dist",
                     "QUORVEL_SHELL=/bin/sh", "SHELL=/bin/sh",
                     std::string("QUORVEL_TOKEN=") + kToken},
         .env_unset = {"TMUX", "TMUX_PANE", "QUORVEL_TRACE"},
         .stdout_fd = out,
         .stderr_fd = out});
    ::close(out);
    if (!c) return false;
    pid = c->pid;
    for (int i = 0; i < 600 && port == 0; ++i) {
      std::this_thread::sleep_for(50ms);
      if (!std::filesystem::exists(data / "agents")) continue;
      for (auto& f : std::filesystem::directory_iterator(data / "agents"))
        if (f.path().extension() == ".json")
          port = nlohmann::json::parse(base::read_file(f.path()).value_or("{}")).value("port", 0);
    }
    return port > 0;
  }
  ~Share() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      base::wait_child(pid);
    }
    base::run({.argv = {"tmux", "kill-server"},
               .timeout = 5s,
               .env_set = {"TMUX_TMPDIR=" + tmux_dir.path()},
               .env_unset = {"TMUX"}});
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string qv = argc > 1 ? argv[1] : std::string(QV_BIN_DIR) + "/qv-dev";
  Share share(qv);
  if (!share.start()) {
    std::fprintf(stderr, "the share did not start\n");
    return 1;
  }
  long before = procStatus(share.pid, "VmHWM");
  qv::api::testing::Conn c(share.port);
  std::string head = "POST /api/upload?name=bench.mp4 HTTP/1.1\r\nhost: 127.0.0.1\r\n"s +
                     "x-quorvel-token: " + kToken + "\r\ncontent-length: " + std::to_string(kSize) +
                     "\r\n\r\n";
  std::string first = "\0\0\0\x18"s + "ftypisom" + "\0\0\0\0"s + "isomavc1";
  std::string piece(1 << 20, '\0');
  auto t0 = std::chrono::steady_clock::now();
  bool ok = c.send(head) && c.send(first);
  for (int64_t sent = static_cast<int64_t>(first.size()); ok && sent < kSize;) {
    size_t n = static_cast<size_t>(std::min<int64_t>(piece.size(), kSize - sent));
    ok = c.send(std::string_view(piece).substr(0, n));
    sent += static_cast<int64_t>(n);
  }
  auto reply = c.read(120s);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  long after = procStatus(share.pid, "VmHWM");
  if (!ok || reply.status != 200) {
    std::fprintf(stderr, "upload failed: %d %s\n", reply.status, reply.body.c_str());
    return 1;
  }
  std::printf("upload of %lld MiB: %.2f s, %.0f MiB/s\n", static_cast<long long>(kSize >> 20), secs,
              static_cast<double>(kSize >> 20) / secs);
  std::printf("share peak memory (VmHWM): %ld KiB before, %ld KiB after (+%ld KiB)\n", before,
              after, after - before);
  return 0;
}
