// A websocket peer written by hand, for tests of our servers: the upgrade
// with the headers given, frames sent exactly as asked (any opcode, any
// close payload, valid or not) and frames read as they come. It answers
// nothing by itself: a close from the server is not returned, so the test
// decides what the peer sends after it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::testing {

class RawWebSocket {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // Connects to 127.0.0.1:port and asks for the upgrade of `target`.
  RawWebSocket(int port, const std::string& target, const Headers& headers);
  ~RawWebSocket();
  RawWebSocket(const RawWebSocket&) = delete;
  RawWebSocket& operator=(const RawWebSocket&) = delete;

  // The answer's status: 101 when upgraded, 0 when none came.
  int status() const { return status_; }

  // One final frame, masked as a client's must be. False when it could not
  // be written (the server ended the connection).
  bool send(int opcode, std::string_view payload);
  // A close frame with the code (two bytes, big-endian) and the reason bytes.
  bool send_close(int code, std::string_view reason = {});

  struct Frame {
    int opcode = 0;
    std::string payload;
    // A close frame's code, 0 when its payload holds none.
    int close_code() const;
  };
  // The next frame; nothing at the limit or when the connection ended.
  std::optional<Frame> next(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Frames until a close; its code, or -1 when none came within the limit.
  int close_code(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Whether the server ended the connection within the limit (frames that
  // come meanwhile are passed over).
  bool ended(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  bool fill(std::chrono::steady_clock::time_point until);

  int fd_ = -1;
  int status_ = 0;
  bool eof_ = false;
  std::string in_;
};

// Closes a peer may send and what a server answers each with (RFC 6455
// sections 7.4 and 8.1): a code that may be sent in a frame is echoed, any
// other refused with 1002, a reason that is not UTF-8 answered with 1007.
struct CloseCase {
  const char* name;
  int code;  // -1: a close without a payload
  std::string reason;
  int answer;
};
const std::vector<CloseCase>& CloseCases();

}  // namespace base::testing
