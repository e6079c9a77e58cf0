#include "desktop/ui/color.h"

#include <algorithm>
#include <cmath>

namespace desktop::ui {

Rgba to_rgba(const Hsla& c) {
  float h = c.h - std::floor(c.h);
  float s = std::clamp(c.s, 0.f, 1.f), l = std::clamp(c.l, 0.f, 1.f);
  float chroma = (1 - std::fabs(2 * l - 1)) * s;
  float hp = h * 6;
  int sector = static_cast<int>(std::floor(hp)) % 6;
  float x = chroma * (1 - std::fabs(std::fmod(hp, 2.f) - 1));
  float r = 0, g = 0, b = 0;
  switch (sector) {
    case 0:
      r = chroma;
      g = x;
      break;
    case 1:
      r = x;
      g = chroma;
      break;
    case 2:
      g = chroma;
      b = x;
      break;
    case 3:
      g = x;
      b = chroma;
      break;
    case 4:
      r = x;
      b = chroma;
      break;
    default:
      r = chroma;
      b = x;
      break;
  }
  float m = l - chroma / 2;
  return {r + m, g + m, b + m, c.a};
}

Hsla to_hsla(const Rgba& c) {
  float r = c.r, g = c.g, b = c.b;
  float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  float l = (mx + mn) / 2;
  float d = mx - mn;
  float h = 0, s = 0;
  if (d != 0) {
    if (mx == r)
      h = std::fmod((g - b) / d, 6.f);
    else if (mx == g)
      h = (b - r) / d + 2;
    else
      h = (r - g) / d + 4;
    h /= 6;
    if (h < 0) h += 1;
  }
  if (l != 0 && l != 1) s = d / (1 - std::fabs(2 * l - 1));
  return {h, s, l, c.a};
}

Hsla rgb(uint32_t hex) {
  return to_hsla(
      {((hex >> 16) & 0xff) / 255.f, ((hex >> 8) & 0xff) / 255.f, (hex & 0xff) / 255.f, 1});
}

Hsla rgba(uint32_t hex) {
  return to_hsla({((hex >> 24) & 0xff) / 255.f, ((hex >> 16) & 0xff) / 255.f,
                  ((hex >> 8) & 0xff) / 255.f, (hex & 0xff) / 255.f});
}

Hsla blend_over(const Hsla& base, const Hsla& top) {
  if (top.a >= 1) return top;
  if (top.a <= 0) return base;
  Rgba b = to_rgba(base), t = to_rgba(top);
  float a = top.a;
  auto ch = [&](float tc, float bc) { return std::clamp(tc * a + bc * (1 - a), 0.f, 1.f); };
  Hsla out = to_hsla({ch(t.r, b.r), ch(t.g, b.g), ch(t.b, b.b), 1});
  out.a = base.a;
  return out;
}

}  // namespace desktop::ui
