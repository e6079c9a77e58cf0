// Websockets of both roles on loopback, on one event loop: what one side
// writes the other reads whole and unchanged, also when the socket is full
// and the peer pings meanwhile.
#include "base/net/websocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/net/socket_impl.h"

namespace base::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::awaitable;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string pattern(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('!' + (i * 7 + seed) % 90);
  return s;
}

// The server side of an upgrade, as the HTTP server hands it over: the
// request read, then the socket given to Accept.
// The upgrade sent by hand from a raw peer; what came after the answer's
// head is returned.
std::string upgrade_by_hand(tcp::socket& peer) {
  const std::string upgrade =
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  asio::write(peer, asio::buffer(upgrade));
  std::string in;
  char chunk[1024];
  while (in.find("\r\n\r\n") == std::string::npos) {
    size_t n = peer.read_some(asio::buffer(chunk, sizeof chunk));
    in.append(chunk, n);
  }
  EXPECT_NE(in.find(" 101 "), std::string::npos) << in;
  return in.substr(in.find("\r\n\r\n") + 4);
}

awaitable<WebSocket> accept_from(tcp::socket s) {
  boost::beast::tcp_stream stream(std::move(s));
  boost::beast::flat_buffer buffer;
  boost::beast::http::request<boost::beast::http::empty_body> req;
  auto [ec, n] = co_await boost::beast::http::async_read(stream, buffer, req, use_tuple);
  if (ec) co_return WebSocket();
  WebSocket::AcceptOptions how;
  how.target = std::string(req.target());
  for (const auto& f : req)
    how.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  co_return co_await WebSocket::Accept(
      TcpSocket(std::make_unique<TcpSocket::Impl>(std::move(stream))), std::move(how));
}

// The next connection to `acceptor`, upgraded; not open when either fails.
awaitable<WebSocket> accept_next(tcp::acceptor& acceptor) {
  auto [ec, s] = co_await acceptor.async_accept(use_tuple);
  if (ec) co_return WebSocket();
  co_return co_await accept_from(std::move(s));
}

// Reads (and so answers pings) until the socket ends.
awaitable<void> read_until_closed(WebSocket& ws) {
  Message m;
  while (co_await ws.read(m) == Outcome::done) {
  }
}

// A server and a client socket joined on loopback, on one event loop;
// `body` runs with both. A send buffer makes the sockets' own room small.
void with_pair(std::function<awaitable<void>(WebSocket&, WebSocket&)> body, int send_buffer = 0) {
  asio::io_context io(1);
  bool ran = false;
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        tcp::acceptor acceptor(ex, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        const int port = acceptor.local_endpoint().port();
        WebSocket client, server;
        bool accepted = false;
        auto serve = [&]() -> awaitable<void> {
          auto [ec, s] = co_await acceptor.async_accept(use_tuple);
          if (!ec) {
            if (send_buffer > 0) s.set_option(asio::socket_base::send_buffer_size(send_buffer));
            server = co_await accept_from(std::move(s));
          }
          accepted = true;
        };
        asio::co_spawn(ex, serve(), asio::detached);
        WebSocket::DialOptions how;
        how.port = port;
        how.target = "/ws";
        how.fragment = false;
        client = co_await WebSocket::Dial(ex, std::move(how));
        asio::steady_timer wait(ex);
        while (!accepted) {
          wait.expires_after(5ms);
          co_await wait.async_wait(use_tuple);
        }
        EXPECT_TRUE(client.open()) << client.error();
        EXPECT_TRUE(server.open()) << server.error();
        if (client.open() && server.open()) co_await body(server, client);
        ran = true;
        client.abort();
        server.abort();
      },
      asio::detached);
  io.run_for(60s);
  EXPECT_TRUE(ran);
}

// Lengths on each side of the frame header's length forms and of what a
// write sends itself (16 KiB).
const std::vector<size_t> kSizes = {0, 1, 125, 126, 127, 16383, 16384, 16385, 65535, 65536, 300000};

