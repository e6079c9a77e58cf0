/*
 * Finds the link under a terminal cell and decides whether and how it may be opened. link_at_cell
 * tries an attached hyperlink first, then a URL joined from neighbouring framed rows, then one in
 * the soft-wrapped line. Both text searches flatten cells into characters with a parallel list of
 * points, so the span scan_url returns maps back to cells. The later functions work on the link's
 * text: they check its scheme, extract and resolve a document's path, and finally look at the file
 * on disk.
 */
#include "desktop/terminal/view/links.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/encoding.h"
#include "base/runes.h"
#include "base/utf8_text.h"

namespace desktop::terminal {

namespace {

// Printable ASCII less a few delimiters; blanks, frame bars and every non-ASCII character
// therefore end a URL.
bool is_url_char(char32_t c) {
  if (c < 33 || c > 126) return false;
  return std::u32string_view(U"\"<>\\^`{|}").find(c) == std::u32string_view::npos;
}

bool is_frame_char(char32_t c) {
  return c == U'\u2502' || c == U'\u2503' || c == U'\u2551' || c == U'\u258f' || c == U'\u2595';
}

bool is_blank(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

std::string utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) base::runes::append(out, c);
  return out;
}

// A row's characters with their points, wide-character spacers left out.
struct RowChars {
  std::u32string chars;
  std::vector<Point> points;
};

// chars[i] is always the character at points[i]. An index is not a column: after a wide character
// in columns 0 and 1, column 2 has index 1.
RowChars row_chars(const Term& term, int line) {
  RowChars rc;
  const Row& r = term.row(line);
  for (uint32_t c = 0; c < r.cells.size(); ++c) {
    if (r.cells[c].is_spacer()) continue;
    rc.chars.push_back(r.cells[c].display_char());
    rc.points.push_back({line, c});
  }
  return rc;
}

// A spacer cell has no entry, so hovering one finds no URL in the text.
std::optional<size_t> index_of(const RowChars& rc, Point p) {
  for (size_t i = 0; i < rc.points.size(); ++i)
    if (rc.points[i] == p) return i;
  return std::nullopt;
}

// `at` indexes both parallel lists. The span has at least nine characters when scan_url succeeds,
// so front() and back() exist.
std::optional<TerminalLink> url_link(const std::u32string& chars, const std::vector<Point>& points,
                                     size_t at, bool allow_file, bool need_two_rows) {
  auto u = scan_url(chars, at);
  if (!u) return std::nullopt;
  TerminalLink link;
  link.text = utf8(u->text);
  for (size_t i = u->start; i < u->end; ++i) link.cells.push_back(points[i]);
  // A joined URL that stays on one row is left to the soft-wrap search.
  if (need_two_rows && link.cells.front().line == link.cells.back().line) return std::nullopt;
  link.openable = is_openable_url(link.text, allow_file);
  return link;
}

}  // namespace

std::optional<UrlSpan> scan_url(const std::u32string& chars, size_t p) {
  if (p >= chars.size() || !is_url_char(chars[p])) return std::nullopt;
  size_t left = p, right = p + 1;
  while (left > 0 && is_url_char(chars[left - 1])) --left;
  while (right < chars.size() && is_url_char(chars[right])) ++right;
  std::u32string_view span(chars.data() + left, right - left);
  size_t at = std::u32string_view::npos;
  for (auto scheme : {std::u32string_view(U"https://"), std::u32string_view(U"http://"),
                      std::u32string_view(U"file://")}) {
    at = span.find(scheme);
    if (at != std::u32string_view::npos) break;
  }
  if (at == std::u32string_view::npos) return std::nullopt;
  size_t start = left + at;
  if (start > p) return std::nullopt;
  size_t end = right;
  while (end > start) {
    char32_t last = chars[end - 1];
    auto count = [&](char32_t c) {
      return std::count(chars.begin() + long(start), chars.begin() + long(end), c);
    };
    if (std::u32string_view(U"!',.:;?").find(last) != std::u32string_view::npos) {
      --end;
    } else if (last == U')' && count(U'(') < count(U')')) {
      --end;
    } else if (last == U']' && count(U'[') < count(U']')) {
      --end;
    } else {
      break;
    }
  }
  // The pointer may be on a character just trimmed.
  if (p >= end) return std::nullopt;
  if (end - start < 9) return std::nullopt;
  return UrlSpan{start, end, chars.substr(start, end - start)};
}

