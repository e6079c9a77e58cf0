// Reducing an agent's event to the few fields the watcher reads.
#include <algorithm>
#include <array>

#include "qv/hookclient/hookclient.h"
#include "qv/hookclient/members.h"

namespace qv::hookclient {

namespace {

constexpr std::array<std::string_view, 24> kCopied = {
    "hook_event_name",  "session_id",   "notification_type",
    "message",          "title",        "tool_name",
    "agent_id",         "agent_type",   "teammate_name",
    "team_name",        "task_subject", "task_id",
    "stop_hook_active", "source",       "reason",
    "permission_mode",  "prompt_id",    "error",
    "error_type",       "tool_use_id",  "type",
    "turn-id",          "thread-id",    "last-assistant-message"};

constexpr const char* kEllipsis = "\xE2\x80\xA6";  // U+2026

bool continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// A text longer than n bytes keeps its longest prefix of at most n bytes that
// ends on a character boundary, and gets an ellipsis.
std::string cut(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  size_t end = n;
  while (end > 0 && continuation(static_cast<unsigned char>(s[end]))) --end;
  return s.substr(0, end) + kEllipsis;
}

// The length of the UTF-8 sequence at i (an invalid byte counts as one).
size_t char_len(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if (!continuation(static_cast<unsigned char>(s[i + k]))) return 1;
  return n;
}

// White space in the Unicode sense: the ASCII blanks and the spaces above.
size_t space_len(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  size_t n = char_len(s, i);
  std::string_view ch = s.substr(i, n);
  static constexpr std::array<std::string_view, 17> kSpaces = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE3\x80\x80"};
  for (auto sp : kSpaces)
    if (ch == sp) return n;
  if (ch == "\xE2\x80\xAF" || ch == "\xE2\x81\x9F") return n;
  return 0;
}

std::string trim(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t n = space_len(s, b);
    if (n == 0) break;
    b += n;
  }
  std::string out(s.substr(b));
  // Trailing white space: find the end of the last non-space character.
  size_t last = 0;
  for (size_t i = 0; i < out.size();) {
    size_t n = space_len(out, i);
    if (n == 0) {
      n = char_len(out, i);
      last = i + n;
    }
    i += n;
  }
  out.resize(last);
  return out;
}

// Runs of white space become one blank, the ends are trimmed; more than 80
// characters become the first 79 and an ellipsis.
std::string fold_desc(std::string_view s) {
  std::string out;
  bool pending = false;
  for (size_t i = 0; i < s.size();) {
    if (size_t n = space_len(s, i); n > 0) {
      pending = !out.empty();
      i += n;
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    size_t n = char_len(s, i);
    out.append(s.substr(i, n));
    i += n;
  }
  size_t chars = 0, pos = 0, cut79 = 0;
  while (pos < out.size()) {
    if (chars == 79) cut79 = pos;
    pos += char_len(out, pos);
    ++chars;
  }
  if (chars > 80) return out.substr(0, cut79) + kEllipsis;
  return out;
}

bool absolute_clean_path(const json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return s.size() <= 4096 && !s.empty() && s[0] == '/' && s.find('\0') == std::string::npos;
}

// The member under key, compared by length first: an event has some ten
// members and a reduction asks for some thirty.
template <class J>
J* member(J& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  for (auto& [k, v] : obj.template get_ref<const json::object_t&>())
    if (k.size() == key.size() && k == key) return const_cast<J*>(&v);
  return nullptr;
}

// How deeply arrays and objects nest, strings skipped. Deep values would
// exhaust the stack of the recursive writer and destructor.
size_t nesting(std::string_view s) {
  size_t depth = 0, most = 0;
  bool in_string = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      most = std::max(most, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return most;
}

// The members Reduce reads: of the tool's response only the subagent's id.
Take reduced(std::string_view parent, std::string_view key) {
  if (!parent.empty())
    return parent == "tool_response" && key == "agentId" ? Take::Whole : Take::Skip;
  if (key == "tool_response") return Take::Some;
  for (std::string_view k : kCopied)
    if (key == k) return Take::Whole;
  for (std::string_view k : {"transcript_path", "cwd", "tool_input", "prompt"})
    if (key == k) return Take::Whole;
  return Take::Skip;
}

std::string compact(const json& v) {
  std::string out;
  WriteCompact(v, out);
  return out;
}

}  // namespace

bool IsToolEvent(std::string_view name) {
  return name.empty() || name == "AfterTool" || name == "BeforeTool" || name == "PreToolUse" ||
         name == "PostToolUse" || name == "PostToolUseFailure";
}

Reduced Reduce(const std::string& agent, std::string_view payload) {
  Reduced r;
  json in;
  if (Members m = ReadMembers(payload, reduced); m.verdict == Members::Read) {
    in = std::move(m.object);
  } else if (m.verdict == Members::Invalid) {
    return r;
  } else {
    // No agent nests its events this deep; such input is not read.
    if (nesting(payload) > static_cast<size_t>(kDeepest)) return r;
    try {
      in = json::parse(payload.begin(), payload.end());
    } catch (const json::exception&) {
      return r;
    }
    if (in.is_null()) r.data = json::object();
    return r;
  }

  if (auto* n = member(in, "hook_event_name"); n && n->is_string()) r.name = n->get<std::string>();
  if (agent == "codex" && r.name.empty())
    if (auto* t = member(in, "type"); t && t->is_string()) r.name = t->get<std::string>();

  // Compared as text: a comparison of JSON values would build one of each name.
  const json* tool_name = member(in, "tool_name");
  const std::string* tool =
      tool_name && tool_name->is_string() ? &tool_name->get_ref<const std::string&>() : nullptr;
  const bool subagent = tool && (*tool == "Agent" || *tool == "Task");

  // The copied members are moved out of the event, which is read no further
  // for them (the tool's name is read above); their keys are new to data.
  json data = json::object();
  auto& fields = data.get_ref<json::object_t&>();
  fields.reserve(16);  // an event brings some ten of them
  for (std::string_view key : kCopied) {
    json* v = member(in, key);
    if (!v) continue;
    if (v->is_string() && v->get_ref<const std::string&>().size() > 500)
      *v = cut(v->get_ref<const std::string&>(), 500);
    fields.emplace_back(std::string(key), std::move(*v));
  }
  if (auto* v = member(in, "transcript_path"); v && absolute_clean_path(*v)) {
    auto& s = v->get_ref<std::string&>();
    if (s.size() >= 6 && s.ends_with(".jsonl")) data["transcript_path"] = std::move(s);
  }
  if (auto* v = member(in, "cwd"); v && absolute_clean_path(*v)) data["cwd"] = std::move(*v);

  const json* tool_input = member(in, "tool_input");
  if (subagent && tool_input) {
    if (auto* d = member(*tool_input, "description"); d && d->is_string())
      data["agent_desc"] = fold_desc(d->get_ref<const std::string&>());
    if (auto* t = member(*tool_input, "subagent_type"); t && t->is_string())
      data["agent_subtype"] = cut(t->get<std::string>(), 100);
    if (auto* n = member(*tool_input, "name"); n && n->is_string())
      data["agent_name"] = cut(n->get<std::string>(), 100);
  }
  if (subagent) {
    if (auto* resp = member(in, "tool_response"); resp && resp->is_object())
      if (auto* id = member(*resp, "agentId"); id && id->is_string())
        data["agent_ref"] = cut(id->get<std::string>(), 200);
  }
  if (tool_input) {
    std::string text;
    if (subagent && tool_input->is_object()) {
      json copy = *tool_input;
      copy.erase("prompt");
      text = compact(copy);
    } else {
      text = compact(*tool_input);
    }
    // A compact dump neither begins nor ends with white space: nothing to trim.
    data["tool_input"] = cut(text, 4000);
    if (tool_input->is_object()) {
      for (const char* key : {"command", "file_path", "plan", "url", "pattern", "description"}) {
        auto* v = member(*tool_input, key);
        if (!v) continue;
        std::string summary;
        if (v->is_string()) {
          summary = v->get<std::string>();
        } else if (v->is_array()) {
          bool first = true;
          for (auto& el : *v) {
            if (!el.is_string()) continue;
            if (!first) summary += ' ';
            summary += el.get_ref<const std::string&>();
            first = false;
          }
        }
        if (summary.empty()) continue;
        data["tool_summary"] = cut(summary, 4000);
        break;
      }
    }
  }
  if (auto* p = member(in, "prompt");
      p && p->is_string() &&
      trim(p->get_ref<const std::string&>()).starts_with("<task-notification>"))
    data["task_notification"] = true;

  r.data = std::move(data);
  return r;
}

}  // namespace qv::hookclient
