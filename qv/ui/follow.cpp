/*
 * Keeps a connection to an event stream on the local host and calls changed_ when events arrive,
 * at most once per kGap. One background thread does it all: run calls follow, which returns when
 * the connection fails or ends, and tries again after kRetry. changed_ and where_ therefore run on
 * that thread, and stop_, guarded by mu_, is how the destructor ends it.
 */
#include "qv/ui/follow.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::ui {

using namespace std::chrono_literals;

namespace {

constexpr auto kGap = 250ms;     // between two snapshots asked for by events
constexpr auto kRetry = 2000ms;  // after a connection failed or ended

}  // namespace

// The state outlives the call, so "eve" at the end of one read and "nt:" at the start of the next
// still make an event. Six characters decide a line; the rest is skipped up to its end.
bool StreamLines::feed(std::string_view bytes) {
  bool event = false;
  for (char c : bytes) {
    if (c == '\n') {
      start.clear();
      midLine = false;
      continue;
    }
    if (midLine) continue;
    start += c;
    if (start.size() == 6) {
      event = event || start == "event:";
      start.clear();
      midLine = true;
    }
  }
  return event;
}

Follower::Follower(int port, std::string token, std::function<void()> changed)
    : Follower(
          [port, token = std::move(token)] {
            return std::pair{port, token};
          },
          std::move(changed)) {}

Follower::Follower(std::function<std::pair<int, std::string>()> where,
                   std::function<void()> changed)
    : where_(std::move(where)), changed_(std::move(changed)) {
  // Started in the body, when every member is already built, because run uses them at once.
  thread_ = std::jthread([this] { run(); });
}

Follower::~Follower() {
  {
    std::lock_guard l(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // Waits for a running changed_ to return, so the Follower must not be destroyed from inside that
  // callback.
  if (thread_.joinable()) thread_.join();
}

bool Follower::stopping() {
  std::lock_guard l(mu_);
  return stop_;
}

// True when the whole time has passed, false as soon as a stop is asked for.
bool Follower::pause(std::chrono::milliseconds d) {
  std::unique_lock l(mu_);
  return !cv_.wait_for(l, d, [this] { return stop_; });
}

void Follower::run() {
  while (!stopping()) {
    follow();
    if (!pause(kRetry)) return;
  }
}

void Follower::follow() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Asked anew for each connection, so a changed port or token is used at the next try.
  const auto [port, token] = where_();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
  const std::string req =
      "GET /api/agents/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Accept: text/event-stream\r\nx-quorvel-token: " +
      token + "\r\n\r\n";
  // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that could end the
  // process.
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return;

  // The answer's head: anything but 200 means no stream here.
  std::string head;
  char buf[16384];
  StreamLines lines;
  bool inBody = false, pending = false;
  // Set one gap back so that the first event is reported without delay.
  auto last = std::chrono::steady_clock::now() - kGap;
  while (!stopping()) {
    pollfd p{fd, POLLIN, 0};
    // The timeout lets the loop notice a stop and deliver a pending event while the stream is
    // silent.
    int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      std::string_view got(buf, static_cast<size_t>(n));
      if (!inBody) {
        head.append(got);
        auto end = head.find("\r\n\r\n");
        if (end == std::string::npos) {
          if (head.size() > 16384) return;
          continue;
        }
        if (!head.starts_with("HTTP/1.1 200") && !head.starts_with("HTTP/1.0 200")) return;
        inBody = true;
        got = std::string_view(head).substr(end + 4);
        // Chunk sizes are lines too; they never begin with "event:".
        pending = lines.feed(got) || pending;
        // Cleared only now, because got points into head.
        head.clear();
      } else {
        // feed stands first because "pending ||" would skip it and lose the bytes.
        pending = lines.feed(got) || pending;
      }
    }
    auto now = std::chrono::steady_clock::now();
    if (pending && now - last >= kGap) {
      pending = false;
      last = now;
      changed_();
    }
  }
}

}  // namespace qv::ui
