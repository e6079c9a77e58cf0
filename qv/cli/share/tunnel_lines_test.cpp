#include "qv/cli/share/tunnel_lines.h"

#include <gtest/gtest.h>

#include <ctime>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/cli/out.h"
#include "qv/state/state.h"
#include "tests/fakes/fake_http.h"

namespace {

using base::testing::TempDir;
using nlohmann::json;
using namespace qv::cli;

TEST(UnwellLine, FirstThatApplies) {
  const std::string red = kColours.red, yellow = kColours.yellow, reset = kColours.reset;
  const std::string gone = red +
                           "the multiplexer stopped answering \u2014 the sessions are gone, and a "
                           "new one starts on the next `qv`" +
                           reset;
  const std::string nearlyOut = red +
                                "this machine is nearly out of memory (2% free) \u2014 sessions "
                                "can be killed without warning" +
                                reset;
  const std::string low = yellow + "this machine is low on memory (2% free)" + reset;
  struct Case {
    const char* name;
    json health;
    std::string want;
  } cases[] = {
      {"no answer", json::object(), ""},
      {"not an object", json::array(), ""},
      {"at 0 hides even a gone multiplexer", {{"at", 0}, {"mux", "gone"}}, ""},
      {"fine", {{"at", 5}, {"level", "ok"}, {"memory", {{"level", "ok"}}}}, ""},
      {"gone first",
       {{"at", 5}, {"mux", "gone"}, {"memory", {{"level", "critical"}}}, {"note", "2% free"}},
       gone},
      {"memory critical",
       {{"at", 5}, {"memory", {{"level", "critical"}}}, {"note", "2% free"}},
       nearlyOut},
      {"terminals critical before a memory warning",
       {{"at", 5},
        {"memory", {{"level", "warn"}}},
        {"ptys", {{"level", "critical"}, {"full", true}}},
        {"note", "2% free"}},
       red +
           "this machine is out of terminals (no free pty: terminals cannot open) \u2014 new "
           "windows and "
           "connections fail until some close" +
           reset},
      {"memory warning", {{"at", 5}, {"memory", {{"level", "warn"}}}, {"note", "2% free"}}, low},
      {"terminals warning",
       {{"at", 5}, {"ptys", {{"level", "warn"}, {"used", 90}, {"max", 100}, {"approx", true}}}},
       yellow + "this machine is running low on terminals (~90 of 100 ptys in use)" + reset},
      {"overall critical", {{"at", 5}, {"level", "critical"}, {"note", "2% free"}}, nearlyOut},
      {"overall warning", {{"at", 5}, {"level", "warn"}, {"note", "2% free"}}, low},
      {"odd types are no level",
       {{"at", 5}, {"memory", {{"level", 3}}}, {"ptys", "x"}, {"level", json()}},
       ""},
  };
  for (auto& c : cases) {
    EXPECT_EQ(unwellLine(c.health, kColours), c.want) << c.name;
    // Without colour, the same words alone.
    std::string words = c.want;
    for (const std::string& code : {red, yellow, reset})
      for (size_t p; (p = words.find(code)) != std::string::npos;) words.erase(p, code.size());
    EXPECT_EQ(unwellLine(c.health, kNoColours), words) << c.name;
  }
}

TEST(LostInLog, TheAddressAfterTheLastGivingUp) {
  TempDir dir;
  const std::string url = "https://a.trycloudflare.com";
  struct Case {
    const char* log;
    bool lost;
  } cases[] = {
      {"https://a.trycloudflare.com\n", false},
      {"https://a.trycloudflare.com\n  no tunnel, serving locally only\n", true},
      {"  no tunnel, serving locally only\nhttps://a.trycloudflare.com\n", false},
      {"  no tunnel, serving locally only\n", true},
      {"", false},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(base::write_file(dir / "agent.log", c.log, 0644));
    EXPECT_EQ(lostInLog(dir / "agent.log", url), c.lost) << c.log;
  }
  EXPECT_FALSE(lostInLog(dir / "missing.log", url));
}

TEST(TunnelUnavailable, OnlyWhenTheRouteNeedsACloudflaredThatCannotBeHad) {
  TempDir home, emptyPath;
  base::testing::ScopedEnv h("QUORVEL_HOME", home.path());
  base::testing::ScopedEnv path("PATH", emptyPath.path());
  base::testing::ScopedEnv digest("QUORVEL_CLOUDFLARED_SHA256", std::nullopt);
  const std::string why =
      "cloudflared is not installed, and no checksum is known to fetch it safely";
  struct Case {
    const char* name;
    const char* route;  // route.json, or nullptr for none
    std::string want;
  } cases[] = {
      {"the default route", nullptr, why},
      {"cloudflare chosen", R"({"mode":"cloudflare"})", why},
      {"tailscale runs qv itself", R"({"mode":"tailscale"})", ""},
      {"a relay without its settings falls back to cloudflare", R"({"mode":"relay"})", why},
  };
  for (auto& c : cases) {
    std::remove((home / "route.json").c_str());
    if (c.route) {
      ASSERT_TRUE(base::write_file(home / "route.json", c.route, 0600));
    }
    EXPECT_EQ(tunnelUnavailable(), c.want) << c.name;
  }
  // How to have one names the setting and the file its digest is of.
  auto lines = tunnelSetupLines();
  std::string all;
  for (auto& l : lines) all += l + "\n";
  EXPECT_NE(all.find("QUORVEL_CLOUDFLARED_SHA256"), std::string::npos) << all;
  EXPECT_NE(all.find("cloudflared-linux-"), std::string::npos) << all;
  EXPECT_EQ(all.find('\033'), std::string::npos) << all;
}

}  // namespace

