// A share reached through the fake relay: the share's tunnel keeper starts
// `qv __relay`, which links to the relay; clients on the relay's public TLS
// port reach the share's token, its terminal socket with a real tmux session,
// its files, in parallel and in bulk; a dropped link ends the child, and the
// keeper starts another.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/fs.h"
#include "base/http/http_client.h"
#include "base/http_request.h"
#include "base/random.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/fake_relay.h"
#include "tests/fakes/identity_provider.h"
#include "tests/fakes/test_ca.h"
#include "tests/share_fixture.h"
#include "tests/ws_terminal.h"

namespace {

using base::testing::eventually;
using namespace std::chrono_literals;

const std::string kToken = "reach-test-token";
using Headers = std::vector<std::pair<std::string, std::string>>;

nlohmann::json tunnelOf(int port) {
  auto r = base::http_request(
      {.port = port, .target = "/api/tunnel", .headers = {{"x-quorvel-token", kToken}}});
  if (!r || r->status != 200) return {};
  return nlohmann::json::parse(r->body, nullptr, false);
}

struct RelayedShare {
  qvtest::TestCA ca;
  qvtest::FakeRelay relay{{.publicTls = ca.server()}};
  base::testing::TempDir data, dist;
  std::string big;
  std::unique_ptr<qv::testing::ShareProcess> share;

