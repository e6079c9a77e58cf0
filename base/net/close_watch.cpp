#include "base/net/close_watch.h"

#include <algorithm>

#include "base/utf8_text.h"

namespace base::net {

bool CloseCodeSendable(uint16_t code) {
  return (code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006) ||
         (code >= 3000 && code <= 4999);
}

uint16_t CloseAnswer(const std::string& payload) {
  if (payload.empty()) return 1000;
  if (payload.size() < 2 || payload.size() > 125) return 1002;
  const auto code = static_cast<uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                          static_cast<unsigned char>(payload[1]));
  if (!CloseCodeSendable(code)) return 1002;
  if (!base::utf8_is_valid(std::string_view(payload).substr(2))) return 1007;
  return code;
}

void CloseWatch::frame_begun() {
  const unsigned char b0 = head_[0], b1 = head_[1];
  const bool masked = (b1 & 0x80) != 0;
  uint64_t length = b1 & 0x7f;
  size_t at = 2;
  if (length == 126) {
    length = (uint64_t{head_[2]} << 8) | head_[3];
    at = 4;
  } else if (length == 127) {
    length = 0;
    for (size_t i = 2; i < 10; ++i) length = (length << 8) | head_[i];
    at = 10;
  }
  close_ = (b0 & 0x0f) == 0x8;
  // A close in pieces, with reserved bits or longer than a control frame
  // may be is refused as a protocol error.
  bad_ = close_ && ((b0 & 0x80) == 0 || (b0 & 0x70) != 0 || length > 125);
  if (masked) std::copy(head_ + at, head_ + at + 4, key_);
  masked_ = masked;
  left_ = length;
  at_ = 0;
  payload_.clear();
  in_payload_ = true;
}

void CloseWatch::feed(const unsigned char* data, size_t size) {
  while (size > 0 || (in_payload_ && left_ == 0)) {
    if (in_payload_ && left_ == 0) {
      in_payload_ = false;
      have_ = 0;
      if (close_) answer_ = bad_ ? 1002 : CloseAnswer(payload_);
      continue;
    }
    if (!in_payload_) {
      head_[have_++] = *data++;
      --size;
      if (have_ < 2) continue;
      const unsigned char len7 = head_[1] & 0x7f;
      const size_t need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((head_[1] & 0x80) ? 4 : 0);
      if (have_ == need) frame_begun();
      continue;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, size));
    if (close_ && !bad_)
      for (size_t i = 0; i < n; ++i, ++at_)
        payload_ += static_cast<char>(data[i] ^ (masked_ ? key_[at_ % 4] : 0));
    data += n;
    size -= n;
    left_ -= n;
  }
}

}  // namespace base::net
