/*
 * Computes what the chat view shows from plain records, keeping no state between calls. A sent
 * message goes through state_after_send to a QueueState, which queue_state_text words, and
 * still_queued tells when the conversation itself shows it. build_rows flattens messages into rows
 * that point back into them, and the text helpers fill those rows. page_unchanged and same_agent
 * compare old and new data so that a poll can be ignored. The clock is read in now_ms alone; the
 * other functions take the time as an argument.
 */
#include "desktop/chat/chat_rows.h"

#include <algorithm>
#include <chrono>

namespace desktop::chat {

namespace {

// The length of a UTF-8 white-space character at `s`, or 0.
size_t space_at(std::string_view s, size_t i) {
  // Plain char may be signed, and then a byte such as 0xc2 would compare as negative; the cast
  // makes the byte tests below hold.
  unsigned char c = static_cast<unsigned char>(s[i]);
  // Space, and tab through carriage return.
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && i + 1 < s.size()) {
    unsigned char d = static_cast<unsigned char>(s[i + 1]);
    // U+0085 (next line) and U+00A0 (no-break space).
    if (d == 0x85 || d == 0xa0) return 2;
  }
  // U+1680. The size check comes first here and below, so a sequence cut off at the end of the
  // text counts as no space.
  if (c == 0xe1 && i + 2 < s.size() && s.substr(i, 3) == "\xe1\x9a\x80") return 3;
  if (c == 0xe2 && i + 2 < s.size()) {
    unsigned char d = static_cast<unsigned char>(s[i + 1]);
    unsigned char e = static_cast<unsigned char>(s[i + 2]);
    // U+2000 to U+200A, the line and paragraph separators U+2028 and U+2029, and U+202F. The
    // zero-width space U+200B is not Unicode white space and stays out.
    if (d == 0x80 && ((e >= 0x80 && e <= 0x8a) || e == 0xa8 || e == 0xa9 || e == 0xaf)) return 3;
    // U+205F.
    if (d == 0x81 && e == 0x9f) return 3;
  }
  // U+3000, the ideographic space.
  if (c == 0xe3 && i + 2 < s.size() && s.substr(i, 3) == "\xe3\x80\x80") return 3;
  return 0;
}

// The start of the UTF-8 character that ends at `end`.
size_t char_start(std::string_view s, size_t end) {
  // Needs end > 0, or the subtraction wraps; trim_unicode calls it only while b > a. The loop
  // steps back over continuation bytes (10xxxxxx) and stops at index 0 even in malformed text.
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) --i;
  return i;
}

bool same_turn(const std::optional<records::ChatTurn>& a,
               const std::optional<records::ChatTurn>& b) {
  // Two absent turns are the same; an absent and a present one differ.
  if (!a || !b) return !a && !b;
  return a->id == b->id && a->state == b->state && a->at == b->at && a->durationMs == b->durationMs;
}

}  // namespace

std::string trim_unicode(std::string_view s) {
  size_t a = 0;
  while (a < s.size()) {
    size_t n = space_at(s, a);
    if (!n) break;
    a += n;
  }
  size_t b = s.size();
  while (b > a) {
    size_t c = char_start(s, b);
    // The white space must reach exactly to b. For "x" and a no-break space, b is 3 and c is 1:
    // the length 2 equals 3 - 1, so b drops to 1. A non-space gives 0, which never equals b - c.
    if (space_at(s, c) != b - c) break;
    b = c;
  }
  return std::string(s.substr(a, b - a));
}

// Rebuilds what the user typed, so that still_queued can compare it with a queued text. Blocks of
// other types, images for instance, add nothing.
std::string message_text(const records::ChatMessage& m) {
  std::string out;
  for (const auto& b : m.blocks) {
    if (b.type == "text") {
      out += b.text;
    } else if (b.type == "command") {
      // No blank after "!", unlike command_text, which is for display: a typed "!ls -l" has to
      // compare equal.
      if (b.name == "!") {
        out += "!" + b.text;
      } else {
        out += b.name;
        // Without the check a bare "/clear" would get a trailing blank.
        if (!b.text.empty()) out += " " + b.text;
      }
    }
  }
  return out;
}

