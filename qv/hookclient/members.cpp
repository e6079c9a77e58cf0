// A validating scan with the grammar of nlohmann's lexer and parser: the
// same white space, escapes, UTF-8 ranges, numbers (an overflowing one is
// refused), a byte order mark at the start and a NUL byte as the end. Kept
// values are built as nlohmann builds them: the same text for an escape,
// the same integer or double for a number, the last of a repeated member.
#include "qv/hookclient/members.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace qv::hookclient {

namespace {

// The bytes that stand for themselves in a string.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

class Scan {
 public:
  Scan(std::string_view s, Taker take) : s_(s), take_(take) {}

  Members::Verdict Top(json& out) {
    // nlohmann skips a byte order mark at the very start.
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    space();
    if (!at('{')) return Members::NotAnObject;
    if (!object(1, {}, out)) return Members::Invalid;
    space();
    // nlohmann's lexer takes a NUL byte between tokens for the end.
    return i_ == s_.size() || s_[i_] == '\0' ? Members::Read : Members::Invalid;
  }

 private:
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }

  void space() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++i_;
    }
  }

  // The key of a member and its colon.
  bool key(std::string& k) {
    k.clear();
    if (!at('"') || !string(&k)) return false;
    space();
    if (!at(':')) return false;
    ++i_;
    space();
    return true;
  }

  // After a member or element: true with more to come, false at the close
  // (done) or on a fault (ok false).
  bool next(char close, bool& ok) {
    space();
    if (at(',')) {
      ++i_;
      space();
      return true;
    }
    ok = at(close);
    ++i_;
    return false;
  }

  // An object at i_ whose members are taken into out by the rule.
  bool object(int depth, std::string_view parent, json& out) {
    if (depth > kDeepest) return false;
    ++i_;
    space();
    if (at('}')) {
      ++i_;
      return true;
    }
    std::string k;
    bool ok = false;
    do {
      if (!key(k)) return false;
      Take t = take_(parent, k);
      if (t == Take::Some && at('{')) {
        json some = json::object();
        if (!object(depth + 1, k, some)) return false;
        out[k] = std::move(some);
      } else if (t == Take::Whole) {
        if (!value(depth, &out[k])) return false;
      } else {
        if (!value(depth, nullptr)) return false;
        if (t == Take::Some) out[k] = nullptr;
      }
    } while (next('}', ok));
    return ok;
  }

  // Any value at i_, built into `into` unless that is null; depth is its
  // container's.
  bool value(int depth, json* into) {
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '"': {
        if (!into) return string(nullptr);
        std::string text;
        if (!string(&text)) return false;
        *into = std::move(text);
        return true;
      }
      case '{':
      case '[':
        return container(depth + 1, into);
      case 't':
        return literal("true", into, true);
      case 'f':
        return literal("false", into, false);
      case 'n':
        return literal("null", into, nullptr);
      default:
        return number(into);
    }
  }

  bool container(int depth, json* into) {
    if (depth > kDeepest) return false;
    const bool object = s_[i_] == '{';
    if (into) *into = object ? json::object() : json::array();
    ++i_;
    space();
    if (at(object ? '}' : ']')) {
      ++i_;
      return true;
    }
    std::string k;
    bool ok = false;
    do {
      if (object && !key(k)) return false;
      json* element = nullptr;
      if (into && object) element = &(*into)[k];
      if (into && !object) element = &into->emplace_back();
      if (!value(depth, element)) return false;
    } while (next(object ? '}' : ']', ok));
    return ok;
  }

  bool literal(std::string_view word, json* into, json v) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    if (into) *into = std::move(v);
    return true;
  }

  bool digit() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }

  bool number(json* into) {
    const size_t b = i_;
    if (at('-')) ++i_;
    if (at('0')) {
      ++i_;
    } else if (digit()) {
      while (digit()) ++i_;
    } else {
      return false;
    }
    bool real = false;
    if (at('.')) {
      ++i_;
      real = true;
      if (!digit()) return false;
      while (digit()) ++i_;
    }
    if (at('e') || at('E')) {
      ++i_;
      real = true;
      if (at('+') || at('-')) ++i_;
      if (!digit()) return false;
      while (digit()) ++i_;
    }
    // Up to 18 digits always fit: added up here, without the C library's
    // reader (a first call into it costs a hook a symbol's binding).
    if (const bool minus = s_[b] == '-'; !real && i_ - b - minus <= 18) {
      if (into) {
        int64_t v = 0;
        for (size_t k = b + minus; k < i_; ++k) v = v * 10 + (s_[k] - '0');
        if (minus)
          *into = -v;
        else
          *into = static_cast<uint64_t>(v);
      }
      return true;
    }
    // As nlohmann reads it: an integer that fits 64 bits is one (signed
    // when it has a sign), any other number a double, refused when infinite.
    const std::string n(s_.substr(b, i_ - b));
    if (!real) {
      errno = 0;
      if (n[0] == '-') {
        long long v = std::strtoll(n.c_str(), nullptr, 10);
        if (errno == 0) {
          if (into) *into = static_cast<int64_t>(v);
          return true;
        }
      } else {
        unsigned long long v = std::strtoull(n.c_str(), nullptr, 10);
        if (errno == 0) {
          if (into) *into = static_cast<uint64_t>(v);
          return true;
        }
      }
    }
    double d = std::strtod(n.c_str(), nullptr);
    if (!std::isfinite(d)) return false;
    if (into) *into = d;
    return true;
  }

  bool hex4(unsigned& cp) {
    if (s_.size() - i_ < 4) return false;
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      unsigned d = c >= '0' && c <= '9'   ? unsigned(c - '0')
                   : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                   : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                          : 16;
      if (d == 16) return false;
      cp = cp * 16 + d;
    }
    return true;
  }

  static void put(unsigned cp, std::string& out) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // A backslash at i_ and what it escapes, added to out when there is one;
  // a surrogate must come in a pair.
  bool escape(std::string* out) {
    if (s_.size() - i_ < 2) return false;
    char e = s_[i_ + 1];
    i_ += 2;
    char plain = 0;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        plain = e;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        return false;
    }
    if (e != 'u') {
      if (out) *out += plain;
      return true;
    }
    unsigned cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (!s_.substr(i_).starts_with("\\u")) return false;
      i_ += 2;
      unsigned low = 0;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) put(cp, *out);
    return true;
  }

  bool follows(size_t k, unsigned lo, unsigned hi) const {
    if (i_ + k >= s_.size()) return false;
    auto c = static_cast<unsigned char>(s_[i_ + k]);
    return c >= lo && c <= hi;
  }

  // A well-formed UTF-8 sequence at i_, in the ranges nlohmann takes.
  bool utf8() {
    auto c = static_cast<unsigned char>(s_[i_]);
    size_t n = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      n = follows(1, 0x80, 0xBF) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      n = follows(1, lo, hi) && follows(2, 0x80, 0xBF) ? 3 : 0;
    } else if (c >= 0xF0 && c <= 0xF4) {
      unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      n = follows(1, lo, hi) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
    }
    i_ += n;
    return n != 0;
  }

  // A string at i_ (its opening quote), its text added to out when there is
  // one. A tool's output can be most of a large event: the bytes that stand
  // for themselves are passed in a tight loop.
  bool string(std::string* out) {
    const char* const begin = s_.data();
    const char* const end = begin + s_.size();
    const char* p = begin + i_ + 1;
    const char* run = p;
    for (;;) {
      while (p != end && kPlain[static_cast<unsigned char>(*p)]) ++p;
      if (p == end) return false;
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\') {
        if (out) out->append(run, p);
        i_ = static_cast<size_t>(p - begin);
        if (c == '"') {
          ++i_;
          return true;
        }
        if (!escape(out)) return false;
        run = p = begin + i_;
      } else if (c < 0x20) {
        return false;
      } else {
        i_ = static_cast<size_t>(p - begin);
        if (!utf8()) return false;
        p = begin + i_;
      }
    }
  }

  std::string_view s_;
  Taker take_;
  size_t i_ = 0;
};

}  // namespace