TEST(WebSocket, EachMessageArrivesWholeAndUnchangedBothWays) {
  with_pair([](WebSocket& server, WebSocket& client) -> awaitable<void> {
    int seed = 0;
    for (size_t size : kSizes)
      for (bool text : {false, true})
        for (bool from_client : {false, true}) {
          WebSocket& from = from_client ? client : server;
          WebSocket& to = from_client ? server : client;
          const std::string sent = pattern(size, ++seed);
          EXPECT_EQ(co_await from.write(sent, text), Outcome::done) << from.error();
          Message got;
          EXPECT_EQ(co_await to.read(got), Outcome::done) << to.error();
          EXPECT_EQ(got.data.size(), size) << size << (from_client ? " from the client" : "");
          EXPECT_TRUE(got.data == sent) << size << (from_client ? " from the client" : "");
          EXPECT_EQ(got.text, text) << size;
        }
  });
}

// A ping either way is answered with its pong, told to the side that read
// it, and the messages after it are still read without Beast's layers.
TEST(WebSocket, APingEitherWayIsAnsweredAndLeavesReadsWithoutBeast) {
  for (bool from_client : {false, true}) {
    SCOPED_TRACE(from_client ? "the client pings" : "the server pings");
    with_pair([from_client](WebSocket& server, WebSocket& client) -> awaitable<void> {
      WebSocket& pinger = from_client ? client : server;
      WebSocket& peer = from_client ? server : client;
      int pongs = 0, pings = 0;
      pinger.on_control([&](Control k) { pongs += k == Control::pong; });
      peer.on_control([&](Control k) { pings += k == Control::ping; });
      for (int i = 0; i < 3; ++i) {
        const std::string after = "after " + std::to_string(i);
        EXPECT_EQ(co_await pinger.ping(), Outcome::done) << pinger.error();
        EXPECT_EQ(co_await pinger.write(after, true), Outcome::done) << pinger.error();
        Message m;
        EXPECT_EQ(co_await peer.read(m), Outcome::done) << peer.error();
        EXPECT_EQ(m.data, after);
        EXPECT_TRUE(peer.direct_reads()) << i;
        EXPECT_EQ(co_await peer.write("back", false), Outcome::done) << peer.error();
        EXPECT_EQ(co_await pinger.read(m), Outcome::done) << pinger.error();
        EXPECT_EQ(m.data, "back");
        EXPECT_TRUE(pinger.direct_reads()) << i;
      }
      EXPECT_EQ(pongs, 3);
      EXPECT_EQ(pings, 3);
    });
  }
}

// A peer that does not read fills the socket: writes wait for room instead
// of failing, and the pongs Beast sends meanwhile do not break into a
// message that went out in part.
TEST(WebSocket, AFullSocketHoldsWritesAndPongsDoNotBreakIntoAMessage) {
  constexpr int kMessages = 200;
  constexpr size_t kSize = 16000;
  with_pair(
      [&](WebSocket& server, WebSocket& client) -> awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        int pongs = 0, pings_sent = 0, written = 0;
        bool writer_done = false;
        client.on_control([&](Control c) {
          if (c == Control::pong) ++pongs;
        });
        // The server reads while it writes.
        asio::co_spawn(ex, read_until_closed(server), asio::detached);
        asio::co_spawn(
            ex,
            [&]() -> awaitable<void> {
              for (int i = 0; i < kMessages; ++i) {
                if (co_await server.write(pattern(kSize, i), false) != Outcome::done) break;
                ++written;
              }
              writer_done = true;
            },
            asio::detached);
        // The client pings while it does not read, then before each message it
        // reads.
        asio::steady_timer wait(ex);
        for (int i = 0; i < 20; ++i) {
          EXPECT_EQ(co_await client.ping(), Outcome::done);
          ++pings_sent;
          wait.expires_after(5ms);
          co_await wait.async_wait(use_tuple);
        }
        EXPECT_LT(written, kMessages) << "the socket never filled";
        for (int i = 0; i < kMessages; ++i) {
          EXPECT_EQ(co_await client.ping(), Outcome::done);
          ++pings_sent;
          Message got;
          if (co_await client.read(got) != Outcome::done) {
            ADD_FAILURE() << "message " << i << ": " << client.error();
            break;
          }
          if (got.data != pattern(kSize, i)) {
            ADD_FAILURE() << "message " << i << " changed (" << got.data.size() << " bytes)";
            break;
          }
        }
        EXPECT_TRUE(writer_done);
        EXPECT_EQ(written, kMessages);
        // The last pongs come after the last message.
        Message rest;
        client.set_timeouts(5s, 200ms);
        co_await client.read(rest);
        EXPECT_EQ(pongs, pings_sent);
      },
      /*send_buffer=*/4096);
}

