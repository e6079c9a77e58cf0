#include <gtest/gtest.h>

#include "qv/metrics/buffer.h"
#include "qv/metrics/records.h"
#include "qv/metrics/system.h"

namespace qv::metrics {
namespace {

using namespace std::chrono_literals;
using ns = std::chrono::nanoseconds;
using Times = std::map<int, ns>;

Sample at(int64_t t) {
  Sample s;
  s.at = t;
  return s;
}

// ---- summarize ------------------------------------------------------------

TEST(Summarize, Table) {
  Machine m{.os = "linux", .cpus = 4, .memTotal = 1000, .swapTotal = 100};
  auto sample = [](int64_t t, std::optional<double> cpu, std::optional<int64_t> mem,
                   std::optional<int64_t> swapUsed, std::optional<int64_t> swapTotal) {
    Sample s = at(t);
    s.cpu = cpu;
    s.qvCpu = cpu;
    s.memUsed = mem;
    s.qvRss = mem;
    s.swapUsed = swapUsed;
    s.swapTotal = swapTotal;
    s.load1 = double(t);
    s.qvProcs = t;
    return s;
  };
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    Machine machine;
    int64_t since;
    bool none;
    std::optional<double> cpu;
    std::optional<int64_t> memUsed, swapUsed, swapTotal;
    int64_t at;
  };
  const Case cases[] = {
      {"no sample in the span", {sample(1, 5, 5, 0, 100)}, m, 2, true},
      {"means and largest of the span",
       {sample(1, 90, 900, 0, 100), sample(2, 10, 100, 0, 100), sample(3, 20.04, 300, 0, 100)},
       m,
       2,
       false,
       15.0,
       300,
       0,
       100,
       3},
      {"nulls are left out of the mean; all null is null",
       {sample(1, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
        sample(2, 3.3, std::nullopt, std::nullopt, std::nullopt)},
       m,
       0,
       false,
       3.3,
       std::nullopt,
       std::nullopt,
       100,
       2},
      {"rounded to one decimal",
       {sample(1, 1.0, 1, 0, 1), sample(2, 1.25, 1, 0, 1)},
       m,
       0,
       false,
       1.1,
       1,
       0,
       1,
       2},
      {"swap: the fullest share, not the largest figure",
       {sample(1, 0, 0, 50, 1000), sample(2, 0, 0, 40, 50)},
       m,
       0,
       false,
       0,
       0,
       40,
       50,
       2},
      {"swap: a sample without a total is rated against the machine's",
       {sample(1, 0, 0, 60, std::nullopt), sample(2, 0, 0, 10, 1000)},
       m,
       0,
       false,
       0,
       0,
       60,
       100,
       2},
      {"swap: the later sample wins a tie",
       {sample(1, 0, 0, 10, 20), sample(2, 0, 0, 5, std::nullopt), sample(3, 0, 0, 1, 2)},
       m,
       0,
       false,
       0,
       0,
       1,
       2,
       3},
      {"swap: no total anywhere rates 0, and the machine's total is still given",
       {sample(1, 0, 0, 7, std::nullopt)},
       Machine{.os = "linux"},
       0,
       false,
       0,
       0,
       7,
       std::nullopt,
       1},
      {"swap: none read, the machine's total",
       {sample(1, 0, 0, std::nullopt, std::nullopt)},
       m,
       0,
       false,
       0,
       0,
       std::nullopt,
       100,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot snap{.seq = 1, .at = 10, .every = 5000, .window = 600000, .machine = c.machine};
    snap.samples = c.samples;
    auto got = summarize(c.since, snap);
    ASSERT_EQ(!got, c.none);
    if (c.none) continue;
    EXPECT_EQ(got->at, c.at);
    EXPECT_EQ(got->cpu, c.cpu);
    EXPECT_EQ(got->qvCpu, c.cpu);
    EXPECT_EQ(got->memUsed, c.memUsed);
    EXPECT_EQ(got->qvRss, c.memUsed);
    EXPECT_EQ(got->swapUsed, c.swapUsed);
    EXPECT_EQ(got->swapTotal, c.swapTotal);
    EXPECT_EQ(got->memTotal, c.machine.memTotal);
    // The newest sample's own figures.
    EXPECT_EQ(got->load1, double(c.at));
    EXPECT_EQ(got->qvProcs, c.at);
  }
  // Every key is there, null when it has no value.
  Snapshot snap;
  snap.samples = {at(5)};
  auto j = toJSON(*summarize(0, snap));
  EXPECT_EQ(j.size(), 13u);
  EXPECT_TRUE(j["cpu"].is_null());
  EXPECT_TRUE(j["swapTotal"].is_null());
}

// ---- meters ------------------------------------------------------------------

TEST(CPUMeter, Sequence) {
  using sysstat::CPUTimes;
  CpuMeter m;
  struct Step {
    std::optional<CPUTimes> reading;
    std::optional<double> want;
  };
  const Step steps[] = {
      {CPUTimes{{10}, {10}}, std::nullopt},  // the first has nothing before it
      {CPUTimes{{11}, {12}}, 33.3},          // 1 of 3, one decimal
      {std::nullopt, std::nullopt},          // failed
      {CPUTimes{{20}, {20}}, std::nullopt},  // the failure forgot the previous one
      {CPUTimes{{20}, {20}}, std::nullopt},  // no time passed
      {CPUTimes{{19}, {30}}, std::nullopt},  // a counter went back
      {CPUTimes{{29}, {30}}, 100.0},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.next(steps[i].reading), steps[i].want);
  }
}

TEST(ProcMeter, Sequence) {
  ProcMeter m;
  m.cpus = 2;
  struct Step {
    int64_t t;
    std::optional<Times> times;
    std::vector<int> ids;
    std::optional<double> want;
  };
  const Step steps[] = {
      {1000, Times{{1, 1s}}, {1}, std::nullopt},  // nothing before
      // 1 s of one process over 2 s of two processors: 25 %.
      {3000, Times{{1, 2s}}, {1}, 25.0},
      // A new process adds its whole time; one that ended adds nothing.
      {4000, Times{{2, 500ms}}, {1}, 25.0},
      // A process whose time went back adds nothing.
      {5000, Times{{2, 100ms}}, {1}, 0.0},
      // Another id list starts again.
      {6000, Times{{2, 200ms}}, {1, 7}, std::nullopt},
      {7000, Times{{2, 1200ms}}, {1, 7}, 50.0},
      // No time passed, or the clock went back.
      {7000, Times{{2, 1300ms}}, {1, 7}, std::nullopt},
      {6500, Times{{2, 1400ms}}, {1, 7}, std::nullopt},
      // Clamped at 100.
      {7500, Times{{2, 10s}}, {1, 7}, 100.0},
      // No times (nothing measured).
      {8000, std::nullopt, {1, 7}, std::nullopt},
      {9000, Times{{2, 11s}}, {1, 7}, std::nullopt},
      {10000, Times{}, {1, 7}, std::nullopt},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.next(steps[i].t, steps[i].times, steps[i].ids), steps[i].want);
  }
}

// ---- the buffer, with a stand-in source ------------------------------------------

struct StandIn : Source {
  int n = 0;
  bool memoryFails = false;
  Sample TakeSample(int64_t t) override {
    Sample s = at(t);
    s.cpu = ++n;
    if (!memoryFails) {
      s.memUsed = 10;
      s.swapUsed = 1;
      s.swapTotal = 2;
    }
    return s;
  }
  Machine TakeMachine() override {
    Machine m{.os = "linux", .cpus = 2};
    if (!memoryFails) {
      m.memTotal = 100;
      m.swapTotal = 2;
    }
    return m;
  }
};

struct Clocked {
  int64_t t = 1'000'000;
  std::shared_ptr<StandIn> src = std::make_shared<StandIn>();
  std::shared_ptr<Buffer> b;
  explicit Clocked(size_t ring = 4) {
    b = std::make_shared<Buffer>(BufferOptions{
        .every = 5s, .window = 20s, .ring = ring, .now = [this] { return t; }, .src = src});
  }
  std::vector<double> cpus() {
    std::vector<double> out;
    for (auto& s : b->Snapshot().samples) out.push_back(*s.cpu);
    return out;
  }
};

TEST(Buffer, BeforeTheFirstSample) {
  Clocked c;
  auto s = c.b->Snapshot();
  EXPECT_EQ(s.seq, 0);
  auto j = toJSON(s);
  EXPECT_EQ(j.dump(),
            R"({"v":1,"seq":0,"at":1000000,"every":5000,"window":20000,)"
            R"("machine":{"os":"","cpus":0,"memTotal":null,"swapTotal":null},"samples":[]})");
  EXPECT_FALSE(c.b->Summary(30s));
}

TEST(Buffer, RingWindowAndSequence) {
  Clocked c(4);
  for (int i = 0; i < 3; ++i, c.t += 5000) c.b->Tick();
  EXPECT_EQ(c.cpus(), (std::vector<double>{1, 2, 3}));
  // Wrapped: the oldest is at `next`.
  for (int i = 0; i < 3; ++i, c.t += 5000) c.b->Tick();
  EXPECT_EQ(c.cpus(), (std::vector<double>{3, 4, 5, 6}));
  EXPECT_EQ(c.b->Snapshot().seq, 6);
  // After a sleep, samples older than the window are left out though still kept.
  c.t += 6000;
  EXPECT_EQ(c.cpus(), (std::vector<double>{5, 6}));
  auto sum = c.b->Summary(30s);
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->cpu, 5.5);
  c.t += 60000;
  EXPECT_EQ(c.cpus(), std::vector<double>{});
  EXPECT_FALSE(c.b->Summary(30s));
}

