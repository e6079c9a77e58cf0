// A 500 MiB upload through a real share (`qv __agent`, a development build,
// on a private tmux server with a temporary HOME and QUORVEL_HOME): a video
// body with a declared length, sent over loopback in 1 MiB writes, then the
// share's answer. It reports the throughput from the first byte sent to the
// answer, and the share's peak resident memory (VmHWM) before and after.
//
// Usage: upload_bench [qv-dev]
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "bench/bench_share.h"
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

}  // namespace

int main(int argc, char** argv) {
  std::string qv = argc > 1 ? argv[1] : std::string(QV_BIN_DIR) + "/qv-dev";
  bench::Share share(qv, kToken);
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