// A pong that Beast sends while a message is still going out in parts comes
// after that message, never inside it. The peer is a plain socket that reads
// a few KiB at a time, so that the message leaves in many pieces.
TEST(WebSocket, APongWaitsForTheMessageGoingOutInParts) {
  constexpr size_t kSize = 16000;
  asio::io_context io(1);
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  WebSocket server;
  bool wrote = false;
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        auto [ec, s] = co_await acceptor.async_accept(use_tuple);
        if (ec) co_return;
        s.set_option(asio::socket_base::send_buffer_size(1024));
        server = co_await accept_from(std::move(s));
        if (!server.open()) co_return;
        asio::co_spawn(io, read_until_closed(server), asio::detached);
        wrote = co_await server.write(pattern(kSize, 3), false) == Outcome::done;
      },
      asio::detached);
  std::thread loop([&] { io.run_for(30s); });

  // The peer, by hand: a small receive window, the upgrade, then a ping
  // while the message waits for room.
  tcp::socket peer(io);
  peer.open(tcp::v4());
  peer.set_option(asio::socket_base::receive_buffer_size(1024));
  peer.connect(acceptor.local_endpoint());
  std::string in = upgrade_by_hand(peer);
  char chunk[1024];
  std::this_thread::sleep_for(50ms);                      // the message fills the socket meanwhile
  const unsigned char ping[] = {0x89, 0x80, 1, 2, 3, 4};  // masked, empty
  asio::write(peer, asio::buffer(ping, sizeof ping));

  // Every byte the server sends: the message's frame (a 4-byte header) and
  // the pong's (2 bytes), read with a time limit; then the frames in them.
  const size_t total = 4 + kSize + 2;
  timeval limit{10, 0};
  ::setsockopt(peer.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  while (in.size() < total) {
    beast::error_code ec;
    size_t n = peer.read_some(asio::buffer(chunk, sizeof chunk), ec);
    if (ec) break;
    in.append(chunk, n);
  }
  EXPECT_EQ(in.size(), total);
  std::string message;
  bool pong = false;
  while (in.size() >= 2) {
    const auto op = static_cast<unsigned char>(in[0]) & 0x0f;
    size_t len = static_cast<unsigned char>(in[1]) & 0x7f, at = 2;
    if (len == 126 && in.size() >= 4) {
      len = (static_cast<unsigned char>(in[2]) << 8) | static_cast<unsigned char>(in[3]);
      at = 4;
    } else if (len == 127 && in.size() >= 10) {
      len = 0;
      for (int i = 2; i < 10; ++i) len = (len << 8) | static_cast<unsigned char>(in[i]);
      at = 10;
    }
    if (in.size() < at + len || (op != 0x2 && op != 0xA)) {
      ADD_FAILURE() << "not a frame: kind " << int(op) << ", " << len << " bytes";
      break;
    }
    if (op == 0x2) message = in.substr(at, len);
    if (op == 0xA) pong = true;
    in.erase(0, at + len);
  }
  EXPECT_TRUE(pong);
  EXPECT_TRUE(message == pattern(kSize, 3));
  peer.close();
  loop.join();
  EXPECT_TRUE(wrote);
}

