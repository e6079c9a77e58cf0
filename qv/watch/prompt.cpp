/*
 * Turns an answer to a prompt into key steps, then into the multiplexer arguments that type them,
 * and builds the string that identifies the answer. answerKeys runs typed text through cleanText
 * before it measures and splits it. A step is either a list of key names or "-l" with literal
 * text, and sendKeysArgs tells the two apart by that first element. The functions keep no state
 * between calls.
 */
#include "qv/watch/prompt.h"

#include "base/runes.h"
#include "qv/api/sub_routes.h"
#include "qv/watch/record_fields.h"

namespace qv::watch {

namespace runes = base::runes;

void to_json(nlohmann::ordered_json& j, const Prompt& p) {
  j = base::records::write(p);
}

std::string cleanText(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    auto r = runes::decode(text);
    text.remove_prefix(r.len);
    char32_t cp = r.cp;
    if (cp != '\n' && (cp < 32 || cp == 127 || (cp >= 128 && cp <= 159))) continue;
    runes::append(out, cp);
  }
  return out;
}

std::string itoa(int64_t v) {
  return std::to_string(v);
}

// An absent text and an empty one give different keys: option 0 alone is "0", option 0 with "" is
// "0" and a NUL. The text goes in as received, not cleaned.
std::string answerKey(std::optional<int> option, const std::optional<std::string>& text) {
  std::string key = option ? itoa(*option) : "-";
  if (text) {
    key += '\0';
    key += *text;
  }
  return key;
}

std::optional<std::vector<KeyStep>> answerKeys(std::optional<int> option,
                                               const std::optional<std::string>& text,
                                               const Prompt& p) {
  const int n = static_cast<int>(p.options.size());
  if (option && (*option < 0 || *option >= n)) return std::nullopt;
  std::vector<KeyStep> steps;
  if (!text) {
    if (!option) return std::nullopt;
    steps.push_back(p.options[*option].Keys);
    return steps;
  }
  std::string t = cleanText(*text);
  // Both limits apply to the cleaned text, so dropped control characters don't count: 4000
  // characters pass, 4001 fail, and only blanks or line feeds count as no answer.
  if (runes::count(t) > 4000 || runes::trim(t).empty()) return std::nullopt;
  const Option* used = nullptr;
  if (!option) {
    if (!p.allowText) return std::nullopt;
    for (const auto& o : p.options) {
      if (o.Input) {
        used = &o;
        break;
      }
    }
    // With no input option to select first, only a "text" prompt can take the text directly.
    if (!used && p.kind != "text") return std::nullopt;
  } else {
    if (!p.options[*option].Input) return std::nullopt;
    used = &p.options[*option];
  }
  if (used) steps.push_back(used->Keys);
  size_t start = 0;
  bool first = true;
  // The bound is inclusive so that a trailing line feed still yields its last, empty line: "a\n"
  // types "a", a break, then Enter. After the last line start is size + 1, which ends the loop.
  while (start <= t.size()) {
    size_t nl = t.find('\n', start);
    if (nl == std::string::npos) nl = t.size();
    std::string line = t.substr(start, nl - start);
    // Enter is kept for the end of the answer, so a break inside the text becomes M-Enter for
    // claude and a space for other agents.
    if (!first) {
      if (p.agent == "claude")
        steps.push_back({"M-Enter"});
      else
        steps.push_back({"-l", " "});
    }
    if (!line.empty()) steps.push_back({"-l", line});
    first = false;
    start = nl + 1;
  }
  steps.push_back({"Enter"});
  return steps;
}

std::vector<std::string> sendKeysArgs(const std::string& pane, const KeyStep& step) {
  std::vector<std::string> args = {"send-keys", "-t", pane};
  size_t i = 0;
  if (!step.empty() && step[0] == "-l") {
    args.push_back("-l");
    i = 1;
  }
  args.push_back("--");
  args.insert(args.end(), step.begin() + static_cast<long>(i), step.end());
  return args;
}

std::optional<std::string> answerPathID(std::string_view path) {
  api::PathParams params;
  if (!api::MatchPath(kAnswerPath, path, params)) return std::nullopt;
  return params.get("id");
}

}  // namespace qv::watch
