// Blocking HTTP requests to outside services (libcurl: TLS, HTTP/2, proxies
// from the environment, time limits).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace base::http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{30000};  // the whole exchange
  size_t max_body = 64 << 20;                // a longer answer fails
  bool follow_redirects = true;
  // PEM certificates to check the server's against, in place of the system's
  // store (empty: the system's). TLS checks are never turned off.
  std::string ca_file;
  // Set from another thread, ends the exchange early ("cancelled").
  std::shared_ptr<const std::atomic<bool>> cancelled;
  // Asked at every connection, after the name is resolved, with the
  // address about to be dialled: false refuses it and the exchange fails
  // with `refused_message`. Absent: every address.
  std::function<bool(const std::string& ip)> allow_address;
  std::string refused_message = "address refused";
  // No proxy, whatever the environment says.
  bool no_proxy = false;
  // The connection alone; 0: libcurl's own.
  std::chrono::milliseconds connect_timeout{0};
  // A connection of its own, closed after the exchange.
  bool fresh_connection = false;
};

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  // Where a redirect not followed would lead (absolute), or empty.
  std::string redirect_url;

  std::string header(std::string_view name) const;
};

// Fails on transport errors ("could not resolve host", "timed out", ...) and
// on an answer over max_body; any status is a response.
Result<Response> fetch(const Request& request);

}  // namespace base::http