// A read after one that emptied the socket waits for the socket to become
// readable. What comes while the reader is busy elsewhere (its loop runs
// meanwhile and sees the arrival before the next read begins) is read all
// the same: on a loop of one thread, and on a strand of a loop of several.
// Half the messages come in two pieces, so that a read inside a message
// also finds the socket empty.
TEST(WebSocket, WhatComesBetweenReadsIsNeverMissed) {
  constexpr int kMessages = 30;
  for (int threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    asio::io_context io(threads);
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::mutex mu;
    std::condition_variable moved;
    int read = 0;  // messages the reader has taken (under mu)
    std::vector<std::string> got;
    std::string failure;
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
          auto [ec, s] = co_await acceptor.async_accept(asio::make_strand(io), use_tuple);
          if (ec) co_return;
          WebSocket server = co_await accept_from(std::move(s));
          if (!server.open()) co_return;
          // A message that never comes ends the read.
          server.set_timeouts(5s, 3s);
          asio::steady_timer busy(server.executor());
          for (int i = 0; i < kMessages; ++i) {
            Message m;
            if (co_await server.read(m) != Outcome::done) {
              failure = "message " + std::to_string(i) + ": " + server.error();
              break;
            }
            got.push_back(m.data);
            {
              std::lock_guard lock(mu);
              ++read;
            }
            moved.notify_all();
            // Busy elsewhere while the next message comes.
            busy.expires_after(20ms);
            co_await busy.async_wait(use_tuple);
          }
          server.abort();
          std::lock_guard lock(mu);
          read = kMessages;
          moved.notify_all();
        },
        asio::detached);
    std::vector<std::thread> loop;
    for (int t = 0; t < threads; ++t) loop.emplace_back([&] { io.run_for(60s); });

    // The peer, by hand: the upgrade, then each masked message once the
    // last one was read.
    tcp::socket peer(io);
    peer.connect(acceptor.local_endpoint());
    peer.set_option(tcp::no_delay(true));
    upgrade_by_hand(peer);
    for (int i = 0; i < kMessages; ++i) {
      const std::string payload = pattern(1 + i % 5, i);
      const unsigned char key[4] = {9, 8, 7, static_cast<unsigned char>(i)};
      std::string frame = {static_cast<char>(0x82), static_cast<char>(0x80 | payload.size())};
      frame.append(reinterpret_cast<const char*>(key), 4);
      for (size_t k = 0; k < payload.size(); ++k)
        frame.push_back(static_cast<char>(payload[k] ^ static_cast<char>(key[k % 4])));
      if (i % 2) {
        asio::write(peer, asio::buffer(frame.data(), 2));
        std::this_thread::sleep_for(5ms);  // the reader may find only the header meanwhile
        asio::write(peer, asio::buffer(frame.data() + 2, frame.size() - 2));
      } else {
        asio::write(peer, asio::buffer(frame));
      }
      std::unique_lock lock(mu);
      moved.wait(lock, [&] { return read > i; });
    }
    for (auto& t : loop) t.join();
    EXPECT_EQ(failure, "");
    ASSERT_EQ(got.size(), static_cast<size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i) EXPECT_EQ(got[i], pattern(1 + i % 5, i)) << i;
  }
}

// A frame as a peer sends it: FIN and the opcode, the length in its
// shortest form (or the 16-bit form when `long16`), masked when a key is
// given.
std::string frame(unsigned op, std::string_view payload, bool mask = true, bool fin = true,
                  bool long16 = false) {
  std::string f(1, static_cast<char>((fin ? 0x80 : 0) | op));
  const char m = mask ? static_cast<char>(0x80) : 0;
  if (payload.size() < 126 && !long16) {
    f.push_back(static_cast<char>(m | payload.size()));
  } else if (payload.size() <= 0xffff) {
    f.push_back(static_cast<char>(m | 126));
    f.push_back(static_cast<char>(payload.size() >> 8));
    f.push_back(static_cast<char>(payload.size()));
  } else {
    f.push_back(static_cast<char>(m | 127));
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>(payload.size() >> (8 * i)));
  }
  const char key[4] = {0x11, 0x22, 0x33, 0x44};
  if (mask) f.append(key, 4);
  for (size_t i = 0; i < payload.size(); ++i)
    f.push_back(mask ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i]);
  return f;
}

// Reads every frame the peer is sent until the socket ends: each as its
// opcode and payload.
std::vector<std::pair<unsigned, std::string>> frames_to(tcp::socket& peer, std::string in) {
  char chunk[4096];
  for (;;) {
    beast::error_code ec;
    size_t n = peer.read_some(asio::buffer(chunk, sizeof chunk), ec);
    if (ec) break;
    in.append(chunk, n);
  }
  std::vector<std::pair<unsigned, std::string>> out;
  while (in.size() >= 2) {
    size_t len = static_cast<unsigned char>(in[1]) & 0x7f, at = 2;
    if (len == 126) {
      len = (static_cast<unsigned char>(in[2]) << 8) | static_cast<unsigned char>(in[3]);
      at = 4;
    }
    if (in.size() < at + len) break;
    out.emplace_back(static_cast<unsigned char>(in[0]) & 0x0f, in.substr(at, len));
    in.erase(0, at + len);
  }
  return out;
}

