// Selections: anchored to lines that keep their identity while the screen
// scrolls, read back as a cell range and as text.
#include <algorithm>

#include "base/runes.h"
#include "desktop/terminal/vt/term.h"

namespace desktop::terminal {

void TermSelection::start(SelectionKind kind, Point point, Side side) {
  point = clamp_point(point);
  Anchor a{term_.absolute(point.line), point.column, side};
  selection_ = Selection{kind, term_.alt_screen_, a, a};
}

void TermSelection::update(Point point, Side side) {
  if (!selection_) return;
  point = clamp_point(point);
  selection_->end = Anchor{term_.absolute(point.line), point.column, side};
}

Point TermSelection::clamp_point(Point p) const {
  p.line = std::clamp(p.line, term_.topmost_line(), term_.bottommost_line());
  p.column = std::min(p.column, uint32_t(term_.columns() - 1));
  return p;
}

Point TermSelection::anchor_point(int64_t abs, uint32_t column) const {
  int64_t line = abs - int64_t(term_.grid().pushed());
  if (line < term_.topmost_line()) return {term_.topmost_line(), 0};
  if (line > term_.bottommost_line())
    return {term_.bottommost_line(), uint32_t(term_.columns() - 1)};
  return {int32_t(line), std::min(column, uint32_t(term_.columns() - 1))};
}

bool TermSelection::is_separator(const Cell& c) const {
  return term_.config_.word_separators.find(c.display_char()) != std::u32string::npos;
}

Point TermSelection::semantic_start(Point p) const {
  const int last = term_.columns() - 1;
  if (is_separator(term_.cell(p)) && !term_.cell(p).is_spacer()) return p;
  for (;;) {
    Point prev = p;
    if (prev.column > 0) {
      --prev.column;
    } else if (prev.line > term_.topmost_line() && term_.row(prev.line - 1).wrapped) {
      --prev.line;
      prev.column = uint32_t(last);
    } else {
      return p;
    }
    const Cell& c = term_.cell(prev);
    if (c.is_spacer()) {
      p = prev;
      continue;
    }
    if (is_separator(c)) return p;
    p = prev;
  }
}

Point TermSelection::semantic_end(Point p) const {
  const uint32_t last = uint32_t(term_.columns() - 1);
  if (is_separator(term_.cell(p)) && !term_.cell(p).is_spacer()) return p;
  for (;;) {
    Point next = p;
    if (next.column < last) {
      ++next.column;
    } else if (next.line < term_.bottommost_line() && term_.row(next.line).wrapped) {
      ++next.line;
      next.column = 0;
    } else {
      return p;
    }
    const Cell& c = term_.cell(next);
    if (c.is_spacer()) {
      p = next;
      continue;
    }
    if (is_separator(c)) return p;
    p = next;
  }
}

std::optional<SelectionRange> TermSelection::range() const {
  if (!selection_ || selection_->alt != term_.alt_screen_) return std::nullopt;
  Anchor a = selection_->start, b = selection_->end;
  auto before = [](const Anchor& x, const Anchor& y) {
    if (x.line != y.line) return x.line < y.line;
    if (x.column != y.column) return x.column < y.column;
    return x.side == Side::Left && y.side == Side::Right;
  };
  if (before(b, a)) std::swap(a, b);
  Point s = anchor_point(a.line, a.column), e = anchor_point(b.line, b.column);
  const uint32_t last = uint32_t(term_.columns() - 1);
  switch (selection_->kind) {
    case SelectionKind::Simple: {
      if (s == e && a.side == b.side) return std::nullopt;
      if (s != e) {
        if (a.side == Side::Right) {
          if (s.column < last) {
            ++s.column;
          } else {
            ++s.line;
            s.column = 0;
          }
        }
        if (b.side == Side::Left) {
          if (e.column > 0) {
            --e.column;
          } else {
            --e.line;
            e.column = last;
          }
        }
        if (e < s) return std::nullopt;
      }
      break;
    }
    case SelectionKind::Semantic:
      s = semantic_start(s);
      e = semantic_end(e);
      break;
    case SelectionKind::Lines:
      s = {term_.line_start(s.line), 0};
      e = {term_.line_end(e.line), last};
      break;
  }
  if (s.line < term_.topmost_line() || e.line > term_.bottommost_line()) return std::nullopt;
  // A wide character is selected whole.
  if ((term_.cell(s).flags & flag::kWideCharSpacer) && s.column > 0) --s.column;
  if ((term_.cell(e).flags & flag::kWideChar) && e.column < last) ++e.column;
  return SelectionRange{s, e};
}

std::string Term::text_between(Point s, Point e) const {
  std::string out;
  const uint32_t last = uint32_t(columns() - 1);
  for (int line = s.line; line <= e.line; ++line) {
    const Row& r = row(line);
    uint32_t c0 = line == s.line ? s.column : 0;
    uint32_t c1 = line == e.line ? e.column : last;
    std::string piece;
    for (uint32_t c = c0; c <= c1 && c < r.cells.size(); ++c) {
      const Cell& cell = r.cells[c];
      if (cell.is_spacer()) continue;
      base::runes::append(piece, cell.display_char());
      if (const auto* zw = zerowidth(cell))
        for (char32_t z : *zw) base::runes::append(piece, z);
    }
    bool joined = r.wrapped && c1 == last;
    if (!joined) {
      while (!piece.empty() && piece.back() == ' ') piece.pop_back();
    }
    out += piece;
    if (line < e.line && !joined) out.push_back('\n');
  }
  return out;
}

std::optional<std::string> TermSelection::text() const {
  auto r = range();
  if (!r) return std::nullopt;
  return term_.text_between(r->start, r->end);
}

}  // namespace desktop::terminal
