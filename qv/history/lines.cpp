// Folding one transcript line into a reading. Type tests run on the raw text
// before any JSON is decoded.
#include "base/clock.h"
#include "base/record.h"
#include "qv/history/history.h"

namespace qv::history {
namespace {

// What a line of Claude's transcript says of its session and titles.
struct ClaudeRecord {
  std::string type, sessionId, cwd, timestamp, summary, aiTitle, customTitle;
};

// A line of Codex's rollout and its payload.
struct CodexRecord {
  std::string type, timestamp;
};
struct CodexPayload {
  std::string type, id, cwd, timestamp, role, message;
};

}  // namespace
}  // namespace qv::history

template <>
struct base::records::Decl<qv::history::ClaudeRecord> {
  using R = qv::history::ClaudeRecord;
  static constexpr auto fields = std::tuple{defaulted("type", &R::type),
                                            defaulted("sessionId", &R::sessionId),
                                            defaulted("cwd", &R::cwd),
                                            defaulted("timestamp", &R::timestamp),
                                            defaulted("summary", &R::summary),
                                            defaulted("aiTitle", &R::aiTitle),
                                            defaulted("customTitle", &R::customTitle)};
};

template <>
struct base::records::Decl<qv::history::CodexRecord> {
  using R = qv::history::CodexRecord;
  static constexpr auto fields =
      std::tuple{defaulted("type", &R::type), defaulted("timestamp", &R::timestamp)};
};

template <>
struct base::records::Decl<qv::history::CodexPayload> {
  using R = qv::history::CodexPayload;
  static constexpr auto fields =
      std::tuple{defaulted("type", &R::type), defaulted("id", &R::id),
                 defaulted("cwd", &R::cwd),   defaulted("timestamp", &R::timestamp),
                 defaulted("role", &R::role), defaulted("message", &R::message)};
};

namespace qv::history {

namespace {

using nlohmann::json;

// Whether the text holds "key":value or "key": value, the value as written
// (a quoted text or a bare word).
bool holds(std::string_view text, std::string_view key, std::string_view value) {
  std::string compact = "\"" + std::string(key) + "\":" + std::string(value);
  std::string spaced = "\"" + std::string(key) + "\": " + std::string(value);
  return text.find(compact) != std::string_view::npos ||
         text.find(spaced) != std::string_view::npos;
}

template <class R>
R fields(const json& j) {
  return base::records::read<R>(j).value_or(R{});
}

json decode(std::string_view line) {
  return json::parse(line, nullptr, false);
}

void metaOf(Parsed& p, const ClaudeRecord& rec) {
  if (p.s.id.empty() && validID(rec.sessionId)) p.s.id = rec.sessionId;
  if (p.s.cwd.empty() && !rec.cwd.empty()) p.s.cwd = rec.cwd;
  if (p.s.startedAt == 0 && !rec.timestamp.empty())
    if (auto t = base::parse_rfc3339(rec.timestamp)) p.s.startedAt = *t;
}

void decodeClaudeMeta(Parsed& p, std::string_view line) {
  json rec = decode(line);
  if (rec.is_object()) metaOf(p, fields<ClaudeRecord>(rec));
}

}  // namespace

void claudeLine(Parsed& p, std::string_view line) {
  if (holds(line, "type", "\"assistant\"")) {
    ++p.s.messages;
    if (p.s.cwd.empty() || p.s.startedAt == 0) decodeClaudeMeta(p, line);
    return;
  }
  if (holds(line, "type", "\"user\"")) {
    if (holds(line, "isSidechain", "true")) return;
    if (holds(line, "isMeta", "true")) {
      if (p.s.cwd.empty()) decodeClaudeMeta(p, line);
      return;
    }
    ++p.s.messages;
    if (line.find("\"tool_result\"") != std::string_view::npos) {
      if (p.s.cwd.empty()) decodeClaudeMeta(p, line);
      return;
    }
    json rec = decode(line);
    if (!rec.is_object()) return;
    auto known = fields<ClaudeRecord>(rec);
    if (known.type != "user") return;
    metaOf(p, known);
    auto m = rec.find("message");
    std::string text = m == rec.end() ? std::string() : messageText(*m);
    if (text.empty() || harnessTurn(text)) return;
    ++p.s.prompts;
    if (p.prompt.empty()) p.prompt = titleLine(text);
    return;
  }
  std::string_view head = line.substr(0, 600);
  if (holds(head, "type", "\"custom-title\"") || holds(head, "type", "\"ai-title\"") ||
      holds(head, "type", "\"summary\"")) {
    json rec = decode(line);
    if (!rec.is_object()) return;
    auto known = fields<ClaudeRecord>(rec);
    if (known.type == "summary") {
      std::string t = titleLine(known.summary);
      if (!t.empty() && p.generated.empty()) p.generated = t;
    } else if (known.type == "ai-title") {
      std::string t = titleLine(known.aiTitle);
      if (!t.empty()) p.generated = t;
    } else if (known.type == "custom-title") {
      p.custom = titleLine(known.customTitle);
    }
    return;
  }
  if (p.s.cwd.empty() && line.find("\"cwd\"") != std::string_view::npos) decodeClaudeMeta(p, line);
}

void codexLine(Parsed& p, std::string_view line) {
  bool meta = holds(line.substr(0, 200), "type", "\"session_meta\"");
  if (!meta && line.find("\"user_message\"") == std::string_view::npos &&
      line.find("\"UserMessage\"") == std::string_view::npos && !holds(line, "role", "\"user\"") &&
      !holds(line, "role", "\"assistant\""))
    return;
  json rec = decode(line);
  if (!rec.is_object()) return;
  auto pl = rec.find("payload");
  if (pl == rec.end() || !pl->is_object()) return;
  const json& payload = *pl;
  auto outer = fields<CodexRecord>(rec);
  auto inner = fields<CodexPayload>(payload);
  if (outer.type == "session_meta") {
    if (p.s.id.empty() && validID(inner.id)) p.s.id = inner.id;
    if (p.s.cwd.empty()) p.s.cwd = inner.cwd;
    if (p.s.startedAt == 0) {
      std::string ts = !inner.timestamp.empty() ? inner.timestamp : outer.timestamp;
      if (auto t = base::parse_rfc3339(ts)) p.s.startedAt = *t;
    }
    if (codexOwn(payload)) p.skip = true;
  } else if (outer.type == "response_item" && inner.type == "message") {
    if (inner.role == "assistant") {
      ++p.s.messages;
    } else if (inner.role == "user") {
      auto c = payload.find("content");
      std::string text = c == payload.end() ? std::string() : contentText(*c);
      if (text.empty() || harnessTurn(text)) return;
      ++p.s.messages;
      ++p.s.prompts;
      if (p.prompt.empty()) p.prompt = titleLine(text);
    }
  } else if (outer.type == "event_msg" && inner.type == "user_message") {
    if (!p.prompt.empty()) return;
    const std::string& message = inner.message;
    std::string t = titleLine(message);
    if (!t.empty() && !harnessTurn(message)) p.prompt = t;
  }
}

}  // namespace qv::history
