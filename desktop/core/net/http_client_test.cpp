// The HTTP client against a loopback server: no redirects followed, time
// limits, the user agent and only the headers a caller sets, share requests
// never through a proxy, header values with control characters refused, the
// kinds of a failed exchange.
#include "desktop/core/net/http_client.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "base/testing/testing.h"
#include "desktop/core/net/testing.h"

namespace desktop::core {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::QueueThread;
using testing::run_task;

// Copies of a client share one engine, so capturing the client by value still uses the same
// connections.
base::Result<HttpResponse> send(QueueThread& ui, HttpRequest request,
                                HttpClient client = http_client()) {
  return run_task(ui, [client, request]() { return client.send(request); });
}

HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

TEST(HttpClient, ARedirectIsTheAnswer) {
  QueueThread ui;
  LoopbackServer server([](const testing::SeenRequest& r) {
    return r.target == "/moved" ? LoopbackServer::reply(302, "", "Location: /next\r\n")
                                : LoopbackServer::reply(200, "next");
  });
  for (auto client : {http_client(), avatar_client()}) {
    auto answer = send(ui, get(server.url("/moved")), client);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->status, 302);
    // The server sends the relative location "/next"; redirect_url must come back resolved against
    // the request's URL.
    EXPECT_EQ(answer->redirect_url, server.url("/next"));
  }
  // Neither followed: plain http is no place for the picture's client either.
  for (auto& r : server.requests()) EXPECT_EQ(r.target, "/moved");
}

TEST(HttpClient, WhatARequestCarries) {
  QueueThread ui;
  LoopbackServer server(
      [](const testing::SeenRequest&) { return LoopbackServer::reply(200, "{}"); });
  HttpRequest post = get(server.url("/a?b=c"));
  post.method = "POST";
  post.headers = {{"x-one", "1"}};
  post.body = "text";
  auto got = send(ui, post);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "{}");
  // Stored names are in lower case, so this mixed-case lookup shows that header() ignores case;
  // "{}" is two bytes.
  EXPECT_EQ(got->header("Content-Length"), "2");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/a?b=c");
  EXPECT_EQ(seen[0].body, "text");
  EXPECT_EQ(seen[0].header("user-agent"), "quorvel-desktop/" QUORVEL_VERSION);
  EXPECT_EQ(seen[0].header("x-one"), "1");
  // Nothing of curl's own choosing.
  EXPECT_EQ(seen[0].header("accept"), std::nullopt);
  EXPECT_EQ(seen[0].header("content-type"), std::nullopt);
  EXPECT_EQ(seen[0].header("expect"), std::nullopt);
}

TEST(HttpClient, TimeLimits) {
  QueueThread ui;
  LoopbackServer silent([](const testing::SeenRequest&) { return std::string(); });
  auto start = std::chrono::steady_clock::now();
  HttpRequest slow = get(silent.url("/"));
  slow.timeout = 300ms;
  auto got = send(ui, slow);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  // text() joins the sentence with the causes beneath it, so "operation timed out" is found here
  // although the top sentence is "error sending request".
  EXPECT_NE(got.error().text().find("timed out"), std::string::npos) << got.error().text();
  // The two bounds show whose limit ended the wait: not before the request's 300 ms, and far
  // sooner than the client's own 20 s.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);
}

