#include "qv/agent/heartbeat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "base/testing/eventually.h"
#include "base/testing/manual_clock.h"
#include "qv/account/account.h"
#include "qv/account/signed_in_fixture.h"
#include "tests/fakes/test_ca.h"

namespace qv::agent {
namespace {

using namespace std::chrono_literals;
using base::testing::eventually;
using nlohmann::json;
using qvtest::Answer;

// A syncer beating to the fake control plane, its loop on a thread and on a
// clock the test moves.
class Syncer : public account::SignedIn {
 protected:
  Syncer() {
    signIn(3600000);
    sync.logf = [this](const std::string& line) {
      std::lock_guard lock(mu);
      lines.push_back(line);
    };
  }
  ~Syncer() override {
    loop.request_stop();
    if (loop.joinable()) loop.join();
  }
  void start() {
    loop = std::jthread([this](std::stop_token stop) { sync.run(stop); });
  }
  std::vector<qvtest::Recorded> beats() { return cp.http().requests("PUT", "/api/machines"); }
  std::vector<qvtest::Recorded> goodbyes() { return cp.http().requests("POST", "/api/machines/*"); }

  base::testing::ManualClock clock;
  HeartbeatSyncer sync{[](const base::Context&) {
                         return std::vector<mux::SessionInfo>{{.name = "work", .windows = 2},
                                                              {.name = "bad name", .windows = 1}};
                       },
                       clock};
  std::jthread loop;
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST_F(Syncer, NoBeatWithoutAnAddressThenOneAtOnceAndOneAfterABurstOfPokes) {
  start();
  sync.Poke();
  ASSERT_TRUE(clock.settled(1));
  clock.advance(1500ms);
  ASSERT_TRUE(clock.settled(1));
  EXPECT_TRUE(beats().empty()) << "no address yet";
  sync.Found("https://a.example");
  ASSERT_TRUE(eventually([&] { return beats().size() == 1; }, 5s));
  json first = beats()[0].json();
  EXPECT_EQ(first["url"], "https://a.example");
  ASSERT_EQ(first["sessions"].size(), 1u) << "names outside the pattern are left out";
  EXPECT_EQ(first["sessions"][0]["name"], "work");

  const auto poked = clock.now();
  sync.Poke();
  // The loop has taken the first poke once it waits for less than its next
  // tick: for the burst to settle.
  ASSERT_TRUE(eventually(
      [&] {
        auto w = clock.waits();
        return w.size() == 1 && w[0] < poked + sync.every;
      },
      5s));
  for (int i = 1; i < 3; ++i) {
    clock.advance(100ms);
    sync.Poke();
  }
  clock.advance(100ms);
  // The clock goes on in steps, the loop taking each, until the second beat.
  ASSERT_TRUE(clock.settled(1));
  auto after = clock.now() - poked;
  for (; beats().size() < 2 && after < 5s; after = clock.now() - poked) {
    clock.advance(100ms);
    ASSERT_TRUE(clock.settled(1));
  }
  ASSERT_EQ(beats().size(), 2u);
  EXPECT_GE(after, 900ms);
  EXPECT_LE(after, 2500ms);
  clock.advance(1500ms);
  ASSERT_TRUE(clock.settled(1));
  EXPECT_EQ(beats().size(), 2u) << "one beat for the burst";
  EXPECT_EQ(lines,
            std::vector<std::string>{"  sessions listed at " + cp.address() + " as test-box"});
}

TEST_F(Syncer, ALostTunnelIsToldOnceAndOnlyWhenTheAccountHeardItUp) {
  // The control plane fails at first: it never heard "up".
  cp.http().script("PUT", "/api/machines", {Answer::empty(500)});
  sync.Found("https://a.example");
  sync.beatOnce();
  EXPECT_EQ(lines.back(),
            "  could not list sessions at " + cp.address() + ": PUT /api/machines: HTTP 500");
  sync.lost();
  EXPECT_EQ(beats().size(), 1u) << "no down beat";

  sync.Found("https://b.example");
  sync.beatOnce();
  ASSERT_EQ(beats().size(), 2u);
  sync.lost();  // waits for its beat, at most 2 s
  ASSERT_EQ(beats().size(), 3u);
  json down = beats()[2].json();
  EXPECT_EQ(down["tunnel"], "down");
  EXPECT_EQ(down["url"], "https://b.example");
  EXPECT_EQ(sync.current(), "");
  sync.lost();
  EXPECT_EQ(beats().size(), 3u) << "told once";
  // While down, beats go on reporting the last address as down.
  sync.beatOnce();
  EXPECT_EQ(beats().back().json()["tunnel"], "down");
}

TEST_F(Syncer, ANewAddressDuringABeatIsBeatenAtOnce) {
  cp.http().script("PUT", "/api/machines",
                   {Answer{.status = 200, .body = R"({"slug":"s"})", .delay = 600ms}});
  start();
  sync.Found("https://a.example");
  ASSERT_TRUE(eventually([&] { return beats().size() == 1; }, 5s));
  sync.Found("https://b.example");
  ASSERT_TRUE(eventually([&] { return beats().size() == 2; }, 5s));
  EXPECT_EQ(beats()[1].json()["url"], "https://b.example");
  EXPECT_LT(beats()[1].at - beats()[0].at, 1500ms) << "not the next tick";
}

TEST_F(Syncer, GoodbyesAndTheSlug) {
  struct Case {
    std::string name;
    std::vector<Answer> beat;  // the answer to every beat; none: no beat at all
    Answer goodbye;
    size_t goodbyes, leaves;
    bool revoked;
  };
  for (const Case& c : std::vector<Case>{
           {"never beat", {}, Answer::empty(204), 0, 0, false},
           {"said", {Answer::json(200, {{"slug", "box-1"}})}, Answer::empty(204), 1, 0, false},
           {"unknown goodbye",
            {Answer::json(200, {{"slug", "box-1"}})},
            Answer::empty(404),
            1,
            1,
            false},
           {"revoked", {Answer::json(403, {{"error", "revoked"}})}, Answer::empty(204), 0, 0, true},
       }) {
    SCOPED_TRACE(c.name);
    cp.http().clear_requests();
    cp.http().clear_scripts();
    cp.http().always("POST", "/api/machines/*", c.goodbye);
    HeartbeatSyncer s([](const base::Context&) { return std::vector<mux::SessionInfo>{}; });
    s.logf = [](const std::string&) {};
    int revoked = 0;
    s.onRevoked = [&] { ++revoked; };
    s.Found("https://a.example");
    if (!c.beat.empty()) {
      cp.http().always("PUT", "/api/machines", c.beat[0]);
      s.beatOnce();
      s.beatOnce();  // a revoked syncer beats no more
    }
    EXPECT_EQ(revoked, c.revoked ? 1 : 0);
    EXPECT_EQ(beats().size(), c.beat.empty() ? 0u : c.revoked ? 1u : 2u);
    EXPECT_EQ(s.Identity().second, c.goodbyes && !c.revoked ? "box-1" : "");
    s.leaveAs("stop", "qv stop", 2s);
    s.leaveAs("stop", "again", 2s);
    auto said = goodbyes();
    ASSERT_EQ(said.size(), c.goodbyes);
    if (!said.empty()) {
      EXPECT_EQ(said[0].path, "/api/machines/" + account::MachineID() + "/goodbye");
      EXPECT_EQ(said[0].json(), json({{"reason", "stop"}, {"detail", "qv stop"}}));
    }
    EXPECT_EQ(cp.http().requests("DELETE", "/api/machines").size(), c.leaves);
    s.beatOnce();
    EXPECT_EQ(beats().size(), c.beat.empty() ? 0u : c.revoked ? 1u : 2u) << "stopped";
  }
}

TEST_F(Syncer, TheSlugOfAnotherSignInIsNotShown) {
  cp.http().always("PUT", "/api/machines", Answer::json(200, {{"slug", "box-1"}}));
  sync.Found("https://a.example");
  sync.beatOnce();
  EXPECT_EQ(sync.Identity(), std::make_pair(std::string("test-box"), std::string("box-1")));
  auto t = idp.issue("user-2", "bob@example.com", 3600);
  ASSERT_TRUE(base::write_file(
      authFile(),
      R"({"accessToken":")" + t.access + R"(","refreshToken":")" + t.refresh + R"(","expiresAt":)" +
          std::to_string(base::now_ms() + 3600000) + R"(,"subject":"user-2"})",
      0600));
  EXPECT_EQ(sync.Identity(), std::make_pair(std::string("test-box"), std::string()));
  // auth.json is read again at once after each change.
  signIn(3600000);
  EXPECT_EQ(sync.Identity().second, "box-1") << "the same account again";
  EXPECT_EQ(sync.Identity().second, "box-1") << "asked again";
  ASSERT_EQ(std::remove(authFile().c_str()), 0);
  EXPECT_EQ(sync.Identity().second, "") << "signed out";
  signIn(3600000);
  EXPECT_EQ(sync.Identity().second, "box-1") << "signed in again";
}

TEST_F(Syncer, BeatsOnlyAControlPlaneWhoseCertificateChecksOut) {
  // A beat that a revocation may answer goes only where it was meant to.
  qvtest::TestCA ca;
  qvtest::FakeControlPlane secure(&idp, ca.server());
  base::testing::ScopedEnv control("QUORVEL_CONTROL", secure.address());
  base::testing::ScopedEnv trust("QUORVEL_CA_FILE", std::nullopt);
  secure.http().always("PUT", "/api/machines", Answer::json(403, {{"error", "revoked"}}));
  int revoked = 0;
  sync.onRevoked = [&] { ++revoked; };
  sync.Found("https://a.example");
  sync.beatOnce();
  EXPECT_TRUE(secure.http().requests("PUT", "/api/machines").empty());
  EXPECT_EQ(revoked, 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("  could not list sessions at " + secure.address() + ": "))
      << lines.back();

  base::testing::ScopedEnv trusted("QUORVEL_CA_FILE", ca.ca_file());
  sync.beatOnce();
  EXPECT_EQ(secure.http().requests("PUT", "/api/machines").size(), 1u);
  EXPECT_EQ(revoked, 1);
}

TEST_F(Syncer, AResumeIsReportedUntilABeatCarriesIt) {
  cp.http().script("PUT", "/api/machines", {Answer::empty(503)});
  sync.Found("https://a.example");
  sync.Resumed(1000, 5000);
  sync.beatOnce();
  sync.beatOnce();
  sync.beatOnce();
  auto b = beats();
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].json()["resumedAfterSleep"], json({{"from", 1000}, {"to", 5000}}));
  EXPECT_EQ(b[1].json()["resumedAfterSleep"], json({{"from", 1000}, {"to", 5000}}))
      << "the failed beat reports it again";
  EXPECT_FALSE(b[2].json().contains("resumedAfterSleep"));
}

}  // namespace
}  // namespace qv::agent
