// A small blocking HTTP/1.1 client for the share's loopback API: one request
// on its own connection, one overall deadline, a capped answer. No TLS, no
// redirects, no keep-alive.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace base {

struct HttpRequest {
  std::string method = "GET";
  std::string host = "127.0.0.1";  // an IPv4 address
  int port = 0;
  std::string target = "/";  // path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                       // sent with a content-length when not empty
  std::chrono::milliseconds limit{5000};  // connection, request and the whole answer
  size_t body_cap = 32 << 20;             // a longer answer is a failure
  bool cut_at_cap = false;                // instead, read only the first body_cap bytes
  // When given, set once the connection is made: a failure after it may have
  // reached the server, one before it did not.
  bool* connected = nullptr;
};

struct HttpAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;                                          // de-chunked
};

// Sends the request and reads the whole answer. Fails on a connection that
// cannot be made, a deadline that runs out, an answer that is not HTTP or is
// longer than the cap; any status is an answer.
Result<HttpAnswer> http_request(const HttpRequest& request);

}  // namespace base
