#include "qv/agent/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/testing/eventually.h"
#include "base/testing/stopped.h"
#include "qv/mux/none.h"
#include "qv/mux/test_server.h"
#include "qv/mux/tmux.h"

namespace qv::agent {
namespace {

using namespace std::chrono_literals;

// A multiplexer that answers, says it is not there, hangs in its listing
// until the check's deadline, or is cut off just inside it (as a command run
// for the time left, counted in whole milliseconds, is), as the test tells it.
enum class Answer { yes, unavailable, hangs, cutOff };

class StandIn : public mux::None {
 public:
  explicit StandIn(std::string id) : None(""), id_(std::move(id)) {}
  std::string ID() const override { return id_; }
  bool Available() const override { return answer != Answer::unavailable; }
  std::vector<mux::SessionInfo> ListSessions(const mux::Context& ctx) const override {
    ++listed;
    while (answer == Answer::hangs && !ctx.done()) std::this_thread::sleep_for(5ms);
    if (answer == Answer::cutOff) std::this_thread::sleep_until(ctx.deadline - 1ms);
    return {};
  }
  std::atomic<Answer> answer{Answer::yes};
  mutable std::atomic<int> listed{0};

 private:
  std::string id_;
};

// Memory with this much available of 1000 MB.
health::Memory memory(int64_t availableMb) {
  return {.totalMb = 1000, .availableMb = availableMb};
}

struct Rig {
  std::shared_ptr<StandIn> mux;
  int64_t available = 500;
  std::vector<std::string> lines;
  Watchdog w;

