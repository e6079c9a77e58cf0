/*
 * Maps an agent name to a fresh decoder by exact match, and hands each record to the shared record
 * writer through to_json overloads, which nlohmann's json(value) finds by argument-dependent
 * lookup because they share the records' namespace.
 */
#include "qv/chat/records.h"

#include "qv/chat/claude.h"
#include "qv/chat/codex.h"
#include "qv/chat/wire.h"

namespace qv::chat {

std::unique_ptr<Decoder> newDecoder(std::string_view agent) {
  if (agent == "claude") return std::make_unique<ClaudeDecoder>(false);
  if (agent == "claude/subagent") return std::make_unique<ClaudeDecoder>(true);
  if (agent == "codex") return std::make_unique<CodexDecoder>();
  return nullptr;
}

void to_json(json& j, const Hunk& h) {
  j = base::records::write(h);
}

void to_json(json& j, const Block& b) {
  j = base::records::write(b);
}

void to_json(json& j, const Subagent& s) {
  j = base::records::write(s);
}

void to_json(json& j, const Message& m) {
  j = base::records::write(m);
}

void to_json(json& j, const Turn& t) {
  j = base::records::write(t);
}

}  // namespace qv::chat
