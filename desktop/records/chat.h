// A pane's agent as chat: a page of its conversation (GET /api/chat), one
// block read whole (GET /api/chat/block), and the chat stream's frames and
// the data of their events. The same records are read from reply bytes and,
// for the stream's data, from a JSON value parsed first (parse_value).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/wire/chat.h"
#include "desktop/records/record.h"

namespace desktop::records {

// Declared with the share's (base/wire/chat.h).
using ChatHunk = base::wire::ChatHunk;
using ChatBlock = base::wire::ChatBlock;
using ChatSubagent = base::wire::ChatSubagent;
using ChatMessage = base::wire::ChatMessage;
using ChatTurn = base::wire::ChatTurn;
using ChatSnapshot = base::wire::ChatSnapshot;

// The data of the stream's "append" and "replace" events, and of its
// "reset" event (base/wire/chat.h).
using ChatMsgs = base::wire::ChatMsgsOf<ChatMessage>;
using ChatReason = base::wire::ChatReason;

// One text message of the chat stream: its event and its data, null when the
// frame has none.
struct ChatFrame {
  std::string event;
  Json data;
};
template <>
struct Decl<ChatFrame> {
  static constexpr std::string_view name = "Frame";
  static constexpr auto fields =
      record_fields(defaulted("event", &ChatFrame::event), defaulted("data", &ChatFrame::data));
};

// The one block of GET /api/chat/block's answer (base/wire/chat.h).
struct BlockReply {
  ChatBlock block;
};
template <>
struct Decl<BlockReply> {
  static constexpr std::string_view name = "B";
  static constexpr auto fields = std::apply([](const auto&... f) { return record_fields(f...); },
                                            base::wire::chat_block_reply_fields<BlockReply>());
};

inline size_t chat_snapshot_field(std::string_view key) {
  return match_key<ChatSnapshot>(key);
}
inline size_t chat_block_field(std::string_view key) {
  return match_key<ChatBlock>(key);
}
inline size_t chat_message_field(std::string_view key) {
  return match_key<ChatMessage>(key);
}

}  // namespace desktop::records
