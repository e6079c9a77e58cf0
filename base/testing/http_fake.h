// A small HTTP server on a loopback port for tests of HTTP clients: it takes
// one request per connection, one connection at a time, answers it with the
// bytes its answer gives and closes the connection. Every request is kept.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace base::testing {

// One request as the fake took it.
struct FakeRequest {
  std::string text;  // as it came: head and body
  std::string method, target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // A field's value, any case of its name; empty when absent.
  std::string header(std::string_view name) const;
};

class HttpFake {
 public:
  // The bytes to send back; nothing: no answer, the connection is held open
  // until the client leaves or the fake ends.
  using Answer = std::function<std::optional<std::string>(const FakeRequest&)>;

  // The same answer to every request, each after `hold`.
  explicit HttpFake(std::string answer, std::chrono::milliseconds hold = {});
  explicit HttpFake(Answer answer);
  ~HttpFake();  // stops listening and waits for the connection under way
  HttpFake(const HttpFake&) = delete;
  HttpFake& operator=(const HttpFake&) = delete;

  int port() const { return port_; }
  std::vector<FakeRequest> requests() const;
  size_t count() const;
  // The first request's text; empty before one came.
  std::string request() const;

 private:
  void loop();
  void serve(int fd);
  // Sleeps up to the limit, less when the fake ends; false when it ended.
  bool pause(std::chrono::milliseconds limit);

  Answer answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<FakeRequest> requests_;
  std::thread thread_;
};

// An answer of the given status and body with its length, closing the
// connection; `type` as its content-type when given.
std::string CannedAnswer(int status, std::string_view body, std::string_view type = {});

}  // namespace base::testing
