#include "qv/api/content.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>

namespace qv::api {

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A file's bytes from an offset, a piece at a time, as the connection can
// take them; it owns the file.
class FileFeed : public Feed {
 public:
  FileFeed(int fd, int64_t offset, int64_t length) : fd_(fd), at_(offset), left_(length) {}
  ~FileFeed() override { ::close(fd_); }
  void Start(std::function<void()>) override {}
  Step Next() override {
    Step s;
    if (left_ <= 0) {
      s.done = true;
      return s;
    }
    s.bytes.resize(static_cast<size_t>(std::min<int64_t>(left_, kPiece)));
    ssize_t n = ::pread(fd_, s.bytes.data(), s.bytes.size(), at_);
    if (n <= 0) {
      // The file shrank or failed: the answer ends short, which closes it.
      s.bytes.clear();
      s.done = true;
      return s;
    }
    s.bytes.resize(static_cast<size_t>(n));
    at_ += n;
    left_ -= n;
    s.done = left_ <= 0;
    // Asked again at once: the write itself waits for the client.
    s.due = std::chrono::steady_clock::now();
    return s;
  }
  void End() override {}

 private:
  static constexpr int64_t kPiece = 256 * 1024;
  int fd_;
  int64_t at_, left_;
};

// The status, then the bytes: from the file as the connection takes them
// when the writer can stream, else read into the answer.
void sendRange(ResponseWriter& w, int status, int fd, int64_t offset, int64_t length) {
  if (w.CanStream()) {
    w.header().set("content-length", std::to_string(length));
    w.WriteHeader(status);
    if (!w.Stream(std::make_unique<FileFeed>(fd, offset, length))) ::close(fd);
    return;
  }
  std::string bytes(static_cast<size_t>(length), '\0');
  ssize_t n = length > 0 ? ::pread(fd, bytes.data(), bytes.size(), offset) : 0;
  ::close(fd);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  w.WriteHeader(status);
  w.Write(bytes);
}

}  // namespace

std::string HttpDate(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool ParseHttpDate(std::string_view text, int64_t& unix_seconds) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (text.size() != 29 || text.substr(3, 2) != ", " || !text.ends_with(" GMT")) return false;
  std::string s(text);
  int day = 0, year = 0, hh = 0, mm = 0, ss = 0;
  char mon[4] = {};
  if (std::sscanf(s.c_str() + 5, "%2d %3c %4d %2d:%2d:%2d", &day, mon, &year, &hh, &mm, &ss) != 6)
    return false;
  int month = -1;
  for (int i = 0; i < 12; ++i)
    if (std::string_view(mon, 3) == kMonths[i]) month = i;
  if (month < 0 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60) return false;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hh;
  tm.tm_min = mm;
  tm.tm_sec = ss;
  unix_seconds = ::timegm(&tm);
  return true;
}

std::optional<std::vector<Range>> ParseRanges(std::string_view h, int64_t size) {
  if (!h.starts_with("bytes=")) return std::nullopt;
  h.remove_prefix(6);
  std::vector<Range> out;
  bool any = false;
  std::vector<std::string_view> parts;
  for (size_t comma; (comma = h.find(',')) != std::string_view::npos; h.remove_prefix(comma + 1))
    parts.push_back(h.substr(0, comma));
  parts.push_back(h);
  auto num = [](std::string_view s, int64_t& v) {
    if (s.empty() || s.size() > 18) return false;
    v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    return true;
  };
  for (std::string_view part : parts) {
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (part.empty()) continue;
    any = true;
    size_t dash = part.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view a = part.substr(0, dash), b = part.substr(dash + 1);
    int64_t x = 0, y = 0;
    if (a.empty()) {
      // The last y bytes.
      if (!num(b, y)) return std::nullopt;
      if (y == 0 || size == 0) continue;
      if (y > size) y = size;
      out.push_back({size - y, y});
      continue;
    }
    if (!num(a, x)) return std::nullopt;
    if (b.empty()) {
      y = size - 1;
    } else if (!num(b, y) || y < x) {
      return std::nullopt;
    }
    if (x >= size) continue;  // not satisfiable
    if (y >= size) y = size - 1;
    out.push_back({x, y - x + 1});
  }
  if (!any) return std::nullopt;
  return out;
}

void ServeContent(ResponseWriter& w, const Request& r, int fd, int64_t size, int64_t mtime) {
  Headers& h = w.header();
  h.set("last-modified", HttpDate(mtime));
  h.set("accept-ranges", "bytes");
  int64_t when = 0;
  if (ParseHttpDate(r.headers.get("if-modified-since"), when) && mtime <= when) {
    ::close(fd);
    h.remove("content-type");
    w.WriteHeader(304);
    return;
  }
  std::string range = r.headers.get("range");
  if (std::string ifRange = r.headers.get("if-range"); !range.empty() && !ifRange.empty()) {
    if (!(ParseHttpDate(ifRange, when) && when == mtime)) range.clear();
  }
  if (!range.empty()) {
    auto ranges = ParseRanges(range, size);
    if (!ranges || ranges->empty()) {
      ::close(fd);
      h.set("content-range", fmt::format("bytes */{}", size));
      h.set("content-type", "text/plain;charset=utf-8");
      w.WriteHeader(416);
      w.Write("requested range not satisfiable\n");
      return;
    }
    if (ranges->size() == 1) {
      const Range& one = ranges->front();
      h.set("content-range",
            fmt::format("bytes {}-{}/{}", one.start, one.start + one.length - 1, size));
      sendRange(w, 206, fd, one.start, one.length);
      return;
    }
    // Several ranges: the whole file, which a client may always be sent instead.
  }
  sendRange(w, 200, fd, 0, size);
}

bool AcceptsCoding(std::string_view header, std::string_view wanted) {
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  auto next = [](std::string_view& rest, char sep) {
    size_t at = rest.find(sep);
    std::string_view piece = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    return piece;
  };
  std::optional<bool> named, any;
  while (!header.empty()) {
    std::string_view params = next(header, ',');
    std::string coding(trim(next(params, ';')));
    for (auto& c : coding)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A quality of zero ("q=0", "q=0.000") refuses the coding.
    bool refused = false;
    while (!params.empty()) {
      std::string_view p = trim(next(params, ';'));
      if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=') continue;
      std::string_view q = trim(p.substr(2));
      refused = !q.empty() && q.find_first_not_of("0.") == std::string_view::npos;
    }
    if (coding == wanted || (wanted == "gzip" && coding == "x-gzip"))
      named = !refused;
    else if (coding == "*")
      any = !refused;
  }
  return named.value_or(any.value_or(false));
}

}  // namespace qv::api