// What a socket reads, frame by frame as the peer sends them (each send its
// own, a few milliseconds apart): whole messages, pongs told, pings
// answered, and every fault answered with the close code Beast gives it,
// whichever way the bytes come.
TEST(WebSocket, ReadsEveryFrameAsBeastDoes) {
  const std::string big = pattern(100000, 5);
  struct Case {
    std::string name;
    std::vector<std::string> sends;
    std::vector<std::string> messages;   // read in this order
    Outcome last;                        // of the read after them
    int pongs = 0;                       // told to on_control
    std::vector<unsigned> answers = {};  // the opcodes the peer is sent
    uint16_t close = 0;                  // the code of the close it is sent
    size_t limit = 0;                    // the read limit, when not the default
    // After each message: whether the socket still reads without Beast
    // (looked at when given).
    std::vector<bool> direct = {};
    std::vector<std::string> pong_payloads = {};  // looked at when given
  };
  const std::string three = frame(2, "one") + frame(1, "two") + frame(2, "three");
  std::vector<std::string> bytes;
  for (char c : frame(2, "bytewise")) bytes.emplace_back(1, c);
  std::vector<Case> cases = {
      {"three messages in one send",
       {three},
       {"one", "two", "three"},
       Outcome::failed,
       0,
       {},
       0,
       0,
       {true, true, true}},
      {"a message a byte at a time", bytes, {"bytewise"}, Outcome::failed},
      {"a pong before a message",
       {frame(0xA, "p") + frame(2, "after")},
       {"after"},
       Outcome::failed,
       1,
       {},
       0,
       0,
       {true}},
      {"a ping between messages",
       {frame(2, "a") + frame(9, "hi"), frame(2, "b")},
       {"a", "b"},
       Outcome::failed,
       0,
       {0xA},
       0,
       0,
       {true, true},
       {"hi"}},
      {"pings with and without a payload, in one send with a message",
       {frame(9, "") + frame(9, std::string(125, 'p')) + frame(2, "c")},
       {"c"},
       Outcome::failed,
       0,
       {0xA, 0xA},
       0,
       0,
       {true},
       {"", std::string(125, 'p')}},
      {"a message in three fragments",
       {frame(1, "fr", true, false) + frame(0, "ag", true, false), frame(0, "ment")},
       {"fragment"},
       Outcome::failed,
       0,
       {},
       0,
       0,
       {false}},
      {"a long message in pieces, then a short one with its end",
       {frame(2, big).substr(0, 3000), frame(2, big).substr(3000, 50000),
        frame(2, big).substr(53000) + frame(2, "short")},
       {big, "short"},
       Outcome::failed},
      {"text that is not UTF-8",
       {frame(2, "ok") + frame(1, "\xc3\x28")},
       {"ok"},
       Outcome::failed,
       0,
       {0x8},
       1007},
      {"a message over the limit",
       {frame(2, "small"), frame(2, pattern(200, 1))},
       {"small"},
       Outcome::failed,
       0,
       {0x8},
       1009,
       100},
      {"a length not in its shortest form",
       {frame(2, "x", true, true, true)},
       {},
       Outcome::failed,
       0,
       {0x8},
       1002},
      {"a frame the client did not mask",
       {frame(2, "bare", false)},
       {},
       Outcome::failed,
       0,
       {0x8},
       1002},
      {"a close after a message",
       {frame(2, "last") + frame(8, std::string("\x03\xe8", 2))},
       {"last"},
       Outcome::closed,
       0,
       {0x8},
       1000},
  };
  // The close codes a peer may send and those it may not (RFC 6455 section
  // 7.4): the first echoed, the others refused with 1002; a reason that is
  // not UTF-8 is answered with 1007. Each comes first, and after a ping (so
  // that Beast reads it), and a byte at a time.
  auto close_of = [](int code, std::string_view reason = {}) {
    std::string p{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
    return frame(8, p + std::string(reason));
  };
  // How the read ends is Beast's: closed where it took the code itself.
  struct CloseCase {
    std::string name, close;
    uint16_t answer;
    Outcome last;
  };
  const Outcome closed = Outcome::closed, failed = Outcome::failed;
  const std::vector<CloseCase> closes = {
      {"a close without a code", frame(8, ""), 1000, closed},
      {"a close of 1001 with a reason", close_of(1001, "going"), 1001, closed},
      {"a close of 1014", close_of(1014), 1014, failed},
      {"a close of 3000", close_of(3000), 3000, closed},
      {"a close of 4999", close_of(4999), 4999, closed},
      {"a close of 999", close_of(999), 1002, failed},
      {"a close of 1004", close_of(1004), 1002, failed},
      {"a close of 1005", close_of(1005), 1002, failed},
      {"a close of 1006", close_of(1006), 1002, failed},
      {"a close of 1015", close_of(1015), 1002, failed},
      {"a close of 2999", close_of(2999), 1002, failed},
      {"a close of 5000", close_of(5000), 1002, closed},
      {"a close of 65535", close_of(65535), 1002, closed},
      {"a close of one byte", frame(8, "\x03"), 1002, failed},
      {"a close whose reason is not UTF-8",
       close_of(1000, "ok\xce\xba\xe1\xbd\xb9\xf4\x90\x80\x80"), 1007, failed},
      {"a close of 5000 whose reason is not UTF-8", close_of(5000, "\xff"), 1002, failed},
  };
  for (const auto& k : closes) {
    std::vector<std::string> bytewise;
    for (char b : k.close) bytewise.emplace_back(1, b);
    cases.push_back({k.name, {k.close}, {}, k.last, 0, {0x8}, k.answer});
    cases.push_back(
        {k.name + " after a ping", {frame(9, "hi"), k.close}, {}, k.last, 0, {0xA, 0x8}, k.answer});
    cases.push_back({k.name + ", a byte at a time", bytewise, {}, k.last, 0, {0x8}, k.answer});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io(1);
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::vector<std::string> got;
    Outcome last = Outcome::done;
    int pongs = 0;
    std::vector<bool> direct;
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
          WebSocket server = co_await accept_next(acceptor);
          if (!server.open()) co_return;
          if (c.limit) server.set_read_limit(c.limit);
          server.on_control([&](Control k) { pongs += k == Control::pong; });
          Message m;
          while ((last = co_await server.read(m)) == Outcome::done) {
            got.push_back(m.data);
            direct.push_back(server.direct_reads());
          }
          // A socket that failed is let go; one closed was closed by Beast.
          server.abort();
        },
        asio::detached);
    std::thread loop([&] { io.run_for(30s); });
    tcp::socket peer(io);
    peer.connect(acceptor.local_endpoint());
    peer.set_option(tcp::no_delay(true));
    std::string in = upgrade_by_hand(peer);
    for (const auto& send : c.sends) {
      asio::write(peer, asio::buffer(send));
      std::this_thread::sleep_for(3ms);  // each send its own arrival
    }
    // The peer ends its side unless the socket answered a fault or a close.
    if (c.close == 0) peer.shutdown(tcp::socket::shutdown_send);
    auto answers = frames_to(peer, in);
    peer.close();
    loop.join();
    EXPECT_EQ(got, c.messages);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(pongs, c.pongs);
    if (!c.direct.empty()) {
      EXPECT_EQ(direct, c.direct);
    }
    std::vector<unsigned> ops;
    for (auto& [op, payload] : answers) ops.push_back(op);
    EXPECT_EQ(ops, c.answers);
    // A pong carries its ping's payload.
    std::vector<std::string> pongs_sent;
    for (auto& [op, payload] : answers)
      if (op == 0xA) pongs_sent.push_back(payload);
    if (!c.pong_payloads.empty()) {
      EXPECT_EQ(pongs_sent, c.pong_payloads);
    }
    if (c.close) {
      EXPECT_TRUE(!answers.empty() && answers.back().second.size() >= 2) << "a close with a code";
    }
    if (c.close && !answers.empty() && answers.back().second.size() >= 2) {
      const auto& p = answers.back().second;
      EXPECT_EQ((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]),
                c.close);
    }
  }
}

