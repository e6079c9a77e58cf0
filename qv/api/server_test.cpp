#include "qv/api/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "base/fs.h"
#include "base/net/socket_impl.h"
#include "base/testing/eventually.h"
#include "base/testing/manual_clock.h"
#include "base/testing/testing.h"
#include "qv/api/connection.h"
#include "qv/api/content.h"
#include "qv/api/on_worker.h"
#include "qv/api/testing_client.h"

namespace qv::api {
namespace {

using namespace std::chrono_literals;
using base::testing::eventually;
using testing::Conn;
using testing::Do;
using testing::Raw;
using testing::Reply;

// A feed whose pieces the test hands in from its own thread.
struct Script {
  std::mutex mu;
  std::deque<std::string> pieces;
  std::function<void()> wake;
  bool done = false;
  std::atomic<bool> started{false}, ended{false};

  void push(std::string piece, bool last = false) {
    std::function<void()> w;
    {
      std::lock_guard lock(mu);
      pieces.push_back(std::move(piece));
      done = last;
      w = wake;
    }
    if (w) w();
  }
};

class ScriptFeed : public Feed {
 public:
  explicit ScriptFeed(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  void Start(std::function<void()> wake) override {
    std::lock_guard lock(s_->mu);
    s_->wake = std::move(wake);
    s_->started = true;
  }
  Step Next() override {
    std::lock_guard lock(s_->mu);
    Step step;
    for (; !s_->pieces.empty(); s_->pieces.pop_front()) step.bytes += s_->pieces.front();
    step.done = s_->done;
    return step;
  }
  void End() override {
    std::lock_guard lock(s_->mu);
    s_->wake = nullptr;
    s_->ended = true;
  }

 private:
  std::shared_ptr<Script> s_;
};

// Reads what a connection has had so far until it holds `needle`.
bool arrives(Conn& c, const std::string& needle, std::chrono::milliseconds limit = 3000ms) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (c.pending().find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (c.closed(50ms) && c.pending().find(needle) == std::string::npos) return false;
  }
  return true;
}

// This process's threads, from /proc.
int threads() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
  return -1;
}

TEST(Server, FeedsGoOutAsTheyComeAndShutdownEndsThemWithinTheDeadline) {
  auto script = std::make_shared<Script>();
  auto stream = std::make_shared<RoutesFunc>([&](ResponseWriter& w, Request& r) {
    if (r.path != "/stream") return false;
    w.header().set("content-type", "text/event-stream; charset=utf-8");
    w.WriteHeader(200);
    script->push("event: hello\n\n");
    EXPECT_TRUE(w.CanStream());
    EXPECT_TRUE(w.Stream(std::make_unique<ScriptFeed>(script)));
    EXPECT_FALSE(w.TakeOver());
    return true;
  });
  auto server = std::make_unique<Server>(ServerOptions{.handler = stream});
  ASSERT_TRUE(server->Start());
  Conn c(server->port());
  ASSERT_TRUE(c.send("GET /stream HTTP/1.1\r\nhost: x\r\n\r\n"));
  ASSERT_TRUE(arrives(c, "event: hello"));
  EXPECT_NE(c.pending().find("transfer-encoding: chunked"), std::string::npos);
  // A piece handed in from another thread wakes the connection.
  std::thread([&] { script->push("event: later\n\n"); }).join();
  EXPECT_TRUE(arrives(c, "event: later"));
  EXPECT_FALSE(script->ended);

  // A client that connected and never asks: once a later connection has
  // its answer, the server has taken this one too (connections are taken
  // in the order they came).
  Conn idle(server->port());
  Conn later(server->port());
  ASSERT_TRUE(later.send("GET /other HTTP/1.1\r\nhost: x\r\n\r\n"));
  ASSERT_NE(later.read(3000ms).status, 0);
  auto t0 = std::chrono::steady_clock::now();
  server->Shutdown(2000ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
  EXPECT_TRUE(script->ended);
  EXPECT_TRUE(c.ends_within(1000ms));
  EXPECT_NE(c.pending().find("0\r\n\r\n"), std::string::npos) << "the stream's last chunk";
  EXPECT_TRUE(idle.ends_within(1000ms));
  Conn after(server->port());
  EXPECT_FALSE(after.ok() && after.send("GET /healthz HTTP/1.1\r\n\r\n") &&
               after.read(500ms).status == 200);
}

TEST(Server, AFeedThatEndsLeavesTheConnectionForTheNextRequest) {
  auto h = std::make_shared<RoutesFunc>([&](ResponseWriter& w, Request& r) {
    if (r.path != "/stream") {
      text(w, 200, "ok");
      return true;
    }
    auto script = std::make_shared<Script>();
    script->push("one", true);
    w.Stream(std::make_unique<ScriptFeed>(script));
    return true;
  });
  Server server(ServerOptions{.handler = h});
  ASSERT_TRUE(server.Start());
  Conn c(server.port());
  ASSERT_TRUE(c.send("GET /stream HTTP/1.1\r\nhost: x\r\n\r\nGET /x HTTP/1.1\r\nhost: x\r\n\r\n"));
  Reply fed = c.read();
  EXPECT_EQ(fed.status, 200);
  EXPECT_EQ(fed.body, "one");
  EXPECT_EQ(c.read().body, "ok");
  server.Shutdown(2000ms);
}

// Answers go out at once when the socket takes them whole; one larger than
// the socket takes goes on with the timed write: a client that reads late
// gets it whole and then the next answer on the same connection, and one
// that never reads is let go after the write time.
TEST(Server, AnAnswerTheSocketCannotTakeAtOnceGoesOutWhole) {
  const std::string big(16u << 20, 'x');
  auto h = std::make_shared<RoutesFunc>([&](ResponseWriter& w, Request& r) {
    text(w, 200, r.path == "/big" ? big : "small");
    return true;
  });
  base::testing::ManualClock clock;
  Server server(ServerOptions{.handler = h, .write_timeout = 1000ms, .clock = &clock});
  ASSERT_TRUE(server.Start());
  {
    Conn c(server.port());
    ASSERT_TRUE(
        c.send("GET /x HTTP/1.1\r\nhost: x\r\n\r\nGET /big HTTP/1.1\r\nhost: "
               "x\r\n\r\nGET /y HTTP/1.1\r\nhost: x\r\n\r\n"));
    // The big answer fills the socket's buffers before anything is read.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(c.read().body, "small");
    Reply got = c.read();
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body.size(), big.size());
    EXPECT_EQ(got.body, big);
    EXPECT_EQ(c.read().body, "small");
  }
  // A second on, so that the limit of the next write is its alone.
  clock.advance(1s);
  Conn idle(server.port());
  ASSERT_TRUE(idle.send("GET /big HTTP/1.1\r\nhost: x\r\n\r\n"));
  // Not read for longer than the write time: the server gives the write up
  // and closes, so less than the answer arrives.
  const auto writing = clock.now() + 1000ms;
  auto held = [&] {
    auto d = clock.deadlines();
    return std::find(d.begin(), d.end(), writing) != d.end();
  };
  ASSERT_TRUE(eventually(held)) << "the write has its time limit";
  clock.advance(3000ms);
  ASSERT_TRUE(eventually([&] { return !held(); })) << "the write is given up";
  Reply cut = idle.read(5000ms);
  EXPECT_LT(cut.body.size(), big.size()) << "a client that does not read is let go";
  server.Shutdown(2000ms);
}

// An answer written in held pieces goes out as the same bytes as the one
// string they make: head, length, detected type and body, for GET and HEAD,
// in few pieces and in more than one gathered write takes, and when the
// socket cannot take the answer at once.
TEST(Server, AnAnswerInHeldPiecesIsTheSameBytesAsOneString) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
  };
  std::vector<std::string> many, large;
  // (a type guessed from the first bytes, which lie across pieces)
  for (std::string_view p : {"<!d", "oct", "ype", " ht", "ml>"}) many.emplace_back(p);
  for (int i = 0; i < 3000; ++i) many.push_back(fmt::format("<p>{}</p>", i));
  for (int i = 0; i < 40; ++i)
    large.push_back(std::string(400'000 + i, static_cast<char>('a' + i % 26)));
  const std::vector<Case> cases = {
      {"one", {R"({"docs":[)", R"({"id":"a"})", R"(,{"id":"b"})", "]}\n"}},
      {"many", many},
      {"large", large},
  };
  auto joined = [](const Case& c) {
    std::string all;
    for (const auto& p : c.pieces) all += p;
    return all;
  };
  auto h = std::make_shared<RoutesFunc>([&](ResponseWriter& w, Request& r) {
    for (const Case& c : cases) {
      if (r.path == std::string("/whole/") + c.name) {
        w.Write(joined(c));
      } else if (r.path == std::string("/pieces/") + c.name) {
        for (size_t i = 0; i < c.pieces.size(); ++i) {
          // held pieces, with a copied one now and then
          auto held = std::make_shared<const std::string>(c.pieces[i]);
          if (i % 7 == 3)
            w.Write(*held);
          else
            w.WriteShared({*held, held});
        }
      } else {
        continue;
      }
      return true;
    }
    return false;
  });
  Server server(ServerOptions{.handler = h});
  ASSERT_TRUE(server.Start());
  // Every byte of the answer, as it came, the client reading only after a
  // while (so that a large answer waits for the socket).
  auto raw = [&](const std::string& method, const std::string& path) {
    Conn c(server.port());
    EXPECT_TRUE(c.send(method + " " + path + " HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n"));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(c.ends_within(10s));
    return c.pending();
  };
  for (const Case& c : cases) {
    for (const char* method : {"GET", "HEAD"}) {
      SCOPED_TRACE(fmt::format("{} {}", method, c.name));
      const std::string whole = raw(method, std::string("/whole/") + c.name);
      const std::string pieces = raw(method, std::string("/pieces/") + c.name);
      const std::string body = joined(c);
      ASSERT_TRUE(whole.starts_with("HTTP/1.1 200 ")) << whole.substr(0, 200);
      EXPECT_NE(whole.find(fmt::format("\r\ncontent-length: {}\r\n", body.size())),
                std::string::npos)
          << whole.substr(0, 300);
      EXPECT_TRUE(std::string_view(method) == "GET" ? whole.ends_with("\r\n\r\n" + body)
                                                    : whole.ends_with("\r\n\r\n"));
      EXPECT_EQ(pieces.size(), whole.size());
      EXPECT_TRUE(pieces == whole) << pieces.substr(0, 300);
    }
  }
  EXPECT_NE(raw("GET", "/pieces/many").find("content-type: text/html"), std::string::npos);
  server.Shutdown(2000ms);
}

// A kept connection has the header time after each answer, counted from
// that answer: requests that keep coming past the first one's limit are all
// answered, and one left idle is closed once its own limit has passed, not
// before.
TEST(Server, AKeptConnectionIsClosedTheHeaderTimeAfterItsLastRequest) {
  auto h = std::make_shared<RoutesFunc>([](ResponseWriter& w, Request&) {
    text(w, 200, "ok");
    return true;
  });
  base::testing::ManualClock clock;
  Server server(ServerOptions{
      .handler = h, .header_timeout = 800ms, .open_header_timeout = 800ms, .clock = &clock});
  ASSERT_TRUE(server.Start());
  Conn c(server.port());
  // Whether the connection waits for its next request with the limit `at`,
  // having taken the clock's last move.
  auto waitsUntil = [&](base::WaitClock::time_point at) {
    return eventually([&] {
      auto w = clock.waits();
      return std::find(w.begin(), w.end(), at) != w.end();
    });
  };
  const auto start = clock.now();
  auto last = start;
  while (clock.now() - start < 2000ms) {
    ASSERT_TRUE(c.send("GET /x HTTP/1.1\r\nhost: x\r\n\r\n"));
    ASSERT_EQ(c.read().body, "ok") << "answered past the first request's limit";
    last = clock.now();
    ASSERT_TRUE(waitsUntil(last + 800ms)) << "the answer gives the next request its time";
    clock.advance(100ms);
  }
  clock.advance(last + 700ms - clock.now());
  ASSERT_TRUE(waitsUntil(last + 800ms));
  EXPECT_FALSE(c.closed(50ms)) << "not closed before its header time";
  clock.advance(100ms);
  EXPECT_TRUE(c.closed(10000ms)) << "closed once its header time has passed";
  server.Shutdown(2000ms);
}

// A request is read however its bytes come: in pieces, or with the next
// one behind its body; a stream that ends before a request does is closed
// unanswered, and a malformed one is refused.
TEST(Server, RequestsAreReadHoweverTheirBytesCome) {
  auto h = std::make_shared<RoutesFunc>([](ResponseWriter& w, Request& r) {
    text(w, 200, r.method + " " + r.path + " " + r.body);
    return true;
  });
  Server server(ServerOptions{.handler = h});
  ASSERT_TRUE(server.Start());
  {
    Conn c(server.port());
    for (std::string_view piece : {"POST /a HT", "TP/1.1\r\nhost: x\r\ncontent-le",
                                   "ngth: 5\r\n\r\nhel", "loGET /b HTTP/1.1\r\nhost: x\r\n\r\n"}) {
      ASSERT_TRUE(c.send(piece));
      // Apart, so that the server may read each piece alone.
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(c.read().body, "POST /a hello");
    EXPECT_EQ(c.read().body, "GET /b ");
  }
  struct Case {
    const char* name;
    std::string bytes;
    int status;  // 0: closed unanswered
  };
  for (const auto& k : std::vector<Case>{
           {"nothing", "", 0},
           {"ends in the request line", "GET /c HT", 0},
           {"ends in the headers", "GET /c HTTP/1.1\r\nhos", 0},
           {"ends in the body", "POST /d HTTP/1.1\r\nhost: x\r\ncontent-length: 9\r\n\r\nabc", 0},
           {"a field without a colon", "GET /e HTTP/1.1\r\nhost x\r\n\r\n", 400},
           {"another version", "GET /f HTTP/2.0\r\nhost: x\r\n\r\n", 505},
       }) {
    Conn c(server.port());
    ASSERT_TRUE(c.send(k.bytes)) << k.name;
    c.finish();
    if (k.status != 0) {
      EXPECT_EQ(c.read().status, k.status) << k.name;
    }
    EXPECT_TRUE(c.ends_within(10000ms)) << k.name;
    if (k.status == 0) {
      EXPECT_EQ(c.pending(), "") << k.name;
    }
  }
  // The server goes on answering.
  EXPECT_EQ(Do(server.port(), "GET", "/g").body, "GET /g ");
  server.Shutdown(2000ms);
}

// The server owns its workers: a handler still at work when the shutdown's
// deadline passes has ended by the time the server is gone.
TEST(Server, ItsEndWaitsForEveryHandler) {
  std::atomic<bool> running{false}, ended{false};
  auto slow = std::make_shared<RoutesFunc>([&](ResponseWriter& w, Request& r) {
    if (r.path != "/slow") return false;
    running = true;
    r.done->wait_for(5s);
    std::this_thread::sleep_for(600ms);  // past the deadline below
    text(w, 200, "late");
    ended = true;
    return true;
  });
  auto server = std::make_unique<Server>(ServerOptions{.handler = slow});
  ASSERT_TRUE(server->Start());
  Conn c(server->port());
  ASSERT_TRUE(c.send("GET /slow HTTP/1.1\r\nhost: x\r\n\r\n"));
  for (int i = 0; i < 300 && !running; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(running);
  server->Shutdown(100ms);
  EXPECT_FALSE(ended) << "the shutdown waits no longer than its deadline";
  server.reset();
  EXPECT_TRUE(ended) << "a worker outlived the server";
}

// A handler on the loop hands its blocking rest to a worker: the loop goes
// on answering meanwhile, the rest answers the request, a throw in it is a
// 500, and a handler already on a worker runs what it hands on at once.
TEST(Server, WhatAHandlerHandsToAWorkerRunsThereAndAnswers) {
  std::mutex mu;
  std::set<std::thread::id> loop, rest;
  std::atomic<bool> release{false};
  auto h = std::make_shared<RoutesFunc>([&](ResponseWriter& w, Request& r) {
    {
      std::lock_guard l(mu);
      loop.insert(std::this_thread::get_id());
    }
    if (r.path == "/quick") {
      text(w, 200, "quick");
    } else if (r.path == "/throw") {
      OnWorker(w, [](ResponseWriter&) { throw std::runtime_error("boom"); });
    } else {
      OnWorker(w, [&, inline_id = std::this_thread::get_id()](ResponseWriter& w) {
        {
          std::lock_guard l(mu);
          rest.insert(std::this_thread::get_id());
        }
        const bool same = std::this_thread::get_id() == inline_id;
        for (int i = 0; i < 500 && !release && r.path == "/held"; ++i)
          std::this_thread::sleep_for(10ms);
        text(w, 200, same ? "inline" : "worker");
      });
    }
    return true;
  });
  ServerOptions so{.handler = h};
  so.route = [](const Request& r, bool) { return RouteTraits{.blocks = r.path == "/blocking"}; };
  Server server(so);
  ASSERT_TRUE(server.Start());

  Conn held(server.port());
  ASSERT_TRUE(held.send("GET /held HTTP/1.1\r\nhost: x\r\n\r\n"));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(mu);
    return !rest.empty();
  }));
  // The loop is free while the rest waits on its worker.
  EXPECT_EQ(Do(server.port(), "GET", "/quick").body, "quick");
  release = true;
  EXPECT_TRUE(arrives(held, "worker"));
  {
    std::lock_guard l(mu);
    for (auto id : rest) EXPECT_FALSE(loop.count(id)) << "the rest ran on the loop";
  }
  EXPECT_EQ(Do(server.port(), "GET", "/throw").status, 500);
  EXPECT_EQ(Do(server.port(), "GET", "/blocking").body, "inline");
  server.Shutdown(2000ms);
}

