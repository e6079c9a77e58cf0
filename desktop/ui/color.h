// The framework's colour: hue in turns, saturation, lightness, alpha (Hsla),
// with RGBA conversions by the standard HSL formulas.
#pragma once

#include <cstdint>

namespace desktop::ui {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Hsla {
  float h = 0, s = 0, l = 0, a = 1;
  friend bool operator==(const Hsla&, const Hsla&) = default;
  Hsla alpha(float new_alpha) const { return {h, s, l, new_alpha}; }
};

Rgba to_rgba(const Hsla& c);
Hsla to_hsla(const Rgba& c);

// 0xRRGGBB, alpha 1.
Hsla rgb(uint32_t hex);
// 0xRRGGBBAA.
Hsla rgba(uint32_t hex);

inline constexpr Hsla transparent_black() {
  return {0, 0, 0, 0};
}
inline Hsla black() {
  return {0, 0, 0, 1};
}
inline Hsla white() {
  return {0, 0, 1, 1};
}

// The framework's alpha composite of `top` over `base`: top when its alpha is
// at least 1, base when at most 0, else channel-wise blend (clamped) keeping
// base's alpha.
Hsla blend_over(const Hsla& base, const Hsla& top);

}  // namespace desktop::ui
