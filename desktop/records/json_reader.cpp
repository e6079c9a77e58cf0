#include "desktop/records/json_reader.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "base/encoding.h"
#include "base/runes.h"
#include "base/utf8_text.h"

namespace desktop::records {

namespace {

bool is_ws(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// The code point that begins at s[i] and its length; 0xFFFD and 1 for a
// byte that begins no valid sequence.
uint32_t decode_at(std::string_view s, size_t i, size_t* len) {
  size_t n = base::utf8_char_len(s, i);
  *len = n;
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  if (n == 1) return b(0) < 0x80 ? b(0) : 0xFFFD;
  if (n == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (n == 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

}  // namespace

std::string float_text(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view t(buf, static_cast<size_t>(r.ptr - buf));
  std::string out;
  if (t.front() == '-') {
    out += '-';
    t.remove_prefix(1);
  }
  size_t e = t.find('e');
  std::string digits(1, t[0]);
  if (t.size() > 1 && t[1] == '.') digits += t.substr(2, e - 2);
  int exp = 0;
  std::string_view et = t.substr(e + 1);
  if (!et.empty() && et.front() == '+') et.remove_prefix(1);
  std::from_chars(et.data(), et.data() + et.size(), exp);
  if (digits == "0") return out + "0.0";
  // The value is 0.<digits> times ten to the power `point`.
  long point = exp + 1;
  long len = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= len) {
    out += digits;
    out.append(static_cast<size_t>(point - len), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

std::string describe(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::Signed:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::Float:
      break;
  }
  return "floating point `" + float_text(n.f) + "`";
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    uint32_t cp = decode_at(s, i, &len);
    switch (cp) {
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
          char hex[16];
          auto r = std::to_chars(hex, hex + sizeof hex, cp, 16);
          out += "\\u{";
          out.append(hex, r.ptr);
          out += '}';
        } else {
          base::runes::append(out, cp);
        }
    }
    i += len;
  }
  return out + "\"";
}

int JsonReader::skip_ws() {
  while (pos_ < s_.size() && is_ws(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  return peek();
}

bool JsonReader::fail_at(size_t index, std::string message) {
  if (failed_) return false;
  failed_ = true;
  placed_ = true;
  error_index_ = index;
  message_ = std::move(message);
  return false;
}

bool JsonReader::fail_peek(std::string message) {
  return fail_at(std::min(pos_ + 1, s_.size()), std::move(message));
}

bool JsonReader::fail_here(std::string message) {
  return fail_at(pos_, std::move(message));
}

bool JsonReader::fail_later(std::string message) {
  if (failed_) return false;
  failed_ = true;
  placed_ = false;
  message_ = std::move(message);
  return false;
}

void JsonReader::settle_position() {
  if (failed_ && !placed_) {
    placed_ = true;
    error_index_ = pos_;
  }
}

std::string JsonReader::error_text() const {
  size_t i = placed_ ? error_index_ : pos_;
  size_t line_start = 0;
  size_t line = 1;
  for (size_t k = 0; k < i; ++k) {
    if (s_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return message_ + " at line " + std::to_string(line) + " column " +
         std::to_string(i - line_start);
}

bool JsonReader::ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= s_.size()) return fail_here("EOF while parsing a value");
    char c = s_[pos_++];
    if (c != expected) return fail_here("expected ident");
  }
  return true;
}

bool JsonReader::hex4(uint16_t& out) {
  if (pos_ + 4 > s_.size()) {
    pos_ = s_.size();
    return fail_here("EOF while parsing a string");
  }
  uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    int v = base::hex_value(s_[pos_++]);
    if (v < 0) return fail_here("invalid escape");
    n = static_cast<uint16_t>((n << 4) | v);
  }
  out = n;
  return true;
}

bool JsonReader::escape(std::string& out) {
  if (pos_ >= s_.size()) return fail_here("EOF while parsing a string");
  char c = s_[pos_++];
  if (auto plain = base::runes::unescape(c, "/bfnrt")) {
    out += *plain;
    return true;
  }
  if (c != 'u') return fail_here("invalid escape");
  uint16_t n1 = 0;
  if (!hex4(n1)) return false;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    base::runes::append(out, n1);
    return true;
  }
  // A leading surrogate: its trailing half must follow as another escape.
  if (pos_ >= s_.size()) return fail_here("EOF while parsing a string");
  if (s_[pos_++] != '\\') return fail_here("unexpected end of hex escape");
  if (pos_ >= s_.size()) return fail_here("EOF while parsing a string");
  if (s_[pos_++] != 'u') return fail_here("unexpected end of hex escape");
  uint16_t n2 = 0;
  if (!hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  base::runes::append(out, 0x10000 + ((static_cast<uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)));
  return true;
}

bool JsonReader::string_view(std::string& scratch, std::string_view& out) {
  size_t start = pos_;
  bool copied = false;
  for (;;) {
    while (pos_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ >= s_.size()) return fail_here("EOF while parsing a string");
    char c = s_[pos_];
    if (c == '"') {
      if (copied) {
        scratch.append(s_.data() + start, pos_ - start);
        out = scratch;
      } else {
        out = s_.substr(start, pos_ - start);
      }
      ++pos_;
      if (!base::utf8_is_valid(out)) return fail_here("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      if (!copied) {
        scratch.clear();
        copied = true;
      }
      scratch.append(s_.data() + start, pos_ - start);
      ++pos_;
      if (!escape(scratch)) return false;
      start = pos_;
      continue;
    }
    ++pos_;
    return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

bool JsonReader::string(std::string& out) {
  std::string scratch;
  std::string_view v;
  if (!string_view(scratch, v)) return false;
  if (v.data() == scratch.data()) {
    out = std::move(scratch);
  } else {
    out.assign(v);
  }
  return true;
}

bool JsonReader::digits_after_point() {
  ++pos_;  // the point
  bool any = false;
  while (is_digit(peek())) {
    ++pos_;
    any = true;
  }
  if (!any)
    return peek() < 0 ? fail_peek("EOF while parsing a value") : fail_peek("invalid number");
  return true;
}

bool JsonReader::exponent() {
  ++pos_;  // the e
  if (peek() == '+' || peek() == '-') ++pos_;
  if (pos_ >= s_.size()) return fail_here("EOF while parsing a value");
  if (!is_digit(static_cast<unsigned char>(s_[pos_++]))) return fail_here("invalid number");
  while (is_digit(peek())) ++pos_;
  return true;
}

bool JsonReader::float_number(size_t start, Number& out) {
  if (peek() == '.' && !digits_after_point()) return false;
  if ((peek() == 'e' || peek() == 'E') && !exponent()) return false;
  std::string_view text = s_.substr(start, pos_ - start);
  double f = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), f);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large is an error; too small is zero. Where the first significant
    // digit stands tells them apart.
    std::string_view m = text;
    bool negative = !m.empty() && m.front() == '-';
    if (negative) m.remove_prefix(1);
    size_t e = m.find_first_of("eE");
    std::string_view mantissa = m.substr(0, e);
    long exp = 0;
    if (e != std::string_view::npos) {
      std::string_view et = m.substr(e + 1);
      bool neg = !et.empty() && et.front() == '-';
      if (!et.empty() && (et.front() == '-' || et.front() == '+')) et.remove_prefix(1);
      // Beyond this the answer is the same either way.
      if (et.size() > 9)
        exp = 1000000000;
      else
        std::from_chars(et.data(), et.data() + et.size(), exp);
      if (neg) exp = -exp;
    }
    size_t point = mantissa.find('.');
    size_t int_len = point == std::string_view::npos ? mantissa.size() : point;
    size_t first = mantissa.find_first_of("123456789");
    long magnitude = 0;
    if (first != std::string_view::npos) {
      magnitude = first < int_len ? static_cast<long>(int_len - first) - 1
                                  : -static_cast<long>(first - int_len);
    }
    if (first != std::string_view::npos && magnitude + exp > 0)
      return fail_here("number out of range");
    f = negative ? -0.0 : 0.0;
  }
  out.kind = Number::Kind::Float;
  out.f = f;
  return true;
}

bool JsonReader::number(bool positive, Number& out) {
  size_t start = positive ? pos_ : pos_ - 1;
  if (pos_ >= s_.size()) return fail_here("EOF while parsing a value");
  char c = s_[pos_++];
  uint64_t significand = 0;
  if (c == '0') {
    if (is_digit(peek())) return fail_peek("invalid number");
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<uint64_t>(c - '0');
    while (is_digit(peek())) {
      uint64_t digit = static_cast<uint64_t>(peek() - '0');
      if (significand > (UINT64_MAX - digit) / 10) {
        // Too long for 64 bits: the rest is read as a float.
        while (is_digit(peek())) ++pos_;
        return float_number(start, out);
      }
      significand = significand * 10 + digit;
      ++pos_;
    }
  } else {
    return fail_here("invalid number");
  }
  if (peek() == '.' || peek() == 'e' || peek() == 'E') return float_number(start, out);
  if (positive) {
    out.kind = Number::Kind::Unsigned;
    out.u = significand;
  } else if (significand == 0 || significand > (uint64_t{1} << 63)) {
    out.kind = Number::Kind::Float;
    out.f = -static_cast<double>(significand);
  } else {
    out.kind = Number::Kind::Signed;
    out.i = static_cast<int64_t>(0 - significand);
  }
  return true;
}

bool JsonReader::invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case 'n':
      ++pos_;
      if (!ident("ull")) return false;
      found = "null";
      break;
    case 't':
      ++pos_;
      if (!ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (!ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      ++pos_;
      std::string text;
      if (!string(text)) return false;
      found = "string " + records::quoted(text);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      int c = peek();
      if (c == '-' || is_digit(c)) {
        bool positive = c != '-';
        if (!positive) ++pos_;
        Number n;
        if (!number(positive, n)) return false;
        found = describe(n);
        break;
      }
      return fail_peek("expected value");
    }
  }
  return fail_here("invalid type: " + found + ", expected " + std::string(expected));
}

bool JsonReader::skip_string() {
  for (;;) {
    while (pos_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ >= s_.size()) return fail_here("EOF while parsing a string");
    char c = s_[pos_++];
    if (c == '"') return true;
    if (c != '\\')
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    if (pos_ >= s_.size()) return fail_here("EOF while parsing a string");
    const char e = s_[pos_++];
    if (base::runes::unescape(e, "/bfnrt")) continue;
    if (e != 'u') return fail_here("invalid escape");
    uint16_t ignored;
    if (!hex4(ignored)) return false;
  }
}

bool JsonReader::skip_number() {
  if (pos_ >= s_.size()) return fail_here("invalid number");
  char c = s_[pos_++];
  if (c == '0') {
    if (is_digit(peek())) return fail_peek("invalid number");
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) ++pos_;
  } else {
    return fail_here("invalid number");
  }
  if (peek() == '.' && !digits_after_point()) return false;
  if ((peek() == 'e' || peek() == 'E') && !exponent()) return false;
  return true;
}

bool JsonReader::skip_value() {
  // The open arrays and objects, innermost last: the only state kept, so a
  // value nested any depth is walked without recursion.
  std::vector<char> open;
  for (;;) {
    int c = skip_ws();
    if (c < 0) return fail_peek("EOF while parsing a value");
    bool scalar = true;
    switch (c) {
      case 'n':
        ++pos_;
        if (!ident("ull")) return false;
        break;
      case 't':
        ++pos_;
        if (!ident("rue")) return false;
        break;
      case 'f':
        ++pos_;
        if (!ident("alse")) return false;
        break;
      case '-':
        ++pos_;
        if (!skip_number()) return false;
        break;
      case '"':
        ++pos_;
        if (!skip_string()) return false;
        break;
      case '[':
      case '{':
        ++pos_;
        scalar = false;
        break;
      default:
        if (is_digit(c)) {
          if (!skip_number()) return false;
          break;
        }
        return fail_peek("expected value");
    }
    char frame;
    bool accept_comma;
    if (!scalar) {
      frame = static_cast<char>(c);
      accept_comma = false;
    } else {
      if (open.empty()) return true;
      frame = open.back();
      open.pop_back();
      accept_comma = true;
    }
    // Close whatever ends here, then step to the next value.
    for (;;) {
      int d = skip_ws();
      if (d == ',' && accept_comma) {
        ++pos_;
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++pos_;
        if (open.empty()) return true;
        frame = open.back();
        open.pop_back();
        accept_comma = true;
        continue;
      }
      if (d < 0)
        return fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (accept_comma)
        return fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    if (frame == '{') {
      int d = skip_ws();
      if (d < 0) return fail_peek("EOF while parsing a value");
      if (d != '"') return fail_peek("key must be a string");
      ++pos_;
      if (!skip_string()) return false;
      d = skip_ws();
      if (d < 0) return fail_peek("EOF while parsing an object");
      if (d != ':') return fail_peek("expected `:`");
      ++pos_;
    }
    open.push_back(frame);
  }
}

bool JsonReader::enter() {
  if (--depth_left_ == 0) return fail_peek("recursion limit exceeded");
  ++pos_;
  return true;
}

int JsonReader::next_element(bool& first) {
  int c = skip_ws();
  if (c == ']') return 0;
  if (c == ',' && !first) {
    ++pos_;
    c = skip_ws();
  } else if (c >= 0) {
    if (!first) return fail_peek("expected `,` or `]`"), -1;
    first = false;
  } else {
    return fail_peek("EOF while parsing a list"), -1;
  }
  if (c == ']') return fail_peek("trailing comma"), -1;
  if (c < 0) return fail_peek("EOF while parsing a value"), -1;
  return 1;
}

bool JsonReader::end_array() {
  int c = skip_ws();
  if (c == ']') {
    ++pos_;
    return true;
  }
  if (c == ',') {
    ++pos_;
    return skip_ws() == ']' ? fail_peek("trailing comma") : fail_peek("trailing characters");
  }
  if (c < 0) return fail_peek("EOF while parsing a list");
  return fail_peek("trailing characters");
}

int JsonReader::next_key(bool& first, std::string& scratch, std::string_view& key) {
  int c = skip_ws();
  if (c == '}') return 0;
  if (c == ',' && !first) {
    ++pos_;
    c = skip_ws();
  } else if (c >= 0) {
    if (!first) return fail_peek("expected `,` or `}`"), -1;
    first = false;
  } else {
    return fail_peek("EOF while parsing an object"), -1;
  }
  if (c == '"') {
    ++pos_;
    return string_view(scratch, key) ? 1 : -1;
  }
  if (c == '}') return fail_peek("trailing comma"), -1;
  if (c < 0) return fail_peek("EOF while parsing a value"), -1;
  return fail_peek("key must be a string"), -1;
}

bool JsonReader::colon() {
  int c = skip_ws();
  if (c == ':') {
    ++pos_;
    return true;
  }
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

bool JsonReader::end_object() {
  int c = skip_ws();
  if (c == '}') {
    ++pos_;
    return true;
  }
  if (c == ',') return fail_peek("trailing comma");
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("trailing characters");
}

void JsonReader::end_array_after_failure() {
  int c = skip_ws();
  if (c == ']') {
    ++pos_;
  } else if (c == ',') {
    ++pos_;
    skip_ws();
  }
}

void JsonReader::end_object_after_failure() {
  if (skip_ws() == '}') ++pos_;
}

bool JsonReader::finish() {
  if (skip_ws() >= 0) return fail_peek("trailing characters");
  return true;
}

}  // namespace desktop::records
