// The one decoder of an answer's body.
#include <nlohmann/json.hpp>

#include "base/record.h"
#include "base/wire/prompts.h"
#include "qv/watch/answer.h"

template <>
struct base::records::Decl<qv::watch::PromptAnswer> {
  using R = qv::watch::PromptAnswer;
  static constexpr auto fields =
      base::wire::prompt_answer_fields<base::wire::PromptAnswerNamesOf<R>>();
};

namespace qv::watch {

namespace {

constexpr size_t kBodyLimit = 64 * 1024;

// A member that is missing or null counts as absent.
const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

// The answers of an ask-tool form; a null entry answers its question with
// nothing.
std::optional<std::vector<AskAnswer>> formAnswers(const nlohmann::json& v) {
  if (!v.is_array() || v.empty()) return std::nullopt;
  std::vector<AskAnswer> out;
  out.reserve(v.size());
  for (const auto& a : v) {
    if (a.is_null()) {
      out.emplace_back();
      continue;
    }
    auto one = parseAskAnswer(a);
    if (!one) return std::nullopt;
    out.push_back(std::move(*one));
  }
  return out;
}

}  // namespace

std::optional<PromptAnswer> DecodeAnswer(std::string_view body) {
  if (body.size() > kBodyLimit) return std::nullopt;
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  PromptAnswer a;
  if (const auto* list = member(j, "answers")) {
    a.steps = formAnswers(*list);
    if (!a.steps) return std::nullopt;
    return a;
  }
  // An option that is no whole number an int holds, or a text that is no
  // string, refuses the answer.
  auto read = base::records::read<PromptAnswer>(j, base::records::kStrict);
  if (!read || (!read->option && !read->text)) return std::nullopt;
  return std::move(*read);
}

}  // namespace qv::watch
