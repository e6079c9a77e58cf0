// The real share under hostile load: large bodies, idle half-sent headers,
// slow uploads, bursts of connections, a stalled multiplexer and many open
// streams must neither swell its memory nor keep the owner out, and its end
// must not wait for its streams.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/http_request.h"
#include "base/testing/eventually.h"
#include "base/testing/stopped.h"
#include "share_fixture.h"

namespace {

using namespace std::chrono_literals;
using qv::testing::ShareProcess;

constexpr const char* kToken = "share-load-test-token";
const std::string kAuth = std::string("x-quorvel-token: ") + kToken + "\r\n";

// One client connection on loopback, closed with the object.
class Sock {
 public:
  explicit Sock(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  Sock(const Sock&) = delete;
  Sock& operator=(const Sock&) = delete;
  ~Sock() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Whether something (or the end) can be read within the limit.
  bool readable(std::chrono::milliseconds limit) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
  }

  // Reads what has come; false at the end or on an error.
  bool take(std::string& into) {
    char buf[16384];
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
  }

  // The status of the answer that has begun to arrive, 0 before one has.
  static int status(const std::string& got) {
    if (!got.starts_with("HTTP/1.1 ") || got.size() < 12) return 0;
    return std::atoi(got.substr(9, 3).c_str());
  }

 private:
  int fd_ = -1;
};

// A value in kB from /proc/<pid>/status ("VmHWM", "VmRSS").
long procStatusKB(int pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key + ":")) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

long procThreads(int pid) {
  return procStatusKB(pid, "Threads");
}

long openDescriptors(int pid) {
  long n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// The owner's /api/version on a fresh connection: its status, or 0 when it
// did not come within the limit.
int ownerVersion(int port, std::chrono::milliseconds limit) {
  auto r = base::http_request({.port = port,
                               .target = "/api/version",
                               .headers = {{"x-quorvel-token", kToken}},
                               .limit = limit});
  return r ? r->status : 0;
}

// The soft and hard limits of open descriptors of a process, from
// /proc/<pid>/limits ("unlimited" reads as -1).
std::pair<long, long> descriptorLimits(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream rest(line.substr(14));
    std::string soft, hard;
    rest >> soft >> hard;
    auto num = [](const std::string& s) { return s == "unlimited" ? -1L : std::atol(s.c_str()); };
    return {num(soft), num(hard)};
  }
  return {0, 0};
}

// Sets this process's soft descriptor limit while it lives: at least `want`,
// or exactly `want` when `exact`.
class DescriptorRoom {
 public:
  explicit DescriptorRoom(rlim_t want, bool exact = false) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit raised = saved_;
    if (exact || raised.rlim_cur < want) raised.rlim_cur = std::min(want, raised.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &raised);
    ::getrlimit(RLIMIT_NOFILE, &raised);
    room_ = raised.rlim_cur;
  }
  ~DescriptorRoom() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  rlim_t room() const { return room_; }

 private:
  rlimit saved_{};
  rlim_t room_ = 0;
};

TEST(ShareLimits, TheShareTakesAllTheDescriptorsItMay) {
  // Started with a small soft limit, as many systems give by default.
  std::optional<ShareProcess> share;
  {
    DescriptorRoom small(256, true);
    ASSERT_EQ(small.room(), 256u);
    share.emplace(std::vector<std::string>{"--port", "0", "--mux", "tmux"},
                  std::vector<std::string>{std::string("QUORVEL_TOKEN=") + kToken});
  }
  ASSERT_GT(share->port, 0) << share->log();
  auto [soft, hard] = descriptorLimits(share->pid);
  EXPECT_EQ(soft, hard);
  EXPECT_GT(soft, 256);
}

class ShareLoad : public ::testing::Test {
 protected:
  ShareProcess share{{"--port", "0", "--mux", "tmux"}, {std::string("QUORVEL_TOKEN=") + kToken}};

  void SetUp() override { ASSERT_GT(share.port, 0) << share.log(); }
};

