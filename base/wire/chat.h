// The chat routes' records: a page of a pane's conversation (GET
// /api/chat) with its messages, their blocks and the turn, which the chat
// stream also carries. The records here are the desktop's: what it reads,
// in its order (its array form keeps it); the `...More` ones hold the keys
// only the web front reads. The share keeps records of its own, spelled
// its way, and binds their members to the same fields in its written
// order (`..._share_fields`, qv/chat/wire.h); the field functions take the
// members in the order their parameters name.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/fields.h"

namespace base::wire {

// A diff hunk's fields, each once over a binding: the desktop reads the
// starts and the lines, the share writes each count after its start.
template <class B>
struct ChatHunkField {
  static constexpr auto oldStart() { return base::records::defaulted("oldStart", B::oldStart); }
  static constexpr auto oldLines() { return base::records::defaulted("oldLines", B::oldLines); }
  static constexpr auto newStart() { return base::records::defaulted("newStart", B::newStart); }
  static constexpr auto newLines() { return base::records::defaulted("newLines", B::newLines); }
  static constexpr auto lines() { return base::records::defaulted("lines", B::lines); }
};
template <class B>
constexpr auto chat_hunk_fields() {
  using F = ChatHunkField<B>;
  return std::tuple{F::oldStart(), F::newStart(), F::lines()};
}
template <class B>
constexpr auto chat_hunk_more_fields() {
  using F = ChatHunkField<B>;
  return std::tuple{F::oldLines(), F::newLines()};
}
template <class B>
constexpr auto chat_hunk_share_fields() {
  using F = ChatHunkField<B>;
  return std::tuple{F::oldStart(), F::oldLines(), F::newStart(), F::newLines(), F::lines()};
}
template <class R>
struct ChatHunkNamesOf {
  static constexpr auto oldStart = &R::oldStart;
  static constexpr auto newStart = &R::newStart;
  static constexpr auto lines = &R::lines;
};
template <class R>
struct ChatHunkMoreNamesOf {
  static constexpr auto oldLines = &R::oldLines;
  static constexpr auto newLines = &R::newLines;
};

// Every field but the type is left out when empty.
// A block's type and text, which a reader of the text alone takes.
constexpr auto chat_block_text_fields(auto type, auto text) {
  return std::tuple{base::records::required("type", type), base::records::omit_empty("text", text)};
}
constexpr auto chat_block_fields(auto type, auto text, auto name, auto callId, auto summary,
                                 auto input, auto output, auto isError, auto path, auto hunks,
                                 auto clipped, auto size) {
  using base::records::omit_empty;
  return std::tuple_cat(
      chat_block_text_fields(type, text),
      std::tuple{omit_empty("name", name), omit_empty("callId", callId),
                 omit_empty("summary", summary), optional_omit_empty("input", input),
                 omit_empty("output", output), omit_empty("isError", isError),
                 omit_empty("path", path), omit_empty("hunks", hunks),
                 omit_empty("clipped", clipped), omit_empty("size", size)});
}

constexpr auto chat_subagent_fields(auto type, auto description) {
  using base::records::omit_empty;
  return std::tuple{omit_empty("type", type), omit_empty("description", description)};
}
constexpr auto chat_subagent_more_fields(auto id) {
  return std::tuple{base::records::omit_empty("id", id)};
}
constexpr auto chat_subagent_share_fields(auto id, auto type, auto description) {
  return std::tuple_cat(chat_subagent_more_fields(id), chat_subagent_fields(type, description));
}

// A message's role, which a reader of the last answer takes alone.
constexpr auto chat_message_role_fields(auto role) {
  return std::tuple{base::records::defaulted("role", role)};
}
constexpr auto chat_message_fields(auto id, auto role, auto blocks, auto turn, auto ts, auto agent,
                                   auto parentId, auto subagent, auto error, auto offset) {
  using base::records::defaulted;
  using base::records::omit_empty;
  using base::records::required;
  return std::tuple_cat(std::tuple{required("id", id)}, chat_message_role_fields(role),
                        std::tuple{defaulted("blocks", blocks), optional_omit_empty("turn", turn),
                                   optional_omit_empty("ts", ts), defaulted("agent", agent),
                                   optional_omit_empty("parentId", parentId),
                                   optional_omit_empty("subagent", subagent),
                                   omit_empty("error", error), defaulted("offset", offset)});
}

constexpr auto chat_turn_fields(auto id, auto state, auto at, auto durationMs) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("id", id), defaulted("state", state), omit_empty("at", at),
                    optional_omit_empty("durationMs", durationMs)};
}