TEST(Buffer, MemoryFailureLeavesNulls) {
  Clocked c;
  c.b->Tick();
  EXPECT_EQ(c.b->Snapshot().machine.memTotal, 100);
  c.src->memoryFails = true;
  c.t += 5000;
  c.b->Tick();
  auto s = c.b->Snapshot();
  EXPECT_FALSE(s.machine.memTotal);
  EXPECT_FALSE(s.machine.swapTotal);
  auto j = toJSON(s.samples.back());
  EXPECT_TRUE(j["memUsed"].is_null());
  EXPECT_TRUE(j["swapUsed"].is_null());
  EXPECT_FALSE(j.contains("swapTotal"));
}

TEST(Buffer, SubscribersGetEachSampleAndFallBehindAtSixteen) {
  Clocked c(120);
  c.b->Tick();
  auto sub = c.b->Subscribe();
  EXPECT_EQ(sub.snapshot.seq, 1);
  EXPECT_EQ(sub.snapshot.samples.size(), 1u);
  auto other = c.b->Subscribe();
  // 17 samples: the 17th finds the queue full and cuts it off.
  for (int i = 0; i < 17; ++i) {
    c.t += 5000;
    c.b->Tick();
  }
  bool closed = false;
  auto got = sub.queue->Take(closed);
  EXPECT_TRUE(closed);
  ASSERT_EQ(got.size(), 16u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Name, "sample");
    EXPECT_EQ(got[i].Seq, int64_t(i) + 2);  // the one after the snapshot first
    EXPECT_EQ(got[i].Data["cpu"], double(i + 2));
  }
  // Cancelling a subscriber that was cut off is harmless; a live one closes.
  sub.cancel();
  other.cancel();
  EXPECT_TRUE(other.queue->Closed());
  // A subscriber that keeps up is never cut off.
  auto live = c.b->Subscribe();
  for (int i = 0; i < 40; ++i) {
    c.t += 5000;
    c.b->Tick();
    bool cl = false;
    ASSERT_EQ(live.queue->Take(cl).size(), 1u);
    ASSERT_FALSE(cl);
  }
  live.cancel();
}

