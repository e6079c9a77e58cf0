// A pane's agent as chat: a page of its conversation (GET /api/chat), one
// block read whole (GET /api/chat/block), and the chat stream's frames and
// the data of their events. The same records are read from reply bytes and,
// for the stream's data, from a JSON value parsed first (parse_value).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/record.h"

namespace desktop::records {

struct ChatHunk {
  int64_t oldStart = 0;
  int64_t newStart = 0;
  std::vector<std::string> lines;
};

template <>
struct Decl<ChatHunk> {
  static constexpr std::string_view name = "Hunk";
  static constexpr auto fields = record_fields(defaulted("oldStart", &ChatHunk::oldStart),
                                               defaulted("newStart", &ChatHunk::newStart),
                                               defaulted("lines", &ChatHunk::lines));
};

struct ChatBlock {
  std::string type;  // "text", "tool_call", "tool_result", "diff", ...
  std::string text;
  std::string name;  // a tool's or a command's name
  std::string callId;
  std::string summary;
  std::optional<Json> input;  // a tool call's input, kept as it came
  std::string output;
  bool isError = false;
  std::string path;
  std::vector<ChatHunk> hunks;
  bool clipped = false;  // the share shortened the text, output or input
  uint64_t size = 0;     // the full length of what was shortened
};

template <>
struct Decl<ChatBlock> {
  static constexpr std::string_view name = "Block";
  static constexpr auto fields = record_fields(
      required("type", &ChatBlock::type), defaulted("text", &ChatBlock::text),
      defaulted("name", &ChatBlock::name), defaulted("callId", &ChatBlock::callId),
      defaulted("summary", &ChatBlock::summary), optional_defaulted("input", &ChatBlock::input),
      defaulted("output", &ChatBlock::output), defaulted("isError", &ChatBlock::isError),
      defaulted("path", &ChatBlock::path), defaulted("hunks", &ChatBlock::hunks),
      defaulted("clipped", &ChatBlock::clipped), defaulted("size", &ChatBlock::size));
};

struct ChatSubagent {
  std::string type;
  std::string description;
};

template <>
struct Decl<ChatSubagent> {
  static constexpr std::string_view name = "Subagent";
  static constexpr auto fields = record_fields(
      defaulted("type", &ChatSubagent::type), defaulted("description", &ChatSubagent::description));
};

struct ChatMessage {
  std::string id;  // unique within the conversation
  std::string role;
  std::vector<ChatBlock> blocks;
  std::optional<std::string> turn;  // the id of its ChatTurn
  std::optional<int64_t> ts;
  std::string agent;
  std::optional<std::string> parentId;
  std::optional<ChatSubagent> subagent;
  bool error = false;
  int64_t offset = 0;  // where it begins in the transcript; later is higher
};

template <>
struct Decl<ChatMessage> {
  static constexpr std::string_view name = "Message";
  static constexpr auto fields = record_fields(
      required("id", &ChatMessage::id), defaulted("role", &ChatMessage::role),
      defaulted("blocks", &ChatMessage::blocks), optional_defaulted("turn", &ChatMessage::turn),
      optional_defaulted("ts", &ChatMessage::ts), defaulted("agent", &ChatMessage::agent),
      optional_defaulted("parentId", &ChatMessage::parentId),
      optional_defaulted("subagent", &ChatMessage::subagent),
      defaulted("error", &ChatMessage::error), defaulted("offset", &ChatMessage::offset));
};

struct ChatTurn {
  std::string id;
  std::string state;  // "working", "completed" or "interrupted"
  int64_t at = 0;
  std::optional<int64_t> durationMs;
};

template <>
struct Decl<ChatTurn> {
  static constexpr std::string_view name = "Turn";
  static constexpr auto fields = record_fields(
      defaulted("id", &ChatTurn::id), defaulted("state", &ChatTurn::state),
      defaulted("at", &ChatTurn::at), optional_defaulted("durationMs", &ChatTurn::durationMs));
};

struct ChatSnapshot {
  std::string pane;
  std::string agent;
  std::string sessionId;
  std::string unavailable;  // empty, or why not: "no-transcript", "not-recording", ...
  std::string movedTo;
  std::optional<int64_t> since;
  std::string cause;
  std::vector<ChatMessage> messages;  // oldest first
  bool hasMore = false;
  std::optional<int64_t> before;
  std::optional<ChatTurn> turn;
};

template <>
struct Decl<ChatSnapshot> {
  static constexpr std::string_view name = "Snapshot";
  static constexpr auto fields = record_fields(
      defaulted("pane", &ChatSnapshot::pane), defaulted("agent", &ChatSnapshot::agent),
      defaulted("sessionId", &ChatSnapshot::sessionId),
      defaulted("unavailable", &ChatSnapshot::unavailable),
      defaulted("movedTo", &ChatSnapshot::movedTo),
      optional_defaulted("since", &ChatSnapshot::since), defaulted("cause", &ChatSnapshot::cause),
      defaulted("messages", &ChatSnapshot::messages), defaulted("hasMore", &ChatSnapshot::hasMore),
      optional_defaulted("before", &ChatSnapshot::before),
      optional_defaulted("turn", &ChatSnapshot::turn));
};

// The data of the stream's "append" and "replace" events.
struct ChatMsgs {
  std::vector<ChatMessage> messages;
};
template <>
struct Decl<ChatMsgs> {
  static constexpr std::string_view name = "Msgs";
  static constexpr auto fields = record_fields(defaulted("messages", &ChatMsgs::messages));
};

// The data of the stream's "reset" event.
struct ChatReason {
  std::string reason;
};
template <>
struct Decl<ChatReason> {
  static constexpr std::string_view name = "Reason";
  static constexpr auto fields = record_fields(defaulted("reason", &ChatReason::reason));
};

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

struct BlockReply {
  ChatBlock block;
};
template <>
struct Decl<BlockReply> {
  static constexpr std::string_view name = "B";
  static constexpr auto fields = record_fields(required("block", &BlockReply::block));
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
