#include "qv/api/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <thread>

#include "qv/api/connection.h"
#include "qv/api/testing_client.h"

namespace qv::api {
namespace {

using namespace std::chrono_literals;
using testing::Conn;
using testing::Do;
using testing::Raw;
using testing::Reply;
TEST(Server, StreamsFlushAndShutdownEndsThemWithinTheDeadline) {
  std::atomic<bool> ended{false};
  auto stream = std::make_shared<RoutesFunc>([&](ResponseWriter& w, Request& r) {
    if (r.path != "/stream") return false;
    w.header().set("content-type", "text/event-stream; charset=utf-8");
    w.WriteHeader(200);
    w.Write("event: hello\n\n");
    EXPECT_TRUE(w.CanFlush());
    EXPECT_TRUE(w.Flush());
    while (!r.done->wait_for(50ms)) {
    }
    ended = true;
    return true;
  });
  auto server = std::make_unique<Server>(ServerOptions{.handler = stream});
  ASSERT_TRUE(server->Start());
  Conn c(server->port());
  ASSERT_TRUE(c.send("GET /stream HTTP/1.1\r\nhost: x\r\n\r\n"));
  // The head and the first chunk arrive while the handler still runs.
  std::string seen;
  auto t0 = std::chrono::steady_clock::now();
  while (seen.find("event: hello") == std::string::npos &&
         std::chrono::steady_clock::now() - t0 < 3s) {
    Conn* p = &c;
    p->closed(100ms);
    seen = p->pending();
  }
  EXPECT_NE(seen.find("transfer-encoding: chunked"), std::string::npos);
  EXPECT_NE(seen.find("event: hello"), std::string::npos);
  EXPECT_FALSE(ended);

  Conn idle(server->port());
  t0 = std::chrono::steady_clock::now();
  server->Shutdown(2000ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(idle.closed(1000ms));
  Conn after(server->port());
  EXPECT_FALSE(after.ok() && after.send("GET /healthz HTTP/1.1\r\n\r\n") && after.read(500ms).status == 200);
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

TEST(Server, ListenFailureIsReported) {
  auto ok = std::make_shared<RoutesFunc>([](ResponseWriter&, Request&) { return false; });
  Server first(ServerOptions{.handler = ok});
  ASSERT_TRUE(first.Start());
  Server second(ServerOptions{.handler = ok, .port = first.port()});
  auto r = second.Start();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("listen tcp 127.0.0.1:" + std::to_string(first.port())), std::string::npos);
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
  EXPECT_EQ(sniff.header("x-evil"), "");
  EXPECT_EQ(sniff.header("set-cookie"), "");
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
    EXPECT_EQ(std::string(c->request.target()), "/ws?x=1");
    std::lock_guard lock(mu);
    owners.emplace_back([c = std::move(c)]() mutable {
      auto& sock = c->stream.socket();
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
  ASSERT_TRUE(c.send("GET /ws?x=1 HTTP/1.1\r\nhost: x\r\nupgrade: echo\r\nconnection: upgrade\r\n\r\n"));
  Reply r = c.read(3000ms, true);
  EXPECT_EQ(r.status, 101);
  ASSERT_TRUE(c.send("hello"));
  std::string got;
  while (got.size() < 5 && !c.closed(2000ms)) got = c.pending();
  EXPECT_EQ(c.pending(), "hello");
  server.Shutdown(2000ms);
  std::lock_guard lock(mu);
  for (auto& t : owners) t.join();
}

TEST(Server, StreamsHaveThreadsAndABudgetOfTheirOwn) {
  std::atomic<int> open{0};
  auto h = std::make_shared<RoutesFunc>([&](ResponseWriter& w, Request& r) {
    if (r.path != "/stream") {
      text(w, 200, "ok");
      return true;
    }
    w.header().set("content-type", "text/event-stream; charset=utf-8");
    w.WriteHeader(200);
    w.Flush();
    open++;
    while (!r.done->wait_for(50ms)) {
    }
    open--;
    return true;
  });
  ServerOptions so{.handler = h, .max_workers = 2, .max_streams = 3};
  so.route = [](const Request& r) { return RouteTraits{.stream = r.path == "/stream"}; };
  Server server(so);
  ASSERT_TRUE(server.Start());
  const std::string ask = "GET /stream HTTP/1.1\r\nhost: x\r\n\r\n";
  std::vector<std::unique_ptr<Conn>> streams;
  for (int i = 0; i < 3; ++i) {
    streams.push_back(std::make_unique<Conn>(server.port()));
    ASSERT_TRUE(streams.back()->send(ask));
    EXPECT_EQ(streams.back()->read(300ms).status, 200) << "stream " << i;
  }
  // One more stream is refused; short requests keep their workers.
  Reply beyond = Raw(server.port(), ask);
  EXPECT_EQ(beyond.status, 503);
  EXPECT_EQ(beyond.body, "{\"error\":\"too many streams\"}\n");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Do(server.port(), "GET", "/short").body, "ok");

  // A client that goes away ends its stream at once and gives its room back.
  streams.pop_back();
  auto t0 = std::chrono::steady_clock::now();
  while (open > 2 && std::chrono::steady_clock::now() - t0 < 3s) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(open, 2);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  Conn again(server.port());
  ASSERT_TRUE(again.send(ask));
  EXPECT_EQ(again.read(300ms).status, 200);
  server.Shutdown(2000ms);
  EXPECT_EQ(open, 0);
}

}  // namespace
}  // namespace qv::api