TEST(HttpClient, ShareRequestsNeverGoThroughAProxy) {
  QueueThread ui;
  LoopbackServer proxy(
      [](const testing::SeenRequest&) { return LoopbackServer::reply(200, "from the proxy"); });
  LoopbackServer share(
      [](const testing::SeenRequest&) { return LoopbackServer::reply(200, "from the share"); });
  // Both requests below go to the share server's address, so the body that comes back tells which
  // way each one went. libcurl reads this variable in lower case only.
  base::testing::ScopedEnv env("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  HttpRequest mine = get(share.url("/api/version"));
  mine.headers = {{"x-quorvel-token", "secret"}};
  mine.no_proxy = true;
  auto direct = send(ui, mine);
  ASSERT_TRUE(direct) << direct.error().text();
  EXPECT_EQ(direct->body, "from the share");
  // Requests to outside services take the proxy the environment names.
  auto outside = send(ui, get(share.url("/latest/version.txt")));
  ASSERT_TRUE(outside) << outside.error().text();
  EXPECT_EQ(outside->body, "from the proxy");
  for (auto& r : proxy.requests()) EXPECT_EQ(r.header("x-quorvel-token"), std::nullopt);
  // The loop above would also pass over an empty list; exactly one request shows that the outside
  // one came through the proxy and the share's did not.
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(HttpClient, HeaderValuesWithControlCharactersAreRefused) {
  QueueThread ui;
  LoopbackServer server([](const testing::SeenRequest&) { return LoopbackServer::reply(200, ""); });
  // CR LF would end the header and begin a second one, x-admin. The NUL case gives its length, 3,
  // because a string built from the bare literal would stop at "a"; \x7f is DEL, a control
  // character above the printable range.
  for (std::string bad :
       std::vector<std::string>{"a\r\nx-admin: 1", std::string("a\0b", 3), "a\nb", "a\x7f"}) {
    HttpRequest r = get(server.url("/"));
    r.headers = {{"x-quorvel-token", bad}};
    auto got = send(ui, r);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "builder error: invalid header value");
  }
  // The refusal comes before anything is sent: none of the four requests reached the server.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(send(ui, get("not a url")));
  EXPECT_FALSE(send(ui, get("http://127.0.0.1:1/"))) << "nothing listens on port 1";
}

TEST(HttpClient, AFailedExchangeSaysByItsKindHowFarItGot) {
  QueueThread ui;
  LoopbackServer silent([](const testing::SeenRequest&) { return std::string(); });
  // Ten bytes promised, two sent, then the connection closed.
  LoopbackServer cut([](const testing::SeenRequest&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nab");
  });
  HttpRequest refused = get("http://127.0.0.1:1/");
  HttpRequest slow = get(silent.url("/"));
  slow.timeout = 300ms;
  // It goes to the silent server, so a bad header that was let through would run into the time
  // limit and end as TimedOut, not Invalid.
  HttpRequest unbuilt = get(silent.url("/"));
  unbuilt.headers = {{"x", "a\nb"}};
  // Three of the four cases share the sentence kSendFailed, so only the kind tells a caller
  // whether no connection stood, the time ran out or the exchange broke off.
  struct Case {
    const char* what;
    HttpRequest request;
    base::ErrorKind kind;
    std::string_view sentence;
  } cases[] = {
      {"nothing listens", refused, base::ErrorKind::Unreachable, kSendFailed},
      {"connected, then no answer in time", slow, base::ErrorKind::TimedOut, kSendFailed},
      {"connected, then cut off", get(cut.url("/")), base::ErrorKind::Broken, kSendFailed},
      {"never built", unbuilt, base::ErrorKind::Invalid, kBuilderError},
  };
  for (const auto& c : cases) {
    auto got = send(ui, c.request);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().kind(), c.kind) << c.what << ": " << got.error().text();
    EXPECT_EQ(got.error().message(), c.sentence) << c.what;
  }
}

TEST(HttpClient, ManyRequestsAtOnce) {
  QueueThread ui;
  LoopbackServer server(
      [](const testing::SeenRequest& r) { return LoopbackServer::reply(200, r.target); });
  std::vector<Receiver<base::Result<HttpResponse>>> pending;
  for (int i = 0; i < 20; ++i) {
    HttpRequest r = get(server.url("/" + std::to_string(i)));
    pending.push_back(spawn_on_net_runtime([r]() { return http_client().send(r); }));
  }
  for (int i = 0; i < 20; ++i) {
    auto got = testing::outcome(ui, std::move(pending[i]));
    ASSERT_TRUE(got && *got) << (got && !*got ? got->error().text() : "no outcome");
    // The server echoes the target, so an answer handed to the wrong request would show: request 7
    // must get "/7".
    EXPECT_EQ((*got)->body, "/" + std::to_string(i));
  }
}

// A connection kept between requests is watched afresh for each of them:
// the watch of the one before must be gone, not left to collide with the
// next (the same socket under the number it had).
TEST(HttpClient, RequestsInTurnOnAConnectionKeptOpen) {
  QueueThread ui;
  LoopbackServer server(
      [](const testing::SeenRequest& r) { return LoopbackServer::reply_kept(200, r.target); },
      true);
  for (int i = 0; i < 5; ++i) {
    HttpRequest r = get(server.url("/" + std::to_string(i)));
    auto got =
        testing::outcome(ui, spawn_on_net_runtime([r]() { return http_client().send(r); }), 15s);
    ASSERT_TRUE(got && *got) << i << ": " << (got ? got->error().text() : "no outcome");
    EXPECT_EQ((*got)->body, "/" + std::to_string(i));
  }
  // The bodies alone would also be right over five fresh connections; this count is what proves
  // the reuse.
  EXPECT_EQ(server.connections(), 1) << "the connection was kept";
}

