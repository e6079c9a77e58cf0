// A connected TCP socket on an event loop, handed whole from one owner to
// the next (the HTTP server gives one to a websocket). What lies behind it
// (Beast's tcp_stream) is in socket_impl.h, which only the few files that
// work on the socket itself include.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace base::net {

// Header fields in order.
using Fields = std::vector<std::pair<std::string, std::string>>;

class TcpSocket {
 public:
  struct Impl;

  TcpSocket();
  explicit TcpSocket(std::unique_ptr<Impl> impl);
  TcpSocket(TcpSocket&&) noexcept;
  TcpSocket& operator=(TcpSocket&&) noexcept;
  ~TcpSocket();

  explicit operator bool() const { return impl_ != nullptr; }
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace base::net
