#include "qv/tunnel/keeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/tunnel/testing.h"

namespace qv::tunnel {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using Clock = std::chrono::steady_clock;

// A keeper over the fake cloudflared with short delays, its lines recorded
// with the time each was written.
class Keeper : public ::testing::Test {
 protected:
  base::testing::TempDir dir;
  std::shared_ptr<TunnelKeeper> k = std::make_shared<TunnelKeeper>();
  std::mutex mu;
  std::vector<std::pair<Clock::time_point, std::string>> lines;
  std::thread loop;
  std::atomic<int> lost{0};
  std::vector<std::string> founds;

  void SetUp() override {
    k->delays = {50ms, 100ms, 150ms, 200ms, 250ms};
    k->steady = 300ms;
    k->binary = [] { return testing::fakeCloudflared(); };
    k->start = [this](const std::string& program) {
      return startTunnel(program, {"tunnel", "--url", "http://127.0.0.1:1"}, dir / "t.log", nullptr,
                         nullptr, 20ms);
    };
    k->logf = [this](const std::string& l) {
      std::lock_guard lock(mu);
      lines.push_back({Clock::now(), l});
    };
    k->lost = [this] { ++lost; };
    k->found = [this](const std::string& u) {
      std::lock_guard lock(mu);
      founds.push_back(u);
    };
  }

  void run(std::shared_ptr<ExitQueue> first) {
    loop = std::thread([this, first] { k->run(first); });
  }

  void TearDown() override {
    auto c = k->end();
    if (loop.joinable()) loop.join();
    if (c) c->stop();
  }