// A page's pane, agent and conversation; whether it cannot be read, where
// it went, since when and why (which a reader of the page's state takes
// without the rest); its messages and the turn, written null when there is
// none. The share writes the subagent after the conversation and the
// page's since and cause last.
constexpr auto chat_snapshot_head_fields(auto pane, auto agent, auto sessionId) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("pane", pane), omit_empty("agent", agent),
                    omit_empty("sessionId", sessionId)};
}
constexpr auto chat_snapshot_unavailable_fields(auto unavailable) {
  return std::tuple{base::records::omit_empty("unavailable", unavailable)};
}
constexpr auto chat_snapshot_moved_fields(auto movedTo) {
  return std::tuple{base::records::omit_empty("movedTo", movedTo)};
}
constexpr auto chat_snapshot_since_fields(auto since, auto cause) {
  return std::tuple{optional_omit_empty("since", since), base::records::omit_empty("cause", cause)};
}
constexpr auto chat_snapshot_page_fields(auto messages, auto hasMore, auto before, auto turn) {
  using base::records::defaulted;
  return std::tuple{defaulted("messages", messages), defaulted("hasMore", hasMore),
                    optional_omit_empty("before", before),
                    base::records::optional_defaulted("turn", turn)};
}
constexpr auto chat_snapshot_fields(auto pane, auto agent, auto sessionId, auto unavailable,
                                    auto movedTo, auto since, auto cause, auto messages,
                                    auto hasMore, auto before, auto turn) {
  return std::tuple_cat(chat_snapshot_head_fields(pane, agent, sessionId),
                        chat_snapshot_unavailable_fields(unavailable),
                        chat_snapshot_moved_fields(movedTo),
                        chat_snapshot_since_fields(since, cause),
                        chat_snapshot_page_fields(messages, hasMore, before, turn));
}
constexpr auto chat_snapshot_more_fields(auto subagent) {
  return std::tuple{base::records::omit_empty("subagent", subagent)};
}
constexpr auto chat_snapshot_share_fields(auto pane, auto agent, auto sessionId, auto subagent,
                                          auto unavailable, auto movedTo, auto messages,
                                          auto hasMore, auto before, auto turn, auto since,
                                          auto cause) {
  return std::tuple_cat(
      chat_snapshot_head_fields(pane, agent, sessionId), chat_snapshot_more_fields(subagent),
      chat_snapshot_unavailable_fields(unavailable), chat_snapshot_moved_fields(movedTo),
      chat_snapshot_page_fields(messages, hasMore, before, turn),
      chat_snapshot_since_fields(since, cause));
}

struct ChatHunk {
  int64_t oldStart = 0;
  int64_t newStart = 0;
  std::vector<std::string> lines;
};
struct ChatHunkMore {
  int64_t oldLines = 0;
  int64_t newLines = 0;
};

struct ChatBlock {
  std::string type;  // "text", "tool_call", "tool_result", "diff", ...
  std::string text;
  std::string name;  // a tool's or a command's name
  std::string callId;
  std::string summary;
  std::optional<nlohmann::ordered_json> input;  // a tool call's input, kept as it came
  std::string output;
  bool isError = false;
  std::string path;
  std::vector<ChatHunk> hunks;
  bool clipped = false;  // the share shortened the text, output or input
  uint64_t size = 0;     // the full length of what was shortened
};

