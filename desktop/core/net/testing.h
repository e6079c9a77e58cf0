// For the core's tests: a UI thread of our own (a thread running a queue of
// calls), a blocking wait for a task's outcome on it, and a loopback HTTP
// server that records what it is asked and answers as a test says.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/core/net/foreground.h"
#include "desktop/core/net/spawn.h"

namespace desktop::core::testing {

class QueueThread : public Foreground {
 public:
  QueueThread() : thread_([this] { loop(); }) {}
  ~QueueThread() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void post(std::function<void()> call) override {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(call));
    }
    cv_.notify_one();
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto call = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      call();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

// The outcome the receiver hands to `ui`: the value, or none when the task
// ended without one. Fails the test when nothing comes within `limit`.
template <class T>
std::optional<T> outcome(QueueThread& ui, Receiver<T> rx,
                         std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto promise = std::make_shared<std::promise<std::optional<T>>>();
  auto future = promise->get_future();
  std::move(rx).deliver(ui, [promise, &ui](std::optional<T> v) {
    EXPECT_EQ(std::this_thread::get_id(), ui.id())
        << "an outcome reached another thread than the UI's";
    promise->set_value(std::move(v));
  });
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "no outcome within " << limit.count() << " s";
    return std::nullopt;
  }
  return future.get();
}

// Runs one coroutine on the runtime and waits for its value.
template <class Body>
auto run_task(QueueThread& ui, Body body, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto v = outcome(ui, spawn_on_net_runtime(std::move(body)), limit);
  EXPECT_TRUE(v) << "the task ended without a value";
  return std::move(*v);
}

struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(const std::string& name) const {
    for (auto& [k, v] : headers)
      if (k == name) return v;
    return std::nullopt;
  }
};

// Answers each request with the whole response text that `answer` gives
// (an empty text: no answer at all, the connection held open until the
// server goes), one request per connection; with `keep_alive`, the next
// request of a connection is read after each answer until the client
// closes it or leaves it idle for 2 s.
class LoopbackServer {
 public:
  using Answer = std::function<std::string(const SeenRequest&)>;

  explicit LoopbackServer(Answer answer, bool keep_alive = false)
      : answer_(std::move(answer)), keep_alive_(keep_alive) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listen_);
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // The connections taken so far.
  int connections() const { return connections_; }

  static std::string reply(int status, const std::string& body,
                           const std::string& more_headers = "") {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
           more_headers + "\r\n" + body;
  }
  // An answer that leaves the connection open for the next request.
  static std::string reply_kept(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      serve_connection(fd);
    }
  }

  void serve_connection(int fd) {
    std::string raw;
    for (;;) {
      auto read_more = [&] {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 2000) <= 0) return false;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        raw.append(buf, static_cast<size_t>(n));
        return true;
      };
      while (raw.find("\r\n\r\n") == std::string::npos)
        if (!read_more()) break;
      SeenRequest r;
      size_t head_end = raw.find("\r\n\r\n");
      if (head_end == std::string::npos) {
        ::close(fd);
        return;
      }
      std::string head = raw.substr(0, head_end);
      size_t line_end = head.find("\r\n");
      std::string first = head.substr(0, line_end);
      r.method = first.substr(0, first.find(' '));
      r.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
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
      r.body = raw.substr(head_end + 4);
      while (r.body.size() < length && read_more()) r.body = raw.substr(head_end + 4);
      {
        std::lock_guard lock(mu_);
        seen_.push_back(r);
      }
      std::string out = answer_(r);
      if (out.empty()) {
        held_.push_back(fd);
        return;
      }
      (void)!::write(fd, out.data(), out.size());
      if (!keep_alive_ || stop_) break;
      raw.erase(0, std::min(raw.size(), head_end + 4 + length));
    }
    ::close(fd);
  }

  Answer answer_;
  bool keep_alive_ = false;
  std::atomic<int> connections_{0};
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace desktop::core::testing