// ASCII text escaped as nlohmann escapes it: the short escapes where JSON
// has them, \u00XX for other control bytes; anything else is nlohmann's.
void WriteText(const std::string& s, std::string& out) {
  const size_t start = out.size();
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (kPlain[c]) continue;
    if (c >= 0x80) {
      // Not ASCII: nlohmann's writer, which checks the UTF-8, writes it whole.
      out.resize(start);
      out += json(s).dump(-1, ' ', false, json::error_handler_t::replace);
      return;
    }
    out.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
  }
  out.append(s, run);
  out += '"';
}

void WriteCompact(const json& v, std::string& out) {
  if (v.is_object()) {
    out += '{';
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it != v.begin()) out += ',';
      WriteText(it.key(), out);
      out += ':';
      WriteCompact(it.value(), out);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      WriteCompact(v[i], out);
    }
    out += ']';
  } else if (v.is_string()) {
    WriteText(v.get_ref<const std::string&>(), out);
  } else {
    out += v.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

Members ReadMembers(std::string_view text, Taker take) {
  Members m;
  m.object = json::object();
  // Room for the members an event's reduction takes (some ten), made once.
  m.object.get_ref<json::object_t&>().reserve(16);
  m.verdict = Scan(text, take).Top(m.object);
  if (m.verdict != Members::Read) m.object = json();
  return m;
}

}  // namespace qv::hookclient
