#include "desktop/ui/vector_icon.h"

#include <algorithm>
#include <cmath>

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

float spin_degrees(std::chrono::nanoseconds elapsed, std::chrono::milliseconds period) {
  auto p = std::chrono::duration_cast<std::chrono::nanoseconds>(period).count();
  if (p <= 0) return 0;
  auto e = elapsed.count() % p;
  if (e < 0) e += p;
  return static_cast<float>(static_cast<double>(e) / static_cast<double>(p) * 360.0);
}

Path rotate_path(const Path& path, Point centre, float degrees) {
  double r = degrees * M_PI / 180.0;
  float c = static_cast<float>(std::cos(r)), s = static_cast<float>(std::sin(r));
  auto turn = [&](Point p) {
    float x = p.x - centre.x, y = p.y - centre.y;
    return Point{centre.x + x * c - y * s, centre.y + x * s + y * c};
  };
  Path out;
  out.fill_rule = path.fill_rule;
  out.cmds.reserve(path.cmds.size());
  for (const auto& k : path.cmds) out.cmds.push_back({k.op, turn(k.a), turn(k.b), turn(k.c)});
  return out;
}

void VectorIconElement::prepaint(Window& w) {
  image_ = w.app().assets().vector_image(path_);
  // The next frame turns it on; a spinner no longer drawn asks for none.
  if (spin_ && image_) w.invalidate();
}

void VectorIconElement::paint(PaintContext& cx) {
  if (!image_ || bounds.empty()) return;
  Path p = fit_vector_image(*image_, bounds);
  if (spin_) {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    p = rotate_path(p, bounds.center(), spin_degrees(now, *spin_));
  }
  cx.fill_path(p, text_style.color);
}

}  // namespace desktop::ui
