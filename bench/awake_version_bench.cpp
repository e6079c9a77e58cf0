// GET /api/version of a real share, which carries the keep-awake info (mode,
// holding, can): one new loopback connection a request, as each verb's
// look for the running share makes it. Two shares: one whose
// systemd-inhibit is the stand-in (the machine can stay awake) and one with
// the real systemd-inhibit of a machine without a system bus (it cannot).
// Whether the machine can stay awake is asked once, not per reply: the
// figures should match a share without keep-awake.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/http_request.h"
#include "base/testing/testing.h"
#include "bench_share.h"

namespace {

void versionLatency(benchmark::State& state, bool standIn) {
  std::optional<base::testing::TempDir> bin;
  std::optional<base::testing::ScopedEnv> path;
  if (standIn) {
    bin.emplace();
    std::filesystem::create_symlink(base::testing::source_dir() + "/tests/fakes/systemd-inhibit",
                                    *bin / "systemd-inhibit");
    path.emplace("PATH", bin->path() + ":" + std::getenv("PATH"));
  }
  bench::Share share;
  if (!share.start()) {
    state.SkipWithError("the share did not start");
    return;
  }
  base::HttpRequest r;
  r.port = share.port;
  r.target = "/api/version";
  r.headers = {{"x-quorvel-token", share.token}};
  std::vector<double> ms;
  bool can = false;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto a = base::http_request(r);
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!a || a->status != 200) {
      state.SkipWithError("no answer");
      return;
    }
    auto j = nlohmann::json::parse(a->body, nullptr, false);
    if (!j.contains("awake")) {
      state.SkipWithError("no awake in the version reply");
      return;
    }
    can = j["awake"].value("can", false);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
  state.counters["can"] = can ? 1 : 0;
}

BENCHMARK_CAPTURE(versionLatency, stand_in_inhibitor, true)
    ->Iterations(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(versionLatency, real_inhibitor_no_bus, false)
    ->Iterations(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
