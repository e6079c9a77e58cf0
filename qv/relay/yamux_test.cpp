// The session against frames written by hand from the protocol: a raw
// socket on the other side sends and reads headers and payloads byte for
// byte.
#include "qv/relay/yamux.h"

// GCC 12 mistakes the coroutine frames' own allocator for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <future>
#include <thread>

#include "base/testing/eventually.h"
#include "base/testing/testing.h"

namespace qv::relay::yamux {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using namespace std::chrono_literals;
using local = asio::local::stream_protocol;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

class SocketLink : public Transport {
 public:
  explicit SocketLink(local::socket s) : s_(std::move(s)) {}
  awaitable<base::Result<size_t>> read_some(char* data, size_t size) override {
    auto [ec, n] = co_await s_.async_read_some(asio::buffer(data, size), use_tuple);
    if (ec) co_return base::fail(ec.message());
    co_return n;
  }
  awaitable<base::Status> write(std::string_view bytes, std::chrono::milliseconds) override {
    auto [ec, n] =
        co_await asio::async_write(s_, asio::buffer(bytes.data(), bytes.size()), use_tuple);
    if (ec) co_return base::fail(ec.message());
    co_return base::Status{};
  }
  void close() override {
    boost::system::error_code ignored;
    s_.close(ignored);
  }

 private:
  local::socket s_;
};

struct Frame {
  uint8_t version = 0, type = 0;
  uint16_t flags = 0;
  uint32_t stream = 0, length = 0;
  std::string payload;
};

// The session under test on its own thread, and the raw peer.
class Yamux : public ::testing::Test {
 public:
  void start(Settings set = {}) {
    local::socket a(io_), b(io_);
    asio::local::connect_pair(a, b);
    peer_ = b.release();
    session_ = std::make_unique<Session>(
        io_.get_executor(), std::make_unique<SocketLink>(std::move(a)), Role::server, set);
    session_->start();
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    if (thread_.joinable()) {
      on([this] { session_.reset(); });
      work_.reset();
      io_.stop();
      thread_.join();
    }
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
  }

  // Runs f on the session's thread and gives its result.
  template <class F>
  decltype(std::declval<F>()()) on(F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    asio::post(io_, [&task] { task(); });
    return result.get();
  }
  // Runs a coroutine on the session's thread.
  template <class T>
  T await(std::function<awaitable<T>()> f) {
    std::promise<T> p;
    asio::co_spawn(io_, f(), [&](std::exception_ptr, T v) { p.set_value(std::move(v)); });
    return p.get_future().get();
  }

  void send(uint8_t type, uint16_t flags, uint32_t stream, uint32_t length,
            std::string_view payload = {}) {
    sendRaw(header(type, flags, stream, length) + std::string(payload));
  }
  void sendRaw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(peer_, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += size_t(n);
    }
  }
  // Exactly n bytes within the limit, else fewer.
  std::string readN(size_t n, std::chrono::milliseconds limit = 5s) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + limit;
    while (out.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd p{peer_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
      char buf[65536];
      ssize_t got = ::read(peer_, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) break;
      out.append(buf, size_t(got));
    }
    return out;
  }
  std::optional<Frame> next(std::chrono::milliseconds limit = 5s) {
    std::string h = readN(kHeaderSize, limit);
    if (h.size() < kHeaderSize) return std::nullopt;
    auto u = [&](int i) { return static_cast<uint8_t>(h[i]); };
    Frame f{u(0), u(1), uint16_t(u(2) << 8 | u(3)),
            uint32_t(u(4)) << 24 | uint32_t(u(5)) << 16 | uint32_t(u(6)) << 8 | u(7),
            uint32_t(u(8)) << 24 | uint32_t(u(9)) << 16 | uint32_t(u(10)) << 8 | u(11)};
    if (f.type == Data) f.payload = readN(f.length, limit);
    return f;
  }
  // The next frame that is not a keep-alive ping.
  std::optional<Frame> nextOf(uint8_t type) {
    for (;;) {
      auto f = next();
      if (!f || f->type == type) return f;
    }
  }

  std::unique_ptr<Stream> accept() {
    auto s = await<base::Result<std::unique_ptr<Stream>>>([this] { return session_->accept(); });
    EXPECT_TRUE(s) << s.error().text();
    return s ? std::move(*s) : nullptr;
  }
  base::Result<std::string> readSome(Stream& s) {
    return await<base::Result<std::string>>([&s]() -> awaitable<base::Result<std::string>> {
      char buf[1 << 20];
      auto n = co_await s.read(buf, sizeof buf);
      if (!n) co_return base::fail(n.error());
      co_return std::string(buf, *n);
    });
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      asio::make_work_guard(io_)};
  std::unique_ptr<Session> session_;
  std::thread thread_;
  int peer_ = -1;
};

