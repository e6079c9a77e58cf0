// A websocket to a share: the address made from the client's base (ws for
// http, wss for https; the base's path and query replaced), the one
// credential as a header (never in the address), a connect limit and a
// limit on a message's size. The chat stream opens its socket here.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/net/websocket.h"
#include "desktop/core/net/url.h"
#include "desktop/core/share/api.h"

namespace desktop::core {

// <ws|wss>://<authority of the base><path>?<query>.
std::string share_socket_url(const ShareClient& client, std::string_view path,
                             const FormPairs& query);

struct ShareSocketOptions {
  std::chrono::milliseconds connect{15000};  // connecting and the handshake
  size_t read_limit = 8 * 1024 * 1024;       // a larger message ends the socket
  std::string subprotocol;
};

// The credential may hold only visible ASCII and tab; anything else fails
// before connecting.
boost::asio::awaitable<base::Result<base::net::WebSocket>> dial_share_socket(
    ShareClient client, std::string path, FormPairs query, ShareSocketOptions options = {});

}  // namespace desktop::core
