/*
 * Turns stream frames and HTTP answers into typed values and applies changes to a ChatModel. A
 * frame passes through decode_chat_stream_event into a ChatUpdate, which apply_chat_update then
 * visits to change the model. Whole blocks and earlier pages change the same model directly,
 * matched by message id and by session id. The send and stop readers touch no model: they take
 * JSON such as body_json makes and share refusal_text for the words of a refusal.
 */
#include "desktop/core/views/chat.h"

#include <algorithm>

#include "base/record.h"
#include "base/wire/chat.h"
#include "base/wire/error.h"
#include "desktop/core/share/api.h"
#include "desktop/records/record.h"

namespace desktop::core {

FormPairs chat_query_pairs(const ChatTarget& target) {
  FormPairs pairs{{"pane", target.pane}};
  if (target.subagent) pairs.emplace_back("subagent", *target.subagent);
  return pairs;
}

std::optional<ChatUpdate> decode_chat_stream_event(std::string_view event,
                                                   const records::Json& data) {
  if (event == "snapshot") {
    auto s = records::parse_value<records::ChatSnapshot>(data);
    if (!s) return std::nullopt;
    return ChatUpdate{ChatUpdate::Snapshot{std::move(*s)}};
  }
  // Both events carry the same payload and merge_messages later treats them alike, so the message
  // id, not the event name, decides between adding and overwriting.
  if (event == "append" || event == "replace") {
    auto m = records::parse_value<records::ChatMsgs>(data);
    if (!m) return std::nullopt;
    if (event == "append") return ChatUpdate{ChatUpdate::Append{std::move(m->messages)}};
    return ChatUpdate{ChatUpdate::Replace{std::move(m->messages)}};
  }
  if (event == "turn") {
    auto t = records::parse_value<records::ChatTurn>(data);
    // Unlike the other events, unreadable data is still a change here: null, or an id that is a
    // number, clears the turn.
    if (!t) return ChatUpdate{ChatUpdate::Turn{std::nullopt}};
    return ChatUpdate{ChatUpdate::Turn{std::move(*t)}};
  }
  if (event == "reset") {
    auto r = records::parse_value<records::ChatReason>(data);
    if (!r) return std::nullopt;
    return ChatUpdate{ChatUpdate::Reset{std::move(r->reason)}};
  }
  return std::nullopt;
}

namespace {

// Takes in the latest page without losing earlier ones. With messages at offsets 100, 300 and 400
// held and a snapshot starting at 300, the one at 100 stays and the other two give way to the
// snapshot's own.
void apply_snapshot(ChatModel& m, records::ChatSnapshot s) {
  // An empty session id never counts as a match. The check for messages also guards front() below.
  bool keep = m.loaded && !s.sessionId.empty() && s.sessionId == m.session_id &&
              (s.unavailable.empty() || s.unavailable == "not-recording") && !s.messages.empty();
  std::vector<records::ChatMessage> messages;
  if (keep) {
    // Relies on the snapshot being in transcript order, its first message having the lowest
    // offset.
    int64_t bound = s.messages.front().offset;
    for (auto& old : m.messages)
      if (old.offset < bound) messages.push_back(std::move(old));
  }
  // If older messages stay, before and has_more must go on describing what precedes them, not what
  // precedes the snapshot's first message.
  if (messages.empty()) {
    m.before = s.before;
    m.has_more = s.hasMore;
  }
  for (auto& msg : s.messages) messages.push_back(std::move(msg));
  m.messages = std::move(messages);
  m.since = s.since;
  m.turn = std::move(s.turn);
  m.agent = std::move(s.agent);
  m.session_id = std::move(s.sessionId);
  m.unavailable = std::move(s.unavailable);
  m.moved_to = std::move(s.movedTo);
  m.cause = std::move(s.cause);
  m.loaded = true;
}

// A known id is overwritten in place and keeps its position. The search also covers messages
// pushed earlier in this call, so a repeated new id leaves one entry with the last content.
void merge_messages(ChatModel& m, std::vector<records::ChatMessage> incoming) {
  for (auto& msg : incoming) {
    auto it = std::find_if(m.messages.begin(), m.messages.end(),
                           [&](auto& old) { return old.id == msg.id; });
    if (it != m.messages.end()) {
      *it = std::move(msg);
    } else {
      m.messages.push_back(std::move(msg));
    }
  }
}

// Clearing session_id as well makes the next snapshot replace the messages instead of merging.
void apply_reset(ChatModel& m, std::string reason) {
  bool loaded = m.loaded;
  m = ChatModel{};
  m.loaded = loaded;
  if (reason != "rewritten" && reason != "switched") m.unavailable = std::move(reason);
}

}  // namespace

void apply_chat_update(ChatModel& model, ChatUpdate update) {
  std::visit(
      [&](auto&& u) {
        using U = std::decay_t<decltype(u)>;
        if constexpr (std::is_same_v<U, ChatUpdate::Snapshot>) {
          apply_snapshot(model, std::move(u.snapshot));
        } else if constexpr (std::is_same_v<U, ChatUpdate::Append> ||
                             std::is_same_v<U, ChatUpdate::Replace>) {
          merge_messages(model, std::move(u.messages));
        } else if constexpr (std::is_same_v<U, ChatUpdate::Turn>) {
          model.turn = std::move(u.turn);
        } else {
          apply_reset(model, std::move(u.reason));
        }
      },
      std::move(update.change));
}

void replace_chat_block(ChatModel& model, const std::string& message_id, size_t index,
                        records::ChatBlock block) {
  auto it = std::find_if(model.messages.begin(), model.messages.end(),
                         [&](auto& m) { return m.id == message_id; });
  if (it == model.messages.end() || index >= it->blocks.size()) return;
  // Has to run before the assignment below, which overwrites the old name.
  if (block.name.empty()) block.name = it->blocks[index].name;
  it->blocks[index] = std::move(block);
}

void prepend_chat_page(ChatModel& model, records::ChatSnapshot page) {
  if (page.sessionId != model.session_id) return;
  std::vector<records::ChatMessage> messages;
  for (auto& msg : page.messages) {
    bool shown = std::any_of(model.messages.begin(), model.messages.end(),
                             [&](auto& m) { return m.id == msg.id; });
    if (!shown) messages.push_back(std::move(msg));
  }
  for (auto& m : model.messages) messages.push_back(std::move(m));
  model.messages = std::move(messages);
  // Taken over even if the page brought no new message, so the model's position still moves.
  model.before = page.before;
  model.has_more = page.hasMore;
}

namespace {

// The refusal's own words: "reason" when the object holds it, else "error";
// a string only.
std::optional<std::string> refusal_text(const records::Json& body) {
  auto given = base::records::read<base::wire::ErrorGiven>(body);
  if (!given) return std::nullopt;
  // A reason that is present but not a string, null included, yields no text; error is not tried
  // in its place.
  const auto& words = given->reason ? given->reason : given->error;
  if (!words || !words->is_string()) return std::nullopt;
  return words->get<std::string>();
}

}  // namespace

base::Result<ChatSendAnswer> read_chat_send_answer(int status, const records::Json& body) {
  if (status == 200) {
    // A 200 never becomes an error: an unreadable body falls back to a default ChatSent, and a
    // delivered of "unknown" or false ends as Unconfirmed.
    auto sent = base::records::read<base::wire::ChatSent>(body).value_or(base::wire::ChatSent{});
    if (sent.delivered.is_boolean() && sent.delivered.get<bool>())
      return ChatSendAnswer{ChatSendAnswer::Delivered{std::move(sent.messageId)}};
    return ChatSendAnswer{ChatSendAnswer::Unconfirmed{sent.working}};
  }
  if (status == 409) {
    auto refusal =
        base::records::read<base::wire::ChatRefusal>(body).value_or(base::wire::ChatRefusal{});
    // Any other 409 falls through to the refusal text: error "other" with reason "gone" gives the
    // error "gone".
    if (refusal.error == "refused")
      return ChatSendAnswer{
          ChatSendAnswer::Refused{std::move(refusal.reason), std::move(refusal.typed)}};
  }
  if (auto text = refusal_text(body)) return std::unexpected(base::Error(*text));
  return std::unexpected(http_status_error(status));
}

std::optional<std::string> read_chat_stop_answer(const records::Json& body) {
  return refusal_text(body);
}

records::Json body_json(std::string_view body) {
  auto value = records::parse<records::Json>(body);
  return value ? std::move(*value) : records::Json();
}

}  // namespace desktop::core