TEST_F(Yamux, OpenDataHalfCloseAndClose) {
  start();
  send(WindowUpdate, SYN, 1, 0);
  auto ack = nextOf(WindowUpdate);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->flags, ACK);
  EXPECT_EQ(ack->stream, 1u);
  auto s = accept();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->id(), 1u);

  send(Data, 0, 1, 5, "hello");
  EXPECT_EQ(*readSome(*s), "hello");

  auto wrote = await<base::Status>([&]() { return s->write("world"); });
  ASSERT_TRUE(wrote);
  auto data = nextOf(Data);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->stream, 1u);
  EXPECT_EQ(data->flags, 0);
  EXPECT_EQ(data->payload, "world");

  // The peer's FIN ends the reading side; ours goes out on close, and the
  // stream is gone once both sides are closed.
  send(WindowUpdate, FIN, 1, 0);
  EXPECT_EQ(*readSome(*s), "");
  on([&] { s->close(); });
  auto fin = nextOf(WindowUpdate);
  ASSERT_TRUE(fin);
  EXPECT_EQ(fin->flags, FIN);
  EXPECT_EQ(on([&] { return session_->streams(); }), 0u);
  on([&] { s.reset(); });
}

TEST_F(Yamux, ControlFrames) {
  struct Case {
    const char* name;
    std::function<void(Yamux&)> act;
    std::function<void(Yamux&)> check;
  };
  const Case cases[] = {
      {"a ping is answered with its value", [](Yamux& t) { t.send(Ping, SYN, 0, 0xC0FFEE); },
       [](Yamux& t) {
         auto f = t.nextOf(Ping);
         ASSERT_TRUE(f);
         EXPECT_EQ(f->flags, ACK);
         EXPECT_EQ(f->length, 0xC0FFEEu);
       }},
      {"a reset stream fails its reader",
       [](Yamux& t) {
         t.send(WindowUpdate, SYN, 1, 0);
         t.send(Data, RST, 1, 0);
       },
       [](Yamux& t) {
         auto s = t.accept();
         ASSERT_TRUE(s);
         auto r = t.readSome(*s);
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().text(), "stream reset");
         t.on([&] { s.reset(); });
       }},
      {"a go-away ends the session", [](Yamux& t) { t.send(GoAway, 0, 0, 0); },
       [](Yamux& t) {
         auto s =
             t.await<base::Result<std::unique_ptr<Stream>>>([&t] { return t.session_->accept(); });
         ASSERT_FALSE(s);
         EXPECT_EQ(s.error().text(), "the other end went away (code 0)");
       }},
      {"a frame of another version is a protocol error",
       [](Yamux& t) { t.sendRaw(std::string(1, '\x01') + header(Ping, SYN, 0, 1).substr(1)); },
       [](Yamux& t) {
         auto f = t.nextOf(GoAway);
         ASSERT_TRUE(f);
         EXPECT_EQ(f->length, 1u);  // protocol error
         EXPECT_TRUE(t.on([&] { return t.session_->closed(); }));
       }},
      {"a stream the server side would open is refused",
       [](Yamux& t) { t.send(WindowUpdate, SYN, 2, 0); },
       [](Yamux& t) {
         auto f = t.nextOf(GoAway);
         ASSERT_TRUE(f);
         EXPECT_EQ(f->length, 1u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    io_.restart();
    work_.emplace(asio::make_work_guard(io_));
    start();
    c.act(*this);
    c.check(*this);
  }
}

TEST_F(Yamux, SendWindowHoldsWritesUntilUpdated) {
  start();
  send(WindowUpdate, SYN, 1, 0);
  auto s = accept();
  ASSERT_TRUE(s);
  std::string big(300 * 1024, 'x');
  std::promise<base::Status> done;
  asio::co_spawn(io_, s->write(big),
                 [&](std::exception_ptr, base::Status r) { done.set_value(r); });
  size_t got = 0;
  while (auto f = next(500ms)) {
    if (f->type == Data) got += f->payload.size();
  }
  EXPECT_EQ(got, size_t(kInitialWindow));  // the whole window, not a byte more
  send(WindowUpdate, 0, 1, 64 * 1024);
  while (got < big.size()) {
    auto f = next();
    ASSERT_TRUE(f);
    if (f->type == Data) got += f->payload.size();
  }
  EXPECT_EQ(got, big.size());
  EXPECT_TRUE(done.get_future().get());
  on([&] { s.reset(); });
}

size_t rssKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  return 0;
}

TEST_F(Yamux, SynBeyondTheBacklogIsReset) {
  Settings set;
  set.acceptBacklog = 2;
  start(set);
  // SYNs beyond the backlog are reset; the first ones wait to be accepted.
  for (uint32_t id : {1u, 3u, 5u}) send(WindowUpdate, SYN, id, 0);
  std::vector<Frame> seen;
  while (seen.size() < 3) {
    auto f = next();
    ASSERT_TRUE(f);
    if (f->type == WindowUpdate) seen.push_back(*f);
  }
  EXPECT_EQ(seen[2].stream, 5u);
  EXPECT_EQ(seen[2].flags, RST);
  EXPECT_EQ(on([&] { return session_->backlog(); }), 2u);
  auto first = accept(), second = accept();
  on([&] {
    first.reset();
    second.reset();
  });
}

TEST_F(Yamux, OverrunsAreResetWithMemoryFlat) {
  start();
  // A stream sent more than its window is reset; the session stays up. Many
  // such floods leave the memory where it was.
  size_t before = rssKiB();
  std::string chunk(4 * 1024 * 1024, 'y');
  for (uint32_t i = 0; i < 40; ++i) {
    uint32_t id = 7 + 2 * i;
    send(WindowUpdate, SYN, id, 0);
    send(Data, 0, id, uint32_t(chunk.size()), chunk);
    auto ack = nextOf(WindowUpdate);
    ASSERT_TRUE(ack);
    auto rst = nextOf(WindowUpdate);
    ASSERT_TRUE(rst);
    EXPECT_EQ(rst->stream, id);
    EXPECT_EQ(rst->flags, RST);
  }
  if (!base::testing::kAddressSanitizer) {
    EXPECT_LT(rssKiB(), before + 16 * 1024) << "memory grew with the floods";
  }
  EXPECT_FALSE(on([&] { return session_->closed(); }));
  send(Ping, SYN, 0, 9);
  auto pong = nextOf(Ping);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->length, 9u);
}

