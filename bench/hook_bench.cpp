// The cases of `qv hook` that speed_bench leaves out: whole processes on a
// shell tool call and on a Stop that asks tmux, and the verb's own work in
// this process. speed_bench times the plain case beside /bin/true and the
// real share. A loopback stand-in for the share answers the post.
// With HOOK_BENCH_BEFORE naming the bin folder of an earlier build, its qv
// runs the two process cases too, in the same run ("/before").
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "base/fs.h"
#include "base/run.h"
#include "qv/hookclient/guards.h"
#include "qv/hookclient/hookclient.h"
#include "tests/fakes/fake_hook_share.h"

namespace {

const char* kEvent =
    R"({"session_id":"9f1c2d","transcript_path":"/home/u/.claude/projects/p/9f1c2d.jsonl","cwd":"/home/u/p",)"
    R"("permission_mode":"default","hook_event_name":"PostToolUse","tool_name":"Bash",)"
    R"("tool_input":{"command":"git status --short","description":"Show the working tree"},)"
    R"("tool_response":{"stdout":" M src/main.cpp\n","stderr":"","interrupted":false},"tool_use_id":"toolu_01"})";

struct Home {
  std::string dir;
  Home() {
    std::string t = "/tmp/qv-hook-bench-XXXXXX";
    dir = ::mkdtemp(t.data()) ? t : "";
  }
  ~Home() { base::remove_all(dir); }
};

// agent.json naming the stand-in share, as the launcher writes it.
bool recordShare(const Home& home, const qvtest::FakeHookShare& share) {
  std::string agent = R"({"pid":)" + std::to_string(::getpid()) + R"(,"port":)" +
                      std::to_string(share.port()) +
                      R"(,"token":"bench-token","session":"main","startedAt":0})";
  return base::write_file(base::join(home.dir, "agent.json"), agent, 0600).has_value();
}

base::RunOptions options(std::vector<std::string> argv, const std::string& home) {
  base::RunOptions o;
  o.argv = std::move(argv);
  o.input = kEvent;
  o.timeout = std::chrono::seconds(10);
  o.env_set = {"QUORVEL_HOME=" + home, "TMUX_PANE=%3", "TMUX=/tmp/tmux-1000/default,100,0"};
  o.env_unset = {"QV_HOOK_PROBE", "CLAUDE_CONFIG_DIR"};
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

// A tool call the guards read (a shell command that stops no tmux server):
// the same process, with the guards' parse and scan of the command.
const char* kPreBash =
    R"({"session_id":"9f1c2d","transcript_path":"/home/u/.claude/projects/p/9f1c2d.jsonl","cwd":"/home/u/p",)"
    R"("permission_mode":"default","hook_event_name":"PreToolUse","tool_name":"Bash",)"
    R"("tool_input":{"command":"cd build && ctest -j4 -R hookclient 2>&1 | tail -20","description":"Run the tests"},)"
    R"("tool_use_id":"toolu_02"})";

void BM_HookPreToolUseBash(benchmark::State& state, const std::string& qv) {
  Home home;
  qvtest::FakeHookShare share("bench-token");
  if (!recordShare(home, share)) {
    state.SkipWithError("cannot write agent.json");
    return;
  }
  auto o = options({qv, "hook", "claude", "--hv", "2"}, home.dir);
  o.input = kPreBash;
  run_loop(state, o);
  state.counters["posts"] = static_cast<double>(share.count());
}

// A Stop in a pane of a real (private) tmux server: the one query for the
// pane's goal, which is not set.
void BM_HookStopAsksTmux(benchmark::State& state, const std::string& qv) {
  Home home;
  std::string tmpdir = base::join(home.dir, "tmux");
  base::make_dirs(tmpdir, 0700);
  auto tmux = [&](std::vector<std::string> args) {
    base::RunOptions t;
    t.argv = {"tmux", "-f", "/dev/null"};
    t.argv.insert(t.argv.end(), args.begin(), args.end());
    t.timeout = std::chrono::seconds(10);
    t.env_set = {"TMUX_TMPDIR=" + tmpdir, "SHELL=/bin/sh"};
    t.env_unset = {"TMUX", "TMUX_PANE"};
    return base::run(t);
  };
  auto made = tmux({"new-session", "-d", "-P", "-F", "#{socket_path},#{pid},0 #{pane_id}", "--",
                    "sleep", "100000"});
  if (!made || !made->ok()) {
    state.SkipWithError("cannot start tmux");
    return;
  }
  std::string line = made->out.substr(0, made->out.find('\n'));
  auto o = options({qv, "hook", "claude", "--hv", "2"}, home.dir);
  o.input = R"({"hook_event_name":"Stop","session_id":"9f1c2d","stop_hook_active":false})";
  o.env_set = {"QUORVEL_HOME=" + home.dir, "TMUX=" + line.substr(0, line.find(' ')),
               "TMUX_PANE=" + line.substr(line.find(' ') + 1)};
  run_loop(state, o);
  tmux({"kill-server"});
}

// The process cases for one build's qv, named with its suffix.
void registerProcesses(const std::string& qv, const std::string& suffix) {
  benchmark::RegisterBenchmark(("BM_HookPreToolUseBash" + suffix).c_str(), BM_HookPreToolUseBash,
                               qv)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0);
  benchmark::RegisterBenchmark(("BM_HookStopAsksTmux" + suffix).c_str(), BM_HookStopAsksTmux, qv)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0);
}

