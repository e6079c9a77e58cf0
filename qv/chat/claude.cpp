/*
 * Turns transcript lines, one JSON object each, into messages, blocks and turn reports. decode
 * sends a line by its type to system, user or assistant, and the last two have blocks turn the
 * content into typed blocks. State is kept between lines: turn_ is the id of the last prompt or
 * typed command, names_ and subs_ link a tool result to its earlier call, and last_ is the turn
 * last reported. Lines therefore have to be fed in file order. The free functions at the end work
 * out what the text of a user line is.
 */
#include "qv/chat/claude.h"

#include <algorithm>
#include <array>

#include "base/utf8_text.h"
#include "qv/chat/clip.h"
#include "qv/chat/harness_marks.h"
#include "qv/chat/values.h"

namespace qv::chat {

namespace {

// A string stop_reason ends the turn only when it is one of these; "tool_use" is left out, so a
// turn waiting on a tool stays open.
constexpr std::array<std::string_view, 4> kStopReasons = {"end_turn", "max_tokens", "stop_sequence",
                                                          "refusal"};

constexpr size_t kMaxNames = 1024;

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string trimmed(std::string_view s) {
  return std::string(base::trim_space(s));
}

Block simple(std::string type) {
  Block b;
  b.Type = std::move(type);
  return b;
}

// The diff of a Claude file tool's edit, from the line's "toolUseResult".
std::optional<Block> diffOf(const json& tr) {
  const json& patch = value_at(tr, "structuredPatch");
  if (!patch.is_array() || patch.empty()) return std::nullopt;
  Block d = simple("diff");
  d.Path = text_at(tr, "filePath");
  for (const auto& item : patch) {
    // Counts the hunks kept, not the items seen, so malformed items do not use up the 40.
    if (d.Hunks.size() >= 40) break;
    const json& lines = value_at(item, "lines");
    const json& oldStart = value_at(item, "oldStart");
    const json& newStart = value_at(item, "newStart");
    // Both starts must be numbers: "9" as text drops the hunk, while 10.7 passes and is stored as
    // 10. The line counts are not tested, so a count given as text still goes through num.
    if (!lines.is_array() || !oldStart.is_number() || !newStart.is_number()) continue;
    Hunk h;
    h.OldStart = num(oldStart);
    h.NewStart = num(newStart);
    h.OldLines = num(value_at(item, "oldLines"));
    h.NewLines = num(value_at(item, "newLines"));
    for (const auto& l : lines) {
      if (h.Lines.size() >= 400) break;
      if (l.is_string()) h.Lines.push_back(clipText(l.get_ref<const std::string&>(), 1000).text);
    }
    d.Hunks.push_back(std::move(h));
  }
  if (d.Hunks.empty()) return std::nullopt;
  return d;
}

}  // namespace

struct ClaudeDecoder::LineInfo {
  std::string id;
  int64_t ts = 0;
  int64_t offset = 0;
  std::string parent;
};

// Stamps the message with turn_ as it is now, so a line that opens a turn must set turn_ before
// calling this.
Message ClaudeDecoder::message(const LineInfo& l, std::string role) const {
  Message m;
  m.ID = l.id;
  m.Role = std::move(role);
  m.Turn = turn_;
  m.TS = l.ts;
  m.Agent = "claude";
  m.ParentID = l.parent;
  m.Offset = l.offset;
  return m;
}

Decoded ClaudeDecoder::decode(std::string_view line, int64_t offset) {
  json j = parseObject(line);
  // Returns before any state is touched, so a broken line costs only itself.
  if (j.is_discarded()) return {};
  LineInfo l;
  l.id = text_at(j, "uuid");
  // The offset replaces a missing uuid, as in "o0" for the first line. The id may become turn_,
  // where an empty string means no turn.
  if (l.id.empty()) l.id = "o" + std::to_string(offset);
  l.ts = timestamp(value_at(j, "timestamp"));
  l.offset = offset;
  l.parent = text_at(j, "parentUuid");
  // Comes before the handlers so that a skipped subagent line cannot move turn_ or add call names.
  if (flag_at(j, "isSidechain") && !sidechain_) return {};
  const std::string& kind = text_at(j, "type");
  if (kind == "system") return system(j, l);
  if (kind == "user") return user(j, l);
  if (kind == "assistant") return assistant(j, l);
  return {};
}

// Uses a fresh decoder, which has no turn yet, so an assistant line reports nothing and only a
// real prompt gives "working". Typed commands move the turn without a report and so answer false;
// sidechain lines are dropped.
bool ClaudeDecoder::startsTurn(std::string_view line) const {
  ClaudeDecoder fresh(false);
  auto d = fresh.decode(line, 0);
  return d.turn && d.turn->State == "working";
}

Decoded ClaudeDecoder::system(const json& j, const LineInfo& l) {
  Decoded out;
  const std::string& subtype = text_at(j, "subtype");
  if (subtype == "local_command") {
    if (auto b = commandOutput(text_at(j, "content"))) {
      auto m = message(l, "system");
      m.Blocks.push_back(std::move(*b));
      out.messages.push_back(std::move(m));
    }
  } else if (subtype == "turn_duration") {
    // An assistant line may already have completed the turn with duration 0; this report then adds
    // the measured time.
    if (!turn_.empty())
      out.turn = reportTurn(last_, {turn_, "completed", l.ts, num(value_at(j, "durationMs"))});
  } else if (subtype == "compact_boundary") {
    auto m = message(l, "system");
    m.Blocks.push_back(simple("compacted"));
    out.messages.push_back(std::move(m));
  }
  return out;
}

Decoded ClaudeDecoder::user(const json& j, const LineInfo& l) {
  Decoded out;
  const json& msg = value_at(j, "message");
  const json& content = value_at(msg, "content");

  std::string lowered = base::ascii_lower(base::trim_space(userText(content)));
  // turn_ still names the turn that was cut short, and this line opens none of its own.
  if (!text_at(j, "interruptedMessageId").empty() ||
      (lowered.size() >= 20 && lowered.starts_with("[request interrupted"))) {
    auto m = message(l, "system");
    m.Blocks.push_back(simple("interrupted"));
    out.messages.push_back(std::move(m));
    if (!turn_.empty()) out.turn = reportTurn(last_, {turn_, "interrupted", l.ts, 0});
    return out;
  }

  auto bs = blocks(content, nullptr);
  bool hasResult =
      std::any_of(bs.begin(), bs.end(), [](const Block& b) { return b.Type == "tool_result"; });
  // Marked lines keep only their tool results, which still answer a call; a plain note is left
  // with no blocks and yields no message.
  if (flag_at(j, "isMeta") || flag_at(j, "isSynthetic") || flag_at(j, "isCompactSummary"))
    std::erase_if(bs, [](const Block& b) { return b.Type != "tool_result"; });
  if (bs.empty()) return out;

  // Results belong to the running turn: this branch returns without setting turn_ or reporting,
  // even when the line also has text.
  if (hasResult) {
    const json& tr = value_at(j, "toolUseResult");
    if (auto d = diffOf(tr)) {
      auto first = std::find_if(bs.begin(), bs.end(),
                                [](const Block& b) { return b.Type == "tool_result"; });
      if (first != bs.end()) bs.insert(first + 1, std::move(*d));
    }
    bool allTool = std::all_of(bs.begin(), bs.end(), [](const Block& b) {
      return b.Type == "tool_result" || b.Type == "diff";
    });
    auto m = message(l, allTool ? "tool" : "user");
    for (const auto& b : bs) {
      // Text and diff blocks have no call id. With several subagent results in one line the last
      // one wins.
      if (b.CallID.empty()) continue;
      auto it = subs_.find(b.CallID);
      if (it == subs_.end()) continue;
      m.Subagent = it->second;
      if (tr.is_object()) m.Subagent->ID = text_at(tr, "agentId");
    }
    m.Blocks = std::move(bs);
    out.messages.push_back(std::move(m));
    return out;
  }

  std::string text = userText(content);
  bool harness = harnessText(text);
  if (harness) {
    if (auto name = tagBody(text, "command-name")) {
      // Set before message() so that the command itself carries the new turn. No state is reported
      // here; a following assistant line can do it, since last_ still names the older turn.
      turn_ = l.id;
      auto m = message(l, "system");
      Block b = simple("command");
      b.Name = trimmed(*name);
      b.Text = trimmed(tagBody(text, "command-args").value_or(""));
      m.Blocks.push_back(std::move(b));
      out.messages.push_back(std::move(m));
      return out;
    }
    if (auto cmd = tagBody(text, "bash-input")) {
      turn_ = l.id;
      auto m = message(l, "system");
      Block b = simple("command");
      b.Name = "!";
      b.Text = trimmed(*cmd);
      m.Blocks.push_back(std::move(b));
      out.messages.push_back(std::move(m));
      return out;
    }
    // Output leaves turn_ alone and so stays in the turn of the command before it.
    if (auto b = commandOutput(text)) {
      auto m = message(l, "system");
      m.Blocks.push_back(std::move(*b));
      out.messages.push_back(std::move(m));
    }
    return out;
  }

  for (auto& b : bs)
    if (b.Type == "text") b.Text = unwrapPasted(b.Text);
  turn_ = l.id;
  auto m = message(l, "user");
  m.Blocks = std::move(bs);
  out.messages.push_back(std::move(m));
  out.turn = reportTurn(last_, {l.id, "working", l.ts, 0});
  return out;
}

Decoded ClaudeDecoder::assistant(const json& j, const LineInfo& l) {
  Decoded out;
  const json& msg = value_at(j, "message");
  std::optional<Subagent> sub;
  auto bs = blocks(value_at(msg, "content"), &sub);
  // Done before the empty check: a line with only redacted thinking makes no block but can still
  // complete the turn.
  out.turn = assistantTurn(msg, l.ts);
  if (bs.empty()) return out;
  auto m = message(l, "assistant");
  m.Blocks = std::move(bs);
  m.Subagent = std::move(sub);
  m.Error = flag_at(j, "isApiErrorMessage");
  out.messages.push_back(std::move(m));
  return out;
}

std::optional<Turn> ClaudeDecoder::assistantTurn(const json& msg, int64_t at) {
  if (turn_.empty()) return std::nullopt;
  const json& stop = value_at(msg, "stop_reason");
  const json& content = value_at(msg, "content");
  bool hasOutput = content.is_string() && !base::is_blank(content.get_ref<const std::string&>());
  bool hasToolUse = false;
  if (content.is_array()) {
    for (const auto& item : content) {
      const std::string& type = text_at(item, "type");
      if (type == "text") {
        if (!base::is_blank(text_at(item, "text"))) hasOutput = true;
      } else if (type == "thinking" || type == "redacted_thinking") {
        hasOutput = true;
      } else if (type == "tool_use" || type == "server_tool_use") {
        hasToolUse = true;
      }
    }
  }
  // A string stop_reason decides alone. When it is null or missing the content decides: the text
  // "done" ends the turn, but a tool call beside it keeps the turn open.
  bool ended = stop.is_string() ? listed(kStopReasons, stop.get_ref<const std::string&>())
                                : hasOutput && !hasToolUse;
  if (ended) return reportTurn(last_, {turn_, "completed", at, 0});
  // Further lines of a working turn add no report. After "completed" this test fails, so a later
  // tool call opens the same turn again.
  if (last_.ID == turn_ && last_.State == "working") return std::nullopt;
  return reportTurn(last_, {turn_, "working", at, 0});
}

// Also fills names_ and subs_ from tool calls and reads names_ for results, so a call must be
// decoded before its result, in an earlier line or earlier in the same list. Unknown item types
// are skipped.
std::vector<Block> ClaudeDecoder::blocks(const json& content, std::optional<Subagent>* sub) {
  std::vector<Block> out;
  auto textBlock = [&](const std::string& s) {
    Block b = simple("text");
    b.Text = s;
    out.push_back(std::move(b));
  };
  if (content.is_string()) {
    const auto& s = content.get_ref<const std::string&>();
    if (!base::is_blank(s)) textBlock(s);
    return out;
  }
  if (!content.is_array()) return out;
  for (const auto& item : content) {
    if (item.is_string()) {
      const auto& s = item.get_ref<const std::string&>();
      if (!base::is_blank(s)) textBlock(s);
      continue;
    }
    if (!item.is_object()) continue;
    const std::string& type = text_at(item, "type");
    if (type == "text") {
      const std::string& t = text_at(item, "text");
      // Only an empty text is dropped here; one of spaces stays a block, unlike a bare string.
      if (!t.empty()) textBlock(t);
    } else if (type == "image") {
      out.push_back(simple("image"));
    } else if (type == "thinking") {
      const std::string& t = text_at(item, "thinking");
      if (!base::is_blank(t)) {
        Block b = simple("reasoning");
        b.Text = t;
        out.push_back(std::move(b));
      }
    } else if (type == "tool_use" || type == "server_tool_use") {
      Block b = simple("tool_call");
      b.Name = text_at(item, "name");
      if (b.Name.empty()) b.Name = "tool";
      b.CallID = text_at(item, "id");
      const json& input = value_at(item, "input");
      std::optional<Subagent> made;
      if (input.is_object() && (b.Name == "Agent" || b.Name == "Task")) {
        made =
            Subagent{"", text_at(input, "subagent_type"), oneLine(text_at(input, "description"))};
        if (sub) *sub = made;
      }
      if (!b.CallID.empty()) {
        // Tested before the insert, so names_ can reach 1025 entries. Both maps are emptied
        // together, and results of calls made before that get no name and no subagent.
        if (names_.size() > kMaxNames) {
          names_.clear();
          subs_.clear();
        }
        names_[b.CallID] = b.Name;
        if (made) subs_[b.CallID] = *made;
      }
      b.Summary = summarize(input);
      b.Input = input;
      out.push_back(std::move(b));
    } else if (type == "tool_result" || type == "web_search_tool_result") {
      Block b = simple("tool_result");
      b.CallID = text_at(item, "tool_use_id");
      if (auto it = names_.find(b.CallID); it != names_.end()) b.Name = it->second;
      b.Output = resultOutput(value_at(item, "content"));
      b.IsError = flag_at(item, "is_error");
      out.push_back(std::move(b));
    }
  }
  return out;
}

std::string userText(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (!content.is_array()) return out;
  for (const auto& item : content) {
    if (item.is_string()) {
      out += item.get_ref<const std::string&>();
    } else if (item.is_object() && text_at(item, "type") == "text") {
      out += text_at(item, "text");
    }
  }
  return out;
}

bool harnessText(std::string_view text) {
  size_t i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
    ++i;
  // Lowered here, so the tags and prefixes in the lists must be lower case to match. The 256 bytes
  // are counted after the leading space.
  std::string head = base::ascii_lower(text.substr(i, 256));
  if (head.size() >= 2 && head[0] == '<' && head[1] >= 'a' && head[1] <= 'z') {
    size_t e = 2;
    while (e < head.size() && ((head[e] >= 'a' && head[e] <= 'z') ||
                               (head[e] >= '0' && head[e] <= '9') || head[e] == '-'))
      ++e;
    bool closed = e == head.size() || head[e] == '>' || head[e] == ' ' || head[e] == '\t' ||
                  head[e] == '\n' || head[e] == '\r' || head[e] == '\f';
    // The whole name is compared, so "<system-reminders>" does not pass as "<system-reminder>". A
    // name cut off by the end of the text, as in "<bash-input", still counts.
    if (closed && listed(kClaudeHarnessTags, std::string_view(head).substr(1, e - 1))) return true;
  }
  for (auto p : kClaudeHarnessPrefixes)
    if (head.starts_with(p)) return true;
  return false;
}

std::optional<std::string> tagBody(std::string_view text, std::string_view tag) {
  std::string open = "<" + std::string(tag) + ">";
  auto at = text.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  size_t start = at + open.size();
  auto end = text.find("</" + std::string(tag) + ">", start);
  if (end == std::string_view::npos) end = text.size();
  return std::string(text.substr(start, end - start));
}

std::optional<Block> commandOutput(std::string_view text) {
  static constexpr std::string_view kTags[] = {"local-command-stdout", "bash-stdout",
                                               "local-command-stderr", "bash-stderr"};
  std::string joined;
  bool any = false, failed = false;
  // Goes by the order of kTags, not of the text, so stdout comes before stderr. Text left from a
  // stderr tag sets IsError, whatever stdout holds.
  for (auto tag : kTags) {
    auto body = tagBody(text, tag);
    if (!body) continue;
    // plain goes first: what it removes may leave only space, which trimming then turns into an
    // empty part.
    std::string part = trimmed(plain(*body));
    if (part.empty()) continue;
    if (any) joined += '\n';
    joined += part;
    any = true;
    if (tag.ends_with("stderr")) failed = true;
  }
  if (!any) return std::nullopt;
  Block b = simple("command_output");
  b.Text = std::move(joined);
  b.IsError = failed;
  return b;
}

std::string plain(std::string_view s) {
  constexpr char ESC = '\x1b', BEL = '\x07';
  std::string out;
  out.reserve(s.size());
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
    char c = s[i];
    if (c == ESC && i + 1 < n) {
      char next = s[i + 1];
      if (next == '[') {
        size_t j = i + 2;
        while (j < n && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';' || s[j] == '?')) ++j;
        while (j < n && s[j] >= 0x20 && s[j] <= 0x2F) ++j;
        // Only a complete sequence is skipped. When ESC [ ends the text no final byte follows, so
        // just the ESC is dropped below and "[" stays.
        if (j < n && s[j] >= 0x40 && s[j] <= 0x7E) {
          i = j + 1;
          continue;
        }
      }
      if (next == ']') {
        // Such a sequence runs to BEL or to ESC and a backslash; without either, the two-byte rule
        // below takes ESC ] and the rest stays as text.
        size_t j = i + 2;
        while (j < n && s[j] != BEL && s[j] != ESC) ++j;
        if (j < n && s[j] == BEL) {
          i = j + 1;
          continue;
        }
        if (j + 1 < n && s[j] == ESC && s[j + 1] == '\\') {
          i = j + 2;
          continue;
        }
      }
      if ((next >= '@' && next <= 'Z') || (next >= '\\' && next <= '_')) {
        i += 2;
        continue;
      }
    }
    // Unsigned, so that UTF-8 bytes from 0x80 up pass the range test and are kept.
    auto u = static_cast<unsigned char>(c);
    if ((u >= 0x20 && u != 0x7F) || c == '\n' || c == '\t') out += c;
    ++i;
  }
  return out;
}

