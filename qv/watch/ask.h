// Claude's ask tool: the multiple-choice form whose questions the hook
// reports when the tool is called. The watcher attaches them to the prompt
// the screen shows and turns answers to all questions into the key presses
// that fill the form. Pure functions.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/watch/prompts.h"

namespace qv::watch {

struct AskOption {
  std::string label;
  std::string description;
  bool operator==(const AskOption&) const = default;
};

struct AskQuestion {
  std::string header;
  std::string question;
  std::vector<AskOption> options;
  bool multiSelect = false;
  bool operator==(const AskQuestion&) const = default;
};

// One answer per question: the chosen options (indexes from 0) and a text of
// the user's own.
struct AskAnswer {
  std::vector<int> options;
  std::string text;
  bool operator==(const AskAnswer&) const = default;
};

void to_json(nlohmann::ordered_json& j, const AskOption& o);
void to_json(nlohmann::ordered_json& j, const AskQuestion& q);
void to_json(nlohmann::ordered_json& j, const AskAnswer& a);

// The arguments of one `send-keys -t <pane>` command.
using KeyStep = std::vector<std::string>;

// The pane's last call of the ask tool.
struct AskCall {
  std::vector<AskQuestion> questions;
  std::chrono::system_clock::time_point at;
};

// The questions of the tool's input (its arguments as JSON text); nothing
// when it is not a form of 1 to 8 questions of 1 to 9 options each.
std::optional<std::vector<AskQuestion>> parseAsk(const nlohmann::ordered_json& toolInput);
// The questions within the form's limits (their texts cut to length);
// nothing when there are not 1 to 8 of 1 to 9 options each.
std::optional<std::vector<AskQuestion>> boundAsk(std::vector<AskQuestion> questions);

// The questions from the one the screen shows to the last; empty when the
// call is missing, older than 24 h, or matches nothing on the screen.
std::vector<AskQuestion> askFor(const std::optional<AskCall>& call, const Parsed* parsed,
                                std::chrono::system_clock::time_point now);

// The answers as key steps that fill and submit the form; nothing when they
// do not fit the questions.
std::optional<std::vector<KeyStep>> askKeys(const std::vector<AskQuestion>& questions,
                                            const std::vector<AskAnswer>& answers);

// Control characters removed, every run of white space one space, trimmed.
std::string askText(std::string_view text);

}  // namespace qv::watch