// A close of our own while a read waits: the close goes out, the peer's
// answer ends both, and a message that came first is still read.
TEST(WebSocket, ACloseWhileAReadWaitsEndsBoth) {
  asio::io_context io(1);
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::vector<std::string> got;
  Outcome read_end = Outcome::done, close_end = Outcome::failed;
  std::mutex mu;
  std::condition_variable read_one;
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        WebSocket server = co_await accept_next(acceptor);
        if (!server.open()) co_return;
        auto ex = co_await asio::this_coro::executor;
        bool read_done = false;
        asio::co_spawn(
            ex,
            [&]() -> awaitable<void> {
              Message m;
              while ((read_end = co_await server.read(m)) == Outcome::done) {
                std::lock_guard lock(mu);
                got.push_back(m.data);
                read_one.notify_all();
              }
              read_done = true;
            },
            asio::detached);
        // Once the first message was read, the next read waits: close then.
        asio::steady_timer wait(ex);
        while (got.empty()) {
          wait.expires_after(2ms);
          co_await wait.async_wait(use_tuple);
        }
        close_end = co_await server.close(1000, "bye");
        while (!read_done) {
          wait.expires_after(2ms);
          co_await wait.async_wait(use_tuple);
        }
      },
      asio::detached);
  std::thread loop([&] { io.run_for(30s); });
  tcp::socket peer(io);
  peer.connect(acceptor.local_endpoint());
  peer.set_option(tcp::no_delay(true));
  std::string in = upgrade_by_hand(peer);
  asio::write(peer, asio::buffer(frame(2, "first")));
  {
    std::unique_lock lock(mu);
    read_one.wait(lock, [&] { return !got.empty(); });
  }
  // The server's close comes; the peer answers it.
  char chunk[256];
  while (in.size() < 2 || (static_cast<unsigned char>(in[0]) & 0x0f) != 0x8)
    in.append(chunk, peer.read_some(asio::buffer(chunk, sizeof chunk)));
  asio::write(peer, asio::buffer(frame(8, std::string("\x03\xe8", 2))));
  auto rest = frames_to(peer, "");
  peer.close();
  loop.join();
  EXPECT_EQ(got, std::vector<std::string>{"first"});
  EXPECT_EQ(close_end, Outcome::done);
  EXPECT_EQ(read_end, Outcome::closed);
  EXPECT_TRUE(rest.empty());
}

