// A minimal blocking HTTP/1.1 GET to a loopback port, for liveness checks
// that must stay cheap (no event loop, no TLS).
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace base {

// The status code of GET http://<host>:<port><path>, or 0 when the connection
// fails, the answer is not HTTP or the limit runs out. The body is not read.
// `refused`, when given, is set when the connection itself failed before the
// limit ran out (nothing listens there), and cleared otherwise.
int http_get_status(const std::string& host, int port, const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& headers,
                    std::chrono::milliseconds limit, bool* refused = nullptr);

}  // namespace base
