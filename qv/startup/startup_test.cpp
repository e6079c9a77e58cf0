#include "qv/startup/startup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include "base/fs.h"
#include "base/http_request.h"
#include "base/net/websocket_client.h"
#include "base/spawn.h"
#include "base/testing/testing.h"

namespace qv::startup {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using namespace std::chrono_literals;

TEST(Listen, TakesTheAddressForms) {
  struct Case {
    std::string address;
    bool ok;
  } cases[] = {
      {"127.0.0.1:0", true}, {"[::1]:0", true}, {"127.0.0.1", false},
      {"[::1]0", false},     {"[::1", false},   {"127.0.0.1:http", false},  // the port is a number
  };
  for (const auto& c : cases) {
    auto fd = listen(c.address, 0ms);
    EXPECT_EQ(fd.has_value(), c.ok) << c.address;
    if (!fd) {
      EXPECT_TRUE(fd.error().text().starts_with("listen tcp " + c.address)) << fd.error().text();
      continue;
    }
    EXPECT_GT(boundPort(*fd), 0) << c.address;
    ::close(*fd);
  }
}

TEST(Listen, ATakenPortIsRefusedAndListeningIsSeen) {
  auto first = listen("127.0.0.1:0", 0ms);
  ASSERT_TRUE(first);
  int port = boundPort(*first);
  // A socket nobody accepts on takes connections into its queue all the
  // same: that is no server yet.
  EXPECT_FALSE(ttydListening(port, 0ms));
  // A server that answers each request, as ttyd does.
  std::thread server([fd = *first] {
    for (int c; (c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ::close(c)) {
      char ask[256];
      (void)::recv(c, ask, sizeof ask, 0);
      static constexpr std::string_view kAnswer = "HTTP/1.0 403 Forbidden\r\n\r\n";
      (void)::send(c, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
    }
  });
  EXPECT_TRUE(ttydListening(port, 0ms));
  // Held by this process, not by another one.
  EXPECT_TRUE(listensOn(::getpid(), port));
  EXPECT_TRUE(listeningPorts(::getpid()).count(port));
  EXPECT_TRUE(ttydListening(port, 0ms, ::getpid()));
  EXPECT_FALSE(listensOn(::getppid(), port));
  EXPECT_FALSE(ttydListening(port, 0ms, ::getppid())) << "the port is someone else's";
  auto again = listen("127.0.0.1:" + std::to_string(port), 120ms);
  EXPECT_FALSE(again) << "the port is taken";
  ::shutdown(*first, SHUT_RDWR);
  server.join();
  ::close(*first);
  EXPECT_FALSE(ttydListening(port, 0ms)) << "nothing listens any more";
  EXPECT_EQ(boundPort(-1), 0);
}

TEST(FreePort, KeepsItsLoopbackPortBoundUntilTheListenerIsLetGo) {
  Port port = freePort(1);
  ASSERT_GT(port.number, 1);
  ASSERT_TRUE(port.listener);
  EXPECT_EQ(boundPort(port.listener.get()), port.number);
  EXPECT_TRUE(listensOn(::getpid(), port.number));
  const std::string address = "127.0.0.1:" + std::to_string(port.number);
  // Another program that tries for the port before the child has it.
  auto racer = listen(address, 0ms);
  EXPECT_FALSE(racer) << "the port was taken between its choice and its use";
  if (racer) ::close(*racer);
  port.listener = {};
  auto fd = listen(address, 0ms);
  ASSERT_TRUE(fd) << fd.error().text();
  ::close(*fd);
}

TEST(FreePort, TheFallbackAloneWhenNoSocketCanBeHad) {
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  rlimit none = was;
  none.rlim_cur = 0;  // no new descriptor at all
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  Port port = freePort(7681);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
  EXPECT_EQ(port.number, 7681);
  EXPECT_FALSE(port.listener);
}

TEST(ResolveTtyd, ThePackFirstThenThePath) {
  TempDir bin, pack, empty;
  ASSERT_TRUE(base::write_file(bin / "ttyd", "#!/bin/sh\n", 0755));
  ASSERT_TRUE(base::write_file(pack / "ttyd", "#!/bin/sh\n", 0755));
  struct Case {
    const char* name;
    std::optional<std::string> packed, path;
    std::pair<std::string, bool> want;
  } cases[] = {
      {"from the pack", pack / "ttyd", bin.path(), {pack / "ttyd", true}},
      {"a packed one that is gone", pack / "gone", bin.path(), {bin / "ttyd", false}},
      {"on the path",
       std::nullopt,
       "relative:" + empty.path() + ":" + bin.path(),
       {bin / "ttyd", false}},
      {"relative entries are skipped", std::nullopt, ".", {"", false}},
      {"none", std::nullopt, empty.path(), {"", false}},
  };
  for (const auto& c : cases) {
    ScopedEnv packed("QUORVEL_TTYD_BIN", c.packed), path("PATH", c.path);
    EXPECT_EQ(resolveTtyd(), c.want) << c.name;
  }
}

TEST(DistDir, TheSettingElseTheWorkingFolder) {
  {
    ScopedEnv dist("QUORVEL_DIST", "/opt/dist");
    EXPECT_EQ(distDir(), "/opt/dist");
  }
  ScopedEnv dist("QUORVEL_DIST", "");
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  EXPECT_EQ(distDir(), base::join(cwd, "web/dist"));
  std::free(cwd);
}

// The share's terminal server sends the share's sockets no pings: past the
// interval a terminal server pings at by default (10 s), a terminal of the
// share has had none, and is still open.
TEST(StartTtyd, PingsNoTerminalOfTheShare) {
  TempDir home;
  ScopedEnv h{"HOME", home.path()};
  Port port = freePort(0);
  ASSERT_TRUE(port.listener);
  const std::string secret = "test-secret";
  auto child = startTtyd(base::testing::program("ttyd"), port, "cat", secret);
  ASSERT_TRUE(child) << child.error().text();
  struct Stop {
    int pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      base::wait_child(pid);
    }
  } stop{child->pid};
  port.listener = {};
  ASSERT_TRUE(ttydListening(port.number, 5s, child->pid));
  auto got = base::http_request({.port = port.number,
                                 .target = "/token",
                                 .headers = {{termd::protocol::kSecretHeader, secret}}});
  ASSERT_TRUE(got && got->status == 200);
  const std::string token = nlohmann::json::parse(got->body).value("token", "");
  base::net::WebSocketClient ws;
  base::net::WebSocket::DialOptions how;
  how.port = port.number;
  how.target = "/ws";
  how.subprotocol = "tty";
  how.headers = {{termd::protocol::kSecretHeader, secret},
                 {"Origin", "http://127.0.0.1:" + std::to_string(port.number)}};
  ASSERT_EQ(ws.Open(std::move(how)), 101) << ws.error();
  ASSERT_TRUE(ws.Send(nlohmann::json{{"AuthToken", token}, {"columns", 80}, {"rows", 24}}.dump()));
  ASSERT_TRUE(ws.Send("0typed\n", false));
  std::string output;
  for (auto until = std::chrono::steady_clock::now() + 12s;
       std::chrono::steady_clock::now() < until;)
    if (auto m = ws.Next(200ms); m && !m->data.empty() && m->data[0] == '0')
      output.append(m->data, 1);
  EXPECT_NE(output.find("typed"), std::string::npos) << output;
  EXPECT_FALSE(ws.closed());
  EXPECT_EQ(ws.pings(), 0);
}

}  // namespace
}  // namespace qv::startup
