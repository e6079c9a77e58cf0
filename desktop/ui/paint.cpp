#include "desktop/ui/paint.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>

#include "desktop/ui/element.h"
#include "desktop/ui/image.h"
#include "desktop/ui/qt_convert.h"

namespace desktop::ui {
namespace {

QPainterPath rounded_path(const Bounds& b, Corners r) {
  QPainterPath p;
  float maxr = std::min(b.size.width, b.size.height) / 2;
  auto cl = [&](float v) { return std::clamp(v, 0.f, maxr); };
  r = {cl(r.top_left), cl(r.top_right), cl(r.bottom_right), cl(r.bottom_left)};
  float x = b.left(), y = b.top(), w = b.size.width, h = b.size.height;
  if (r.zero()) {
    p.addRect(qrect(b));
    return p;
  }
  p.moveTo(x + r.top_left, y);
  p.lineTo(x + w - r.top_right, y);
  if (r.top_right > 0)
    p.arcTo(x + w - 2 * r.top_right, y, 2 * r.top_right, 2 * r.top_right, 90, -90);
  p.lineTo(x + w, y + h - r.bottom_right);
  if (r.bottom_right > 0)
    p.arcTo(x + w - 2 * r.bottom_right, y + h - 2 * r.bottom_right, 2 * r.bottom_right,
            2 * r.bottom_right, 0, -90);
  p.lineTo(x + r.bottom_left, y + h);
  if (r.bottom_left > 0)
    p.arcTo(x, y + h - 2 * r.bottom_left, 2 * r.bottom_left, 2 * r.bottom_left, -90, -90);
  p.lineTo(x, y + r.top_left);
  if (r.top_left > 0) p.arcTo(x, y, 2 * r.top_left, 2 * r.top_left, 180, -90);
  p.closeSubpath();
  return p;
}

QPainterPath qpath(const Path& path) {
  QPainterPath p;
  p.setFillRule(path.fill_rule == Path::FillRule::NonZero ? Qt::WindingFill : Qt::OddEvenFill);
  for (const auto& c : path.cmds) {
    switch (c.op) {
      case Path::Op::Move:
        p.moveTo(qpoint(c.a));
        break;
      case Path::Op::Line:
        p.lineTo(qpoint(c.a));
        break;
      case Path::Op::Cubic:
        p.cubicTo(qpoint(c.a), qpoint(c.b), qpoint(c.c));
        break;
      case Path::Op::Close:
        p.closeSubpath();
        break;
    }
  }
  return p;
}

// The drawing calls of a rounded box, in the order paint_shadow and
// paint_quad_unchecked make them, one call a layer: a fill, or a stroke
// outlined and filled, touches each pixel once, so blending its picture
// over what lies under the box leaves what the call itself leaves there.
// A hairline stroke (a pen of a pixel or less) may touch a pixel twice and
// is drawn each time.
struct Layer {
  std::function<void(QPainter&)> draw;
  bool kept = true;
  bool fills = false;  // the quad's fill: what it covers whole hides what came before
};

// Counts the frames painted: what the kept pictures were last used in.
uint64_t paint_pass = 0;

// Pictures kept from earlier frames, by a key naming everything that decides
// their pixels. A key seen once is only noted, and its entry takes pictures
// when it comes again; entries unused for two passes go when a limit is
// reached. `Entry` has `used` and `pixels()`. UI thread only.
template <class Entry>
struct KeptPictures {
  struct Limits {
    size_t pixels, entries;
    // Keys first seen in one pass that are noted: a list scrolled on every
    // frame shows new ones each time, and keeping them in mind must stay
    // cheap.
    size_t fresh;
  };
  explicit KeptPictures(Limits l) : limits(l) {}

  // The entry of `key`, marked used; none when the key is new, which is
  // then noted as far as the limits allow.
  Entry* find(const std::string& key) {
    auto it = entries.find(key);
    if (it != entries.end()) {
      it->second.used = paint_pass;
      return &it->second;
    }
    if (fresh_pass != paint_pass) {
      fresh_pass = paint_pass, fresh = 0;
      // A list scrolled on every frame leaves entries unused behind it each
      // time: those long unused are dropped a few passes' worth at a time,
      // not all at once at the limit, so that no frame takes that on alone.
      if (paint_pass >= aged_pass + kDropEvery) drop_unused(kDropEvery, aged_pass);
    }
    if (++fresh > limits.fresh) return nullptr;
    if (entries.size() >= limits.entries) drop_unused(2, dropped_pass);
    if (entries.size() < limits.entries)
      entries.emplace(key, Entry{}).first->second.used = paint_pass;
    return nullptr;
  }
  // Whether pictures of `need` more pixels may be kept, once unused
  // entries are dropped if they must be.
  bool room_for(size_t need) {
    if (pixels + need > limits.pixels) drop_unused(2, dropped_pass);
    return pixels + need <= limits.pixels;
  }

  const Limits limits;
  std::unordered_map<std::string, Entry> entries;
  size_t pixels = 0;  // of every entry's pictures

