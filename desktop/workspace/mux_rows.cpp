#include "desktop/workspace/mux_rows.h"

#include <charconv>
#include <string>

namespace desktop::workspace {

namespace {

bool number(std::string_view s, uint16_t& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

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
    while (from <= line.size()) {
      size_t sp = line.find(' ', from);
      if (sp == std::string_view::npos) sp = line.size();
      f.push_back(line.substr(from, sp - from));
      from = sp + 1;
    }
    terminal::PaneRow row;
    if (f.size() != 7 || !f[0].starts_with("%") || !number(f[1], row.left) ||
        !number(f[2], row.top) || !number(f[3], row.width) || !number(f[4], row.height) ||
        (f[5] != "0" && f[5] != "1") || (f[6] != "0" && f[6] != "1"))
      continue;
    row.id = std::string(f[0]);
    row.active = f[5] == "1";
    if (f[6] == "1") out.zoomed = true;
    out.rows.push_back(std::move(row));
  }
  return out;
}

std::vector<terminal::PaneRow> shown_pane_rows(std::vector<terminal::PaneRow> rows, bool zoomed) {
  if (zoomed) std::erase_if(rows, [](const terminal::PaneRow& r) { return !r.active; });
  return rows;
}

}  // namespace desktop::workspace
