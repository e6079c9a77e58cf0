// A worker started with a worktree in a folder outside git gets a snapshot
// worktree: the first worker snapshots the whole folder (20,000 small files)
// into a new shadow repository and checks it out; a second worker, when
// nothing changed, reuses the snapshot commit and only checks out.
#include <benchmark/benchmark.h>

#include <string>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/orch/worktree.h"

namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;

struct Folder {
  TempDir dir;
  std::string path = dir / "notes";
  Folder() {
    (void)base::make_dirs(path, 0755);
    for (int i = 0; i < 20000; ++i) {
      std::string sub = base::join(path, "d" + std::to_string(i / 500));
      if (i % 500 == 0) (void)base::make_dirs(sub, 0755);
      (void)base::write_file(base::join(sub, "f" + std::to_string(i) + ".txt"),
                             "line " + std::to_string(i) + "\n", 0644);
    }
  }
};

Folder& folder() {
  static Folder f;
  return f;
}

void BM_SnapshotWorktreeFirst(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TempDir home;
    ScopedEnv env{"QUORVEL_HOME", home.path()};
    state.ResumeTiming();
    auto t =
        qv::orch::MakeWorktreeWith(folder().path, "r-0000be00", "w" + std::to_string(n++), false);
    if (!t) state.SkipWithError(t.error().err.text().c_str());
  }
}
BENCHMARK(BM_SnapshotWorktreeFirst)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SnapshotWorktreeSecondUnchanged(benchmark::State& state) {
  TempDir home;
  ScopedEnv env{"QUORVEL_HOME", home.path()};
  auto first = qv::orch::MakeWorktreeWith(folder().path, "r-0000be01", "first", false);
  if (!first) state.SkipWithError(first.error().err.text().c_str());
  int n = 0;
  for (auto _ : state) {
    auto t =
        qv::orch::MakeWorktreeWith(folder().path, "r-0000be01", "w" + std::to_string(n++), false);
    if (!t) state.SkipWithError(t.error().err.text().c_str());
    if (t && first && t->Base != first->Base) state.SkipWithError("a new snapshot was taken");
  }
}
BENCHMARK(BM_SnapshotWorktreeSecondUnchanged)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
