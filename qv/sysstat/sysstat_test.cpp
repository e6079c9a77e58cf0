#include "qv/sysstat/sysstat.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/fs.h"
#include "base/spawn.h"

namespace qv::sysstat {
namespace {

using namespace std::chrono_literals;

// ---- Percent over tables of readings -----------------------------------------

TEST(Percent, Table) {
  struct Case {
    const char* name;
    CPUTimes prev, cur;
    std::optional<double> want;
  };
  const uint64_t top = 0xffffffffull;
  const Case cases[] = {
      {"busy a quarter", {{10, 0}, {30}}, {{20, 5}, {75}}, 25.0},
      {"all busy", {{0}, {0}}, {{7}, {0}}, 100.0},
      {"all idle", {{3}, {0}}, {{3}, {9}}, 0.0},
      {"no time passed", {{5}, {5}}, {{5}, {5}}, std::nullopt},
      {"a counter went back", {{50}, {50}}, {{40}, {80}}, std::nullopt},
      {"an idle counter went back", {{50}, {50}}, {{60}, {40}}, std::nullopt},
      {"different busy counts", {{1, 1}, {1}}, {{2}, {2}}, std::nullopt},
      {"different idle counts", {{1}, {1, 1}}, {{2}, {2}}, std::nullopt},
      {"no busy counters", {{}, {1}}, {{}, {2}}, std::nullopt},
      // 32-bit counters: past 2^32 the difference is still positive.
      {"wrapped", {{top - 9}, {top - 9}, true}, {{10}, {10}, true}, 50.0},
      {"wrapped is the current reading's say", {{top - 9}, {0}}, {{10}, {20}, true}, 50.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Percent(c.prev, c.cur);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_DOUBLE_EQ(*got, *c.want);
    }
  }
}

TEST(ParseCPU, Table) {
  auto t = parseCPU("cpu  10 2 3 40 5 6 7 8 9 1\ncpu0 1 1 1 1 1 1 1 1 0 0\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Busy, (std::vector<uint64_t>{10, 2, 3, 6, 7, 8}));
  EXPECT_EQ(t->Idle, (std::vector<uint64_t>{40, 5}));
  EXPECT_FALSE(t->Wrap32);
  // Old kernels give only four figures.
  auto old = parseCPU("cpu 1 2 3 4\n");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->Idle, (std::vector<uint64_t>{4, 0}));
  for (const char* bad : {"", "cpu0 1 2 3 4\n", "cpu 1 2 3\n", "cpu 1 x 3 4\n", "intr 1 2 3 4"})
    EXPECT_FALSE(parseCPU(bad)) << bad;
}

TEST(ParseMeminfo, Table) {
  auto m = parseMeminfo(
      "MemTotal:       16000 kB\nMemFree:  1000 kB\nMemAvailable:    4000 kB\n"
      "Buffers: 100 kB\nCached: 200 kB\nSwapTotal:  2000 kB\nSwapFree:   500 kB\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Total, 16000u * 1024);
  EXPECT_EQ(m->Available, 4000u * 1024);
  EXPECT_EQ(m->Used(), 12000u * 1024);
  EXPECT_EQ(m->SwapTotal, 2000u * 1024);
  EXPECT_EQ(m->SwapUsed, 1500u * 1024);
  // Without MemAvailable: free, buffers and cache; without swap: zeros.
  auto old = parseMeminfo("MemTotal: 100 kB\nMemFree: 10 kB\nBuffers: 1 kB\nCached: 2 kB\n");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->Available, 13u * 1024);
  EXPECT_EQ(old->SwapTotal, 0u);
  EXPECT_EQ(old->SwapUsed, 0u);
  EXPECT_FALSE(parseMeminfo("MemFree: 10 kB\n"));
  EXPECT_FALSE(parseMeminfo("MemTotal: 0 kB\n"));
  Memory odd{.Total = 10, .Available = 20};
  EXPECT_EQ(odd.Used(), 0u);
}

TEST(ParseLoad, Table) {
  EXPECT_DOUBLE_EQ(parseLoad1("0.52 0.40 0.30 1/123 4567\n").value(), 0.52);
  EXPECT_FALSE(parseLoad1(""));
  EXPECT_FALSE(parseLoad1("x 1 2"));
}

TEST(ParseStat, Table) {
  // A program name with blanks and parentheses.
  auto s = ProcWalk::parseStat(
      "42 (a (b) c) S 7 42 42 0 -1 4194560 100 0 0 0 11 22 0 0 20 0 1 0 5 1000 33 "
      "18446744073709551615");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ppid, 7);
  EXPECT_EQ(s->ticks, 33u);
  EXPECT_EQ(s->rssPages, 33u);
  EXPECT_EQ(s->threads, 1);
  EXPECT_FALSE(s->zombie);
  auto z = ProcWalk::parseStat("9 (x) Z 1 9 9 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 0 0");
  ASSERT_TRUE(z);
  EXPECT_TRUE(z->zombie);
  EXPECT_FALSE(ProcWalk::parseStat("9 (x) S 1 9"));
  EXPECT_FALSE(ProcWalk::parseStat("no parenthesis"));
}

// ---- Measure over a table of processes ------------------------------------------

// A walk over a fixed table: parent -> children, pid -> bytes (absent:
// unreadable), pid -> processor time.
struct TableWalk : CPUWalk {
  std::map<int, std::vector<int>> children;
  std::map<int, uint64_t> rss;
  std::map<int, int64_t> cpu;
  std::vector<int> asked;
  std::vector<int> Children(int pid) override {
    asked.push_back(pid);
    auto it = children.find(pid);
    return it == children.end() ? std::vector<int>{} : it->second;
  }
  std::optional<uint64_t> RSS(int pid) override {
    auto it = rss.find(pid);
    if (it == rss.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::chrono::nanoseconds> CPU(int pid) override {
    auto it = cpu.find(pid);
    if (it == cpu.end()) return std::nullopt;
    return std::chrono::nanoseconds(it->second);
  }
};

// Only what Walk offers: no processor times.
struct PlainWalk : Walk {
  TableWalk t;
  std::vector<int> Children(int pid) override { return t.Children(pid); }
  std::optional<uint64_t> RSS(int pid) override { return t.RSS(pid); }
};

TEST(Measure, Table) {
  // 10 -> 11 -> 12, 10 -> 13 (unreadable, another user's) -> 14; 20 -> 21;
  // 30 names itself its parent; 0 is the idle process.
  TableWalk base;
  base.children = {{10, {11, 13}}, {11, {12}}, {13, {14}}, {20, {21}}, {30, {30}}, {0, {10}}};
  base.rss = {{0, 1000}, {10, 1}, {11, 2}, {12, 4}, {14, 8}, {20, 16}, {21, 32}, {30, 64}};
  base.cpu = {{10, 100}, {11, 200}, {20, 300}, {21, 400}};
  struct Case {
    const char* name;
    std::vector<int> roots, singles;
    uint64_t bytes;
    int count;
    std::map<int, int64_t> cpu;
  };
  const Case cases[] = {
      {"nothing", {}, {}, 0, 0, {}},
      {"a tree, an unreadable descendant counted and descended",
       {10},
       {},
       15,
       5,
       {{10, 100}, {11, 200}}},
      {"a root given twice", {10, 10}, {}, 15, 5, {{10, 100}, {11, 200}}},
      {"a root gone", {99}, {}, 0, 0, {}},
      {"a root gone beside a live one", {99, 20}, {}, 48, 2, {{20, 300}, {21, 400}}},
      {"ids of 0 and below take no part", {0, -5}, {}, 0, 0, {}},
      {"a single is not descended", {}, {20}, 16, 1, {{20, 300}}},
      {"a root that is a single too is not descended", {20}, {20}, 16, 1, {{20, 300}}},
      {"a root and a single", {10}, {20}, 31, 6, {{10, 100}, {11, 200}, {20, 300}}},
      // It starts the walk too, so the root's walk finds it seen.
      {"a single inside a root's tree keeps its children out",
       {10},
       {11},
       11,
       4,
       {{10, 100}, {11, 200}}},
      {"its own parent", {30}, {}, 64, 1, {}},
      {"a gone single", {}, {99}, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableWalk w = base;
    auto m = Measure(w, c.roots, c.singles);
    EXPECT_EQ(m.bytes, c.bytes);
    EXPECT_EQ(m.count, c.count);
    ASSERT_TRUE(m.cpu);
    std::map<int, int64_t> got;
    for (auto& [pid, t] : *m.cpu) got[pid] = t.count();
    EXPECT_EQ(got, c.cpu);
  }
  // A single's children are never asked for.
  TableWalk w = base;
  Measure(w, {}, {10});
  EXPECT_EQ(w.asked, std::vector<int>{});
  // A walk without processor times answers none.
  PlainWalk p;
  p.t = base;
  auto m = Measure(p, {10}, {});
  EXPECT_EQ(m.count, 5);
  EXPECT_FALSE(m.cpu);
}

// ---- the readers agree with the kernel --------------------------------------------

// Each machine-wide reading is made afresh, then twice through files kept
// open (the metrics' samples): the second reads the same file again.
struct Through {
  const char* name;
  ProcFiles* files;
};
std::vector<Through> throughs(ProcFiles& kept) {
  return {{"fresh", nullptr}, {"kept", &kept}, {"kept again", &kept}};
}

TEST(Readers, MemoryAgreesWithSysinfo) {
  ProcFiles kept;
  for (const Through& t : throughs(kept)) {
    SCOPED_TRACE(t.name);
    struct sysinfo si {};
    ASSERT_EQ(::sysinfo(&si), 0);
    auto m = ReadMemory(t.files);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Total, uint64_t(si.totalram) * si.mem_unit);
    EXPECT_EQ(m->SwapTotal, uint64_t(si.totalswap) * si.mem_unit);
    // Swap in use moves; within 64 MiB of what sysinfo says a moment later.
    const double used = double(si.totalswap - si.freeswap) * si.mem_unit;
    EXPECT_NEAR(double(m->SwapUsed), used, 64.0 * 1024 * 1024);
    EXPECT_LE(m->Available, m->Total);
    EXPECT_GT(m->Available, uint64_t(si.freeram) * si.mem_unit / 2);
  }
  EXPECT_EQ(kept.kept(), 1u);
}

TEST(Readers, LoadAgreesWithGetloadavg) {
  ProcFiles kept;
  for (const Through& t : throughs(kept)) {
    SCOPED_TRACE(t.name);
    double want[1] = {};
    ASSERT_EQ(::getloadavg(want, 1), 1);
    auto got = ReadLoad1(t.files);
    ASSERT_TRUE(got);
    EXPECT_NEAR(*got, want[0], 0.5);
  }
  EXPECT_EQ(kept.kept(), 1u);
}

// Processor time in user space and kernel, as the kernel counts it for us.
std::chrono::nanoseconds ownCPU() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void burn(std::chrono::milliseconds d) {
  auto end = ownCPU() + d;
  volatile uint64_t x = 0;
  while (ownCPU() < end)
    for (int i = 0; i < 10000; ++i) x = x + i;
}

TEST(Readers, ProcessorTicksAdvanceWithTheClock) {
  ProcFiles kept;
  for (ProcFiles* files : {static_cast<ProcFiles*>(nullptr), &kept}) {
    SCOPED_TRACE(files ? "kept" : "fresh");
    auto a = ReadCPU(files);
    ASSERT_TRUE(a);
    auto wall0 = std::chrono::steady_clock::now();
    burn(300ms);
    auto b = ReadCPU(files);
    auto wall = std::chrono::steady_clock::now() - wall0;
    ASSERT_TRUE(b);
    uint64_t ticks = 0;
    for (size_t i = 0; i < b->Busy.size(); ++i) ticks += b->Busy[i] - a->Busy[i];
    for (size_t i = 0; i < b->Idle.size(); ++i) ticks += b->Idle[i] - a->Idle[i];
    // Every processor's ticks together: CPUs x elapsed x ticks per second.
    double want = double(CPUs()) * std::chrono::duration<double>(wall).count() *
                  double(::sysconf(_SC_CLK_TCK));
    EXPECT_NEAR(double(ticks), want, want * 0.35 + 2 * CPUs());
    auto p = Percent(*a, *b);
    ASSERT_TRUE(p);
    // This process kept one processor busy.
    EXPECT_GT(*p, 100.0 / CPUs() * 0.5);
    EXPECT_LE(*p, 100.0);
  }
  EXPECT_EQ(kept.kept(), 1u);
}

TEST(Readers, WalkAgreesWithOwnProcess) {
  // Two children that sleep, and one of theirs.
  auto a = base::spawn({.argv = {"sleep", "30"}});
  auto b = base::spawn({.argv = {"sh", "-c", "sleep 30 & wait"}});
  ASSERT_TRUE(a && b);
  const int self = ::getpid();
  ProcWalk walk;
  // The grandchild may take a moment to appear.
  for (int i = 0; i < 100; ++i) {
    ProcWalk w;
    if (!w.Children(b->pid).empty()) break;
    ::usleep(20000);
  }
  auto kids = walk.Children(self);
  EXPECT_NE(std::find(kids.begin(), kids.end(), a->pid), kids.end());
  EXPECT_NE(std::find(kids.begin(), kids.end(), b->pid), kids.end());
  auto m = Measure(walk, {self}, {});
  EXPECT_GE(m.count, 4);
  // Measured with the children as singles: only those.
  ProcWalk w2;
  EXPECT_EQ(Measure(w2, {}, {a->pid, b->pid}).count, 2);

  // Resident memory as /proc/self/status says it (it moves a little).
  burn(50ms);
  ProcWalk w3;
  auto rss = w3.RSS(self);
  ASSERT_TRUE(rss);
  auto status = base::read_file("/proc/self/status").value();
  auto at = status.find("VmRSS:");
  ASSERT_NE(at, std::string::npos);
  double vm = std::strtod(status.c_str() + at + 6, nullptr) * 1024;
  EXPECT_NEAR(double(*rss), vm, 4.0 * 1024 * 1024);
  // Processor time as the kernel counts it for this process, to a few ticks.
  auto cpu = w3.CPU(self);
  ASSERT_TRUE(cpu);
  auto own = ownCPU();
  double tick = 1e9 / double(::sysconf(_SC_CLK_TCK));
  EXPECT_NEAR(double(cpu->count()), double(own.count()), 3 * tick + 0.05 * double(own.count()));

  ::kill(a->pid, SIGKILL);
  ::kill(-b->pid, SIGKILL);
  ::kill(b->pid, SIGKILL);
  base::wait_child(a->pid);
  base::wait_child(b->pid);
  // Gone: not counted, and a zombie never is.
  ProcWalk w4;
  EXPECT_EQ(Measure(w4, {a->pid}, {}).count, 0);
}

// Walks through kept files see what walks of fresh reads see, from one
// sample to the next: a child started since is found, one that ended is gone
// (its kept files are dropped), and a sweep after a walk that read nothing
// closes them all.
TEST(Readers, KeptFilesSeeWhatFreshReadsSee) {
  auto openFds = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  const auto before = openFds();
  const int self = ::getpid();
  auto files = std::make_shared<ProcFiles>();
  auto a = base::spawn({.argv = {"sleep", "30"}});
  ASSERT_TRUE(a);
  auto both = [&](const std::vector<int>& roots) {
    ProcWalk kept(files), fresh;
    auto k = Measure(kept, roots, {});
    auto f = Measure(fresh, roots, {});
    files->Sweep();
    EXPECT_EQ(k.count, f.count);
    EXPECT_EQ(k.cpu->size(), f.cpu->size());
    return k.count;
  };
  const int first = both({self});
  EXPECT_GE(first, 2);
  EXPECT_GT(files->kept(), 0u);
  auto b = base::spawn({.argv = {"sleep", "30"}});
  ASSERT_TRUE(b);
  EXPECT_EQ(both({self}), first + 1);
  EXPECT_EQ(both({b->pid}), 1);
  ::kill(b->pid, SIGKILL);
  base::wait_child(b->pid);
  EXPECT_EQ(both({b->pid}), 0);
  EXPECT_EQ(both({self}), first);
  ::kill(a->pid, SIGKILL);
  base::wait_child(a->pid);
  EXPECT_EQ(both({self}), first - 1);
  files->Sweep();  // a sample that read nothing
  EXPECT_EQ(files->kept(), 0u);
  files.reset();
  EXPECT_EQ(openFds(), before);
}

// A process of one thread that has not run since the last walk (a shell
// waiting for input) costs the next walk one read, of its run counts: its
// figures and children are the ones read before, until it runs (it forks, and
// its child is found) or enough walks have passed that its resident bytes
// are read again.
TEST(Readers, AProcessThatHasNotRunIsReadAgainOnceItRuns) {
  int in[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  auto sh = base::spawn({.argv = {"sh", "-c", "read x; sleep 30 & wait"}, .stdin_fd = in[0]});
  ::close(in[0]);
  ASSERT_TRUE(sh);
  const std::string runs = "/proc/" + std::to_string(sh->pid) + "/schedstat";
  // Waiting for its input: its run counts stand still.
  for (int i = 0; i < 100; ++i) {
    const std::string a = base::read_file(runs).value_or("");
    ::usleep(50000);
    if (!a.empty() && a == base::read_file(runs).value_or("")) break;
  }
  auto files = std::make_shared<ProcFiles>();
  // While it waits, what the kept files give is what fresh reads give.
  auto walk = [&](bool waits = true) {
    ProcWalk kept(files), fresh;
    const size_t before = files->reads();
    auto k = Measure(kept, {sh->pid}, {});
    files->Sweep();
    if (waits) {
      auto f = Measure(fresh, {sh->pid}, {});
      EXPECT_EQ(k.count, f.count);
      EXPECT_EQ(k.bytes, f.bytes);
      EXPECT_EQ(*k.cpu, *f.cpu);
    }
    return std::pair{k.count, files->reads() - before};
  };
  EXPECT_EQ(walk(), std::pair(1, size_t{3})) << "its run counts, its stat and its children";
  for (int i = 0; i < ProcFiles::kStillWalks; ++i) EXPECT_EQ(walk(), std::pair(1, size_t{1})) << i;
  EXPECT_EQ(walk(), std::pair(1, size_t{3})) << "read whole again";
  ASSERT_EQ(::write(in[1], "\n", 1), 1);
  bool found = false;
  for (int i = 0; i < 100 && !found; ++i) {
    found = walk(false).first == 2;
    if (!found) ::usleep(20000);
  }
  EXPECT_TRUE(found) << "the child it started once it ran";
  ::close(in[1]);
  ::kill(-sh->pid, SIGKILL);
  base::wait_child(sh->pid);
}

// The kernel keeps each thread's children apart: a child that another
// thread started is this process's child too, and one that ended but is not
// yet reaped (a zombie) is not.
TEST(Readers, WalkFindsChildrenOfEveryThreadAndNoZombie) {
  std::optional<base::Child> started, ended;
  std::thread([&] {
    if (auto c = base::spawn({.argv = {"sleep", "30"}})) started = *c;
    if (auto c = base::spawn({.argv = {"true"}})) ended = *c;
  }).join();
  ASSERT_TRUE(started && ended);
  // `true` has ended once its stat says it is a zombie.
  for (int i = 0; i < 200; ++i) {
    auto st = base::read_file("/proc/" + std::to_string(ended->pid) + "/stat").value_or("");
    if (st.find(") Z") != std::string::npos) break;
    ::usleep(10000);
  }
  ProcWalk walk;
  auto kids = walk.Children(::getpid());
  EXPECT_NE(std::find(kids.begin(), kids.end(), started->pid), kids.end());
  EXPECT_EQ(std::find(kids.begin(), kids.end(), ended->pid), kids.end());
  ::kill(started->pid, SIGKILL);
  base::wait_child(started->pid);
  base::wait_child(ended->pid);
}

}  // namespace
}  // namespace qv::sysstat
