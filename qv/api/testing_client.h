// A plain blocking HTTP/1.1 client over loopback for the server's tests and
// benchmark: it sends exactly the bytes it is given, so hostile requests can
// be written by hand. Header-only; not part of the share.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::api::testing {

struct Reply {
  int status = 0;  // 0: no answer (connection closed or timed out)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() != name.size()) continue;
      bool same = true;
      for (size_t i = 0; i < k.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(k[i])) !=
            std::tolower(static_cast<unsigned char>(name[i])))
          same = false;
      if (same) return v;
    }
    return {};
  }
};

// One connection; requests on it are kept alive until either side closes.
class Conn {
 public:
  explicit Conn(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    int one = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool ok() const { return fd_ >= 0; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Sends no more (the server reads the end of the stream).
  void finish() { ::shutdown(fd_, SHUT_WR); }

  // Whether the server has closed the connection: true at its end within
  // the wait, false when something arrives first (kept) or nothing does.
  bool closed(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    return !fill(std::chrono::milliseconds(0));
  }

  // Reads one answer; `head_request` for answers to HEAD (no body).
  Reply read(std::chrono::milliseconds wait = std::chrono::milliseconds(5000),
             bool head_request = false) {
    Reply r;
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!fill(wait)) return r;
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    if (status_line.size() < 12) return r;
    r.status = std::atoi(status_line.c_str() + 9);
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(pos, next - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        r.headers.emplace_back(line.substr(0, colon), v);
      }
      pos = next + 2;
    }
    if (head_request || r.status == 304 || r.status == 204 || r.status < 200) return r;
    if (r.header("transfer-encoding") == "chunked") {
      for (;;) {
        size_t le;
        while ((le = buf_.find("\r\n")) == std::string::npos)
          if (!fill(wait)) return r;
        size_t size = std::strtoul(buf_.substr(0, le).c_str(), nullptr, 16);
        buf_.erase(0, le + 2);
        while (buf_.size() < size + 2)
          if (!fill(wait)) return r;
        r.body += buf_.substr(0, size);
        buf_.erase(0, size + 2);
        if (size == 0) return r;
      }
    }
    std::string len = r.header("content-length");
    if (!len.empty()) {
      size_t n = std::strtoul(len.c_str(), nullptr, 10);
      while (buf_.size() < n)
        if (!fill(wait)) break;
      r.body = buf_.substr(0, n);
      buf_.erase(0, std::min(n, buf_.size()));
      return r;
    }
    while (fill(wait)) {
    }
    r.body = std::move(buf_);
    buf_.clear();
    return r;
  }

  // Whether the server closes the connection within the wait (what arrives
  // before is kept); false when it is still open then.
  bool ends_within(std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char tmp[65536];
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n <= 0) return true;
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }

  // Reads whatever one chunk of a streamed answer brings (after read()).
  std::string pending() const { return buf_; }

 private:
  bool fill(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buf_;
};

// One request on a fresh connection; its host is 127.0.0.1:<port> unless
// the headers name another.
inline Reply Do(int port, const std::string& method, const std::string& target,
                const std::vector<std::pair<std::string, std::string>>& headers = {},
                const std::string& body = {}) {
  Conn c(port);
  bool own_host = false;
  for (const auto& h : headers)
    if (h.first == "host") own_host = true;
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  if (!own_host) req += "host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  req += "connection: close\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  if (!body.empty() || method == "POST" || method == "PUT")
    req += "content-length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  if (!c.ok() || !c.send(req)) return {};
  return c.read(std::chrono::milliseconds(10000), method == "HEAD");
}

inline Reply Raw(int port, const std::string& bytes,
                 std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
  Conn c(port);
  if (!c.ok() || !c.send(bytes)) return {};
  return c.read(wait);
}

}  // namespace qv::api::testing