// Checks the wrapper from the front and then the back; at the first mismatch it hands back the
// text as it came, untrimmed.
std::string unwrapPasted(std::string_view text) {
  std::string_view t = base::trim_space(text);
  constexpr std::string_view kOpen = "<pasted_content";
  if (!t.starts_with(kOpen)) return std::string(text);
  size_t i = kOpen.size();
  std::string id;
  bool withID = false;
  if (t.substr(i).starts_with(" id=\"")) {
    size_t start = i + 5;
    auto q = t.find('"', start);
    if (q == std::string_view::npos) return std::string(text);
    std::string_view x = t.substr(start, q - start);
    if (x.find_first_of("<>\r\n") != std::string_view::npos) return std::string(text);
    int64_t chars = base::utf8_count(x);
    if (chars < 1 || chars > 64) return std::string(text);
    id = std::string(x);
    withID = true;
    i = q + 1;
  }
  if (i >= t.size() || t[i] != '>') return std::string(text);
  ++i;
  if (t.substr(i).starts_with("\n")) {
    i += 1;
  } else if (t.substr(i).starts_with("\r\n")) {
    i += 2;
  } else {
    return std::string(text);
  }
  std::string openTag = withID ? "<pasted_content id=\"" + id + "\">" : "<pasted_content>";
  std::string closeTag = withID ? "</pasted_content id=\"" + id + "\">" : "</pasted_content>";
  // The size test keeps the subtraction below from wrapping.
  if (t.size() < i + closeTag.size() || !t.ends_with(closeTag)) return std::string(text);
  std::string_view body = t.substr(i, t.size() - closeTag.size() - i);
  if (body.empty() || body.back() != '\n') return std::string(text);
  // A second tag inside means the wrapper is not one piece. With an id only tags of that id count;
  // without one, any pasted_content tag does.
  if (withID) {
    if (body.find(closeTag) != std::string_view::npos ||
        body.find(openTag) != std::string_view::npos)
      return std::string(text);
  } else if (body.find("<pasted_content") != std::string_view::npos ||
             body.find("</pasted_content") != std::string_view::npos) {
    return std::string(text);
  }
  body.remove_suffix(1);
  if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
  return std::string(body);
}

}  // namespace qv::chat
