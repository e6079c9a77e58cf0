// The documents service on a flat store of 10,000 documents with three wiki
// links each: the list (every record read) and one document's links and
// backlinks (every text read, every link resolved), for the document every
// other links to and for one that a few link to.
#include <benchmark/benchmark.h>

#include <memory>

#include "base/testing/testing.h"
#include "qv/docs/service.h"

namespace {

using namespace qv;

constexpr int kDocs = 10'000;

struct Fixture {
  base::testing::TempDir tmp;
  std::shared_ptr<docs::Store> store;
  std::unique_ptr<docs::Service> service;
  std::string hub;     // every document links to it
  std::string common;  // linked from a few

  Fixture() {
    std::string dir = tmp / "docs";
    store = std::make_shared<docs::Store>(dir);
    (void)store->MakeFolder("warm");  // makes the folder
    int64_t t0 = 1'700'000'000'000;
    for (int i = 0; i < kDocs; ++i) {
      docs::Meta m;
      m.ID = docs::newID(t0 + i);
      m.Title = "Note " + std::to_string(i);
      m.Source = "web";
      m.CreatedAt = t0 + i;
      m.Version = 1;
      m.Folder = i % 3 == 0 ? "" : "area/" + std::to_string(i % 17);
      std::string text = "# Note " + std::to_string(i) + "\n\nSee [[Note " +
                         std::to_string((i * 7 + 1) % kDocs) + "]], [[Note " +
                         std::to_string((i * 13 + 5) % kDocs) + "]] and [[Note 0]].\n";
      m.Size = static_cast<int64_t>(text.size());
      m.FileName = docs::FileName(m);
      (void)docs::writeFile(dir + "/" + m.ID + ".md", text);
      (void)docs::writeFile(dir + "/" + m.ID + ".json", docs::toJSON(m).dump(2));
      if (i == 0) hub = m.ID;
      if (i == 4242) common = m.ID;
    }
    docs::ServiceOptions o;
    o.store = store;
    service = std::make_unique<docs::Service>(o);
  }

  size_t get(const std::string& path) {
    api::Request r;
    r.method = "GET";
    r.path = path;
    api::BufferedWriter w;
    service->ServeHTTP(w, r);
    if (w.status() != 200) return 0;
    return w.body().size();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DocsList(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.get("/api/docs"));
  state.counters["docs"] = kDocs;
}
BENCHMARK(BM_DocsList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DocLinks(benchmark::State& state) {
  auto& f = fixture();
  size_t bytes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(bytes = f.get("/api/docs/" + f.hub + "/links"));
  state.counters["answerBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DocLinks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DocLinksTypical(benchmark::State& state) {
  auto& f = fixture();
  size_t bytes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(bytes = f.get("/api/docs/" + f.common + "/links"));
  state.counters["answerBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DocLinksTypical)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