TEST(Server, IOThreadsFollowTheCores) {
  const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {2, 1},  {3, 1}, {4, 2},
                                       {6, 3}, {8, 4}, {15, 4}, {64, 4}};
  for (auto [cores, threads] : cases) EXPECT_EQ(IOThreadsFor(cores), threads) << cores;
}

TEST(Server, TakesAnAlreadyBoundListener) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 16), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  auto ok = std::make_shared<RoutesFunc>([](ResponseWriter& w, Request&) {
    text(w, 200, "ok");
    return true;
  });
  Server server(ServerOptions{.handler = ok, .listen_fd = fd});
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(server.port(), port);
  EXPECT_EQ(Do(port, "GET", "/").body, "ok");
  server.Shutdown(2000ms);
}

// A listening socket on a loopback port the system picks; its port.
std::pair<int, int> loopbackListener() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(fd, 16), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return {fd, ntohs(a.sin_port)};
}

// What comes in on the tunnel listener is from beyond this machine, though
// its peer is the loopback too.
TEST(Server, TheTunnelListenersRequestsAreNotFromThisMachine) {
  auto [tunnelFd, tunnelPort] = loopbackListener();
  auto tell = std::make_shared<RoutesFunc>([](ResponseWriter& w, Request& r) {
    Request owned = WithToken(r);
    text(w, 200,
         std::string(r.remote_loopback ? "loopback" : "remote") + " " +
             (r.tunneled ? "tunneled" : "direct") + " " + (Local(owned) ? "local" : "not-local"));
    return true;
  });
  {
    Server server(ServerOptions{.handler = tell, .tunnel_fd = tunnelFd});
    ASSERT_TRUE(server.Start());
    struct {
      const char* name;
      int port;
      std::vector<std::pair<std::string, std::string>> headers;
      std::string want;
    } cases[] = {
        {"own port", server.port(), {}, "loopback direct local"},
        {"through Cloudflare's edge",
         server.port(),
         {{"cf-connecting-ip", "1.2.3.4"}},
         "loopback direct not-local"},
        {"tunnel listener", tunnelPort, {}, "remote tunneled not-local"},
    };
    for (const auto& c : cases) EXPECT_EQ(Do(c.port, "GET", "/", c.headers).body, c.want) << c.name;
    server.Shutdown(2000ms);
  }
  // The server owns the tunnel listener: it is closed with the server.
  EXPECT_FALSE(Conn(tunnelPort).ok());
}

