// The close a websocket answers a peer's close with (RFC 6455 sections
// 5.5.1, 7.4 and 8.1), found by walking the frames the peer sends as they
// are read: its code echoed when the code may be sent in a frame, 1002 when
// not (or when the frame is no well-formed close), 1007 when its reason is
// not UTF-8. Beast's own answer differs (it takes 5000 and up, refuses 1014
// and answers a bad reason with 1002): the socket's gate puts this one in
// its place (websocket_impl.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace base::net {

// Whether a close frame may carry the code: 1000-1003, 1007-1014 (1004 is
// reserved; 1005, 1006 and 1015 are never sent in a frame) and 3000-4999.
bool CloseCodeSendable(uint16_t code);

// The answer to a close frame's payload: the code it echoes, or the one the
// connection fails with.
uint16_t CloseAnswer(const std::string& payload);

// Follows the frames of one direction of a websocket from a frame's start.
class CloseWatch {
 public:
  // The next bytes as they came, the frames' masks still on.
  void feed(const unsigned char* data, size_t size);
  // The answer to the last close frame read whole, taken once.
  std::optional<uint16_t> take() { return std::exchange(answer_, std::nullopt); }

 private:
  void frame_begun();

  unsigned char head_[14] = {};
  size_t have_ = 0;    // bytes of the frame's head read
  uint64_t left_ = 0;  // payload bytes still to come
  bool in_payload_ = false;
  bool close_ = false;  // the payload is a close frame's
  bool bad_ = false;    // a close frame of no form Beast echoes
  bool masked_ = false;
  unsigned char key_[4] = {};
  uint64_t at_ = 0;      // the close payload's bytes read, for its mask
  std::string payload_;  // the close payload, unmasked
  std::optional<uint16_t> answer_;
};

}  // namespace base::net