TEST(HttpClient, AvatarRedirectPolicy) {
  struct Case {
    std::string next;
    // How many URLs were requested before this redirect: 1 at the first, 2 at the second. At 3,
    // two redirects have been followed already, so even a good host is refused.
    size_t previous;
    RedirectAction want;
  };
  // Hosts compare without regard to case, and a subdomain may have several labels. The content
  // domain must follow a dot: the bare githubusercontent.com is refused, and so is
  // evilgithubusercontent.com, which a plain test of the ending would let through. github.com must
  // be the whole host, so github.com.example fails.
  const std::vector<Case> cases = {
      {"https://github.com/u.png", 1, RedirectAction::Follow},
      {"https://GitHub.com/u.png", 2, RedirectAction::Follow},
      {"https://avatars.githubusercontent.com/u/1", 1, RedirectAction::Follow},
      {"https://a.b.githubusercontent.com/u/1", 2, RedirectAction::Follow},
      {"https://avatars.githubusercontent.com/u/1", 3, RedirectAction::Stop},
      {"http://github.com/u.png", 1, RedirectAction::Stop},
      {"https://githubusercontent.com/u", 1, RedirectAction::Stop},
      {"https://evilgithubusercontent.com/u", 1, RedirectAction::Stop},
      {"https://github.com.example/u", 1, RedirectAction::Stop},
      {"https://example.com/u", 1, RedirectAction::Stop},
      {"ftp://github.com/u", 1, RedirectAction::Stop},
      {"not a url", 1, RedirectAction::Stop},
  };
  for (auto& c : cases) {
    RedirectAttempt a{302, c.next,
                      std::vector<std::string>(c.previous, "https://github.com/u.png")};
    EXPECT_EQ(avatar_redirect_policy(a), c.want) << c.next << " after " << c.previous;
  }
}

}  // namespace
}  // namespace desktop::core

namespace desktop::core {
namespace {

TEST(HttpClient, ABodyGoesToItsSinkPieceByPiece) {
  QueueThread ui;
  // 3 << 20 is 3,145,728 bytes, enough to arrive in several pieces. It is declared before the
  // server, whose handler refers to it, so it is destroyed after the server.
  const std::string big(3 << 20, 'b');
  LoopbackServer server([&](const testing::SeenRequest& r) {
    return r.target == "/missing" ? LoopbackServer::reply(404, "no such file")
                                  : LoopbackServer::reply(200, big);
  });
  // Shared between the test and the sink's copies, which may be called on a network thread; the
  // mutex guards the writes, and the test reads only once send has returned.
  struct Seen {
    std::mutex mu;
    std::string bytes;
    size_t pieces = 0;
  };
  auto seen = std::make_shared<Seen>();
  auto sink_to = [](std::shared_ptr<Seen> s, size_t refuse_after) {
    return [s, refuse_after](std::string_view piece) {
      std::lock_guard lock(s->mu);
      // The count goes up first, so refuse_after is the number of pieces accepted: with 1, the
      // first piece gives 1 > 1, which is false, and is kept; the second gives 2 > 1 and ends the
      // exchange. SIZE_MAX is never exceeded.
      if (++s->pieces > refuse_after) return false;
      s->bytes.append(piece);
      return true;
    };
  };
  HttpRequest whole = get(server.url("/file"));
  whole.body_on_success_only = true;
  whole.body_sink = sink_to(seen, SIZE_MAX);
  auto got = send(ui, whole);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->status, 200);
  EXPECT_TRUE(got->body.empty()) << "the body is never held in the answer";
  EXPECT_EQ(seen->bytes, big);
  EXPECT_GT(seen->pieces, 1u);

  // Refused after the first piece: the exchange ends there.
  auto refused = std::make_shared<Seen>();
  whole.body_sink = sink_to(refused, 1);
  got = send(ui, whole);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "the body could not be stored");

  // A refusal's body never reaches the sink.
  auto none = std::make_shared<Seen>();
  HttpRequest missing = get(server.url("/missing"));
  missing.body_on_success_only = true;
  missing.body_sink = sink_to(none, SIZE_MAX);
  got = send(ui, missing);
  ASSERT_TRUE(got) << got.error().text();
  // The 404 is an answer, not a failure, though the exchange ends without its body being read.
  EXPECT_EQ(got->status, 404);
  EXPECT_TRUE(none->bytes.empty());
}

}  // namespace
}  // namespace desktop::core