bool still_queued(const core::ChatModel& model, const QueuedMessage& entry) {
  const auto& msgs = model.messages;
  // The id is looked for in the whole conversation, whatever the anchor. When it is not there yet,
  // the text comparison below still decides.
  if (entry.state.kind == QueueState::Kind::Delivered && entry.state.message_id)
    for (const auto& m : msgs)
      if (m.id == *entry.state.message_id) return false;
  size_t from = 0;
  if (entry.anchor) {
    auto it =
        std::find_if(msgs.begin(), msgs.end(), [&](auto& m) { return m.id == *entry.anchor; });
    // With the anchor gone there is no telling which messages are newer, so the entry is kept
    // rather than matched against an older message with the same text.
    if (it == msgs.end()) return true;
    // One past the anchor: the anchor was there before the entry was queued and must not match it.
    from = static_cast<size_t>(it - msgs.begin()) + 1;
  }
  std::string want = trim_unicode(entry.text);
  for (size_t i = from; i < msgs.size(); ++i) {
    // An assistant may repeat the user's words, which proves nothing about delivery.
    if (msgs[i].role == "assistant") continue;
    if (trim_unicode(message_text(msgs[i])) == want) return false;
  }
  return true;
}

std::variant<QueueState, core::ChatSendAnswer::Refused> state_after_send(
    const base::Result<base::Result<core::ChatSendAnswer>>& reply,
    std::string (*error_text)(const base::Error&)) {
  // Only this outer failure goes through error_text. The inner error below is shown as it is, so
  // an answered 401 reads "HTTP 401" and not "signed out of that machine".
  if (!reply) return QueueState{QueueState::Kind::NotSent, std::nullopt, error_text(reply.error())};
  const base::Result<core::ChatSendAnswer>& answer = *reply;
  if (!answer) return QueueState{QueueState::Kind::NotSent, std::nullopt, answer.error().text()};
  return std::visit(
      [](const auto& a) -> std::variant<QueueState, core::ChatSendAnswer::Refused> {
        using A = std::decay_t<decltype(a)>;
        // The message id may be absent; still_queued then relies on the text.
        if constexpr (std::is_same_v<A, core::ChatSendAnswer::Delivered>)
          return QueueState{QueueState::Kind::Delivered, a.message_id, {}};
        else if constexpr (std::is_same_v<A, core::ChatSendAnswer::Unconfirmed>)
          return QueueState{a.working ? QueueState::Kind::Queued : QueueState::Kind::NotConfirmed,
                            std::nullopt,
                            {}};
        else
          return a;
      },
      answer->answer);
}

std::string queue_state_text(const QueueState& s) {
  switch (s.kind) {
    case QueueState::Kind::Sending:
      return "Sending\u2026";
    case QueueState::Kind::Delivered:
      return "Sent";
    case QueueState::Kind::NotConfirmed:
      return "Not confirmed \u00b7 check the terminal";
    case QueueState::Kind::Queued:
      return "Queued \u00b7 the agent takes it after this turn";
    case QueueState::Kind::NotSent:
      return "Not sent \u00b7 " + s.reason;
  }
  // Reached only by a value outside the enum, as each enumerator returns above.
  return {};
}

// Units are cut, not rounded, and a negative duration counts as 0s. For 7385000 ms, s is 7385: 2
// hours, and the remaining 185 s give 3 minutes, so "2h 3m" with the seconds dropped.
std::string duration_text(int64_t ms) {
  int64_t s = std::max<int64_t>(0, ms / 1000);
  if (ms < 60000) return std::to_string(s) + "s";
  if (ms < 3600000) return std::to_string(s / 60) + "m " + std::to_string(s % 60) + "s";
  return std::to_string(s / 3600) + "h " + std::to_string((s % 3600) / 60) + "m";
}

std::string done_in_text(int64_t ms) {
  return "Done in " + duration_text(ms);
}

std::string relative_time_text(int64_t stamp, int64_t now) {
  // A clock of zero or less is taken as unknown, and the stamp then reads "just now". So does a
  // stamp in the future, whose difference is negative.
  if (now <= 0) now = stamp;
  int64_t d = now - stamp;
  int64_t s = std::max<int64_t>(0, d / 1000);
  if (d < 60000) return "just now";
  if (d < 3600000) return std::to_string(s / 60) + " min ago";
  if (d < 86400000) return std::to_string(s / 3600) + " h ago";
  return std::to_string(s / 86400) + " d ago";
}

