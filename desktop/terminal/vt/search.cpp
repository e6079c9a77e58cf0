#include "desktop/terminal/vt/search.h"

#include <re2/re2.h>

#include <vector>

#include "base/runes.h"

namespace desktop::terminal {

namespace {

// One logical line as text, with the cell of every byte.
struct LineText {
  std::string text;
  std::vector<Point> cell_of_byte;
};

LineText logical_text(const Term& term, int first, int last) {
  LineText lt;
  for (int line = first; line <= last; ++line) {
    const Row& r = term.row(line);
    for (uint32_t c = 0; c < r.cells.size(); ++c) {
      const Cell& cell = r.cells[c];
      if (cell.is_spacer()) continue;
      size_t before = lt.text.size();
      base::runes::append(lt.text, cell.display_char());
      if (const auto* zw = term.zerowidth(cell))
        for (char32_t z : *zw) base::runes::append(lt.text, z);
      lt.cell_of_byte.insert(lt.cell_of_byte.end(), lt.text.size() - before, Point{line, c});
    }
  }
  return lt;
}

// Every non-empty match of the line, in order.
std::vector<Match> matches(const re2::RE2& re, const LineText& lt) {
  std::vector<Match> out;
  re2::StringPiece text(lt.text);
  size_t pos = 0;
  re2::StringPiece m;
  while (pos <= lt.text.size()) {
    if (!re.Match(text, pos, lt.text.size(), RE2::UNANCHORED, &m, 1)) break;
    size_t start = size_t(m.data() - lt.text.data());
    size_t end = start + m.size();
    if (m.empty()) {
      pos = start + 1;
      continue;
    }
    out.push_back({lt.cell_of_byte[start], lt.cell_of_byte[end - 1]});
    pos = end;
  }
  return out;
}

}  // namespace

base::Result<RegexSearch> RegexSearch::compile(std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(kComplexityLimit);
  auto re = std::make_shared<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) return std::unexpected(base::Error("bad pattern: " + re->error()));
  RegexSearch s;
  s.re_ = std::move(re);
  return s;
}

std::optional<Match> RegexSearch::next(const Term& term, Point origin, Direction direction) const {
  const int top = term.topmost_line(), bottom = term.bottommost_line();
  origin.line = std::clamp(origin.line, top, bottom);
  const int origin_first = term.line_start(origin.line);

  auto line_matches = [&](int first) {
    return matches(*re_, logical_text(term, first, term.line_end(first)));
  };

  if (direction == Direction::Newer) {
    for (int first = origin_first; first <= bottom; first = term.line_end(first) + 1) {
      for (const Match& m : line_matches(first))
        if (first != origin_first || m.start >= origin) return m;
    }
    for (int first = top; first <= bottom; first = term.line_end(first) + 1) {
      auto ms = line_matches(first);
      if (!ms.empty()) return ms.front();
      if (first > origin.line) break;
    }
    return std::nullopt;
  }
  for (int first = origin_first; first >= top;) {
    auto ms = line_matches(first);
    for (auto it = ms.rbegin(); it != ms.rend(); ++it)
      if (first != origin_first || it->end <= origin) return *it;
    if (first == top) break;
    first = term.line_start(first - 1);
  }
  for (int first = term.line_start(bottom); first >= top;) {
    auto ms = line_matches(first);
    if (!ms.empty()) return ms.back();
    if (first <= origin_first || first == top) break;
    first = term.line_start(first - 1);
  }
  return std::nullopt;
}

}  // namespace desktop::terminal