TEST_F(ShareLoad, BodiesOverTheirRouteLimitAreRefusedWhileReading) {
  // The owner posts 60 MB hook events, a dozen at once, half with their
  // length announced and half chunked; each is refused long before its end
  // and the share's memory stays small.
  constexpr size_t kBody = 60u << 20;
  constexpr int kClients = 12;
  const long before = procStatusKB(share.pid, "VmHWM");
  ASSERT_GT(before, 0);
  const std::string piece(64 * 1024, 'a');
  std::vector<int> statuses(kClients, 0);
  std::vector<size_t> sent(kClients, 0);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      const bool chunked = i % 2 == 1;
      Sock s(share.port);
      if (!s.ok()) return;
      std::string head = "POST /api/hook HTTP/1.1\r\nhost: 127.0.0.1\r\n" + kAuth +
                         "content-type: application/json\r\n";
      head += chunked ? "transfer-encoding: chunked\r\n\r\n"
                      : "content-length: " + std::to_string(kBody) + "\r\n\r\n";
      if (!s.send(head)) return;
      const std::string framed =
          chunked ? fmt::format("{:x}\r\n{}\r\n", piece.size(), piece) : piece;
      // Send until the answer starts to come (a client that watches for an
      // early answer), then read it.
      std::string got;
      while (sent[i] < kBody && !s.readable(0ms)) {
        if (!s.send(framed)) break;
        sent[i] += piece.size();
      }
      if (chunked && sent[i] >= kBody) s.send("0\r\n\r\n");
      auto end = std::chrono::steady_clock::now() + 10s;
      while (Sock::status(got) == 0 && std::chrono::steady_clock::now() < end) {
        if (!s.readable(200ms)) continue;
        if (!s.take(got)) break;  // closed
      }
      statuses[i] = Sock::status(got);
    });
  }
  for (auto& t : clients) t.join();
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(statuses[i], 413) << "client " << i;
    EXPECT_LT(sent[i], kBody / 4) << "client " << i << " was read too far";
  }
  const long after = procStatusKB(share.pid, "VmHWM");
  EXPECT_LT(after - before, 100 * 1024)
      << "peak resident memory went from " << before << " kB to " << after << " kB";
  // A hook event just within its limit still reaches the watcher.
  nlohmann::json event = {{"kind", "claude"},
                          {"pane", "%999"},
                          {"event", "Stop"},
                          {"data", {{"pad", std::string(60000, 'x')}}}};
  auto ok = base::http_request({.method = "POST",
                                .port = share.port,
                                .target = "/api/hook",
                                .headers = {{"x-quorvel-token", kToken}},
                                .body = event.dump()});
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->status, 200) << ok->body;
}

TEST_F(ShareLoad, IdleHalfHeadersDoNotKeepTheOwnerOut) {
  constexpr int kIdle = 1100;
  DescriptorRoom room(kIdle + 256);
  ASSERT_GE(room.room(), static_cast<rlim_t>(kIdle + 64));
  std::vector<std::unique_ptr<Sock>> idle;
  for (int i = 0; i < kIdle; ++i) {
    auto s = std::make_unique<Sock>(share.port);
    ASSERT_TRUE(s->ok()) << "connection " << i;
    // Half a header, then nothing.
    ASSERT_TRUE(s->send("GET /api/version HTTP/1.1\r\nhost: 127.0.0.1\r\n"));
    idle.push_back(std::move(s));
  }
  // Let the share take them all in before the owner comes.
  std::this_thread::sleep_for(500ms);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ownerVersion(share.port, 3000ms), 200);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  // The share soon holds only a bounded number of connections that proved
  // nothing: the rest are closed once they have had their moment to send a
  // request, long before their own header time (5 s) would end them.
  EXPECT_TRUE(base::testing::eventually([&] { return openDescriptors(share.pid) < 600; }, 2500ms))
      << openDescriptors(share.pid) << " descriptors open";
  idle.clear();
  EXPECT_EQ(ownerVersion(share.port, 3000ms), 200);
}

