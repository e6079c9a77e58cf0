// The one decoder of an answer's body.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "qv/watch/answer.h"

namespace qv::watch {

namespace {

constexpr size_t kBodyLimit = 64 * 1024;

// A member that is missing or null counts as absent.
const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

bool asInt(const nlohmann::json& v, int& out) {
  if (!v.is_number_integer()) return false;
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT32_MAX)) return false;
    out = static_cast<int>(u);
    return true;
  }
  auto i = v.get<int64_t>();
  if (i < INT32_MIN || i > INT32_MAX) return false;
  out = static_cast<int>(i);
  return true;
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
  if (const auto* o = member(j, "option")) {
    int i = 0;
    if (!asInt(*o, i)) return std::nullopt;
    a.option = i;
  }
  if (const auto* t = member(j, "text")) {
    if (!t->is_string()) return std::nullopt;
    a.text = t->get<std::string>();
  }
  if (!a.option && !a.text) return std::nullopt;
  return a;
}

}  // namespace qv::watch
