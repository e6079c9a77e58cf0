#include "base/http_request.h"

#include <charconv>

#include "base/deadline_socket.h"

namespace base {

namespace {

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return std::string(s);
}

class Conn {
 public:
  Conn(DeadlineSocket& sock, size_t cap, bool cut) : sock_(sock), cap_(cap), cut_(cut) {}

  // Reads more into buf_; false at the end of the stream.
  Result<bool> fill() {
    char chunk[16384];
    auto n = sock_.read_some(chunk, sizeof chunk);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return false;
    buf_.append(chunk, *n);
    if (buf_.size() > cap_ + 65536) return fail("the answer is too long");
    return true;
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
      if (out.size() > cap_) {
        if (!cut_) return fail("the answer is too long");
        out.resize(cap_);
        return {};
      }
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
    }
  }

 private:
  DeadlineSocket& sock_;
  size_t cap_;
  bool cut_;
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
  auto sock =
      DeadlineSocket::connect(req.host, req.port, std::chrono::steady_clock::now() + req.limit);
  if (!sock) return std::unexpected(sock.error());
  if (req.connected) *req.connected = true;

  std::string head = req.method + " " + req.target + " HTTP/1.1\r\nHost: " + req.host + ":" +
                     std::to_string(req.port) + "\r\nConnection: close\r\n";
  bool has_length = false;
  for (auto& [k, v] : req.headers) {
    // A header value with a line break would smuggle another header.
    if (k.find_first_of("\r\n:") != std::string::npos ||
        v.find_first_of("\r\n") != std::string::npos)
      return fail("a header holds a line break: " + k);
    if (lower(k) == "content-length") has_length = true;
    head += k + ": " + v + "\r\n";
  }
  if (!has_length &&
      (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH"))
    head += "Content-Length: " + std::to_string(req.body.size()) + "\r\n";
  head += "\r\n";
  if (auto s = sock->send_all(head + req.body); !s) return std::unexpected(s.error());
  Conn conn(*sock, req.body_cap, req.cut_at_cap);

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
      ans.headers.emplace_back(lower(l->substr(0, colon)),
                               trim(std::string_view(*l).substr(colon + 1)));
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
      if (auto semi = size_text.find(';'); semi != std::string_view::npos)
        size_text = size_text.substr(0, semi);
      size_t n = 0;
      if (!parse_size(size_text, 16, n)) return fail("a malformed chunk");
      if (n == 0) break;
      if (n > req.body_cap || ans.body.size() + n > req.body_cap) {
        if (!req.cut_at_cap) return fail("the answer is too long");
        auto s = conn.take(req.body_cap - ans.body.size(), ans.body);
        if (!s) return std::unexpected(s.error());
        return ans;
      }  // trailers are not read: the connection closes anyway
      if (auto s = conn.take(n, ans.body); !s) return std::unexpected(s.error());
      std::string crlf;
      if (auto s = conn.take(2, crlf); !s) return std::unexpected(s.error());
    }
    return ans;
  }
  if (!cl.empty()) {
    size_t n = 0;
    if (!parse_size(cl, 10, n)) return fail("a malformed content-length");
    if (n > req.body_cap) {
      if (!req.cut_at_cap) return fail("the answer is too long");
      n = req.body_cap;
    }
    if (auto s = conn.take(n, ans.body); !s) return std::unexpected(s.error());
    return ans;
  }
  if (auto s = conn.rest(ans.body); !s) return std::unexpected(s.error());
  return ans;
}

}  // namespace base