 private:
  // The entries unused for more than `passes` passes, once a pass at most
  // (`last`: when it was done).
  void drop_unused(uint64_t passes, uint64_t& last) {
    if (last == paint_pass) return;
    last = paint_pass;
    std::erase_if(entries, [&](auto& kv) {
      if (kv.second.used + passes >= paint_pass) return false;
      pixels -= kv.second.pixels();
      return true;
    });
  }
  static constexpr uint64_t kDropEvery = 8;
  size_t fresh = 0;
  uint64_t fresh_pass = 0, dropped_pass = 0, aged_pass = 0;
};

size_t pixels_of(const QImage& img) {
  return static_cast<size_t>(img.width()) * static_cast<size_t>(img.height());
}

// The pictures of boxes drawn in earlier frames, by everything that decides
// their pixels, the place included: a box moved by a fraction of a pixel
// rasterizes differently.
struct BoxPicture {
  // None until the box is seen a second time; then its calls, with the
  // pictures of those kept.
  std::vector<Layer> layers;
  std::vector<QImage> pictures;
  // Where the fill covers every pixel whole (picture coordinates): the
  // calls before it need not be blended there.
  QRect hidden;
  size_t hidden_by = 0;
  uint64_t used = 0;
  size_t pixels() const {
    size_t n = 0;
    for (const auto& p : pictures) n += pixels_of(p);
    return n;
  }
};
constexpr float kMaxBoxPixels = 1 << 17;

// The largest rectangle of opaque pixels through the middle of a picture:
// rows whole across the middle column, cut to the columns whole in all of them.
QRect opaque_core(const QImage& img) {
  auto opaque = [&](int x, int y) {
    return qAlpha(reinterpret_cast<const QRgb*>(img.constScanLine(y))[x]) == 255;
  };
  int cx = img.width() / 2, cy = img.height() / 2;
  if (img.isNull() || !opaque(cx, cy)) return {};
  int top = cy, bottom = cy;
  while (top > 0 && opaque(cx, top - 1)) --top;
  while (bottom + 1 < img.height() && opaque(cx, bottom + 1)) ++bottom;
  int left = 0, right = img.width() - 1;
  for (int y = top; y <= bottom; ++y) {
    int l = cx, r = cx;
    while (l > left && opaque(l - 1, y)) --l;
    while (r < right && opaque(r + 1, y)) ++r;
    left = std::max(left, l), right = std::min(right, r);
  }
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

KeptPictures<BoxPicture>& box_pictures() {
  static auto* pictures = new KeptPictures<BoxPicture>({size_t{4} << 20 /* 16 MB */, 4096, 256});
  return *pictures;
}

}  // namespace

PaintContext::PaintContext(QPainter& painter, Window* window) : painter_(painter), window_(window) {
  ++paint_pass;
  QRectF vp = painter.viewport();
  clips_.push_back({{0, 0}, {static_cast<float>(vp.width()), static_cast<float>(vp.height())}});
  opacities_.push_back(1);
  painter_.setRenderHint(QPainter::Antialiasing, true);
  painter_.setRenderHint(QPainter::TextAntialiasing, true);
}

PaintContext::~PaintContext() = default;

std::optional<Bounds> PaintContext::device_pixels(const Bounds& b) const {
  if (opacities_.back() < 1 || painter_.compositionMode() != QPainter::CompositionMode_SourceOver)
    return std::nullopt;
  const QTransform& t = painter_.deviceTransform();
  if (t.type() > QTransform::TxTranslate) return std::nullopt;
  Bounds c = b.intersect(clips_.back());
  if (c.empty()) return std::nullopt;
  Bounds d{{c.left() + static_cast<float>(t.dx()), c.top() + static_cast<float>(t.dy())}, c.size};
  auto whole = [](float v) { return v == std::floor(v); };
  if (!whole(d.left()) || !whole(d.top()) || !whole(d.right()) || !whole(d.bottom()))
    return std::nullopt;
  return d;
}

void PaintContext::paint_quad(const Quad& q) {
  if (q.bounds.empty()) return;
  const Edges& bw = q.border_widths;
  bool has_border =
      (bw.top > 0 || bw.right > 0 || bw.bottom > 0 || bw.left > 0) && q.border_color.a > 0;
  bool has_bg = q.background && q.background->a > 0;
  if (!has_border && !has_bg) return;
  if (has_bg && q.background->a >= 1 && q.corner_radii.zero() && !q.dashed) {
    // Nested boxes often fill again what their parent just filled: the same
    // opaque colour over whole pixels that nothing has touched since.
    auto area = device_pixels(q.bounds);
    bool same = area && cover_ && cover_->draws == draws_ &&
                qcolor(cover_->color) == qcolor(*q.background) &&
                cover_->area.intersect(*area) == *area;
    if (same && !has_border) return;
    Hsla color = *q.background;
    paint_quad_unchecked(q, !same, has_border);
    // What keeps the colour: the inside of the border.
    auto inside = device_pixels(q.bounds.inset(bw.top, bw.right, bw.bottom, bw.left));
    if (inside)
      cover_ = Cover{*inside, color, draws_};
    else
      cover_.reset();
    return;
  }
  paint_quad_unchecked(q, has_bg, has_border);
}

void PaintContext::paint_quad_under(const Quad& q, const std::vector<Bounds>& holes) {
  auto area = q.background && q.background->a >= 1 && q.corner_radii.zero() && !q.dashed
                  ? device_pixels(q.bounds)
                  : std::nullopt;
  if (!area || holes.empty()) return paint_quad(q);
  auto rect = [](const Bounds& b) {
    return QRect(static_cast<int>(b.left()), static_cast<int>(b.top()),
                 static_cast<int>(b.size.width), static_cast<int>(b.size.height));
  };
  QRegion left(rect(*area));
  for (const auto& h : holes)
    if (auto d = device_pixels(h)) left -= rect(*d);
  const QTransform& t = painter_.deviceTransform();
  QColor c = qcolor(*q.background);
  for (const QRect& r : left) painter_.fillRect(QRectF(r).translated(-t.dx(), -t.dy()), c);
  const Edges& bw = q.border_widths;
  bool has_border =
      (bw.top > 0 || bw.right > 0 || bw.bottom > 0 || bw.left > 0) && q.border_color.a > 0;
  if (has_border) paint_quad_unchecked(q, false, true);
  ++draws_;
  // Its colour is no longer whole under the box.
  cover_.reset();
}

void PaintContext::paint_quad_unchecked(const Quad& q, bool has_bg, bool has_border) {
  ++draws_;
  const Edges& bw = q.border_widths;
  if (q.dashed && has_border) {
    Quad fill = q;
    fill.border_widths = {};
    fill.dashed = false;
    if (has_bg) paint_quad_unchecked(fill, true, false);
    float w = std::max({bw.top, bw.right, bw.bottom, bw.left});
    QPen pen(qcolor(q.border_color), w, Qt::DashLine);
    painter_.setPen(pen);
    painter_.setBrush(Qt::NoBrush);
    QRectF r = qrect(q.bounds).adjusted(w / 2, w / 2, -w / 2, -w / 2);
    float radius = std::max(0.f, q.corner_radii.top_left - w / 2);
    painter_.drawRoundedRect(r, radius, radius);
    painter_.setPen(Qt::NoPen);
    return;
  }
  painter_.setPen(Qt::NoPen);
  if (q.corner_radii.zero()) {
    // Plain rectangles: the cheap road.
    if (has_bg) painter_.fillRect(qrect(q.bounds), qcolor(*q.background));
    if (has_border) {
      QColor c = qcolor(q.border_color);
      const Bounds& b = q.bounds;
      if (bw.top > 0) painter_.fillRect(QRectF(b.left(), b.top(), b.size.width, bw.top), c);
      if (bw.bottom > 0)
        painter_.fillRect(QRectF(b.left(), b.bottom() - bw.bottom, b.size.width, bw.bottom), c);
      if (bw.left > 0)
        painter_.fillRect(
            QRectF(b.left(), b.top() + bw.top, bw.left, b.size.height - bw.top - bw.bottom), c);
      if (bw.right > 0)
        painter_.fillRect(QRectF(b.right() - bw.right, b.top() + bw.top, bw.right,
                                 b.size.height - bw.top - bw.bottom),
                          c);
    }
    return;
  }
  const Corners& r = q.corner_radii;
  bool uniform_radius =
      r.top_left == r.top_right && r.top_left == r.bottom_right && r.top_left == r.bottom_left;
  bool uniform_border = bw.top == bw.right && bw.top == bw.bottom && bw.top == bw.left;
  if (uniform_radius && (uniform_border || !has_border)) {
    // One rounded rectangle, stroked on its inner half: far cheaper than
    // path arithmetic.
    float w = has_border ? bw.top : 0;
    float radius = std::min(r.top_left, std::min(q.bounds.size.width, q.bounds.size.height) / 2);
    QRectF rect = qrect(q.bounds).adjusted(w / 2, w / 2, -w / 2, -w / 2);
    if (has_bg) {
      painter_.setBrush(qcolor(*q.background));
    } else {
      painter_.setBrush(Qt::NoBrush);
    }
    if (has_border) {
      QPen pen(qcolor(q.border_color));
      pen.setWidthF(w);
      painter_.setPen(pen);
    }
    painter_.drawRoundedRect(rect, std::max(0.f, radius - w / 2), std::max(0.f, radius - w / 2));
    painter_.setPen(Qt::NoPen);
    painter_.setBrush(Qt::NoBrush);
    return;
  }
  QPainterPath outer = rounded_path(q.bounds, q.corner_radii);
  if (!has_border) {
    painter_.fillPath(outer, qcolor(*q.background));
    return;
  }
  Bounds inner_b = q.bounds.inset(bw.top, bw.right, bw.bottom, bw.left);
  float shrink = std::max({bw.top, bw.right, bw.bottom, bw.left});
  auto in = [&](float r) { return std::max(0.f, r - shrink); };
  QPainterPath inner =
      rounded_path(inner_b, {in(q.corner_radii.top_left), in(q.corner_radii.top_right),
                             in(q.corner_radii.bottom_right), in(q.corner_radii.bottom_left)});
  if (has_bg) painter_.fillPath(inner, qcolor(*q.background));
  QPainterPath ring = outer;
  ring.addPath(inner);
  ring.setFillRule(Qt::OddEvenFill);
  painter_.fillPath(ring, qcolor(q.border_color));
}

void PaintContext::fill_rect(const Bounds& b, Hsla color) {
  ++draws_;
  painter_.fillRect(qrect(b), qcolor(color));
}

void PaintContext::paint_shadow(const Bounds& b, const Corners& radii, Hsla color, Point offset,
                                float blur, float spread) {
  ++draws_;
  // A few widening layers of falling alpha stand in for a gaussian blur.
  int steps = std::max(1, static_cast<int>(std::ceil(blur / 2)));
  Hsla layer = color;
  layer.a = color.a / static_cast<float>(steps);
  for (int i = steps; i >= 1; --i) {
    float grow = spread + blur * static_cast<float>(i) / static_cast<float>(steps);
    Bounds sb{{b.left() + offset.x - grow, b.top() + offset.y - grow},
              {b.size.width + 2 * grow, b.size.height + 2 * grow}};
    if (radii.top_left == radii.top_right && radii.top_left == radii.bottom_left &&
        radii.top_left == radii.bottom_right) {
      painter_.setPen(Qt::NoPen);
      painter_.setBrush(qcolor(layer));
      painter_.drawRoundedRect(qrect(sb), radii.top_left + grow, radii.top_left + grow);
      painter_.setBrush(Qt::NoBrush);
      continue;
    }
    Corners r{radii.top_left + grow, radii.top_right + grow, radii.bottom_right + grow,
              radii.bottom_left + grow};
    painter_.fillPath(rounded_path(sb, r), qcolor(layer));
  }
}

namespace {

Bounds shadow_bounds(const Bounds& b, Point offset, float grow) {
  return {{b.left() + offset.x - grow, b.top() + offset.y - grow},
          {b.size.width + 2 * grow, b.size.height + 2 * grow}};
}

void shadow_layers(const Bounds& b, const Corners& radii, const BoxShadow& s,
                   std::vector<Layer>& out) {
  int steps = std::max(1, static_cast<int>(std::ceil(s.blur / 2)));
  Hsla layer = s.color;
  layer.a = s.color.a / static_cast<float>(steps);
  QColor color = qcolor(layer);
  for (int i = steps; i >= 1; --i) {
    float grow = s.spread + s.blur * static_cast<float>(i) / static_cast<float>(steps);
    Bounds sb = shadow_bounds(b, s.offset, grow);
    if (radii.top_left == radii.top_right && radii.top_left == radii.bottom_left &&
        radii.top_left == radii.bottom_right) {
      float r = radii.top_left + grow;
      out.push_back({[sb, r, color](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(qrect(sb), r, r);
        p.setBrush(Qt::NoBrush);
      }});
      continue;
    }
    Corners r{radii.top_left + grow, radii.top_right + grow, radii.bottom_right + grow,
              radii.bottom_left + grow};
    out.push_back({[sb, r, color](QPainter& p) { p.fillPath(rounded_path(sb, r), color); }});
  }
}

// A rounded quad that is not dashed, with a background or a border.
void quad_layers(const Quad& q, bool has_bg, bool has_border, std::vector<Layer>& out) {
  const Edges& bw = q.border_widths;
  const Corners& r = q.corner_radii;
  bool uniform_radius =
      r.top_left == r.top_right && r.top_left == r.bottom_right && r.top_left == r.bottom_left;
  bool uniform_border = bw.top == bw.right && bw.top == bw.bottom && bw.top == bw.left;
  if (uniform_radius && (uniform_border || !has_border)) {
    float w = has_border ? bw.top : 0;
    float radius = std::min(r.top_left, std::min(q.bounds.size.width, q.bounds.size.height) / 2);
    QRectF rect = qrect(q.bounds).adjusted(w / 2, w / 2, -w / 2, -w / 2);
    float rr = std::max(0.f, radius - w / 2);
    if (has_bg)
      out.push_back({[rect, rr, c = qcolor(*q.background)](QPainter& p) {
                       p.setPen(Qt::NoPen);
                       p.setBrush(c);
                       p.drawRoundedRect(rect, rr, rr);
                       p.setBrush(Qt::NoBrush);
                     },
                     true, true});
    if (has_border)
      out.push_back({[rect, rr, w, c = qcolor(q.border_color)](QPainter& p) {
                       QPen pen(c);
                       pen.setWidthF(w);
                       p.setPen(pen);
                       p.setBrush(Qt::NoBrush);
                       p.drawRoundedRect(rect, rr, rr);
                       p.setPen(Qt::NoPen);
                     },
                     w > 1});
    return;
  }
  QPainterPath outer = rounded_path(q.bounds, q.corner_radii);
  if (!has_border) {
    out.push_back({[outer, c = qcolor(*q.background)](QPainter& p) { p.fillPath(outer, c); }});
    return;
  }
  Bounds inner_b = q.bounds.inset(bw.top, bw.right, bw.bottom, bw.left);
  float shrink = std::max({bw.top, bw.right, bw.bottom, bw.left});
  auto in = [&](float v) { return std::max(0.f, v - shrink); };
  QPainterPath inner =
      rounded_path(inner_b, {in(q.corner_radii.top_left), in(q.corner_radii.top_right),
                             in(q.corner_radii.bottom_right), in(q.corner_radii.bottom_left)});
  if (has_bg)
    out.push_back(
        {[inner, c = qcolor(*q.background)](QPainter& p) { p.fillPath(inner, c); }, true, true});
  QPainterPath ring = outer;
  ring.addPath(inner);
  ring.setFillRule(Qt::OddEvenFill);
  out.push_back({[ring, c = qcolor(q.border_color)](QPainter& p) { p.fillPath(ring, c); }});
}

template <class T>
void put_raw(std::string& k, const T& v) {
  k.append(reinterpret_cast<const char*>(&v), sizeof v);
}
void put_color(std::string& k, const Hsla& c) {
  put_raw(k, c.h), put_raw(k, c.s), put_raw(k, c.l), put_raw(k, c.a);
}

}  // namespace

namespace {

// What a rounded box covers, in whole pixels with one to spare for
// smoothing, and everything that decides its pixels but what lies under it
// (appended to `key`).
struct BoxShape {
  Bounds area;
  bool has_bg = false, has_border = false;
};
BoxShape box_shape(const Quad& q, const std::vector<BoxShadow>& shadows, int format, int hints,
                   std::string& key) {
  BoxShape out;
  const Edges& bw = q.border_widths;
  out.has_border =
      (bw.top > 0 || bw.right > 0 || bw.bottom > 0 || bw.left > 0) && q.border_color.a > 0;
  out.has_bg = q.background && q.background->a > 0;
  float l = q.bounds.left(), t = q.bounds.top(), r = q.bounds.right(), b = q.bounds.bottom();
  for (const auto& s : shadows) {
    int steps = std::max(1, static_cast<int>(std::ceil(s.blur / 2)));
    for (int i = steps; i >= 1; --i) {
      Bounds sb =
          shadow_bounds(q.bounds, s.offset,
                        s.spread + s.blur * static_cast<float>(i) / static_cast<float>(steps));
      l = std::min(l, sb.left()), t = std::min(t, sb.top());
      r = std::max(r, sb.right()), b = std::max(b, sb.bottom());
    }
  }
  out.area = {{std::floor(l) - 1, std::floor(t) - 1}, {}};
  out.area.size = {std::ceil(r) + 1 - out.area.left(), std::ceil(b) + 1 - out.area.top()};
  put_raw(key, q.bounds);
  put_raw(key, out.has_bg);
  if (out.has_bg) put_color(key, *q.background);
  put_raw(key, out.has_border);
  if (out.has_border) put_raw(key, q.border_widths), put_color(key, q.border_color);
  put_raw(key, q.corner_radii);
  put_raw(key, format);
  put_raw(key, hints);
  for (const auto& s : shadows) {
    put_color(key, s.color);
    put_raw(key, s.offset), put_raw(key, s.blur), put_raw(key, s.spread);
  }
  return out;
}

// What drawing left over given pixels, by the caller's key and place: the
// pixels under it before and after. Drawn over the very same pixels again,
// it leaves the very same ones. UI thread only.
struct Replay {
  QImage before, after;  // none until seen a second time
  bool fits = true;      // the drawing kept inside its area
  uint64_t used = 0;
  size_t pixels() const { return 2 * pixels_of(before); }
};
constexpr float kMaxReplayPixels = 1 << 16;
constexpr int kReplayMargin = 2;

KeptPictures<Replay>& replays() {
  // Before and after: 48 MB at most. A full window's drawings are all
  // noted in one pass, so that none is first kept a frame later than the
  // rest and the frame after that drawn anew.
  static auto* r = new KeptPictures<Replay>({size_t{6} << 20, 8192, 2048});
  return *r;
}

// While a drawing seen a second time is drawn to keep what it leaves: the
// roads that keep pictures of their own wait until its pixels change, so
// that a frame does not make both.
bool first_keep = false;

bool same_pixels(const QImage& a, int ax, int ay, const QImage& b) {
  // Rows by their strides: each one a call of its own costs as much as
  // comparing a short row.
  size_t bytes = static_cast<size_t>(b.width()) * 4;
  auto a_stride = static_cast<size_t>(a.bytesPerLine()),
       b_stride = static_cast<size_t>(b.bytesPerLine());
  const uchar* at =
      a.constBits() + static_cast<size_t>(ay) * a_stride + static_cast<size_t>(ax) * 4;
  const uchar* bt = b.constBits();
  for (int y = 0; y < b.height(); ++y, at += a_stride, bt += b_stride)
    if (std::memcmp(at, bt, bytes) != 0) return false;
  return true;
}

}  // namespace

QImage* PaintContext::replay_target(const Bounds& area) const {
  if (area.empty() || opacities_.back() < 1 ||
      painter_.compositionMode() != QPainter::CompositionMode_SourceOver ||
      !painter_.deviceTransform().isIdentity() || painter_.paintEngine() == nullptr)
    return nullptr;
  QPaintDevice* device = painter_.paintEngine()->paintDevice();
  if (!device || device->devType() != QInternal::Image) return nullptr;
  auto* target = static_cast<QImage*>(device);
  if (target->format() != QImage::Format_ARGB32_Premultiplied &&
      target->format() != QImage::Format_RGB32)
    return nullptr;
  if (area.intersect(clips_.back()) != area) return nullptr;
  if (area.left() < 0 || area.top() < 0 || area.right() > static_cast<float>(target->width()) ||
      area.bottom() > static_cast<float>(target->height()))
    return nullptr;
  return target;
}

bool PaintContext::copies_straight(const QImage& target) const {
  // Its own buffer (writing does not detach it from the painter's), and no
  // clip but the context's own, which holds the whole area.
  if (!target.isDetached() || !painter_.paintEngine()->systemClip().isEmpty()) return false;
  return !painter_.hasClipping() || painter_.clipBoundingRect() == qrect(clips_.back());
}

void PaintContext::paint_replayed(std::string_view key, const Bounds& area, bool sure,
                                  FunctionRef<void()> draw) {
  auto& r = replays();
  // With a margin watched when the drawing is not sure to keep inside.
  int m = sure ? 0 : kReplayMargin;
  Bounds watched{{area.left() - static_cast<float>(m), area.top() - static_cast<float>(m)},
                 {area.size.width + 2.f * static_cast<float>(m),
                  area.size.height + 2.f * static_cast<float>(m)}};
  QImage* target =
      area.size.width * area.size.height > kMaxReplayPixels ? nullptr : replay_target(watched);
  if (!target) return draw();
  int x = static_cast<int>(area.left()), y = static_cast<int>(area.top());
  int w = static_cast<int>(area.size.width), h = static_cast<int>(area.size.height);
  // Built in a buffer kept between calls: a lookup allocates nothing. It is
  // done with before `draw`, which may come back here.
  static std::string k;
  k.assign(key);
  put_raw(k, area);
  put_raw(k, static_cast<int>(target->format()));
  // Seen once: drawn, kept in mind for the next frame.
  Replay* found = r.find(k);
  if (!found) return draw();
  auto& e = *found;
  if (!e.fits) return draw();
  if (!e.before.isNull() && same_pixels(*target, x, y, e.before)) {
    ++draws_;
    if (copies_straight(*target)) {
      // What drawing it in source mode leaves, without the painter's
      // per-call work.
      size_t bytes = static_cast<size_t>(w) * 4;
      auto stride = static_cast<size_t>(target->bytesPerLine());
      uchar* bits = target->bits() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
      const uchar* from = e.after.constBits();
      auto from_stride = static_cast<size_t>(e.after.bytesPerLine());
      for (int row = 0; row < h; ++row, bits += stride, from += from_stride)
        std::memcpy(bits, from, bytes);
    } else {
      painter_.setCompositionMode(QPainter::CompositionMode_Source);
      painter_.drawImage(QPointF(x, y), e.after);
      painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    ++replayed_;
    return;
  }
  // Drawn over other pixels than before (or seen a second time): drawn,
  // and what it left kept instead.
  size_t need = 2 * static_cast<size_t>(w) * static_cast<size_t>(h);
  bool had = !e.before.isNull();
  if (!had && !r.room_for(need)) return draw();
  QRect outer(static_cast<int>(watched.left()), static_cast<int>(watched.top()),
              static_cast<int>(watched.size.width), static_cast<int>(watched.size.height));
  QImage around = m ? target->copy(outer) : QImage();
  QImage before = target->copy(x, y, w, h);
  first_keep = !had;
  draw();
  first_keep = false;
  if (m) {
    // Everything but the area itself must be as it was: whole rows above
    // and below it, the margins beside it (32-bit pixels compared raw).
    const QImage& now = *target;
    auto at = [&](int yy, int xx) {
      return now.constScanLine(outer.top() + yy) + static_cast<size_t>(outer.left() + xx) * 4;
    };
    auto was = [&](int yy, int xx) {
      return around.constScanLine(yy) + static_cast<size_t>(xx) * 4;
    };
    auto bytes = [](int pixels) { return static_cast<size_t>(pixels) * 4; };
    for (int yy = 0; yy < outer.height() && e.fits; ++yy) {
      if (yy < m || yy >= m + h)
        e.fits = std::memcmp(at(yy, 0), was(yy, 0), bytes(outer.width())) == 0;
      else
        e.fits = std::memcmp(at(yy, 0), was(yy, 0), bytes(m)) == 0 &&
                 std::memcmp(at(yy, m + w), was(yy, m + w), bytes(outer.width() - m - w)) == 0;
    }
  }
  if (!e.fits) {
    if (had) r.pixels -= need;
    e.before = e.after = QImage();
    return;
  }
  e.before = std::move(before);
  e.after = target->copy(x, y, w, h);
  if (!had) r.pixels += need;
}

void PaintContext::paint_box(const Quad& q, const std::vector<BoxShadow>& shadows) {
  auto draw = [&] {
    if (paint_box_from_pictures(q, shadows)) return;
    for (const auto& s : shadows)
      paint_shadow(q.bounds, q.corner_radii, s.color, s.offset, s.blur, s.spread);
    paint_quad(q);
  };
  // Plain boxes cost little and take part in leaving out fills.
  if (q.dashed || q.bounds.empty() || (q.corner_radii.zero() && shadows.empty())) return draw();
  // A buffer kept between calls: the replay takes its own copy before it draws.
  static std::string key;
  key.assign("box");
  BoxShape shape = box_shape(q, shadows, 0, static_cast<int>(painter_.renderHints()), key);
  paint_replayed(key, shape.area, true, draw);
}

bool PaintContext::paint_box_from_pictures(const Quad& q, const std::vector<BoxShadow>& shadows) {
  if (first_keep || q.corner_radii.zero() || q.dashed || q.bounds.empty()) return false;
  // Straight onto a picture of ours, unfaded, untransformed.
  if (opacities_.back() < 1 || painter_.compositionMode() != QPainter::CompositionMode_SourceOver ||
      !painter_.deviceTransform().isIdentity() || painter_.paintEngine() == nullptr)
    return false;
  QPaintDevice* device = painter_.paintEngine()->paintDevice();
  if (!device || device->devType() != QInternal::Image) return false;
  auto format = static_cast<QImage*>(device)->format();
  if (format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_RGB32) return false;
  // Done with before anything is drawn.
  static std::string key;
  key.clear();
  BoxShape shape = box_shape(q, shadows, static_cast<int>(format),
                             static_cast<int>(painter_.renderHints()), key);
  bool has_bg = shape.has_bg, has_border = shape.has_border;
  Bounds area = shape.area;
  if (area.size.width * area.size.height > kMaxBoxPixels) return false;
  // Whole inside the clip, which then cuts nothing of it.
  if (area.intersect(clips_.back()) != area) return false;
  auto& pictures = box_pictures();
  // Seen once: drawn as usual, kept in mind for the next frame.
  BoxPicture* found = pictures.find(key);
  if (!found) return false;
  auto& entry = *found;
  if (entry.layers.empty()) {
    std::vector<Layer> layers;
    for (const auto& s : shadows) shadow_layers(q.bounds, q.corner_radii, s, layers);
    if (has_bg || has_border) quad_layers(q, has_bg, has_border, layers);
    size_t kept = 0;
    for (const auto& layer : layers) kept += layer.kept;
    if (kept == 0) return false;
    size_t need = kept * static_cast<size_t>(area.size.width * area.size.height);
    if (!pictures.room_for(need)) return false;
    for (const auto& layer : layers) {
      if (!layer.kept) continue;
      QImage img(static_cast<int>(area.size.width), static_cast<int>(area.size.height),
                 QImage::Format_ARGB32_Premultiplied);
      img.fill(Qt::transparent);
      QPainter p(&img);
      p.setRenderHints(painter_.renderHints());
      // The box's own coordinates, moved by whole pixels: the very
      // geometry the window's painter rasterizes, pixel for pixel.
      p.setTransform(QTransform::fromTranslate(-area.left(), -area.top()));
      layer.draw(p);
      p.end();
      if (layer.fills && entry.hidden.isEmpty()) {
        entry.hidden = opaque_core(img);
        entry.hidden_by = entry.pictures.size();
      }
      entry.pictures.push_back(std::move(img));
    }
    entry.layers = std::move(layers);
    pictures.pixels += need;
  }
  ++draws_;
  size_t next = 0;
  for (const auto& layer : entry.layers) {
    if (!layer.kept) {
      layer.draw(painter_);
      continue;
    }
    const QImage& img = entry.pictures[next];
    const QRect& h = entry.hidden;
    if (next++ >= entry.hidden_by || h.isEmpty()) {
      painter_.drawImage(QPointF(area.left(), area.top()), img);
      continue;
    }
    // Round what the fill will hide: above, below, left and right of it.
    for (QRect piece : {QRect(0, 0, img.width(), h.top()),
                        QRect(0, h.bottom() + 1, img.width(), img.height() - h.bottom() - 1),
                        QRect(0, h.top(), h.left(), h.height()),
                        QRect(h.right() + 1, h.top(), img.width() - h.right() - 1, h.height())})
      if (!piece.isEmpty())
        painter_.drawImage(QPointF(area.left() + piece.left(), area.top() + piece.top()), img,
                           QRectF(piece));
  }
  ++boxes_from_pictures_;
  return true;
}

namespace {

// Pictures of what was drawn over one opaque colour, by the caller's key,
// the place within a pixel and that colour.
struct GroundPicture {
  QImage picture;    // none until seen a second time
  bool fits = true;  // the drawing kept inside its ink
  uint64_t used = 0;
  size_t pixels() const { return pixels_of(picture); }
};
constexpr int kMaxInkPixels = 1 << 16;
// How far past its ink a drawing is watched for pixels it should not touch.
constexpr int kGroundMargin = 4;

KeptPictures<GroundPicture>& ground_pictures() {
  static auto* pictures = new KeptPictures<GroundPicture>({size_t{2} << 20 /* 8 MB */, 8192, 2048});
  return *pictures;
}

}  // namespace

bool PaintContext::paint_from_picture(std::string_view key, Point at, const Bounds& ink,
                                      FunctionRef<void(QPainter&, Point)> draw) {
  if (first_keep || ink.empty() || opacities_.back() < 1 ||
      painter_.compositionMode() != QPainter::CompositionMode_SourceOver ||
      !painter_.deviceTransform().isIdentity() || painter_.paintEngine() == nullptr)
    return false;
  QPaintDevice* device = painter_.paintEngine()->paintDevice();
  if (!device || device->devType() != QInternal::Image) return false;
  const QImage& target = *static_cast<QImage*>(device);
  if (target.format() != QImage::Format_ARGB32_Premultiplied &&
      target.format() != QImage::Format_RGB32)
    return false;
  Bounds area{{std::floor(ink.left()), std::floor(ink.top())}, {}};
  area.size = {std::ceil(ink.right()) - area.left(), std::ceil(ink.bottom()) - area.top()};
  if (area.size.width * area.size.height > kMaxInkPixels) return false;
  if (area.intersect(clips_.back()) != area) return false;
  int x0 = static_cast<int>(area.left()), y0 = static_cast<int>(area.top());
  int w = static_cast<int>(area.size.width), h = static_cast<int>(area.size.height);
  if (x0 < 0 || y0 < 0 || x0 + w > target.width() || y0 + h > target.height()) return false;
  // One opaque colour under all of it.
  QRgb ground = reinterpret_cast<const QRgb*>(target.constScanLine(y0))[x0];
  if (qAlpha(ground) != 255) return false;
  // Each row compared whole against a row of that colour.
  static std::vector<QRgb> ground_row;
  ground_row.assign(static_cast<size_t>(w), ground);
  const uchar* bits = target.constBits();
  auto stride = static_cast<size_t>(target.bytesPerLine());
  for (int y = y0; y < y0 + h; ++y)
    if (std::memcmp(bits + static_cast<size_t>(y) * stride + static_cast<size_t>(x0) * 4,
                    ground_row.data(), static_cast<size_t>(w) * 4) != 0)
      return false;
  Point within{at.x - area.left(), at.y - area.top()};
  // A buffer kept between calls, done with before `draw` (as above).
  static std::string k;
  k.assign(key);
  put_raw(k, within);
  put_raw(k, w), put_raw(k, h);
  put_raw(k, ground);
  put_raw(k, static_cast<int>(target.format()));
  put_raw(k, static_cast<int>(painter_.renderHints()));
  auto& pictures = ground_pictures();
  GroundPicture* found = pictures.find(k);
  if (!found) return false;
  auto& entry = *found;
  if (!entry.fits) return false;
  if (entry.picture.isNull()) {
    size_t need = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (!pictures.room_for(need)) return false;
    const int m = kGroundMargin;
    // The target's own format: the painter draws glyphs for it alike.
    QImage img(w + 2 * m, h + 2 * m, target.format());
    img.fill(ground);
    {
      QPainter p(&img);
      p.setRenderHints(painter_.renderHints());
      p.setPen(painter_.pen());
      // Moved by whole pixels: the same glyphs at the same fractions.
      p.setTransform(QTransform::fromTranslate(m - area.left(), m - area.top()));
      draw(p, at);
    }
    // A drawing that strays past its ink is drawn each time.
    for (int y = 0; y < img.height() && entry.fits; ++y) {
      const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
      bool inside_rows = y >= m && y < m + h;
      for (int x = 0; x < img.width(); ++x)
        if ((!inside_rows || x < m || x >= m + w) && row[x] != ground) {
          entry.fits = false;
          break;
        }
    }
    if (!entry.fits) return false;
    entry.picture = img.copy(m, m, w, h);
    pictures.pixels += need;
  }
  ++draws_;
  painter_.drawImage(QPointF(area.left(), area.top()), entry.picture);
  ++texts_from_pictures_;
  return true;
}

void PaintContext::fill_path(const Path& p, Hsla color) {
  ++draws_;
  painter_.fillPath(qpath(p), qcolor(color));
}

void PaintContext::stroke_path(const Path& p, float width, Hsla color) {
  ++draws_;
  QPen pen(qcolor(color));
  pen.setWidthF(width);
  painter_.strokePath(qpath(p), pen);
}

namespace {

std::vector<QPointF> qpoints(const std::vector<Point>& points) {
  std::vector<QPointF> out;
  out.reserve(points.size());
  for (const auto& pt : points) out.emplace_back(pt.x, pt.y);
  return out;
}

}  // namespace

void PaintContext::stroke_polyline(const std::vector<Point>& points, float width, Hsla color) {
  ++draws_;
  if (points.size() < 2) return;
  auto q = qpoints(points);
  QPen pen(qcolor(color));
  pen.setWidthF(width);
  painter_.save();
  painter_.setPen(pen);
  painter_.setBrush(Qt::NoBrush);
  painter_.drawPolyline(q.data(), static_cast<int>(q.size()));
  painter_.restore();
}

void PaintContext::fill_polygon(const std::vector<Point>& points, Hsla color) {
  ++draws_;
  if (points.size() < 3) return;
  auto q = qpoints(points);
  painter_.save();
  // Without antialiasing: the edges of a faint area do not show, and a long
  // series' area costs a tenth of the time.
  painter_.setRenderHint(QPainter::Antialiasing, false);
  painter_.setPen(Qt::NoPen);
  painter_.setBrush(qcolor(color));
  painter_.drawPolygon(q.data(), static_cast<int>(q.size()));
  painter_.restore();
}

void PaintContext::stroke_path_dashed(const Path& p, float width, Hsla color, float on, float off) {
  ++draws_;
  if (!(width > 0) || !(on > 0) || !(off >= 0)) return stroke_path(p, width, color);
  QPen pen(qcolor(color));
  pen.setWidthF(width);
  pen.setCapStyle(Qt::FlatCap);
  // Qt counts a dash pattern in pen widths.
  pen.setDashPattern({on / width, std::max(off, 0.0001f) / width});
  painter_.strokePath(qpath(p), pen);
}

void PaintContext::paint_image(const Image& image, const Bounds& b, const Corners& radii) {
  ++draws_;
  if (!radii.zero()) {
    painter_.save();
    painter_.setClipPath(rounded_path(b, radii), Qt::IntersectClip);
    painter_.drawImage(qrect(b), image.qimage());
    painter_.restore();
    return;
  }
  painter_.drawImage(qrect(b), image.qimage());
}

void PaintContext::push_clip(const Bounds& b) {
  Bounds c = clips_.back().intersect(b);
  clips_.push_back(c);
  painter_.setClipRect(qrect(c));
}

void PaintContext::pop_clip() {
  if (clips_.size() > 1) clips_.pop_back();
  if (clips_.size() == 1)
    painter_.setClipping(false);
  else
    painter_.setClipRect(qrect(clips_.back()));
}

void PaintContext::push_opacity(float o) {
  opacities_.push_back(opacities_.back() * o);
  painter_.setOpacity(opacities_.back());
}

void PaintContext::pop_opacity() {
  if (opacities_.size() > 1) opacities_.pop_back();
  painter_.setOpacity(opacities_.back());
}

void CanvasElement::paint(PaintContext& cx) {
  if (paint_) paint_(bounds, cx);
}

std::optional<Size> ImageElement::measure(std::optional<float> width, std::optional<float> height,
                                          LayoutContext&) {
  Size s = image_ ? image_->size() : Size{};
  if (width && !height && s.width > 0) return Size{*width, *width * s.height / s.width};
  if (height && !width && s.height > 0) return Size{*height * s.width / s.height, *height};
  return Size{width.value_or(s.width), height.value_or(s.height)};
}

void ImageElement::paint(PaintContext& cx) {
  if (image_) cx.paint_image(*image_, bounds, style.corner_radii);
}

Image::Image() : image_(std::make_unique<QImage>()) {}
Image::~Image() = default;

base::Result<std::shared_ptr<const Image>> Image::decode(std::string_view bytes) {
  std::shared_ptr<Image> img(new Image());
  if (!img->image_->loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                                 static_cast<int>(bytes.size())))
    return base::fail("the picture could not be decoded");
  return std::shared_ptr<const Image>(std::move(img));
}

std::shared_ptr<const Image> Image::solid(int width, int height, unsigned argb) {
  std::shared_ptr<Image> img(new Image());
  *img->image_ = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
  img->image_->fill(QColor::fromRgba(argb));
  return img;
}

Size Image::size() const {
  return {static_cast<float>(image_->width()), static_cast<float>(image_->height())};
}

}  // namespace desktop::ui
