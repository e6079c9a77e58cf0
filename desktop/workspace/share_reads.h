// One record read from a share, for the poll's steps: a GET on the share a
// connector reaches, and a connector that hands out a client already known.
#pragma once

#include <string>
#include <string_view>

#include "desktop/core/share/api.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/terminal/session/share_session.h"

namespace desktop::workspace {

// A GET of one record on the share the connector reaches.
template <class T>
boost::asio::awaitable<base::Result<T>> fetch_on(terminal::Connector connector, std::string path,
                                                 base::Result<T> (*parse)(std::string_view)) {
  auto open = connector(false);
  auto c = co_await std::move(open);
  if (!c) co_return std::unexpected(c.error());
  core::HttpRequest request = core::api_request(*c, "GET", path);
  auto op = core::fetch_record(std::move(request), parse);
  co_return co_await std::move(op);
}

// The connector of a client already known (this machine's share).
inline terminal::Connector ready_connector(core::ShareClient client) {
  return [client](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    co_return client;
  };
}

}  // namespace desktop::workspace