TEST(Server, ListenFailureIsReported) {
  auto ok = std::make_shared<RoutesFunc>([](ResponseWriter&, Request&) { return false; });
  Server first(ServerOptions{.handler = ok});
  ASSERT_TRUE(first.Start());
  Server second(ServerOptions{.handler = ok, .port = first.port()});
  auto r = second.Start();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("listen tcp 127.0.0.1:" + std::to_string(first.port())),
            std::string::npos);
  Server bad(ServerOptions{.handler = ok, .address = "not-an-address"});
  EXPECT_FALSE(bad.Start());
}

TEST(Server, HandlerThatThrowsAnswers500AndBodylessStatuses) {
  auto h = std::make_shared<RoutesFunc>([](ResponseWriter& w, Request& r) -> bool {
    if (r.path == "/throw") throw std::runtime_error("boom");
    if (r.path == "/nocontent") {
      w.WriteHeader(204);
      w.Write("ignored");
      return true;
    }
    w.header().set("x-evil", "a\r\nset-cookie: injected=1");
    // Past the first eight bytes, in the last ones, a NUL; and what stays.
    w.header().set("x-evil-late", "abcdefghijklmnopqrst\rset-cookie: late=1");
    w.header().set("x-evil-tail", "abcdefghijkl\n");
    w.header().set("x-evil-nul", std::string("abcdefgh\0ijklmnop", 17));
    w.header().set("x-fine", "tab\there, caf\xc3\xa9 and a long value after it");
    w.Write("<html>sniffed</html>");
    return true;
  });
  Server server(ServerOptions{.handler = h});
  ASSERT_TRUE(server.Start());
  Reply thrown = Do(server.port(), "GET", "/throw");
  EXPECT_EQ(thrown.status, 500);
  Reply none = Do(server.port(), "GET", "/nocontent");
  EXPECT_EQ(none.status, 204);
  Reply sniff = Do(server.port(), "GET", "/x");
  EXPECT_EQ(sniff.header("content-type"), "text/html; charset=utf-8");
  for (const char* evil : {"x-evil", "x-evil-late", "x-evil-tail", "x-evil-nul", "set-cookie"})
    EXPECT_EQ(sniff.header(evil), "") << evil;
  EXPECT_EQ(sniff.header("x-fine"), "tab\there, caf\xc3\xa9 and a long value after it");
  server.Shutdown(2000ms);
}