std::optional<FramedSpan> framed_span(const std::u32string& row) {
  size_t i = 0;
  while (i < row.size() && is_blank(row[i])) ++i;
  if (i >= row.size() || !is_frame_char(row[i])) return std::nullopt;
  size_t open = i;
  size_t close = std::u32string::npos;
  // Searched from the right, so bars in between count as text; the bound keeps the opening bar
  // from closing itself.
  for (size_t j = row.size(); j > open + 1; --j)
    if (is_frame_char(row[j - 1])) {
      close = j - 1;
      break;
    }
  if (close == std::u32string::npos) return std::nullopt;
  size_t start = open + 1;
  if (start < row.size() && row[start] == U' ') ++start;
  size_t end = close;
  while (end > start && is_blank(row[end - 1])) --end;
  end = std::max(end, start);
  // True with at most one blank before the closing bar. With the bar at 16, text ending at 16 or
  // 15 reaches it, and text ending at 14 does not (16 < 16 fails).
  return FramedSpan{start, end, close < end + 2};
}

// Judges only the two characters at the break, not whether a URL is there; url_link settles that
// after joining. The empty-span checks must precede the indexing at end - 1.
bool link_continues(const std::vector<std::u32string>& rows, size_t r) {
  if (r + 1 >= rows.size()) return false;
  auto a = framed_span(rows[r]), b = framed_span(rows[r + 1]);
  if (!a || !b || !a->reaches_right || a->end <= a->start || b->end <= b->start) return false;
  return is_url_char(rows[r][a->end - 1]) && is_url_char(rows[r + 1][b->start]);
}

std::optional<TerminalLink> link_at_cell(const Term& term, bool allow_file, uint32_t column,
                                         int32_t line) {
  if (column >= uint32_t(term.columns()) || line < term.topmost_line() ||
      line > term.bottommost_line())
    return std::nullopt;
  // A hyperlink the program attached.
  const Row& row = term.row(line);
  if (const Hyperlink* h = term.hyperlink(term.cell({line, column}))) {
    TerminalLink link;
    link.text = h->uri;
    uint32_t id = term.cell({line, column}).link;
    // Collects cells of the hovered row only. Two openings count as one link when they share a
    // non-empty id and the URI; without an id, the same URI opened twice stays two links.
    for (uint32_t c = 0; c < row.cells.size(); ++c) {
      const Cell& cell = row.cells[c];
      if (!cell.link) continue;
      const Hyperlink* other = term.hyperlink(cell);
      if (cell.link == id || (!h->id.empty() && other->id == h->id && other->uri == h->uri))
        link.cells.push_back({line, c});
    }
    // An attached "notes.md" has no scheme, so is_openable_url refuses it and is_document_link
    // lets it through.
    link.openable =
        is_openable_url(link.text, allow_file) || (allow_file && is_document_link(link.text));
    return link;
  }

  // The rows around, for a URL a program broke inside its frame.
  int first = std::max(line - 4, term.topmost_line());
  int last = std::min(line + 4, term.bottommost_line());
  // At most nine rows are examined, which limits how far a framed URL is followed.
  std::vector<RowChars> rows;
  std::vector<std::u32string> texts;
  for (int l = first; l <= last; ++l) {
    rows.push_back(row_chars(term, l));
    texts.push_back(rows.back().chars);
  }
  size_t hovered = size_t(line - first);
  auto at = index_of(rows[hovered], {line, column});
  if (at) {
    if (auto span = framed_span(texts[hovered]); span && *at >= span->start && *at < span->end) {
      // link_continues(texts, r) asks about r and r + 1, so the upward walk passes top - 1; its
      // own bound check ends the downward walk.
      size_t top = hovered, bottom = hovered;
      while (top > 0 && link_continues(texts, top - 1)) --top;
      while (link_continues(texts, bottom)) ++bottom;
      if (bottom > top) {
        std::u32string joined;
        std::vector<Point> points;
        size_t position = 0;
        for (size_t r = top; r <= bottom; ++r) {
          // Has a value for each row here, since link_continues required a span on both sides of
          // every join.
          auto s = framed_span(texts[r]);
          // The hovered character's index in the joined text: with 16 characters from the row
          // above, index 4 and span start 2, it is 16 + 2 = 18.
          if (r == hovered) position = joined.size() + (*at - s->start);
          joined += texts[r].substr(s->start, s->end - s->start);
          points.insert(points.end(), rows[r].points.begin() + long(s->start),
                        rows[r].points.begin() + long(s->end));
        }
        // Without a URL over two rows, the search goes on below.
        if (auto link = url_link(joined, points, position, allow_file, true)) return link;
      }
    }
  }

  // A URL in one line or across soft wraps.
  int start = term.line_start(line), end = term.line_end(line);
  std::u32string chars;
  std::vector<Point> points;
  std::optional<size_t> position;
  // Joins the whole soft-wrapped line. With 20 full columns per row, column 15 of its second row
  // is position 35.
  for (int l = start; l <= end; ++l) {
    RowChars rc = row_chars(term, l);
    if (l == line) {
      if (auto i = index_of(rc, {line, column})) position = chars.size() + *i;
    }
    chars += rc.chars;
    points.insert(points.end(), rc.points.begin(), rc.points.end());
  }
  if (!position) return std::nullopt;
  return url_link(chars, points, *position, allow_file, false);
}

