#include "qv/hooks/toml.h"

#include <cstdio>

#include "base/encoding.h"
#include "base/runes.h"
#include "qv/hooks/hooks.h"

namespace qv::hooks {

namespace {

// Characters that do not print: other spaces than the blank, format and
// private-use characters, line and paragraph separators, non-characters.
struct Range {
  char32_t lo, hi;
};
constexpr Range kNotPrinted[] = {
    {0x80, 0x9f},        {0xa0, 0xa0},     {0xad, 0xad},     {0x600, 0x605},     {0x61c, 0x61c},
    {0x6dd, 0x6dd},      {0x70f, 0x70f},   {0x1680, 0x1680}, {0x180e, 0x180e},   {0x2000, 0x200f},
    {0x2028, 0x202f},    {0x205f, 0x2064}, {0x2066, 0x206f}, {0x3000, 0x3000},   {0xd800, 0xf8ff},
    {0xfeff, 0xfeff},    {0xfff9, 0xfffb}, {0xfffe, 0xffff}, {0xe0001, 0xe0001}, {0xe0020, 0xe007f},
    {0xf0000, 0x10ffff},
};

bool printed(char32_t cp) {
  if (cp < 0x20 || cp == 0x7f) return false;
  for (auto r : kNotPrinted)
    if (cp >= r.lo && cp <= r.hi) return false;
  return true;
}

void hex(std::string& out, const char* form, unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, form, v);
  out += buf;
}

}  // namespace

std::string tomlQuote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    auto r = base::runes::decode(s);
    if (!r.valid) {
      hex(out, "\\x%02x", static_cast<unsigned char>(s[0]));
      s.remove_prefix(1);
      continue;
    }
    char32_t cp = r.cp;
    if (auto e = base::runes::escape(cp, "abfnrtv"); !e.empty()) {
      out += e;
    } else if (printed(cp)) {
      out.append(s.substr(0, r.len));
    } else if (cp < 0x20 || cp == 0x7f) {
      hex(out, "\\x%02x", static_cast<unsigned>(cp));
    } else if (cp < 0x10000) {
      hex(out, "\\u%04x", static_cast<unsigned>(cp));
    } else {
      hex(out, "\\U%08x", static_cast<unsigned>(cp));
    }
    s.remove_prefix(r.len);
  }
  return out + "\"";
}

std::optional<std::string> tomlUnquote(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size();) {
    char c = in[i];
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= in.size()) return std::nullopt;
    char e = in[i + 1];
    i += 2;
    if (auto plain = base::runes::unescape(e, "abfnrtv")) {
      out += *plain;
      continue;
    }
    if (e >= '0' && e <= '7') {
      // Three octal digits, one byte.
      auto byte = base::runes::octal_byte(in.substr(i - 1, 3));
      if (!byte) return std::nullopt;
      out += *byte;
      i += 2;
      continue;
    }
    size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0 || i + digits > in.size()) return std::nullopt;
    uint32_t v = 0;
    for (size_t k = 0; k < digits; ++k) {
      int d = base::hex_value(in[i + k]);
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    i += digits;
    if (e == 'x') {
      out += static_cast<char>(v);
    } else {
      if (v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return std::nullopt;
      base::runes::append(out, v);
    }
  }
  return out;
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

bool isTableHeader(std::string_view line) {
  return trimmed(line).starts_with('[');
}

TomlString tomlString(std::string_view v) {
  auto rest_clean = [](std::string_view rest) {
    rest = trimmed(rest);
    return rest.empty() || rest.front() == '#';
  };
  if (v.starts_with('"')) {
    size_t i = 1;
    while (i < v.size() && v[i] != '"') i += v[i] == '\\' ? 2 : 1;
    if (i >= v.size()) return {};
    auto text = tomlUnquote(v.substr(1, i - 1));
    if (!text) return {};
    return {*text, rest_clean(v.substr(i + 1))};
  }
  if (v.starts_with('\'')) {
    size_t close = v.find('\'', 1);
    if (close == std::string_view::npos) return {};
    return {std::string(v.substr(1, close - 1)), rest_clean(v.substr(close + 1))};
  }
  return {};
}

}  // namespace qv::hooks
