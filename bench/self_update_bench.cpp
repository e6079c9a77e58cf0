// The desktop's self-update streams its release from the download site: a
// 200 MiB archive hashed and written as it arrives, then unpacked and put in
// place. Against the download-site fake on loopback, which sends the file
// a piece at a time too. Reported: the throughput, and the peak resident
// memory over the run against the resident memory before it (flat: the
// archive is never held whole).
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/core/net/net_runtime.h"
#include "desktop/core/update/self_update.h"
#include "tests/fakes/download_site.h"

namespace {

using desktop::core::net_runtime;

constexpr size_t kReleaseSize = 200u << 20;

template <class T>
T run(boost::asio::awaitable<T> op) {
  auto done =
      boost::asio::co_spawn(net_runtime().executor(), std::move(op), boost::asio::use_future);
  return done.get();
}

// VmRSS or VmHWM of this process, in KiB.
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// Starts the peak over again from what is resident now.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Release {
  base::testing::TempDir dir;
  qvtest::FakeDownloadSite site;
  std::string payload = dir / "payload";
  std::string archive = dir / "release.tar.gz";

  Release() {
    std::mt19937_64 random(42);
    std::ofstream out(payload, std::ios::binary);
    std::string piece(1 << 20, '\0');
    for (size_t written = 0; written < kReleaseSize; written += piece.size()) {
      for (size_t i = 0; i < piece.size(); i += 8) {
        uint64_t v = random();
        std::memcpy(piece.data() + i, &v, 8);
      }
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
    out.close();
    qvtest::write_archive(
        archive,
        {{"quorvel-terminal/", qvtest::ArchiveEntry::Folder, "", "", 0755},
         {"quorvel-terminal/quorvel-terminal", qvtest::ArchiveEntry::File, "new", "", 0755},
         {"quorvel-terminal/qv", qvtest::ArchiveEntry::File, "new qv", "", 0755},
         {"quorvel-terminal/lib/payload", qvtest::ArchiveEntry::File, "", payload, 0644}});
    site.put_file("/payload", payload);
    site.publish({"0.3.0", desktop::core::release_asset_name("0.3.0"), archive});
  }
};

Release& release() {
  static Release r;
  return r;
}

void report_memory(benchmark::State& state, long before_kib) {
  state.counters["rss_before_MiB"] = static_cast<double>(before_kib) / 1024;
  state.counters["peak_rss_MiB"] = static_cast<double>(status_kib("VmHWM")) / 1024;
  state.counters["peak_growth_MiB"] = static_cast<double>(status_kib("VmHWM") - before_kib) / 1024;
}

// The download alone: 200 MiB hashed and written as it arrives.
void BM_StreamRelease(benchmark::State& state) {
  Release& r = release();
  base::testing::TempDir into;
  reset_peak();
  long before = status_kib("VmRSS");
  for (auto _ : state) {
    auto digest = run(desktop::core::download_to_file(r.site.address() + "/payload",
                                                      into / "payload", std::chrono::seconds(600)));
    if (!digest) state.SkipWithError(digest.error().text().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReleaseSize));
  report_memory(state, before);
}
BENCHMARK(BM_StreamRelease)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The whole update: signature, download, unpack and swap of a 200 MiB release.
void BM_SelfUpdate(benchmark::State& state) {
  Release& r = release();
  reset_peak();
  long before = status_kib("VmRSS");
  for (auto _ : state) {
    state.PauseTiming();
    base::testing::TempDir app;
    (void)base::write_file(app / "quorvel-terminal", "old", 0755);
    state.ResumeTiming();
    auto updated = run(desktop::core::self_update(app.path(), "0.3.0", std::nullopt,
                                                  {r.site.address(), r.site.release_key()}));
    if (!updated) state.SkipWithError(updated.error().text().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReleaseSize));
  report_memory(state, before);
}
BENCHMARK(BM_SelfUpdate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
