// The reading of an answer's ask: the JSON the route reads it from, and the
// typed answer the watcher and the gates take.
#include <nlohmann/json.hpp>
#include <utility>

#include "base/wire/prompts.h"
#include "qv/watch/answer.h"

namespace qv::watch {

namespace {

constexpr size_t kBodyLimit = 64 * 1024;
// A form's option numbers are read wider than the form's, so that one out
// of range is refused rather than cut.
constexpr int64_t kFormOptionLimit = 1'000'000;

}  // namespace

nlohmann::json AnswerBody(std::string_view body) {
  if (body.size() > kBodyLimit) return nlohmann::json();
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object()) return j;
  // A form's answers win over the option and the text: then those are not
  // read at all, whatever they hold.
  auto form = j.find("answers");
  if (form == j.end() || form->is_null()) return j;
  return nlohmann::json{{"answers", std::move(*form)}};
}

std::optional<PromptAnswer> AnswerOf(const base::wire::PromptAnswerAsk& ask) {
  PromptAnswer a;
  if (ask.answers) {
    if (ask.answers->empty()) return std::nullopt;
    std::vector<AskAnswer> steps;
    steps.reserve(ask.answers->size());
    for (const auto& one : *ask.answers) {
      // A null entry answers its question with nothing.
      AskAnswer step;
      if (one) {
        for (int64_t v : one->options) {
          if (v < -kFormOptionLimit || v > kFormOptionLimit) return std::nullopt;
          step.options.push_back(static_cast<int>(v));
        }
        step.text = one->text;
      }
      steps.push_back(std::move(step));
    }
    a.steps = std::move(steps);
    return a;
  }
  // An option no int holds refuses the answer.
  if (ask.option && !std::in_range<int>(*ask.option)) return std::nullopt;
  if (!ask.option && !ask.text) return std::nullopt;
  if (ask.option) a.option = static_cast<int>(*ask.option);
  a.text = ask.text;
  return a;
}

}  // namespace qv::watch