TEST(SignedOutNotice, ShownOnceWithTheLocalTime) {
  TempDir home;
  base::testing::ScopedEnv h("QUORVEL_HOME", home.path());
  base::testing::ScopedEnv tz("TZ", "UTC");
  base::testing::ScopedEnv noColour("NO_COLOR", "1");
  ::tzset();
  EXPECT_EQ(signedOutNotice(), "");
  ASSERT_TRUE(base::write_file(home / "signed-out", "2026-03-05T14:07:09Z\n", 0644));
  EXPECT_EQ(signedOutNotice(),
            "\n  this machine was taken off the account (5 Mar 14:07)\n  The share stopped and qv "
            "signed out. Your sessions are still here.\n  qv login to put it back on the "
            "account.\n\n");
  EXPECT_FALSE(base::exists(home / "signed-out"));
  EXPECT_EQ(signedOutNotice(), "");
}

namespace {

// liveTunnel over a share's /api/tunnel answers: the warning, and whether
// agent.json changes. It changes only while it still names the same share.
TEST(LiveTunnel, KeepsTheRecordCurrentAndNeverWritesOverASuccessor) {
  TempDir dir;
  base::testing::ScopedEnv home("QUORVEL_HOME", dir / "home");
  qvtest::FakeHttpServer fake([](const qvtest::Recorded&) { return qvtest::Answer::empty(404); });
  const std::string url = "https://a.trycloudflare.com", next = "https://b.trycloudflare.com";
  struct Case {
    const char* name;
    json answer;
    int recordedPid;  // the pid agent.json names when liveTunnel runs
    std::string warning;
    std::string urlAfter;
    int tunnelPidAfter;
  } cases[] = {
      {"off", {{"state", "off"}}, 10, "", url, 20},
      {"up as recorded", {{"state", "up"}, {"url", url}, {"pid", 20}}, 10, "", url, 20},
      {"up at a new address", {{"state", "up"}, {"url", next}, {"pid", 21}}, 10, "", next, 21},
      {"up, but a successor's record",
       {{"state", "up"}, {"url", next}, {"pid", 21}},
       11,
       "",
       url,
       20},
      {"unreachable",
       {{"state", "unreachable"}, {"url", url}},
       10,
       "tunnel unreachable -- " + url + " does not answer from outside; qv restart for a new one",
       url,
       20},
      {"connecting", {{"state", "connecting"}}, 10, "tunnel down -- reconnecting", url, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv::state::Agent share;
    share.pid = 10;
    share.port = fake.port();
    share.token = "t";
    share.url = url;
    share.link = "https://link.example/x";
    share.tunnelPid = 20;
    qv::state::Agent recorded = share;
    recorded.pid = c.recordedPid;
    ASSERT_TRUE(qv::state::Write(recorded));
    std::string before = base::read_file(qv::state::Path()).value_or("");
    fake.script("GET", "/api/tunnel", {qvtest::Answer::json(200, c.answer)});
    EXPECT_EQ(liveTunnel(share), c.warning);
    auto after = qv::state::Read();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->url, c.urlAfter);
    EXPECT_EQ(after->tunnelPid, c.tunnelPidAfter);
    EXPECT_EQ(after->pid, c.recordedPid);
    EXPECT_EQ(after->link, "https://link.example/x");
    if (c.urlAfter == url && c.tunnelPidAfter == 20) {
      EXPECT_EQ(base::read_file(qv::state::Path()).value_or(""), before) << "not written";
    }
  }
}

}  // namespace
