#include "desktop/ui/vector_icon.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "desktop/ui/paint.h"
#include "desktop/ui/qt_convert.h"
#include "desktop/ui/window.h"

namespace desktop::ui {

namespace {

// Pictures of icons as drawn, by picture, pixel size and colour: a frame of
// many rows repaints the same few icons, and filling their curves again each
// time costs more than the rest of the frame. The UI thread alone paints.
struct IconKey {
  std::shared_ptr<const VectorImage> image;
  int width, height;
  uint32_t argb;
  friend bool operator<(const IconKey& a, const IconKey& b) {
    return std::tie(a.image, a.width, a.height, a.argb) <
           std::tie(b.image, b.width, b.height, b.argb);
  }
};
constexpr size_t kIconCacheLimit = 2048;

std::map<IconKey, QImage>& icon_cache() {
  static std::map<IconKey, QImage> cache;
  return cache;
}

}  // namespace

size_t cached_icon_pictures() {
  return icon_cache().size();
}

const QImage& icon_picture(const std::shared_ptr<const VectorImage>& image, int width, int height,
                           Hsla color) {
  auto& cache = icon_cache();
  IconKey key{image, width, height, qcolor(color).rgba()};
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  // Bounded: past the limit the pictures are made afresh.
  if (cache.size() >= kIconCacheLimit) cache.clear();
  QImage picture(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  {
    QPainter painter(&picture);
    PaintContext pc(painter, nullptr);
    pc.fill_path(fit_vector_image(*image, Bounds{{0, 0}, {float(width), float(height)}}), color);
  }
  return cache.emplace(std::move(key), std::move(picture)).first->second;
}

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
  if (spin_) {
    Path p = fit_vector_image(*image_, bounds);
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    p = rotate_path(p, bounds.center(), spin_degrees(now, *spin_));
    cx.fill_path(p, text_style.color);
    return;
  }
  // Drawn once at the device's pixel size, then copied.
  QPaintDevice* device = cx.painter().device();
  double scale = device ? device->devicePixelRatioF() : 1.0;
  const QTransform& t = cx.painter().worldTransform();
  scale *= std::max(std::abs(t.m11()), std::abs(t.m22()));
  int w = std::max(1, int(std::lround(bounds.size.width * scale)));
  int h = std::max(1, int(std::lround(bounds.size.height * scale)));
  const QImage& picture = icon_picture(image_, w, h, text_style.color);
  cx.painter().drawImage(
      QRectF(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height), picture);
}

}  // namespace desktop::ui