TEST_F(Yamux, UnansweredKeepAliveEndsTheSession) {
  Settings set;
  set.keepAliveInterval = 50ms;
  set.connectionWriteTimeout = 200ms;
  start(set);
  auto ping = nextOf(Ping);
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->flags, SYN);
  auto s = await<base::Result<std::unique_ptr<Stream>>>([this] { return session_->accept(); });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "keep-alive timeout: no answer to a ping");
}

TEST_F(Yamux, AnsweredKeepAliveKeepsTheSession) {
  Settings set;
  set.keepAliveInterval = 50ms;
  set.connectionWriteTimeout = 200ms;
  start(set);
  for (int i = 0; i < 5; ++i) {
    auto ping = nextOf(Ping);
    ASSERT_TRUE(ping);
    send(Ping, ACK, 0, ping->length);
  }
  EXPECT_FALSE(on([&] { return session_->closed(); }));
}

// Writes to the link have the write time-out each: steady writes that each
// go out at once keep the session past many time-outs, and a link whose
// peer stops reading ends the session once one write has waited that long.
TEST_F(Yamux, AWriteThatWaitsPastTheWriteTimeOutEndsTheSession) {
  Settings set;
  set.keepAlive = false;
  set.connectionWriteTimeout = 300ms;
  start(set);
  std::vector<std::unique_ptr<Stream>> streams;
  for (uint32_t id = 1; id <= 15; id += 2) {
    send(WindowUpdate, SYN, id, 0);
    streams.push_back(accept());
    ASSERT_TRUE(streams.back());
  }
  const auto steady = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - steady < 1500ms) {
    ASSERT_TRUE(await<base::Status>([&]() { return streams[0]->write("k"); }));
    auto echo = nextOf(Data);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->payload, "k");
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(on([&] { return session_->closed(); })) << "steady writes keep the session";

  // The peer reads no more: every stream sends its whole window, more than
  // the socket holds.
  const std::string window(256 * 1024, 'x');
  for (auto& st : streams)
    on([&, s = st.get()] {
      asio::co_spawn(io_, s->write(window), asio::detached);
      return 0;
    });
  EXPECT_TRUE(
      base::testing::eventually([&] { return on([&] { return session_->closed(); }); }, 10s));
  EXPECT_EQ(on([&] { return session_->why(); }), "write: the write took too long");
  on([&] {
    streams.clear();
    return 0;
  });
}

}  // namespace
}  // namespace qv::relay::yamux