struct ChatSubagent {
  std::string type;
  std::string description;
};
struct ChatSubagentMore {
  std::string id;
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

struct ChatTurn {
  std::string id;
  std::string state;  // "working", "completed" or "interrupted"
  int64_t at = 0;
  std::optional<int64_t> durationMs;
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
struct ChatSnapshotMore {
  std::string subagent;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::ChatHunk> {
  using R = base::wire::ChatHunk;
  static constexpr std::string_view name = "Hunk";
  static constexpr auto fields = base::wire::chat_hunk_fields<base::wire::ChatHunkNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::ChatHunkMore> {
  using R = base::wire::ChatHunkMore;
  static constexpr std::string_view name = "HunkMore";
  static constexpr auto fields =
      base::wire::chat_hunk_more_fields<base::wire::ChatHunkMoreNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::ChatBlock> {
  using R = base::wire::ChatBlock;
  static constexpr std::string_view name = "Block";
  static constexpr auto fields = base::wire::chat_block_fields(
      &R::type, &R::text, &R::name, &R::callId, &R::summary, &R::input, &R::output, &R::isError,
      &R::path, &R::hunks, &R::clipped, &R::size);
};

template <>
struct base::records::Decl<base::wire::ChatSubagent> {
  using R = base::wire::ChatSubagent;
  static constexpr std::string_view name = "Subagent";
  static constexpr auto fields = base::wire::chat_subagent_fields(&R::type, &R::description);
};

template <>
struct base::records::Decl<base::wire::ChatSubagentMore> {
  using R = base::wire::ChatSubagentMore;
  static constexpr std::string_view name = "SubagentMore";
  static constexpr auto fields = base::wire::chat_subagent_more_fields(&R::id);
};

template <>
struct base::records::Decl<base::wire::ChatMessage> {
  using R = base::wire::ChatMessage;
  static constexpr std::string_view name = "Message";
  static constexpr auto fields =
      base::wire::chat_message_fields(&R::id, &R::role, &R::blocks, &R::turn, &R::ts, &R::agent,
                                      &R::parentId, &R::subagent, &R::error, &R::offset);
};

template <>
struct base::records::Decl<base::wire::ChatTurn> {
  using R = base::wire::ChatTurn;
  static constexpr std::string_view name = "Turn";
  static constexpr auto fields =
      base::wire::chat_turn_fields(&R::id, &R::state, &R::at, &R::durationMs);
};

template <>
struct base::records::Decl<base::wire::ChatSnapshot> {
  using R = base::wire::ChatSnapshot;
  static constexpr std::string_view name = "Snapshot";
  static constexpr auto fields = base::wire::chat_snapshot_fields(
      &R::pane, &R::agent, &R::sessionId, &R::unavailable, &R::movedTo, &R::since, &R::cause,
      &R::messages, &R::hasMore, &R::before, &R::turn);
};

template <>
struct base::records::Decl<base::wire::ChatSnapshotMore> {
  using R = base::wire::ChatSnapshotMore;
  static constexpr std::string_view name = "SnapshotMore";
  static constexpr auto fields = base::wire::chat_snapshot_more_fields(&R::subagent);
};

namespace base::wire {

// GET /api/chat/block: one block of a message read whole (with `i`, the
// block's place) or all of them (without); the desktop reads the one block.
template <class R>
constexpr auto chat_block_reply_fields() {
  return std::tuple{base::records::required("block", &R::block)};
}

template <class B>
struct ChatBlockAnswerOf {
  std::string id;  // the message's
  int64_t i = 0;
  B block;
};

template <class B>
struct ChatBlocksOf {
  std::string id;
  std::vector<B> blocks;
};

// The data of the chat stream's events: the messages of "append" and
// "replace" (each side's message record), why a "reset" came.
template <class M>
struct ChatMsgsOf {
  std::vector<M> messages;
};
struct ChatReason {
  std::string reason;  // "rewritten", "switched", "no-transcript", ...
};

// POST /api/chat/send's body: the text, how far to go ("send", the
// default, or "type_only") and whether to type over text already in the
// agent's input box. A key of another type refuses the body.
struct ChatSend {
  std::string text;
  std::string mode;
  bool force = false;
};

// The send answer's key for what became of a message typed and entered.
constexpr auto chat_delivered_field(auto delivered) {
  return base::records::defaulted("delivered", delivered);
}

// Its answers: what became of a message typed and entered (delivered true,
// or "unknown" when the transcript did not show it in time, with the
// reason when typing failed and whether the agent was still working), of
// one only typed, and a refusal (its reason and what it names: the pane's
// agent, where the conversation moved, the text standing in the box).
struct ChatSent {
  nlohmann::ordered_json delivered;
  std::optional<std::string> messageId;  // the message as the transcript holds it
  std::string error;
  bool working = false;
};
struct ChatTyped {
  bool typed = true;
};
// What became of the message kept as it came, for a reader that shows it
// and tells null from no key.
struct ChatDelivered {
  base::records::AsGiven<nlohmann::json> delivered;
};
struct ChatRefusal {
  std::string error;  // "refused"
  std::string reason;
  std::string agent;
  std::string movedTo;
  std::string typed;
};
struct ChatTooLong {
  std::string error;
  int64_t max = 0;  // characters
};

// POST /api/chat/stop's body: nothing, the pane is in the query.
struct ChatStopAsk {};

// POST /api/chat/stop's answer: the keys typed and whether the agent was
// working when they were.
struct ChatStopped {
  bool ok = true;
  std::vector<std::string> keys;
  bool working = false;
};

}  // namespace base::wire

template <class B>
struct base::records::Decl<base::wire::ChatBlockAnswerOf<B>> {
  using R = base::wire::ChatBlockAnswerOf<B>;
  static constexpr std::string_view name = "BlockAnswer";
  static constexpr auto fields =
      std::tuple_cat(std::tuple{defaulted("id", &R::id), defaulted("i", &R::i)},
                     base::wire::chat_block_reply_fields<R>());
};

template <class B>
struct base::records::Decl<base::wire::ChatBlocksOf<B>> {
  using R = base::wire::ChatBlocksOf<B>;
  static constexpr std::string_view name = "Blocks";
  static constexpr auto fields =
      std::tuple{defaulted("id", &R::id), defaulted("blocks", &R::blocks)};
};

template <class M>
struct base::records::Decl<base::wire::ChatMsgsOf<M>> {
  using R = base::wire::ChatMsgsOf<M>;
  static constexpr std::string_view name = "Msgs";
  static constexpr auto fields = std::tuple{defaulted("messages", &R::messages)};
};

template <>
struct base::records::Decl<base::wire::ChatReason> {
  static constexpr std::string_view name = "Reason";
  static constexpr auto fields = std::tuple{defaulted("reason", &base::wire::ChatReason::reason)};
};

namespace base::wire {

// A send's text, and how it goes in (a sender that takes the route's
// defaults writes the text alone).
constexpr auto chat_send_text_fields() {
  return std::tuple{base::records::required("text", &ChatSend::text)};
}
constexpr auto chat_send_how_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("mode", &ChatSend::mode), defaulted("force", &ChatSend::force)};
}

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::ChatSend> {
  static constexpr std::string_view name = "Send";
  static constexpr auto fields =
      std::tuple_cat(base::wire::chat_send_text_fields(), base::wire::chat_send_how_fields());
};

template <>
struct base::records::Decl<base::wire::ChatSent> {
  using R = base::wire::ChatSent;
  static constexpr std::string_view name = "Sent";
  static constexpr auto fields = std::tuple{
      base::wire::chat_delivered_field(&R::delivered), omit_empty("messageId", &R::messageId),
      omit_empty("error", &R::error), omit_empty("working", &R::working)};
};

template <>
struct base::records::Decl<base::wire::ChatDelivered> {
  static constexpr std::string_view name = "Delivered";
  static constexpr auto fields =
      std::tuple{base::wire::chat_delivered_field(&base::wire::ChatDelivered::delivered)};
};

template <>
struct base::records::Decl<base::wire::ChatTyped> {
  static constexpr std::string_view name = "Typed";
  static constexpr auto fields = std::tuple{defaulted("typed", &base::wire::ChatTyped::typed)};
};

template <>
struct base::records::Decl<base::wire::ChatRefusal> {
  using R = base::wire::ChatRefusal;
  static constexpr std::string_view name = "Refusal";
  static constexpr auto fields =
      std::tuple{defaulted("error", &R::error), defaulted("reason", &R::reason),
                 omit_empty("agent", &R::agent), omit_empty("movedTo", &R::movedTo),
                 omit_empty("typed", &R::typed)};
};

template <>
struct base::records::Decl<base::wire::ChatTooLong> {
  using R = base::wire::ChatTooLong;
  static constexpr std::string_view name = "TooLong";
  static constexpr auto fields =
      std::tuple{defaulted("error", &R::error), defaulted("max", &R::max)};
};

template <>
struct base::records::Decl<base::wire::ChatStopAsk> {
  static constexpr std::string_view name = "StopAsk";
  static constexpr auto fields = std::tuple{};
};

template <>
struct base::records::Decl<base::wire::ChatStopped> {
  using R = base::wire::ChatStopped;
  static constexpr std::string_view name = "Stopped";
  static constexpr auto fields = std::tuple{defaulted("ok", &R::ok), defaulted("keys", &R::keys),
                                            defaulted("working", &R::working)};
};
