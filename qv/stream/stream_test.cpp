#include "qv/stream/stream.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/http_request.h"
#include "base/net/websocket_client.h"
#include "qv/api/testing_client.h"
#include "qv/api/testing_server.h"

namespace qv::stream {
namespace {

using namespace std::chrono_literals;

// A server whose one route streams: the test gives the first events and
// holds every request's queue, to push to and close.
class Streams {
 public:
  explicit Streams(std::vector<Event> first = {})
      : first_(std::move(first)), server_([this](api::ResponseWriter& w, api::Request& r) {
          auto queue = std::make_shared<Queue>(64);
          {
            std::lock_guard lock(mu_);
            queues_.push_back(queue);
          }
          Serve(w, r, {.first = first_, .queue = queue, .stop = [this] { ++stopped_; }});
          return true;
        }) {}

  int port() const { return server_.port(); }
  // The queue of the n-th request, once it came.
  std::shared_ptr<Queue> queue(size_t n = 0) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mu_);
        if (queues_.size() > n) return queues_[n];
      }
      std::this_thread::sleep_for(10ms);
    }
    return nullptr;
  }
  // Whether `n` streams have ended within the limit.
  bool stopped(int n, std::chrono::milliseconds limit = 5s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (stopped_ < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    return stopped_ >= n;
  }

 private:
  std::vector<Event> first_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Queue>> queues_;
  std::atomic<int> stopped_{0};
  api::testing::TestServer server_;
};

int open(base::net::WebSocketClient& c, int port) {
  return c.Open({.port = port, .target = "/stream"});
}

TEST(Stream, ServerSentEventsFrameEachEventUnescaped) {
  Streams s({{"snapshot", 3, {{"text", "<b>&</b>"}}}, {"pane", 4, nlohmann::json::array({1, 2})}});
  std::thread closer([&] { s.queue()->close(); });
  auto a = base::http_request({.port = s.port(), .target = "/stream", .limit = 10s});
  closer.join();
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body,
            "event: snapshot\nid: 3\ndata: {\"text\":\"<b>&</b>\"}\n\n"
            "event: pane\nid: 4\ndata: [1,2]\n\n");
  bool sse = false;
  for (auto& [k, v] : a->headers)
    sse |= k == "content-type" && v == "text/event-stream; charset=utf-8";
  EXPECT_TRUE(sse);
  EXPECT_TRUE(s.stopped(1));
}

TEST(Stream, EventsPushedFromAnotherThreadArriveInOrder) {
  Streams s;
  api::testing::Conn c(s.port());
  ASSERT_TRUE(c.send("GET /stream HTTP/1.1\r\nhost: x\r\n\r\n"));
  auto q = s.queue();
  ASSERT_TRUE(q);
  std::thread producer([&] {
    for (int i = 1; i <= 20; ++i) q->push({"tick", i, {{"n", i}}});
    q->close();
  });
  producer.join();
  auto r = c.read();
  EXPECT_EQ(r.status, 200);
  std::string want;
  for (int i = 1; i <= 20; ++i)
    want += fmt::format("event: tick\nid: {}\ndata: {{\"n\":{}}}\n\n", i, i);
  EXPECT_EQ(r.body, want);
}

TEST(Stream, WebsocketMessagesInOrderThenANormalClose) {
  Streams s({{"tick", 1, {{"n", 1}}}, {"tick", 2, {{"n", 2}}}});
  base::net::WebSocketClient c;
  ASSERT_EQ(open(c, s.port()), 101) << c.error();
  s.queue()->push({"tick", 3, {{"n", 3}}});
  s.queue()->close();
  for (int i = 1; i <= 3; ++i) {
    auto m = c.Next();
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->text);
    EXPECT_EQ(m->data, fmt::format(R"({{"data":{{"n":{}}},"event":"tick","id":{}}})", i, i));
  }
  EXPECT_FALSE(c.Next());
  EXPECT_EQ(c.close_code(), 1000);
  EXPECT_TRUE(s.stopped(1));
}

TEST(Stream, ClientDataEndsTheStreamWithPolicyViolation) {
  Streams s({{"hello", 1, nullptr}});
  base::net::WebSocketClient c;
  ASSERT_EQ(open(c, s.port()), 101);
  EXPECT_TRUE(c.Next());
  ASSERT_TRUE(c.Send("not part of the protocol"));
  EXPECT_FALSE(c.Next());
  EXPECT_EQ(c.close_code(), 1008);
  EXPECT_TRUE(s.stopped(1));
}

TEST(Stream, QuietStreamsArePinged) {
  auto saved = PingPeriod;
  PingPeriod = 200ms;
  Streams s;
  std::thread closer([&] {
    std::this_thread::sleep_for(1200ms);
    s.queue(0)->close();
  });
  auto sse = base::http_request({.port = s.port(), .target = "/stream", .limit = 10s});
  closer.join();
  ASSERT_TRUE(sse);
  EXPECT_NE(sse->body.find(": ping\n\n"), std::string::npos);
  base::net::WebSocketClient c;
  ASSERT_EQ(open(c, s.port()), 101);
  EXPECT_FALSE(c.Next(1000ms));  // pings are answered while reading
  EXPECT_GE(c.pings(), 2);
  s.queue(1)->close();
  EXPECT_TRUE(c.WaitClosed());
  PingPeriod = saved;
}

TEST(Stream, AClientThatGoesAwayEndsItsStream) {
  for (bool websocket : {false, true}) {
    SCOPED_TRACE(websocket ? "websocket" : "events");
    Streams s;
    const std::string big(256 * 1024, 'x');
    {
      std::unique_ptr<base::net::WebSocketClient> ws;
      std::unique_ptr<api::testing::Conn> sse;
      if (websocket) {
        ws = std::make_unique<base::net::WebSocketClient>();
        ASSERT_EQ(open(*ws, s.port()), 101);
      } else {
        sse = std::make_unique<api::testing::Conn>(s.port());
        ASSERT_TRUE(sse->send("GET /stream HTTP/1.1\r\nhost: x\r\n\r\n"));
      }
      auto q = s.queue();
      ASSERT_TRUE(q);
      for (int i = 0; i < 8; ++i) q->push({"chunk", i, big});
    }  // the client goes away without reading the rest
    EXPECT_TRUE(s.stopped(1));
  }
}

}  // namespace
}  // namespace qv::stream
