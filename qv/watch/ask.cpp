/*
 * Turns the JSON text of an ask call into bounded questions, finds which of them the screen shows,
 * and turns answers into tmux key steps. parseAsk hands what it reads to boundAsk, and askFor
 * compares a stored call with the parsed screen. askKeys passes the user's text through askText
 * before it builds keys. The functions keep no state between calls, and input they can't use comes
 * back as nullopt or an empty list.
 */
#include "qv/watch/ask.h"

#include <algorithm>
#include <set>

#include "base/runes.h"
#include "qv/watch/record_fields.h"

namespace qv::watch {

namespace runes = base::runes;

namespace {

// The C0 range, DEL and the C1 range. Tab, newline and U+0085 fall in here too, so a caller that
// wants them as white space must test for that first.
bool control(char32_t cp) {
  return cp < 32 || cp == 127 || (cp >= 128 && cp <= 159);
}

// The limit counts characters, the ellipsis included: 201 characters with a limit of 200 become
// 199 and "…". The limit must be at least 1, since limit - 1 is unsigned.
std::string shorten(const std::string& text, size_t limit) {
  if (runes::count(text) <= limit) return text;
  return std::string(runes::prefix(text, limit - 1)) + "…";
}

// The keys that put the form's cursor on a row. tmux types "10" as the keys
// 1 and 0, which choose the first row, so rows past 9 are walked to.
KeyStep rowKeys(int row, int& cursor) {
  KeyStep s;
  if (row <= 9) {
    s.push_back(std::to_string(row));
  } else {
    // At most one of the two loops runs. From row 7 to row 10 the step is three Downs, sent as one
    // command.
    for (int i = cursor; i < row; ++i) s.push_back("Down");
    for (int i = cursor; i > row; --i) s.push_back("Up");
  }
  // The cursor is the caller's variable, so the next walk starts from this row.
  cursor = row;
  return s;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const AskOption& o) {
  j = base::records::write(o);
}

void to_json(nlohmann::ordered_json& j, const AskQuestion& q) {
  j = base::records::write(q);
}

void to_json(nlohmann::ordered_json& j, const AskAnswer& a) {
  j = base::records::write(a);
}

std::optional<std::vector<AskQuestion>> parseAsk(const nlohmann::ordered_json& toolInput) {
  if (!toolInput.is_string() || toolInput.get<std::string>().empty()) return std::nullopt;
  // With exceptions off, broken JSON gives a discarded value, which is not an object and is
  // refused below.
  auto j = nlohmann::json::parse(toolInput.get<std::string>(), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  // Every value of another type refuses the form; the limits come after.
  auto read = base::records::read_value<std::vector<AskQuestion>>(
      base::records::value_at(j, "questions"), base::records::kStrict);
  if (!read) return std::nullopt;
  return boundAsk(std::move(*read));
}

std::optional<std::vector<AskQuestion>> boundAsk(std::vector<AskQuestion> questions) {
  if (questions.empty() || questions.size() > 8) return std::nullopt;
  for (auto& q : questions) {
    // Trimming serves only this test; the question keeps its outer spaces.
    if (runes::trim(q.question).empty()) return std::nullopt;
    if (q.options.empty() || q.options.size() > 9) return std::nullopt;
    for (auto& o : q.options) {
      o.label = shorten(o.label, 200);
      o.description = shorten(o.description, 500);
    }
    q.header = shorten(q.header, 120);
    q.question = shorten(q.question, 500);
  }
  return questions;
}

std::vector<AskQuestion> askFor(const std::optional<AskCall>& call, const Parsed* parsed,
                                std::chrono::system_clock::time_point now) {
  if (!call || !parsed || parsed->Options.empty()) return {};
  // A call exactly 24 hours old still counts.
  if (now - call->at > std::chrono::hours(24)) return {};
  const std::string screen = squeeze({parsed->Body, parsed->Question});
  const std::string first = squeeze({parsed->Options.front().Label});
  for (size_t i = 0; i < call->questions.size(); ++i) {
    const auto& q = call->questions[i];
    // front() below needs at least one option.
    if (q.options.empty()) continue;
    // Both the question and its first option must be found, each as a part of the screen's text.
    // The earliest match wins.
    if (screen.find(squeeze({q.question})) != std::string::npos &&
        first.find(squeeze({q.options.front().label})) != std::string::npos)
      return {call->questions.begin() + static_cast<long>(i), call->questions.end()};
  }
  return {};
}

std::string askText(std::string_view text) {
  std::string out;
  bool gap = false;
  while (!text.empty()) {
    auto r = runes::decode(text);
    text.remove_prefix(r.len);
    // White space is tested before controls, so "a\tb" becomes "a b" and not "ab".
    if (runes::is_space(r.cp)) {
      gap = true;
      continue;
    }
    if (control(r.cp)) continue;
    // The space is written only when a kept character follows, which trims the end; the test on
    // out trims the start.
    if (gap && !out.empty()) out += ' ';
    gap = false;
    runes::append(out, r.cp);
  }
  return out;
}

std::optional<std::vector<KeyStep>> askKeys(const std::vector<AskQuestion>& questions,
                                            const std::vector<AskAnswer>& answers) {
  if (questions.empty() || answers.size() != questions.size()) return std::nullopt;
  bool any = false;
  std::vector<std::string> texts;
  for (size_t i = 0; i < questions.size(); ++i) {
    const auto& q = questions[i];
    const auto& a = answers[i];
    std::set<int> seen;
    for (int o : a.options) {
      // Valid indexes run from 0 to size - 1. A repeated one would press the same row's key twice.
      if (o < 0 || o >= static_cast<int>(q.options.size()) || !seen.insert(o).second)
        return std::nullopt;
    }
    if (!q.multiSelect && a.options.size() > 1) return std::nullopt;
    std::string t = askText(a.text);
    if (runes::count(t) > 4000) return std::nullopt;
    if (!a.options.empty() || !t.empty()) any = true;
    texts.push_back(std::move(t));
  }
  // Single questions may stay unanswered, but not all of them.
  if (!any) return std::nullopt;

  std::vector<KeyStep> steps;
  for (size_t i = 0; i < questions.size(); ++i) {
    const auto& q = questions[i];
    const auto& a = answers[i];
    const std::string& text = texts[i];
    // The row for the user's own text follows the options: with 4 options it is row 5.
    const int other = static_cast<int>(q.options.size()) + 1;
    int cursor = 1;  // a question's tab opens on its first row
    if (q.multiSelect) {
      for (int o : a.options) steps.push_back(rowKeys(o + 1, cursor));
      if (!text.empty()) {
        steps.push_back(rowKeys(other, cursor));
        // The -l flag makes tmux type the text literally, so an answer such as "Enter" is not
        // taken for a key name.
        steps.push_back({"-l", text});
        steps.push_back({"Enter"});
      }
      steps.push_back({"Right"});
    } else if (!text.empty()) {
      std::string typed = text;
      // A single choice takes either a row or a text, so the chosen label goes into the text: "B,
      // soon".
      if (!a.options.empty()) typed = q.options[a.options[0]].label + ", " + text;
      steps.push_back(rowKeys(other, cursor));
      steps.push_back({"-l", typed});
      steps.push_back({"Enter"});
    } else if (!a.options.empty()) {
      steps.push_back(rowKeys(a.options[0] + 1, cursor));
    } else if (questions.size() > 1) {
      steps.push_back({"Right"});
    }
  }
  // A lone single choice gets no closing Enter: option index 2 yields just "3".
  if ((questions.size() > 1 || questions[0].multiSelect) && !steps.empty())
    steps.push_back({"Enter"});
  return steps;
}

}  // namespace qv::watch
