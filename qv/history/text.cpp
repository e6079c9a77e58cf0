// Reading texts out of transcripts: titles, prompts, harness turns, ids.
#include <algorithm>
#include <array>
#include <span>

#include "base/fs.h"
#include "base/utf8_text.h"
#include "qv/chat/harness_marks.h"
#include "qv/history/history.h"

namespace qv::history {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Codex's marks of the turns it writes in the user's place, beside Claude's.
constexpr std::array<std::string_view, 6> kCodexHarnessTags = {
    "environment_context", "user_instructions",  "instructions",
    "turn_aborted",        "user_shell_command", "subagent_notification",
};
constexpr std::array<std::string_view, 1> kCodexHarnessPrefixes = {"# agents.md instructions"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool isAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool validID(std::string_view id) {
  if (id.size() < 8 || id.size() > 64 || !isAlnum(id[0])) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return isAlnum(c) || c == '-'; });
}

std::string encodeProject(std::string_view folder) {
  std::string f(folder);
  std::replace(f.begin(), f.end(), '\\', '/');
  if (f.size() >= 2)
    while (!f.empty() && f.back() == '/') f.pop_back();
  std::string out;
  for (size_t i = 0; i < f.size();) {
    size_t n = base::utf8_char_len(f, i);
    if (n == 0) n = 1;
    out += n == 1 && isAlnum(f[i]) ? f[i] : '-';
    i += n;
  }
  return out;
}

std::string titleLine(std::string_view text) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    std::string t;
    bool space = false;
    for (char c : line) {
      if (isSpace(c)) {
        space = true;
        continue;
      }
      if (space && !t.empty()) t += ' ';
      space = false;
      t += c;
    }
    if (t.empty()) continue;
    if (base::utf8_count(t) <= 120) return t;
    std::string cut(base::trim_space(std::string_view(t).substr(0, base::utf8_prefix(t, 119))));
    return cut + "\xe2\x80\xa6";
  }
  return {};
}

bool harnessTurn(std::string_view text) {
  for (;;) {
    if (!text.empty() && (text[0] == ' ' || text[0] == '\t' || text[0] == '\r' || text[0] == '\n'))
      text.remove_prefix(1);
    else if (text.starts_with("\xef\xbb\xbf"))
      text.remove_prefix(3);
    else
      break;
  }
  std::string head = base::ascii_lower(text.substr(0, 256));
  if (head.size() > 1 && head[0] == '<' && head[1] >= 'a' && head[1] <= 'z') {
    size_t e = 1;
    while (e < head.size() &&
           ((head[e] >= 'a' && head[e] <= 'z') || (head[e] >= '0' && head[e] <= '9') ||
            head[e] == '_' || head[e] == '-'))
      ++e;
    bool closes = e == head.size() || head[e] == '>' || isSpace(head[e]);
    std::string_view name = std::string_view(head).substr(1, e - 1);
    if (closes && (name.find('_') != std::string_view::npos ||
                   listed(chat::kClaudeHarnessTags, name) || listed(kCodexHarnessTags, name)))
      return true;
  }
  for (auto list : {std::span<const std::string_view>(chat::kClaudeHarnessPrefixes),
                    std::span<const std::string_view>(kCodexHarnessPrefixes)})
    for (auto p : list)
      if (head.starts_with(p)) return true;
  return false;
}

std::string contentText(const nlohmann::json& raw) {
  if (raw.is_string()) return raw.get<std::string>();
  if (!raw.is_array()) return {};
  std::string out;
  bool first = true;
  for (const auto& part : raw) {
    if (!part.is_object()) continue;
    std::string type = part.value("type", nlohmann::json()).is_string() ? part["type"] : "";
    if (!(type.empty() || type == "text" || type == "input_text" || type == "output_text"))
      continue;
    auto t = part.find("text");
    if (t == part.end() || !t->is_string()) continue;
    const std::string& s = t->get_ref<const std::string&>();
    if (base::is_blank(s)) continue;
    if (!first) out += '\n';
    out += s;
    first = false;
  }
  return out;
}

std::string messageText(const nlohmann::json& raw) {
  if (!raw.is_object()) return {};
  auto c = raw.find("content");
  return c == raw.end() ? std::string() : contentText(*c);
}

bool codexOwn(const nlohmann::json& payload) {
  if (!payload.is_object()) return false;
  if (auto t = payload.find("thread_source"); t != payload.end() && t->is_string())
    if (*t == "internal" || *t == "subagent") return true;
  auto s = payload.find("source");
  if (s == payload.end()) return false;
  if (s->is_string()) return *s == "subagent" || *s == "internal";
  if (s->is_object()) return s->contains("subagent") || s->contains("internal");
  return false;
}

bool sameDir(std::string_view a, std::string_view b) {
  return base::clean_path(a) == base::clean_path(b);
}

}  // namespace qv::history
