// SVG path data into paths, SVG icon documents, the app's asset source and
// the vector icon element painting its colour in a real (offscreen) window.
#include "desktop/ui/vector_icon.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cmath>
#include <map>

#include "desktop/ui/assets.h"
#include "desktop/ui/svg_path.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::ui {
namespace {

using testing::show;

std::string num(float v) {
  float r = std::round(v * 1000) / 1000;
  if (r == 0) r = 0;  // no "-0"
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", r);
  return buf;
}
std::string pt(Point p) {
  return num(p.x) + "," + num(p.y);
}
// "M0,0 L10,0 C1,2 3,4 5,6 Z": the commands, rounded to 1/1000.
std::string text_of(const Path& p) {
  std::string out;
  for (const auto& c : p.cmds) {
    if (!out.empty()) out += " ";
    switch (c.op) {
      case Path::Op::Move:
        out += "M" + pt(c.a);
        break;
      case Path::Op::Line:
        out += "L" + pt(c.a);
        break;
      case Path::Op::Cubic:
        out += "C" + pt(c.a) + " " + pt(c.b) + " " + pt(c.c);
        break;
      case Path::Op::Close:
        out += "Z";
        break;
    }
  }
  return out;
}

TEST(SvgPath, ReadsEachCommandAbsoluteAndRelative) {
  struct Case {
    const char* data;
    const char* want;
  } cases[] = {
      {"", ""},
      {"M10 20L30 40", "M10,20 L30,40"},
      {"m10 20l5 5", "M10,20 L15,25"},
      // Pairs after a moveto are lines, relative after a relative one.
      {"M0 0 10 0 10 10", "M0,0 L10,0 L10,10"},
      {"m1 1 2 2", "M1,1 L3,3"},
      {"M1 1L2 2 3 3", "M1,1 L2,2 L3,3"},
      {"M0 0H10V5h-3v2", "M0,0 L10,0 L10,5 L7,5 L7,7"},
      {"M0 0H1 2 3", "M0,0 L1,0 L2,0 L3,0"},
      {"M0 0C1 2 3 4 5 6", "M0,0 C1,2 3,4 5,6"},
      // s reflects the last control point about the current point.
      {"M0 0c1 2 3 4 5 6s1 1 2 2", "M0,0 C1,2 3,4 5,6 C7,8 6,7 7,8"},
      // S without a cubic before it starts at the current point.
      {"M0 0S2 2 4 0", "M0,0 C0,0 2,2 4,0"},
      {"M0 0L1 1S2 2 4 0", "M0,0 L1,1 C1,1 2,2 4,0"},
      // Quadratics become cubics; T reflects the last quadratic control.
      {"M0 0Q3 3 6 0", "M0,0 C2,2 4,2 6,0"},
      {"M0 0q3 3 6 0t6 0", "M0,0 C2,2 4,2 6,0 C8,-2 10,-2 12,0"},
      {"M0 0Q3 3 6 0T12 0", "M0,0 C2,2 4,2 6,0 C8,-2 10,-2 12,0"},
      {"M0 0T6 0", "M0,0 C0,0 2,0 6,0"},
      // A cubic between does not leave a quadratic control to reflect.
      {"M0 0Q3 3 6 0C6 0 6 0 6 0T12 0", "M0,0 C2,2 4,2 6,0 C6,0 6,0 6,0 C6,0 8,0 12,0"},
      {"M0 0L10 0 10 10Z", "M0,0 L10,0 L10,10 Z"},
      // After a close the current point is the subpath's start.
      {"M5 5h1zl1 1", "M5,5 L6,5 Z L6,6"},
      {"M5 5h1Z m1 1h1", "M5,5 L6,5 Z M6,6 L7,6"},
      // Numbers as the grammar writes them.
      {"M1.5.5", "M1.5,0.5"},
      {"M1e-3 2E2", "M0.001,200"},
      {"M-1-2L+3,-.5", "M-1,-2 L3,-0.5"},
      {"M.5.5.5.5", "M0.5,0.5 L0.5,0.5"},
      {" M 1 , 2 \n\t L 3 4 ", "M1,2 L3,4"},
      // Degenerate arcs: a zero radius is a line, the same end draws nothing.
      {"M0 0A0 5 0 0 1 10 0", "M0,0 L10,0"},
      {"M0 0A5 5 0 0 1 0 0", "M0,0"},
  };
  for (const auto& c : cases) {
    auto p = parse_svg_path(c.data);
    ASSERT_TRUE(p.has_value()) << c.data << ": " << p.error().text();
    EXPECT_EQ(text_of(*p), c.want) << c.data;
  }
}

TEST(SvgPath, ExponentThenFractionSplitsIntoTwoNumbers) {
  auto p = parse_svg_path("M1e2.5");
  ASSERT_TRUE(p.has_value()) << p.error().text();
  EXPECT_EQ(text_of(*p), "M100,0.5");
}

// The point halfway along a cubic.
Point mid(Point p0, const Path::Cmd& c) {
  return {(p0.x + 3 * c.a.x + 3 * c.b.x + c.c.x) / 8, (p0.y + 3 * c.a.y + 3 * c.b.y + c.c.y) / 8};
}

TEST(SvgPath, ArcsBecomeCubicsOnTheEllipse) {
  struct Case {
    const char* data;
    size_t segments;
    Point centre;
    float radius;
    Point halfway;  // the arc's point halfway between its ends
  } cases[] = {
      // Sweep 1 goes clockwise on screen (y down): through the top.
      {"M0 0A5 5 0 0 1 10 0", 2, {5, 0}, 5, {5, -5}},
      {"M0 0a5 5 0 0 1 10 0", 2, {5, 0}, 5, {5, -5}},
      {"M0 0A5 5 0 0 0 10 0", 2, {5, 0}, 5, {5, 5}},
      // Radii too small for the ends are scaled up until they fit.
      {"M0 0A1 1 0 0 1 10 0", 2, {5, 0}, 5, {5, -5}},
      // Flags may touch what follows them.
      {"M0 0a5 5 0 0010 0", 2, {5, 0}, 5, {5, 5}},
      {"M0 0a5,5,0,0,1,10,0", 2, {5, 0}, 5, {5, -5}},
      // A large arc of a circle larger than the chord: most of the circle.
      {"M0 0A10 10 0 1 1 10 0", 4, {5, -8.660254f}, 10, {5, -18.660254f}},
      {"M0 0A10 10 0 0 1 10 0", 1, {5, 8.660254f}, 10, {5, -1.339746f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    auto p = parse_svg_path(c.data);
    ASSERT_TRUE(p.has_value()) << p.error().text();
    ASSERT_EQ(p->cmds.size(), 1 + c.segments);
    Point from = p->cmds[0].a;
    std::vector<Point> ends;
    for (size_t i = 1; i < p->cmds.size(); ++i) {
      const auto& cmd = p->cmds[i];
      ASSERT_EQ(cmd.op, Path::Op::Cubic);
      // Every segment's own middle lies on the circle.
      Point m = mid(from, cmd);
      EXPECT_NEAR(std::hypot(m.x - c.centre.x, m.y - c.centre.y), c.radius, 0.01f);
      ends.push_back(cmd.c);
      from = cmd.c;
    }
    EXPECT_NEAR(from.x, 10, 1e-4);
    EXPECT_NEAR(from.y, 0, 1e-4);
    // The halfway point: an end between two segments or one segment's middle.
    Point half = c.segments % 2 == 0 ? ends[c.segments / 2 - 1] : mid(p->cmds[0].a, p->cmds[1]);
    EXPECT_NEAR(half.x, c.halfway.x, 0.01f);
    EXPECT_NEAR(half.y, c.halfway.y, 0.01f);
  }
}

TEST(SvgPath, RotatedEllipticalArcEndsWhereItShould) {
  auto p = parse_svg_path("M10 10a20 10 30 1 0 15 5");
  ASSERT_TRUE(p.has_value()) << p.error().text();
  ASSERT_GE(p->cmds.size(), 3u);
  EXPECT_NEAR(p->cmds.back().c.x, 25, 1e-4);
  EXPECT_NEAR(p->cmds.back().c.y, 15, 1e-4);
}

TEST(SvgPath, MalformedDataIsAnErrorNotACrash) {
  const char* bad[] = {
      "L10 10",               // no moveto first
      "10 10",                // numbers without a command
      "M10",                  // half a point
      "M10 10L",              // a command without numbers
      "M10 10 X3 3",          // an unknown command
      "M1 1e",                // an exponent without digits leaves "e"
      "M1 2Z3 4",             // numbers after a close
      "Mx",                   //
      "M--1 2",               //
      "M1 2 .",               //
      "M1 2 A5 5 0 2 1 3 3",  // a flag that is neither 0 nor 1
      "M1 2 A5 5 0 1",        // a cut arc
      "M1e999 0",             // out of range
      "M1 2 C1 2 3 4 5",      // a cut curve
      "M1 2 #",               //
      "M1 2,,3 4",            // two separators
  };
  for (const char* d : bad) {
    auto p = parse_svg_path(d);
    EXPECT_FALSE(p.has_value()) << d;
    if (!p) {
      EXPECT_NE(p.error().text().find("offset"), std::string::npos) << p.error().text();
    }
  }
}

TEST(VectorImage, ReadsPathElementsUnderTheViewBox) {
  auto img = parse_vector_image(
      "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 12 "
      "6\"><title>x</title><path id=\"d\" d='M1 1h2'/><path fill=\"red\" d=\"M3 "
      "3v1\"></path></svg>");
  ASSERT_TRUE(img.has_value()) << img.error().text();
  EXPECT_EQ(img->view_box, (Bounds{{0, 0}, {12, 6}}));
  EXPECT_EQ(text_of(img->path), "M1,1 L3,1 M3,3 L3,4");
  EXPECT_EQ(img->path.fill_rule, Path::FillRule::NonZero);

  auto bare = parse_vector_image("M4 4h16v16H4z");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->view_box, (Bounds{{0, 0}, {24, 24}}));
  EXPECT_EQ(text_of(bare->path), "M4,4 L20,4 L20,20 L4,20 Z");

  EXPECT_FALSE(parse_vector_image("<svg viewBox=\"0 0 0 4\"><path d=\"M0 0\"/></svg>"));
  EXPECT_FALSE(parse_vector_image("<svg viewBox=\"0 0 a 4\"/>"));
  EXPECT_FALSE(parse_vector_image("<svg><path d=\"M0 0 Q\"/></svg>"));
  EXPECT_FALSE(parse_vector_image("<html></html>"));
  EXPECT_FALSE(parse_vector_image("M0 0 Q"));
}

TEST(VectorImage, FitsTheViewBoxIntoABoxEvenlyAndCentred) {
  VectorImage img;
  img.path.move_to({0, 0}).line_to({24, 24});
  EXPECT_EQ(text_of(fit_vector_image(img, {{10, 10}, {48, 48}})), "M10,10 L58,58");
  // A wide box: scaled to the height, centred across.
  EXPECT_EQ(text_of(fit_vector_image(img, {{0, 0}, {100, 24}})), "M38,0 L62,24");
  img.view_box = {{-12, -12}, {24, 24}};
  img.path = {};
  img.path.move_to({0, 0});
  EXPECT_EQ(text_of(fit_vector_image(img, {{0, 0}, {10, 10}})), "M5,5");
}

// A source that answers from a map and counts what it was asked.
struct MapSource : AssetSource {
  std::map<std::string, std::string> files;
  mutable std::map<std::string, int> loads;
  std::optional<std::string> load(std::string_view path) const override {
    ++loads[std::string(path)];
    auto it = files.find(std::string(path));
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
};

TEST(VectorIcon, PaintsItsColourInsideItsBoxFromTheAppsSource) {
  App app;
  auto source = std::make_shared<MapSource>();
  source->files["icons/box.svg"] =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path d=\"M4 "
      "4h16v16H4z\"/></svg>";
  // A ring drawn as two squares of the same turn: filled whole by the
  // non-zero rule, where even-odd would leave a hole.
  source->files["icons/ring.svg"] =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path d=\"M0 0H24V24H0Z "
      "M8 8H16V16H8Z\"/></svg>";
  source->files["icons/broken.svg"] = "<svg><path d=\"M0 0 L\"/></svg>";
  app.assets().set_source(source);
  Window* w = testing::open_window(app, {200, 100});
  ASSERT_NE(w, nullptr);
  auto draw = [](Window&) -> AnyElement {
    return div()
        .size_full()
        .bg(rgb(0x000000))
        .flex_row()
        .items(Align::Start)
        .p(px(10))
        .gap(px(10))
        .child(svg_icon("icons/box.svg").id("box").size(px(48)).color(rgb(0xff0000)))
        .child(svg_icon("icons/ring.svg").id("ring").size(px(24)).color(rgb(0x00ff00)))
        .child(svg_icon("icons/none.svg").id("none").size(px(24)).color(rgb(0x0000ff)))
        .child(svg_icon("icons/broken.svg").id("broken").size(px(24)).color(rgb(0x0000ff)));
  };
  testing::show(app, *w, draw);
  testing::Harness h(*w);
  testing::SavePngOnFailure guard(h, "vector-icon");
  h.draw();
  auto box = h.bounds_of("box");
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(*box, (Bounds{{10, 10}, {48, 48}}));
  QImage img;
  w->render_to(img);
  auto at = [&](float x, float y) {
    return QColor(img.pixel(static_cast<int>(x), static_cast<int>(y)));
  };
  // The square covers 4..20 of 24 units: 8..40 px of the 48 px box.
  EXPECT_EQ(at(34, 34), QColor(255, 0, 0)) << "the centre";
  EXPECT_EQ(at(10 + 9, 10 + 9), QColor(255, 0, 0)) << "just inside the square";
  EXPECT_EQ(at(10 + 6, 10 + 6), QColor(0, 0, 0)) << "inside the box, outside the square";
  EXPECT_EQ(at(10 + 42, 10 + 24), QColor(0, 0, 0));
  auto ring = h.bounds_of("ring");
  ASSERT_TRUE(ring.has_value());
  EXPECT_EQ(at(ring->center().x, ring->center().y), QColor(0, 255, 0)) << "non-zero fill";
  EXPECT_EQ(at(ring->left() + 2, ring->top() + 2), QColor(0, 255, 0));
  // Nothing to draw: the boxes stay empty.
  auto none = h.bounds_of("none");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->size, (Size{24, 24}));
  EXPECT_EQ(at(none->center().x, none->center().y), QColor(0, 0, 0));
  auto broken = h.bounds_of("broken");
  ASSERT_TRUE(broken.has_value());
  EXPECT_EQ(at(broken->center().x, broken->center().y), QColor(0, 0, 0));

  // Later frames use what was read: each path was loaded once.
  for (int i = 0; i < 3; ++i) {
    w->invalidate();
    w->render_to(img);
  }
  EXPECT_EQ(at(34, 34), QColor(255, 0, 0));
  EXPECT_EQ(source->loads["icons/box.svg"], 1);
  EXPECT_EQ(source->loads["icons/ring.svg"], 1);
  EXPECT_EQ(source->loads["icons/none.svg"], 1);
  EXPECT_EQ(source->loads["icons/broken.svg"], 1);

  // A new source replaces what was kept.
  auto other = std::make_shared<MapSource>();
  other->files["icons/box.svg"] = "M0 0H24V24H0Z";
  app.assets().set_source(other);
  w->invalidate();
  w->render_to(img);
  EXPECT_EQ(at(12, 12), QColor(255, 0, 0)) << "the whole box now";
  EXPECT_EQ(other->loads["icons/box.svg"], 1);
}

TEST(VectorIcon, APictureIsMadeOncePerSizeAndColour) {
  App app;
  auto source = std::make_shared<MapSource>();
  source->files["icons/half.svg"] = "M0 0H12V24H0Z";
  app.assets().set_source(source);
  Window* w = testing::open_window(app, {200, 100});
  ASSERT_NE(w, nullptr);
  Hsla colour = rgb(0xff0000);
  float side = 24;
  auto draw = [&](Window&) -> AnyElement {
    return div()
        .size_full()
        .bg(rgb(0x000000))
        .p(px(10))
        .child(svg_icon("icons/half.svg").id("half").size(px(side)).color(colour));
  };
  testing::show(app, *w, draw);
  testing::Harness h(*w);
  QImage img;
  auto at = [&](int x, int y) { return QColor(img.pixel(x, y)); };
  size_t before = cached_icon_pictures();
  w->render_to(img);
  EXPECT_EQ(at(14, 20), QColor(255, 0, 0)) << "the left half";
  EXPECT_EQ(at(30, 20), QColor(0, 0, 0)) << "the right half stays clear";
  size_t one = cached_icon_pictures();
  EXPECT_EQ(one, before + 1);
  for (int i = 0; i < 3; ++i) {
    w->invalidate();
    w->render_to(img);
  }
  EXPECT_EQ(cached_icon_pictures(), one) << "later frames copy the kept picture";
  // Another colour and another size are pictures of their own, drawn anew.
  colour = rgb(0x00ff00);
  w->invalidate();
  w->render_to(img);
  EXPECT_EQ(at(14, 20), QColor(0, 255, 0));
  side = 40;
  w->invalidate();
  w->render_to(img);
  EXPECT_EQ(at(28, 40), QColor(0, 255, 0));
  EXPECT_EQ(at(40, 40), QColor(0, 0, 0)) << "the half of a 40 px box";
  EXPECT_EQ(cached_icon_pictures(), one + 2);
}

TEST(VectorIcon, ASpinnerTurnsOncePerPeriodAndAsksForFramesWhileDrawn) {
  using namespace std::chrono_literals;
  struct Case {
    std::chrono::nanoseconds elapsed;
    float degrees;
  } cases[] = {
      {0ms, 0}, {225ms, 90}, {450ms, 180}, {900ms, 0}, {1125ms, 90}, {-225ms, 270},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(spin_degrees(c.elapsed, 900ms), c.degrees, 0.01) << c.elapsed.count();
  EXPECT_EQ(spin_degrees(5ms, 0ms), 0);
  Path p;
  p.move_to({20, 10}).line_to({10, 20});
  Path q = rotate_path(p, {10, 10}, 90);
  EXPECT_NEAR(q.cmds[0].a.x, 10, 1e-4);
  EXPECT_NEAR(q.cmds[0].a.y, 20, 1e-4) << "a quarter turn clockwise on screen";
  EXPECT_NEAR(q.cmds[1].a.x, 0, 1e-4);
  EXPECT_NEAR(q.cmds[1].a.y, 10, 1e-4);

  App app;
  auto source = std::make_shared<MapSource>();
  source->files["ci/spin.svg"] =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path d=\"M4 "
      "4h16v4H4z\"/></svg>";
  app.assets().set_source(source);
  Window* w = testing::open_window(app, {100, 100});
  ASSERT_NE(w, nullptr);
  bool spinning = true;
  auto draw = [&spinning](Window&) -> AnyElement {
    Div d = div();
    d.size_full();
    if (spinning)
      d.child(svg_icon("ci/spin.svg").id("spin").size(px(9)).spin(900ms));
    else
      d.child(svg_icon("ci/spin.svg").id("still").size(px(9)));
    return d;
  };
  testing::show(app, *w, draw);
  w->draw();
  EXPECT_TRUE(w->needs_draw()) << "a shown spinner asks for the next frame";
  w->draw();
  EXPECT_TRUE(w->needs_draw());
  spinning = false;
  w->draw();
  EXPECT_FALSE(w->needs_draw()) << "a still picture asks for none";
}

}  // namespace
}  // namespace desktop::ui
