#include "base/http_probe.h"

#include "base/deadline_socket.h"

namespace base {

int http_get_status(const std::string& host, int port, const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& headers,
                    std::chrono::milliseconds limit, bool* refused) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto sock = DeadlineSocket::connect(host, port, deadline);
  if (refused) *refused = !sock && std::chrono::steady_clock::now() < deadline;
  if (!sock) return 0;
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                    "\r\nConnection: close\r\n";
  for (auto& [k, v] : headers) {
    // A value with a line break would smuggle another header.
    if (k.find_first_of("\r\n:") != std::string::npos ||
        v.find_first_of("\r\n") != std::string::npos)
      return 0;
    req += k + ": " + v + "\r\n";
  }
  req += "\r\n";
  if (!sock->send_all(req)) return 0;
  // The status line is all we need.
  return sock->read_http_status();
}

}  // namespace base
