/*
 * Checks and rewrites the strings that describe a document: its text, title, folder path, id and
 * file names. The cleaning functions walk UTF-8 one decoded character at a time; the limits on
 * titles, folder segments and slugs count characters, while those on a text and a whole folder
 * path count bytes. OutboxNamed has to keep in step with the layout OutboxName writes, and isID
 * with the one newID writes. The one thing kept between calls is a locale object, opened on first
 * use and never freed.
 */
#include "qv/docs/text.h"

#include <locale.h>
#include <wctype.h>

#include <ctime>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/random.h"
#include "base/runes.h"

namespace qv::docs {

namespace {

namespace runes = base::runes;

// The platform's Unicode tables.
locale_t unicode() {
  // Opened once, on the first call. newlocale returns null where the platform lacks this locale,
  // so both callers test for that and then handle ASCII alone.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// Control characters among the first 256 code points (C0, DEL, C1).
bool isControl(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f);
}

bool isLetterOrDigit(char32_t cp) {
  // Setting bit 0x20 folds A-Z onto a-z, so one range test serves both cases: 'A' (0x41) becomes
  // 0x61. The neighbours stay outside, '@' becoming 0x60 and '[' 0x7b.
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
  locale_t loc = unicode();
  return loc && iswalnum_l(static_cast<wint_t>(cp), loc);
}

char32_t lower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  locale_t loc = unicode();
  return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)) : cp;
}

// The positions after the last "/" or "\".
size_t lastSeparator(std::string_view path) {
  size_t at = path.find_last_of("/\\");
  return at == std::string_view::npos ? 0 : at + 1;
}

}  // namespace

base::Status Check(std::string_view text) {
  // (white space alone is what trim_left leaves nothing of: trimming the
  // right too would decode the whole text once more)
  if (runes::trim_left(text).empty())
    return base::fail(base::ErrorKind::Empty, std::string(kEmpty));
  if (text.size() > kMaxText) return base::fail(base::ErrorKind::TooLarge, std::string(kTooLarge));
  // A NUL byte is valid UTF-8, so it needs a search of its own.
  if (text.find('\0') != std::string_view::npos || !runes::is_valid(text))
    return base::fail(base::ErrorKind::NotText, std::string(kNotUTF8));
  return {};
}

std::string_view lastElement(std::string_view path) {
  return path.substr(lastSeparator(path));
}

std::string_view extensionOf(std::string_view name) {
  std::string_view last = lastElement(name);
  size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : last.substr(dot);
}

bool TextName(std::string_view name) {
  std::string ext;
  for (char c : extensionOf(name)) ext += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  return ext == ".md" || ext == ".txt" || ext == ".text" || ext == ".markdown";
}

// The stamp takes 15 characters, the hyphen 1 and the digits 8, so the extension starts at offset
// 24, which OutboxNamed relies on.
std::string OutboxName(int64_t unixMs, std::string_view hex8, std::string_view ext) {
  std::time_t t = static_cast<std::time_t>(unixMs / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  return std::string(stamp) + "-" + std::string(hex8) + std::string(ext);
}

bool OutboxNamed(std::string_view name) {
  std::string_view ext = extensionOf(name);
  // The length test must come before the loop, which reads the first 24 bytes unchecked. Those
  // bytes admit no separator, so a name with a folder in front fails too.
  if (!TextName(name) || name.size() != 24 + ext.size()) return false;
  for (size_t i = 0; i < 24; ++i) {
    char c = name[i];
    bool ok = i == 8 || i == 15 ? c == '-'
              : i < 15          ? (c >= '0' && c <= '9')
                                : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!ok) return false;
  }
  return true;
}

std::string CleanTitle(std::string_view title) {
  std::string out;
  bool space = false;  // a run of white space waits to be written
  size_t count = 0;
  for (size_t i = 0; i < title.size();) {
    auto r = runes::decode(title.substr(i));
    i += r.len;
    char32_t cp = r.cp;
    // Tabs and line breaks are control characters themselves, so they must become spaces before
    // the next test drops them and joins the words around them.
    if (cp == '\t' || cp == '\n' || cp == '\r') cp = ' ';
    if (isControl(cp)) continue;
    if (runes::is_space(cp)) {
      // White space is only noted here and written before the next visible character. Leading
      // space is forgotten because nothing has been written yet, and trailing space never gets a
      // successor.
      space = !out.empty();
      continue;
    }
    if (space) {
      out += ' ';
      ++count;
      space = false;
    }
    runes::append(out, cp);
    ++count;
  }
  if (count <= 120) return out;
  // With the ellipsis the result is 120 characters again: a title of 121 keeps its first 119.
  std::string cut(runes::prefix(out, 119));
  return cut + "…";
}