TEST(Server, AConnectionCanBeTakenOverForAnUpgrade) {
  std::vector<std::thread> owners;
  std::mutex mu;
  auto h = std::make_shared<RoutesFunc>([&](ResponseWriter& w, Request& r) {
    if (r.path != "/ws") return false;
    ConnectionPtr c = w.TakeOver();
    EXPECT_TRUE(c);
    EXPECT_FALSE(w.TakeOver());
    if (!c) return true;
    EXPECT_EQ(c->target, "/ws?x=1");
    std::lock_guard lock(mu);
    owners.emplace_back([c = std::move(c)]() mutable {
      auto& sock = c->socket.impl().stream.socket();
      boost::asio::write(sock, boost::asio::buffer(std::string(
                                   "HTTP/1.1 101 Switching Protocols\r\nupgrade: echo\r\n"
                                   "connection: upgrade\r\n\r\n")));
      char buf[5];
      boost::system::error_code ec;
      boost::asio::read(sock, boost::asio::buffer(buf), ec);
      if (!ec) boost::asio::write(sock, boost::asio::buffer(buf, 5), ec);
      sock.close(ec);
    });
    return true;
  });
  Server server(ServerOptions{.handler = h});
  ASSERT_TRUE(server.Start());
  Conn c(server.port());
  ASSERT_TRUE(
      c.send("GET /ws?x=1 HTTP/1.1\r\nhost: x\r\nupgrade: echo\r\nconnection: upgrade\r\n\r\n"));
  Reply r = c.read(3000ms, true);
  EXPECT_EQ(r.status, 101);
  ASSERT_TRUE(c.send("hello"));
  EXPECT_TRUE(arrives(c, "hello"));
  EXPECT_EQ(c.pending(), "hello");
  server.Shutdown(2000ms);
  std::lock_guard lock(mu);
  for (auto& t : owners) t.join();
}

