// An answer to a prompt as the answer route takes it from its ask, and
// what came of it: the typed request the watcher and the gates take and the
// typed result they give back, which only the route turns into HTTP.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/watch/ask.h"

namespace base::wire {
struct PromptAnswerAsk;
}  // namespace base::wire

namespace qv::watch {

// One answer: an option, a text or both; or, for an ask-tool form, one
// answer per question (`steps`, never empty), which wins over the others.
struct PromptAnswer {
  std::optional<int> option;
  std::optional<std::string> text;
  std::optional<std::vector<AskAnswer>> steps;
};

// The JSON the route reads its ask (base::wire::PromptAnswerAsk, strictly:
// a null member counts as absent) from: at most 64 KiB of one JSON object
// (null when longer); of a body with a form's answers, only those.
nlohmann::json AnswerBody(std::string_view body);

// The answer a decoded ask gives; nothing when it answers nothing, or a
// number is out of its range (an option no int holds, a form's option past
// a million either way) or a form has no answers.
std::optional<PromptAnswer> AnswerOf(const base::wire::PromptAnswerAsk& ask);

enum class AnswerOutcome {
  done,          // typed (or, for a gate, taken)
  already,       // the same answer was given before
  bad,           // the answer does not fit the prompt
  unknown,       // no such prompt
  ended,         // answered or ended otherwise before; `reason` says how
  stale,         // the question left the screen, or no question took a saved id again
  readsOther,    // the screen shows a question that does not read as this one
  typingFailed,  // a key step did not reach the pane
};

// What a gate's answer did beside being taken.
struct GateTold {
  std::string answer, told;
  // The filed note's id, or why it was not filed; neither when nothing files gates.
  std::optional<std::string> recorded, recordError;
};

struct AnswerResult {
  AnswerOutcome outcome = AnswerOutcome::bad;
  std::string id;
  bool confirmed = false;  // done: the screen moved on from the question
  std::string reason;      // ended: how the prompt ended
  std::string question;    // readsOther: the question the screen shows
  std::optional<GateTold> gate;
};

}  // namespace qv::watch
