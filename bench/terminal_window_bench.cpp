// Bulk output in a terminal window, ours beside the peers a user would pick
// instead: `cat` of a 50 MiB text file (lines a little wider than the
// terminal, so that every one wraps) and `seq 3000000` in our desktop
// program's local shell and in alacritty and xterm, on one Xvfb display, in
// the same number of columns and rows (ours reports its size with `stty
// size`; the peers are started with it), and under the floor (pty_floor: a
// pseudo terminal that is only read, nothing parsed or drawn). Each run times
// the command inside the shell (from before it starts until it has written
// its last byte, so the terminal's reading and drawing set the pace) and
// writes the time, with the CPU the command used, to a file; runs are
// interleaved (ours, then each peer), and the table gives the medians and
// ours/peer ratios of the pairs (each pair is listed with the load average
// before it) and the command's CPU of its time (near 100 % it never waited
// for its terminal), and the CPU our UI thread and our reader thread
// used in a run and how often each was woken (its voluntary context
// switches; medians). Then a keystroke's echo: a key
// sent to `cat` in each terminal until the screen's pixels change (read
// from the server's framebuffer file; the start of xdotool is in both
// rows alike). Then the time our program takes to exit on SIGTERM with that
// local shell open, the shell ended.
//
// Needs Xvfb and xdotool; the peers where installed:
//   apt-get install -y xvfb xdotool alacritty xterm
// (alacritty draws with Mesa's software GL here). Runs: QV_RUNS (7); QV_TERMINAL
// names another build of our program; QV_WORKLOADS ("cat", "seq", "echo") and QV_PEERS
// ("alacritty", "xterm", "floor", "none") keep only those named (comma-separated).
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/testing.h"
#include "base/testing/xvfb.h"
#include "bench/bench_share.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A run's time from inside its terminal, and the CPU its command used.
struct Timing {
  double ms = -1;
  double command_cpu_ms = -1;
};

// "1m2.500000s", as `times` writes it, in seconds.
double shell_seconds(const std::string& s) {
  double minutes = 0, seconds = 0;
  return std::sscanf(s.c_str(), "%lfm%lfs", &minutes, &seconds) == 2 ? minutes * 60 + seconds : 0;
}

bool wait_for(const std::function<bool()>& f, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& env) {
  auto child = base::spawn({.argv = std::move(args), .env_set = env});
  return child ? pid_t(child->pid) : -1;
}

