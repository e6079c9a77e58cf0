// The chat view's rules apart from drawing: which queued messages the
// conversation shows by now, the rows a conversation is drawn as (tool calls
// grouped across messages, results matched to their calls), the texts of
// times, durations, marks, tool inputs and cut outputs, diff line numbers,
// and the stream's waits. Pure functions, tested by tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "desktop/core/views/chat.h"
#include "desktop/records/agents.h"
#include "desktop/records/chat.h"

namespace desktop::chat {

struct QueueState {
  enum class Kind { Sending, Delivered, NotConfirmed, Queued, NotSent };
  Kind kind = Kind::Sending;
  std::optional<std::string> message_id;  // Delivered
  std::string reason;                     // NotSent
  friend bool operator==(const QueueState&, const QueueState&) = default;
};

struct QueuedMessage {
  QueueState state;
  std::string text;
  std::optional<std::string> anchor;  // the newest message when it was queued
  uint64_t local_id = 0;
};

// Whether the conversation does not show the entry yet: not when its
// delivered id is there, or when a later non-assistant message holds its text
// (both trimmed); still when its anchor is gone.
bool still_queued(const core::ChatModel& model, const QueuedMessage& entry);
// A message's text as the agent took it: text blocks, and command blocks as
// "!text" or "name text", joined without separators.
std::string message_text(const records::ChatMessage& message);
// Unicode white space off both ends.
std::string trim_unicode(std::string_view text);

// What a send's answer makes of its queued message: its new state, or the
// refusal (the entry leaves the queue).
// `reply` fails when no answer came (worded by `error_text`); its inner
// error is the share's refusal text, shown as it is.
std::variant<QueueState, core::ChatSendAnswer::Refused> state_after_send(
    const base::Result<base::Result<core::ChatSendAnswer>>& reply,
    std::string (*error_text)(const base::Error&));

// The status words of a queued message.
std::string queue_state_text(const QueueState& state);

// "12s", "3m 4s", "1h 2m".
std::string duration_text(int64_t ms);
std::string done_in_text(int64_t ms);
// "just now", "N min ago", "N h ago", "N d ago" from a stamp and now.
std::string relative_time_text(int64_t stamp_ms, int64_t now_ms);
int64_t now_ms();

// The mark of a tool by its name.
std::string_view tool_glyph(std::string_view name);

struct Head {
  std::string head;
  size_t total = 1;  // pieces between "\n"
};
Head head_lines(std::string_view text, size_t n);

// A tool call's input as text: a string itself, an object as "name: value"
// lines, anything else its compact JSON.
std::string tool_input_text(const records::Json& input);

struct DiffRow {
  int64_t number = 0;
  char kind = ' ';  // '+', '-' or ' '
  std::string line;
};
struct DiffLines {
  std::vector<DiffRow> rows;
  size_t hidden = 0;
};
// The numbered lines of a diff block, at most `limit` over all its hunks.
DiffLines diff_rows(const records::ChatBlock& diff, size_t limit);

struct ToolResultRef {
  const records::ChatBlock* result = nullptr;
  std::string message_id;
  size_t block_index = 0;
  std::vector<const records::ChatBlock*> diffs;
};

struct ChatRow {
  enum class Kind { Time, User, Text, Thinking, Tools, Command, Output, Notice, Result };
  Kind kind = Kind::Text;
  int64_t ts = 0;  // Time
  const records::ChatMessage* message = nullptr;
  size_t block = 0;
  std::vector<std::pair<const records::ChatMessage*, size_t>> tools;  // Tools
  std::string notice;                                                 // Notice
};

struct ChatRows {
  std::vector<ChatRow> rows;
  std::unordered_map<std::string, ToolResultRef> results;  // by call id
};
// The rows of a conversation (pointers into `messages`, which must outlive them).
ChatRows build_rows(const std::vector<records::ChatMessage>& messages);

// The command pill's text.
std::string command_text(const records::ChatBlock& block);

// The wait after a failed stream round: 1, 2, 4, 8, then 15 seconds.
int next_backoff(int seconds);

// The column's widths from the scroll area's width.
struct ColumnWidths {
  float column = 760;
  float bubble = 620;
};
ColumnWidths column_widths(float viewport);

// Whether two agent records show the same (a poll that brings nothing new
// draws nothing).
bool same_agent(const std::optional<records::AgentPane>& a,
                const std::optional<records::AgentPane>& b);

// Whether a polled page brings nothing new against the model: last message
// id, turn, unavailable and cause the same.
bool page_unchanged(const core::ChatModel& model, const records::ChatSnapshot& page);

// The status line's state word and its colour role.
enum class Tone { Muted, Accent, Success, Warning, Error };
struct StateWord {
  std::string text;
  Tone tone = Tone::Muted;
  bool working = false;
};
StateWord state_word(const std::optional<records::AgentPane>& agent,
                     const std::optional<records::ChatTurn>& turn,
                     const std::optional<std::string>& failure, int64_t now);

}  // namespace desktop::chat
