// A small HTTP/1.1 server on a loopback port for the fakes of outside
// services: one request per connection, plain or over TLS, every request
// recorded, and answers scripted per route ahead of the fake's own handler.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace qvtest {

// One request as it came.
struct Recorded {
  std::string method;
  std::string path;                            // without the query
  std::string query;                           // after "?", as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::chrono::steady_clock::time_point at;

  std::string header(const std::string& name) const;
  // "Bearer <token>" -> "<token>" ("" for another scheme or none).
  std::string bearer() const;
  // The body as application/x-www-form-urlencoded fields.
  std::map<std::string, std::string> form() const;
  nlohmann::json json() const;  // the body as JSON (discarded when it is not)
};

// What the server sends back.
struct Answer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // held back this long first
  bool drop = false;                   // the connection closed without an answer
  std::string file = {};  // when set, the body is this file's bytes, sent piece by piece

  static Answer json(int status, const nlohmann::json& body);
  static Answer empty(int status);
  static Answer dropped();
  static Answer from_file(int status, std::string path);
};

// A server certificate and its private key (PEM), for TLS.
struct TlsIdentity {
  std::string cert_pem;
  std::string key_pem;
};

class FakeHttpServer {
 public:
  using Handler = std::function<Answer(const Recorded&)>;

  explicit FakeHttpServer(Handler handler, std::optional<TlsIdentity> tls = std::nullopt);
  ~FakeHttpServer();  // closes the listener and waits for every connection
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string address() const;

  // The next requests to METHOD PATH get these answers, in order, in place of
  // the handler's; a path ending in "*" matches every path it begins. When
  // several scripts match, the one given first that has answers left is used.
  void script(const std::string& method, const std::string& path, std::vector<Answer> answers);
  // Every further request to the route gets the answer (until cleared).
  void always(const std::string& method, const std::string& path, Answer answer);
  void clear_scripts();
  // Every answer to the route, the handler's too, is held back this long.
  void slow(const std::string& method, const std::string& path, std::chrono::milliseconds delay);

  // The recorded requests, all or to one route (the same matching as script).
  std::vector<Recorded> requests() const;
  std::vector<Recorded> requests(const std::string& method, const std::string& path) const;
  void clear_requests();

 private:
  struct Script {
    std::string method, path;
    std::deque<Answer> answers;
    bool forever = false;
  };
  void acceptLoop();
  void serve(int fd);
  std::optional<Answer> scripted(const Recorded& r);

  Handler handler_;
  void* ssl_ctx_ = nullptr;  // SSL_CTX*, kept out of this header
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> connections_;
  std::vector<Script> scripts_;
  std::vector<std::tuple<std::string, std::string, std::chrono::milliseconds>> slow_;
  std::vector<Recorded> requests_;
};

// Whether a route's method and path (a trailing "*" matching any rest) cover a request.
bool routeMatches(const std::string& method, const std::string& path, const Recorded& r);

}  // namespace qvtest
