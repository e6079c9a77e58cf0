// Folding one transcript line into a reading. Type tests run on the raw text
// before any JSON is decoded.
#include "base/clock.h"
#include "qv/history/history.h"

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

std::string str(const json& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json decode(std::string_view line) {
  return json::parse(line, nullptr, false);
}

void metaOf(Parsed& p, const json& rec) {
  if (!rec.is_object()) return;
  if (std::string id = str(rec, "sessionId"); p.s.id.empty() && validID(id)) p.s.id = id;
  if (std::string cwd = str(rec, "cwd"); p.s.cwd.empty() && !cwd.empty()) p.s.cwd = cwd;
  if (std::string ts = str(rec, "timestamp"); p.s.startedAt == 0 && !ts.empty())
    if (auto t = base::parse_rfc3339(ts)) p.s.startedAt = *t;
}

void decodeClaudeMeta(Parsed& p, std::string_view line) {
  json rec = decode(line);
  if (rec.is_object()) metaOf(p, rec);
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
    if (!rec.is_object() || str(rec, "type") != "user") return;
    metaOf(p, rec);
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
    std::string type = str(rec, "type");
    if (type == "summary") {
      std::string t = titleLine(str(rec, "summary"));
      if (!t.empty() && p.generated.empty()) p.generated = t;
    } else if (type == "ai-title") {
      std::string t = titleLine(str(rec, "aiTitle"));
      if (!t.empty()) p.generated = t;
    } else if (type == "custom-title") {
      p.custom = titleLine(str(rec, "customTitle"));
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
  std::string type = str(rec, "type");
  std::string ptype = str(payload, "type");
  if (type == "session_meta") {
    if (std::string id = str(payload, "id"); p.s.id.empty() && validID(id)) p.s.id = id;
    if (p.s.cwd.empty()) p.s.cwd = str(payload, "cwd");
    if (p.s.startedAt == 0) {
      std::string ts = str(payload, "timestamp");
      if (ts.empty()) ts = str(rec, "timestamp");
      if (auto t = base::parse_rfc3339(ts)) p.s.startedAt = *t;
    }
    if (codexOwn(payload)) p.skip = true;
  } else if (type == "response_item" && ptype == "message") {
    std::string role = str(payload, "role");
    if (role == "assistant") {
      ++p.s.messages;
    } else if (role == "user") {
      auto c = payload.find("content");
      std::string text = c == payload.end() ? std::string() : contentText(*c);
      if (text.empty() || harnessTurn(text)) return;
      ++p.s.messages;
      ++p.s.prompts;
      if (p.prompt.empty()) p.prompt = titleLine(text);
    }
  } else if (type == "event_msg" && ptype == "user_message") {
    if (!p.prompt.empty()) return;
    std::string message = str(payload, "message");
    std::string t = titleLine(message);
    if (!t.empty() && !harnessTurn(message)) p.prompt = t;
  }
}

}  // namespace qv::history
