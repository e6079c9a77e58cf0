// The chat stream's delay: from a line appended to a transcript to the
// "append" event at a subscriber of the conversation's hub, for a single
// line and for a writer that appends a line every 10 ms (as an agent
// streaming its output does). The hub looks at the file every 50 ms and
// reads a burst once it has settled for 40 ms, or 250 ms after it began.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/chat/service.h"

namespace {

using Clock = std::chrono::steady_clock;
using qv::chat::json;
using namespace std::chrono_literals;

struct Conversation {
  base::testing::TempDir dir;
  std::string path = dir / "session.jsonl";
  qv::chat::Service service{[this] {
    qv::chat::Options o;
    o.Source = [this](const std::string&) {
      qv::chat::Source s;
      s.Agent = "claude";
      s.Path = path;
      return std::tuple<qv::chat::Source, std::string, bool>{s, "", true};
    };
    return o;
  }()};

  Conversation() { (void)base::write_file(path, line(0), 0600); }

  static std::string line(int64_t n) {
    return json{{"type", "user"},
                {"uuid", "m" + std::to_string(n)},
                {"message", {{"role", "user"}, {"content", "message " + std::to_string(n)}}}}
               .dump() +
           "\n";
  }

  void append(int64_t n) {
    FILE* f = std::fopen(path.c_str(), "a");
    std::string l = line(n);
    std::fwrite(l.data(), 1, l.size(), f);
    std::fclose(f);
  }
};

// The ids of the messages an "append" event carries.
std::vector<std::string> appended(const qv::stream::Event& e) {
  std::vector<std::string> out;
  if (e.Name != "append") return out;
  for (const auto& m : e.Data["messages"]) out.push_back(m["id"]);
  return out;
}

void BM_ChatStreamOneLine(benchmark::State& state) {
  Conversation c;
  auto [queue, cancel] = c.service.Listen("%1", "", 1);
  (void)queue->Next(2s);  // the snapshot
  int64_t n = 0;
  for (auto _ : state) {
    const std::string want = "m" + std::to_string(++n);
    const auto start = Clock::now();
    c.append(n);
    bool seen = false;
    while (!seen) {
      auto e = queue->Next(2s);
      if (!e) {
        state.SkipWithError("no append event within 2 s");
        break;
      }
      for (const auto& id : appended(*e)) seen = seen || id == want;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    // A pause that no tick phase lines up with.
    std::this_thread::sleep_for(std::chrono::milliseconds(7 + (n * 13) % 50));
  }
  cancel();
}
BENCHMARK(BM_ChatStreamOneLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_ChatStreamWriterEvery10ms(benchmark::State& state) {
  for (auto _ : state) {
    Conversation c;
    auto [queue, cancel] = c.service.Listen("%1", "", 1);
    (void)queue->Next(2s);
    constexpr int kLines = 100;
    std::vector<Clock::time_point> wrote(kLines + 1);
    std::thread writer([&] {
      for (int i = 1; i <= kLines; ++i) {
        wrote[i] = Clock::now();
        c.append(i);
        std::this_thread::sleep_for(10ms);
      }
    });
    double total = 0, worst = 0;
    int got = 0;
    while (got < kLines) {
      auto e = queue->Next(2s);
      if (!e) break;
      const auto at = Clock::now();
      for (const auto& id : appended(*e)) {
        const int i = std::stoi(id.substr(1));
        if (i < 1 || i > kLines) continue;
        const double ms = std::chrono::duration<double, std::milli>(at - wrote[i]).count();
        total += ms;
        worst = std::max(worst, ms);
        ++got;
      }
    }
    writer.join();
    cancel();
    if (got < kLines) state.SkipWithError("lines went missing");
    state.counters["mean_ms"] = got ? total / got : 0;
    state.counters["max_ms"] = worst;
  }
}
BENCHMARK(BM_ChatStreamWriterEvery10ms)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