  RelayedShare() {
    EXPECT_TRUE(base::write_file(
        data / "relay.json",
        nlohmann::json{{"server", relay.server()}, {"token", "relay-token"}}.dump(), 0600));
    std::filesystem::copy(base::testing::source_dir() + "/tests/fixtures/pack/dist", dist.path(),
                          std::filesystem::copy_options::recursive);
    big = base::random_bytes(50 * 1024 * 1024);
    EXPECT_TRUE(base::write_file(dist / "assets/big.bin", big, 0644));
    share = std::make_unique<qv::testing::ShareProcess>(
        std::vector<std::string>{"--port", "0", "--mux", "tmux", "--session", "work", "--tunnel"},
        std::vector<std::string>{"QUORVEL_HOME=" + data.path(), "QUORVEL_TOKEN=" + kToken,
                                 "QUORVEL_DIST=" + dist.path()});
  }
  // The tunnel's state once it is up with a child other than `not_pid`.
  nlohmann::json up(int not_pid = 0) {
    nlohmann::json t;
    eventually([&] {
      t = tunnelOf(share->port);
      return t.is_object() && t.value("state", "") == "up" && t.value("pid", 0) != not_pid;
    });
    return t;
  }
  std::string tunnelLog() const {
    return base::read_file(data / ("agents/" + std::to_string(share->port) + ".tunnel.log"))
        .value_or("");
  }
  base::Result<base::http::Response> get(const std::string& path) {
    return base::http::fetch({.url = relay.publicURL() + path,
                              .headers = {{"x-quorvel-token", kToken}},
                              .timeout = 60s,
                              .ca_file = ca.ca_file()});
  }
};

// One request through the relay's public side, or straight to the share's
// own port on the loopback; its status and body.
struct Via {
  const char* name;
  bool relayed;
};
std::pair<int, std::string> ask(RelayedShare& s, bool relayed, const std::string& method,
                                const std::string& target, const Headers& headers,
                                const std::string& body = "") {
  if (relayed) {
    auto r = base::http::fetch({.method = method,
                                .url = s.relay.publicURL() + target,
                                .headers = headers,
                                .body = body,
                                .timeout = 20s,
                                .follow_redirects = false,
                                .ca_file = s.ca.ca_file()});
    if (!r) return {0, r.error().text()};
    return {r->status, r->body};
  }
  auto r = base::http_request({.method = method,
                               .port = s.share->port,
                               .target = target,
                               .headers = headers,
                               .body = body,
                               .limit = 20s});
  if (!r) return {0, r.error().text()};
  return {r->status, r->body};
}

TEST(Reach, ThroughTheRelayToTheShareAndBackAfterADrop) {
  RelayedShare s;
  ASSERT_GT(s.share->port, 0);
  auto t = s.up();
  ASSERT_EQ(t.value("url", ""), s.relay.publicURL()) << t.dump() << s.share->log();
  EXPECT_NE(s.tunnelLog().find("relay url: " + s.relay.publicURL()), std::string::npos);

  // The terminal server's token, then a real session through the socket.
  auto token = s.get("/token");
  ASSERT_TRUE(token) << token.error().text();
  ASSERT_EQ(token->status, 200) << token->body;
  std::string auth = nlohmann::json::parse(token->body).value("token", "");
  ASSERT_FALSE(auth.empty());
  {
    base::net::WebSocket::DialOptions how;
    how.port = s.relay.publicPort();
    how.target = "/ws?session=work&client=relayed";
    how.headers = {{"x-quorvel-token", kToken}};
    how.subprotocol = "tty";
    how.tls = true;
    how.ca_file = s.ca.ca_file();
    base::net::WebSocketClient ws;
    ASSERT_EQ(ws.Open(how), 101) << ws.error();
    ws.Send(nlohmann::json{{"AuthToken", auth}, {"columns", 80}, {"rows", 24}}.dump(), true);
    ws.Send(std::string("0") + "echo through-$((40+2))\r", false);
    std::string seen;
    EXPECT_TRUE(eventually(
        [&] {
          while (auto m = ws.Next(100ms))
            if (!m->data.empty() && m->data[0] == '0') seen += m->data.substr(1);
          return seen.find("through-42") != std::string::npos;
        },
        20s))
        << seen;
  }

  // Connections in parallel, and a large answer intact.
  std::vector<std::future<bool>> many;
  for (int i = 0; i < 12; ++i)
    many.push_back(std::async(std::launch::async, [&] {
      auto v = s.get("/api/version");
      return v && v->status == 200 && v->body.find("\"version\"") != std::string::npos;
    }));
  auto bulk = s.get("/assets/big.bin");
  for (auto& f : many) EXPECT_TRUE(f.get());
  ASSERT_TRUE(bulk) << bulk.error().text();
  EXPECT_EQ(bulk->status, 200);
  EXPECT_TRUE(bulk->body == s.big)
      << "the answer came back changed (" << bulk->body.size() << " bytes)";

  // A dropped link ends the child with its reason; the keeper starts another.
  int first = t.value("pid", 0);
  s.relay.dropLinks();
  EXPECT_TRUE(eventually([&] {
    return s.tunnelLog().find("relay: the relay connection closed: ") != std::string::npos;
  })) << s.tunnelLog();
  auto again = s.up(first);
  EXPECT_NE(again.value("pid", 0), first) << again.dump() << s.share->log();
  EXPECT_EQ(again.value("url", ""), s.relay.publicURL());
  EXPECT_EQ(s.relay.handshakes(), 2);
}

// The relay's child reaches the share on a listener of its own: what it
// brings is never this machine's own request, and its failed keys lock out
// its own record, not this machine's.
TEST(Reach, WhatTheRelayBringsIsNotFromThisMachine) {
  RelayedShare s;
  ASSERT_GT(s.share->port, 0);
  ASSERT_EQ(s.up().value("url", ""), s.relay.publicURL()) << s.share->log();

  // Opening a decision gate is for this machine only: through the relay it
  // is refused even with the token; from the loopback the body is looked at.
  const Headers owner = {{"x-quorvel-token", kToken}, {"content-type", "application/json"}};
  struct {
    Via via;
    int status;
    std::string error;
  } gates[] = {
      {{"relayed", true}, 403, "local only"},
      {{"loopback", false}, 400, "bad gate"},
  };
  for (const auto& c : gates) {
    auto [status, body] = ask(s, c.via.relayed, "POST", "/api/gates", owner, "[]");
    EXPECT_EQ(status, c.status) << c.via.name << ": " << body;
    EXPECT_EQ(nlohmann::json::parse(body, nullptr, false).value("error", ""), c.error)
        << c.via.name << ": " << body;
  }

  // Five wrong keys through the relay lock the relay's senders out...
  const Headers browser = {{"accept", "text/html"}};
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(ask(s, true, "GET", "/?k=wrong-" + std::to_string(i), browser).first, 401) << i;
  auto locked = ask(s, true, "GET", "/?k=wrong-6", browser);
  EXPECT_EQ(locked.first, 429) << locked.second;
  EXPECT_NE(locked.second.find("too many attempts"), std::string::npos) << locked.second;
  // (against keys and the form only: the right token header goes on even
  // through the relay that is locked out)...
  const Headers token = {{"x-quorvel-token", kToken}};
  EXPECT_EQ(ask(s, true, "GET", "/api/version", token).first, 200);
  // ...and not this machine: its own programs go on, a wrong key here is
  // only a wrong key, and the right one signs in.
  auto version = ask(s, false, "GET", "/api/version", token);
  EXPECT_EQ(version.first, 200) << version.second;
  EXPECT_EQ(ask(s, false, "GET", "/?k=wrong", browser).first, 401);
  EXPECT_EQ(ask(s, false, "GET", "/?k=" + kToken, browser).first, 303);
  // The right key is no attempt: through the locked-out relay too it signs in.
  EXPECT_EQ(ask(s, true, "GET", "/?k=" + kToken, browser).first, 303);
}

// The heartbeat tells the account the relay's address once the child has it.
TEST(Reach, TheHeartbeatCarriesTheRelayAddress) {
  qvtest::TestCA ca;
  qvtest::FakeRelay relay{{.publicTls = ca.server()}};
  qvtest::FakeIdentityProvider idp;
  qvtest::FakeControlPlane cp{&idp};
  base::testing::TempDir data;
  auto t = idp.issue("user-1", "ada@example.com", 3600);
  ASSERT_TRUE(base::write_file(data / "auth.json",
                               nlohmann::json{{"accessToken", t.access},
                                              {"refreshToken", t.refresh},
                                              {"expiresAt", base::now_ms() + 3600000},
                                              {"subject", "user-1"},
                                              {"email", "ada@example.com"}}
                                   .dump(),
                               0600));
  ASSERT_TRUE(base::write_file(
      data / "relay.json",
      nlohmann::json{{"server", relay.server()}, {"token", "relay-token"}}.dump(), 0600));
  qv::testing::ShareProcess share{
      {"--port", "0", "--mux", "tmux", "--tunnel"},
      {"QUORVEL_HOME=" + data.path(), "QUORVEL_TOKEN=" + kToken, "QUORVEL_ISSUER=" + idp.issuer(),
       "QUORVEL_CONTROL=" + cp.address(), "QUORVEL_MACHINE=relay-box"}};
  ASSERT_GT(share.port, 0) << share.log();
  auto beats = [&] { return cp.http().requests("PUT", "/api/machines"); };
  ASSERT_TRUE(eventually([&] { return !beats().empty(); }, 30s)) << share.log();
  auto first = beats().front().json();
  EXPECT_EQ(first["url"], relay.publicURL()) << first;
  EXPECT_EQ(first["tunnel"], "ok") << first;
}

}  // namespace