// A dialled socket reads what the server sent with its answer's head in the
// same send, and what follows, in order.
TEST(WebSocket, ADialledSocketReadsWhatCameWithTheAnswer) {
  for (bool with_head : {true, false}) {
    SCOPED_TRACE(with_head ? "in the answer's send" : "after the answer");
    asio::io_context io(1);
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::thread server([&] {
      tcp::socket s(io);
      acceptor.accept(s);
      s.set_option(tcp::no_delay(true));
      std::string req;
      char chunk[1024];
      while (req.find("\r\n\r\n") == std::string::npos) {
        size_t n = s.read_some(asio::buffer(chunk, sizeof chunk));
        req.append(chunk, n);
      }
      const auto at = req.find("Sec-WebSocket-Key: ") + 19;
      const std::string key = req.substr(at, req.find("\r\n", at) - at);
      beast::websocket::detail::sec_ws_accept_type accept;
      beast::websocket::detail::make_sec_ws_accept(accept, key);
      std::string answer =
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Accept: " +
          std::string(accept.data(), accept.size()) + "\r\n\r\n";
      const std::string first = frame(2, "first", false) + frame(1, "second", false);
      if (with_head) answer += first;
      asio::write(s, asio::buffer(answer));
      std::this_thread::sleep_for(20ms);
      if (!with_head) asio::write(s, asio::buffer(first));
      asio::write(s, asio::buffer(frame(2, "third", false)));
      // Until the client ends.
      beast::error_code ec;
      while (!ec) s.read_some(asio::buffer(chunk, sizeof chunk), ec);
    });
    std::vector<std::string> got;
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
          WebSocket::DialOptions how;
          how.port = acceptor.local_endpoint().port();
          how.target = "/ws";
          WebSocket client = co_await WebSocket::Dial(co_await asio::this_coro::executor, how);
          EXPECT_TRUE(client.open()) << client.error();
          for (int i = 0; i < 3; ++i) {
            Message m;
            if (co_await client.read(m) != Outcome::done) break;
            got.push_back(m.data);
          }
          client.abort();
        },
        asio::detached);
    io.run_for(20s);
    server.join();
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "third"}));
  }
}

}  // namespace
}  // namespace base::net
