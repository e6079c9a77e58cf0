/*
 * Turns two tmux texts into the same pane rows: the layout title, which is read whole or refused,
 * and the pane list, where a bad line costs only itself. Both readers take untyped text, so sizes
 * and places are checked to fit 16 bits before a row is made. `shown_pane_rows` then cuts the rows
 * to what a zoomed window displays.
 */
#include "desktop/workspace/mux_rows.h"

#include <charconv>
#include <string>

namespace desktop::workspace {

namespace {

bool number(std::string_view s, uint16_t& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole field must be digits: "12a", an empty field and 65536 all fail.
  return ec == std::errc() && end == s.data() + s.size();
}

// Reads digits at `at` into `out`; false when there are none or too many.
bool read_number(std::string_view s, size_t& at, uint32_t& out) {
  auto [end, ec] = std::from_chars(s.data() + at, s.data() + s.size(), out);
  if (ec != std::errc() || end == s.data() + at) return false;
  at = size_t(end - s.data());
  return true;
}

bool read_char(std::string_view s, size_t& at, char c) {
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}

// tmux's layout text: a checksum, then cells "WxH,X,Y" that are either a
// pane (",ID") or a row ("{...}") or column ("[...]") of cells, one after
// another with commas between. Read as a flat walk: the nesting says
// nothing the cells' places do not.
std::optional<std::vector<terminal::PaneRow>> layout_panes(std::string_view s) {
  // The checksum is skipped without being compared.
  size_t at = s.find(',');
  if (at == std::string_view::npos) return std::nullopt;
  ++at;
  std::vector<terminal::PaneRow> out;
  int depth = 0;
  // Each turn reads one cell. For "6741,80x23,0,0{43x23,0,0,0,17x23,44,0,1}" the first turn opens
  // a level, the next two add %0 and %1, and the brace brings the depth back to 0.
  while (true) {
    uint32_t w = 0, h = 0, x = 0, y = 0, id = 0;
    // Read as 32 bits and bounded here, so the casts to `uint16_t` below lose nothing.
    if (!read_number(s, at, w) || !read_char(s, at, 'x') || !read_number(s, at, h) ||
        !read_char(s, at, ',') || !read_number(s, at, x) || !read_char(s, at, ',') ||
        !read_number(s, at, y) || w > 0xffff || h > 0xffff || x > 0xffff || y > 0xffff)
      return std::nullopt;
    // A row or column has no pane id and adds no row; its first child must follow at once, so "{}"
    // fails.
    if (at < s.size() && (s[at] == '{' || s[at] == '[')) {
      ++depth;
      ++at;
      continue;
    }
    if (!read_char(s, at, ',') || !read_number(s, at, id)) return std::nullopt;
    if (out.size() == kMaxLayoutPanes) return std::nullopt;
    out.push_back(
        {"%" + std::to_string(id), uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h), false});
    // One pane can end several levels, as in "]}".
    while (at < s.size() && (s[at] == '}' || s[at] == ']')) {
      if (--depth < 0) return std::nullopt;
      ++at;
    }
    if (at == s.size()) break;
    // After the comma another cell must come, so a trailing comma is refused on the next turn.
    if (!read_char(s, at, ',')) return std::nullopt;
  }
  if (depth != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<MuxRows> parse_layout_title(std::string_view title) {
  if (!title.starts_with(kLayoutTitlePrefix)) return std::nullopt;
  title.remove_prefix(std::string_view(kLayoutTitlePrefix).size());
  // "<layout> <active pane> <zoomed>"
  size_t last = title.rfind(' ');
  // With `last` at 0, `last - 1` below would wrap around and search the whole title.
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  // Fields are cut from the right: in "b25f,80x24,0,0,3 %3 0" the last space gives "0" and the one
  // before it "%3".
  size_t middle = title.rfind(' ', last - 1);
  if (middle == std::string_view::npos) return std::nullopt;
  std::string_view zoomed = title.substr(last + 1);
  std::string_view active = title.substr(middle + 1, last - middle - 1);
  if ((zoomed != "0" && zoomed != "1") || !active.starts_with('%')) return std::nullopt;
  auto panes = layout_panes(title.substr(0, middle));
  if (!panes) return std::nullopt;
  MuxRows out{std::move(*panes), zoomed == "1"};
  // An active id that matches no pane leaves every row inactive.
  for (auto& r : out.rows) r.active = r.id == active;
  return out;
}

MuxRows parse_pane_rows(std::string_view text) {
  MuxRows out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    std::vector<std::string_view> f;
    size_t from = 0;
    // `<=` keeps an empty field after a trailing space, so such a line has one field too many and
    // is skipped.
    while (from <= line.size()) {
      size_t sp = line.find(' ', from);
      if (sp == std::string_view::npos) sp = line.size();
      f.push_back(line.substr(from, sp - from));
      from = sp + 1;
    }
    terminal::PaneRow row;
    // The count comes first because the other tests index into `f`.
    if (f.size() != 7 || !f[0].starts_with("%") || !number(f[1], row.left) ||
        !number(f[2], row.top) || !number(f[3], row.width) || !number(f[4], row.height) ||
        (f[5] != "0" && f[5] != "1") || (f[6] != "0" && f[6] != "1"))
      continue;
    row.id = std::string(f[0]);
    row.active = f[5] == "1";
    // The zoom belongs to the window and is repeated on each line, so one accepted row with it is
    // enough.
    if (f[6] == "1") out.zoomed = true;
    out.rows.push_back(std::move(row));
  }
  return out;
}

std::vector<terminal::PaneRow> shown_pane_rows(std::vector<terminal::PaneRow> rows, bool zoomed) {
  // Zoomed rows with none active come out empty.
  if (zoomed) std::erase_if(rows, [](const terminal::PaneRow& r) { return !r.active; });
  return rows;
}

}  // namespace desktop::workspace
