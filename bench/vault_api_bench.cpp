// The vault over HTTP with 10,000 notes in 100 folders: the page's first
// read, a snapshot with inlined text (every note hashed, text until the
// answer's budget is spent), and one scan of the change stream (directory
// information only).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/docs/service.h"
#include "qv/docs/vault.h"

namespace {

using namespace qv;
namespace fs = std::filesystem;

constexpr int kNotes = 10'000;

// Members are destroyed in reverse order, so the service goes before the directory it works on;
// tmp must stay first, as dir is also built from it.
struct Vault {
  base::testing::TempDir tmp;
  std::string dir = tmp / "machine";
  std::unique_ptr<docs::Service> service;

  // Note 1234 becomes "area 34/Note 1234.md", which puts 100 notes in each folder. The notes and
  // index are on disk before the store is opened.
  Vault() {
    for (int i = 0; i < kNotes; ++i) {
      std::string folder = "area " + std::to_string(i % 100);
      fs::create_directories(dir + "/" + folder);
      (void)docs::writeFile(dir + "/" + folder + "/Note " + std::to_string(i) + ".md",
                            "# Note " + std::to_string(i) + "\n\nSome words of the note.\n");
    }
    (void)docs::freshIndex().save(dir);
    docs::ServiceOptions o;
    o.store = std::make_shared<docs::Store>(dir);
    o.Logf = [](const std::string&) {};
    service = std::make_unique<docs::Service>(std::move(o));
  }
};

// Built on the first call and shared by both benchmarks, which call it ahead of their loops so
// that writing the notes is not timed.
Vault& vault() {
  static Vault v;
  return v;
}

// Calls the handler directly with a buffered writer, so no socket is involved. There is no warm-up
// request: the first answer counts among the five iterations.
void BM_SnapshotWithText(benchmark::State& state) {
  auto& v = vault();
  size_t bytes = 0;
  for (auto _ : state) {
    api::Request r;
    r.method = "GET";
    r.path = r.escaped_path = "/api/docs/vault/snapshot";
    r.query = api::Query::Parse("text=1");
    api::BufferedWriter w;
    v.service->ServeHTTP(w, r);
    if (w.status() != 200) state.SkipWithError("snapshot failed");
    bytes = w.body().size();
  }
  state.counters["answerBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotWithText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Asks the service for the scan itself, without a request; the counter reports the entries of the
// last scan.
void BM_ChangeStreamScan(benchmark::State& state) {
  auto& v = vault();
  size_t entries = 0;
  for (auto _ : state) entries = v.service->scanVault().size();
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_ChangeStreamScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
