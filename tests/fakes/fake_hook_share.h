// A stand-in for the share's POST /api/hook on a loopback port, for tests and
// benchmarks of the hook verb. It records every request and answers as the
// share's route does: 403 {"error":"local only"} without the owner's token,
// 400 {"error":"bad event"} for a body that is not an event of a pane (or of
// a background session), else 200 {"ok":true}. Header-only, plain sockets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

struct HookRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class FakeHookShare {
 public:
  explicit FakeHookShare(std::string token) : token_(std::move(token)) {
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
  ~FakeHookShare() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  FakeHookShare(const FakeHookShare&) = delete;
  FakeHookShare& operator=(const FakeHookShare&) = delete;

  int port() const { return port_; }
  // Hold every answer back (a share that hangs).
  void set_silent(bool on) { silent_ = on; }
  std::vector<HookRequest> requests() {
    std::lock_guard<std::mutex> l(mu_);
    return requests_;
  }
  size_t count() {
    std::lock_guard<std::mutex> l(mu_);
    return requests_.size();
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }

  static std::string lower(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }

  bool read_more(int c, std::string& buf) {
    pollfd p{c, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return false;
    char tmp[8192];
    ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }

  void serve(int c) {
    std::string buf;
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!read_more(c, buf)) return;
    HookRequest r;
    std::string head = buf.substr(0, end);
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    r.method = first.substr(0, sp1);
    r.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    for (size_t pos = line_end; pos != std::string::npos && pos < head.size();) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line =
          head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        r.headers[lower(line.substr(0, colon))] = v;
      }
      pos = next;
    }
    size_t want = 0;
    if (auto it = r.headers.find("content-length"); it != r.headers.end())
      want = std::stoul(it->second);
    r.body = buf.substr(end + 4);
    while (r.body.size() < want) {
      std::string more;
      if (!read_more(c, more)) break;
      r.body += more;
    }
    {
      std::lock_guard<std::mutex> l(mu_);
      requests_.push_back(r);
    }
    if (silent_) {
      // Keep the connection open past any client deadline.
      for (int i = 0; i < 100 && !stop_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
    int status = 200;
    std::string body = R"({"ok":true})";
    auto tok = r.headers.find("x-quorvel-token");
    if (tok == r.headers.end() || tok->second != token_) {
      status = 403;
      body = R"({"error":"local only"})";
    } else if (r.method != "POST" || r.path != "/api/hook" || r.body.size() > 65536 ||
               !is_event(r.body)) {
      status = 400;
      body = R"({"error":"bad event"})";
    }
    std::string reason = status == 200 ? "OK" : status == 403 ? "Forbidden" : "Bad Request";
    std::string out =
        "HTTP/1.1 " + std::to_string(status) + " " + reason +
        "\r\nContent-Type: application/json;charset=utf-8\r\nCache-Control: no-store\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
  }

  static bool is_event(const std::string& body) {
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return false;
    if (!j.contains("pane") || !j["pane"].is_string()) return false;
    if (j.contains("background") && !j["background"].is_boolean()) return false;
    auto pane = j.value("pane", std::string());
    bool background = j.value("background", false);
    if (!j.contains("kind") || !j["kind"].is_string()) return false;
    if (j.contains("data") && !j["data"].is_object()) return false;
    return pane.rfind("%", 0) == 0 || (pane.empty() && background);
  }

  std::string token_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<HookRequest> requests_;
};

}  // namespace qvtest