TEST(Buffer, Routes) {
  Clocked c;
  c.b->Tick();
  struct Case {
    const char* method;
    const char* path;
    bool handled;
    int status;
  };
  const Case cases[] = {
      {"GET", "/api/metrics", true, 200},           {"POST", "/api/metrics", true, 405},
      {"DELETE", "/api/metrics/stream", true, 405}, {"GET", "/api/metricsx", false, 0},
      {"GET", "/api/metrics/", false, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.method) + " " + k.path);
    api::BufferedWriter w;
    api::Request r;
    r.method = k.method;
    r.path = k.path;
    ASSERT_EQ(c.b->ServeHTTP(w, r), k.handled);
    if (!k.handled) continue;
    EXPECT_EQ(w.status(), k.status);
    EXPECT_EQ(w.headers().get("cache-control"), "no-store");
    EXPECT_EQ(w.headers().get("content-type"), "application/json;charset=utf-8");
    EXPECT_TRUE(w.body().ends_with("\n"));
    auto j = nlohmann::json::parse(w.body());
    if (k.status == 405) {
      EXPECT_EQ(j, (nlohmann::json{{"error", "method not allowed"}}));
    } else {
      EXPECT_EQ(j["seq"], 1);
      EXPECT_EQ(j["samples"].size(), 1u);
    }
  }
}

