#include "qv/startup/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include "base/fs.h"
#include "base/http_request.h"
#include "base/net/websocket_client.h"
#include "base/spawn.h"
#include "base/testing/testing.h"
#include "qv/startup/private_socket.h"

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
  auto child = startTtyd(base::testing::program("ttyd"), TtydAddress{.port = port.number},
                         port.listener.get(), "cat", secret);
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

// The socket is only this user's: a new folder (0700) of its own, made new
// even when its name's place holds a link; it and its folder go when removed.
TEST(PrivateSocket, ListensInAFolderOfItsOwnThatGoesWithIt) {
  TempDir tmp;
  ScopedEnv t{"TMPDIR", tmp.path()};
  const mode_t was = ::umask(0077);
  auto s = PrivateSocket::Listen("qv-test", "ttyd.sock");
  ::umask(was);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_TRUE(s->dir().starts_with(tmp.path() + "/qv-test-")) << s->dir();
  EXPECT_EQ(s->path(), s->dir() + "/ttyd.sock");
  struct stat st {};
  ASSERT_EQ(::lstat(s->dir().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  ASSERT_EQ(::lstat(s->path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_TRUE(listensAt(::getpid(), s->path()));
  EXPECT_FALSE(listensAt(::getppid(), s->path()));
  // Another listener on the same path, the first one let go.
  ASSERT_TRUE(s->ListenAgain());
  EXPECT_TRUE(listensAt(::getpid(), s->path()));
  const std::string dir = s->dir();
  s->Remove();
  EXPECT_FALSE(base::exists(dir));
  EXPECT_FALSE(s->listener());
  // A TMPDIR too long for a socket's path falls back to /tmp.
  ScopedEnv deep{"TMPDIR", tmp.path() + "/" + std::string(120, 'd')};
  auto fallback = PrivateSocket::Listen("qv-test", "ttyd.sock");
  ASSERT_TRUE(fallback) << fallback.error().text();
  EXPECT_TRUE(fallback->dir().starts_with("/tmp/qv-test-")) << fallback->dir();
}

// A folder left by a process killed before its end goes at the next sweep;
// one of a live server, one just made, one not private and anything not a
// folder of ours stay.
TEST(PrivateSocket, TheSweepTakesOnlyWhatNobodyServesAnyMore) {
  TempDir tmp;
  ScopedEnv t{"TMPDIR", tmp.path()};
  // A folder as a killed process leaves it: its socket, which nobody serves,
  // last touched that many minutes ago.
  auto leftover = [&](int minutes_old, mode_t mode) {
    std::string dir = tmp / "qv-sweep-XXXXXX";
    EXPECT_NE(::mkdtemp(dir.data()), nullptr);
    const std::string path = dir + "/ttyd.sock";
    base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const timespec when[2] = {{::time(nullptr) - 60 * minutes_old, 0},
                              {::time(nullptr) - 60 * minutes_old, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(::chmod(dir.c_str(), mode), 0);
    return dir;
  };
  const std::string dead = leftover(5, 0700), fresh = leftover(0, 0700),
                    open_to_all = leftover(5, 0755);
  // A live server's, as old.
  auto live = PrivateSocket::Listen("qv-sweep", "ttyd.sock");
  ASSERT_TRUE(live) << live.error().text();
  const timespec old[2] = {{::time(nullptr) - 300, 0}, {::time(nullptr) - 300, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, live->path().c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
  // A link named like one, to a folder that is not ours to empty.
  TempDir elsewhere;
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (tmp / "qv-sweep-linked").c_str()), 0);

  PrivateSocket::SweepStale("qv-sweep", "ttyd.sock");
  EXPECT_FALSE(base::exists(dead)) << "the dead server's folder stayed";
  EXPECT_TRUE(base::exists(fresh + "/ttyd.sock"));
  EXPECT_TRUE(base::exists(open_to_all + "/ttyd.sock"));
  EXPECT_TRUE(base::exists(live->path()));
  EXPECT_TRUE(base::exists(tmp / "qv-sweep-linked"));
  EXPECT_TRUE(base::is_dir(elsewhere.path()));
}

// Our terminal server on a Unix socket: it holds no TCP port, answers only
// with the secret, and serves a terminal to a websocket aimed at the socket.
TEST(StartTtyd, ServesATerminalOnAUnixSocket) {
  TempDir home, tmp;
  ScopedEnv h{"HOME", home.path()};
  ScopedEnv t{"TMPDIR", tmp.path()};
  auto sock = PrivateSocket::Listen("qv-ttyd", "ttyd.sock");
  ASSERT_TRUE(sock) << sock.error().text();
  const TtydAddress at{.socket = sock->path()};
  EXPECT_EQ(at.origin(), "http://localhost");
  EXPECT_EQ(at.text(), sock->path());
  const std::string secret = "test-secret";
  auto child = startTtyd(base::testing::program("ttyd"), at, sock->listener().get(), "cat", secret);
  ASSERT_TRUE(child) << child.error().text();
  struct Stop {
    int pid;
    ~Stop() {
      if (pid <= 0) return;
      ::kill(pid, SIGTERM);
      base::wait_child(pid);
    }
  } stop{child->pid};
  sock->listener() = {};
  ASSERT_TRUE(ttydListening(at, 5s, child->pid));
  EXPECT_FALSE(ttydListening(at, 0ms, ::getppid())) << "the socket is someone else's";
  EXPECT_EQ(listeningPorts(child->pid), std::set<int>{});
  std::string cmdline =
      base::read_file("/proc/" + std::to_string(child->pid) + "/cmdline").value_or("");
  EXPECT_EQ(cmdline.find("-p"), std::string::npos) << cmdline;

  base::HttpRequest ask{.target = "/token"};
  auto refused = base::http_request(at.aim(ask));
  ASSERT_TRUE(refused) << refused.error().text();
  EXPECT_EQ(refused->status, 403);
  ask.headers = {{termd::protocol::kSecretHeader, secret}};
  auto got = base::http_request(at.aim(ask));
  ASSERT_TRUE(got && got->status == 200);
  const std::string token = nlohmann::json::parse(got->body).value("token", "");

  // An Origin that is not the socket's own is refused (-O).
  base::net::WebSocket::DialOptions how;
  how.target = "/ws";
  how.subprotocol = "tty";
  how.headers = {{termd::protocol::kSecretHeader, secret}, {"Origin", "http://127.0.0.1:80"}};
  base::net::WebSocketClient foreign;
  EXPECT_EQ(foreign.Open(at.aim(how)), 403);
  how.headers = {{termd::protocol::kSecretHeader, secret}, {"Origin", at.origin()}};
  base::net::WebSocketClient ws;
  ASSERT_EQ(ws.Open(at.aim(how)), 101) << ws.error();
  ASSERT_TRUE(ws.Send(nlohmann::json{{"AuthToken", token}, {"columns", 80}, {"rows", 24}}.dump()));
  ASSERT_TRUE(ws.Send("0typed\n", false));
  std::string output;
  for (auto until = std::chrono::steady_clock::now() + 12s;
       std::chrono::steady_clock::now() < until &&
       output.find("typed\r\ntyped") == std::string::npos;)
    if (auto m = ws.Next(200ms); m && !m->data.empty() && m->data[0] == '0')
      output.append(m->data, 1);
  EXPECT_NE(output.find("typed\r\ntyped"), std::string::npos) << output;

  // Nothing listens once it has ended: a dial is refused, not left waiting.
  ::kill(std::exchange(stop.pid, 0), SIGTERM);
  base::wait_child(child->pid);
  base::net::WebSocketClient late;
  EXPECT_EQ(late.Open(at.aim(how)), -1);
  EXPECT_FALSE(ttydListening(at, 0ms));
}

}  // namespace
}  // namespace qv::startup