int64_t now_ms() {
  auto t = std::chrono::system_clock::now().time_since_epoch();
  // A system clock set before 1970 gives 0, which relative_time_text takes as unknown.
  return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(t).count());
}

std::string_view tool_glyph(std::string_view name) {
  // The prefix goes first because such names carry a server and tool part and cannot be listed.
  // The names below match exactly, case included.
  if (name.starts_with("mcp__")) return "\u29c9";
  auto in = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  if (in({"LS", "list_dir"})) return "\u2630";
  if (in({"Read", "View", "read_file", "NotebookRead"})) return "\u25a4";
  if (in({"Grep", "Glob", "Search", "ToolSearch", "grep_files"})) return "\u2315";
  if (in({"Bash", "shell", "Monitor", "KillBash", "KillShell", "BashOutput", "local_shell",
          "write_stdin", "exec_command"}))
    return "$";
  if (in({"Edit", "Write", "MultiEdit", "apply_patch", "NotebookEdit"})) return "\u270e";
  if (in({"Task", "Agent"})) return "\u25c7";
  if (in({"WebFetch", "WebSearch", "web_search"})) return "\u25ce";
  if (in({"TodoWrite", "TaskCreate", "TaskUpdate", "update_plan"})) return "\u2611";
  return "\u2022";
}

Head head_lines(std::string_view text, size_t n) {
  // Zero is raised to one, so at least the first piece is returned.
  n = std::max<size_t>(n, 1);
  Head h;
  // Counts pieces, not finished lines: an empty text has 1, and "a\n" has 2.
  h.total = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  size_t at = 0, pieces = 0;
  while (pieces < n) {
    size_t nl = text.find('\n', at);
    ++pieces;
    // At the n-th piece the cut falls on its newline, which is left out. For "a\nb\nc" and n = 2,
    // at goes from 2 to 3 and the head is "a\nb".
    if (nl == std::string_view::npos || pieces == n) {
      at = nl == std::string_view::npos ? text.size() : nl;
      break;
    }
    at = nl + 1;
  }
  h.head = std::string(text.substr(0, at));
  return h;
}

std::string tool_input_text(const records::Json& input) {
  // Handled before dump, which would put quotes around the string and escape its line breaks.
  if (input.is_string()) return input.get<std::string>();
  if (input.is_object()) {
    std::string out;
    bool first = true;
    for (auto it = input.begin(); it != input.end(); ++it) {
      if (!first) out += "\n";
      first = false;
      // String values go in raw, line breaks included; numbers, arrays and nested objects go in as
      // JSON.
      out += it.key() + ": " + (it->is_string() ? it->get<std::string>() : it->dump());
    }
    return out;
  }
  return input.dump();
}

DiffLines diff_rows(const records::ChatBlock& diff, size_t limit) {
  DiffLines out;
  for (const auto& hunk : diff.hunks) {
    // Both counters start anew with each hunk, as hunks skip the unchanged lines between them.
    int64_t old_n = hunk.oldStart, new_n = hunk.newStart;
    for (const auto& line : hunk.lines) {
      // The limit runs over all hunks together. The loops go on past it so that hidden ends up as
      // the full count of lines left out; once rows is full no later line is numbered.
      if (out.rows.size() >= limit) {
        ++out.hidden;
        continue;
      }
      // An empty line has no marker and counts as context.
      char c = line.empty() ? ' ' : line[0];
      if (c == '+') {
        out.rows.push_back({new_n++, '+', line});
      } else if (c == '-') {
        out.rows.push_back({old_n++, '-', line});
      } else {
        // A context line exists on both sides: it shows the new number and moves both counters. An
        // added line moves the new one only, a removed line the old one only.
        out.rows.push_back({new_n, ' ', line});
        ++old_n;
        ++new_n;
      }
    }
  }
  return out;
}

