#include "qv/health/health.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "base/run.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"

namespace qv::health {
namespace {

using namespace std::chrono_literals;

const Thresholds kShare{0.1, 0.04, 0.75, 0.92};

TEST(Grade, Table) {
  struct Case {
    const char* name;
    Memory m;
    Level level;
    std::string note;
  };
  const Case cases[] = {
      {"nothing read", {0, 0, 0, 0}, "", ""},
      {"4 % available is critical", {1000, 40, 0, 0}, "critical", "40 MB of memory left"},
      {"10 % available warns", {1000, 100, 0, 0}, "warn", "100 MB of memory left"},
      {"10.1 % available is ok", {1000, 101, 0, 0}, "ok", ""},
      {"swap at 92 % with memory to spare", {1000, 500, 100, 92}, "critical", "swap 92% full"},
      {"swap at 92 % and memory short",
       {1000, 30, 100, 92},
       "critical",
       "30 MB of memory left, swap 92% full"},
      {"swap at 80 % and 8 % available: the memory note",
       {1000, 80, 100, 80},
       "warn",
       "80 MB of memory left"},
      {"swap at 75 % alone", {1000, 500, 100, 75}, "warn", "swap 75% full"},
      {"swap at 75 % does not soften critical memory",
       {1000, 20, 100, 75},
       "critical",
       "20 MB of memory left"},
      {"swap 74 %", {1000, 500, 100, 74}, "ok", ""},
      {"no swap at all", {1000, 500, 0, 0}, "ok", ""},
      {"the swap share is cut, not rounded", {1000, 500, 1000, 999}, "critical", "swap 99% full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [level, note] = grade(c.m, kShare);
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(note, c.note);
  }
}

TEST(PtyGrade, Table) {
  struct Case {
    PtyReading r;
    bool full;
    Level level;
    std::string say;
  };
  const Case cases[] = {
      {{80, 76}, false, "critical", "76 of 80 ptys in use"},
      {{80, 64}, false, "warn", "64 of 80 ptys in use"},
      {{80, 63}, false, "ok", "63 of 80 ptys in use"},
      {{0, 5}, false, "", "5 of 0 ptys in use"},
      {{80, 3, true}, false, "ok", "~3 of 80 ptys in use"},
      {{80, 3}, true, "critical", "no free pty: terminals cannot open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.say);
    auto p = takePtys([&] { return std::optional(c.r); },
                      [&]() -> base::Status {
                        if (c.full) return base::fail(base::ErrorKind::Exhausted, "no free pty");
                        return {};
                      });
    ASSERT_TRUE(p);
    EXPECT_EQ(p->level, c.level);
    EXPECT_EQ(p->full, c.full);
    EXPECT_EQ(p->Say(), c.say);
  }
  EXPECT_FALSE(takePtys([] { return std::optional<PtyReading>(); }));
}

TEST(Take, LevelsAndNotes) {
  struct Case {
    const char* name;
    Memory m;
    std::optional<PtyReading> ptys;
    bool alive;
    Level level;
    std::string note;
    std::string mux;
  };
  const Case cases[] = {
      {"nothing graded", {}, std::nullopt, true, "", "", "ok"},
      {"an ok pty grade neither sets the level nor the note",
       {},
       PtyReading{80, 10},
       true,
       "",
       "",
       "ok"},
      {"a pty warning with no note",
       {1000, 500},
       PtyReading{80, 64},
       true,
       "warn",
       "64 of 80 ptys in use",
       "ok"},
      {"a pty warning below a memory warning keeps the memory note",
       {1000, 90},
       PtyReading{80, 64},
       true,
       "warn",
       "90 MB of memory left",
       "ok"},
      {"a critical pty grade over a memory warning",
       {1000, 90},
       PtyReading{80, 79},
       true,
       "critical",
       "79 of 80 ptys in use",
       "ok"},
      {"a pty reading without a limit leaves the level alone",
       {1000, 90},
       PtyReading{0, 79},
       true,
       "warn",
       "90 MB of memory left",
       "ok"},
      {"the multiplexer gone overrides every note",
       {1000, 30},
       PtyReading{80, 79},
       false,
       "critical",
       "the multiplexer stopped answering",
       "gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Readers r{.memory = [&] { return c.m; },
              .ptys = [&] { return c.ptys; },
              .free = []() -> base::Status { return {}; },
              .now = [] { return int64_t(42); }};
    auto s = Take(
        base::Context{}, 0, 0, [&](const base::Context&) { return c.alive; }, kShare, r);
    EXPECT_EQ(s.level, c.level);
    EXPECT_EQ(s.note, c.note);
    EXPECT_EQ(s.mux, c.mux);
    EXPECT_EQ(s.at, 42);
    EXPECT_EQ(s.ptys.has_value(), c.ptys.has_value());
    EXPECT_TRUE(s.procs.empty());
  }
  // The processes, in order; none with ids of 0 and below.
  auto s = Take(base::Context{}, 10, 20, nullptr, kShare);
  ASSERT_EQ(s.procs.size(), 2u);
  EXPECT_EQ(s.procs[0].name, "qv");
  EXPECT_EQ(s.procs[1].name, "mux");
  EXPECT_EQ(s.procs[1].pid, 20);
  auto j = toJSON(s);
  EXPECT_EQ(j["procs"][0].dump(), R"({"name":"qv","pid":10,"rssMb":0,"alive":true})");
  EXPECT_FALSE(toJSON(Take(base::Context{}, 0, -1, nullptr, kShare)).contains("procs"));
}

TEST(Take, AgainstARealTmuxServer) {
  base::testing::TempDir dir;
  auto tmux = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "tmux");
    return base::run({.argv = args,
                      .timeout = 5s,
                      .env_set = {"TMUX_TMPDIR=" + dir.path(), "SHELL=/bin/sh"},
                      .env_unset = {"TMUX", "TMUX_PANE"}});
  };
  ASSERT_TRUE(tmux({"new-session", "-d", "-s", "h"}));
  auto pid = tmux({"display-message", "-p", "#{pid}"});
  ASSERT_TRUE(pid && pid->ok());
  const int server = std::stoi(pid->out);
  // The share's liveness: the session listing answers.
  Liveness alive = [&](const base::Context&) {
    auto r = tmux({"list-sessions"});
    return r && r->ok();
  };
  auto s = Take(base::Context{}, ::getpid(), server, alive, kShare);
  EXPECT_EQ(s.mux, "ok");
  EXPECT_NE(s.level, "critical") << toJSON(s);
  EXPECT_GT(s.memory.totalMb, 0);
  EXPECT_NE(s.memory.level, "");
  tmux({"kill-server"});
  // tmux answers kill-server before the server has ended.
  ASSERT_TRUE(base::testing::eventually([&] { return !alive(base::Context{}); }));
  auto gone = Take(base::Context{}, ::getpid(), server, alive, kShare);
  EXPECT_EQ(gone.mux, "gone");
  EXPECT_EQ(gone.level, "critical");
  EXPECT_EQ(gone.note, "the multiplexer stopped answering");
  auto j = toJSON(gone);
  EXPECT_EQ(j["mux"], "gone");
  EXPECT_EQ(j["note"], "the multiplexer stopped answering");
}

TEST(Readers, MemoryAndPtysAgreeWithTheKernel) {
  struct sysinfo si {};
  ASSERT_EQ(::sysinfo(&si), 0);
  Memory m = readMemory();
  EXPECT_EQ(m.totalMb, int64_t(uint64_t(si.totalram) * si.mem_unit / (1024 * 1024)));
  EXPECT_EQ(m.swapTotalMb, int64_t(uint64_t(si.totalswap) * si.mem_unit / (1024 * 1024)));
  // Three ptys held open are among those in use.
  int fds[3];
  for (int& fd : fds) {
    fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
  }
  auto p = readPtys();
  ASSERT_TRUE(p);
  EXPECT_GE(p->used, 3);
  EXPECT_GT(p->max, p->used);
  for (int fd : fds) ::close(fd);
}

// A picture that holds every key: its keys and its memory's in the order
// clients read them; a blank one keeps only the keys always written.
TEST(HealthJSON, EveryKeyIsWrittenInItsOrder) {
  auto keysOf = [](const nlohmann::ordered_json& o) {
    std::string out;
    for (auto& [k, v] : o.items()) out += (out.empty() ? "" : " ") + k;
    return out;
  };
  Snapshot s;
  s.at = 1;
  s.memory.totalMb = 100;
  s.procs = {Process{.name = "qv", .pid = 10}};
  s.mux = "ok";
  s.ptys = Ptys{.max = 10, .used = 2, .level = "ok"};
  s.level = "warn";
  s.note = "n";
  EXPECT_EQ(keysOf(toJSON(s)), "at memory procs mux ptys level note");
  EXPECT_EQ(keysOf(toJSON(s)["memory"]), "totalMb availableMb swapTotalMb swapUsedMb level");
  EXPECT_EQ(toJSON(Snapshot{}).dump(),
            R"({"at":0,"memory":{"totalMb":0,"availableMb":0,"swapTotalMb":0,"swapUsedMb":0,)"
            R"("level":""},"mux":"","level":""})");
}

// The pty figures write what every reading has, the rest only when held (a
// ghost count of 0 is held).
TEST(Health, PtysWriteWhatTheyHold) {
  EXPECT_EQ(toJSON(Ptys{.max = 10, .used = 2, .level = "ok"}).dump(),
            R"({"max":10,"used":2,"level":"ok"})");
  EXPECT_EQ(toJSON(Ptys{.max = 10,
                        .used = 10,
                        .approx = true,
                        .full = true,
                        .level = "critical",
                        .ghosts = 0,
                        .ghostShells = 3,
                        .ghostsAt = 7})
                .dump(),
            R"({"max":10,"used":10,"approx":true,"full":true,"level":"critical","ghosts":0,)"
            R"("ghostShells":3,"ghostsAt":7})");
}

}  // namespace
}  // namespace qv::health