// A burst of connections, far more than may wait unproven, each sending the
// owner's token in its first request: every one is answered, none cut off to
// make room.
TEST_F(ShareLoad, ABurstOfConnectionsWithTheTokenIsServedWhole) {
  constexpr int kBurst = 500;
  DescriptorRoom room(kBurst + 256);
  ASSERT_GE(room.room(), static_cast<rlim_t>(kBurst + 64));
  std::vector<std::unique_ptr<Sock>> socks;
  // All connected first, then all asking: the share has taken every one in
  // before any has said who it is.
  for (int i = 0; i < kBurst; ++i) {
    socks.push_back(std::make_unique<Sock>(share.port));
    ASSERT_TRUE(socks.back()->ok()) << "connection " << i;
  }
  // Clients that take a moment before they ask.
  std::this_thread::sleep_for(300ms);
  const std::string ask =
      "GET /api/version HTTP/1.1\r\nhost: 127.0.0.1\r\n" + kAuth + "connection: close\r\n\r\n";
  for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(socks[i]->send(ask)) << "connection " << i;
  std::vector<std::string> got(kBurst);
  std::vector<bool> ended(kBurst, false);
  int done = 0;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (done < kBurst && std::chrono::steady_clock::now() < until) {
    std::vector<pollfd> fds;
    std::vector<int> which;
    for (int i = 0; i < kBurst; ++i) {
      if (ended[i]) continue;
      fds.push_back({socks[i]->fd(), POLLIN, 0});
      which.push_back(i);
    }
    if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
    for (size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      const int i = which[k];
      // Read to the end: the answer closes the connection.
      if (!socks[i]->take(got[i])) {
        ended[i] = true;
        done++;
      }
    }
  }
  int answered = 0, shown = 0;
  for (int i = 0; i < kBurst; ++i) {
    if (Sock::status(got[i]) == 200) {
      answered++;
    } else if (shown++ < 5) {
      ADD_FAILURE() << "connection " << i << ": "
                    << (got[i].empty() ? std::string("closed without an answer") : got[i]);
    }
  }
  EXPECT_EQ(answered, kBurst);
  // The owner still gets in afterwards.
  EXPECT_EQ(ownerVersion(share.port, 5000ms), 200);
}

// The share's routes that never block answer while slow uploads go on:
// uploads have workers and a budget of their own, beyond which they are told
// to come back later, and they never hold a worker of other routes.
TEST_F(ShareLoad, SlowUploadsLeaveEveryOtherRouteAnswering) {
  // More than the share's workers of other routes (64).
  constexpr int kUploads = 66;
  DescriptorRoom room(kUploads + 256);
  ASSERT_GE(room.room(), static_cast<rlim_t>(kUploads + 64));
  std::vector<std::unique_ptr<Sock>> uploads;
  for (int i = 0; i < kUploads; ++i) {
    uploads.push_back(std::make_unique<Sock>(share.port));
    ASSERT_TRUE(uploads.back()->ok()) << "upload " << i;
    ASSERT_TRUE(uploads.back()->send(
        fmt::format("POST /api/upload?name=slow-{}.txt HTTP/1.1\r\nhost: 127.0.0.1\r\n{}"
                    "content-type: text/plain\r\ncontent-length: 4096\r\n\r\n",
                    i, kAuth)));
  }
  // Each goes on at a byte a second while the test runs.
  std::atomic<bool> stop{false};
  std::vector<std::string> got(kUploads);
  std::mutex mu;
  std::thread trickle([&] {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!stop && std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(mu);
        for (int i = 0; i < kUploads; ++i) {
          uploads[i]->take(got[i]);
          if (Sock::status(got[i]) == 0) uploads[i]->send("x");
        }
      }
      std::this_thread::sleep_for(1s);
    }
  });
  struct Ended {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Ended() {
      stop = true;
      t.join();
    }
  } ended{stop, trickle};
  auto refused = [&] {
    std::lock_guard lock(mu);
    int n = 0;
    for (const auto& g : got) n += Sock::status(g) == 503;
    return n;
  };
  // The uploads beyond their budget (16) are told to come back.
  ASSERT_TRUE(base::testing::eventually([&] { return refused() >= kUploads - 16; }, 20s))
      << refused() << " of " << kUploads << " slow uploads refused";
  {
    std::lock_guard lock(mu);
    for (const auto& g : got) {
      if (Sock::status(g) != 503) continue;
      EXPECT_NE(g.find("\r\nretry-after: "), std::string::npos) << g;
      EXPECT_NE(g.find("too many uploads at once"), std::string::npos) << g;
    }
  }
  // Meanwhile the rest answer as ever, those that block included.
  struct Route {
    std::string target;
    int status;
  };
  const Route routes[] = {
      {"/api/version", 200}, {"/api/agents", 200}, {"/api/health", 200}, {"/", 200},
      {"/sessions", 200},    {"/api/panes", 200},  {"/healthz", 200}};
  for (int round = 0; round < 3; ++round) {
    for (const auto& route : routes) {
      auto r = base::http_request({.port = share.port,
                                   .target = route.target,
                                   .headers = {{"x-quorvel-token", kToken}},
                                   .limit = 10s});
      ASSERT_TRUE(r) << route.target << ": " << r.error().text();
      EXPECT_EQ(r->status, route.status) << route.target;
    }
  }
  // The uploads that had room are still being read, or were ended only for
  // their pace.
  {
    std::lock_guard lock(mu);
    int kept = 0;
    for (const auto& g : got) {
      if (Sock::status(g) == 503) continue;
      if (Sock::status(g) != 0) {
        EXPECT_NE(g.find("too slow"), std::string::npos) << g;
      }
      ++kept;
    }
    EXPECT_GT(kept, 0);
  }
}