// Two passes: the first collects results and call ids over all messages, because the second must
// know whether a result has a call anywhere before it gives it a row.
ChatRows build_rows(const std::vector<records::ChatMessage>& messages) {
  ChatRows out;
  std::unordered_set<std::string> call_ids;
  for (const auto& m : messages) {
    if (m.role == "tool") {
      std::vector<const records::ChatBlock*> diffs;
      for (const auto& b : m.blocks)
        if (b.type == "diff") diffs.push_back(&b);
      for (size_t i = 0; i < m.blocks.size(); ++i) {
        const auto& b = m.blocks[i];
        // Each result in a tool message gets all the diffs of that message. When a call id occurs
        // twice, the later result replaces the earlier.
        if (b.type == "tool_result" && !b.callId.empty())
          out.results[b.callId] = ToolResultRef{&b, m.id, i, diffs};
      }
    }
    for (const auto& b : m.blocks)
      if (b.type == "tool_call") call_ids.insert(b.callId);
  }
  std::optional<std::string> previous_turn;
  auto add = [&](ChatRow::Kind k, const records::ChatMessage* m, size_t i) {
    ChatRow r;
    r.kind = k;
    r.message = m;
    r.block = i;
    out.rows.push_back(std::move(r));
  };
  auto notice = [&](const char* text) {
    ChatRow r;
    r.kind = ChatRow::Kind::Notice;
    r.notice = text;
    out.rows.push_back(std::move(r));
  };
  for (const auto& m : messages) {
    if (m.role == "user") {
      if (m.turn != previous_turn) {
        // Remembered even without a stamp, so a later message of the same turn does not bring a
        // Time row of its own.
        previous_turn = m.turn;
        if (m.ts) {
          ChatRow r;
          r.kind = ChatRow::Kind::Time;
          r.ts = *m.ts;
          out.rows.push_back(std::move(r));
        }
      }
      bool bubble = std::any_of(m.blocks.begin(), m.blocks.end(),
                                [](auto& b) { return b.type == "image" || b.type == "text"; });
      // One bubble stands for the whole message, hence block 0. Commands and then notices follow
      // it, whatever their order among the blocks.
      if (bubble) add(ChatRow::Kind::User, &m, 0);
      for (size_t i = 0; i < m.blocks.size(); ++i)
        if (m.blocks[i].type == "command") add(ChatRow::Kind::Command, &m, i);
      for (const auto& b : m.blocks) {
        if (b.type == "interrupted") notice("Interrupted");
        if (b.type == "compacted") notice("Conversation compacted");
      }
      continue;
    }
    if (m.role == "tool") {
      for (size_t i = 0; i < m.blocks.size(); ++i) {
        const auto& b = m.blocks[i];
        if (b.type != "tool_result") continue;
        // This result is found through out.results by its call, so a row here would show it twice.
        // A result without a call id cannot be found that way and always gets a row.
        if (!b.callId.empty() && call_ids.contains(b.callId)) continue;
        add(ChatRow::Kind::Result, &m, i);
      }
      continue;
    }
    // Reached by the assistant and by any role other than user and tool.
    for (size_t i = 0; i < m.blocks.size(); ++i) {
      const std::string& t = m.blocks[i].type;
      if (t == "text") {
        add(ChatRow::Kind::Text, &m, i);
      } else if (t == "command") {
        add(ChatRow::Kind::Command, &m, i);
      } else if (t == "reasoning") {
        add(ChatRow::Kind::Thinking, &m, i);
      } else if (t == "command_output") {
        add(ChatRow::Kind::Output, &m, i);
      } else if (t == "compacted") {
        notice("Conversation compacted");
      } else if (t == "interrupted") {
        notice("Interrupted");
      } else if (t == "tool_call") {
        // Calls join the last row if it is a Tools row, even one begun by an earlier message. A
        // tool message whose results all have calls adds no row, so it does not split the group.
        if (out.rows.empty() || out.rows.back().kind != ChatRow::Kind::Tools) {
          ChatRow r;
          r.kind = ChatRow::Kind::Tools;
          out.rows.push_back(std::move(r));
        }
        out.rows.back().tools.emplace_back(&m, i);
      }
    }
  }
  return out;
}

std::string command_text(const records::ChatBlock& b) {
  if (b.name == "!") return "! " + b.text;
  if (b.text.empty()) return b.name;
  return b.name + " " + b.text;
}

// Start from 1 or more, since 0 doubled stays 0. After 8 the doubled 16 is cut to 15.
int next_backoff(int seconds) {
  return std::min(seconds * 2, 15);
}

