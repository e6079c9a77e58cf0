// The decoder of Claude Code transcripts and the text functions it reads user
// lines with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "qv/chat/records.h"

namespace qv::chat {

class ClaudeDecoder : public Decoder {
 public:
  // sidechain: a subagent's own transcript, whose lines are all read.
  explicit ClaudeDecoder(bool sidechain) : sidechain_(sidechain) {}
  Decoded decode(std::string_view line, int64_t offset) override;
  bool startsTurn(std::string_view line) const override;

 private:
  struct LineInfo;
  Decoded system(const json& j, const LineInfo& l);
  Decoded user(const json& j, const LineInfo& l);
  Decoded assistant(const json& j, const LineInfo& l);
  std::optional<Turn> assistantTurn(const json& msg, int64_t at);
  // The blocks of a content value, and the subagent the last Agent or Task call requested.
  std::vector<Block> blocks(const json& content, std::optional<Subagent>* sub);
  Message message(const LineInfo& l, std::string role) const;

  std::string turn_;
  std::unordered_map<std::string, std::string> names_;
  std::unordered_map<std::string, Subagent> subs_;
  Turn last_;
  bool sidechain_;
};

// The text of a user content value: a string, or the text items of a list joined.
std::string userText(const json& content);
// Text that the agent program wrote in the user's place (harness tags and phrases).
bool harnessText(std::string_view text);
// The body of the first <tag> element: up to its closing tag or the end.
std::optional<std::string> tagBody(std::string_view text, std::string_view tag);
// The output of a command the user typed, from its stdout and stderr elements.
std::optional<Block> commandOutput(std::string_view text);
// The text without terminal escape sequences and control characters.
std::string plain(std::string_view text);
// The text inside a pasted_content element that wraps the whole prompt.
std::string unwrapPasted(std::string_view text);

}  // namespace qv::chat
