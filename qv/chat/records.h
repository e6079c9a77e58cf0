// The chat records that every transcript reader produces and that the chat
// API sends unchanged as JSON, and the decoder contract: one decoder per
// transcript being read, fed its lines in file order.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::chat {

using json = nlohmann::ordered_json;

struct Hunk {
  int64_t OldStart = 0;
  int64_t OldLines = 0;
  int64_t NewStart = 0;
  int64_t NewLines = 0;
  std::vector<std::string> Lines;  // at most 400, each at most 1000 characters
};

struct Block {
  std::string Type;  // text reasoning image tool_call tool_result diff command command_output
                     // interrupted compacted
  std::string Text;
  std::string Name;
  std::string CallID;
  std::string Summary;
  json Input;  // null when none
  std::string Output;
  bool IsError = false;
  std::string Path;
  std::vector<Hunk> Hunks;
  bool Clipped = false;
  int64_t Size = 0;  // full length in characters of a clipped text or output
};

struct Subagent {
  std::string ID;
  std::string Type;
  std::string Description;
};

struct Message {
  std::string ID;
  std::string Role;  // user assistant system tool
  std::vector<Block> Blocks;
  std::string Turn;
  int64_t TS = 0;
  std::string Agent;
  std::string ParentID;
  std::optional<chat::Subagent> Subagent;
  bool Error = false;
  int64_t Offset = 0;
};

struct Turn {
  std::string ID;
  std::string State;  // working completed interrupted
  int64_t At = 0;
  int64_t DurationMs = 0;
};

// What one line gave: at most one message here, and the turn when the line
// changed it.
struct Decoded {
  std::vector<Message> messages;
  std::optional<Turn> turn;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // One complete line without its line break; offset is that of its first byte.
  virtual Decoded decode(std::string_view line, int64_t offset) = 0;
  // The line, decoded alone by a fresh decoder of this kind (for Claude not
  // in sidechain mode), yields a working turn.
  virtual bool startsTurn(std::string_view line) const = 0;
};

// "claude", "claude/subagent" (sidechain mode) or "codex"; null for any other
// agent, which callers report as unsupported. Every call makes a fresh one.
std::unique_ptr<Decoder> newDecoder(std::string_view agent);

// The records as the chat API writes them (keys left out as the API omits them).
void to_json(json& j, const Hunk& h);
void to_json(json& j, const Block& b);
void to_json(json& j, const Subagent& s);
void to_json(json& j, const Message& m);
void to_json(json& j, const Turn& t);

}  // namespace qv::chat