std::string TitleFor(std::string_view text, std::string_view name) {
  std::vector<std::string_view> lines;
  // Running while at equals the size gives an empty text one empty line, and a text ending in a
  // newline a last empty one; both are passed over below.
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  for (auto line : lines) {
    std::string_view t = runes::trim(line);
    if (!t.starts_with('#')) continue;
    // For a line of nothing but "#" the search returns npos; the minimum turns that into the whole
    // length, and the search for a heading goes on.
    t.remove_prefix(std::min(t.find_first_not_of('#'), t.size()));
    t = runes::trim_left(t);
    if (!t.empty()) return CleanTitle(t);
  }
  if (!name.empty()) {
    std::string_view last = lastElement(name);
    // A name such as ".md" is all extension and leaves nothing, so the text's own lines decide.
    last.remove_suffix(extensionOf(last).size());
    if (std::string t = CleanTitle(last); !t.empty()) return t;
  }
  for (auto line : lines)
    if (std::string t = CleanTitle(line); !t.empty()) return t;
  return "Document";
}

std::optional<std::string> CleanFolder(std::string_view folder) {
  std::string s(runes::trim(folder));
  // Done before splitting, so that "a\..\b" is refused just like "a/../b".
  for (char& c : s)
    if (c == '\\') c = '/';
  std::vector<std::string> segments;
  for (size_t at = 0; at <= s.size();) {
    size_t end = s.find('/', at);
    if (end == std::string::npos) end = s.size();
    std::string_view seg = runes::trim(std::string_view(s).substr(at, end - at));
    at = end + 1;
    if (seg.empty()) continue;
    if (seg == "." || seg == "..") return std::nullopt;
    // Counted in characters, so a segment in a non-Latin script may take more than 64 bytes.
    if (runes::count(seg) > 64) return std::nullopt;
    for (size_t i = 0; i < seg.size();) {
      auto r = runes::decode(seg.substr(i));
      if (isControl(r.cp)) return std::nullopt;
      i += r.len;
    }
    segments.emplace_back(seg);
  }
  if (segments.size() > 8) return std::nullopt;
  std::string out;
  for (auto& seg : segments) {
    if (!out.empty()) out += '/';
    out += seg;
  }
  if (out.size() > 255) return std::nullopt;
  return out;
}

bool hasBidiControl(std::string_view s) {
  for (size_t at = 0; at < s.size();) {
    auto r = runes::decode(s.substr(at));
    if (runes::is_bidi_control(r.cp)) return true;
    // Moves on by at least one byte, so that the loop ends even if a decode reports no length.
    at += r.len ? r.len : 1;
  }
  return false;
}

std::string Hash(std::string_view text) {
  return base::sha256_hex(text);
}

std::string newID(int64_t unixMs) {
  std::string bytes(6, '\0');
  auto ms = static_cast<uint64_t>(unixMs);
  // The most significant byte goes first, which makes the hex text sort as the times do. Ids of
  // the same millisecond fall in random order.
  for (int i = 0; i < 6; ++i) bytes[5 - i] = static_cast<char>((ms >> (8 * i)) & 0xff);
  return base::hex_encode(bytes + base::random_bytes(6));
}

bool isID(std::string_view text) {
  if (text.size() != 24) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string slug(std::string_view text, size_t limit) {
  std::vector<char32_t> out;
  bool dash = false;
  for (size_t i = 0; i < text.size();) {
    auto r = runes::decode(text.substr(i));
    i += r.len;
    char32_t cp = lower(r.cp);
    if (isLetterOrDigit(cp)) {
      // The dash is written only once another letter or digit follows, so none can lead or trail
      // before the cut.
      if (dash && !out.empty()) out.push_back('-');
      dash = false;
      out.push_back(cp);
    } else {
      dash = true;
    }
  }
  // Cut, then trim the dashes the cut may have left at the end.
  if (out.size() > limit) out.resize(limit);
  while (!out.empty() && out.back() == '-') out.pop_back();
  std::string s;
  for (char32_t cp : out) runes::append(s, cp);
  return s;
}

std::string foldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // A byte below 0x80 is its own character: no decoding needed.
    if (auto c = static_cast<unsigned char>(text[i]); c < 0x80) {
      out += static_cast<char>(lower(c));
      ++i;
      continue;
    }
    auto r = runes::decode(text.substr(i));
    if (r.cp < 0x80) {
      out += static_cast<char>(lower(r.cp));
    } else if (!r.valid) {
      // Broken bytes are copied as they stand, so two names that differ only in such bytes stay
      // different after folding.
      out.append(text.substr(i, r.len));
    } else {
      runes::append(out, lower(r.cp));
    }
    i += r.len;
  }
  return out;
}

}  // namespace qv::docs
