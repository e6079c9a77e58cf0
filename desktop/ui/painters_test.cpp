// The data painters: sparkline heights and broken runs, the dashed guide as
// pixels, chart slots and runs (single points as short marks, fills), and a
// QR grid sized by the shorter side.
#include "desktop/ui/painters.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace desktop::ui {
namespace {

TEST(Painters, SparklineGeometry) {
  Bounds b{{10, 20}, {100, 30}};
  EXPECT_FLOAT_EQ(sparkline_y(100, b), 21);  // 1 px below the top
  EXPECT_FLOAT_EQ(sparkline_y(0, b), 49);    // 1 px above the bottom
  EXPECT_FLOAT_EQ(sparkline_y(-5, b), sparkline_y(0, b));
  EXPECT_FLOAT_EQ(sparkline_y(250, b), sparkline_y(100, b));
  auto runs =
      sparkline_runs(b, {{0, true, 50}, {0.5f, false, 0}, {0.75f, true, 10}, {1.5f, true, 20}});
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].size(), 1u);
  ASSERT_EQ(runs[1].size(), 2u);
  EXPECT_FLOAT_EQ(runs[1][1].x, 110);  // the fraction clamped to 1
  EXPECT_TRUE(sparkline_runs(b, {{0, false, 0}}).empty());
}

TEST(Painters, ChartGeometry) {
  Bounds b{{0, 0}, {200, 128}};
  EXPECT_FLOAT_EQ(chart_y(100, b), 10);
  EXPECT_FLOAT_EQ(chart_y(0, b), 110);
  EXPECT_FLOAT_EQ(chart_x(0, 1, b), 100);  // one slot: the middle
  EXPECT_FLOAT_EQ(chart_x(2, 3, b), 200);
  ChartSeries alternating{{10.0f, std::nullopt, 20.0f, std::nullopt, 30.0f}, {}, true};
  auto runs = chart_runs(b, 5, alternating);
  ASSERT_EQ(runs.size(), 3u);
  for (const auto& r : runs) EXPECT_EQ(r.size(), 1u);
}

// Paints into a picture and answers it.
template <class F>
QImage painted(int w, int h, F f) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::white);
  {
    QPainter p(&img);
    PaintContext cx(p, nullptr);
    f(cx);
  }
  return img;
}

TEST(Painters, DashedGuideAndQr) {
  Bounds b{{0, 0}, {40, 22}};
  QImage img = painted(40, 22, [&](PaintContext& cx) {
    paint_sparkline(b, cx, {}, Hsla{0, 0, 0, 1}, Hsla{0, 0, 0, 1});
  });
  // The guide at 75 %: 2 px on, 2 px off along the row.
  int y = int(sparkline_y(75, b));
  std::string row;
  for (int x = 0; x < 16; ++x) row += qGray(img.pixel(x, y)) < 128 ? '#' : '.';
  EXPECT_EQ(row, "##..##..##..##..");

  // A 2 × 2 grid on a canvas wider than tall: sized by the height, from the left.
  QImage qr = painted(60, 20, [&](PaintContext& cx) {
    paint_qr_code({{0, 0}, {60, 20}}, cx, {{true, false}, {false, true}});
  });
  EXPECT_LT(qGray(qr.pixel(5, 5)), 64);
  EXPECT_GT(qGray(qr.pixel(15, 5)), 192);
  EXPECT_LT(qGray(qr.pixel(15, 15)), 64);
  EXPECT_GT(qGray(qr.pixel(30, 5)), 192);  // nothing past the grid's width
  QImage none = painted(10, 10, [&](PaintContext& cx) {
    paint_qr_code({{0, 0}, {10, 10}}, cx, {});
  });
  EXPECT_GT(qGray(none.pixel(5, 5)), 192);
}

TEST(Painters, ChartMarksAndFill) {
  Bounds b{{0, 0}, {100, 128}};
  QImage img = painted(100, 128, [&](PaintContext& cx) {
    paint_chart(b, cx, 3, {{{50.0f, std::nullopt, std::nullopt}, Hsla{0, 0, 0, 1}, true}});
  });
  // A single point is a short mark at its height; no fill for a run of one.
  EXPECT_LT(qGray(img.pixel(0, int(chart_y(50, b)))), 160);
  EXPECT_GT(qGray(img.pixel(0, int(chart_y(50, b)) + 10)), 240);
  QImage filled = painted(100, 128, [&](PaintContext& cx) {
    paint_chart(b, cx, 2, {{{50.0f, 50.0f}, Hsla{0, 0, 0, 1}, true}});
  });
  // Under the line the area is tinted at a tenth of the colour.
  int g = qGray(filled.pixel(50, int(chart_y(25, b))));
  EXPECT_LT(g, 250);
  EXPECT_GT(g, 200);
}

TEST(Painters, PolylinesAndPolygons) {
  QImage img = painted(40, 40, [&](PaintContext& cx) {
    cx.stroke_polyline({{0, 10.5f}, {20.5f, 10.5f}, {20.5f, 30.5f}}, 1, Hsla{0, 0, 0, 1});
    cx.fill_polygon({{25, 0}, {40, 0}, {40, 15}, {25, 15}}, Hsla{0, 0, 0, 1});
    // Too few points to draw anything.
    cx.stroke_polyline({{0, 35.5f}}, 1, Hsla{0, 0, 0, 1});
    cx.fill_polygon({{0, 36}, {10, 36}}, Hsla{0, 0, 0, 1});
  });
  EXPECT_LT(qGray(img.pixel(10, 10)), 64) << "along the first segment";
  EXPECT_LT(qGray(img.pixel(20, 20)), 64) << "along the second";
  EXPECT_GT(qGray(img.pixel(10, 20)), 240) << "an open line: nothing inside";
  EXPECT_LT(qGray(img.pixel(32, 7)), 16) << "a filled area";
  EXPECT_EQ(qGray(img.pixel(25, 7)), qGray(img.pixel(32, 7))) << "its edge without a blend";
  EXPECT_GT(qGray(img.pixel(0, 35)), 240);
  EXPECT_GT(qGray(img.pixel(5, 36)), 240);
}

}  // namespace
}  // namespace desktop::ui