void end(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (!wait_for([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 3000ms)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

// Calls f(name, folder) for each thread of the process, by the thread's name
// ("ui" for the main thread) and its /proc folder.
void each_thread(pid_t pid, const std::function<void(const std::string&, const std::string&)>& f) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string tid = entry.path().filename().string();
    std::string name = slurp(entry.path().string() + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    f(tid == std::to_string(pid) ? "ui" : name, entry.path().string());
  }
}

// Milliseconds of CPU (user and system) each thread of the process has used
// so far, by the thread's name.
std::map<std::string, double> thread_cpu_ms(pid_t pid) {
  std::map<std::string, double> out;
  each_thread(pid, [&](const std::string& name, const std::string& dir) {
    std::string stat = slurp(dir + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {  // field 3 is the state
      if (i == 14) utime = std::atoll(f.c_str());
      if (i == 15) {
        stime = std::atoll(f.c_str());
        break;
      }
    }
    out[name] += double(utime + stime) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
  });
  return out;
}

// How often each thread of the process went to sleep so far (its voluntary
// context switches, each one wake-up after it), by the thread's name.
std::map<std::string, double> thread_wakeups(pid_t pid) {
  std::map<std::string, double> out;
  each_thread(pid, [&](const std::string& name, const std::string& dir) {
    std::string status = slurp(dir + "/status");
    size_t at = status.find("\nvoluntary_ctxt_switches:");
    if (at != std::string::npos) out[name] += std::atof(status.c_str() + at + 25);
  });
  return out;
}

// The one-minute load average, as /proc/loadavg gives it (the machine may
// be shared: each run says what else ran beside it).
std::string load_average() {
  std::istringstream in(slurp("/proc/loadavg"));
  std::string first;
  in >> first;
  return first;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The screen's pixels as the server keeps them (its framebuffer file).
struct Screen {
  const char* data = nullptr;
  size_t size = 0;
  ~Screen() {
    if (data) ::munmap(const_cast<char*>(data), size);
  }
  bool map(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) {
        data = static_cast<const char*>(p);
        size = size_t(st.st_size);
      }
    }
    ::close(fd);
    return data != nullptr;
  }
};

struct Bench {
  base::testing::TempDir dir;
  base::testing::Xvfb x{"1280x800x24", dir.path()};
  Screen screen;
  std::string display;
  std::vector<std::string> env;

  std::string path(const std::string& name) const { return dir.path() + "/" + name; }

  bool start_display() {
    if (x.display().empty()) return false;
    display = x.display();
    if (!screen.map(dir.path() + "/Xvfb_screen0")) return false;
    env = {"DISPLAY=" + display, "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
           "SHELL=/bin/sh",      "HOME=" + dir.path(), "LIBGL_ALWAYS_SOFTWARE=1"};
    return true;
  }

  void xdotool(std::vector<std::string> args) const { x.xdotool(std::move(args)); }
  void type_line(const std::string& line) const {
    xdotool({"type", "--delay", "2", line});
    xdotool({"key", "Return"});
  }

  // The script each run types or starts: the command timed, the time in
  // milliseconds written to `out` when it is done.
  void write_script() {
    std::string s =
        "#!/bin/sh\n"
        "out=$1; shift\n"
        "s=$(date +%s%N)\n"
        "\"$@\"\n"
        "e=$(date +%s%N)\n"
        "{ echo $(( (e - s) / 1000000 )); times; } > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
    (void)base::write_file(path("run.sh"), s, 0755);
  }

  // 50 MiB of lines 4 characters wider than the terminal: each one wraps.
  void write_text(int cols) {
    std::string line;
    const std::string words = "The quick brown fox jumps over the lazy dog; 0123456789 ";
    while (int(line.size()) < cols + 4) line += words[line.size() % words.size()];
    line += '\n';
    std::string text;
    while (text.size() < (50u << 20)) text += line;
    (void)base::write_file(path("big.txt"), text, 0644);
  }

  // Milliseconds from starting `xdotool key <key>` until the screen
  // changes; -1 when it did not within a second.
  double echo_ms(const std::string& key) const {
    std::string before(screen.data, screen.size);
    auto t0 = Clock::now();
    pid_t pid = spawn({"xdotool", "key", key}, env);
    double ms = -1;
    while (Clock::now() - t0 < 1s) {
      if (std::memcmp(before.data(), screen.data, screen.size) != 0) {
        ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        break;
      }
    }
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return ms;
  }
  // The median echo of `n` keys, a quarter of a second apart (past any
  // frame's timer).
  double echo_median(int n) const {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) {
      std::this_thread::sleep_for(250ms);
      if (double ms = echo_ms("a"); ms >= 0) v.push_back(ms);
    }
    return median(v);
  }

  // Waits for a run's time; -1 ms when none came within the limit.
  Timing take_time(const std::string& out) {
    if (!wait_for([&] { return base::exists(out); }, 300s)) return {};
    Timing t;
    std::istringstream in(slurp(out));
    in >> t.ms;
    // The shell's `times`: its own user and system time, then its children's.
    std::string self_user, self_system, user, system;
    if (in >> self_user >> self_system >> user >> system)
      t.command_cpu_ms = shell_seconds(user) * 1000 + shell_seconds(system) * 1000;
    std::filesystem::remove(out);
    return t;
  }
};

struct Workload {
  const char* name;
  std::vector<std::string> argv;
};

// Whether `name` is kept by the comma-separated list in `var` (all when unset):
// an entry keeps the names it starts.
bool chosen(const char* var, const std::string& name) {
  const char* v = std::getenv(var);
  if (!v || !*v) return true;
  std::istringstream in(v);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty() && name.rfind(item, 0) == 0) return true;
  return false;
}

}  // namespace