TEST(Server, StreamsHoldNoThreadAndHaveABudgetOfTheirOwn) {
  std::mutex mu;
  std::vector<std::shared_ptr<Script>> scripts;
  auto h = std::make_shared<RoutesFunc>([&](ResponseWriter& w, Request& r) {
    if (r.path != "/stream") {
      text(w, 200, "ok");
      return true;
    }
    auto script = std::make_shared<Script>();
    script->push(": open\n\n");
    {
      std::lock_guard lock(mu);
      scripts.push_back(script);
    }
    w.header().set("content-type", "text/event-stream; charset=utf-8");
    w.Stream(std::make_unique<ScriptFeed>(script));
    return true;
  });
  constexpr int kStreams = 200;
  ServerOptions so{.handler = h, .max_workers = 2, .max_streams = kStreams};
  so.route = [](const Request& r, bool) {
    return RouteTraits{.stream = r.path == "/stream", .blocks = r.path != "/stream"};
  };
  Server server(so);
  ASSERT_TRUE(server.Start());
  const int before = threads();
  const std::string ask = "GET /stream HTTP/1.1\r\nhost: x\r\n\r\n";
  std::vector<std::unique_ptr<Conn>> streams;
  for (int i = 0; i < kStreams; ++i) {
    streams.push_back(std::make_unique<Conn>(server.port()));
    ASSERT_TRUE(streams.back()->send(ask));
  }
  for (int i = 0; i < kStreams; ++i) ASSERT_TRUE(arrives(*streams[i], ": open")) << "stream " << i;
  // Open streams cost no thread.
  EXPECT_LE(threads(), before + 2);
  // One more stream is refused; short requests still get their workers.
  Reply beyond = Raw(server.port(), ask);
  EXPECT_EQ(beyond.status, 503);
  EXPECT_EQ(beyond.body, "{\"error\":\"too many streams\"}\n");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Do(server.port(), "GET", "/short").body, "ok");

  // A client that goes away ends its feed at once and gives its room back.
  std::shared_ptr<Script> last;
  {
    std::lock_guard lock(mu);
    last = scripts.back();
  }
  streams.clear();
  auto t0 = std::chrono::steady_clock::now();
  while (!last->ended && std::chrono::steady_clock::now() - t0 < 3s)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(last->ended);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  Conn again(server.port());
  ASSERT_TRUE(again.send(ask));
  EXPECT_TRUE(arrives(again, ": open"));
  server.Shutdown(2000ms);
  std::lock_guard lock(mu);
  for (auto& s : scripts) EXPECT_TRUE(s->ended);
}

