// What a TcpSocket holds: Beast's stream on its strand, and the bytes that
// were read from it beyond what its last owner used.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "base/net/socket.h"

namespace base::net {

struct TcpSocket::Impl {
  explicit Impl(boost::beast::tcp_stream s) : stream(std::move(s)) {}
  boost::beast::tcp_stream stream;
  boost::beast::flat_buffer buffer;
};

}  // namespace base::net
