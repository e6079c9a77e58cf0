#include "base/testing/http_fake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace base::testing {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Splits the head of a request into its line and its fields.
void parse_head(std::string_view head, FakeRequest& r) {
  size_t end = head.find("\r\n");
  std::string_view line = head.substr(0, end);
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 != std::string_view::npos && sp2 > sp1) {
    r.method = std::string(line.substr(0, sp1));
    r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  }
  while (end != std::string_view::npos && end < head.size()) {
    size_t next = head.find("\r\n", end + 2);
    std::string_view field = head.substr(
        end + 2, next == std::string_view::npos ? std::string_view::npos : next - end - 2);
    if (size_t colon = field.find(':'); colon != std::string_view::npos) {
      std::string_view value = field.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      r.headers.emplace_back(lower(field.substr(0, colon)), std::string(value));
    }
    end = next;
  }
}

}  // namespace

std::string FakeRequest::header(std::string_view name) const {
  std::string want = lower(name);
  for (const auto& [k, v] : headers)
    if (k == want) return v;
  return {};
}

HttpFake::HttpFake(std::string answer, std::chrono::milliseconds hold)
    : HttpFake([this, answer = std::move(answer),
                hold](const FakeRequest&) -> std::optional<std::string> {
        if (hold.count() > 0 && !pause(hold)) return std::nullopt;
        return answer;
      }) {}

HttpFake::HttpFake(Answer answer) : answer_(std::move(answer)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd_, 64);
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { loop(); });
}

HttpFake::~HttpFake() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

std::vector<FakeRequest> HttpFake::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

size_t HttpFake::count() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

std::string HttpFake::request() const {
  std::lock_guard lock(mu_);
  return requests_.empty() ? std::string() : requests_.front().text;
}

bool HttpFake::pause(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (stop_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !stop_;
}

void HttpFake::loop() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    serve(c);
    ::close(c);
  }
}

void HttpFake::serve(int c) {
  // Reads more within two seconds; false at the end, on an error or when the fake ends.
  auto more = [&](std::string& into) {
    for (int waited = 0; waited < 2000 && !stop_; waited += 20) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[8192];
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      into.append(buf, static_cast<size_t>(n));
      return true;
    }
    return false;
  };
  FakeRequest r;
  size_t end;
  while ((end = r.text.find("\r\n\r\n")) == std::string::npos)
    if (!more(r.text)) return;
  parse_head(std::string_view(r.text).substr(0, end), r);
  size_t want = std::strtoul(r.header("content-length").c_str(), nullptr, 10);
  while (r.text.size() < end + 4 + want)
    if (!more(r.text)) break;
  r.body = r.text.substr(end + 4);
  std::optional<std::string> out;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(r);
  }
  out = answer_(r);
  if (!out) {
    // No answer: hold the connection until the client leaves.
    std::string ignored;
    while (!stop_) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0 && !more(ignored)) break;
    }
    return;
  }
  (void)!::send(c, out->data(), out->size(), MSG_NOSIGNAL);
}

std::string CannedAnswer(int status, std::string_view body, std::string_view type) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  if (!type.empty()) out += "Content-Type: " + std::string(type) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace base::testing
