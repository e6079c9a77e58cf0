// A real share behind a loopback forwarder whose /api/version answer leaves
// out some keys, as a share of an older release would: every other request
// and every websocket (the terminal's, the chat stream's) reaches the share
// unchanged. Each connection carries one request (upstream is asked to
// close after it); the forwarder records the request lines it saw.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace qv::testing {

class ShareForward {
 public:
  ShareForward(int upstream_port, std::vector<std::string> drop_keys)
      : upstream_(upstream_port), drop_(std::move(drop_keys)) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) return;
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 64) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~ShareForward() {
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (acceptor_.joinable()) acceptor_.join();
    // Only the acceptor adds connections, and it has ended.
    for (auto& c : connections_) c.thread.join();
    for (int fd : {listen_, wake_[0], wake_[1]})
      if (fd >= 0) ::close(fd);
  }
  ShareForward(const ShareForward&) = delete;
  ShareForward& operator=(const ShareForward&) = delete;

  int port() const { return port_; }
  // How many requests so far began with `prefix` ("GET /api/chat").
  size_t requests(const std::string& prefix) const {
    std::lock_guard lock(mu_);
    return static_cast<size_t>(std::count_if(
        seen_.begin(), seen_.end(), [&](const auto& line) { return line.starts_with(prefix); }));
  }

 private:
  // Waits for `fd` to read; false once the forwarder stops.
  bool readable(int fd) const {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (::poll(p, 2, -1) < 0)
      if (errno != EINTR) return false;
    return !(p[1].revents & POLLIN);
  }
  static bool send_all(int fd, std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  void accept_loop() {
    while (readable(listen_)) {
      int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // Connections that ended are joined as new ones come.
      for (auto it = connections_.begin(); it != connections_.end();)
        if (it->done) {
          it->thread.join();
          it = connections_.erase(it);
        } else {
          ++it;
        }
      Connection& conn = connections_.emplace_back();
      conn.thread = std::thread([this, c, &conn] {
        serve(c);
        ::close(c);
        conn.done = true;
      });
    }
  }

  void serve(int client) {
    std::string head;
    char buf[16384];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!readable(client)) return;
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    size_t end = head.find("\r\n\r\n") + 4;
    std::string rest = head.substr(end);
    head.resize(end);
    std::string line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard lock(mu_);
      seen_.push_back(line);
    }
    bool upgrade = lowered(head).find("\r\nupgrade: websocket\r\n") != std::string::npos;
    bool version = line.starts_with("GET /api/version ") || line.starts_with("GET /api/version?");
    if (!upgrade) head = with_close(head);

    int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(upstream_));
    if (up < 0 || ::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        !send_all(up, head) || !send_all(up, rest)) {
      if (up >= 0) ::close(up);
      return;
    }
    std::string answer;
    pollfd p[3] = {{client, POLLIN, 0}, {up, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
      if (::poll(p, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (p[2].revents & POLLIN) break;
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0 || !send_all(up, {buf, static_cast<size_t>(n)})) break;
      }
      if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::recv(up, buf, sizeof buf, 0);
        if (n <= 0) break;
        if (version)
          answer.append(buf, static_cast<size_t>(n));
        else if (!send_all(client, {buf, static_cast<size_t>(n)}))
          break;
      }
    }
    ::close(up);
    if (version) send_all(client, filtered(answer));
  }

  static std::string lowered(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }

  // The request head with "Connection: close" in place of its own.
  static std::string with_close(const std::string& head) {
    std::string out;
    size_t at = 0;
    while (at < head.size()) {
      size_t eol = head.find("\r\n", at);
      std::string l = head.substr(at, eol - at);
      at = eol + 2;
      if (l.empty()) break;
      if (lowered(l).starts_with("connection:")) continue;
      out += l + "\r\n";
    }
    return out + "Connection: close\r\n\r\n";
  }

  // The version answer without the dropped keys, its length made anew.
  std::string filtered(const std::string& answer) const {
    size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos) return answer;
    auto body = nlohmann::json::parse(answer.substr(end + 4), nullptr, false);
    if (!body.is_object()) return answer;
    for (const auto& k : drop_) body.erase(k);
    std::string text = body.dump();
    std::string head;
    size_t at = 0;
    while (at < end) {
      size_t eol = std::min(answer.find("\r\n", at), end);
      std::string l = answer.substr(at, eol - at);
      at = eol + 2;
      std::string lower = lowered(l);
      if (lower.starts_with("content-length:") || lower.starts_with("transfer-encoding:") ||
          lower.starts_with("connection:"))
        continue;
      head += l + "\r\n";
    }
    return head + "Content-Length: " + std::to_string(text.size()) +
           "\r\nConnection: close\r\n\r\n" + text;
  }

  int upstream_;
  std::vector<std::string> drop_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::list<Connection> connections_;  // the acceptor's alone
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
  std::thread acceptor_;
};

}  // namespace qv::testing