// Uploads that trickle a byte a second fill the upload budget only for a
// while: each is ended for its pace, and the owner's real upload gets in
// while they still trickle.
TEST_F(ShareLoad, TricklingUploadsCannotHoldEveryUploadSlot) {
  constexpr int kUploads = 16;  // the share's upload budget
  const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  std::vector<std::unique_ptr<Sock>> uploads;
  for (int i = 0; i < kUploads; ++i) {
    uploads.push_back(std::make_unique<Sock>(share.port));
    ASSERT_TRUE(uploads.back()->ok()) << "upload " << i;
    // The interim answer tells that the share has begun to read the body.
    ASSERT_TRUE(uploads.back()->send(
        fmt::format("POST /api/upload?name=trickle-{}.txt HTTP/1.1\r\nhost: 127.0.0.1\r\n{}"
                    "content-type: text/plain\r\ncontent-length: 100000\r\n"
                    "expect: 100-continue\r\n\r\n",
                    i, kAuth)));
  }
  std::atomic<bool> stop{false};
  std::vector<std::string> got(kUploads);
  std::mutex mu;
  // The final answer a trickle has had, 0 while it is still read.
  auto answered = [&](const std::string& g) {
    return Sock::status(g.starts_with(kContinue) ? g.substr(kContinue.size()) : g);
  };
  std::thread trickle([&] {
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (!stop && std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(mu);
        for (int i = 0; i < kUploads; ++i) {
          uploads[i]->take(got[i]);
          if (got[i].starts_with(kContinue) && answered(got[i]) == 0) uploads[i]->send("x");
        }
      }
      std::this_thread::sleep_for(1s);
    }
  });
  struct Ended {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Ended() {
      stop = true;
      t.join();
    }
  } ended{stop, trickle};
  auto upload = [&] {
    auto r = base::http_request(
        {.method = "POST",
         .port = share.port,
         .target = "/api/upload?name=real.txt",
         .headers = {{"x-quorvel-token", kToken}, {"content-type", "text/plain"}},
         .body = "a real upload\n",
         .limit = 10s});
    return r ? r->status : 0;
  };
  // Every trickle is being read: a real upload is told to come back.
  ASSERT_TRUE(base::testing::eventually(
      [&] {
        std::lock_guard lock(mu);
        for (const auto& g : got)
          if (!g.starts_with(kContinue)) return false;
        return true;
      },
      20s));
  EXPECT_EQ(upload(), 503);
  // Then the trickles are ended for their pace, and the real upload is
  // stored while they would still go on.
  ASSERT_TRUE(base::testing::eventually([&] { return upload() == 200; }, 60s))
      << "the trickling uploads still hold every slot";
  // Those ended are told why.
  EXPECT_TRUE(base::testing::eventually(
      [&] {
        std::lock_guard lock(mu);
        for (const auto& g : got)
          if (answered(g) == 400 && g.find("too slow") != std::string::npos) return true;
        return false;
      },
      10s));
}

