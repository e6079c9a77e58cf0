// The watcher reads every capture of every pane and scans all pane output:
// the cost of one screen reading and of scanning output per byte.
#include <benchmark/benchmark.h>

#include <string>

#include "qv/chat/inputbox.h"
#include "qv/watch/osc.h"
#include "qv/watch/prompts.h"

namespace {

std::string outputScreen(int rows) {
  std::string s;
  for (int i = 0; i < rows; ++i) {
    s += "  src/watch/prompts.cpp:" + std::to_string(i) +
         ": compiled the reader of screen prompts\n";
  }
  return s;
}

std::string promptScreen(int rows) {
  return outputScreen(rows - 8) +
         "────────────────────────────────────────\n"
         " Bash command\n"
         "   cargo test --workspace\n"
         " Do you want to proceed?\n"
         " ❯ 1. Yes\n"
         "   2. Yes, and don't ask again for cargo test commands\n"
         "   3. No, and tell Claude what to do differently (esc)\n";
}

void BM_ParseScreenOutput(benchmark::State& state) {
  const std::string screen = outputScreen(50);
  for (auto _ : state) benchmark::DoNotOptimize(qv::watch::ParseScreen(screen, "claude"));
  state.SetBytesProcessed(state.iterations() * screen.size());
}
BENCHMARK(BM_ParseScreenOutput);

void BM_ParseScreenPrompt(benchmark::State& state) {
  const std::string screen = promptScreen(50);
  for (auto _ : state) benchmark::DoNotOptimize(qv::watch::ParseScreen(screen, "claude"));
  state.SetBytesProcessed(state.iterations() * screen.size());
}
BENCHMARK(BM_ParseScreenPrompt);

void BM_OscScan(benchmark::State& state) {
  std::string chunk = outputScreen(400);
  chunk += "\x1b]7501;state=working:progress=40\x07\x1b[1mbold\x1b[0m\x1b]0;title\x07";
  qv::watch::OscScanner scanner;
  for (auto _ : state) benchmark::DoNotOptimize(scanner.scan(chunk));
  state.SetBytesProcessed(state.iterations() * chunk.size());
}
BENCHMARK(BM_OscScan);

void BM_ReadInputClaude(benchmark::State& state) {
  std::string rule;
  for (int i = 0; i < 100; ++i) rule += "─";
  std::string screen;
  for (int i = 0; i < 44; ++i) {
    screen += "\x1b[38;5;244m  line " + std::to_string(i) +
              "\x1b[0m of output with \x1b[1mstyle\x1b[0m\n";
  }
  screen +=
      rule + "\n❯ fix the tests\x1b[7m \x1b[27m\n" + rule + "\n  \x1b[2m? for shortcuts\x1b[0m\n";
  for (auto _ : state) benchmark::DoNotOptimize(qv::chat::ReadInput(screen, "claude"));
  state.SetBytesProcessed(state.iterations() * screen.size());
}
BENCHMARK(BM_ReadInputClaude);

}  // namespace
BENCHMARK_MAIN();
