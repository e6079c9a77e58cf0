// A vector icon: the picture at an asset path (an SVG of path elements,
// usually on a 24-unit square), scaled into the element's box and filled
// with the element's text colour.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "desktop/ui/assets.h"
#include "desktop/ui/element.h"

class QImage;

namespace desktop::ui {

class VectorIconElement : public Element {
 public:
  // An icon keeps its size: it neither grows nor shrinks unless told.
  explicit VectorIconElement(std::string asset_path) : path_(std::move(asset_path)) {
    style.shrink = 0;
  }
  const std::string& asset_path() const { return path_; }
  VectorIconElement& id(std::string v) {
    Element::id = std::move(v);
    return *this;
  }
  VectorIconElement& size(Length l) {
    style.width = l;
    style.height = l;
    return *this;
  }
  VectorIconElement& color(Hsla c) {
    style.text.color = c;
    return *this;
  }
  // Turns the picture about its centre, one whole turn per `period`; while
  // drawn it asks its window for the next frame.
  VectorIconElement& spin(std::chrono::milliseconds period) {
    spin_ = period;
    return *this;
  }
  // 1 rem square unless sized.
  std::optional<Size> measure(std::optional<float> width, std::optional<float> height,
                              LayoutContext&) override {
    return Size{width.value_or(rem), height.value_or(rem)};
  }
  void prepaint(Window& w) override;
  void paint(PaintContext& cx) override;

 private:
  std::string path_;
  std::shared_ptr<const VectorImage> image_;
  std::optional<std::chrono::milliseconds> spin_;
};

inline VectorIconElement svg_icon(std::string asset_path) {
  return VectorIconElement(std::move(asset_path));
}

// The picture filled in `color` at `width` x `height` pixels, kept for the
// next frames (UI thread only), and how many such pictures are kept.
const QImage& icon_picture(const std::shared_ptr<const VectorImage>& image, int width, int height,
                           Hsla color);
size_t cached_icon_pictures();

// The picture's path placed in `box`: scaled evenly to fit, centred.
Path fit_vector_image(const VectorImage& image, const Bounds& box);
// The turn of a spinning picture, in degrees [0, 360), `elapsed` into its
// turns of `period`.
float spin_degrees(std::chrono::nanoseconds elapsed, std::chrono::milliseconds period);
// The path turned by `degrees` (clockwise on screen) about `centre`.
Path rotate_path(const Path& path, Point centre, float degrees);

}  // namespace desktop::ui
