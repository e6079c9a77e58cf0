// A stand-in for the share's local API on a loopback port, for the desktop
// core's calls to routes the share does not serve yet. Each request is
// recorded (method, path, query pairs in order, headers, body) and answered
// by the first route whose method and path match: a status, a body and an
// optional delay before the answer. Unmatched requests get 404 with the
// share's error body. Each connection has its own thread, so a slow answer
// holds no other; the destructor ends the delays and joins every thread.
// Header-only, plain sockets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qvtest {

struct ShareRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;    // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(const std::string& name) const {
    for (auto& [k, v] : headers)
      if (k == name) return v;
    return std::nullopt;
  }
};

struct ShareAnswer {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
};

class RecordingShare {
 public:
  using Route = std::function<std::optional<ShareAnswer>(const ShareRequest&)>;

  RecordingShare() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 64);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~RecordingShare() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    acceptor_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mu_);
      workers = std::move(workers_);
    }
    for (auto& t : workers) t.join();
    ::close(listen_);
  }

  int port() const { return port_; }

  // Answers `method` `path` (the path without its query).
  void on(std::string method, std::string path, ShareAnswer answer) {
    route([method, path, answer](const ShareRequest& r) -> std::optional<ShareAnswer> {
      if (r.method == method && r.path == path) return answer;
      return std::nullopt;
    });
  }
  // Routes are tried in the order added.
  void route(Route r) {
    std::lock_guard lock(mu_);
    routes_.push_back(std::move(r));
  }
  void clear() {
    std::lock_guard lock(mu_);
    routes_.clear();
    seen_.clear();
  }

  std::vector<ShareRequest> requests() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::optional<ShareRequest> last() const {
    std::lock_guard lock(mu_);
    if (seen_.empty()) return std::nullopt;
    return seen_.back();
  }

 private:
  static std::string decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  }

  void accept_loop() {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (stop_) return;
      }
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  bool read_request(int fd, ShareRequest& r) {
    std::string raw;
    auto more = [&] {
      pollfd q{fd, POLLIN, 0};
      if (::poll(&q, 1, 5000) <= 0) return false;
      char buf[65536];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      raw.append(buf, static_cast<size_t>(n));
      return true;
    };
    while (raw.find("\r\n\r\n") == std::string::npos)
      if (!more()) return false;
    size_t head_end = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, head_end);
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    r.method = first.substr(0, first.find(' '));
    r.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    size_t q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) {
      std::string_view query = std::string_view(r.target).substr(q + 1);
      while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        size_t eq = pair.find('=');
        r.query.emplace_back(decode(pair.substr(0, eq)),
                             eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
      }
    }
    size_t length = 0;
    for (size_t at = line_end; at != std::string::npos && at < head.size();) {
      size_t next = head.find("\r\n", at + 2);
      std::string line =
          head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (name == "content-length") length = std::stoul(value);
        r.headers.emplace_back(name, value);
      }
      at = next;
    }
    while (raw.size() - head_end - 4 < length)
      if (!more()) return false;
    r.body = raw.substr(head_end + 4, length);
    return true;
  }

  void serve(int fd) {
    ShareRequest r;
    if (!read_request(fd, r)) {
      ::close(fd);
      return;
    }
    ShareAnswer answer{404, R"({"error":"not found"})"};
    {
      std::unique_lock lock(mu_);
      seen_.push_back(r);
      for (auto& route : routes_)
        if (auto a = route(r)) {
          answer = *a;
          break;
        }
      if (answer.delay.count() > 0 && cv_.wait_for(lock, answer.delay, [this] { return stop_; })) {
        ::close(fd);
        return;
      }
    }
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) +
                      " X\r\nContent-Type: application/json\r\n" +
                      "Content-Length: " + std::to_string(answer.body.size()) +
                      "\r\nConnection: close\r\n\r\n" + answer.body;
    (void)!::write(fd, out.data(), out.size());
    ::close(fd);
  }

  int listen_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::vector<Route> routes_;
  std::vector<ShareRequest> seen_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace qvtest