// A list of accepted schemes, matched in any case; whatever is not listed, such as "javascript:",
// is refused.
bool is_openable_url(std::string_view text, bool allow_file) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme = base::ascii_lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  if (scheme == "mailto") return !rest.empty();
  if (scheme == "http" || scheme == "https") return rest.starts_with("//") && rest.size() > 2;
  if (scheme == "file") return allow_file && rest.starts_with("//");
  return false;
}

bool is_file_url(std::string_view text) {
  size_t colon = text.find(':');
  return colon != std::string_view::npos && base::ascii_lower(text.substr(0, colon)) == "file";
}

namespace {

// "scheme:" at the start, as an address has it.
std::optional<std::string> scheme_of(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  // A '/' or blank before the colon means there is no scheme, so "docs/a:b.md" is taken as a path.
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 &&
               (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  return base::ascii_lower(text.substr(0, colon));
}

struct FileUrl {
  std::string host;  // lower case
  std::string path;  // decoded, without query and fragment
};

// "file://host/path": none when it is not one, or names a NUL.
std::optional<FileUrl> file_url(std::string_view text) {
  if (scheme_of(text) != "file" || !text.substr(5).starts_with("//")) return std::nullopt;
  std::string_view rest = text.substr(7);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  FileUrl out;
  out.host = base::ascii_lower(rest.substr(0, slash));
  rest = rest.substr(slash);
  // Cut before decoding, so that "%23" and "%3F" can still put a literal '#' or '?' in the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  for (size_t i = 0; i < rest.size(); ++i) {
    // "%20" becomes 2 * 16 + 0 = 32, a space; a '%' without two hex digits after it is kept as it
    // is.
    if (rest[i] == '%' && i + 2 < rest.size() && base::hex_value(rest[i + 1]) >= 0 &&
        base::hex_value(rest[i + 2]) >= 0) {
      char c = static_cast<char>(base::hex_value(rest[i + 1]) * 16 + base::hex_value(rest[i + 2]));
      // A C string would end at the NUL, so "/tmp/a%00.md" would name "/tmp/a".
      if (c == '\0') return std::nullopt;
      out.path += c;
      i += 2;
    } else {
      out.path += rest[i];
    }
  }
  return out;
}

}  // namespace

// Any scheme but file: fails in file_url. The host is not examined here; document_link_path does
// that.
bool is_document_link(std::string_view text) {
  std::string path;
  if (scheme_of(text)) {
    auto url = file_url(text);
    if (!url) return false;
    path = std::move(url->path);
  } else {
    path = std::string(text);
  }
  if (path.empty() || path.back() == '/') return false;
  std::string name = base::ascii_lower(std::filesystem::path(path).filename().string());
  // The size checks refuse a name that is nothing but the extension.
  return (name.ends_with(".md") && name.size() > 3) ||
         (name.ends_with(".markdown") && name.size() > 9);
}

std::optional<std::string> document_link_path(std::string_view text, std::string_view hostname) {
  if (!scheme_of(text)) return std::string(text);
  auto url = file_url(text);
  if (!url) return std::nullopt;
  // Another host's file is not a file of this machine.
  if (!url->host.empty() && url->host != "localhost" && url->host != base::ascii_lower(hostname))
    return std::nullopt;
  return std::move(url->path);
}

std::variant<std::filesystem::path, LinkPathError> resolve_link_path(
    std::string_view text, bool is_local, const std::optional<std::filesystem::path>& base,
    const std::optional<std::filesystem::path>& home) {
  if (!is_local) return LinkPathError::NotLocal;
  if (text.starts_with("/")) return std::filesystem::path(text);
  if (text.starts_with("~/")) {
    if (!home) return LinkPathError::NoHome;
    return *home / std::filesystem::path(text.substr(2));
  }
  // A relative base would make the result depend on this process's working directory, so it counts
  // as none.
  if (base && base->is_absolute()) return *base / std::filesystem::path(text);
  return LinkPathError::NoBase;
}

std::variant<uint64_t, std::string> check_markdown_file(const std::filesystem::path& path) {
  std::string name = base::ascii_lower(path.filename().string());
  bool md = (name.ends_with(".md") && name.size() > 3) ||
            (name.ends_with(".markdown") && name.size() > 9);
  if (!md) return std::string("not a Markdown file");
  struct stat st;
  // lstat does not follow a symbolic link, so one is reported as "not a file" whatever it points
  // to.
  if (::lstat(path.c_str(), &st) != 0) return std::string("no such file");
  if (!S_ISREG(st.st_mode)) return std::string("not a file");
  uint64_t size = uint64_t(st.st_size);
  // Exactly 1048576 bytes still passes.
  if (size > 1048576) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", double(size) / 1048576.0);
    return std::string(buf) + " MB, over the 1 MB a document holds";
  }
  return size;
}

}  // namespace desktop::terminal
