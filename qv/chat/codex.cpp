/*
 * Turns transcript lines of the "codex" agent, one JSON object each, into chat messages and turn
 * states. decode unwraps a line and routes it: events go to event, which reports turns starting
 * and ending, and other records go to item, which builds blocks from messages, reasoning, tool
 * calls and their results. The decoder carries state between lines: the current turn id, the last
 * reported turn, and tool names by call id. Lines must therefore be decoded in file order, or
 * messages get the wrong turn and results lose their tool name.
 */
#include "qv/chat/codex.h"

#include "base/utf8_text.h"
#include "qv/chat/clip.h"
#include "qv/chat/values.h"

namespace qv::chat {

namespace {

// Bound on the remembered call names. The map is emptied as a whole once it is over the bound, so
// a result that arrives after that for an older call has no name to find.
constexpr size_t kMaxNames = 1024;

bool isTextKind(const std::string& t) {
  return t == "text" || t == "Text" || t == "input_text" || t == "output_text";
}
bool isImageKind(const std::string& t) {
  return t == "image" || t == "Image" || t == "LocalImage" || t == "input_image" ||
         t == "local_image";
}

// Accepts a letter followed by letters, digits, '_', '-' or spaces. A tag with attributes fails on
// its '=' or quotes, so only bare tags count.
bool elementName(std::string_view s) {
  if (s.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!letter(s[0])) return false;
  for (char c : s.substr(1))
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != ' ' && c != '-') return false;
  return true;
}

Block simple(std::string type) {
  Block b;
  b.Type = std::move(type);
  return b;
}

}  // namespace

// What a line itself supplies to the messages and turns made from it: its id, time and position.
struct CodexDecoder::LineInfo {
  std::string id;
  int64_t ts = 0;
  int64_t offset = 0;
};

// Stamps the turn that is current at the moment of the call, so a caller that opens a turn must
// set turn_ first.
Message CodexDecoder::message(const LineInfo& l, std::string role) const {
  Message m;
  m.ID = l.id;
  m.Role = std::move(role);
  m.Turn = turn_;
  m.TS = l.ts;
  m.Agent = "codex";
  m.Offset = l.offset;
  return m;
}

Decoded CodexDecoder::decode(std::string_view line, int64_t offset) {
  json j = parseObject(line);
  if (j.is_discarded()) return {};
  const json& payload = value_at(j, "payload");
  bool envelope = payload.is_object();
  // A line either wraps its record in "payload" or is the record itself. The timestamp is read
  // from the outer object in both cases.
  const json& rec = envelope ? payload : j;
  LineInfo l;
  l.id = text_at(rec, "id");
  // A record without an id is named by its position, so decoding the same line at the same offset
  // gives the same id: offset 120 gives "o120".
  if (l.id.empty()) l.id = "o" + std::to_string(offset);
  l.ts = timestamp(value_at(j, "timestamp"));
  l.offset = offset;
  if (envelope) {
    const std::string& kind = text_at(j, "type");
    if (kind == "turn_context") {
      const std::string& tid = text_at(rec, "turn_id");
      // Fills in the turn only when none is known yet; it does not replace one that an event or a
      // user message has set.
      if (!tid.empty() && turn_.empty()) turn_ = tid;
      return {};
    }
    if (kind == "event_msg") return event(rec, l);
    if (kind != "response_item") return {};
  }
  return item(rec, l);
}

bool CodexDecoder::startsTurn(std::string_view line) const {
  // Decodes with a separate decoder, so the state of this one neither changes nor affects the
  // answer. Only the turn's State is looked at, so offset 0 will do.
  CodexDecoder fresh;
  auto d = fresh.decode(line, 0);
  return d.turn && d.turn->State == "working";
}

Decoded CodexDecoder::event(const json& rec, const LineInfo& l) {
  Decoded out;
  std::string tid = text_at(rec, "turn_id");
  if (tid.empty()) tid = turn_;
  const std::string& type = text_at(rec, "type");
  if (type == "task_started") {
    // The id comes from the record, else from the turn already current, else from the line. It is
    // set before the messages that follow, which are stamped with it.
    turn_ = tid.empty() ? l.id : tid;
    out.turn = reportTurn(last_, {turn_, "working", l.ts, 0});
  } else if (type == "turn_aborted") {
    auto m = message(l, "system");
    m.Blocks.push_back(simple("interrupted"));
    out.messages.push_back(std::move(m));
    // The "interrupted" message is sent in any case, but a turn state needs an id to refer to.
    if (!tid.empty()) out.turn = reportTurn(last_, {tid, "interrupted", l.ts, 0});
  } else if (type == "task_complete") {
    if (!tid.empty())
      out.turn = reportTurn(last_, {tid, "completed", l.ts, num(value_at(rec, "duration_ms"))});
  }
  return out;
}

