// The start of qv with a complete runtime, as a whole process, against
// /bin/true: what every command-line verb pays before it does anything.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/fs.h"
#include "base/run.h"

namespace {

std::string g_home;

void spawn(benchmark::State& state, std::vector<std::string> argv) {
  for (auto _ : state) {
    auto r = base::run({.argv = argv, .env_set = {"QUORVEL_HOME=" + g_home}});
    if (!r || r->exit_code != 0) state.SkipWithError("the program failed");
  }
}

void BM_BinTrue(benchmark::State& state) {
  spawn(state, {"/bin/true"});
}

// The test pack is complete (terminal server and web front present), so this
// is the road of every start after the first: three existence checks.
void BM_QvVersion(benchmark::State& state) {
  spawn(state, {std::string(QV_BIN_DIR) + "/qv-testpack", "--version"});
}

BENCHMARK(BM_BinTrue)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_QvVersion)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/qv-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  g_home = tmpl;
  // Unpack once, outside the measurement.
  base::run({.argv = {std::string(QV_BIN_DIR) + "/qv-testpack", "--version"},
             .env_set = {"QUORVEL_HOME=" + g_home}});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  (void)base::remove_all(g_home);
  return 0;
}
