// qv project save and show of a run of 20 members whose transcripts hold
// 50 MB in all, as whole processes of our qv: time per run, and the peak
// resident memory of one run (reported as the counter "peak_MB").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <random>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/orch/store.h"

extern char** environ;

std::string fmt_hex(uint64_t v);

namespace {

constexpr const char* kRun = "r-00be0c40";
constexpr int kMembers = 20;
constexpr size_t kTranscript = 50u * 1000 * 1000 / kMembers;

std::string g_dir;

// Runs qv with the arguments; its peak resident memory in MB, or -1.
double runQv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {std::string(QV_BIN_DIR) + "/qv-dev"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> env = {"QUORVEL_HOME=" + g_dir + "/qv", "HOME=" + g_dir + "/home",
                                  "TMUX=" + g_dir + "/no-tmux,1,0", "PATH=/usr/bin:/bin"};
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, g_dir.c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  struct rusage ru {};
  if (::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void measure(benchmark::State& state, const std::vector<std::string>& args) {
  double peak = 0;
  for (auto _ : state) {
    double p = runQv(args);
    if (p < 0) {
      state.SkipWithError("qv failed");
      return;
    }
    peak = std::max(peak, p);
  }
  state.counters["peak_MB"] = peak;
}

void BM_SaveWithConversations(benchmark::State& state) {
  measure(state, {"project", "save", kRun, "-o", "full", "--with-conversations", "--json"});
}
void BM_SaveWithout(benchmark::State& state) {
  measure(state, {"project", "save", kRun, "-o", "plain", "--json"});
}
void BM_ShowWithConversations(benchmark::State& state) {
  measure(state, {"project", "show", "full.quorvel", "--json"});
}

BENCHMARK(BM_SaveWithConversations)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveWithout)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ShowWithConversations)->Unit(benchmark::kMillisecond)->Iterations(5);

// Transcript lines of hexadecimal noise, so that they compress as little
// as real ones full of code do.
void transcript(const std::string& path, std::mt19937_64& rnd) {
  std::string text;
  text.reserve(kTranscript + 4096);
  text += "{\"type\":\"user\",\"cwd\":\"/src/app\"}\n";
  while (text.size() < kTranscript) {
    text += "{\"type\":\"assistant\",\"text\":\"";
    for (int i = 0; i < 60; ++i) text += fmt_hex(rnd());
    text += "\"}\n";
  }
  (void)base::write_file(path, text, 0600);
}

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/qv-bench-project-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  ::setenv("QUORVEL_HOME", (g_dir + "/qv").c_str(), 1);
  std::mt19937_64 rnd(7);
  qv::orch::Run r{.ID = kRun, .Objective = "A run of twenty agents", .Session = "work"};
  r.CoordinatorKey = "k-000000000000";
  r.CoordinatorLive = true;
  std::string folder = g_dir + "/home/.claude/projects/-src-app";
  (void)base::make_dirs(folder, 0700);
  for (int i = 0; i < kMembers; ++i) {
    char conv[64];
    std::snprintf(conv, sizeof conv, "c0nv%08d-0000-0000-0000-000000000000", i);
    transcript(folder + "/" + conv + ".jsonl", rnd);
    if (i == 0) {
      r.CoordinatorConv = conv;
      continue;
    }
    qv::orch::Worker w{
        .ID = "%" + std::to_string(i), .Name = "w" + std::to_string(i), .Agent = "claude"};
    w.Key = "k-" + std::to_string(100000000000 + i);
    w.Conv = conv;
    w.Live = true;
    w.Summary = "did part " + std::to_string(i);
    r.Workers.push_back(w);
  }
  if (!r.Save()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  (void)base::remove_all(g_dir);
  return 0;
}

std::string fmt_hex(uint64_t v) {
  static const char* d = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[i] = d[v & 15];
  return out;
}