Decoded CodexDecoder::item(const json& rec, const LineInfo& l) {
  Decoded out;
  const std::string& type = text_at(rec, "type");
  if (type == "message") {
    const std::string& role = text_at(rec, "role");
    if (role != "user" && role != "assistant") return out;
    auto blocks = codexContent(value_at(rec, "content"));
    if (role == "user") {
      // Drops text that only carries context or a skill. If nothing else is in the message, the
      // empty check below returns before a turn is opened for it.
      std::erase_if(blocks, [](const Block& b) {
        if (b.Type != "text") return false;
        return codexContext(b.Text) ||
               base::ascii_lower(base::trim_space(b.Text)).starts_with("<skill>");
      });
    }
    if (blocks.empty()) return out;
    // A user message opens a turn named after itself unless one is already at work. After
    // task_started it joins that turn; without such an event it is the message that starts one.
    if (role == "user" && !(last_.State == "working" && !turn_.empty())) {
      turn_ = l.id;
      out.turn = reportTurn(last_, {l.id, "working", l.ts, 0});
    }
    auto m = message(l, role);
    m.Blocks = std::move(blocks);
    out.messages.push_back(std::move(m));
  } else if (type == "reasoning") {
    std::string text = text_at(rec, "text");
    if (text.empty()) {
      const json& summary = value_at(rec, "summary");
      if (summary.is_array()) {
        bool first = true;
        // Entries may be plain strings or objects with "text"; others are skipped without leaving
        // an empty line. ["a", 3, {"text": "b"}] becomes "a" and "b" on two lines.
        for (const auto& s : summary) {
          const std::string* t = nullptr;
          if (s.is_object() && !text_at(s, "text").empty()) {
            t = &text_at(s, "text");
          } else if (s.is_string() && !s.get_ref<const std::string&>().empty()) {
            t = &s.get_ref<const std::string&>();
          }
          if (!t) continue;
          if (!first) text += '\n';
          text += *t;
          first = false;
        }
      }
    }
    if (base::is_blank(text)) return out;
    auto m = message(l, "assistant");
    Block b = simple("reasoning");
    b.Text = std::move(text);
    m.Blocks.push_back(std::move(b));
    out.messages.push_back(std::move(m));
  } else if (type == "function_call" || type == "custom_tool_call" || type == "local_shell_call") {
    Block b = simple("tool_call");
    b.Name = text_at(rec, "name");
    if (b.Name.empty()) b.Name = type == "local_shell_call" ? "shell" : "tool";
    // The input is the first of "arguments", "input" and "action" that is not null. A string
    // holding a JSON object is replaced by that object; other strings, such as a patch, stay text
    // for codexSummary.
    json input = value_at(rec, "arguments");
    if (input.is_null()) input = value_at(rec, "input");
    if (input.is_null()) input = value_at(rec, "action");
    if (input.is_string()) {
      json parsed = parseObject(input.get_ref<const std::string&>());
      if (!parsed.is_discarded()) input = std::move(parsed);
    }
    b.CallID = text_at(rec, "call_id");
    if (!b.CallID.empty()) {
      if (names_.size() > kMaxNames) names_.clear();
      names_[b.CallID] = b.Name;
    }
    // Must come before the move on the next line, which empties input.
    b.Summary = codexSummary(b.Name, input);
    b.Input = std::move(input);
    auto m = message(l, "assistant");
    m.Blocks.push_back(std::move(b));
    out.messages.push_back(std::move(m));
  } else if (type == "function_call_output" || type == "custom_tool_call_output") {
    Block b = simple("tool_result");
    b.CallID = text_at(rec, "call_id");
    // Results carry a call id, and the tool's name is looked up from the earlier call. Calls
    // without an id were not stored, so their results stay unnamed.
    if (auto it = names_.find(b.CallID); it != names_.end()) b.Name = it->second;
    auto [text, failed] = codexOutput(value_at(rec, "output"));
    b.Output = std::move(text);
    b.IsError = failed;
    auto m = message(l, "tool");
    m.Blocks.push_back(std::move(b));
    out.messages.push_back(std::move(m));
  }
  return out;
}

