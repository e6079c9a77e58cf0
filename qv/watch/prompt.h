// The prompt record that the phone and the desktop show and answer, and the
// pure pieces of an answer: the key steps, the cleaning of typed text, the
// multiplexer command of one step.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/wire/prompts.h"
#include "qv/watch/ask.h"
#include "qv/watch/prompts.h"

namespace qv::watch {

struct Prompt {
  std::string id;
  std::string kind;  // from the screen reader; empty for a decision gate
  std::string title, question, detail;
  std::vector<Option> options;
  bool allowText = false;
  int64_t createdAt = 0;
  std::string agent;  // the pane's agent, or "other"
  std::string tool;   // the asking tool; may be empty
  std::vector<AskQuestion> questions;
};

void to_json(nlohmann::ordered_json& j, const Prompt& p);

// The key steps of an answer to a prompt: an option, a text, or both;
// nothing when the answer does not fit the prompt.
std::optional<std::vector<KeyStep>> answerKeys(std::optional<int> option,
                                               const std::optional<std::string>& text,
                                               const Prompt& p);

// The text without control characters (line feeds kept): 0-31, 127 and
// 128-159, so tabs and carriage returns go. Invalid UTF-8 reads as U+FFFD.
std::string cleanText(std::string_view text);

std::string itoa(int64_t v);

// What identifies an answer, so that a repeated request is recognised.
std::string answerKey(std::optional<int> option, const std::optional<std::string>& text);

// The multiplexer command that types one step into a pane. The keys follow
// "--", so a text that begins with "-" is typed, never read as a flag.
std::vector<std::string> sendKeysArgs(const std::string& pane, const KeyStep& step);

// The answer path of a prompt, as a route pattern.
inline constexpr std::string_view kAnswerPath = base::wire::routes::prompt_answer.path;
// The prompt id of an answer path ("/api/prompts/<24 hex>/answer").
std::optional<std::string> answerPathID(std::string_view path);

}  // namespace qv::watch
