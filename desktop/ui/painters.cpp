/*
 * Turns percentages and module grids into coordinates inside a box and draws them through the
 * PaintContext. Two height functions flip the axis so larger values lie higher. The run builders
 * split samples at gaps into lists of points, and the paint functions stroke those lists, so
 * drawing and tests share one geometry. Nothing here touches state beyond the context passed in.
 */
#include "desktop/ui/painters.h"

#include <algorithm>

namespace desktop::ui {

float sparkline_y(float percent, const Bounds& b) {
  return b.origin.y + (b.size.height - 1) -
         std::clamp(percent, 0.0f, 100.0f) / 100 * (b.size.height - 2);
}

std::vector<std::vector<Point>> sparkline_runs(const Bounds& b, const std::vector<SparkSample>& s) {
  std::vector<std::vector<Point>> runs;
  bool open = false;
  for (const auto& p : s) {
    if (!p.present) {
      open = false;
      // A gap just ends the current run. The next present sample starts a new one, so no run is
      // ever empty and callers may use front() unchecked.
      continue;
    }
    if (!open) runs.emplace_back();
    open = true;
    runs.back().push_back(
        {b.origin.x + std::clamp(p.x, 0.0f, 1.0f) * b.size.width, sparkline_y(p.value, b)});
  }
  return runs;
}

void paint_sparkline(const Bounds& b, PaintContext& cx, const std::vector<SparkSample>& samples,
                     Hsla guide, Hsla line) {
  Path g;
  float gy = sparkline_y(75, b);
  g.move_to({b.origin.x, gy}).line_to({b.origin.x + b.size.width, gy});
  cx.stroke_path_dashed(g, 1, guide, 2, 2);
  Path l;
  for (const auto& run : sparkline_runs(b, samples)) {
    l.move_to(run.front());
    for (size_t i = 1; i < run.size(); ++i) l.line_to(run[i]);
  }
  if (!l.cmds.empty()) cx.stroke_path(l, 1.5f, line);
}

// Leaves 18 pixels under 0 % and 10 above 100 %, hence the 28: in a box 128 high at y 0, 0 % lies
// at 110 and 100 % at 10.
float chart_y(float percent, const Bounds& b) {
  return b.origin.y + (b.size.height - 18) -
         std::clamp(percent, 0.0f, 100.0f) / 100 * (b.size.height - 28);
}

float chart_x(size_t slot, size_t slots, const Bounds& b) {
  // Also keeps slots - 1 from being zero, or wrapping round when slots is 0.
  if (slots < 2) return b.origin.x + b.size.width / 2;
  return b.origin.x + float(slot) * b.size.width / float(slots - 1);
}

std::vector<std::vector<Point>> chart_runs(const Bounds& b, size_t slots, const ChartSeries& s) {
  std::vector<std::vector<Point>> runs;
  bool open = false;
  for (size_t i = 0; i < s.samples.size(); ++i) {
    if (!s.samples[i]) {
      open = false;
      continue;
    }
    if (!open) runs.emplace_back();
    open = true;
    runs.back().push_back({chart_x(i, slots, b), chart_y(*s.samples[i], b)});
  }
  return runs;
}

void paint_chart(const Bounds& b, PaintContext& cx, size_t slots,
                 const std::vector<ChartSeries>& series) {
  // The height of 0 % in chart_y; the two must change together or the filled area misses the
  // baseline.
  const float bottom = b.origin.y + b.size.height - 18;
  for (const auto& s : series) {
    for (auto& run : chart_runs(b, slots, s)) {
      // Filled before the stroke so the line lies over the tint, and before a lone point is
      // widened, so a single sample gets no area.
      if (s.fill && run.size() >= 2) {
        std::vector<Point> area = run;
        area.push_back({run.back().x, bottom});
        area.push_back({run.front().x, bottom});
        cx.fill_polygon(area, s.color.alpha(s.color.a * 0.1f));
      }
      if (run.size() == 1) run.push_back({run.front().x + 1.5f, run.front().y});
      cx.stroke_polyline(run, 1, s.color);
    }
  }
}

void paint_qr_code(const Bounds& b, PaintContext& cx,
                   const std::vector<std::vector<bool>>& modules) {
  size_t n = modules.size();
  if (n == 0) return;
  // The shorter side sets the module size: 2 modules in 60 by 20 are 10 pixels each, drawn from
  // the top left. Light modules are not painted.
  float s = std::min(b.size.width, b.size.height) / float(n);
  for (size_t r = 0; r < n; ++r)
    for (size_t c = 0; c < modules[r].size() && c < n; ++c)
      if (modules[r][c])
        cx.fill_rect({{b.origin.x + c * s, b.origin.y + r * s}, {s, s}}, Hsla{0, 0, 0, 1});
}

}  // namespace desktop::ui
