// Paint callbacks of the canvases that draw data: the memory sparkline (a
// dashed guide at 75 %, the line broken where a sample is missing), the
// line chart of percentages (runs of present values, an optional filled
// area) and a QR code's modules. Each keeps nothing between frames; the
// geometry is exposed for tests.
#pragma once

#include <optional>
#include <vector>

#include "desktop/ui/color.h"
#include "desktop/ui/geometry.h"
#include "desktop/ui/paint.h"

namespace desktop::ui {

struct SparkSample {
  float x = 0;  // fraction of the width
  bool present = false;
  float value = 0;  // percent
};

// 0 % one pixel above the bottom, 100 % one below the top; values clamped.
float sparkline_y(float percent, const Bounds& b);
// One subpath a run of present samples.
std::vector<std::vector<Point>> sparkline_runs(const Bounds& b, const std::vector<SparkSample>& s);
void paint_sparkline(const Bounds& b, PaintContext& cx, const std::vector<SparkSample>& samples,
                     Hsla guide, Hsla line);

struct ChartSeries {
  std::vector<std::optional<float>> samples;  // one a slot, percent
  Hsla color;
  bool fill = false;
};
float chart_y(float percent, const Bounds& b);
float chart_x(size_t slot, size_t slots, const Bounds& b);
std::vector<std::vector<Point>> chart_runs(const Bounds& b, size_t slots, const ChartSeries& s);
void paint_chart(const Bounds& b, PaintContext& cx, size_t slots,
                 const std::vector<ChartSeries>& series);

// Rows of dark (true) and light modules, n by n.
void paint_qr_code(const Bounds& b, PaintContext& cx,
                   const std::vector<std::vector<bool>>& modules);

}  // namespace desktop::ui
