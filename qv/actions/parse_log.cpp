// Failed-steps logs as gh prints them: "job<TAB>step<TAB>text" lines.
#include <re2/re2.h>

#include "base/runes.h"
#include "qv/actions/actions.h"

namespace qv::actions {

namespace {

constexpr size_t kMostBytes = 1000;

std::string withoutCRLF(std::string_view log) {
  std::string text;
  text.reserve(log.size());
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i] == '\r' && i + 1 < log.size() && log[i + 1] == '\n') continue;
    text.push_back(log[i]);
  }
  return text;
}

std::string cleanText(std::string t) {
  static const RE2 stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d+)?Z ?)");
  static const RE2 escape(R"(\x1b\[[0-9;?]*[ -/]*[@-~])");
  if (t.starts_with("\xEF\xBB\xBF")) t.erase(0, 3);
  RE2::Replace(&t, stamp, "");
  RE2::GlobalReplace(&t, escape, "");
  std::erase(t, '\r');
  if (t.size() > kMostBytes) {
    std::string head = t.substr(0, kMostBytes);
    // Drop every byte of a sequence that is not whole, the cut one included.
    std::string kept;
    for (size_t i = 0; i < head.size();) {
      auto r = base::runes::decode(std::string_view(head).substr(i));
      if (r.valid) kept.append(head, i, r.len);
      i += r.len;
    }
    t = kept + "…";
  }
  return t;
}

}  // namespace

std::vector<LogLine> ParseLog(std::string_view log, size_t most, bool* cut) {
  if (cut) *cut = false;
  std::string text = withoutCRLF(log);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::vector<std::string> lines;
  size_t i = 0;
  while (true) {
    size_t nl = text.find('\n', i);
    lines.push_back(text.substr(i, nl == std::string::npos ? nl : nl - i));
    if (nl == std::string::npos) break;
    i = nl + 1;
  }
  if (lines.size() == 1 && lines[0].empty()) return {};
  if (lines.size() > most) {
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(most));
    if (cut) *cut = true;
  }
  std::vector<LogLine> out;
  out.reserve(lines.size());
  for (auto& line : lines) {
    size_t t1 = line.find('\t');
    size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    LogLine l;
    if (t2 != std::string::npos) {
      l.Job = line.substr(0, t1);
      l.Step = line.substr(t1 + 1, t2 - t1 - 1);
      l.Text = cleanText(line.substr(t2 + 1));
    } else {
      l.Text = cleanText(line);
    }
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace qv::actions