  std::vector<std::string> text() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (auto& [_, l] : lines) out.push_back(l);
    return out;
  }
  bool saw(const std::string& part) {
    for (auto& l : text())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::string all() {
    std::string s;
    for (auto& l : text()) s += l + "\n";
    return s;
  }
  Clock::time_point when(const std::string& part) {
    std::lock_guard lock(mu);
    for (auto& [t, l] : lines)
      if (l.find(part) != std::string::npos) return t;
    return {};
  }
};

TEST_F(Keeper, RestartsAChildThatKeepsDyingWithTheBackOff) {
  base::testing::ScopedEnv mode("FAKE_CLOUDFLARED", "die");
  run(nullptr);
  ASSERT_TRUE(eventually([&] { return saw("(attempt 8)"); })) << all();
  k->end();
  loop.join();
  auto got = text();
  // Each attempt waits the next delay of the list, then the steady one.
  std::vector<std::string> attempts;
  for (auto& l : got)
    if (l.starts_with("  starting cloudflared in ")) attempts.push_back(l);
  std::vector<std::string> want = {
      "  starting cloudflared in 50ms (attempt 1)",  "  starting cloudflared in 100ms (attempt 2)",
      "  starting cloudflared in 150ms (attempt 3)", "  starting cloudflared in 200ms (attempt 4)",
      "  starting cloudflared in 250ms (attempt 5)", "  starting cloudflared in 300ms (attempt 6)",
      "  starting cloudflared in 300ms (attempt 7)", "  starting cloudflared in 300ms (attempt 8)"};
  ASSERT_GE(attempts.size(), want.size()) << all();
  attempts.resize(want.size());
  EXPECT_EQ(attempts, want);
  EXPECT_TRUE(saw("  cloudflared restarted (pid ")) << all();
  EXPECT_TRUE(saw(") exited: exit status 1 -- tunnel down after 0s, restarting")) << all();
  EXPECT_GE(lost.load(), 6);
  // Never sooner than the delay: attempt n+1's start follows attempt n's restart by its delay.
  for (int n = 2; n <= 7; ++n) {
    auto announced = when("(attempt " + std::to_string(n) + ")");
    auto next_restart = when("(attempt " + std::to_string(n + 1) + ")");
    EXPECT_GE(next_restart - announced,
              want[n - 1].find("300ms") != std::string::npos ? 300ms : 50ms * n);
  }
  EXPECT_EQ(k->status().state, "down");
  EXPECT_GT(k->status().downSince, 0);
}

TEST_F(Keeper, AHealthyChildStartsTheBackOffAgain) {
  base::testing::ScopedEnv mode("FAKE_CLOUDFLARED", "silent");
  k->healthy = 600ms;
  auto first = k->start(k->binary());
  ASSERT_TRUE(first);
  k->set(first->proc);
  run(first->end);
  EXPECT_EQ(k->status().state, "connecting");
  EXPECT_EQ(k->status().pid, first->proc->pid);
  std::this_thread::sleep_for(700ms);
  k->cycle();  // ran past `healthy`: the next restart waits the first delay
  ASSERT_TRUE(eventually([&] { return saw("cloudflared restarted"); })) << all();
  EXPECT_TRUE(saw("  starting cloudflared in 50ms (attempt 1)")) << all();
  ASSERT_TRUE(eventually(
      [&] { return k->current() && k->current() != first->proc && k->current()->alive(); }));
  k->cycle();  // this one ran a moment only: the back-off goes on
  ASSERT_TRUE(eventually([&] { return saw("(attempt 2)"); })) << all();
  EXPECT_TRUE(saw("  starting cloudflared in 100ms (attempt 2)")) << all();
  EXPECT_FALSE(base::exists(dir / "t.log") && first->proc->alive()) << "cycle killed the child";
}

TEST_F(Keeper, EndStopsADelayInProgressAndCycleWithoutAChildDoesNothing) {
  k->delays = {10s};
  k->binary = [] { return std::string(); };
  k->cycle();
  run(nullptr);
  ASSERT_TRUE(eventually([&] { return saw("  starting cloudflared in 10s (attempt 1)"); }));
  k->end();
  k->end();
  loop.join();
  EXPECT_EQ(text().back(), "  not restarting cloudflared: the agent is stopping");
  EXPECT_TRUE(k->ended());
}

TEST_F(Keeper, NothingToRunIsWrittenOffAndTriedAgain) {
  k->binary = [] { return std::string(); };
  run(nullptr);
  ASSERT_TRUE(eventually([&] { return saw("(attempt 3)"); })) << all();
  EXPECT_TRUE(saw("  could not restart cloudflared: none to run"));
  k->start = [](const std::string&) -> base::Result<Started> {
    return base::fail("exec: no such file");
  };
  k->binary = [] { return std::string("/nonexistent"); };
  ASSERT_TRUE(eventually([&] {
    return saw("  could not restart cloudflared: exec: no such file");
  })) << all();
}

TEST_F(Keeper, StatusFollowsTheChild) {
  base::testing::ScopedEnv mode("FAKE_CLOUDFLARED", "serve");
  EXPECT_EQ(to_json(k->status()).dump(), R"({"state":"down"})");
  auto s = k->start(k->binary());
  ASSERT_TRUE(s);
  k->set(s->proc);
  ASSERT_TRUE(eventually([&] { return k->status().state == "up"; }));
  std::string url = s->proc->URL();
  EXPECT_EQ(k->status().url, url);
  EXPECT_EQ(k->status().pid, s->proc->pid);
  k->setUnreachable(url);
  EXPECT_EQ(k->status().state, "unreachable");
  k->setUnreachable("");
  EXPECT_EQ(k->status().state, "up");
  k->cycle();
  ASSERT_TRUE(s->proc->done->wait_for(10s));
  EXPECT_EQ(k->status().state, "down");
}

// The fake edge's port of each fake cloudflared, from the file it appends to.
int edgePort(const std::string& ports, const std::string& url) {
  std::ifstream f(ports);
  int pid, port;
  std::string u;
  while (f >> pid >> port >> u)
    if (u == url) return port;
  return 0;
}

TEST_F(Keeper, ReplacesAQuickTunnelThatDoesNotAnswerThreeTimesThenKeepsIt) {
  base::testing::ScopedEnv mode("FAKE_CLOUDFLARED", "serve");
  base::testing::ScopedEnv status("FAKE_CLOUDFLARED_STATUS", "530");
  base::testing::ScopedEnv domain("QUORVEL_QUICK_TUNNEL_DOMAIN", std::nullopt);
  std::string ports = dir / "ports";
  base::testing::ScopedEnv portsEnv("FAKE_CLOUDFLARED_PORTS", ports);
  std::atomic<bool> answering{false};
  std::atomic<int> looks{0};
  k->reachEvery = 100ms;
  k->delays = {50ms};
  k->steady = 50ms;
  // The real check against the child's own edge on loopback.
  k->look = [&](const Signal& cancel, const std::string& url) {
    ++looks;
    if (answering) return Verdict{Reach::answers, ""};
    int port = edgePort(ports, url);
    return lookUp(cancel, "http://127.0.0.1:" + std::to_string(port),
                  [](const std::string&) { return Resolved::found; });
  };
  auto s = k->start(k->binary());
  ASSERT_TRUE(s);
  k->set(s->proc);
  run(s->end);

  ASSERT_TRUE(eventually([&] { return saw("nor did the 3 before it"); }, 60s)) << all();
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(
        saw("does not answer from outside (Cloudflare answers 530: no tunnel behind it) -- "
            "starting a new one (" +
            std::to_string(n) + " of 3)"))
        << all();
  auto kept = k->current();
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->alive()) << "the fourth is left running";
  EXPECT_EQ(k->status().state, "unreachable");
  EXPECT_EQ(k->status().url, kept->URL());
  EXPECT_EQ(lost.load(), 3 + 3 + 1)
      << "each replaced child's lost, its end's lost, and the kept one's";
  // Written once, however many more checks fail.
  int before = looks;
  ASSERT_TRUE(eventually([&] { return looks >= before + 3; }));
  int giveUps = 0;
  for (auto& l : text()) giveUps += l.find("nor did the 3 before it") != std::string::npos;
  EXPECT_EQ(giveUps, 1);
  EXPECT_EQ(k->current(), kept);

