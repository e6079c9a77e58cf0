// A terminal socket held open on a share's /ws, so that the share counts one
// connected terminal on a session.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <string>

namespace qv::testing {

class OpenTerminal {
 public:
  OpenTerminal(int port, const std::string& query, const std::string& token, const std::string& userAgent = "")
      : ws_(io_), query_(query) {
    namespace http = boost::beast::http;
    using namespace std::chrono_literals;
    boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    ws_.set_option(boost::beast::websocket::stream_base::decorator([token, userAgent](auto& req) {
      req.set(http::field::sec_websocket_protocol, "tty");
      req.set("x-quorvel-token", token);
      if (!userAgent.empty()) req.set(http::field::user_agent, userAgent);
    }));
    // Asynchronous, so that the deadline holds for the connect and the handshake.
    ec_ = boost::asio::error::timed_out;
    boost::beast::get_lowest_layer(ws_).expires_after(20s);
    boost::beast::get_lowest_layer(ws_).async_connect(ep, [this, port](boost::beast::error_code ec) {
      if (ec) {
        ec_ = ec;
        return;
      }
      ws_.async_handshake("127.0.0.1:" + std::to_string(port), "/ws?" + query_,
                          [this](boost::beast::error_code hec) { ec_ = hec; });
    });
    io_.run_for(25s);
    boost::beast::get_lowest_layer(ws_).expires_never();
  }
  bool open() const { return !ec_; }
  std::string error() const { return ec_.message(); }

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  std::string query_;
  boost::beast::error_code ec_;
};

}  // namespace qv::testing