TEST(Server, TheTasksOfTakenOverConnectionsAreStoppedAndAwaited) {
  std::atomic<bool> stopped{false};
  std::vector<std::thread> owners;
  std::mutex mu;
  auto h = std::make_shared<RoutesFunc>([&](ResponseWriter& w, Request&) {
    ConnectionPtr c = w.TakeOver();
    if (!c) return true;
    auto hold = c->Track([&] { stopped = true; });
    std::lock_guard lock(mu);
    // An owner that winds down for a while once it is told to stop.
    owners.emplace_back([&, c = std::move(c), hold = std::move(hold)]() mutable {
      while (!stopped) std::this_thread::sleep_for(5ms);
      std::this_thread::sleep_for(200ms);
      hold.reset();
    });
    return true;
  });
  Server server(ServerOptions{.handler = h});
  ASSERT_TRUE(server.Start());
  Conn c(server.port());
  ASSERT_TRUE(c.send("GET /up HTTP/1.1\r\nhost: x\r\nupgrade: x\r\n\r\n"));
  for (int i = 0; i < 300; ++i) {
    std::lock_guard lock(mu);
    if (!owners.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  auto t0 = std::chrono::steady_clock::now();
  server.Shutdown(2000ms);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(stopped);
  EXPECT_GE(took, 150ms) << "the shutdown waited for the owner's task";
  EXPECT_LT(took, 2000ms);
  std::lock_guard lock(mu);
  for (auto& t : owners) t.join();
}

}  // namespace
}  // namespace qv::api

