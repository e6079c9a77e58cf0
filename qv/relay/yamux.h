// A yamux stream multiplexer over one byte stream (the relay's websocket):
// many streams, each with its own flow-control window, on one link. The
// relay client runs the server role (it accepts the streams the relay opens);
// the client role opens them.
//
// Everything of one session runs on one executor that a single thread runs
// (an io_context of one thread, or a strand): the coroutines of the session
// and of its streams' users share its state without locks.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base::net {
class WebSocket;
}

namespace qv::relay::yamux {

// The link the frames go over.
class Transport {
 public:
  virtual ~Transport() = default;
  // Some bytes (at least one); an error when the link has ended.
  virtual boost::asio::awaitable<base::Result<size_t>> read_some(char* data, size_t size) = 0;
  // All of the bytes, within the limit.
  virtual boost::asio::awaitable<base::Status> write(std::string_view bytes,
                                                     std::chrono::milliseconds limit) = 0;
  // Ends the link; reads and writes under way end.
  virtual void close() = 0;
};

// A websocket as one byte stream: writes go out as binary messages, and the
// incoming messages are read piece by piece, whatever their size.
std::unique_ptr<Transport> OverWebSocket(base::net::WebSocket ws);

enum class Role { client, server };

struct Settings {
  size_t acceptBacklog = 256;  // streams opened by the peer and not yet accepted
  bool keepAlive = true;
  std::chrono::milliseconds keepAliveInterval{15000};
  // A write to the link, and the answer to a keep-alive ping.
  std::chrono::milliseconds connectionWriteTimeout{10000};
  uint32_t maxStreamWindow = 256 * 1024;
  std::chrono::milliseconds streamOpenTimeout{75000};
  std::chrono::milliseconds streamCloseTimeout{300000};
};

// The frame header: version 0, type, flags, stream id, length (big-endian).
enum Type : uint8_t { Data = 0, WindowUpdate = 1, Ping = 2, GoAway = 3 };
enum Flag : uint16_t { SYN = 1, ACK = 2, FIN = 4, RST = 8 };
constexpr size_t kHeaderSize = 12;
constexpr uint32_t kInitialWindow = 256 * 1024;
std::string header(uint8_t type, uint16_t flags, uint32_t stream, uint32_t length);

class Session;

class Stream {
 public:
  struct State;
  explicit Stream(std::shared_ptr<State> st) : st_(std::move(st)) {}
  ~Stream();  // resets a stream its user leaves open

  uint32_t id() const;
  // Some bytes; 0 when the peer has closed its side; an error when the
  // stream was reset or the session ended.
  boost::asio::awaitable<base::Result<size_t>> read(char* data, size_t size);
  // All of the bytes, as the peer's window lets them go.
  boost::asio::awaitable<base::Status> write(std::string_view bytes);
  // Closes this side (FIN); the stream ends when the peer closes its side,
  // or is reset when it has not within the close time-out.
  void close();
  void reset();

 private:
  std::shared_ptr<State> st_;
};

class Session {
 public:
  struct Core;
  Session(boost::asio::any_io_executor ex, std::unique_ptr<Transport> link, Role role,
          Settings settings = {});
  ~Session();  // closes
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts reading the link, writing, and the keep-alive.
  void start();
  // The next stream the peer opened; an error once the session has ended.
  boost::asio::awaitable<base::Result<std::unique_ptr<Stream>>> accept();
  // Opens a stream to the peer.
  boost::asio::awaitable<base::Result<std::unique_ptr<Stream>>> open();
  // Sends a go-away and ends the link; every stream ends.
  void close();
  bool closed() const;
  // Why the session ended ("" while it runs).
  std::string why() const;
  // Streams known to the session, for tests.
  size_t streams() const;
  size_t backlog() const;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace qv::relay::yamux
