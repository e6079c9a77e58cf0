// Blocking HTTP requests to outside services (libcurl: TLS, HTTP/2, proxies
// from the environment, time limits).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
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
};

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  std::string header(std::string_view name) const;
};

// Fails on transport errors ("could not resolve host", "timed out", ...) and
// on an answer over max_body; any status is a response.
Result<Response> fetch(const Request& request);

}  // namespace base::http