ColumnWidths column_widths(float viewport) {
  float w = viewport - 32;
  ColumnWidths c;
  // A viewport that leaves 100 or less gets the full 760 as well, not a sliver: 122 leaves 90 and
  // gives 760, while 432 leaves 400 and gives 400.
  c.column = (w > 100 && w <= 760) ? w : 760;
  c.bubble = std::min(c.column, 620.f);
  return c;
}

namespace {

bool same_prompt(const std::optional<records::Prompt>& a, const std::optional<records::Prompt>& b) {
  if (!a || !b) return !a && !b;
  // The option counts must be equal before the loop below indexes both lists with one counter.
  if (a->id != b->id || a->title != b->title || a->question != b->question ||
      a->detail != b->detail || a->allowText != b->allowText ||
      a->questions.size() != b->questions.size() || a->options.size() != b->options.size())
    return false;
  for (size_t i = 0; i < a->options.size(); ++i)
    if (a->options[i].label != b->options[i].label || a->options[i].input != b->options[i].input)
      return false;
  return true;
}

}  // namespace

bool same_agent(const std::optional<records::AgentPane>& a,
                const std::optional<records::AgentPane>& b) {
  if (!a || !b) return !a && !b;
  auto started = [](const records::AgentPane& p) {
    // An agent without a turn compares as having no start time, so a turn that appears or ends
    // counts as a change.
    return p.turn ? std::optional<int64_t>(p.turn->startedAt) : std::nullopt;
  };
  return a->id == b->id && a->state == b->state && a->agent == b->agent && a->title == b->title &&
         a->since == b->since && started(*a) == started(*b) && a->lastTurnMs == b->lastTurnMs &&
         same_prompt(a->prompt, b->prompt);
}

bool page_unchanged(const core::ChatModel& model, const records::ChatSnapshot& page) {
  // The first page always counts as new, even an empty one that would equal the empty model.
  if (!model.loaded) return false;
  std::string last_model = model.messages.empty() ? "" : model.messages.back().id;
  std::string last_page = page.messages.empty() ? "" : page.messages.back().id;
  // Emptiness is compared apart from the ids, because "" stands in for the id of a missing
  // message.
  if (model.messages.empty() != page.messages.empty() || last_model != last_page) return false;
  return same_turn(model.turn, page.turn) && model.unavailable == page.unavailable &&
         model.cause == page.cause;
}

StateWord state_word(const std::optional<records::AgentPane>& agent,
                     const std::optional<records::ChatTurn>& turn,
                     const std::optional<std::string>& failure, int64_t now) {
  StateWord w;
  // When there is an agent record, its state decides and the turn is not consulted.
  if (agent)
    w.working = agent->state == "working";
  else
    w.working = turn && turn->state == "working";
  // A failure takes over the words but keeps the working flag, so the view still knows that the
  // agent is busy.
  if (failure) return {*failure, Tone::Warning, w.working};
  if (agent) {
    const auto& a = *agent;
    if (a.state == "done") {
      if (a.lastTurnMs) return {done_in_text(*a.lastTurnMs), Tone::Success, false};
      return {"Done", Tone::Success, false};
    }
    if (a.state == "error") return {"Stopped with an error", Tone::Error, false};
    if (a.state == "waiting") return {"Waiting for you", Tone::Warning, false};
    if (a.state == "working") {
      // The turn's start is preferred, the time of the state change is second. With neither above
      // zero, the word stands without a duration.
      int64_t start = a.turn && a.turn->startedAt > 0 ? a.turn->startedAt : a.since;
      if (start < 1) return {"Working", Tone::Accent, true};
      return {"Working \u00b7 " + duration_text(now - start), Tone::Accent, true};
    }
    // An agent state not named above reads as idle.
    return {"Idle", Tone::Muted, false};
  }
  if (!turn) return {"", Tone::Muted, false};
  if (turn->state == "interrupted") return {"Interrupted", Tone::Muted, false};
  if (turn->state == "working") return {"Working", Tone::Accent, true};
  // Without an agent record, a turn in any other state counts as finished.
  return {"Done", Tone::Success, false};
}

}  // namespace desktop::chat
