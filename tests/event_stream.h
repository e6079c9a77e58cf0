// One of the share's event streams (GET /api/agents/stream unless another is
// named) as server-sent events, read on a thread of its own.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace qv::testing {

class EventStream {
 public:
  struct Event {
    std::string name;
    int64_t id = 0;
    nlohmann::ordered_json data;
  };

  // `target`: the stream's path and query; `read` false keeps the socket
  // unread (a client that stopped reading) until Resume. An empty token
  // sends none: `headers` prove access then (a login's cookie and pin).
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EventStream(int port, const std::string& token, const std::string& target = "/api/agents/stream",
              bool reading = true, const Headers& headers = {});
  ~EventStream();

  // Starts reading a socket that was left unread.
  void Resume();
  // Whether the server ended the answer (the connection closed).
  bool Ended() const;

  std::vector<Event> events();

  // The states that "pane" events gave the pane, repeats folded.
  std::vector<std::string> states(const std::string& pane);

  bool removed(const std::string& pane);

 private:
  // Lines of the answer: chunk sizes are not "event:", "id:" or "data:"
  // lines, and each event travels in one chunk.
  void read();

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> reading_{true};
  std::atomic<bool> ended_{false};
  std::mutex mu_;
  std::vector<Event> events_;
  std::thread reader_;
};

}  // namespace qv::testing
