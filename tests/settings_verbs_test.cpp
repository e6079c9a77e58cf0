// `qv set` and `qv status` as the real program against a real share, stand-ins
// for shares that refuse or report a stopped multiplexer, and a relay on
// loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/http_request.h"
#include "base/regex_instances.h"
#include "base/run.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "tests/fakes/fake_relay.h"
#include "tests/fakes/recording_share.h"
#include "tests/share_fixture.h"

namespace {

using base::testing::eventually;
using base::testing::program;
using base::testing::TempDir;
using namespace std::chrono_literals;

const std::string kToken = "settings-verbs-token";
const std::string B8 = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
const std::string kNoLimitOrFigures = "  terminals    ";

struct Home {
  TempDir dir, user, tmux;
  base::RunResult qv(std::vector<std::string> args, std::string input = "") {
    std::vector<std::string> argv = {program("qv")};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = base::run({.argv = argv,
                        .timeout = 60s,
                        .input = input,
                        .env_set = {"QUORVEL_HOME=" + dir.path(), "HOME=" + user.path(),
                                    "TMUX_TMPDIR=" + tmux.path()},
                        .env_unset = {"TMUX", "TMUX_PANE", "QUORVEL_TOKEN", "QV_RELAY_TOKEN"}});
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : base::RunResult{};
  }
  std::string file(const std::string& name) const {
    return base::read_file(dir / name).value_or("<none>");
  }
  // agent.json naming a share on this port, run by `pid`.
  void record(int pid, int port) const {
    nlohmann::json rec = {{"pid", pid}, {"port", port}, {"token", kToken}};
    EXPECT_TRUE(base::write_file(dir / "agent.json", rec.dump(), 0600));
  }
};

std::string fakeCloudflaredPath() {
  return "PATH=" + base::dirname(program("fakes/cloudflared")) + ":" + std::getenv("PATH");
}

// A stand-in share: it answers /api/version (so that verbs find it running)
// and whatever else the test adds.
struct StandIn {
  qvtest::RecordingShare share;
  explicit StandIn(const Home& h) {
    share.on("GET", "/api/version", {200, R"({"version":"dev"})"});
    h.record(::getpid(), share.port());
  }
};

// The multiplexer line of `qv status`, or "" when it has none.
std::string muxLine(const std::string& out) {
  auto at = out.find("  multiplexer ");
  return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at + 1);
}

