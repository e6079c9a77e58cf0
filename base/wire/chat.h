// The chat routes' records: a page of a pane's conversation (GET /api/chat)
// with its messages, their blocks and the turn, which the chat stream also
// carries. The records here are the desktop's: what it reads, in its order
// (its array form keeps it); the `...More` ones hold the keys only the web
// front reads. The share keeps records of its own, spelled its way, and binds
// their members to the same fields in its written order (`..._share_fields`,
// qv/chat/wire.h); each field function takes a binding whose members are
// named for the keys (`...NamesOf<R>` for a record spelled as the keys are),
// so that a member is bound to its key by name.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/error.h"
#include "base/wire/fields.h"
#include "base/wire/route_row.h"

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
template <class B>
constexpr auto chat_block_text_fields() {
  return std::tuple{base::records::required("type", B::type),
                    base::records::omit_empty("text", B::text)};
}
template <class R>
struct ChatBlockTextNamesOf {
  static constexpr auto type = &R::type;
  static constexpr auto text = &R::text;
};
template <class B>
constexpr auto chat_block_fields() {
  using base::records::omit_empty;
  return std::tuple_cat(
      chat_block_text_fields<B>(),
      std::tuple{omit_empty("name", B::name), omit_empty("callId", B::callId),
                 omit_empty("summary", B::summary), optional_omit_empty("input", B::input),
                 omit_empty("output", B::output), omit_empty("isError", B::isError),
                 omit_empty("path", B::path), omit_empty("hunks", B::hunks),
                 omit_empty("clipped", B::clipped), omit_empty("size", B::size)});
}
template <class R>
struct ChatBlockNamesOf {
  static constexpr auto type = &R::type;
  static constexpr auto text = &R::text;
  static constexpr auto name = &R::name;
  static constexpr auto callId = &R::callId;
  static constexpr auto summary = &R::summary;
  static constexpr auto input = &R::input;
  static constexpr auto output = &R::output;
  static constexpr auto isError = &R::isError;
  static constexpr auto path = &R::path;
  static constexpr auto hunks = &R::hunks;
  static constexpr auto clipped = &R::clipped;
  static constexpr auto size = &R::size;
};

template <class B>
constexpr auto chat_subagent_fields() {
  using base::records::omit_empty;
  return std::tuple{omit_empty("type", B::type), omit_empty("description", B::description)};
}
template <class R>
struct ChatSubagentNamesOf {
  static constexpr auto type = &R::type;
  static constexpr auto description = &R::description;
};
template <class B>
constexpr auto chat_subagent_more_fields() {
  return std::tuple{base::records::omit_empty("id", B::id)};
}
template <class R>
struct ChatSubagentMoreNamesOf {
  static constexpr auto id = &R::id;
};
template <class B>
constexpr auto chat_subagent_share_fields() {
  return std::tuple_cat(chat_subagent_more_fields<B>(), chat_subagent_fields<B>());
}

// A message's role, which a reader of the last answer takes alone.
template <class B>
constexpr auto chat_message_role_fields() {
  return std::tuple{base::records::defaulted("role", B::role)};
}
template <class R>
struct ChatMessageRoleNamesOf {
  static constexpr auto role = &R::role;
};
template <class B>
constexpr auto chat_message_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  using base::records::required;
  return std::tuple_cat(
      std::tuple{required("id", B::id)}, chat_message_role_fields<B>(),
      std::tuple{defaulted("blocks", B::blocks), optional_omit_empty("turn", B::turn),
                 optional_omit_empty("ts", B::ts), defaulted("agent", B::agent),
                 optional_omit_empty("parentId", B::parentId),
                 optional_omit_empty("subagent", B::subagent), omit_empty("error", B::error),
                 defaulted("offset", B::offset)});
}
template <class R>
struct ChatMessageNamesOf {
  static constexpr auto id = &R::id;
  static constexpr auto role = &R::role;
  static constexpr auto blocks = &R::blocks;
  static constexpr auto turn = &R::turn;
  static constexpr auto ts = &R::ts;
  static constexpr auto agent = &R::agent;
  static constexpr auto parentId = &R::parentId;
  static constexpr auto subagent = &R::subagent;
  static constexpr auto error = &R::error;
  static constexpr auto offset = &R::offset;
};

template <class B>
constexpr auto chat_turn_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("id", B::id), defaulted("state", B::state), omit_empty("at", B::at),
                    optional_omit_empty("durationMs", B::durationMs)};
}
template <class R>
struct ChatTurnNamesOf {
  static constexpr auto id = &R::id;
  static constexpr auto state = &R::state;
  static constexpr auto at = &R::at;
  static constexpr auto durationMs = &R::durationMs;
};

