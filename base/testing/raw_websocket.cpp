#include "base/testing/raw_websocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace base::testing {

using Clock = std::chrono::steady_clock;

RawWebSocket::RawWebSocket(int port, const std::string& target, const Headers& headers) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string ask = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: "
                    "13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  for (const auto& [name, value] : headers) ask += name + ": " + value + "\r\n";
  ask += "\r\n";
  if (::send(fd_, ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size())) return;
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (in_.find("\r\n\r\n") == std::string::npos)
    if (!fill(until)) return;
  const size_t end = in_.find("\r\n\r\n") + 4;
  const std::string head = in_.substr(0, end);
  in_.erase(0, end);
  if (head.starts_with("HTTP/1.1 ") && head.size() > 12) status_ = std::atoi(head.c_str() + 9);
}

RawWebSocket::~RawWebSocket() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawWebSocket::fill(Clock::time_point until) {
  if (fd_ < 0 || eof_) return false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    in_.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

bool RawWebSocket::send(int opcode, std::string_view payload) {
  if (fd_ < 0) return false;
  std::string out;
  out += static_cast<char>(0x80 | (opcode & 0x0f));
  const size_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(0x80 | n);
  } else if (n <= 0xffff) {
    out += static_cast<char>(0x80 | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  } else {
    out += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i)
      out += static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xff);
  }
  const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
  out.append(reinterpret_cast<const char*>(key), 4);
  for (size_t i = 0; i < n; ++i)
    out += static_cast<char>(payload[i] ^ static_cast<char>(key[i % 4]));
  size_t sent = 0;
  while (sent < out.size()) {
    ssize_t w = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    sent += static_cast<size_t>(w);
  }
  return true;
}

bool RawWebSocket::send_close(int code, std::string_view reason) {
  if (code < 0) return send(0x8, "");
  std::string payload;
  payload += static_cast<char>((code >> 8) & 0xff);
  payload += static_cast<char>(code & 0xff);
  payload += reason;
  return send(0x8, payload);
}

int RawWebSocket::Frame::close_code() const {
  if (opcode != 0x8 || payload.size() < 2) return 0;
  return (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
}

std::optional<RawWebSocket::Frame> RawWebSocket::next(std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    // A server's frames are not masked.
    if (in_.size() >= 2) {
      const auto b0 = static_cast<unsigned char>(in_[0]), b1 = static_cast<unsigned char>(in_[1]);
      size_t at = 2;
      uint64_t length = b1 & 0x7f;
      bool whole = true;
      if (length == 126) {
        whole = in_.size() >= 4;
        if (whole)
          length = (static_cast<uint64_t>(static_cast<unsigned char>(in_[2])) << 8) |
                   static_cast<unsigned char>(in_[3]);
        at = 4;
      } else if (length == 127) {
        whole = in_.size() >= 10;
        length = 0;
        for (size_t i = 2; whole && i < 10; ++i)
          length = (length << 8) | static_cast<unsigned char>(in_[i]);
        at = 10;
      }
      if (whole && in_.size() >= at + length) {
        Frame f{b0 & 0x0f, in_.substr(at, static_cast<size_t>(length))};
        in_.erase(0, at + static_cast<size_t>(length));
        return f;
      }
    }
    if (!fill(until)) return std::nullopt;
  }
}

int RawWebSocket::close_code(std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    auto f = next(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
    if (!f) return -1;
    if (f->opcode == 0x8) return f->close_code();
  }
  return -1;
}

bool RawWebSocket::ended(std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (next(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()))) {
  }
  return eof_;
}

const std::vector<CloseCase>& CloseCases() {
  static const std::vector<CloseCase> cases = {
      {"no code", -1, "", 1000},
      {"1000", 1000, "bye", 1000},
      {"1001", 1001, "", 1001},
      {"1003", 1003, "", 1003},
      {"1011", 1011, "", 1011},
      {"1014", 1014, "", 1014},
      {"3000", 3000, "", 3000},
      {"4999", 4999, "", 4999},
      {"0", 0, "", 1002},
      {"999", 999, "", 1002},
      {"1004", 1004, "", 1002},
      {"1005", 1005, "", 1002},
      {"1006", 1006, "", 1002},
      {"1015", 1015, "", 1002},
      {"1016", 1016, "", 1002},
      {"2999", 2999, "", 1002},
      {"5000", 5000, "", 1002},
      {"65535", 65535, "", 1002},
      {"a reason that is not UTF-8", 1000, "\xce\xba\xe1\xbd\xb9\xf4\x90\x80\x80", 1007},
      {"a reason cut inside a character", 1001, "ok\xe2\x82", 1007},
  };
  return cases;
}

}  // namespace base::testing
