// The share's front (its HTTP server and router) under hostile requests,
// slow clients, pipelining and floods of connections that prove nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/testing/eventually.h"
#include "base/testing/manual_clock.h"
#include "qv/agent/testing_share.h"
#include "qv/api/server.h"
#include "qv/api/testing_client.h"

namespace qv::agent {

using api::Request;
using api::ResponseWriter;
using api::RoutesFunc;
using api::ServerOptions;
using api::writeJSON;

namespace {

using namespace std::chrono_literals;
using api::testing::Conn;
using api::testing::Do;
using api::testing::Raw;
using api::testing::Reply;
using testing::kToken;
using testing::TestShare;

// Short timeouts let the stalled requests end well within the 3000 ms the tests wait for them. The
// body limit is 1048576 bytes, above the limits of the single routes.
ServerOptions tight() {
  ServerOptions so;
  so.header_timeout = 400ms;
  so.body_timeout = 400ms;
  so.write_timeout = 2000ms;
  so.body_limit = 1 << 20;
  return so;
}

// Routes that answer the size of the body they got: /api/avatar takes the
// default 64 KiB, /api/chat/send more.
ProxyOptions with_echo() {
  // Returning false for another path leaves the request to other routes. The size in the answer
  // shows how much of the body reached the route.
  auto echo = [](std::string path) {
    return std::make_shared<RoutesFunc>([path](ResponseWriter& w, Request& r) {
      if (r.path != path) return false;
      writeJSON(w, 200, {{"size", r.body.size()}, {"method", r.method}});
      return true;
    });
  };
  ProxyOptions o;
  o.Auth.Token = kToken;
  o.Avatar = echo("/api/avatar");
  o.Chat = echo("/api/chat/send");
  return o;
}

// Adds the line end and the blank line that close the headers, so a head normally comes without
// its last line end. One that ends in the auth header already has it and leaves an extra empty
// line after the request.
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
  // The 3000 headers are tiny each but come to about 35000 bytes together, so this request is also
  // bigger than the one with a single 20000-byte header.
  std::string many_headers = "GET /healthz HTTP/1.1\r\nhost: x";
  for (int i = 0; i < 3000; ++i) many_headers += "\r\nx-h" + std::to_string(i) + ": 1";
  // Each piece is 0x1000, or 4096, bytes, so 20 pieces carry 81920 bytes, over the 65536 of a
  // default route. With no content-length the excess shows only while the chunks are being
  // counted.
  auto chunked = [](const std::string& head, int pieces) {
    std::string out = head + "transfer-encoding: chunked\r\n\r\n";
    for (int i = 0; i < pieces; ++i) out += "1000\r\n" + std::string(4096, 'a') + "\r\n";
    return out + "0\r\n\r\n";
  };
  std::string chunked_big = chunked("POST /login HTTP/1.1\r\nhost: x\r\n", 20);
  // Several rows declare a large content-length and send no body. Their 413 must come from the
  // declared length alone, since waiting for the bytes would run into the 400 ms body timeout. The
  // 2000000 bytes exceed the server's own limit, while 300000 is below it and exceeds only the
  // chat route's. The plain traversal row carries the token, so its 404 cannot be a matter of
  // access. The last three rows never complete a request and expect the connection to close with
  // no answer.
  const Case cases[] = {
      {"oversized header",
       req("GET /healthz HTTP/1.1\r\nhost: x\r\nx-big: " + std::string(20000, 'a')), 431},
      {"too many headers", req(many_headers), 431},
      {"open body over its limit", req("POST /login HTTP/1.1\r\nhost: x\r\ncontent-length: 100000"),
       413},
      {"chunked open body over its limit", chunked_big, 413},
      {"authorised body over its limit",
       req("POST /api/avatar HTTP/1.1\r\nhost: x\r\n" + auth + "content-length: 2000000"), 413},
      {"authorised chunked body over its route's limit",
       chunked("POST /api/avatar HTTP/1.1\r\nhost: x\r\n" + auth, 20), 413},
      {"authorised body over a larger route's limit",
       req("POST /api/chat/send HTTP/1.1\r\nhost: x\r\n" + auth + "content-length: 300000"), 413},
      {"100-continue over the limit",
       req("POST /login HTTP/1.1\r\nhost: x\r\nexpect: 100-continue\r\ncontent-length: 900000"),
       413},
      {"unknown expectation",
       req("POST /login HTTP/1.1\r\nhost: x\r\nexpect: magic\r\ncontent-length: 3"), 417},
      {"bad method characters", req("G(T / HTTP/1.1\r\nhost: x"), 400},
      {"unknown method", req("BREW /nothing HTTP/1.1\r\nhost: x\r\n" + auth), 404},
      {"garbage request line", req("hello"), 400},
      {"HTTP/2.0 request line", req("GET / HTTP/2.0\r\nhost: x"), 505},
      {"target without a slash", req("GET foo HTTP/1.1\r\nhost: x"), 400},
      {"asterisk target", req("OPTIONS * HTTP/1.1\r\nhost: x"), 400},
      {"NUL in the path", req("GET /assets/a%00.js HTTP/1.1\r\nhost: x"), 400},
      {"bad content-length", req("POST /login HTTP/1.1\r\nhost: x\r\ncontent-length: abc"), 400},
      {"two content-lengths",
       req("POST /login HTTP/1.1\r\nhost: x\r\ncontent-length: 1\r\ncontent-length: 2"), 400},
      {"bad chunk",
       "POST /login HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n",
       400},
      {"control byte in a header",
       req("GET /healthz HTTP/1.1\r\nhost: x\r\nx-a: a\x01"
           "b"),
       400},
      {"traversal", req("GET /../../etc/passwd HTTP/1.1\r\nhost: x\r\n" + auth), 404},
      {"encoded traversal", req("GET /assets/%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nhost: x"), 404},
      {"absolute-form traversal", req("GET http://x/assets/../../etc/passwd HTTP/1.1\r\nhost: x"),
       404},
      {"double-encoded traversal", req("GET /assets/%252e%252e%252fetc HTTP/1.1\r\nhost: x"), 404},
      {"backslash traversal", req("GET /assets/..\\..\\etc\\passwd HTTP/1.1\r\nhost: x"), 404},
      {"undecodable path", req("GET /assets/%zz HTTP/1.1\r\nhost: x"), 404},
      {"huge malformed cookie",
       req("GET /api/agents HTTP/1.1\r\nhost: x\r\ncookie: quorvel_auth=" + std::string(8000, '9') +
           "." + std::string(4000, 'x')),
       401},
      {"cookie without a value",
       req("GET /api/agents HTTP/1.1\r\nhost: x\r\ncookie: quorvel_auth=;quorvel_auth"), 401},
      {"binary token", req("GET /api/agents HTTP/1.1\r\nhost: x\r\nx-quorvel-token: \xff\xfe\x80"),
       401},
      {"token with a space",
       req("GET /api/avatar HTTP/1.1\r\nhost: x\r\nx-quorvel-token: " + std::string(kToken) + " "),
       200 /* trailing spaces are not part of a header value */},
      {"key in the query too long",
       req("GET /?k=" + std::string(8000, 'k') + " HTTP/1.1\r\nhost: x"), 401},
      {"slow header", "GET /healthz HTTP/1.1\r\nhost: x\r\n", 0},
      {"slow body",
       "POST /api/avatar HTTP/1.1\r\nhost: x\r\n" + auth + "content-length: 10\r\n\r\nabc", 0},
      {"nothing at all", "", 0},
  };
  for (const auto& c : cases) {
    Reply r = Raw(share.port, c.bytes, 3000ms);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body.substr(0, 200);
    // Asks on a new connection after every case. The assertion ends the test at once, because with
    // the server gone each later case would fail too and hide which one caused it.
    Reply alive = Do(share.port, "GET", "/healthz");
    ASSERT_EQ(alive.status, 200) << "after " << c.name;
  }
  // Authorised bodies within their route's limit reach the route; over it
  // they are refused in the form of the routes' failures.
  const struct {
    std::string path;
    size_t size;
    int status;
  } sizes[] = {{"/api/avatar", 65536, 200},
               {"/api/avatar", 65537, 413},
               {"/api/chat/send", 200000, 200},
               {"/api/chat/send", 262145, 413}};
  // The sizes sit at the edges: 65536 is exactly 64 KiB and passes, one byte more does not, and
  // 262145 is one byte over 256 KiB. The 200000 bytes pass on the chat route though they would be
  // refused on the avatar route.
  for (const auto& c : sizes) {
    Reply r =
        Do(share.port, "POST", c.path, {{"x-quorvel-token", kToken}}, std::string(c.size, 'b'));
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.size;
    // With exceptions turned off, a body that is not JSON parses to a discarded value instead of
    // throwing here.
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
  // Sends nothing at all, so only the 400 ms header timeout can end it. The bound of 2500 ms below
  // leaves room for a busy machine.
  Conn idle(share.port);
  ASSERT_TRUE(idle.ok());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.ends_within(3000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);

  // Trickling one byte at a time does not extend the deadline.
  Conn slow(share.port);
  // These are 32 bytes, so at 100 ms each the loop would take over 3 seconds, far beyond the 400
  // ms allowed. The closing blank line is left out, so the request never becomes complete and an
  // answer cannot end the wait.
  const std::string head = "GET /healthz HTTP/1.1\r\nhost: x\r\n";
  bool cut = false;
  t0 = std::chrono::steady_clock::now();
  for (char c : head) {
    // A send can still succeed just after the other side has closed, so a failed send is only one
    // sign of the cut; the check after the loop accepts the end of the connection as the other.
    if (!slow.send(std::string(1, c))) {
      cut = true;
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(cut || slow.ends_within(1000ms));
  EXPECT_EQ(Do(share.port, "GET", "/healthz").status, 200);
}

TEST(Server, KeepAliveAndPipelining) {
  TestShare share;
  share.Start(with_echo(), tight());
  Conn c(share.port);
  // Both requests go out in one write, before any answer is read. The server must keep the bytes
  // left over after the first request and answer the two in order.
  ASSERT_TRUE(
      c.send("GET /healthz HTTP/1.1\r\nhost: x\r\n\r\nGET /assets/app-1a2b3c.js HTTP/1.1\r\nhost: "
             "x\r\n\r\n"));
  Reply a = c.read();
  Reply b = c.read();
  EXPECT_EQ(a.body, "ok");
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(b.body, "console.log('0123456789');\n");
  ASSERT_TRUE(c.send("GET /healthz HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n"));
  Reply last = c.read();
  EXPECT_EQ(last.header("connection"), "close");
  EXPECT_TRUE(c.ends_within(1000ms));
  // HTTP/1.0 without keep-alive is closed after its answer.
  Conn old(share.port);
  ASSERT_TRUE(old.send("GET /healthz HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(old.read().body, "ok");
  EXPECT_TRUE(old.ends_within(1000ms));
}

TEST(Server, ConnectionsAreBounded) {
  ServerOptions so = tight();
  // Raised from 400 ms so that this timeout does not close the held connections and free their
  // places before the extra one is tried.
  so.header_timeout = 5000ms;
  so.max_connections = 4;
  TestShare share;
  share.Start(with_echo(), so);
  std::vector<std::unique_ptr<Conn>> held;
  // Reading each answer proves that the server has taken the connection in, so all four places are
  // in use when the loop ends.
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<Conn>(share.port));
    ASSERT_TRUE(held.back()->send("GET /healthz HTTP/1.1\r\nhost: x\r\n\r\n"));
    EXPECT_EQ(held.back()->read().status, 200);
  }
  // It sends nothing and should be closed within 2000 ms. The header timeout is 5000 ms, so the
  // closing has to come from the bound on connections.
  Conn extra(share.port);
  EXPECT_TRUE(extra.ends_within(2000ms));
  // Destroying one held connection frees its place; the pause gives the server time to notice
  // before a new client asks.
  held.pop_back();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Do(share.port, "GET", "/healthz").status, 200);
}

TEST(Server, ARefusedUploadStillReadsItsRefusal) {
  TestShare share;
  share.Start(with_echo(), tight());
  Conn c(share.port);
  // Chunked, so the server cannot know the size in advance and has to refuse in the middle of the
  // upload.
  ASSERT_TRUE(c.send("POST /login HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n"));
  // Keep sending past the limit; the answer must still arrive intact.
  std::string chunk = "4000\r\n" + std::string(0x4000, 'z') + "\r\n";
  // Each chunk carries 0x4000, or 16384, bytes, so eight make 131072. The server may close before
  // all are sent, so a failed send just ends the loop.
  for (int i = 0; i < 8; ++i)
    if (!c.send(chunk)) break;
  // Closing a TCP socket with unread input can reset the connection and lose an answer already
  // sent. Getting the whole 413 here shows that the refusal survives the bytes still arriving.
  Reply r = c.read(3000ms);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, "{\"error\":\"request too large\"}\n");
}

// The connections' limits go by a clock the test moves: each step waits
// until the server has taken the move, and what it asserts follows from it.
TEST(Server, UnprovenConnectionsHaveTheirOwnBudgetAndDeadline) {
  // Declared before the share, so it is destroyed after it; the server holds a pointer to it.
  base::testing::ManualClock clock;
  ServerOptions so = tight();
  // The three times are kept well apart, 300 ms of grace, 1500 ms for unproven connections and
  // 6000 ms for proven ones, so that each move of the clock reaches just the deadline meant.
  so.header_timeout = 6000ms;
  so.open_header_timeout = 1500ms;
  so.max_unproven = 8;
  so.unproven_grace = 300ms;
  so.clock = &clock;
  TestShare share;
  share.Start(with_echo(), so);
  // Whether at least `n` waits by the clock block until `at`, having taken
  // its last move.
  auto waiting = [&](base::WaitClock::time_point at, size_t n = 1) {
    // The server's waits start on their own time, so this polls. It counts deadlines that match
    // exactly, which works because the clock stands still between moves.
    return base::testing::eventually([&] {
      auto w = clock.waits();
      return static_cast<size_t>(std::count(w.begin(), w.end(), at)) >= n;
    });
  };
  const std::string ask =
      "GET /api/avatar HTTP/1.1\r\nhost: x\r\nx-quorvel-token: " + std::string(kToken) + "\r\n\r\n";
  // The owner's connection, kept alive.
  Conn owner(share.port);
  ASSERT_TRUE(owner.send(ask));
  EXPECT_EQ(owner.read().status, 200);
  // The clock has not moved since the answer, so the owner's next deadline is exactly this time
  // plus 6000 ms.
  const auto ownerAsked = clock.now();
  ASSERT_TRUE(waiting(ownerAsked + so.header_timeout)) << "the owner waits by the longer time";

  // Half headers, more than the budget: the oldest make room once they have
  // had their moment to send a request.
  std::vector<std::unique_ptr<Conn>> idle;
  // All twenty arrive at the same clock time and share one deadline. The clock must not move until
  // every one is waiting, or a late one would get a later deadline and spoil the counts.
  const auto idleFrom = clock.now();
  for (int i = 0; i < 20; ++i) {
    idle.push_back(std::make_unique<Conn>(share.port));
    ASSERT_TRUE(idle.back()->send("GET /healthz HTTP/1.1\r\nhost: x\r\n"));
  }
  ASSERT_TRUE(waiting(idleFrom + so.open_header_timeout, idle.size())) << "all are taken in";
  ASSERT_TRUE(waiting(idleFrom + so.unproven_grace)) << "the sweep waits for their moment";
  // Once the 300 ms have passed, the twenty are cut to the budget of 8, oldest first. The first
  // must therefore be closed and the last still open.
  clock.advance(so.unproven_grace);
  EXPECT_TRUE(idle.front()->ends_within(10000ms));
  EXPECT_FALSE(idle.back()->ends_within(100ms));
  // A new connection that proves access is answered.
  Reply fresh = Do(share.port, "GET", "/api/avatar", {{"x-quorvel-token", kToken}});
  EXPECT_EQ(fresh.status, 200);
  // The unproven ones that had room end at their shorter deadline; the
  // owner's connection waits for its next request beyond it.
  // (The fresh one took the place of one more of them as it came.)
  ASSERT_TRUE(waiting(idleFrom + so.open_header_timeout, so.max_unproven - 1));
  // Moves the clock by 1200 ms, which together with the 300 ms before reaches the unproven
  // deadline of 1500 ms exactly.
  clock.advance(so.open_header_timeout - so.unproven_grace);
  EXPECT_TRUE(idle.back()->ends_within(10000ms));
  // The clock is now 1800 ms past the start, beyond the unproven deadline but far from the owner's
  // 6000 ms. Its wait must still stand, and the same connection must take another request.
  clock.advance(300ms);
  ASSERT_TRUE(waiting(ownerAsked + so.header_timeout));
  ASSERT_TRUE(owner.send(ask));
  EXPECT_EQ(owner.read().status, 200);
}

}  // namespace
}  // namespace qv::agent
