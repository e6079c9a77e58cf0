// Websockets over TCP, server and client side, behind one interface that is
// compiled once: Beast's websocket stream is instantiated in websocket.cpp
// alone, so a file that speaks websockets includes only this header.
//
// Every operation runs on the socket's executor (its connection's strand):
// one read and one write (a message, a ping or the close) may be under way at
// once, as websockets allow; `abort` may be called from any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/net/socket.h"

namespace base::net {

// How an operation ended: done; on a socket that was closed already (by
// either side, or aborted); or failed (a time limit, a broken connection).
enum class Outcome { done, closed, failed };

struct Message {
  std::string data;
  bool text = false;
};

// A control frame that came in: a ping (the socket answers it itself), a
// pong, or the peer's close.
enum class Control { ping, pong, close };

// The executor a socket's operations run on (its connection's strand).
boost::asio::any_io_executor ExecutorOf(const TcpSocket& socket);

// Ends a Dial under way, from any thread: its lookup, connect or handshake
// stops at once and the socket does not open (its error says "stopped"). A
// stop before the dial begins keeps it from connecting. The stop runs on
// the executor the dial was given, which must be a strand (or one thread).
class DialStop : public std::enable_shared_from_this<DialStop> {
 public:
  void stop();
  bool stopped() const;

 private:
  friend class WebSocket;
  // The dial's current step to end, or false when already stopped.
  bool arm(boost::asio::any_io_executor ex, std::function<void()> cancel);
  mutable std::mutex mu_;
  bool stopped_ = false;
  boost::asio::any_io_executor ex_;
  std::function<void()> cancel_;
};

class WebSocket {
 public:
  // The server side of an upgrade, on a connection an HTTP server gave up.
  struct AcceptOptions {
    std::string target;  // the upgrade request as it came
    Fields headers;
    std::string subprotocol;  // answered when not empty
    std::chrono::milliseconds handshake{30000};
    size_t read_limit = 16 * 1024 * 1024;  // 0: none
  };
  struct DialOptions {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string target = "/";
    Fields headers;  // sent with the upgrade
    std::string subprotocol;
    // Connecting and the opening handshake together.
    std::chrono::milliseconds timeout{10000};
    size_t read_limit = 0;  // 0: none
    // Small writes go out at once (TCP_NODELAY).
    bool no_delay = false;
    // Long messages go out as frames of a few KiB; else each as one frame
    // (an accepted socket always sends one frame a message).
    bool fragment = true;
    // wss: TLS with the peer's certificate checked against the system's
    // authorities (and those in ca_file, when named) for `host`, which also
    // goes out as the server name. Nothing turns the check off.
    bool tls = false;
    std::string ca_file;
    // Lets another task end the dial (see DialStop).
    std::shared_ptr<DialStop> stop;
  };

  WebSocket();  // none: not open; every operation ends closed
  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;
  ~WebSocket();

  // Answers the upgrade. When it fails the socket is not open (the refusal
  // has been answered).
  static boost::asio::awaitable<WebSocket> Accept(TcpSocket socket, AcceptOptions how);
  // Connects and opens. The socket is close-on-exec from its start, so that
  // no child started meanwhile holds it.
  static boost::asio::awaitable<WebSocket> Dial(boost::asio::any_io_executor ex, DialOptions how);

  bool open() const;
  // Whether reads still take this plain socket's messages off it themselves,
  // without Beast's layers: so until a frame comes that only Beast reads (a
  // close, a fragment, a fault). For tests and benchmarks.
  bool direct_reads() const;
  // After Dial: the HTTP status of the answer (101 when open, 0 when no
  // answer came), one of its fields, its body; why it did not open, or why
  // its last read or write failed.
  int status() const;
  std::string header(std::string_view name) const;
  std::string body() const;
  std::string error() const;
  // After Dial: whether nothing listened where it was (connection refused).
  bool refused() const;

  boost::asio::any_io_executor executor() const;

  // The closing handshake's time limit, and how long a read may wait for
  // anything at all (zero: for ever).
  void set_timeouts(std::chrono::milliseconds handshake, std::chrono::milliseconds idle = {});
  void set_read_limit(size_t bytes);
  // Called on the socket's executor for every control frame that comes in
  // while a read is under way.
  void on_control(std::function<void(Control)> f);

  boost::asio::awaitable<Outcome> read(Message& into);
  // Whatever part of the current message has come, at most `size` bytes,
  // into `data` (`got` of them): messages read this way make one byte
  // stream, and no message is ever held whole.
  boost::asio::awaitable<Outcome> read_some(char* data, size_t size, size_t& got);
  // One message; a `limit` ends the connection when the write takes longer.
  // A message up to 16 KiB that the socket takes at once goes out in the
  // call (one frame in one send), without a wake-up for its completion.
  boost::asio::awaitable<Outcome> write(std::string_view data, bool text,
                                        std::chrono::milliseconds limit = {});
  boost::asio::awaitable<Outcome> ping();
  boost::asio::awaitable<Outcome> close(uint16_t code, std::string_view reason = {});

  // Ends the connection at once; every operation under way ends.
  void abort();

  // The close code and reason the peer sent (0 and empty when none came).
  uint16_t close_code() const;
  std::string close_reason() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace base::net