  explicit Rig(const std::string& id) : mux(std::make_shared<StandIn>(id)) {
    w.m = mux;
    w.checkLimit = 100ms;
    w.logf = [this](const std::string& l) { lines.push_back(l); };
    w.take = [this](const base::Context& ctx, int self, int muxPid, const health::Liveness& alive,
                    const health::Thresholds& t) {
      health::Readers r;
      r.memory = [this] { return memory(available); };
      r.ptys = [] { return std::nullopt; };
      return health::Take(ctx, self, muxPid, alive, t, r);
    };
  }
};

TEST(Watchdog, TurnsCheckResultsIntoTheMultiplexerStateTheLevelAndOneLinePerChange) {
  const std::string gone =
      "the multiplexer stopped answering \u2014 sessions are unreachable; see qv ls";
  struct Row {
    Answer answer;
    int64_t available;
    const char* mux;
    const char* level;
    std::string line;  // empty: nothing logged
  } rows[] = {
      {Answer::yes, 500, "ok", "ok", ""},  // the first measurement logs only trouble
      {Answer::unavailable, 500, "ok", "ok", ""},
      {Answer::hangs, 500, "ok", "ok", ""},
      {Answer::unavailable, 500, "gone", "critical", gone},  // the third miss in a row
      {Answer::hangs, 500, "gone", "critical", ""},          // logged once
      {Answer::yes, 500, "ok", "ok", "the multiplexer is answering again"},
      {Answer::unavailable, 500, "ok", "ok", ""},  // the count started again
      {Answer::yes, 80, "ok", "warn", "machine warn: 80 MB of memory left"},
      {Answer::yes, 70, "ok", "warn", ""},  // the same level says nothing
      {Answer::yes, 30, "ok", "critical", "machine critical: 30 MB of memory left"},
      {Answer::yes, 500, "ok", "ok", "machine ok again"},
  };
  Rig rig("tmux");
  size_t i = 0;
  auto apply = [&] {
    rig.mux->answer = rows[i].answer;
    rig.available = rows[i].available;
    rig.lines.clear();
  };
  auto check = [&] {
    SCOPED_TRACE("row " + std::to_string(i));
    auto s = rig.w.Snapshot();
    EXPECT_NE(s.at, 0);
    EXPECT_EQ(s.mux, rows[i].mux);
    EXPECT_EQ(s.level, rows[i].level);
    if (std::string(rows[i].mux) == "gone") {
      EXPECT_EQ(s.note, "the multiplexer stopped answering");
    }
    std::vector<std::string> want;
    if (!rows[i].line.empty()) want.push_back(rows[i].line);
    EXPECT_EQ(rig.lines, want);
  };
  apply();
  // The driven ticker: each tick first checks what the last measurement made.
  rig.w.Run(std::stop_token{}, [&](std::stop_token) {
    check();
    if (++i == std::size(rows)) return false;
    apply();
    return true;
  });
  EXPECT_EQ(i, std::size(rows));
  EXPECT_TRUE(rig.w.stopped());
}

TEST(Watchdog, WithoutAMultiplexerItIsAlwaysAnswering) {
  Rig rig("none");
  rig.mux->answer = Answer::unavailable;
  int ticks = 0;
  rig.w.Run(std::stop_token{}, [&](std::stop_token) {
    EXPECT_EQ(rig.w.Snapshot().mux, "ok");
    return ++ticks < 5;
  });
  EXPECT_TRUE(rig.lines.empty());
  Watchdog absent;
  EXPECT_TRUE(absent.alive(base::Background())) << "no multiplexer at all";
}

// While another task of the share got the multiplexer's answer within a
// check's interval, a check asks nothing itself, save one every `askEvery`;
// once those answers stop, each check asks again and a hang is still found.
TEST(Watchdog, AnAnswerElsewhereSparesTheCheck) {
  struct Case {
    std::chrono::milliseconds askEvery;
    bool recent;
    int asked;  // of five checks
  };
  for (const Case& c : {Case{1h, true, 1}, Case{1h, false, 5}, Case{0ms, true, 5}}) {
    Rig rig("tmux");
    rig.w.askEvery = c.askEvery;
    rig.w.answered = [recent = c.recent] {
      return recent ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    };
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(rig.w.alive(base::Background()));
    EXPECT_EQ(rig.mux->listed, c.asked) << c.askEvery.count() << " " << c.recent;
  }
  Rig rig("tmux");
  rig.w.answered = [] { return std::chrono::steady_clock::time_point{}; };
  rig.mux->answer = Answer::hangs;
  for (int i = 0; i < 3; ++i) (void)rig.w.alive(base::Background());
  EXPECT_EQ(rig.w.misses(), 3);
}

TEST(Watchdog, AListingCutOffByItsOwnTimeLimitIsAMiss) {
  Rig rig("tmux");
  rig.mux->answer = Answer::cutOff;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.w.alive(base::Background()), i < 2);
  EXPECT_EQ(rig.w.misses(), 3);
}

TEST(Watchdog, OffItMeasuresNothingAndSaysNothing) {
  Rig rig("tmux");
  rig.w.on = false;
  rig.mux->answer = Answer::unavailable;
  rig.available = 10;
  bool ticked = false;
  rig.w.Run(std::stop_token{}, [&](std::stop_token) { return ticked = true; });
  EXPECT_FALSE(ticked);
  auto s = rig.w.Snapshot();
  EXPECT_EQ(s.at, 0);
  EXPECT_EQ(s.mux, "");
  EXPECT_EQ(s.level, "");
  EXPECT_TRUE(rig.lines.empty());
  EXPECT_EQ(SnapshotOf(nullptr).at, 0);
}

TEST(Watchdog, TheLoopEndsWhenStopped) {
  Rig rig("tmux");
  rig.w.every = 10ms;
  std::jthread loop([&](std::stop_token stop) { rig.w.Run(stop); });
  ASSERT_TRUE(base::testing::eventually([&] { return rig.w.Snapshot().at != 0; }));
  loop.request_stop();
  loop.join();
  EXPECT_TRUE(rig.w.stopped());
}

TEST(Watchdog, AStoppedTmuxServerIsAMissWithinTheLimitAndItsReturnClearsTheCount) {
  mux::testing::TmuxServer server;
  ASSERT_TRUE(server.run({"new-session", "-d", "-s", "w"}).ok());
  int pid = std::stoi(server.out({"display-message", "-p", "#{pid}"}));
  ASSERT_GT(pid, 1);
  Watchdog w;
  w.m = mux::NewTmux(server.server());
  EXPECT_TRUE(w.alive(base::Background()));
  EXPECT_EQ(w.misses(), 0);

  base::testing::StoppedProcess held(pid);
  ASSERT_TRUE(held.stopped());
  auto t0 = std::chrono::steady_clock::now();
  bool alive = w.alive(base::Background());
  auto took = std::chrono::steady_clock::now() - t0;
  held.resume();
  EXPECT_TRUE(alive) << "one miss is not yet gone";
  EXPECT_EQ(w.misses(), 1);
  EXPECT_LT(took, 3500ms);
  // Once it runs again the next check answers and the count starts over.
  EXPECT_TRUE(base::testing::eventually(
      [&] { return w.alive(base::Background()) && w.misses() == 0; }, 20s));
}

}  // namespace
}  // namespace qv::agent
