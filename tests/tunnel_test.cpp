// The share with a tunnel: a real `qv __agent --tunnel` with the fake
// cloudflared on its PATH, ended every way it can end.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/fs.h"
#include "base/http_probe.h"
#include "base/http_request.h"
#include "base/spawn.h"
#include "base/testing/marked.h"
#include "base/testing/testing.h"
#include "qv/proc/proc.h"
#include "tests/share_fixture.h"

namespace {

using namespace std::chrono_literals;
using base::testing::program;
using qv::testing::ShareProcess;

const std::string kToken = "tunnel-test-token";

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 30s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::string fakes() {
  return base::dirname(program("fakes/cloudflared"));
}
std::string path_with_fakes() {
  return "PATH=" + fakes() + ":" + std::getenv("PATH");
}

nlohmann::json tunnel_state(const ShareProcess& share) {
  auto r = base::http_request({.method = "GET",
                               .port = share.port,
                               .target = "/api/tunnel",
                               .headers = {{"x-quorvel-token", kToken}}});
  if (!r || r->status != 200) return {};
  return nlohmann::json::parse(r->body, nullptr, false);
}

// Every live process whose group is one of these, or whose parent is `parent`.
std::vector<int> left_behind(const std::vector<int>& groups, int parent) {
  std::vector<int> out;
  for (auto& e : std::filesystem::directory_iterator("/proc")) {
    int pid = std::atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    // A process can end while its stat is read; that read then fails.
    std::string text = base::read_file(e.path() / "stat").value_or("");
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3 ||
        state == 'Z')
      continue;
    if (ppid == parent || std::find(groups.begin(), groups.end(), pgrp) != groups.end())
      out.push_back(pid);
  }
  return out;
}

// "<pid> <port> <url>" lines the fake appends for each start.
std::vector<std::tuple<int, int, std::string>> fake_starts(const std::string& file) {
  std::vector<std::tuple<int, int, std::string>> out;
  std::ifstream f(file);
  int pid, port;
  std::string url;
  while (f >> pid >> port >> url) out.emplace_back(pid, port, url);
  return out;
}

// The tunnel port the share keeps in its record; 0 when it keeps none.
int recordedTunnelPort(const ShareProcess& share) {
  auto text =
      base::read_file(base::join(share.data, "agents/" + std::to_string(share.port) + ".json"));
  auto j = nlohmann::json::parse(text.value_or(""), nullptr, false);
  return j.is_object() ? j.value("tunnelPort", 0) : 0;
}

struct TunnelShare {
  base::testing::TempDir scratch;
  std::string starts = scratch / "starts";
  std::unique_ptr<ShareProcess> share;

  explicit TunnelShare(const std::string& mode, std::vector<std::string> args = {"--tunnel"},
                       std::vector<std::string> env = {}) {
    std::vector<std::string> a = {"--port", "0", "--mux", "tmux", "--token", kToken};
    a.insert(a.end(), args.begin(), args.end());
    std::vector<std::string> e = {path_with_fakes(), "FAKE_CLOUDFLARED=" + mode,
                                  "FAKE_CLOUDFLARED_PORTS=" + starts};
    e.insert(e.end(), env.begin(), env.end());
    share = std::make_unique<ShareProcess>(a, e);
  }
  std::string log() const { return share->log(); }
  // The tunnel once it is up.
  nlohmann::json up() {
    nlohmann::json t;
    eventually([&] {
      t = tunnel_state(*share);
      return t.is_object() && t.value("state", "") == "up";
    });
    return t;
  }
};