// ---- the System source, over a table of processes ----------------------------------

struct TableWalk : sysstat::CPUWalk {
  std::map<int, std::vector<int>>* children;
  std::map<int, int64_t>* cpu;
  std::vector<int> Children(int pid) override { return (*children)[pid]; }
  std::optional<uint64_t> RSS(int pid) override {
    if (!cpu->contains(pid)) return std::nullopt;
    return 1000;
  }
  std::optional<ns> CPU(int pid) override { return ns((*cpu)[pid]); }
};

TEST(System, TreesAndSelf) {
  // 10 the share -> 11 its child; 20 the multiplexer server -> 21 a pane.
  std::map<int, std::vector<int>> children = {{10, {11}}, {20, {21}}};
  std::map<int, int64_t> cpu = {{10, 0}, {11, 0}, {20, 0}, {21, 0}};
  System sys({.Roots =
                  [] {
                    return std::vector<int>{10, 20};
                  },
              .Self =
                  [] {
                    return std::pair{std::vector<int>{10}, std::vector<int>{20}};
                  },
              .NewWalk =
                  [&] {
                    auto w = std::make_unique<TableWalk>();
                    w->children = &children;
                    w->cpu = &cpu;
                    return w;
                  }});
  auto first = sys.TakeSample(1000);
  EXPECT_EQ(first.qvProcs, 4);
  EXPECT_EQ(first.qvRss, 4000);
  EXPECT_EQ(first.qvSelfProcs, 3);  // the server, not its panes
  EXPECT_FALSE(first.qvCpu);
  EXPECT_FALSE(first.cpu);  // needs a previous reading
  // The pane burns a processor for the whole second; the share nothing.
  cpu[21] = int64_t(1e9) * sysstat::CPUs();
  auto second = sys.TakeSample(2000);
  EXPECT_EQ(second.qvCpu, 100.0);
  EXPECT_EQ(second.qvSelfCpu, 0.0);
  // This machine's figures (the processors' share needs ticks to pass, which
  // the share's test sees).
  EXPECT_TRUE(second.load1);
  EXPECT_TRUE(second.memUsed && second.swapTotal);
  auto m = sys.TakeMachine();
  EXPECT_EQ(m.os, "linux");
  EXPECT_EQ(m.cpus, sysstat::CPUs());
  EXPECT_TRUE(m.memTotal);
  // A root list that is empty measures nothing.
  System none({.Roots = [] { return std::vector<int>{}; }});
  auto s = none.TakeSample(1000);
  EXPECT_FALSE(s.qvProcs);
  EXPECT_FALSE(s.qvSelfProcs);
}

}  // namespace
}  // namespace qv::metrics
