#include "base/http_request.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace base {

namespace {

using clock = std::chrono::steady_clock;

int left_ms(clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for the socket; false when the deadline ran out or poll failed.
bool wait_for(int fd, short events, clock::time_point deadline) {
  for (;;) {
    int ms = left_ms(deadline);
    if (ms <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, ms);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

class Conn {
 public:
  Conn(int fd, clock::time_point deadline, size_t cap) : fd_(fd), deadline_(deadline), cap_(cap) {}

  Status send_all(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (!wait_for(fd_, POLLOUT, deadline_)) return fail("timed out sending the request");
      } else {
        return fail(sys_error(errno, "sending the request"));
      }
    }
    return {};
  }

  // Reads more into buf_; false at the end of the stream.
  Result<bool> fill() {
    for (;;) {
      if (!wait_for(fd_, POLLIN, deadline_)) return fail("timed out reading the answer");
      char chunk[16384];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n > 0) {
        buf_.append(chunk, static_cast<size_t>(n));
        if (buf_.size() > cap_ + 65536) return fail("the answer is too long");
        return true;
      }
      if (n == 0) return false;
      if (errno == EAGAIN || errno == EINTR) continue;
      return fail(sys_error(errno, "reading the answer"));
    }
  }

  // One line ending in CRLF (or LF), without its end.
  Result<std::string> line() {
    for (;;) {
      auto pos = buf_.find('\n', at_);
      if (pos != std::string::npos) {
        std::string l = buf_.substr(at_, pos - at_);
        at_ = pos + 1;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        return l;
      }
      if (buf_.size() - at_ > 65536) return fail("an answer line is too long");
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) return fail("the answer ended early");
    }
  }

  Status take(size_t n, std::string& out) {
    while (buf_.size() - at_ < n) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) return fail("the answer ended early");
    }
    out.append(buf_, at_, n);
    at_ += n;
    return {};
  }

  Status rest(std::string& out) {
    for (;;) {
      out.append(buf_, at_, std::string::npos);
      buf_.clear();
      at_ = 0;
      if (out.size() > cap_) return fail("the answer is too long");
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
    }
  }

 private:
  int fd_;
  clock::time_point deadline_;
  size_t cap_;
  std::string buf_;
  size_t at_ = 0;
};

bool parse_size(std::string_view text, int base, size_t& out) {
  auto s = trim(text);
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

Result<HttpAnswer> http_request(const HttpRequest& req) {
  auto deadline = clock::now() + req.limit;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (req.port <= 0 || req.port > 65535) return fail("no such port " + std::to_string(req.port));
  addr.sin_port = htons(static_cast<uint16_t>(req.port));
  if (::inet_pton(AF_INET, req.host.c_str(), &addr.sin_addr) != 1)
    return fail("not an IPv4 address: " + req.host);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(sys_error(errno, "socket"));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return fail(sys_error(errno, "connect"));
    if (!wait_for(fd, POLLOUT, deadline)) return fail("timed out connecting");
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(sys_error(errno, "connect"));
    if (err != 0) return fail(sys_error(err, "connect"));
  }

  std::string head = req.method + " " + req.target + " HTTP/1.1\r\nHost: " + req.host + ":" +
                     std::to_string(req.port) + "\r\nConnection: close\r\n";
  bool has_length = false;
  for (auto& [k, v] : req.headers) {
    // A header value with a line break would smuggle another header.
    if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos)
      return fail("a header holds a line break: " + k);
    if (lower(k) == "content-length") has_length = true;
    head += k + ": " + v + "\r\n";
  }
  if (!has_length && (!req.body.empty() || req.method == "POST" || req.method == "PUT" ||
                      req.method == "PATCH"))
    head += "Content-Length: " + std::to_string(req.body.size()) + "\r\n";
  head += "\r\n";
  Conn conn(fd, deadline, req.body_cap);
  if (auto s = conn.send_all(head + req.body); !s) return std::unexpected(s.error());

  HttpAnswer ans;
  // Status line, skipping any interim 1xx answers.
  for (;;) {
    auto status = conn.line();
    if (!status) return std::unexpected(status.error());
    const std::string& sl = *status;
    if (sl.size() < 12 || sl.compare(0, 5, "HTTP/") != 0 || sl[8] != ' ')
      return fail("not an HTTP answer");
    int code = 0;
    for (size_t i = 9; i < 12; ++i) {
      if (sl[i] < '0' || sl[i] > '9') return fail("not an HTTP answer");
      code = code * 10 + (sl[i] - '0');
    }
    ans.headers.clear();
    for (;;) {
      auto l = conn.line();
      if (!l) return std::unexpected(l.error());
      if (l->empty()) break;
      auto colon = l->find(':');
      if (colon == std::string::npos) return fail("a malformed answer header");
      ans.headers.emplace_back(lower(l->substr(0, colon)), trim(std::string_view(*l).substr(colon + 1)));
      if (ans.headers.size() > 200) return fail("too many answer headers");
    }
    if (code >= 100 && code < 200) continue;
    ans.status = code;
    break;
  }

  if (req.method == "HEAD" || ans.status == 204 || ans.status == 304) return ans;
  std::string te, cl;
  for (auto& [k, v] : ans.headers) {
    if (k == "transfer-encoding") te = lower(v);
    if (k == "content-length") cl = v;
  }
  if (te.find("chunked") != std::string::npos) {
    for (;;) {
      auto l = conn.line();
      if (!l) return std::unexpected(l.error());
      std::string_view size_text = *l;
      if (auto semi = size_text.find(';'); semi != std::string_view::npos) size_text = size_text.substr(0, semi);
      size_t n = 0;
      if (!parse_size(size_text, 16, n)) return fail("a malformed chunk");
      if (n > req.body_cap || ans.body.size() + n > req.body_cap) return fail("the answer is too long");
      if (n == 0) break;  // trailers are not read: the connection closes anyway
      if (auto s = conn.take(n, ans.body); !s) return std::unexpected(s.error());
      std::string crlf;
      if (auto s = conn.take(2, crlf); !s) return std::unexpected(s.error());
    }
    return ans;
  }
  if (!cl.empty()) {
    size_t n = 0;
    if (!parse_size(cl, 10, n)) return fail("a malformed content-length");
    if (n > req.body_cap) return fail("the answer is too long");
    if (auto s = conn.take(n, ans.body); !s) return std::unexpected(s.error());
    return ans;
  }
  if (auto s = conn.rest(ans.body); !s) return std::unexpected(s.error());
  return ans;
}

}  // namespace base
