#include "qv/actions/log.h"

#include <re2/re2.h>

#include <algorithm>

#include "base/clock.h"
#include "base/runes.h"

namespace qv::actions {

namespace {

const RE2& stampRE() {
  static const RE2 re(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d+)?Z)( ?))");
  return re;
}

// The line without its leading timestamp, and the stamp's time cut to the
// second when it parses.
std::string_view cutStamp(std::string_view line, std::optional<int64_t>* second) {
  re2::StringPiece in(line.data(), line.size()), stamp, space;
  if (!RE2::PartialMatch(in, stampRE(), &stamp, &space)) return line;
  if (second) {
    if (auto ms = base::parse_rfc3339(std::string_view(stamp.data(), stamp.size()))) {
      *second = (*ms >= 0 ? *ms / 1000 : (*ms - 999) / 1000) * 1000;
    }
  }
  return line.substr(stamp.size() + space.size());
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  size_t i = 0;
  while (true) {
    size_t nl = text.find('\n', i);
    out.push_back(text.substr(i, nl == std::string_view::npos ? nl : nl - i));
    if (nl == std::string_view::npos) break;
    i = nl + 1;
  }
  return out;
}

const char* const kDim = "\033[2m";
const char* const kRed = "\033[31m";
const char* const kGreen = "\033[32m";
const char* const kYellow = "\033[33m";
const char* const kReset = "\033[0m";

}  // namespace

std::string termText(std::string_view s, bool colours) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\x1b') {
      // ESC [ parameters m is a colour; any other sequence goes whole.
      size_t j = i + 1;
      if (j < s.size() && s[j] == '[') {
        size_t k = j + 1;
        while (k < s.size() && ((s[k] >= '0' && s[k] <= '9') || s[k] == ';' || s[k] == ':')) ++k;
        if (k < s.size() && s[k] == 'm') {
          if (colours) out.append(s.substr(i, k + 1 - i));
          i = k + 1;
          continue;
        }
        while (k < s.size() && s[k] >= 0x20 && s[k] <= 0x3F) ++k;
        i = k < s.size() ? k + 1 : k;
        continue;
      }
      if (j < s.size() && (s[j] == ']' || s[j] == 'P' || s[j] == '_' || s[j] == '^')) {
        // A string sequence ends at BEL or ESC backslash.
        size_t k = j + 1;
        while (k < s.size() && s[k] != '\a' &&
               !(s[k] == '\x1b' && k + 1 < s.size() && s[k + 1] == '\\')) {
          ++k;
        }
        i = k >= s.size() ? k : (s[k] == '\a' ? k + 1 : k + 2);
        continue;
      }
      i = j < s.size() ? j + 1 : j;
      continue;
    }
    size_t start = i;
    while (i < s.size() && s[i] != '\x1b') ++i;
    out += base::runes::printable(s.substr(start, i - start));
  }
  return out;
}

std::vector<StepLog> SplitLog(std::string_view log, const std::vector<actions::Step>& steps) {
  std::string text;
  text.reserve(log.size());
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i] == '\r' && i + 1 < log.size() && log[i + 1] == '\n') continue;
    text.push_back(log[i]);
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  while (!text.empty() && text.back() == '\n') text.pop_back();

  struct Start {
    int64_t at;
    size_t pos;
  };
  std::vector<Start> starts;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (auto t = base::parse_rfc3339(steps[i].StartedAt)) starts.push_back({*t, i});
  }
  std::stable_sort(starts.begin(), starts.end(),
                   [](const Start& a, const Start& b) { return a.at < b.at; });
  if (starts.empty()) {
    StepLog one;
    for (auto line : splitLines(text)) one.Lines.emplace_back(cutStamp(line, nullptr));
    return {one};
  }
  std::vector<StepLog> out;
  for (const auto& s : starts) out.push_back({steps[s.pos], {}});
  size_t current = 0;
  for (auto line : splitLines(text)) {
    std::optional<int64_t> second;
    std::string_view rest = cutStamp(line, &second);
    if (second) {
      auto later = std::upper_bound(starts.begin(), starts.end(), *second,
                                    [](int64_t t, const Start& s) { return t < s.at; });
      size_t idx = size_t(later - starts.begin());
      current = idx == 0 ? 0 : idx - 1;
    }
    out[current].Lines.emplace_back(rest);
  }
  return out;
}

std::optional<Marker> cutMarker(std::string_view line) {
  if (!line.starts_with("##[")) return std::nullopt;
  size_t close = line.find(']', 3);
  if (close == std::string_view::npos) return std::nullopt;
  return Marker{std::string(line.substr(3, close - 3)), std::string(line.substr(close + 1))};
}

std::pair<std::string, bool> TermLine(std::string_view line) {
  auto m = cutMarker(line);
  if (!m) return {std::string(line), true};
  struct Row {
    const char* name;
    const char* before;
    const char* after;
  };
  static const Row rows[] = {{"debug", "\033[2m", "\033[0m"},
                             {"error", "\033[31m", "\033[0m"},
                             {"warning", "\033[33m", "\033[0m"},
                             {"group", "\033[2m▸ ", "\033[0m"},
                             {"command", "$ ", ""}};
  if (m->name == "endgroup") return {"", false};
  for (const auto& r : rows) {
    if (m->name == r.name) return {r.before + m->rest + r.after, true};
  }
  return {std::string(line), true};
}

std::string StepHeader(int i, int n, const actions::Step& step) {
  std::string icon;
  if (step.Status == "in_progress") {
    icon = "⟳";
  } else if (step.Status == "completed") {
    if (step.Conclusion == "success") {
      icon = std::string(kGreen) + "✓" + kReset;
    } else if (failedConclusion(step.Conclusion)) {
      icon = std::string(kRed) + "✗" + kReset;
    } else {
      icon = std::string(kDim) + "–" + kReset;
    }
  } else {
    icon = std::string(kDim) + "·" + kReset;
  }
  std::string h =
      "── " + std::to_string(i) + "/" + std::to_string(n) + " " + step.Name + " " + icon;
  if (auto took = Took(step.StartedAt, step.CompletedAt); !took.empty()) {
    h += std::string(" ") + kDim + took + kReset;
  }
  return h;
}

std::vector<std::string> RenderLog(const std::vector<StepLog>& logs, bool all) {
  std::vector<std::string> out;
  int n = int(logs.size());
  for (int i = 0; i < n; ++i) {
    const StepLog& l = logs[size_t(i)];
    if (l.Step) out.push_back(termText(StepHeader(i + 1, n, *l.Step)));
    if (!(all || !l.Step || failedConclusion(l.Step->Conclusion))) continue;
    for (const auto& line : l.Lines) {
      auto [text, shown] = TermLine(line);
      if (shown) out.push_back(termText(text));
    }
  }
  return out;
}

std::string Took(std::string_view start, std::string_view end) {
  auto a = base::parse_rfc3339(start), b = base::parse_rfc3339(end);
  if (!a || !b || *b < *a) return {};
  return Duration(std::chrono::milliseconds(*b - *a));
}

std::string Duration(std::chrono::milliseconds d) {
  int64_t s = (d.count() + 500) / 1000;
  if (s < 60) return std::to_string(s) + "s";
  if (s >= 3600) return std::to_string(s / 3600) + "h " + std::to_string(s % 3600 / 60) + "m";
  return std::to_string(s / 60) + "m " + std::to_string(s % 60) + "s";
}

}  // namespace qv::actions
