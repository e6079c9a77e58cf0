// What `qv statusline` adds to Claude Code's every status-line refresh: the
// whole process, from start to exit, with an unchanged reading on standard
// input and `true` as the user's earlier status line, against /bin/true run
// the same way.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "base/clock.h"
#include "base/fs.h"
#include "base/run.h"
#include "qv/usage/chains.h"
#include "qv/usage/parse.h"
#include "qv/usage/statusline.h"

namespace {

const char* kInput =
    R"({"session_id":"9f1c2d","transcript_path":"/home/u/.claude/projects/p/9f1c2d.jsonl",)"
    R"("cwd":"/home/u/p","model":{"id":"claude-opus","display_name":"Opus"},)"
    R"("workspace":{"current_dir":"/home/u/p","project_dir":"/home/u/p"},"version":"2.1.0",)"
    R"("cost":{"total_cost_usd":0.42,"total_duration_ms":120000},)"
    R"("rate_limits":{"five_hour":{"used_percentage":12.5,"resets_at":1800000000},)"
    R"("seven_day":{"used_percentage":40,"resets_at":1800500000}}})";

struct Home {
  std::string dir;
  Home() {
    std::string t = "/tmp/qv-statusline-bench-XXXXXX";
    dir = ::mkdtemp(t.data()) ? t : "";
  }
  ~Home() { base::remove_all(dir); }
};

base::RunOptions options(std::vector<std::string> argv, const Home& home) {
  base::RunOptions o;
  o.argv = std::move(argv);
  o.input = kInput;
  o.timeout = std::chrono::seconds(10);
  o.env_set = {"QUORVEL_HOME=" + home.dir, "HOME=" + home.dir};
  o.env_unset = {"CLAUDE_CONFIG_DIR"};
  return o;
}

void run_loop(benchmark::State& state, const base::RunOptions& o) {
  for (auto _ : state) {
    auto r = base::run(o);
    if (!r || r->exit_code != 0) {
      state.SkipWithError("the program failed");
      break;
    }
  }
}

void BM_BinTrue(benchmark::State& state) {
  Home home;
  run_loop(state, options({"/bin/true"}, home));
}
BENCHMARK(BM_BinTrue)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_StatuslineUnchanged(benchmark::State& state) {
  Home home;
  // The earlier status line, and the reading already kept a moment ago.
  if (!qv::usage::WriteChains(home.dir,
                              {{home.dir + "/.claude", qv::usage::Chain{"null", "true", 1}}}) ||
      !qv::usage::Keep(home.dir, "", qv::usage::ParseStatusline(kInput), nullptr, base::now_ms())) {
    state.SkipWithError("cannot set up the home");
    return;
  }
  run_loop(state, options({QV_BIN_DIR "/qv", "statusline"}, home));
}
BENCHMARK(BM_StatuslineUnchanged)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The same without an earlier status line: what qv itself costs.
void BM_StatuslineNoChain(benchmark::State& state) {
  Home home;
  if (!qv::usage::Keep(home.dir, "", qv::usage::ParseStatusline(kInput), nullptr, base::now_ms())) {
    state.SkipWithError("cannot set up the home");
    return;
  }
  run_loop(state, options({QV_BIN_DIR "/qv", "statusline"}, home));
}
BENCHMARK(BM_StatuslineNoChain)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
