// A websocket to a share: the address made from the client's base (ws for
// http, wss for https), the one credential as a header (never in the
// address), a connect limit and a limit on a message's size. The chat
// stream and the terminal socket open theirs here.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/net/websocket.h"
#include "desktop/core/net/url.h"
#include "desktop/core/share/api.h"

namespace desktop::core {

// <ws|wss>://<authority of the base><path>?<query> (the base's own path and
// query replaced).
std::string share_socket_url(const ShareClient& client, std::string_view path,
                             const FormPairs& query);

struct ShareSocketOptions {
  std::chrono::milliseconds connect{15000};  // connecting and the handshake
  size_t read_limit = 8 * 1024 * 1024;       // a larger message ends the socket
  std::string subprotocol;
  bool no_delay = false;  // small writes go out at once
  // Lets another task on the caller's strand end the connect ("stopped").
  std::shared_ptr<base::net::DialStop> stop;
};

// Opens a ws or wss address of the share (share_socket_url's, or
// terminal_socket_url's). The credential may hold only visible ASCII and
// tab; anything else fails before connecting. A refusal fails with its HTTP
// status (http_status_of), the connect limit with "timed out". wss trusts
// the system's authorities and those QUORVEL_CA_FILE names, as the HTTP
// client does.
boost::asio::awaitable<base::Result<base::net::WebSocket>> dial_share_socket(
    ShareClient client, std::string address, ShareSocketOptions options = {});

// The same for a path and query of the client's base.
boost::asio::awaitable<base::Result<base::net::WebSocket>> dial_share_socket(
    ShareClient client, std::string path, FormPairs query, ShareSocketOptions options = {});

}  // namespace desktop::core
