// A blocking-style TCP client socket to an IPv4 address in which every wait
// (connecting, sending, reading) ends at one overall deadline. The small
// loopback clients (liveness probes, the hook's post, the verbs' API calls)
// share it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

class DeadlineSocket {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Connects to ipv4:port; fails on a bad address or port, a refused
  // connection or a deadline that runs out.
  static Result<DeadlineSocket> connect(const std::string& ipv4, int port, Deadline deadline);
  // The same to an address in host order (INADDR_LOOPBACK), with no text to read.
  static Result<DeadlineSocket> connect(uint32_t ipv4, int port, Deadline deadline);

  DeadlineSocket(DeadlineSocket&& other) noexcept;
  DeadlineSocket& operator=(DeadlineSocket&& other) noexcept;
  DeadlineSocket(const DeadlineSocket&) = delete;
  DeadlineSocket& operator=(const DeadlineSocket&) = delete;
  ~DeadlineSocket();

  // Writes all of data (without SIGPIPE on a closed peer).
  Status send_all(std::string_view data);
  // Waits for bytes and reads what is there: how many, 0 at the end of the stream.
  Result<size_t> read_some(char* buf, size_t size);
  // Reads only the answer's status line ("HTTP/1.x NNN ..."): its code, or 0
  // when the answer is not HTTP, ends early or the deadline runs out.
  int read_http_status();

 private:
  DeadlineSocket(int fd, Deadline deadline) : fd_(fd), deadline_(deadline) {}
  // Waits for the events; false when the deadline ran out or poll failed.
  bool wait(short events) const;

  int fd_ = -1;
  Deadline deadline_;
};

}  // namespace base
