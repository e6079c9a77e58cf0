/*
 * Bounds a transcript message for sending and makes one-line summaries of tool inputs. Clip copies
 * the message and picks a limit by block type: plain strings go through clipText, tool inputs
 * through sanitizeInput, which walks the JSON while one InputBudget is spent across the whole
 * tree. summarize looks for a telling key in an input and hands its text to oneLine, which itself
 * cuts with clipText.
 */
#include "qv/chat/clip.h"

#include <algorithm>

#include "base/utf8_text.h"
#include "qv/chat/values.h"

namespace qv::chat {

namespace {

constexpr std::string_view kTruncated = "\xE2\x80\xA6 (truncated)";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

void clipField(std::string& text, Block& b, int64_t limit) {
  auto c = clipText(text, limit);
  text = std::move(c.text);
  b.Clipped = c.clipped;
  b.Size = c.size;
}

}  // namespace

Clipped clipText(std::string_view s, int64_t n) {
  // A character takes at least one byte, so a byte length within n settles the case without
  // counting.
  if (static_cast<int64_t>(s.size()) <= n) return {std::string(s), false, 0};
  int64_t count = base::utf8_count(s);
  if (count <= std::max<int64_t>(n, 0)) return {std::string(s), false, 0};
  // Reached only when s has characters: an empty s has already been returned unchanged, even for n
  // = -3.
  if (n <= 0) return {"", true, count};
  return {std::string(s.substr(0, base::utf8_prefix(s, n))), true, count};
}

Message Clip(const Message& m, int64_t toolLimit, int64_t textLimit) {
  Message out = m;
  for (auto& b : out.Blocks) {
    if (b.Type == "text" || b.Type == "reasoning") {
      clipField(b.Text, b, textLimit);
    } else if (b.Type == "command" || b.Type == "command_output") {
      clipField(b.Text, b, toolLimit);
    } else if (b.Type == "tool_result") {
      clipField(b.Output, b, toolLimit);
    } else if (b.Type == "tool_call" && !b.Input.is_null()) {
      // Each tool call gets a fresh budget. Only Clipped is set from it; Size stays as copied.
      InputBudget budget{toolLimit, 100, false};
      b.Input = sanitizeInput(b.Input, budget, 0);
      b.Clipped = budget.clipped;
    }
  }
  return out;
}

json sanitizeInput(const json& v, InputBudget& b, int depth) {
  // The hundredth value brings nodes to 0 and still passes; the next one gets -1 and becomes the
  // marker. With no characters left, even a number or a null is replaced.
  if (--b.nodes < 0 || b.chars <= 0) {
    b.clipped = true;
    return kTruncated;
  }
  if (v.is_null()) return nullptr;
  if (v.is_object()) {
    if (depth >= 5) {
      b.clipped = true;
      return kTruncated;
    }
    json out = json::object();
    auto keys = sortedKeys(v);
    for (size_t i = 0; i < keys.size(); ++i) {
      // With 10 characters, {"a":"12345678","b":"x","c":"y"} spends 1 + 8 + 1, so the value of b
      // becomes the marker and c ends the object here.
      if (i >= 20 || b.chars <= 0) {
        b.clipped = true;
        out[std::string(kEllipsis)] = "truncated";
        return out;
      }
      std::string k = clipText(keys[i], std::min<int64_t>(b.chars, 128)).text;
      // Two long keys can be cut to the same 128 characters; the index keeps the second from
      // overwriting the first. The suffix may take chars below zero, which the <= 0 checks cover.
      if (out.contains(k)) k += "~" + std::to_string(i);
      b.chars -= base::utf8_count(k);
      out[k] = sanitizeInput(v.at(keys[i]), b, depth + 1);
    }
    return out;
  }
  if (v.is_array()) {
    if (depth >= 5) {
      b.clipped = true;
      return kTruncated;
    }
    json out = json::array();
    size_t n = std::min<size_t>(v.size(), 20);
    for (size_t i = 0; i < n; ++i) out.push_back(sanitizeInput(v[i], b, depth + 1));
    if (v.size() > 20) {
      b.clipped = true;
      out.push_back(kTruncated);
    }
    return out;
  }
  if (v.is_string()) {
    // chars is above zero here because of the check on entry. The marker added after a cut is not
    // charged to the budget.
    auto c = clipText(v.get_ref<const std::string&>(), b.chars);
    b.chars -= base::utf8_count(c.text);
    if (c.clipped) {
      b.clipped = true;
      return c.text + std::string(kTruncated);
    }
    return c.text;
  }
  return v;
}

std::string summarize(const json& input) {
  static constexpr const char* kKeys[] = {"command",       "cmd",     "file_path", "path",
                                          "notebook_path", "pattern", "url",       "query",
                                          "description",   "plan",    "prompt",    "skill"};
  if (input.is_object()) {
    for (const char* key : kKeys) {
      const json& v = value_at(input, key);
      if (v.is_array()) {
        std::string joined;
        bool any = false;
        for (const auto& item : v) {
          if (!item.is_string()) continue;
          if (any) joined += ' ';
          joined += item.get_ref<const std::string&>();
          any = true;
        }
        // An array without strings, such as [1, 2], does not end the search; the next key is
        // tried.
        if (any) return oneLine(joined);
      } else if (v.is_string() && !base::is_blank(v.get_ref<const std::string&>())) {
        return oneLine(v.get_ref<const std::string&>());
      }
    }
    return "";
  }
  if (input.is_string()) {
    const auto& s = input.get_ref<const std::string&>();
    json parsed = parseObject(s);
    if (!parsed.is_discarded()) return summarize(parsed);
    return oneLine(s);
  }
  return "";
}

std::string oneLine(std::string_view s) {
  s = base::trim_space(s);
  auto lf = s.find('\n');
  std::string_view first = s.substr(0, lf);
  std::string_view rest = lf == std::string_view::npos ? std::string_view{} : s.substr(lf + 1);
  // The second trim drops the '\r' that a CRLF line end leaves on the first line.
  auto c = clipText(base::trim_space(first), 200);
  if (c.clipped || !base::is_blank(rest)) return c.text + std::string(kEllipsis);
  return c.text;
}

std::vector<std::string> sortedKeys(const json& object) {
  std::vector<std::string> keys;
  if (!object.is_object()) return keys;
  keys.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace qv::chat
