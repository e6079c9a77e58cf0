#include "qv/chat/records.h"

#include "qv/chat/claude.h"
#include "qv/chat/codex.h"

namespace qv::chat {

std::unique_ptr<Decoder> newDecoder(std::string_view agent) {
  if (agent == "claude") return std::make_unique<ClaudeDecoder>(false);
  if (agent == "claude/subagent") return std::make_unique<ClaudeDecoder>(true);
  if (agent == "codex") return std::make_unique<CodexDecoder>();
  return nullptr;
}

void to_json(json& j, const Hunk& h) {
  j = json::object();
  j["oldStart"] = h.OldStart;
  j["oldLines"] = h.OldLines;
  j["newStart"] = h.NewStart;
  j["newLines"] = h.NewLines;
  j["lines"] = h.Lines;
}

void to_json(json& j, const Block& b) {
  j = json::object();
  j["type"] = b.Type;
  if (!b.Text.empty()) j["text"] = b.Text;
  if (!b.Name.empty()) j["name"] = b.Name;
  if (!b.CallID.empty()) j["callId"] = b.CallID;
  if (!b.Summary.empty()) j["summary"] = b.Summary;
  if (!b.Input.is_null() && !b.Input.is_discarded()) j["input"] = b.Input;
  if (!b.Output.empty()) j["output"] = b.Output;
  if (b.IsError) j["isError"] = true;
  if (!b.Path.empty()) j["path"] = b.Path;
  if (!b.Hunks.empty()) j["hunks"] = b.Hunks;
  if (b.Clipped) j["clipped"] = true;
  if (b.Size != 0) j["size"] = b.Size;
}

void to_json(json& j, const Subagent& s) {
  j = json::object();
  if (!s.ID.empty()) j["id"] = s.ID;
  if (!s.Type.empty()) j["type"] = s.Type;
  if (!s.Description.empty()) j["description"] = s.Description;
}

void to_json(json& j, const Message& m) {
  j = json::object();
  j["id"] = m.ID;
  j["role"] = m.Role;
  j["blocks"] = m.Blocks;
  if (!m.Turn.empty()) j["turn"] = m.Turn;
  if (m.TS != 0) j["ts"] = m.TS;
  j["agent"] = m.Agent;
  if (!m.ParentID.empty()) j["parentId"] = m.ParentID;
  if (m.Subagent) j["subagent"] = *m.Subagent;
  if (m.Error) j["error"] = true;
  j["offset"] = m.Offset;
}

void to_json(json& j, const Turn& t) {
  j = json::object();
  j["id"] = t.ID;
  j["state"] = t.State;
  if (t.At != 0) j["at"] = t.At;
  if (t.DurationMs != 0) j["durationMs"] = t.DurationMs;
}

}  // namespace qv::chat
