#include "desktop/ui/vector_icon.h"

#include <algorithm>

#include "desktop/ui/paint.h"
#include "desktop/ui/window.h"

namespace desktop::ui {

Path fit_vector_image(const VectorImage& image, const Bounds& box) {
  const Bounds& vb = image.view_box;
  float scale = std::min(box.size.width / vb.size.width, box.size.height / vb.size.height);
  float dx = box.origin.x + (box.size.width - vb.size.width * scale) / 2 - vb.origin.x * scale;
  float dy = box.origin.y + (box.size.height - vb.size.height * scale) / 2 - vb.origin.y * scale;
  auto map = [&](Point p) { return Point{p.x * scale + dx, p.y * scale + dy}; };
  Path out;
  out.fill_rule = image.path.fill_rule;
  out.cmds.reserve(image.path.cmds.size());
  for (const auto& c : image.path.cmds) out.cmds.push_back({c.op, map(c.a), map(c.b), map(c.c)});
  return out;
}

void VectorIconElement::prepaint(Window& w) {
  image_ = w.app().assets().vector_image(path_);
}

void VectorIconElement::paint(PaintContext& cx) {
  if (!image_ || bounds.empty()) return;
  cx.fill_path(fit_vector_image(*image_, bounds), text_style.color);
}

}  // namespace desktop::ui
