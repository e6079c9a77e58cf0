#include "qv/stream/stream.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <thread>

#include "base/http_request.h"
#include "qv/api/server.h"

namespace qv::stream {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

// A server whose one route streams what the test's producer sends.
class StreamServer {
 public:
  explicit StreamServer(Producer producer) : producer_(std::move(producer)) {
    api::ServerOptions so;
    so.handler = std::make_shared<api::RoutesFunc>([this](api::ResponseWriter& w, api::Request& r) {
      Serve(w, r, producer_);
      return true;
    });
    server_ = std::make_unique<api::Server>(so);
    EXPECT_TRUE(server_->Start());
  }
  ~StreamServer() { server_->Shutdown(2s); }
  int port() const { return server_->port(); }

 private:
  Producer producer_;
  std::unique_ptr<api::Server> server_;
};

class WsClient {
 public:
  explicit WsClient(int port) : ws_(io_) {
    beast::get_lowest_layer(ws_).connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    ws_.control_callback([this](websocket::frame_type k, beast::string_view) {
      if (k == websocket::frame_type::ping) ++pings;
    });
    ws_.handshake("127.0.0.1", "/stream");
  }
  // The next message, or empty when the socket closed.
  std::string next() {
    beast::flat_buffer b;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).expires_after(10s);
    ws_.read(b, ec);
    if (ec) return {};
    return beast::buffers_to_string(b.data());
  }
  void say(const std::string& s) { ws_.write(asio::buffer(s)); }
  int close_code() const { return ws_.reason().code; }
  int pings = 0;

 private:
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
};

TEST(Stream, ServerSentEventsFrameEachEventUnescaped) {
  StreamServer server([](const Cancel&, const Send& send) {
    EXPECT_TRUE(send("snapshot", 3, {{"text", "<b>&</b>"}}));
    EXPECT_TRUE(send("pane", 4, nlohmann::json::array({1, 2})));
  });
  auto a = base::http_request({.port = server.port(), .target = "/stream", .limit = 10s});
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body,
            "event: snapshot\nid: 3\ndata: {\"text\":\"<b>&</b>\"}\n\n"
            "event: pane\nid: 4\ndata: [1,2]\n\n");
  bool sse = false;
  for (auto& [k, v] : a->headers) sse |= k == "content-type" && v == "text/event-stream; charset=utf-8";
  EXPECT_TRUE(sse);
}

TEST(Stream, WebsocketMessagesInOrderThenANormalClose) {
  StreamServer server([](const Cancel&, const Send& send) {
    for (int i = 1; i <= 3; ++i) send("tick", i, {{"n", i}});
  });
  WsClient c(server.port());
  EXPECT_EQ(c.next(), R"({"data":{"n":1},"event":"tick","id":1})");
  EXPECT_EQ(c.next(), R"({"data":{"n":2},"event":"tick","id":2})");
  EXPECT_EQ(c.next(), R"({"data":{"n":3},"event":"tick","id":3})");
  EXPECT_EQ(c.next(), "");
  EXPECT_EQ(c.close_code(), 1000);
}

TEST(Stream, ClientDataEndsTheStreamWithPolicyViolation) {
  std::atomic<bool> told{false};
  StreamServer server([&](const Cancel& cancel, const Send& send) {
    send("hello", 1, nullptr);
    told = cancel.wait_for(10s);
  });
  WsClient c(server.port());
  EXPECT_NE(c.next(), "");
  c.say("not part of the protocol");
  EXPECT_EQ(c.next(), "");
  EXPECT_EQ(c.close_code(), 1008);
  for (int i = 0; i < 50 && !told; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(told);
}

TEST(Stream, QuietStreamsArePinged) {
  auto saved = PingPeriod;
  PingPeriod = 200ms;
  StreamServer server([](const Cancel& cancel, const Send&) { cancel.wait_for(1200ms); });
  auto sse = base::http_request({.port = server.port(), .target = "/stream", .limit = 10s});
  ASSERT_TRUE(sse);
  EXPECT_NE(sse->body.find(": ping\n\n"), std::string::npos);
  WsClient c(server.port());
  c.next();  // pings are answered while reading; the stream then closes
  EXPECT_GE(c.pings, 2);
  PingPeriod = saved;
}

TEST(Stream, AfterAFailedWriteEverySendFails) {
  std::atomic<int> failed_at{-1};
  std::atomic<bool> later_sent{false};
  StreamServer server([&](const Cancel&, const Send& send) {
    std::string big(1 << 20, 'x');
    for (int i = 0; i < 400; ++i) {
      if (!send("chunk", i, big)) {
        failed_at = i;
        later_sent = send("after", i + 1, nullptr);
        return;
      }
    }
  });
  {
    WsClient c(server.port());
    c.next();
  }  // the client goes away without reading the rest
  for (int i = 0; i < 200 && failed_at < 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_GE(failed_at, 0);
  EXPECT_FALSE(later_sent);
}

}  // namespace
}  // namespace qv::stream
