// Painting: quads with fill, borders and corner radii, shadows, paths,
// images, text, clips (content masks) and opacity, onto one surface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "desktop/ui/color.h"
#include "desktop/ui/function_ref.h"
#include "desktop/ui/geometry.h"
#include "desktop/ui/style.h"

class QPainter;
class QImage;

namespace desktop::ui {

class Window;
class Image;

struct Quad {
  Bounds bounds;
  std::optional<Hsla> background;
  Edges border_widths;
  Hsla border_color = transparent_black();
  Corners corner_radii;
  bool dashed = false;  // the border drawn as dashes of its width
};

struct Path {
  enum class Op { Move, Line, Cubic, Close };
  // Which inside a fill paints: even-odd, or non-zero as SVG's default.
  enum class FillRule { EvenOdd, NonZero };
  FillRule fill_rule = FillRule::EvenOdd;
  struct Cmd {
    Op op;
    Point a, b, c;
  };
  std::vector<Cmd> cmds;
  Path& move_to(Point p) {
    cmds.push_back({Op::Move, p, {}, {}});
    return *this;
  }
  Path& line_to(Point p) {
    cmds.push_back({Op::Line, p, {}, {}});
    return *this;
  }
  Path& cubic_to(Point c1, Point c2, Point to) {
    cmds.push_back({Op::Cubic, c1, c2, to});
    return *this;
  }
  Path& close() {
    cmds.push_back({Op::Close, {}, {}, {}});
    return *this;
  }
};

class PaintContext {
 public:
  PaintContext(QPainter& painter, Window* window);
  ~PaintContext();
  // Whoever paints through the painter directly may cover anything.
  QPainter& painter() {
    ++draws_;
    return painter_;
  }
  Window* window() const { return window_; }

  void paint_quad(const Quad& q);
  // A box: its shadows, then its quad (as paint_shadow and paint_quad). A
  // rounded or shadowed box drawn the same at the same place within a
  // pixel in earlier frames is blended from pictures of its drawing calls
  // kept then, one a call, which leaves the pixels drawing it leaves.
  void paint_box(const Quad& q, const std::vector<BoxShadow>& shadows);
  // Boxes this context painted from kept pictures (tests, benchmarks).
  size_t boxes_from_pictures() const { return boxes_from_pictures_; }
  // Paints what `draw` draws, which touches no pixel outside `ink` (whole
  // pixels or not), from a picture kept when it was drawn before with the
  // same `key`, at the same fraction of a pixel, over the same single
  // opaque colour: the pixels under `ink` must all be that colour. False
  // when it cannot, and nothing is drawn. The key names every input of
  // `draw` but its place.
  bool paint_from_picture(std::string_view key, Point at, const Bounds& ink,
                          FunctionRef<void(QPainter&, Point at)> draw);
  size_t texts_from_pictures() const { return texts_from_pictures_; }
  // Draws what `draw` draws in whole-pixel `area`: drawn at the same place
  // under the same `key` over the very same pixels before, it is copied
  // from what it left then. `sure`: it never draws outside the area (else
  // a margin round it is watched, and a drawing that strays is drawn
  // every time). The key names every input of `draw`.
  void paint_replayed(std::string_view key, const Bounds& area, bool sure,
                      FunctionRef<void()> draw);
  size_t replayed() const { return replayed_; }
  // The quad less the holes, where opaque boxes will be filled over it
  // (whole pixels only; any other hole is filled as usual).
  void paint_quad_under(const Quad& q, const std::vector<Bounds>& holes);
  void fill_rect(const Bounds& b, Hsla color);
  void paint_shadow(const Bounds& b, const Corners& radii, Hsla color, Point offset, float blur,
                    float spread);
  void fill_path(const Path& p, Hsla color);
  void stroke_path(const Path& p, float width, Hsla color);
  // Dashes of `on` pixels and gaps of `off` pixels along the path, with flat
  // ends so that each dash is exactly its length.
  void stroke_path_dashed(const Path& p, float width, Hsla color, float on, float off);
  // One open line through the points, and one closed area: the painter's
  // own polyline and polygon, much cheaper than a path for long series.
  void stroke_polyline(const std::vector<Point>& points, float width, Hsla color);
  void fill_polygon(const std::vector<Point>& points, Hsla color);
  void paint_image(const Image& image, const Bounds& b, const Corners& radii = {});

  // Content masks nest: each push cuts the current one.
  void push_clip(const Bounds& b);
  void pop_clip();
  Bounds clip() const { return clips_.back(); }
  void push_opacity(float o);
  void pop_opacity();

 private:
  // Whole device pixels of the rectangle under the clip, if it has only
  // whole pixels and the painter draws straight, opaque, to the device.
  std::optional<Bounds> device_pixels(const Bounds& b) const;
  void paint_quad_unchecked(const Quad& q, bool has_bg, bool has_border);

  QPainter& painter_;
  Window* window_;
  std::vector<Bounds> clips_;
  std::vector<float> opacities_;
  // Counts drawing calls: what a fill left stays known until the next one.
  uint64_t draws_ = 0;
  // The last opaque fill of whole pixels: its area (in device pixels) still
  // holds its colour while `draws` is unchanged, so a fill of the same
  // colour inside it would change no pixel.
  struct Cover {
    Bounds area;
    Hsla color;
    uint64_t draws = 0;
  };
  std::optional<Cover> cover_;
  size_t boxes_from_pictures_ = 0;
  size_t texts_from_pictures_ = 0;
  size_t replayed_ = 0;
  QImage* replay_target(const Bounds& area) const;
  // Whether pixels may be written into the target itself, as the painter
  // would leave them.
  bool copies_straight(const QImage& target) const;
  bool paint_box_from_pictures(const Quad& q, const std::vector<BoxShadow>& shadows);
};

}  // namespace desktop::ui