namespace qv::api {
namespace {

// A route whose body its handler reads as it comes: "/up?read=1" reads it
// all and answers its size (or the reader's failure); "/up" answers without
// reading a byte.
std::unique_ptr<Server> streamedServer() {
  auto h = std::make_shared<RoutesFunc>([](ResponseWriter& w, Request& r) {
    if (r.path != "/up") {
      text(w, 200, "ok");
      return true;
    }
    if (!r.body_reader || !r.body.empty()) {
      text(w, 500, "the body was read by the server");
      return true;
    }
    if (r.query.get("read") != "1") {
      text(w, 403, "refused unread");
      return true;
    }
    std::string all;
    char buf[7];
    for (;;) {
      auto n = r.body_reader->Read(buf, sizeof buf);
      if (!n) {
        text(w, n.error().is(kBodyTooLarge) ? 413 : 400, n.error().text());
        return true;
      }
      if (*n == 0) break;
      all.append(buf, *n);
    }
    text(w, 200, std::to_string(r.body_reader->Declared()) + " " + all);
    return true;
  });
  ServerOptions o{.handler = h};
  o.route = [](const Request& r, bool) {
    return RouteTraits{.body = 100, .blocks = false, .streamBody = r.path == "/up"};
  };
  return std::make_unique<Server>(std::move(o));
}

TEST(Server, AStreamedBodyIsReadOnlyWhenItsHandlerAsks) {
  auto server = streamedServer();
  ASSERT_TRUE(server->Start());
  struct Case {
    std::string name, request;
    int status;
    std::string body;
    bool keepsConnection;
  } cases[] = {
      {"declared", "POST /up?read=1 HTTP/1.1\r\nhost: x\r\ncontent-length: 10\r\n\r\n0123456789",
       200, "10 0123456789", true},
      {"chunked",
       "POST /up?read=1 HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n",
       200, "-1 abcdefg", true},
      {"over the limit, chunked",
       "POST /up?read=1 HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n"
       "c8\r\n" +
           std::string(200, 'x') + "\r\n0\r\n\r\n",
       413, std::string(kBodyTooLarge), false},
      {"declared over the limit: the handler judges it",
       "POST /up HTTP/1.1\r\nhost: x\r\ncontent-length: 5000\r\n\r\n" + std::string(50, 'x'), 403,
       "refused unread", false},
      {"not read", "POST /up HTTP/1.1\r\nhost: x\r\ncontent-length: 4\r\n\r\nabcd", 403,
       "refused unread", false},
  };
  for (const auto& c : cases) {
    Conn conn(server->port());
    ASSERT_TRUE(conn.send(c.request)) << c.name;
    Reply r = conn.read();
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    if (c.keepsConnection) {
      ASSERT_TRUE(conn.send("GET /next HTTP/1.1\r\nhost: x\r\n\r\n")) << c.name;
      EXPECT_EQ(conn.read().body, "ok") << c.name;
    } else {
      EXPECT_TRUE(conn.ends_within(2000ms))
          << c.name << ": a body left unread closes the connection";
    }
  }
  server->Shutdown(2000ms);
}

// A client that sends its whole body before it reads (as curl does once it
// stops waiting for "100 Continue") still reads the refusal: the server
// reads what it sends, megabytes of it, rather than close under it, which
// would reset the connection and lose the answer.
TEST(Server, ARefusedClientStillSendingMegabytesReadsTheRefusal) {
  auto server = streamedServer();
  ASSERT_TRUE(server->Start());
  const size_t size = 8u << 20;
  Conn conn(server->port());
  ASSERT_TRUE(
      conn.send(fmt::format("POST /up HTTP/1.1\r\nhost: x\r\ncontent-length: {}\r\n\r\n", size)));
  EXPECT_TRUE(conn.send(std::string(size, 'x'))) << "the server closed while the body came";
  conn.finish();
  Reply r = conn.read();
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "refused unread");
  server->Shutdown(2000ms);
}

TEST(Server, AStreamedBodyIsAskedForOnlyWhenItsHandlerReads) {
  auto server = streamedServer();
  ASSERT_TRUE(server->Start());
  {
    Conn c(server->port());
    ASSERT_TRUE(
        c.send("POST /up HTTP/1.1\r\nhost: x\r\nexpect: 100-continue\r\n"
               "content-length: 4\r\n\r\n"));
    Reply r = c.read();
    EXPECT_EQ(r.status, 403) << "refused without asking for the body";
  }
  {
    Conn c(server->port());
    ASSERT_TRUE(
        c.send("POST /up?read=1 HTTP/1.1\r\nhost: x\r\nexpect: 100-continue\r\n"
               "content-length: 4\r\n\r\n"));
    ASSERT_TRUE(arrives(c, "100 Continue"));
    ASSERT_TRUE(c.send("abcd"));
    ASSERT_TRUE(arrives(c, "4 abcd"));
  }
  server->Shutdown(2000ms);
}

TEST(Server, AFileAnswerOfAKnownLengthIsStreamedAsItIs) {
  base::testing::TempDir tmp;
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(base::write_file(tmp / "f", data, 0600));
  auto h = std::make_shared<RoutesFunc>([&](ResponseWriter& w, Request& r) {
    int fd = ::open((tmp / "f").c_str(), O_RDONLY | O_CLOEXEC);
    w.header().set("content-type", "application/octet-stream");
    ServeContent(w, r, fd, static_cast<int64_t>(data.size()), 1000);
    return true;
  });
  Server server(ServerOptions{.handler = h});
  ASSERT_TRUE(server.Start());
  Conn c(server.port());
  ASSERT_TRUE(
      c.send("GET /f HTTP/1.1\r\nhost: x\r\nrange: bytes=10-29\r\n\r\n"
             "GET /f HTTP/1.1\r\nhost: x\r\n\r\n"
             "GET /f HTTP/1.1\r\nhost: x\r\nrange: bytes=200000-\r\n\r\n"));
  Reply part = c.read();
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, data.substr(10, 20));
  EXPECT_EQ(part.header("content-range"), "bytes 10-29/100000");
  EXPECT_EQ(part.header("transfer-encoding"), "");
  Reply whole = c.read();
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, data);
  EXPECT_EQ(whole.header("last-modified"), HttpDate(1000));
  EXPECT_EQ(c.read().status, 416);
  server.Shutdown(2000ms);
}