// Keeps text that is not blank and a bare marker for each image, in their order. Content that is
// not an array gives no blocks, and item then sends no message.
std::vector<Block> codexContent(const json& content) {
  std::vector<Block> out;
  if (!content.is_array()) return out;
  for (const auto& item : content) {
    if (!item.is_object()) continue;
    const std::string& type = text_at(item, "type");
    if (isTextKind(type)) {
      const std::string& t = text_at(item, "text");
      if (!base::is_blank(t)) {
        Block b = simple("text");
        b.Text = t;
        out.push_back(std::move(b));
      }
    } else if (isImageKind(type)) {
      out.push_back(simple("image"));
    }
  }
  return out;
}

bool codexContext(std::string_view text) {
  std::string_view t = base::trim_space(text);
  if (t.starts_with("# AGENTS.md instructions")) return true;
  // One element around the whole text: <name> ... </name>.
  if (t.size() < 2 || t.front() != '<' || t.back() != '>') return false;
  // Always found, as the last character is '>'. For "<env>x</env>" gt is 4 and the name is "env";
  // the last "</" is at 6, and the three characters from 8 up to the final '>' match it.
  auto gt = t.find('>');
  std::string_view open = t.substr(1, gt - 1);
  if (!elementName(open)) return false;
  auto close = t.rfind("</");
  if (close == std::string_view::npos || close < gt + 1) return false;
  std::string_view name = t.substr(close + 2, t.size() - 1 - (close + 2));
  return elementName(name) && name == open;
}

// A patch is summed up by the files it touches: an "Update File" line for a.cc and an "Add File"
// line for b.cc give "a.cc, b.cc". A patch without such lines falls through to summarize.
std::string codexSummary(std::string_view, const json& input) {
  if (input.is_string()) {
    const auto& s = input.get_ref<const std::string&>();
    if (s.find("*** Begin Patch") != std::string::npos) {
      static constexpr std::string_view kHeads[] = {
          "*** Update File: ", "*** Add File: ", "*** Delete File: "};
      std::string files;
      bool any = false;
      size_t pos = 0;
      // pos may equal the size when the text ends in a line break; the last line is then empty and
      // the loop stops at the missing '\n'.
      while (pos <= s.size()) {
        size_t lf = s.find('\n', pos);
        std::string_view line(s.data() + pos, (lf == std::string::npos ? s.size() : lf) - pos);
        for (auto head : kHeads) {
          if (line.starts_with(head) && line.size() > head.size()) {
            if (any) files += ", ";
            files += base::trim_space(line.substr(head.size()));
            any = true;
            break;
          }
        }
        if (lf == std::string::npos) break;
        pos = lf + 1;
      }
      if (any) return oneLine(files);
    }
  }
  return summarize(input);
}

std::pair<std::string, bool> codexOutput(const json& output) {
  if (output.is_object()) {
    const json& success = value_at(output, "success");
    // Only an explicit false counts as failure here; an absent "success" does not.
    bool failed = (success.is_boolean() && !success.get<bool>()) || flag_at(output, "is_error");
    const json& content = value_at(output, "content");
    const json& inner = value_at(output, "output");
    if (!content.is_null()) return {resultOutput(content), failed};
    if (!inner.is_null()) return {resultOutput(inner), failed};
    return {resultOutput(output), failed};
  }
  if (output.is_string()) {
    json parsed = parseObject(output.get_ref<const std::string&>());
    // Some outputs are JSON inside a string: {"output":"x","metadata":{"exit_code":2}} gives "x"
    // and failed. Without a numeric exit code the result is not an error, and a string of another
    // shape is returned as it stands.
    if (!parsed.is_discarded() && value_at(parsed, "output").is_string()) {
      const json& code = value_at(value_at(parsed, "metadata"), "exit_code");
      bool failed = code.is_number() && code.get<double>() != 0;
      return {text_at(parsed, "output"), failed};
    }
    return {output.get<std::string>(), false};
  }
  return {resultOutput(output), false};
}

}  // namespace qv::chat
