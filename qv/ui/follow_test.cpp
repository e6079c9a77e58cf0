#include "qv/ui/follow.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace qv::ui {
namespace {

using namespace std::chrono_literals;

// An event is told by a line that begins with "event:", wherever the blocks
// of the stream cut it; pings, data and chunk sizes are not events.
TEST(StreamLines, EventLinesAcrossBlocks) {
  struct Case {
    std::vector<std::string> blocks;
    std::vector<bool> events;  // per block
  } cases[] = {
      {{": ping\n\n"}, {false}},
      {{"event: pane\nid: 3\ndata: {}\n\n"}, {true}},
      {{"eve", "nt: pane\n"}, {false, true}},
      {{"data: {\"x\":\"event: no\"}\n"}, {false}},
      {{"1a\r\n", "event: pane\n"}, {false, true}},
      {{"data: " + std::string(100, 'x'), "event: in a line\n"}, {false, false}},
  };
  for (const auto& c : cases) {
    StreamLines lines;
    for (size_t i = 0; i < c.blocks.size(); ++i)
      EXPECT_EQ(lines.feed(c.blocks[i]), c.events[i]) << c.blocks[i];
  }
}

// A share's stream on a loopback port: takes connections one after the
// other and keeps the last one to write to.
class Stream {
 public:
  Stream() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Stream() {
    if (client_ >= 0) ::close(client_);
    ::close(fd_);
  }
  int port() const { return port_; }
  // Waits for the next connection and reads its request's head.
  std::string accept() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return {};
    if (client_ >= 0) ::close(client_);
    client_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(client_, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    return head;
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void hangUp() {
    ::close(client_);
    client_ = -1;
  }

 private:
  int fd_ = -1, client_ = -1, port_ = 0;
};

template <class F>
bool eventually(F f) {
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(10ms))
    if (f()) return true;
  return f();
}

// Each event the share tells of (a pane's, a session's) asks for a snapshot;
// pings do not; a stream
// that ends is followed again, and one the share refuses is given up until
// the next try.
TEST(Follower, AsksForASnapshotAtEachEvent) {
  Stream s;
  std::atomic<int> asked{0};
  Follower f(s.port(), "the-token", [&] { ++asked; });
  std::string head = s.accept();
  EXPECT_TRUE(head.starts_with("GET /api/agents/stream HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("\r\nx-quorvel-token: the-token\r\n"), std::string::npos) << head;
  s.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n");
  s.send("event: snapshot\nid: 1\ndata: {}\n\n");
  ASSERT_TRUE(eventually([&] { return asked == 1; }));
  s.send(": ping\n\n");
  s.send("event: pane\nid: 2\ndata: {}\n\n");
  ASSERT_TRUE(eventually([&] { return asked == 2; }));
  // One session's summary moved: the dashboard's sessions are read again.
  s.send("event: session\nid: 3\ndata: {\"name\":\"w\",\"working\":1}\n\n");
  ASSERT_TRUE(eventually([&] { return asked == 3; }));

  s.hangUp();
  head = s.accept();
  EXPECT_TRUE(head.starts_with("GET /api/agents/stream ")) << head;
  s.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\nevent: pane\n\n");
  head = s.accept();  // tried again later
  EXPECT_TRUE(head.starts_with("GET /api/agents/stream ")) << head;
  EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace qv::ui