// Bodies read as they come have workers and a budget of their own: slow
// uploads that fill it leave every worker of other routes free, and one more
// is told when to come back.
TEST(Server, StreamedBodiesHaveWorkersAndABudgetOfTheirOwn) {
  auto h = std::make_shared<RoutesFunc>([](ResponseWriter& w, Request& r) {
    if (r.path != "/up") {
      text(w, 200, "ok");
      return true;
    }
    std::string all;
    char buf[64];
    for (;;) {
      auto n = r.body_reader->Read(buf, sizeof buf);
      if (!n || *n == 0) break;
      all.append(buf, *n);
    }
    text(w, 200, all);
    return true;
  });
  constexpr size_t kBudget = 3;
  ServerOptions so{.handler = h, .max_workers = 2, .max_body_streams = kBudget};
  so.route = [](const Request& r, bool) {
    return RouteTraits{.body = 1000, .blocks = true, .streamBody = r.path == "/up"};
  };
  Server server(so);
  ASSERT_TRUE(server.Start());
  const std::string up = "POST /up HTTP/1.1\r\nhost: x\r\ncontent-length: 4\r\n\r\n";
  std::vector<std::unique_ptr<Conn>> slow;
  for (size_t i = 0; i < kBudget; ++i) {
    slow.push_back(std::make_unique<Conn>(server.port()));
    ASSERT_TRUE(slow.back()->send(up + "a"));
  }
  // The handlers of the slow ones read on; one more upload is refused, with
  // a time to come back (the budget is counted as each is taken in).
  Reply beyond;
  for (int i = 0; i < 100 && beyond.status != 503; ++i) {
    beyond = Raw(server.port(), up + "abcd");
    if (beyond.status != 503) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(beyond.status, 503);
  EXPECT_EQ(beyond.header("retry-after"), "5");
  EXPECT_EQ(beyond.body, "{\"error\":\"too many uploads at once, try again shortly\"}\n");
  // Routes that block still get both their workers, at once and again.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Do(server.port(), "GET", "/block").body, "ok");
  // The slow ones end and give their room back.
  for (auto& c : slow) {
    ASSERT_TRUE(c->send("bcd"));
    EXPECT_EQ(c->read().body, "abcd");
  }
  Reply after;
  for (int i = 0; i < 100 && after.status != 200; ++i) {
    after = Raw(server.port(), up + "wxyz");
    if (after.status != 200) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(after.body, "wxyz");
  server.Shutdown(2000ms);
}

// Connections that have not proven access are closed to make room only once
// they have had a moment to send their first request: a burst of clients
// far beyond the budget that prove access in it is served whole, idle ones
// over the budget go when their moment is over, and far beyond the budget
// the oldest go at once.
TEST(Server, ABurstThatProvesAccessAtOnceIsServedWhole) {
  auto h = std::make_shared<RoutesFunc>([](ResponseWriter& w, Request&) {
    text(w, 200, "ok");
    return true;
  });
  base::testing::ManualClock clock;
  ServerOptions so{.handler = h, .max_unproven = 8, .max_unproven_burst = 64, .clock = &clock};
  so.unproven_grace = 2000ms;
  so.proven = [](const Headers& headers) { return headers.get("x-proof") == "yes"; };
  Server server(so);
  ASSERT_TRUE(server.Start());
  // Whether at least `n` waits by the clock block until `at`, having taken
  // its last move: connections waiting for their headers, or the sweep of
  // those over the budget.
  auto waiting = [&](base::WaitClock::time_point at, size_t n = 1) {
    return eventually([&] {
      auto w = clock.waits();
      return static_cast<size_t>(std::count(w.begin(), w.end(), at)) >= n;
    });
  };

  constexpr int kBurst = 40;
  std::vector<std::unique_ptr<Conn>> burst;
  const auto first = clock.now();
  for (int i = 0; i < kBurst; ++i) burst.push_back(std::make_unique<Conn>(server.port()));
  // Clients that take a moment before they ask, while the server has taken
  // them all in.
  ASSERT_TRUE(waiting(first + so.open_header_timeout, kBurst)) << "every client is taken in";
  clock.advance(300ms);
  for (auto& c : burst) ASSERT_TRUE(c->send("GET /a HTTP/1.1\r\nhost: x\r\nx-proof: yes\r\n\r\n"));
  for (int i = 0; i < kBurst; ++i) EXPECT_EQ(burst[i]->read().body, "ok") << "connection " << i;

  // Idle half headers over the budget: the oldest end once their moment is
  // over, the newest stay.
  std::vector<std::unique_ptr<Conn>> idle;
  const auto idleFrom = clock.now();
  for (int i = 0; i < 12; ++i) {
    idle.push_back(std::make_unique<Conn>(server.port()));
    ASSERT_TRUE(idle.back()->send("GET /a HTTP/1.1\r\nhost: x\r\n"));
  }
  ASSERT_TRUE(waiting(idleFrom + so.open_header_timeout, idle.size()));
  clock.advance(so.unproven_grace - 1ms);
  ASSERT_TRUE(waiting(idleFrom + so.unproven_grace)) << "the sweep waits for their moment";
  EXPECT_FALSE(idle.front()->ends_within(100ms));
  clock.advance(1ms);
  EXPECT_TRUE(idle.front()->ends_within(4000ms));
  EXPECT_FALSE(idle.back()->ends_within(100ms));
  // The proven ones of the burst are not counted: they ask again.
  EXPECT_TRUE(burst.front()->send("GET /a HTTP/1.1\r\nhost: x\r\nx-proof: yes\r\n\r\n"));
  EXPECT_EQ(burst.front()->read().body, "ok");
  idle.clear();

  // Far beyond the budget the oldest go at once.
  std::vector<std::unique_ptr<Conn>> flood;
  for (int i = 0; i < 80; ++i) {
    flood.push_back(std::make_unique<Conn>(server.port()));
    ASSERT_TRUE(flood.back()->send("GET /a HTTP/1.1\r\nhost: x\r\n"));
  }
  EXPECT_TRUE(flood.front()->ends_within(500ms));
  server.Shutdown(2000ms);
}

}  // namespace
}  // namespace qv::api
