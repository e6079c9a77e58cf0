// Chat with a pane's agent, apart from any view: what a chat request is
// about, a stream frame turned into one change, the merged conversation the
// view shows with the ways it changes, and the share's answers to "send" and
// "stop". The model lives on the UI thread and changes only through the
// operations here, one at a time in arrival order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "desktop/core/net/url.h"
#include "desktop/records/chat.h"

namespace desktop::core {

struct ChatTarget {
  std::string pane;
  std::optional<std::string> subagent;  // that subagent's conversation inside the pane's
};

// ("pane", pane), then ("subagent", id) when one is named; each request adds
// its own pairs after these.
FormPairs chat_query_pairs(const ChatTarget& target);

struct ChatUpdate {
  struct Snapshot {
    records::ChatSnapshot snapshot;
  };
  struct Append {
    std::vector<records::ChatMessage> messages;
  };
  struct Replace {
    std::vector<records::ChatMessage> messages;
  };
  struct Turn {
    std::optional<records::ChatTurn> turn;
  };
  struct Reset {
    std::string reason;
  };
  std::variant<Snapshot, Append, Replace, Turn, Reset> change;
};

// One frame's change, or none: the event name compared exactly, the data
// read on the value path. A "turn" whose data does not read clears the turn.
std::optional<ChatUpdate> decode_chat_stream_event(std::string_view event,
                                                   const records::Json& data);

struct ChatModel {
  std::optional<int64_t> since;
  std::optional<int64_t> before;
  std::optional<records::ChatTurn> turn;
  std::string agent;
  std::string session_id;
  std::string unavailable;
  std::string moved_to;
  std::string cause;
  std::vector<records::ChatMessage> messages;  // transcript order
  bool has_more = false;
  bool loaded = false;  // a snapshot came once; a reset keeps it
};

void apply_chat_update(ChatModel& model, ChatUpdate update);
// The whole block the view asked for, in place of the shortened one; dropped
// when the message or the index is gone. An empty name keeps the old one.
void replace_chat_block(ChatModel& model, const std::string& message_id, size_t index,
                        records::ChatBlock block);
// An earlier page in front of the messages, those already shown left out;
// dropped when it is of another session.
void prepend_chat_page(ChatModel& model, records::ChatSnapshot page);
inline void prepend_earlier_messages(ChatModel& model, records::ChatSnapshot page) {
  prepend_chat_page(model, std::move(page));
}

struct ChatSendAnswer {
  struct Delivered {
    std::optional<std::string> message_id;
  };
  struct Unconfirmed {
    bool working = false;
  };
  struct Refused {
    std::string reason;  // "gone", "busy-input", "prompt-pending", "no-input"
    std::string typed;   // what stood in the input box
  };
  std::variant<Delivered, Unconfirmed, Refused> answer;
};

// The send answer from its status and its body as JSON (null when it is
// not JSON).
base::Result<ChatSendAnswer> read_chat_send_answer(int status, const records::Json& body);
// The refusal text of a stop answered other than 200, or none.
std::optional<std::string> read_chat_stop_answer(const records::Json& body);
// A body as JSON for the two readers: null when it is not JSON.
records::Json body_json(std::string_view body);

}  // namespace desktop::core
