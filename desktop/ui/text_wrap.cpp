#include "desktop/ui/text_wrap.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "desktop/ui/paint.h"

namespace desktop::ui {

namespace {

bool continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

void WrappedText::set(std::string_view text, float width, const Font& font, float size,
                      Hsla color) {
  bool same_shape = width == width_ && font == font_ && size == size_ && color == color_;
  if (same_shape && text == text_) return;
  // Shaped lines of unchanged text carry over (keyed by their text).
  std::unordered_map<std::string_view, const Line*> kept;
  std::string old_text = std::move(text_);
  std::vector<Line> old_lines = std::move(lines_);
  if (same_shape)
    for (const Line& l : old_lines)
      if (l.shaped) kept.emplace(std::string_view(old_text).substr(l.start, l.end - l.start), &l);
  text_ = std::string(text);
  width_ = width;
  font_ = font;
  size_ = size;
  color_ = color;
  if (!same_shape) {
    average_ = std::max(1.f, TextSystem::get().advance(font_, size_, U'n'));
  }
  lines_.clear();
  size_t at = 0;
  while (true) {
    size_t nl = text_.find('\n', at);
    Line l;
    l.start = at;
    l.end = nl == std::string::npos ? text_.size() : nl;
    auto it = kept.find(std::string_view(text_).substr(l.start, l.end - l.start));
    if (it != kept.end()) {
      l.shaped = it->second->shaped;
      l.breaks = it->second->breaks;  // relative to the line's start
      l.rows = it->second->rows;
    } else {
      l.rows = estimate(l);
    }
    lines_.push_back(std::move(l));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  dirty_sum_ = true;
}

size_t WrappedText::estimate(const Line& l) const {
  if (width_ <= 1) return 1;
  float w = static_cast<float>(l.end - l.start) * average_;
  return std::max<size_t>(1, static_cast<size_t>(std::ceil(w / width_)));
}

void WrappedText::shape(size_t i) {
  Line& l = lines_[i];
  if (l.shaped) return;
  std::string_view s = std::string_view(text_).substr(l.start, l.end - l.start);
  std::vector<FontRun> runs;
  if (!s.empty()) runs.push_back({s.size(), font_, color_, std::nullopt, false, false});
  l.shaped = TextSystem::get().shape_line(s, size_, runs);
  l.breaks.clear();
  // Greedy: the furthest character that fits, moved back to just after the
  // last blank of the row when there is one.
  size_t row = 0;
  float limit = std::max(width_, 1.f);
  while (width_ > 1) {
    float x0 = l.shaped->x_for_index(row);
    if (l.shaped->width() - x0 <= limit) break;
    size_t cut = l.shaped->index_for_x(x0 + limit);
    while (cut > row && l.shaped->x_for_index(cut) - x0 > limit) {
      --cut;
      while (cut > row && continuation(static_cast<unsigned char>(s[cut]))) --cut;
    }
    if (cut <= row) {  // not even one character fits: take one
      cut = row + 1;
      while (cut < s.size() && continuation(static_cast<unsigned char>(s[cut]))) ++cut;
    }
    size_t blank = s.rfind(' ', cut - 1);
    if (blank != std::string_view::npos && blank >= row && blank + 1 < cut && cut < s.size())
      cut = blank + 1;
    if (cut >= s.size()) break;
    l.breaks.push_back(cut);
    row = cut;
  }
  size_t rows = l.breaks.size() + 1;
  if (rows != l.rows) dirty_sum_ = true;
  l.rows = rows;
}

void WrappedText::sum() {
  if (!dirty_sum_ && first_row_.size() == lines_.size() + 1) return;
  first_row_.assign(lines_.size() + 1, 0);
  for (size_t i = 0; i < lines_.size(); ++i) first_row_[i + 1] = first_row_[i] + lines_[i].rows;
  dirty_sum_ = false;
}

size_t WrappedText::row_count() const {
  size_t n = 0;
  for (const Line& l : lines_) n += l.rows;
  return n;
}

std::pair<size_t, size_t> WrappedText::locate(size_t row) {
  sum();
  auto it = std::upper_bound(first_row_.begin(), first_row_.end(), row);
  size_t line = it == first_row_.begin() ? 0 : static_cast<size_t>(it - first_row_.begin()) - 1;
  if (line >= lines_.size()) line = lines_.size() - 1;
  return {line, std::min(row - first_row_[line], lines_[line].rows - 1)};
}

void WrappedText::shape_rows(size_t first, size_t count) {
  // Shaping changes row counts, which moves what lies at a row: go again
  // until a pass shapes nothing new.
  for (int pass = 0; pass < 4; ++pass) {
    bool shaped = false;
    for (size_t r = first; r < first + count;) {
      auto [line, in] = locate(r);
      if (!lines_[line].shaped) {
        shape(line);
        shaped = true;
      }
      sum();
      r = first_row_[line + 1];
      if (line + 1 >= lines_.size()) break;
    }
    if (!shaped) return;
  }
}

void WrappedText::shape_all() {
  for (size_t i = 0; i < lines_.size(); ++i) shape(i);
  sum();
}

std::pair<size_t, size_t> WrappedText::row_range(size_t row) {
  auto [line, in] = locate(row);
  shape(line);
  std::tie(line, in) = locate(row);
  const Line& l = lines_[line];
  size_t a = in == 0 ? 0 : l.breaks[in - 1];
  size_t b = in < l.breaks.size() ? l.breaks[in] : l.end - l.start;
  return {l.start + a, l.start + b};
}

WrappedText::Place WrappedText::place_of(size_t offset) {
  offset = std::min(offset, text_.size());
  auto it = std::upper_bound(lines_.begin(), lines_.end(), offset,
                             [](size_t o, const Line& l) { return o < l.start; });
  size_t line = it == lines_.begin() ? 0 : static_cast<size_t>(it - lines_.begin()) - 1;
  shape(line);
  sum();
  const Line& l = lines_[line];
  size_t rel = std::min(offset, l.end) - l.start;
  // An offset at a break belongs to the row it starts.
  size_t in = static_cast<size_t>(std::upper_bound(l.breaks.begin(), l.breaks.end(), rel) -
                                  l.breaks.begin());
  size_t row_start = in == 0 ? 0 : l.breaks[in - 1];
  float x = l.shaped->x_for_index(rel) - l.shaped->x_for_index(row_start);
  return {first_row_[line] + in, x};
}

size_t WrappedText::offset_at(size_t row, float x) {
  auto [a, b] = row_range(row);
  auto [line, in] = locate(row);
  const Line& l = lines_[line];
  float x0 = l.shaped->x_for_index(a - l.start);
  size_t rel = l.shaped->index_for_x(x0 + std::max(0.f, x));
  size_t o = std::clamp(l.start + rel, a, b);
  // The end of a wrapped row is the start of the next: stay on this row.
  if (o == b && in < l.breaks.size() && b > a) {
    o = b - 1;
    while (o > a && continuation(static_cast<unsigned char>(text_[o]))) --o;
  }
  return o;
}

void WrappedText::paint(PaintContext& cx, Point origin, float line_height, size_t first,
                        size_t count) {
  shape_rows(first, count);
  auto metrics = TextSystem::get().metrics(font_, size_);
  float pad = (line_height - metrics.height) / 2 + metrics.ascent;
  size_t total = first_row_.empty() ? 0 : first_row_.back();
  for (size_t r = first; r < std::min(first + count, total); ++r) {
    auto [line, in] = locate(r);
    const Line& l = lines_[line];
    if (!l.shaped) continue;
    size_t a = in == 0 ? 0 : l.breaks[in - 1];
    size_t b = in < l.breaks.size() ? l.breaks[in] : l.end - l.start;
    float xa = l.shaped->x_for_index(a), xb = l.shaped->x_for_index(b);
    float top = origin.y + static_cast<float>(r - first) * line_height;
    if (l.rows == 1) {
      l.shaped->paint(cx, {origin.x, top + pad}, line_height);
      continue;
    }
    cx.push_clip({{origin.x, top}, {std::max(xb - xa, 0.f) + 1, line_height}});
    l.shaped->paint(cx, {origin.x - xa, top + pad}, line_height);
    cx.pop_clip();
  }
}

size_t WrappedText::shaped_lines() const {
  return static_cast<size_t>(
      std::count_if(lines_.begin(), lines_.end(), [](const Line& l) { return l.shaped; }));
}

}  // namespace desktop::ui