TEST(SetVerbShare, ARunningShareTakesTheRelay) {
  qvtest::FakeRelay relay({});
  Home h;
  qv::testing::ShareProcess share({"--port", "0", "--mux", "tmux", "--tunnel"},
                                  {fakeCloudflaredPath(), "FAKE_CLOUDFLARED=serve",
                                   "QUORVEL_TOKEN=" + kToken, "QUORVEL_HOME=" + h.dir.path()});
  ASSERT_GT(share.port, 0) << share.log();
  h.record(share.pid, share.port);

  // One half: the share cannot take it, so the verb keeps it for later.
  auto r = h.qv({"set", "relay-url", relay.server()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "  relay-url = " + relay.server() +
                       "\n  still a Cloudflare quick tunnel until relay-token is set\n");
  auto half = h.file("relay.json");
  ASSERT_NE(half, "<none>");

  // Both halves: the share takes them; the verb writes nothing itself.
  r = h.qv({"set", "relay-token", "-"}, "relay-token\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "  relay-token = " + B8 + "oken\n  this machine is reached through " +
                       relay.server() + " now; the share reconnects in a moment\n");
  EXPECT_TRUE(eventually([&] {
    auto t = base::http_request({.method = "GET",
                                 .port = share.port,
                                 .target = "/api/tunnel",
                                 .headers = {{"x-quorvel-token", kToken}},
                                 .limit = 10s});
    return t &&
           nlohmann::json::parse(t->body, nullptr, false).value("url", "") == relay.publicURL();
  })) << share.log();
  EXPECT_GT(relay.handshakes(), 0);
  auto listing = h.qv({"set"});
  EXPECT_NE(listing.out.find("your relay, " + relay.server()), std::string::npos) << listing.out;
}

// Whether the share takes the relay decides who writes it: the share, or the
// verb itself when the share refuses.
TEST(SetVerbShare, WhoWritesTheRelay) {
  qvtest::FakeRelay relay({});
  const std::string half = nlohmann::json{{"server", relay.server()}, {"token", ""}}.dump();
  const struct {
    const char* name;
    int status;
    std::string out, relayAfter, routeAfter;
  } cases[] = {
      {"taken", 200,
       "  relay-token = " + B8 + "oken\n  this machine is reached through " + relay.server() +
           " now; the share reconnects in a moment\n",
       half, "<none>"},
      {"refused", 400,
       "  relay-token = " + B8 +
           "oken\n  the relay answered; it is used from the next start (qv restart)\n",
       nlohmann::json{{"server", relay.server()}, {"token", "relay-token"}}.dump(),
       "{\"mode\":\"relay\"}\n"},
  };
  for (auto& c : cases) {
    Home h;
    StandIn s(h);
    s.share.on("PUT", "/api/relay", {c.status, c.status == 200 ? "{}" : R"({"error":"no"})"});
    ASSERT_TRUE(base::write_file(h.dir / "relay.json", half, 0600));
    auto r = h.qv({"set", "relay-token", "-"}, "relay-token");
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    auto put = s.share.requests();
    ASSERT_FALSE(put.empty());
    EXPECT_EQ(put.back().method + " " + put.back().path, "PUT /api/relay") << c.name;
    EXPECT_EQ(nlohmann::json::parse(put.back().body, nullptr, false),
              (nlohmann::json{{"server", relay.server()}, {"token", "relay-token"}}))
        << c.name;
    EXPECT_EQ(nlohmann::json::parse(h.file("relay.json"), nullptr, false),
              nlohmann::json::parse(c.relayAfter))
        << c.name;
    EXPECT_EQ(h.file("route.json"), c.routeAfter) << c.name;
  }
}

TEST(SetVerbShare, TheRelayCheck) {
  qvtest::FakeRelay relay({});
  Home h;
  auto r = h.qv({"set", "relay-url", relay.server()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = h.qv({"set", "relay-token", "-"}, "relay-token");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(
      r.out.ends_with("  the relay answered; it is used from the next start (qv restart)\n"))
      << r.out;

  // A port where nothing listens: saved all the same, and said so.
  int closed = base::testing::unused_port();
  ASSERT_GT(closed, 0);
  r = h.qv({"set", "relay-url", "http://127.0.0.1:" + std::to_string(closed)});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  saved, but the relay did not answer: "), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("  it will be used from the next start (qv restart)\n")) << r.out;
  EXPECT_EQ(nlohmann::json::parse(h.file("relay.json"), nullptr, false).value("server", ""),
            "http://127.0.0.1:" + std::to_string(closed));
}

TEST(StatusVerb, WithoutAShareAndWithOne) {
  Home h;
  auto alone = h.qv({"status"});
  EXPECT_EQ(alone.exit_code, 0) << alone.err;
  EXPECT_TRUE(
      alone.out.starts_with("  share        not sharing (qv starts it)\n" + kNoLimitOrFigures))
      << alone.out;
  EXPECT_EQ(muxLine(alone.out), "  multiplexer  not sharing\n");
  EXPECT_NE(alone.out.find("  uploads      0 B in 0 files \u00b7 "), std::string::npos)
      << alone.out;
  EXPECT_TRUE(alone.out.ends_with(" \u00b7 kept until removed\n")) << alone.out;
  // The machine's figures move between two runs; the lines stay the same.
  auto steady = [](const std::string& out) {
    return std::regex_replace(out, std::regex("[0-9.]+"), "N");
  };
  EXPECT_EQ(steady(h.qv({"status", "--exact"}).out), steady(alone.out));

  ASSERT_TRUE(base::make_dirs(h.dir / "uploads/2026-12-01", 0700));
  ASSERT_TRUE(base::write_file(h.dir / "uploads/2026-12-01/a.txt", std::string(1500, 'a'), 0600));
  ASSERT_EQ(h.qv({"set", "uploads-keep", "1"}).exit_code, 0);
  auto counted = h.qv({"status"});
  EXPECT_NE(counted.out.find("  uploads      1.5 KB in 1 file \u00b7 "), std::string::npos)
      << counted.out;
  EXPECT_TRUE(counted.out.ends_with(" \u00b7 kept 1 day\n")) << counted.out;

  // A share without a tunnel, with telemetry off: its checks of the machine
  // and the multiplexer stay here and run all the same, from its start.
  qv::testing::ShareProcess share(
      {"--port", "0", "--mux", "tmux", "--session", "work"},
      {"QUORVEL_TOKEN=" + kToken, "QUORVEL_HOME=" + h.dir.path(), "QUORVEL_TELEMETRY=off"});
  ASSERT_GT(share.port, 0) << share.log();
  nlohmann::json rec = {
      {"pid", share.pid}, {"port", share.port}, {"token", kToken}, {"session", "work"}};
  ASSERT_TRUE(base::write_file(h.dir / "agent.json", rec.dump(), 0600));
  nlohmann::json health;
  EXPECT_TRUE(eventually([&] {
    auto r = base::http_request(
        {.port = share.port, .target = "/api/health", .headers = {{"x-quorvel-token", kToken}}});
    health = r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
    return health.is_object() && health.value("at", 0LL) > 0;
  })) << health;
  EXPECT_EQ(health.value("mux", ""), "ok") << health;
  auto status = h.qv({"status"});
  EXPECT_TRUE(status.out.starts_with("  share        session work on port " +
                                     std::to_string(share.port) +
                                     " \u00b7 this machine only (--no-tunnel)\n"))
      << status.out;
  EXPECT_EQ(muxLine(status.out), "  multiplexer  answering  ok\n") << share.log();

  // qv set and qv route tell how the machine is reached now: by nothing
  // beyond it.
  const std::string way =
      "no tunnel: the running share serves this machine only (a start with a tunnel goes through "
      "a Cloudflare quick tunnel)\n";
  auto set = h.qv({"set"});
  EXPECT_TRUE(set.out.ends_with("  via          " + way)) << set.out;
  auto route = h.qv({"route"});
  const std::string via = route.out.substr(0, route.out.find('\n') + 1);
  EXPECT_TRUE(via.find("via") != std::string::npos && via.ends_with("      " + way)) << route.out;
}

TEST(StatusVerb, WhatAShareReportsOfItsMultiplexer) {
  const struct {
    const char* name;
    std::string health;
    std::string line;
  } cases[] = {
      {"stopped answering", R"({"at":1765000000000,"mux":"gone"})",
       "  multiplexer  stopped answering  critical\n"},
      {"not looked yet", R"({"at":0,"mux":"ok"})", "  multiplexer  not checked yet\n"},
      {"not JSON", "<html>", "  multiplexer  unknown: no health answer from the share\n"},
      {"outside text blanked", R"({"at":1,"mux":"new\u001b]0;title\u0007"})",
       "  multiplexer  new]0;title\n"},
  };
  for (auto& c : cases) {
    Home h;
    StandIn s(h);
    s.share.on("GET", "/api/health", {200, c.health});
    auto r = h.qv({"status"});
    EXPECT_EQ(r.exit_code, 0) << c.name;
    EXPECT_EQ(muxLine(r.out), c.line) << c.name << "\n" << r.out;
  }
  // A health route that fails: said so.
  Home h;
  StandIn s(h);
  s.share.on("GET", "/api/health", {500, R"({"error":"x"})"});
  EXPECT_EQ(muxLine(h.qv({"status"}).out),
            "  multiplexer  unknown: no health answer from the share\n");
}

}  // namespace