TEST(ShareTunnel, FindsTheAddressAfterTheBannerAndServesItsState) {
  TunnelShare s("serve");
  ASSERT_GT(s.share->port, 0);
  auto t = s.up();
  ASSERT_EQ(t.value("state", ""), "up") << t.dump() << s.log();
  auto started = fake_starts(s.starts);
  ASSERT_EQ(started.size(), 1u);
  auto [pid, _, url] = started[0];
  EXPECT_EQ(t["url"], url);
  EXPECT_EQ(t["pid"], pid);
  EXPECT_EQ(::getpgid(pid), pid) << "the tunnel child leads its own group";
  // The child was asked to carry the share's tunnel port, which its record
  // keeps, not its web port.
  int tunnelPort = recordedTunnelPort(*s.share);
  ASSERT_GT(tunnelPort, 0);
  EXPECT_NE(tunnelPort, s.share->port);
  auto cmdline = base::read_file("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
  EXPECT_NE(cmdline.find(std::string("tunnel\0--url\0http://127.0.0.1:", 30) +
                         std::to_string(tunnelPort)),
            std::string::npos);
  // The tunnel starts after the record and the banner; its output reaches the share's log.
  std::string log = s.log();
  auto banner = log.find("  auth        shared token\n");
  auto quick = log.find("Your quick Tunnel has been created!");
  ASSERT_NE(banner, std::string::npos) << log;
  ASSERT_NE(quick, std::string::npos) << log;
  EXPECT_LT(banner, quick);
  EXPECT_TRUE(
      base::exists(s.share->home / ("agents/" + std::to_string(s.share->port) + ".tunnel.log")));
  // Browsers on the tunnel's address may change state.
  auto r = base::http_request({.method = "DELETE",
                               .port = s.share->port,
                               .target = "/api/clients/abc",
                               .headers = {{"x-quorvel-token", kToken}, {"origin", url}}});
  ASSERT_TRUE(r);
  EXPECT_NE(r->status, 403) << r->body;
  auto other = base::http_request(
      {.method = "DELETE",
       .port = s.share->port,
       .target = "/api/clients/abc",
       .headers = {{"x-quorvel-token", kToken}, {"origin", "https://evil.example"}}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 403);
}

TEST(ShareTunnel, EveryEndingLeavesNoChildBehind) {
  struct {
    const char* name;
    int signal;  // 0: kill the terminal server instead
  } cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"ttyd killed", 0}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TunnelShare s("serve");
    ASSERT_GT(s.share->port, 0);
    ASSERT_EQ(s.up().value("state", ""), "up") << s.log();
    auto [tunnel_pid, _, url] = fake_starts(s.starts).at(0);
    int share_pid = s.share->pid, ttyd_pid = s.share->ttyd_pid;
    ASSERT_TRUE(qv::proc::Alive(ttyd_pid));
    if (c.signal)
      ::kill(share_pid, c.signal);
    else
      ::kill(ttyd_pid, SIGKILL);
    EXPECT_EQ(base::wait_child(share_pid), 0);
    s.share->pid = 0;
    EXPECT_FALSE(qv::proc::Alive(tunnel_pid));
    EXPECT_FALSE(qv::proc::Alive(ttyd_pid));
    EXPECT_TRUE(eventually(
        [&] {
          return left_behind({ttyd_pid, tunnel_pid, share_pid}, share_pid).empty();
        },
        10s))
        << "left in the share's groups: "
        << left_behind({ttyd_pid, tunnel_pid, share_pid}, share_pid).size();
    int port = s.share->port;
    EXPECT_FALSE(base::exists(s.share->home / ("agents/" + std::to_string(port) + ".json")));
    EXPECT_FALSE(base::exists(s.share->home / ("agents/" + std::to_string(port) + ".tunnel.log")));
    if (!c.signal) {
      EXPECT_NE(s.log().find("ttyd exited (-1)\n"), std::string::npos) << s.log();
    }
    EXPECT_EQ(s.log().find("restarting"), std::string::npos)
        << "no restart while ending: " << s.log();
  }
}