  // It answers again: advertised, found again, up.
  answering = true;
  ASSERT_TRUE(eventually([&] {
    return saw("  tunnel " + kept->URL() + " answers again -- advertising it");
  })) << all();
  EXPECT_EQ(k->status().state, "up");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return !founds.empty();
  }));
  std::lock_guard lock(mu);
  EXPECT_EQ(founds.back(), kept->URL());
}

TEST_F(Keeper, NeverChecksARelayOrTailscaleAddress) {
  base::testing::ScopedEnv mode("FAKE_CLOUDFLARED", "silent");
  std::atomic<int> looks{0};
  k->reachEvery = 20ms;
  k->look = [&](const Signal&, const std::string&) {
    ++looks;
    return Verdict{Reach::noAnswer, "x"};
  };
  auto s = k->start(k->binary());
  ASSERT_TRUE(s);
  s->proc->setURL("https://relay.example.net:8443");
  k->set(s->proc);
  run(s->end);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(looks.load(), 0);
  EXPECT_EQ(k->status().state, "up");
}

TEST(LookUp, ReadsTheEdgesAnswer) {
  base::testing::ScopedEnv mode("FAKE_CLOUDFLARED", "serve");
  base::testing::TempDir dir;
  std::string ports = dir / "ports";
  base::testing::ScopedEnv portsEnv("FAKE_CLOUDFLARED_PORTS", ports);
  Signal never;
  for (const char* code : {"200", "530", "302"}) {
    base::testing::ScopedEnv status("FAKE_CLOUDFLARED_STATUS", code);
    auto s = startTunnel(testing::fakeCloudflared(), {"tunnel", "--url", "http://127.0.0.1:1"},
                         dir / "t.log", nullptr, nullptr, 20ms);
    ASSERT_TRUE(s);
    ASSERT_TRUE(eventually([&] { return !s->proc->URL().empty(); }));
    int port = edgePort(ports, s->proc->URL());
    ASSERT_GT(port, 0);
    auto v = lookUp(never, "http://127.0.0.1:" + std::to_string(port));
    if (std::string(code) == "530") {
      EXPECT_EQ(v.verdict, Reach::noAnswer);
      EXPECT_EQ(v.reason, "Cloudflare answers 530: no tunnel behind it");
    } else {
      EXPECT_EQ(v.verdict, Reach::answers) << code << " (redirects are not followed)";
    }
    s->proc->stop();
    ASSERT_TRUE(s->proc->done->wait_for(10s));
  }
}

TEST(LookUp, CannotTellUnlessTheNameIsSurelyGone) {
  base::testing::ScopedEnv domain("QUORVEL_QUICK_TUNNEL_DOMAIN", std::nullopt);
  Signal never;
  auto names = [](Resolved tunnel, Resolved api) {
    return [=](const std::string& host) { return host == "api.trycloudflare.com" ? api : tunnel; };
  };
  auto gone =
      lookUp(never, "https://old.trycloudflare.com", names(Resolved::notFound, Resolved::found));
  EXPECT_EQ(gone.verdict, Reach::noAnswer);
  EXPECT_EQ(gone.reason, "its name is not in DNS any more");
  EXPECT_EQ(
      lookUp(never, "https://old.trycloudflare.com", names(Resolved::notFound, Resolved::notFound))
          .verdict,
      Reach::cannotTell);
  EXPECT_EQ(lookUp(never, "https://old.trycloudflare.com", names(Resolved::failed, Resolved::found))
                .verdict,
            Reach::cannotTell);
  EXPECT_EQ(lookUp(never, "not an address").verdict, Reach::cannotTell);
  // Nothing listens there: a transport failure cannot tell.
  EXPECT_EQ(lookUp(never, "http://127.0.0.1:1", names(Resolved::found, Resolved::found)).verdict,
            Reach::cannotTell);
}

}  // namespace
}  // namespace qv::tunnel
