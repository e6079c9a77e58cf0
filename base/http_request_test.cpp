#include "base/http_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "base/testing/http_fake.h"

namespace {

using namespace std::chrono_literals;

using OneShot = base::testing::HttpFake;

base::HttpRequest to(int port, std::chrono::milliseconds limit = 5000ms, size_t cap = 32 << 20) {
  base::HttpRequest r;
  r.port = port;
  r.target = "/api/x";
  r.limit = limit;
  r.body_cap = cap;
  return r;
}

TEST(HttpRequest, ReadsAnswersOfEveryFraming) {
  struct Case {
    const char* name;
    std::string answer;
    int status;
    std::string body;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello"},
      {"chunked",
       "HTTP/1.1 201 Created\r\nTransfer-Encoding: "
       "chunked\r\n\r\n3\r\nabc\r\nA;x=1\r\n0123456789\r\n0\r\n\r\n",
       201, "abc0123456789"},
      {"until close", "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\nno such route",
       404, "no such route"},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
      {"interim first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
  };
  for (auto& c : cases) {
    OneShot server(c.answer);
    auto r = base::http_request(to(server.port()));
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->body, c.body) << c.name;
  }
}

TEST(HttpRequest, SendsMethodHeadersAndBody) {
  OneShot server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  auto req = to(server.port());
  req.method = "POST";
  req.target = "/api/hook?x=1";
  req.headers = {{"x-quorvel-token", "abc"}, {"content-type", "application/json"}};
  req.body = "{\"a\":1}\n";
  auto r = base::http_request(req);
  ASSERT_TRUE(r) << r.error().text();
  const auto& q = server.request();
  EXPECT_EQ(q.rfind("POST /api/hook?x=1 HTTP/1.1\r\n", 0), 0u) << q;
  EXPECT_NE(q.find("\r\nx-quorvel-token: abc\r\n"), std::string::npos) << q;
  EXPECT_NE(q.find("\r\ncontent-type: application/json\r\n"), std::string::npos) << q;
  EXPECT_NE(q.find("\r\nContent-Length: 8\r\n"), std::string::npos) << q;
  EXPECT_EQ(q.substr(q.size() - 8), "{\"a\":1}\n");
}

TEST(HttpRequest, FailuresAreErrorsNotAnswers) {
  {
    OneShot server("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", 700ms);
    auto start = std::chrono::steady_clock::now();
    auto r = base::http_request(to(server.port(), 200ms));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "timed out reading the answer");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 600ms);
  }
  {
    OneShot server("not http at all\r\n\r\n");
    EXPECT_FALSE(base::http_request(to(server.port())));
  }
  {
    OneShot server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort");
    auto r = base::http_request(to(server.port()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "the answer ended early");
  }
  {
    OneShot server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x'));
    auto r = base::http_request(to(server.port(), 5000ms, 10));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "the answer is too long");
  }
  {
    // A port nobody listens on: bound, never listened, so connecting is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    EXPECT_FALSE(base::http_request(to(ntohs(a.sin_port), 500ms)));
    ::close(fd);
  }
  // A header value cannot carry a line break into the request.
  auto evil = to(1);
  evil.headers = {{"x-quorvel-token", "a\r\nevil: 1"}};
  EXPECT_FALSE(base::http_request(evil));
}

}  // namespace
