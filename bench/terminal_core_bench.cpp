// Bytes per second through the terminal-emulator core: the output of
// `seq 1 2000000` (as a terminal receives it, LF turned into CR LF), 50 MB
// of bulk text in a terminal wide enough for its lines, and 50 MB of
// 69-character lines in 65 columns (every line wraps), fed in 64 KiB reads
// under the fair lock as the reader does.
#include <benchmark/benchmark.h>

#include <string>

#include "desktop/terminal/vt/fair_mutex.h"
#include "desktop/terminal/vt/processor.h"
#include "desktop/terminal/vt/term.h"

namespace {

using namespace desktop::terminal;

const std::string& seq_output() {
  static const std::string s = [] {
    std::string out;
    for (int i = 1; i <= 2000000; ++i) {
      out += std::to_string(i);
      out += "\r\n";
    }
    return out;
  }();
  return s;
}

// A plain function, not a lambda: a lambda is implicitly constexpr, and gcc
// would try to build these 50 MB at compile time for the static below (for
// seconds) before giving up.
std::string make_lines(const std::string& line) {
  std::string out;
  while (out.size() < 50u * 1000 * 1000) {
    out += line;
    out += "\r\n";
  }
  return out;
}

const std::string& bulk_text() {
  static const std::string s = make_lines(
      "The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs. "
      "0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  return s;
}

const std::string& wrapping_text() {
  static const std::string s =
      make_lines("The quick brown fox jumps over the lazy dog; 0123456789 abcdefghijklm");
  return s;
}

// The scrollback in lines is the benchmark's argument (the settings'
// default is 2000, their largest 100000).
void feed(benchmark::State& state, const std::string& data, int columns = 200) {
  NullListener none;
  for (auto _ : state) {
    FairLocked<Term> term(TermConfig{.scrollback = size_t(state.range(0))}, columns, 60, &none);
    Processor processor;
    for (size_t i = 0; i < data.size(); i += 65536) {
      auto t = term.lock();
      processor.advance(*t, std::string_view(data).substr(i, 65536));
    }
    benchmark::DoNotOptimize(term.lock()->cursor_point());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_SeqOutput(benchmark::State& state) {
  feed(state, seq_output());
}
void BM_BulkText(benchmark::State& state) {
  feed(state, bulk_text());
}
void BM_WrappingLines(benchmark::State& state) {
  feed(state, wrapping_text(), 65);
}

BENCHMARK(BM_SeqOutput)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BulkText)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WrappingLines)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
