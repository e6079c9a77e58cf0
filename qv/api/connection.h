// A connection taken over from the HTTP server (ResponseWriter::TakeOver):
// for the terminal socket relay and the websocket form of live streams. Only
// the files that speak websockets include this (it carries Beast).
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace qv::api {

class Connection {
 public:
  explicit Connection(boost::beast::tcp_stream s) : stream(std::move(s)) {}
  // Its executor is the connection's own strand on the server's event loop;
  // no deadline is set. The new owner closes it, also at the share's end.
  boost::beast::tcp_stream stream;
  // Bytes the client sent after the request, not yet read.
  boost::beast::flat_buffer buffer;
  // The request as parsed (for websocket::stream::accept).
  boost::beast::http::request<boost::beast::http::string_body> request;
};

}  // namespace qv::api
