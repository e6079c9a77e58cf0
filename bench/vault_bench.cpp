// The machine vault with 10,000 notes: the first adoption pass over notes
// placed by hand (every note read, every record written), an idle pass after
// it (the walk finds nothing new; the listing reads every record), and the
// rescan that finds a note moved by hand by its qv-id among 10,000.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/docs/frontmatter.h"
#include "qv/docs/store.h"
#include "qv/docs/vault.h"

namespace {

using namespace qv;
namespace fs = std::filesystem;

constexpr int kNotes = 10'000;

struct Vault {
  base::testing::TempDir tmp;
  std::string dir = tmp / "machine";
  std::shared_ptr<std::atomic<int64_t>> clock =
      std::make_shared<std::atomic<int64_t>>(1'700'000'000'000);
  std::unique_ptr<docs::Store> store;

  // Notes in 100 folders; `own` gives them the store's frontmatter and index
  // entries, else they are the user's, waiting to be adopted.
  explicit Vault(bool own) {
    auto idx = docs::freshIndex();
    for (int i = 0; i < kNotes; ++i) {
      std::string folder = "area " + std::to_string(i % 100);
      std::string rel = folder + "/Note " + std::to_string(i) + ".md";
      std::string text = "# Note " + std::to_string(i) + "\n\nSome words of the note.\n";
      fs::create_directories(dir + "/" + folder);
      if (own) {
        docs::Meta m;
        m.ID = docs::newID(1'700'000'000'000 + i);
        m.Title = "Note " + std::to_string(i);
        m.Source = "cli";
        m.Version = 1;
        m.CreatedAt = 1'700'000'000'000 + i;
        text = docs::withFrontmatter(text, "", m);
        idx.Docs[m.ID] = rel;
        fs::create_directories(dir + "/.qv");
        (void)docs::writeFile(dir + "/.qv/" + m.ID + ".json", docs::toJSON(m).dump(2));
      }
      (void)docs::writeFile(dir + "/" + rel, text);
    }
    (void)idx.save(dir);
    store = std::make_unique<docs::Store>(dir, [c = clock] { return c->load(); });
  }
  size_t list() {
    clock->fetch_add(2000);  // past the passes' interval
    return store->List().size();
  }
};

void BM_FirstAdoptionPass(benchmark::State& state) {
  size_t docs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto v = std::make_unique<Vault>(false);
    state.ResumeTiming();
    docs = v->list();
    state.PauseTiming();
    v.reset();
    state.ResumeTiming();
  }
  state.counters["adopted"] = static_cast<double>(docs);
}
BENCHMARK(BM_FirstAdoptionPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_IdlePassAndList(benchmark::State& state) {
  Vault v(false);
  v.list();
  size_t docs = 0;
  for (auto _ : state) benchmark::DoNotOptimize(docs = v.list());
  state.counters["docs"] = static_cast<double>(docs);
}
BENCHMARK(BM_IdlePassAndList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RescanFindsAMovedNote(benchmark::State& state) {
  Vault v(true);
  auto idx = docs::readIndex(v.dir).value();
  auto [id, rel] = *idx.Docs.begin();
  std::string at = v.dir + "/" + rel, other = v.dir + "/moved by hand.md";
  bool moved = false;
  for (auto _ : state) {
    state.PauseTiming();
    fs::rename(moved ? other : at, moved ? at : other);
    moved = !moved;
    state.ResumeTiming();
    auto d = v.store->Get(id);
    if (!d) state.SkipWithError("the moved note was not found");
  }
  state.counters["notes"] = kNotes;
}
BENCHMARK(BM_RescanFindsAMovedNote)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