// The verb's own work without the process around it: read the event, reduce
// it, check and post to the share, note the outcome.
void BM_HookRunInProcess(benchmark::State& state) {
  Home home;
  qvtest::FakeHookShare share("bench-token");
  if (!recordShare(home, share)) {
    state.SkipWithError("cannot write agent.json");
    return;
  }
  ::setenv("QUORVEL_HOME", home.dir.c_str(), 1);
  ::setenv("TMUX_PANE", "%3", 1);
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) break;
    ::write(fds[1], kEvent, std::strlen(kEvent));
    ::close(fds[1]);
    std::FILE* in = ::fdopen(fds[0], "r");
    qv::hookclient::Run({"claude", "--hv", "2"}, in);
    std::fclose(in);
  }
  ::unsetenv("QUORVEL_HOME");
  state.counters["posts"] = static_cast<double>(share.count());
}
BENCHMARK(BM_HookRunInProcess)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The reduction of a large tool event, as a search's output of 71 KB brings
// it: the response is checked but not built.
void BM_ReduceLargeToolResponse(benchmark::State& state) {
  std::string out;
  for (int i = 0; out.size() < 60000; ++i)
    out += std::to_string(i) + "\tsrc/file_" + std::to_string(i % 37) +
           ".cpp: \"match\" caf\u00e9 {\"k\": [1, 2.5e3, null]} \u2014 ok\n";
  const std::string event = nlohmann::ordered_json{
      {"session_id", "9f1c2d"},
      {"hook_event_name", "PostToolUse"},
      {"tool_name", "Bash"},
      {"tool_input", {{"command", "rg -n match src | head -2000"}}},
      {"tool_response", {{"stdout", out}, {"stderr", ""}}},
      {"tool_use_id",
       "toolu_01"}}.dump();
  for (auto _ : state) {
    auto r = qv::hookclient::Reduce("claude", event);
    if (!r.data) {
      state.SkipWithError("the event did not read");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * event.size()));
  state.counters["bytes"] = static_cast<double>(event.size());
}
BENCHMARK(BM_ReduceLargeToolResponse)->Unit(benchmark::kMicrosecond);

// The guards alone on a shell tool call: two reads of the event and the scan
// of its command; no lookup is made.
void BM_GuardsPreToolUseBash(benchmark::State& state) {
  int looked = 0;
  auto owns = [&] {
    ++looked;
    return qv::hookclient::PaneOwned{};
  };
  for (auto _ : state) {
    std::string a = qv::hookclient::ownsCheck("claude", "PreToolUse", kPreBash, owns);
    a += qv::hookclient::tmuxGuard("claude", "PreToolUse", kPreBash, "/tmp/tmux-0/default");
    a += qv::hookclient::stopDecision("claude", "PreToolUse", kPreBash, nullptr, nullptr);
    benchmark::DoNotOptimize(a);
  }
  if (looked) state.SkipWithError("a lookup was made");
}
BENCHMARK(BM_GuardsPreToolUseBash)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // /bin/true exits without reading the event it is handed.
  std::signal(SIGPIPE, SIG_IGN);
  registerProcesses(QV_BIN_DIR "/qv", "");
  if (const char* before = std::getenv("HOOK_BENCH_BEFORE"))
    registerProcesses(std::string(before) + "/qv", "/before");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