// A page's pane, agent and conversation; whether it cannot be read, where
// it went, since when and why (which a reader of the page's state takes
// without the rest); its messages and the turn, written null when there is
// none. The share writes the subagent after the conversation and the
// page's since and cause last.
template <class B>
constexpr auto chat_snapshot_head_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("pane", B::pane), omit_empty("agent", B::agent),
                    omit_empty("sessionId", B::sessionId)};
}
template <class B>
constexpr auto chat_snapshot_unavailable_fields() {
  return std::tuple{base::records::omit_empty("unavailable", B::unavailable)};
}
template <class R>
struct ChatSnapshotUnavailableNamesOf {
  static constexpr auto unavailable = &R::unavailable;
};
template <class B>
constexpr auto chat_snapshot_moved_fields() {
  return std::tuple{base::records::omit_empty("movedTo", B::movedTo)};
}
template <class B>
constexpr auto chat_snapshot_since_fields() {
  return std::tuple{optional_omit_empty("since", B::since),
                    base::records::omit_empty("cause", B::cause)};
}
template <class R>
struct ChatSnapshotSinceNamesOf {
  static constexpr auto since = &R::since;
  static constexpr auto cause = &R::cause;
};
template <class B>
constexpr auto chat_snapshot_page_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("messages", B::messages), defaulted("hasMore", B::hasMore),
                    optional_omit_empty("before", B::before),
                    base::records::optional_defaulted("turn", B::turn)};
}
template <class B>
constexpr auto chat_snapshot_fields() {
  return std::tuple_cat(chat_snapshot_head_fields<B>(), chat_snapshot_unavailable_fields<B>(),
                        chat_snapshot_moved_fields<B>(), chat_snapshot_since_fields<B>(),
                        chat_snapshot_page_fields<B>());
}
template <class R>
struct ChatSnapshotNamesOf {
  static constexpr auto pane = &R::pane;
  static constexpr auto agent = &R::agent;
  static constexpr auto sessionId = &R::sessionId;
  static constexpr auto unavailable = &R::unavailable;
  static constexpr auto movedTo = &R::movedTo;
  static constexpr auto since = &R::since;
  static constexpr auto cause = &R::cause;
  static constexpr auto messages = &R::messages;
  static constexpr auto hasMore = &R::hasMore;
  static constexpr auto before = &R::before;
  static constexpr auto turn = &R::turn;
};
template <class B>
constexpr auto chat_snapshot_more_fields() {
  return std::tuple{base::records::omit_empty("subagent", B::subagent)};
}
template <class R>
struct ChatSnapshotMoreNamesOf {
  static constexpr auto subagent = &R::subagent;
};
template <class B>
constexpr auto chat_snapshot_share_fields() {
  return std::tuple_cat(chat_snapshot_head_fields<B>(), chat_snapshot_more_fields<B>(),
                        chat_snapshot_unavailable_fields<B>(), chat_snapshot_moved_fields<B>(),
                        chat_snapshot_page_fields<B>(), chat_snapshot_since_fields<B>());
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
  static constexpr auto fields = base::wire::chat_block_fields<base::wire::ChatBlockNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::ChatSubagent> {
  using R = base::wire::ChatSubagent;
  static constexpr std::string_view name = "Subagent";
  static constexpr auto fields =
      base::wire::chat_subagent_fields<base::wire::ChatSubagentNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::ChatSubagentMore> {
  using R = base::wire::ChatSubagentMore;
  static constexpr std::string_view name = "SubagentMore";
  static constexpr auto fields =
      base::wire::chat_subagent_more_fields<base::wire::ChatSubagentMoreNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::ChatMessage> {
  using R = base::wire::ChatMessage;
  static constexpr std::string_view name = "Message";
  static constexpr auto fields =
      base::wire::chat_message_fields<base::wire::ChatMessageNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::ChatTurn> {
  using R = base::wire::ChatTurn;
  static constexpr std::string_view name = "Turn";
  static constexpr auto fields = base::wire::chat_turn_fields<base::wire::ChatTurnNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::ChatSnapshot> {
  using R = base::wire::ChatSnapshot;
  static constexpr std::string_view name = "Snapshot";
  static constexpr auto fields =
      base::wire::chat_snapshot_fields<base::wire::ChatSnapshotNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::ChatSnapshotMore> {
  using R = base::wire::ChatSnapshotMore;
  static constexpr std::string_view name = "SnapshotMore";
  static constexpr auto fields =
      base::wire::chat_snapshot_more_fields<base::wire::ChatSnapshotMoreNamesOf<R>>();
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

// The routes. The stream is a websocket, the notice a text; a send answers
// by how far it went (`ChatSent`, `ChatTyped`) or a refusal (`ChatRefusal`,
// `ChatTooLong`, a bad body's `ErrorAnswer`).
namespace base::wire::routes {
inline constexpr Route<NoAsk, ChatSnapshot> chat{"GET", "/api/chat", "chat"};
inline constexpr Route<NoAsk, NoAnswer> chat_stream{"GET", "/api/chat/stream", "chat"};
inline constexpr Route<NoAsk, ChatBlockAnswerOf<ChatBlock>> chat_block{"GET", "/api/chat/block",
                                                                       "chat"};
inline constexpr Route<NoAsk, NoAnswer> chat_notice{"GET", "/api/chat/notice", "chat"};
inline constexpr Route<ChatSend, OneOf<ChatSent, ChatTyped, ChatRefusal, ChatTooLong, ErrorAnswer>>
    chat_send{"POST", "/api/chat/send", "chat"};
inline constexpr Route<ChatStopAsk, OneOf<ChatStopped, ChatRefusal>> chat_stop{
    "POST", "/api/chat/stop", "chat"};
}  // namespace base::wire::routes