TEST(ShareTunnel, RestartsADeadChildAndFindsItsNewAddress) {
  TunnelShare s("serve");
  ASSERT_EQ(s.up().value("state", ""), "up") << s.log();
  auto [first_pid, _, first_url] = fake_starts(s.starts).at(0);
  ::kill(first_pid, SIGKILL);
  ASSERT_TRUE(eventually([&] { return fake_starts(s.starts).size() == 2; })) << s.log();
  auto [second_pid, port2, second_url] = fake_starts(s.starts).at(1);
  nlohmann::json t;
  ASSERT_TRUE(eventually([&] {
    t = tunnel_state(*s.share);
    return t.value("url", "") == second_url;
  })) << t.dump()
      << s.log();
  EXPECT_EQ(t["state"], "up");
  EXPECT_EQ(t["pid"], second_pid);
  std::string log;
  EXPECT_TRUE(eventually([&] {
    log = s.log();
    return log.find("  cloudflared restarted (pid " + std::to_string(second_pid) + ")\n") !=
           std::string::npos;
  }));
  EXPECT_NE(log.find("  cloudflared (pid " + std::to_string(first_pid) +
                     ") exited: signal: Killed -- tunnel down after "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("  starting cloudflared in 1s (attempt 1)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  cloudflared restarted (pid " + std::to_string(second_pid) + ")\n"),
            std::string::npos)
      << log;
}

TEST(ShareTunnel, AChildThatKeepsDyingIsRestartedWithTheBackOff) {
  TunnelShare s("die");
  ASSERT_GT(s.share->port, 0);
  ASSERT_TRUE(eventually([&] { return s.log().find("(attempt 3)") != std::string::npos; }))
      << s.log();
  std::string log = s.log();
  size_t at = 0;
  for (std::string line :
       {"  starting cloudflared in 1s (attempt 1)\n", "  cloudflared restarted (pid ",
        // How long it was up is a second or two on a slow machine.
        ") exited: exit status 1 -- tunnel down after ",
        "  starting cloudflared in 2s (attempt 2)\n", "  cloudflared restarted (pid ",
        "  starting cloudflared in 5s (attempt 3)\n"}) {
    size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in " << log;
    at = found + line.size();
  }
  auto t = tunnel_state(*s.share);
  EXPECT_EQ(t["state"], "down") << t.dump();
  EXPECT_GT(t.value("downSince", int64_t{0}), 0);
}

TEST(ShareTunnel, AChildThatNeverPrintsStaysConnecting) {
  TunnelShare s("silent");
  ASSERT_GT(s.share->port, 0);
  nlohmann::json t;
  ASSERT_TRUE(eventually([&] {
    t = tunnel_state(*s.share);
    return t.is_object() && t.contains("pid");
  }));
  EXPECT_EQ(t["state"], "connecting") << t.dump();
  EXPECT_FALSE(t.contains("url"));
  int pid = t["pid"];
  EXPECT_EQ(s.share->stop(), 0);
  EXPECT_FALSE(qv::proc::Alive(pid));
}

TEST(ShareTunnel, WithoutAVerifiedCloudflaredItServesLocally) {
  // No cloudflared on the path and no digest: nothing fetched, nothing run.
  base::testing::TempDir nothing;
  ShareProcess share(
      {"--port", "0", "--mux", "tmux", "--token", kToken, "--tunnel"},
      {"QUORVEL_CLOUDFLARED_BASE=http://127.0.0.1:1", "QUORVEL_CLOUDFLARED_SHA256="});
  ASSERT_GT(share.port, 0);
  ASSERT_TRUE(eventually([&] {
    return share.log().find(
               "  no tunnel -- serving locally only for now; trying again shortly\n") !=
           std::string::npos;
  })) << share.log();
  EXPECT_NE(share.log().find("no checksum is known to fetch it safely"), std::string::npos);
  EXPECT_EQ(share.log().find("fetching cloudflared"), std::string::npos);
  EXPECT_TRUE(eventually([&] {
    return share.log().find("  starting cloudflared in 1s (attempt 1)\n") != std::string::npos;
  })) << share.log();
  EXPECT_EQ(tunnel_state(share)["state"], "down");
  EXPECT_EQ(base::http_get_status("127.0.0.1", share.port, "/api/version",
                                  {{"x-quorvel-token", kToken}}, 5s),
            200);
  EXPECT_FALSE(base::exists(share.home / "bin"));
}

TEST(ShareTunnel, WithoutATunnelThereIsNoKeeper) {
  ShareProcess share({"--port", "0", "--mux", "tmux", "--token", kToken}, {path_with_fakes()});
  ASSERT_GT(share.port, 0);
  EXPECT_EQ(tunnel_state(share).dump(), R"({"state":"off"})");
  EXPECT_EQ(share.log().find("cloudflared"), std::string::npos);
}

TEST(ShareTunnel, TheRelayRouteRunsThisProgramAsTheChild) {
  base::testing::TempDir scratch;
  // The share's own program carries the relay child; here the relay refuses
  // it, so the child exits and the keeper goes on with its back-off.
  ShareProcess share({"--port", "0", "--mux", "tmux", "--token", kToken, "--tunnel"},
                     {path_with_fakes()});
  ASSERT_GT(share.port, 0);
  share.stop();
  ASSERT_TRUE(base::write_file(share.home / "route.json", "{\"mode\": \"relay\"}\n", 0600));
  ASSERT_TRUE(base::write_file(share.home / "relay.json",
                               R"({"server": "http://127.0.0.1:1", "token": "t"})", 0600));
  std::vector<std::string> env = {path_with_fakes(), "QUORVEL_HOME=" + share.home.path()};
  ShareProcess relay(
      {"--port", "0", "--mux", "tmux", "--token", kToken, "--tunnel", "--session", "r"}, env);
  ASSERT_GT(relay.port, 0);
  ASSERT_TRUE(eventually([&] {
    return relay.log().find("relay: could not reach the relay at http://127.0.0.1:1: ") !=
           std::string::npos;
  })) << relay.log();
  ASSERT_TRUE(eventually([&] { return relay.log().find("(attempt 1)") != std::string::npos; }))
      << relay.log();
  EXPECT_EQ(relay.log().find("Your quick Tunnel"), std::string::npos);
}

TEST(ShareTunnel, AdoptsATunnelLeftRunningByTheShareBefore) {
  TunnelShare s("serve");
  ASSERT_EQ(s.up().value("state", ""), "up") << s.log();
  auto [pid, _, url] = fake_starts(s.starts).at(0);
  int port = s.share->port;
  int tunnelPort = recordedTunnelPort(*s.share);
  ASSERT_GT(tunnelPort, 0);
  // The old share goes without ending its tunnel (as after a handover).
  ::kill(s.share->pid, SIGKILL);
  base::wait_child(s.share->pid);
  s.share->pid = 0;
  ASSERT_TRUE(qv::proc::Alive(pid));

  ShareProcess next({"--port", std::to_string(port), "--mux", "tmux", "--token", kToken,
                     "--adopt-tunnel", std::to_string(pid), "--tunnel-url", url, "--tunnel-port",
                     std::to_string(tunnelPort), "--takeover", "--session", "next"},
                    {path_with_fakes(), "QUORVEL_HOME=" + s.share->home.path()});
  ASSERT_EQ(next.port, port);
  EXPECT_EQ(recordedTunnelPort(next), tunnelPort) << "the adopted child finds the share again";
  // Adopted just after the banner.
  nlohmann::json t;
  EXPECT_TRUE(eventually([&] {
    t = tunnel_state(next);
    return t.is_object() && t.value("state", "") == "up";
  })) << t.dump()
      << next.log();
  EXPECT_EQ(t["url"], url);
  EXPECT_EQ(t["pid"], pid);
  ASSERT_TRUE(eventually([&] {
    return next.log().find("  tunnel " + url + " (taken over: cloudflared pid " +
                           std::to_string(pid) + ")\n") != std::string::npos;
  })) << next.log();
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(next.log().find("Your quick Tunnel"), std::string::npos)
      << "old output is not copied again";
  EXPECT_EQ(next.stop(), 0);
  EXPECT_TRUE(eventually([&] { return !qv::proc::Alive(pid); }, 10s))
      << "ended with the share that adopted it";
  base::testing::signal_marked(pid, SIGKILL, "FAKE_CLOUDFLARED_PORTS=" + s.starts);
}

}  // namespace