// Routes that never block answer while every worker waits on a stalled
// multiplexer: no other route's row may send them to the workers.
TEST_F(ShareLoad, RoutesThatNeverBlockAnswerWhileEveryWorkerWaitsOnTmux) {
  // More than the share's workers (64).
  constexpr int kWaiting = 70;
  DescriptorRoom room(kWaiting + 256);
  ASSERT_GE(room.room(), static_cast<rlim_t>(kWaiting + 64));
  const int tmux = std::atoi(share.tmux({"display-message", "-p", "#{pid}"}).c_str());
  ASSERT_GT(tmux, 0);
  const long before = procThreads(share.pid);
  ASSERT_GT(before, 0);
  base::testing::StoppedProcess held(tmux);
  ASSERT_TRUE(held.stopped());
  std::vector<std::unique_ptr<Sock>> waiting;
  for (int i = 0; i < kWaiting; ++i) {
    waiting.push_back(std::make_unique<Sock>(share.port));
    ASSERT_TRUE(waiting.back()->ok());
    ASSERT_TRUE(waiting.back()->send("GET /api/panes HTTP/1.1\r\nhost: 127.0.0.1\r\n" + kAuth +
                                     "connection: close\r\n\r\n"));
  }
  // Every worker has started and waits on tmux: the threads grew by the
  // workers not yet running before (the start's own blocking work may have
  // started a few) and grow no more.
  long last = before, steady = 0;
  ASSERT_TRUE(base::testing::eventually(
      [&] {
        long now = procThreads(share.pid);
        steady = now == last ? steady + 1 : 0;
        last = now;
        return now >= before + 48 && steady >= 20;
      },
      30s, 100ms))
      << "threads went from " << before << " to " << procThreads(share.pid);
  for (const char* target : {"/api/version", "/api/agents", "/api/health", "/", "/healthz"}) {
    auto r = base::http_request({.port = share.port,
                                 .target = target,
                                 .headers = {{"x-quorvel-token", kToken}},
                                 .limit = 10s});
    ASSERT_TRUE(r) << target << ": " << r.error().text();
    EXPECT_EQ(r->status, 200) << target;
  }
  // None of the waiting ones has been answered meanwhile: they held the
  // workers all along.
  for (auto& w : waiting) EXPECT_FALSE(w->readable(0ms));
}

// Opens `n` event streams of agents; each must be answered 200 at once.
std::vector<std::unique_ptr<Sock>> openStreams(int port, int n) {
  std::vector<std::unique_ptr<Sock>> streams;
  for (int i = 0; i < n; ++i) {
    auto s = std::make_unique<Sock>(port);
    EXPECT_TRUE(s->ok()) << "stream " << i;
    EXPECT_TRUE(s->send("GET /api/agents/stream HTTP/1.1\r\nhost: 127.0.0.1\r\n" + kAuth + "\r\n"));
    streams.push_back(std::move(s));
  }
  std::vector<std::string> got(n);
  auto end = std::chrono::steady_clock::now() + 20s;
  int answered = 0;
  while (answered < n && std::chrono::steady_clock::now() < end) {
    answered = 0;
    for (int i = 0; i < n; ++i) {
      if (Sock::status(got[i]) == 0) streams[i]->take(got[i]);
      if (Sock::status(got[i]) != 0) answered++;
    }
    if (answered < n) std::this_thread::sleep_for(50ms);
  }
  int opened = 0;
  for (const auto& g : got) opened += Sock::status(g) == 200;
  EXPECT_EQ(opened, n);
  return streams;
}

// A stream holds no thread of the share: a thousand of them, idle, and the
// owner's short requests are still answered at once.
TEST_F(ShareLoad, AThousandIdleStreamsLeaveRoomForShortRequests) {
  constexpr int kStreams = 1000;
  DescriptorRoom room(kStreams + 256);
  ASSERT_GE(room.room(), static_cast<rlim_t>(kStreams + 64));
  auto streams = openStreams(share.port, kStreams);
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ownerVersion(share.port, 3000ms), 200);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  }
  // Closing them ends them; a new stream opens as before.
  streams.clear();
  auto again = openStreams(share.port, 1);
}

// The share's end with streams open: its server ends every one within its
// 2 s, and the share goes.
TEST_F(ShareLoad, ShutdownWithStreamsOpenEndsThemInTime) {
  constexpr int kStreams = 1000;
  DescriptorRoom room(kStreams + 256);
  ASSERT_GE(room.room(), static_cast<rlim_t>(kStreams + 64));
  auto streams = openStreams(share.port, kStreams);
  const int pid = share.pid;
  auto t0 = std::chrono::steady_clock::now();
  ::kill(pid, SIGTERM);
  int ended = 0;
  std::string sink;
  std::vector<bool> done(kStreams, false);
  while (ended < kStreams && std::chrono::steady_clock::now() - t0 < 10s) {
    for (int i = 0; i < kStreams; ++i) {
      if (done[i] || !streams[i]->readable(0ms)) continue;
      if (!streams[i]->take(sink)) {
        done[i] = true;
        ended++;
      }
      sink.clear();
    }
    std::this_thread::sleep_for(5ms);
  }
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(ended, kStreams);
  EXPECT_LT(took, 2500ms) << "the streams ended after "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                          << " ms";
  EXPECT_EQ(share.stop(), 0);
}

}  // namespace
