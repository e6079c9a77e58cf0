#include "qv/agent/server.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "qv/agent/connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qv/agent/testing_client.h"
#include "qv/agent/testing_server.h"

namespace qv::agent {
namespace {

using namespace std::chrono_literals;
using testing::Conn;
using testing::Do;
using testing::kToken;
using testing::Raw;
using testing::Reply;
using testing::TestShare;

ServerOptions tight() {
  ServerOptions so;
  so.header_timeout = 400ms;
  so.body_timeout = 400ms;
  so.write_timeout = 2000ms;
  so.body_limit = 1 << 20;
  return so;
}

// Routes that answer the size of the body they got: /api/quick takes the
// default 64 KiB, /api/chat/send more.
ProxyOptions with_echo() {
  auto echo = [](std::string path) {
    return std::make_shared<RoutesFunc>([path](ResponseWriter& w, Request& r) {
      if (r.path != path) return false;
      writeJSON(w, 200, {{"size", r.body.size()}, {"method", r.method}});
      return true;
    });
  };
  ProxyOptions o;
  o.Auth.Token = kToken;
  o.Quick = echo("/api/quick");
  o.Chat = echo("/api/chat/send");
  return o;
}

std::string req(const std::string& head, const std::string& body = {}) {
  return head + "\r\n\r\n" + body;
}

TEST(Server, HostileRequestsGetTheirErrorAndTheServerGoesOn) {
  TestShare share;
  share.Start(with_echo(), tight());
  const std::string auth = "x-quorvel-token: " + std::string(kToken) + "\r\n";
  struct Case {
    std::string name;
    std::string bytes;
    int status;  // 0: the connection is closed without an answer
  };
  std::string many_headers = "GET /healthz HTTP/1.1\r\nhost: x";
  for (int i = 0; i < 3000; ++i) many_headers += "\r\nx-h" + std::to_string(i) + ": 1";
  auto chunked = [](const std::string& head, int pieces) {
    std::string out = head + "transfer-encoding: chunked\r\n\r\n";
    for (int i = 0; i < pieces; ++i) out += "1000\r\n" + std::string(4096, 'a') + "\r\n";
    return out + "0\r\n\r\n";
  };
  std::string chunked_big = chunked("POST /login HTTP/1.1\r\nhost: x\r\n", 20);
  const Case cases[] = {
      {"oversized header", req("GET /healthz HTTP/1.1\r\nhost: x\r\nx-big: " + std::string(20000, 'a')), 431},
      {"too many headers", req(many_headers), 431},
      {"open body over its limit", req("POST /login HTTP/1.1\r\nhost: x\r\ncontent-length: 100000"), 413},
      {"chunked open body over its limit", chunked_big, 413},
      {"authorised body over its limit",
       req("POST /api/quick HTTP/1.1\r\nhost: x\r\n" + auth + "content-length: 2000000"), 413},
      {"authorised chunked body over its route's limit",
       chunked("POST /api/quick HTTP/1.1\r\nhost: x\r\n" + auth, 20), 413},
      {"authorised body over a larger route's limit",
       req("POST /api/chat/send HTTP/1.1\r\nhost: x\r\n" + auth + "content-length: 300000"), 413},
      {"100-continue over the limit",
       req("POST /login HTTP/1.1\r\nhost: x\r\nexpect: 100-continue\r\ncontent-length: 900000"), 413},
      {"unknown expectation", req("POST /login HTTP/1.1\r\nhost: x\r\nexpect: magic\r\ncontent-length: 3"), 417},
      {"bad method characters", req("G(T / HTTP/1.1\r\nhost: x"), 400},
      {"unknown method", req("BREW /nothing HTTP/1.1\r\nhost: x\r\n" + auth), 404},
      {"garbage request line", req("hello"), 400},
      {"HTTP/2.0 request line", req("GET / HTTP/2.0\r\nhost: x"), 505},
      {"target without a slash", req("GET foo HTTP/1.1\r\nhost: x"), 400},
      {"asterisk target", req("OPTIONS * HTTP/1.1\r\nhost: x"), 400},
      {"NUL in the path", req("GET /assets/a%00.js HTTP/1.1\r\nhost: x"), 400},
      {"bad content-length", req("POST /login HTTP/1.1\r\nhost: x\r\ncontent-length: abc"), 400},
      {"two content-lengths", req("POST /login HTTP/1.1\r\nhost: x\r\ncontent-length: 1\r\ncontent-length: 2"), 400},
      {"bad chunk", "POST /login HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n",
       400},
      {"control byte in a header", req("GET /healthz HTTP/1.1\r\nhost: x\r\nx-a: a\x01" "b"), 400},
      {"traversal", req("GET /../../etc/passwd HTTP/1.1\r\nhost: x\r\n" + auth), 404},
      {"encoded traversal", req("GET /assets/%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nhost: x"), 404},
      {"absolute-form traversal", req("GET http://x/assets/../../etc/passwd HTTP/1.1\r\nhost: x"), 404},
      {"double-encoded traversal", req("GET /assets/%252e%252e%252fetc HTTP/1.1\r\nhost: x"), 404},
      {"backslash traversal", req("GET /assets/..\\..\\etc\\passwd HTTP/1.1\r\nhost: x"), 404},
      {"undecodable path", req("GET /assets/%zz HTTP/1.1\r\nhost: x"), 404},
      {"huge malformed cookie", req("GET /api/agents HTTP/1.1\r\nhost: x\r\ncookie: quorvel_auth=" +
                                    std::string(8000, '9') + "." + std::string(4000, 'x')),
       401},
      {"cookie without a value", req("GET /api/agents HTTP/1.1\r\nhost: x\r\ncookie: quorvel_auth=;quorvel_auth"),
       401},
      {"binary token", req("GET /api/agents HTTP/1.1\r\nhost: x\r\nx-quorvel-token: \xff\xfe\x80"), 401},
      {"token with a space", req("GET /api/quick HTTP/1.1\r\nhost: x\r\nx-quorvel-token: " + std::string(kToken) + " "),
       200 /* trailing spaces are not part of a header value */},
      {"key in the query too long", req("GET /?k=" + std::string(8000, 'k') + " HTTP/1.1\r\nhost: x"), 401},
      {"slow header", "GET /healthz HTTP/1.1\r\nhost: x\r\n", 0},
      {"slow body", "POST /api/quick HTTP/1.1\r\nhost: x\r\n" + auth + "content-length: 10\r\n\r\nabc", 0},
      {"nothing at all", "", 0},
  };
  for (const auto& c : cases) {
    Reply r = Raw(share.port, c.bytes, 3000ms);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body.substr(0, 200);
    Reply alive = Do(share.port, "GET", "/healthz");
    ASSERT_EQ(alive.status, 200) << "after " << c.name;
  }
  // Authorised bodies within their route's limit reach the route; over it
  // they are refused in the form of the routes' failures.
  const struct {
    std::string path;
    size_t size;
    int status;
  } sizes[] = {{"/api/quick", 65536, 200},
               {"/api/quick", 65537, 413},
               {"/api/chat/send", 200000, 200},
               {"/api/chat/send", 262145, 413}};
  for (const auto& c : sizes) {
    Reply r =
        Do(share.port, "POST", c.path, {{"x-quorvel-token", kToken}}, std::string(c.size, 'b'));
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.size;
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (c.status == 200)
      EXPECT_EQ(body["size"], c.size) << c.path;
    else
      EXPECT_EQ(body, nlohmann::json({{"error", "request too large"}})) << c.path << " " << c.size;
  }
}

TEST(Server, IdleAndSlowConnectionsAreClosedByTheirDeadline) {
  TestShare share;
  share.Start(with_echo(), tight());
  Conn idle(share.port);
  ASSERT_TRUE(idle.ok());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.closed(3000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);

  // Trickling one byte at a time does not extend the deadline.
  Conn slow(share.port);
  const std::string head = "GET /healthz HTTP/1.1\r\nhost: x\r\n";
  bool cut = false;
  t0 = std::chrono::steady_clock::now();
  for (char c : head) {
    if (!slow.send(std::string(1, c))) {
      cut = true;
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(cut || slow.closed(1000ms));
  EXPECT_EQ(Do(share.port, "GET", "/healthz").status, 200);
}

TEST(Server, KeepAliveAndPipelining) {
  TestShare share;
  share.Start(with_echo(), tight());
  Conn c(share.port);
  ASSERT_TRUE(c.send("GET /healthz HTTP/1.1\r\nhost: x\r\n\r\nGET /assets/app-1a2b3c.js HTTP/1.1\r\nhost: x\r\n\r\n"));
  Reply a = c.read();
  Reply b = c.read();
  EXPECT_EQ(a.body, "ok");
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(b.body, "console.log('0123456789');\n");
  ASSERT_TRUE(c.send("GET /healthz HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n"));
  Reply last = c.read();
  EXPECT_EQ(last.header("connection"), "close");
  EXPECT_TRUE(c.closed(1000ms));
  // HTTP/1.0 without keep-alive is closed after its answer.
  Conn old(share.port);
  ASSERT_TRUE(old.send("GET /healthz HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(old.read().body, "ok");
  EXPECT_TRUE(old.closed(1000ms));
}

TEST(Server, ConnectionsAreBounded) {
  ServerOptions so = tight();
  so.header_timeout = 5000ms;
  so.max_connections = 4;
  TestShare share;
  share.Start(with_echo(), so);
  std::vector<std::unique_ptr<Conn>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<Conn>(share.port));
    ASSERT_TRUE(held.back()->send("GET /healthz HTTP/1.1\r\nhost: x\r\n\r\n"));
    EXPECT_EQ(held.back()->read().status, 200);
  }
  Conn extra(share.port);
  EXPECT_TRUE(extra.closed(2000ms));
  held.pop_back();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Do(share.port, "GET", "/healthz").status, 200);
}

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

}  // namespace
}  // namespace qv::agent

namespace qv::agent {
namespace {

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

}  // namespace
}  // namespace qv::agent

namespace qv::agent {
namespace {

TEST(Server, ARefusedUploadStillReadsItsRefusal) {
  TestShare share;
  share.Start(with_echo(), tight());
  Conn c(share.port);
  ASSERT_TRUE(c.send("POST /login HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n"));
  // Keep sending past the limit; the answer must still arrive intact.
  std::string chunk = "4000\r\n" + std::string(0x4000, 'z') + "\r\n";
  for (int i = 0; i < 8; ++i)
    if (!c.send(chunk)) break;
  Reply r = c.read(3000ms);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, "{\"error\":\"request too large\"}\n");
}

TEST(Server, UnprovenConnectionsHaveTheirOwnBudgetAndDeadline) {
  ServerOptions so = tight();
  so.header_timeout = 6000ms;
  so.open_header_timeout = 1500ms;
  so.max_unproven = 8;
  TestShare share;
  share.Start(with_echo(), so);
  const std::string ask = "GET /api/quick HTTP/1.1\r\nhost: x\r\nx-quorvel-token: " +
                          std::string(kToken) + "\r\n\r\n";
  // The owner's connection, kept alive.
  Conn owner(share.port);
  ASSERT_TRUE(owner.send(ask));
  EXPECT_EQ(owner.read().status, 200);

  // Half headers, more than the budget: the oldest make room at once.
  std::vector<std::unique_ptr<Conn>> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(std::make_unique<Conn>(share.port));
    ASSERT_TRUE(idle.back()->send("GET /healthz HTTP/1.1\r\nhost: x\r\n"));
  }
  EXPECT_TRUE(idle.front()->ends_within(700ms));
  EXPECT_FALSE(idle.back()->ends_within(100ms));
  // A new connection that proves access is answered.
  Reply fresh = Do(share.port, "GET", "/api/quick", {{"x-quorvel-token", kToken}});
  EXPECT_EQ(fresh.status, 200);
  // The unproven ones that had room end at their shorter deadline; the
  // owner's connection waits for its next request beyond it.
  EXPECT_TRUE(idle.back()->ends_within(2500ms));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(owner.send(ask));
  EXPECT_EQ(owner.read().status, 200);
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
  so.route = [](const Request& r) { return RouteLimits{.stream = r.path == "/stream"}; };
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
}  // namespace qv::agent
