#include "qv/orch/text.h"

#include <vector>

#include "base/runes.h"

namespace qv::orch {

namespace rn = base::runes;

namespace {

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t nl = s.find('\n', start);
    out.push_back(
        s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

// The watcher's listing joins option values with "|^|": no value may hold it.
constexpr std::string_view kJoin = "|^|", kSpaced = "| ^ |";

}  // namespace

std::string Name(std::string_view text) {
  std::string s(rn::trim(text));
  std::string out;
  bool run = false;
  for (unsigned char c : s) {
    char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '-') {
      out += l;
      run = false;
    } else if (!run) {
      out += '-';
      run = true;
    }
  }
  auto trimDash = [](std::string& t) {
    size_t a = t.find_first_not_of('-');
    if (a == std::string::npos) {
      t.clear();
      return;
    }
    t = t.substr(a, t.find_last_not_of('-') - a + 1);
  };
  trimDash(out);
  if (out.size() >= 25) {
    out.resize(24);
    trimDash(out);
  }
  return out;
}

std::string FirstLine(std::string_view text) {
  for (std::string_view line : lines(text)) {
    line = rn::trim(line);
    while (line.starts_with('#')) line.remove_prefix(1);
    line = rn::trim(line);
    if (!line.empty()) return cut(line, 80);
  }
  return {};
}

std::string quoteName(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string cut(std::string_view text, size_t n) {
  if (n == 0) return {};
  if (rn::count(text) <= n) return std::string(text);
  std::string head(rn::trim(rn::prefix(text, n - 1)));
  return head + "…";
}

std::string oneLine(std::string_view text) {
  std::string out;
  bool pending = false;
  while (!text.empty()) {
    rn::Rune r = rn::decode(text);
    std::string_view ch = text.substr(0, r.len);
    text.remove_prefix(r.len);
    if (rn::is_space(r.cp)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out += ch;
  }
  return out;
}

std::string clip(std::string_view text, size_t n) {
  // Agents' text: nothing in it may move a terminal's cursor later.
  return cut(oneLine(rn::printable(oneLine(text))), n);
}

std::string CleanAbout(std::string_view text) {
  std::string s = oneLine(rn::printable(oneLine(text)));
  replaceAll(s, kJoin, kSpaced);
  return cut(s, 120);
}

std::string CleanBrief(std::string_view text) {
  std::string s(text);
  replaceAll(s, "\\n", "\n");
  std::string joined;
  int kept = 0;
  for (std::string_view line : lines(s)) {
    std::string l = oneLine(rn::printable(oneLine(line)));
    if (l.empty()) continue;
    if (kept == 5) break;
    if (kept++) joined += '\n';
    joined += l;
  }
  replaceAll(joined, kJoin, kSpaced);
  joined = cut(joined, 600);
  replaceAll(joined, "\n", "\\n");
  return joined;
}

}  // namespace qv::orch
