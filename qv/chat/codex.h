// The decoder of Codex rollout files, in the envelope form
// {"timestamp", "type", "payload"} and the older form without a payload.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "qv/chat/records.h"

namespace qv::chat {

class CodexDecoder : public Decoder {
 public:
  Decoded decode(std::string_view line, int64_t offset) override;
  bool startsTurn(std::string_view line) const override;

 private:
  struct LineInfo;
  Decoded event(const json& rec, const LineInfo& l);
  Decoded item(const json& rec, const LineInfo& l);
  Message message(const LineInfo& l, std::string role) const;

  std::string turn_;
  std::unordered_map<std::string, std::string> names_;
  Turn last_;
};

// The text and image blocks of a message's content list.
std::vector<Block> codexContent(const json& content);
// Text the agent program adds as context (project instructions, one wrapping element).
bool codexContext(std::string_view text);
// The summary of a tool call: the files of a patch, else `summarize` of the input.
std::string codexSummary(std::string_view name, const json& input);
// The text of a tool output and whether it reports a failure.
std::pair<std::string, bool> codexOutput(const json& output);

}  // namespace qv::chat
