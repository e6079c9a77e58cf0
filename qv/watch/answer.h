// An answer to a prompt as the answer route decodes it from its body, and
// what came of it: the typed request the watcher and the gates take and the
// typed result they give back, which only the route turns into HTTP.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/watch/ask.h"

namespace qv::watch {

// One answer: an option, a text or both; or, for an ask-tool form, one
// answer per question (`steps`, never empty), which wins over the others.
struct PromptAnswer {
  std::optional<int> option;
  std::optional<std::string> text;
  std::optional<std::vector<AskAnswer>> steps;
};

// The body of POST /api/prompts/<id>/answer: at most 64 KiB of one JSON
// object whose members have their types (a null member counts as absent);
// nothing when it is not such an answer or answers nothing.
std::optional<PromptAnswer> DecodeAnswer(std::string_view body);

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
