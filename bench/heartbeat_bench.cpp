// One control-plane heartbeat of a share with 20 sessions of 5 windows on a
// private tmux server: the session and window listings, the summary of
// windows, the body, and the PUT to a fake control plane on loopback. The
// share beats every 30 s and a second after each change, so this is what a
// change of sessions or windows costs it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "base/clock.h"
#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/agent/heartbeat.h"
#include "qv/mux/test_server.h"
#include "qv/mux/tmux.h"
#include "qv/mux/windows.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/identity_provider.h"

namespace {

using qv::mux::testing::TmuxServer;
constexpr int kSessions = 20;
constexpr int kWindows = 5;

void beat(benchmark::State& state) {
  base::testing::TempDir home;
  qvtest::FakeIdentityProvider idp;
  qvtest::FakeControlPlane cp(&idp);
  base::testing::ScopedEnv h("QUORVEL_HOME", home.path());
  base::testing::ScopedEnv issuer("QUORVEL_ISSUER", idp.issuer());
  base::testing::ScopedEnv control("QUORVEL_CONTROL", cp.address());
  base::testing::ScopedEnv machine("QUORVEL_MACHINE", "bench-box");
  auto t = idp.issue("user-1", "ada@example.com", 3600);
  (void)base::write_file(home / "auth.json",
                         "{\"accessToken\":\"" + t.access + "\",\"refreshToken\":\"" + t.refresh +
                             "\",\"expiresAt\":" + std::to_string(base::now_ms() + 3600000) +
                             ",\"subject\":\"user-1\"}",
                         0600);

  TmuxServer srv;
  for (int s = 0; s < kSessions; ++s) {
    std::string name = "s" + std::to_string(s);
    srv.run({"new-session", "-d", "-s", name});
    for (int w = 1; w < kWindows; ++w) srv.run({"new-window", "-d", "-t", "=" + name + ":"});
  }
  auto tmux = qv::mux::NewTmux(srv.server());
  qv::agent::HeartbeatSyncer sync(
      [tmux](const base::Context& ctx) { return tmux->ListSessions(ctx); });
  sync.windows = [tmux](const base::Context& ctx,
                        const std::vector<qv::mux::SessionInfo>& sessions) {
    return qv::mux::AllWindows(ctx, *tmux, sessions, 16);
  };
  sync.panes = [] { return std::vector<qv::watch::Pane>{}; };
  sync.muxName = "tmux";
  sync.muxVersion = [] { return std::string("3.3a"); };
  sync.logf = [](const std::string&) {};
  sync.Found("https://bench.trycloudflare.com");

  sync.beatOnce();
  auto first = cp.http().requests("PUT", "/api/machines");
  if (first.size() != 1 || first[0].json()["sessions"].size() != kSessions)
    state.SkipWithError("the beat did not carry 20 sessions");
  // The tmux commands are children: their CPU time is counted apart.
  auto childCpu = [] {
    rusage r{};
    ::getrusage(RUSAGE_CHILDREN, &r);
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 +
           (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
  };
  double before = childCpu();
  for (auto _ : state) sync.beatOnce();
  state.counters["childCpuMs"] =
      benchmark::Counter((childCpu() - before) / static_cast<double>(state.iterations()));
  state.counters["bytes"] = static_cast<double>(first.empty() ? 0 : first[0].body.size());
}
BENCHMARK(beat)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
