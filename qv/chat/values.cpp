/*
 * Reads transcript JSON leniently. parseObject turns one line into an object, repairing broken
 * text where it can, and the converters reduce values to 64-bit numbers or plain text, with
 * unusable types giving 0 and overflow giving the nearest limit. The depth check made before
 * parsing also bounds the later recursion in sortedCopy. reportTurn stands apart and filters
 * repeated turns.
 */
#include "qv/chat/values.h"

#include <cmath>
#include <limits>

#include "base/clock.h"
#include "base/json_html.h"
#include "base/utf8_text.h"

namespace qv::chat {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

int64_t clampDouble(double x) {
  if (std::isnan(x)) return 0;
  // As a double this bound rounds up to 2^63, the first value that does not fit, hence >=. Casting
  // an out-of-range double is undefined.
  if (x >= 9.223372036854775807e18) return kMax;
  if (x <= -9.223372036854775808e18) return kMin;
  return static_cast<int64_t>(x);  // truncates toward zero
}

// Overflow saturates, but the scan goes on, so a later non-digit still gives nullopt.
std::optional<int64_t> parseInt(std::string_view s) {
  size_t i = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  uint64_t v = 0;
  bool over = false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    if (v > (std::numeric_limits<uint64_t>::max() - 9) / 10) over = true;
    if (!over) v = v * 10 + static_cast<uint64_t>(s[i] - '0');
  }
  if (neg) {
    if (over || v > static_cast<uint64_t>(kMax) + 1) return kMin;
    // The magnitude of kMin is kMax + 1, which int64_t cannot hold, so it is not negated.
    return v == static_cast<uint64_t>(kMax) + 1 ? kMin : -static_cast<int64_t>(v);
  }
  if (over || v > static_cast<uint64_t>(kMax)) return kMax;
  return static_cast<int64_t>(v);
}

// Copying, encoding and freeing JSON values recurse, so a line nested deeper
// than any transcript needs is not read at all.
constexpr int kMaxDepth = 512;

// Brackets inside strings do not count. Depth 512 passes and the 513th open bracket is refused.
bool tooDeep(std::string_view s) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

int hex4(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Replaces \u escapes of unpaired surrogates with \ufffd; true when any was.
bool fixSurrogates(std::string& s) {
  bool changed = false;
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '\\') continue;
    if (s[i + 1] != 'u') {
      ++i;  // an escaped character, perhaps a backslash
      continue;
    }
    int v = hex4(s, i + 2);
    // Also catches the -1 of a malformed escape, which is left for the parser to reject.
    if (v < 0xD800 || v > 0xDFFF) {
      i += 1;
      continue;
    }
    if (v <= 0xDBFF && i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
      int low = hex4(s, i + 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // A valid pair is 12 characters; the loop's own step adds the last.
        i += 11;
        continue;
      }
    }
    s.replace(i + 2, 4, "fffd");
    changed = true;
    i += 5;
  }
  return changed;
}

}  // namespace

// Numbers below 1e11 are taken as seconds and scaled to milliseconds: 1700000000 becomes
// 1700000000000, while 1700000000000 stays. Strings are parsed as dates, and anything unreadable
// gives 0.
int64_t timestamp(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    int64_t x = v.get<int64_t>();
    // Only the negative side can overflow here, as positives are below 1e11.
    if (x < 100'000'000'000) return x < kMin / 1000 ? kMin : x * 1000;
    return x;
  }
  if (v.is_number_unsigned()) {
    uint64_t x = v.get<uint64_t>();
    if (x < 100'000'000'000) return static_cast<int64_t>(x) * 1000;
    return x > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(x);
  }
  if (v.is_number_float()) {
    double x = v.get<double>();
    return clampDouble(x < 1e11 ? x * 1000 : x);
  }
  if (v.is_string()) return base::parse_rfc3339(v.get_ref<const std::string&>()).value_or(0);
  return 0;
}

int64_t num(const json& v) {
  // Comes first because is_number_integer is true for unsigned values too.
  if (v.is_number_unsigned()) {
    uint64_t x = v.get<uint64_t>();
    return x > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(x);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) return clampDouble(v.get<double>());
  if (v.is_string()) return parseInt(v.get_ref<const std::string&>()).value_or(0);
  return 0;
}

// nlohmann::json keeps object keys sorted, so copying into it is what orders them, at each level.
nlohmann::json sortedCopy(const json& v) {
  switch (v.type()) {
    case json::value_t::object: {
      nlohmann::json o = nlohmann::json::object();
      for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = sortedCopy(it.value());
      return o;
    }
    case json::value_t::array: {
      nlohmann::json a = nlohmann::json::array();
      for (const auto& item : v) a.push_back(sortedCopy(item));
      return a;
    }
    case json::value_t::string:
      return v.get_ref<const std::string&>();
    case json::value_t::boolean:
      return v.get<bool>();
    case json::value_t::number_integer:
      return v.get<int64_t>();
    case json::value_t::number_unsigned:
      return v.get<uint64_t>();
    case json::value_t::number_float:
      return v.get<double>();
    default:
      return nullptr;
  }
}

// Equal members in any order give the same text. Broken UTF-8 becomes U+FFFD, where dump would
// otherwise throw.
std::string encodeSorted(const json& v) {
  return base::json_html_escape(
      sortedCopy(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Array items without text are skipped and the rest joined by newlines, so ["a", {"text": "b"}, 3]
// gives a and b on two lines. Other values with no text of their own come out as JSON.
std::string resultOutput(const json& v) {
  auto textOf = [](const json& o) -> const std::string* {
    for (const char* k : {"text", "content"}) {
      const auto& f = value_at(o, k);
      if (f.is_string() && !f.get_ref<const std::string&>().empty())
        return &f.get_ref<const std::string&>();
    }
    return nullptr;
  };
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_array()) {
    std::string out;
    bool first = true;
    for (const auto& item : v) {
      const std::string* t = nullptr;
      if (item.is_string()) {
        t = &item.get_ref<const std::string&>();
      } else if (item.is_object()) {
        t = textOf(item);
      }
      if (!t) continue;
      // A flag and not out.empty(), since an empty first string still takes its newline.
      if (!first) out += '\n';
      out += *t;
      first = false;
    }
    return out;
  }
  if (v.is_object()) {
    if (const auto* t = textOf(v)) return *t;
  }
  return encodeSorted(v);
}

// Returns a discarded value for a line that is too deep, beyond repair or not an object.
json parseObject(std::string_view line) {
  if (tooDeep(line)) return json(json::value_t::discarded);
  json j = json::parse(line.begin(), line.end(), nullptr, false);
  if (j.is_discarded()) {
    // Texts cut in the middle of a character (broken UTF-8, or half of a
    // UTF-16 surrogate pair written as an escape) are read with U+FFFD in
    // its place rather than losing the whole line.
    std::string fixed = base::utf8_is_valid(line) ? std::string(line) : base::utf8_valid(line);
    bool surrogates = fixSurrogates(fixed);
    if (surrogates || fixed != line) j = json::parse(fixed, nullptr, false);
  }
  if (!j.is_discarded() && !j.is_object()) return json(json::value_t::discarded);
  return j;
}

// A repeat of the last ID and State is dropped unless it brings the first duration: after 0, 1200
// is reported, but 1500 after that is not, and last stays at 1200.
std::optional<Turn> reportTurn(Turn& last, Turn t) {
  if (last.ID == t.ID && last.State == t.State && (t.DurationMs == 0 || last.DurationMs != 0))
    return std::nullopt;
  last = t;
  return t;
}

}  // namespace qv::chat