int main() {
  if (!base::testing::on_path("Xvfb") || !base::testing::on_path("xdotool")) {
    std::printf("needs Xvfb and xdotool: apt-get install -y xvfb xdotool alacritty xterm\n");
    return 1;
  }
  Bench b;
  if (!b.start_display()) {
    std::printf("Xvfb did not start\n");
    return 1;
  }
  std::printf("display %s\n", b.display.c_str());
  std::fflush(stdout);
  b.write_script();
  const int runs = std::getenv("QV_RUNS") ? std::max(1, std::atoi(std::getenv("QV_RUNS"))) : 7;

  // Ours: the program with a share of its own, a local shell opened from
  // the sidebar.
  bench::Share share;
  if (!share.start()) {
    std::printf("the share did not start:\n%s\n", share.log().c_str());
    return 1;
  }
  std::vector<std::string> ours_env = b.env;
  for (auto& e : ours_env)
    if (e.rfind("HOME=", 0) == 0) e = "HOME=" + share.home.path();
  ours_env.push_back("QUORVEL_HOME=" + share.data.path());
  // QV_TERMINAL names another build of the program (to measure "before").
  const char* program = std::getenv("QV_TERMINAL");
  pid_t ours = spawn({program && *program ? program : QV_BIN_DIR "/quorvel-terminal"}, ours_env);
  // The local shell: the program's child running /bin/sh.
  auto children = [&] {
    auto r = base::run({.argv = {"ps", "-o", "pid=,comm=", "--ppid", std::to_string(ours)}});
    std::istringstream in(r ? r->out : std::string());
    std::string pids;
    for (std::string pid, comm; in >> pid >> comm;)
      if (comm == "sh") pids += pid + " ";
    return pids;
  };
  std::string size_file = b.path("size");
  bool shell = wait_for(
      [&] {
        // The sidebar's "+ New shell (no tmux)" in the window's first layout.
        b.xdotool({"mousemove", "114", "265", "click", "1"});
        return wait_for([&] { return !children().empty(); }, 2000ms);
      },
      30s);
  if (shell) {
    std::this_thread::sleep_for(1s);
    b.type_line("stty size > " + size_file);
  }
  int rows = 0, cols = 0;
  if (!shell ||
      !wait_for([&] { return std::sscanf(slurp(size_file).c_str(), "%d %d", &rows, &cols) == 2; },
                30s)) {
    std::printf("our program's local shell did not start (shell %d); its log:\n%s\n", int(shell),
                slurp(share.data.path() + "/desktop/desktop.log").c_str());
    end(ours);
    return 1;
  }
  std::printf("window 1280x800, %d columns x %d rows in each terminal; %d runs; ours is pid %d\n",
              cols, rows, runs, int(ours));
  std::fflush(stdout);
  std::vector<Workload> workloads;
  for (Workload w : {Workload{"cat 50 MiB", {"cat", b.path("big.txt")}},
                     Workload{"seq 3000000", {"seq", "3000000"}}})
    if (chosen("QV_WORKLOADS", w.name)) workloads.push_back(std::move(w));
  // The 50 MiB file only when a run cats it.
  if (chosen("QV_WORKLOADS", "cat")) b.write_text(cols);
  std::vector<std::string> peers;
  for (const char* p : {"alacritty", "xterm"}) {
    if (!chosen("QV_PEERS", p)) continue;
    if (base::testing::on_path(p)) {
      peers.push_back(p);
    } else {
      std::printf("%s: not installed (apt-get install -y %s), left out\n", p, p);
    }
  }
  // The floor: what the workload costs with a terminal that only reads.
  const std::string floor_program =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "pty_floor").string();
  if (chosen("QV_PEERS", "floor")) {
    if (::access(floor_program.c_str(), X_OK) == 0) {
      peers.push_back("floor");
    } else {
      std::printf("floor: %s was not built, left out\n", floor_program.c_str());
    }
  }
  // The CPU each run's command used, of its time ("<workload>/<terminal>").
  std::map<std::string, std::vector<double>> command_cpu;
  // The CPU our UI thread and our reader used in each run ("<workload>/<thread>").
  std::map<std::string, std::vector<double>> cpu, wakeups;
  auto run_ours = [&](const Workload& w, int i) {
    std::string out = b.path("ours-" + std::to_string(i));
    std::string cmd = b.path("run.sh") + " " + out;
    for (const auto& a : w.argv) cmd += " " + a;
    auto before = thread_cpu_ms(ours);
    auto woken_before = thread_wakeups(ours);
    b.type_line(cmd);
    Timing timing = b.take_time(out);
    auto after = thread_cpu_ms(ours);
    auto woken_after = thread_wakeups(ours);
    for (const char* t : {"ui", "PTY reader"}) {
      cpu[std::string(w.name) + "/" + t].push_back(after[t] - before[t]);
      wakeups[std::string(w.name) + "/" + t].push_back(woken_after[t] - woken_before[t]);
    }
    return timing;
  };
  // A peer in our number of columns and rows, running `command`.
  auto peer_argv = [&](const std::string& peer, const std::vector<std::string>& command) {
    std::vector<std::string> argv;
    if (peer == "alacritty") {
      argv = {"alacritty",
              "-o",
              "window.dimensions.columns=" + std::to_string(cols),
              "-o",
              "window.dimensions.lines=" + std::to_string(rows),
              "-e"};
    } else if (peer == "xterm") {
      argv = {"xterm", "-geometry", std::to_string(cols) + "x" + std::to_string(rows), "-e"};
    } else {
      argv = {floor_program, std::to_string(cols), std::to_string(rows)};
    }
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  };
  auto run_peer = [&](const std::string& peer, const Workload& w, int i) {
    std::string out = b.path(peer + "-" + std::to_string(i));
    std::vector<std::string> argv = peer_argv(peer, {b.path("run.sh"), out});
    argv.insert(argv.end(), w.argv.begin(), w.argv.end());
    pid_t pid = spawn(argv, b.env);
    Timing t = b.take_time(out);
    end(pid);
    return t;
  };

  std::map<std::string, std::vector<double>> times;  // "<workload>/<terminal>"
  std::map<std::string, std::vector<double>> ratios;
  auto keep = [&](const std::string& key, const Timing& t) {
    times[key].push_back(t.ms);
    if (t.ms > 0 && t.command_cpu_ms >= 0) command_cpu[key].push_back(t.command_cpu_ms / t.ms);
  };
  for (int i = 0; i < runs; ++i) {
    for (const auto& w : workloads) {
      std::string load = load_average();
      Timing ours_t = run_ours(w, i);
      double mine = ours_t.ms;
      keep(std::string(w.name) + "/ours", ours_t);
      std::printf("run %d %-12s load %-5s ours %6.0f ms", i + 1, w.name, load.c_str(), mine);
      for (const auto& p : peers) {
        Timing peer_t = run_peer(p, w, i);
        double theirs = peer_t.ms;
        keep(std::string(w.name) + "/" + p, peer_t);
        if (mine > 0 && theirs > 0) ratios[std::string(w.name) + "/" + p].push_back(mine / theirs);
        std::printf(", %s %6.0f ms", p.c_str(), theirs);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  // The command's CPU of its time: near 100 % it never waited for its
  // terminal, and the time is what its own writes cost.
  std::printf("%-14s %-10s %12s %14s %14s\n", "workload", "terminal", "median ms", "ours/peer",
              "command CPU");
  auto cpu_share = [&](const std::string& k) {
    char share[32];
    std::snprintf(share, sizeof share, "%.0f%%", 100 * median(command_cpu[k]));
    return std::string(share);
  };
  for (const auto& w : workloads) {
    std::string k = std::string(w.name) + "/ours";
    std::printf("%-14s %-10s %12.0f %14s %14s\n", w.name, "ours", median(times[k]), "",
                cpu_share(k).c_str());
    for (const auto& p : peers) {
      std::string kp = std::string(w.name) + "/" + p;
      auto& r = ratios[kp];
      char range[64];
      std::snprintf(range, sizeof range, "%.2f (%.2f-%.2f)", median(r),
                    r.empty() ? 0 : *std::min_element(r.begin(), r.end()),
                    r.empty() ? 0 : *std::max_element(r.begin(), r.end()));
      std::printf("%-14s %-10s %12.0f %14s %14s\n", w.name, p.c_str(), median(times[kp]), range,
                  cpu_share(kp).c_str());
    }
  }

  std::printf("%-14s %-10s %12s %14s %10s %10s\n", "workload", "our thread", "CPU ms",
              "of our time", "wake-ups", "a second");
  for (const auto& w : workloads) {
    for (const char* t : {"ui", "PTY reader"}) {
      double c = median(cpu[std::string(w.name) + "/" + t]);
      double woken = median(wakeups[std::string(w.name) + "/" + t]);
      double mine = median(times[std::string(w.name) + "/ours"]);
      std::printf("%-14s %-10s %12.0f %13.0f%% %10.0f %10.0f\n", w.name, t, c,
                  mine > 0 ? 100 * c / mine : 0, woken, mine > 0 ? woken * 1000 / mine : 0);
    }
  }

  // A keystroke's echo at rest: `cat` in each terminal, keys typed into it.
  if (chosen("QV_WORKLOADS", "echo")) {
    const int keys = 21;
    b.type_line("cat");
    std::this_thread::sleep_for(1s);
    double mine = b.echo_median(keys);
    b.xdotool({"key", "ctrl+c"});
    std::printf("%-14s %-10s %12s\n", "echo", "terminal", "median ms");
    std::printf("%-14s %-10s %12.1f\n", "key to pixels", "ours", mine);
    for (const auto& p : peers) {
      if (p == "floor") continue;  // no window to type into
      std::vector<std::string> argv = peer_argv(p, {"cat"});
      pid_t pid = spawn(argv, b.env);
      b.x.window_of(pid, 10);
      std::this_thread::sleep_for(1s);
      std::printf("%-14s %-10s %12.1f\n", "key to pixels", p.c_str(), b.echo_median(keys));
      end(pid);
    }
    std::fflush(stdout);
  }

  // Exit on SIGTERM with the local shell open: until the program is reaped,
  // and whether its shell is gone by then.
  std::string kids = children();
  auto t0 = Clock::now();
  ::kill(ours, SIGTERM);
  int status = 0;
  bool exited = wait_for([&] { return ::waitpid(ours, &status, WNOHANG) == ours; }, 10s);
  double exit_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  bool shells_gone = true;
  std::istringstream ks(kids);
  for (int pid; ks >> pid;) shells_gone = shells_gone && ::kill(pid, 0) != 0;
  if (!exited) end(ours);
  std::printf("exit on SIGTERM: %.0f ms, %s, shell %s\n", exit_ms,
              !exited             ? "still running"
              : WIFEXITED(status) ? "exited"
                                  : "ended by the signal",
              shells_gone ? "ended" : "left running");
  return 0;
}
