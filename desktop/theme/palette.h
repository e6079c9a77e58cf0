// The palette every view paints with, derived from the kit theme and the
// terminal scheme's role colours for legibility (WCAG contrast targets),
// and the colour arithmetic behind it: contrast, pushes toward a contrast,
// OKLab and OKLCh, tint opacities, and the derived palettes of surfaces.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "desktop/ui/color.h"
#include "desktop/ui/style.h"

namespace desktop::ui {
class App;
namespace kit {
struct Theme;
}
}  // namespace desktop::ui

namespace desktop::theme {

using ui::Hsla;

struct Rgb {
  double r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Oklab {
  double l = 0, a = 0, b = 0;
};

// 8-bit rounding of one channel and of a colour.
double round8(double c);
Rgb round8(Rgb c);
Rgb rgb_of(const Hsla& c);
Hsla hsla_of(const Rgb& c, float alpha = 1);
Rgb hex(uint32_t rrggbb);
uint32_t to_hex(const Rgb& c);  // of the 8-bit rounded colour
Rgb mix(const Rgb& a, const Rgb& b, double f);
Rgb over(const Rgb& base, const Hsla& top);

// A1: luminance and contrast with a linearisation threshold.
double luminance(const Rgb& c, double threshold);
double contrast(const Rgb& a, const Rgb& b, double threshold);
inline constexpr double kThresholdF64 = 0.04045;
inline constexpr double kThresholdF32 = 0.03928;

// A2, A3, A4, A5.
Rgb push_toward_contrast(Rgb fg, Rgb target, Rgb bg, float ratio);
Hsla mix_until_contrast(uint32_t a_packed, uint32_t b_packed, float start, float ratio);
Oklab srgb_to_oklab(const Rgb& c);
Rgb oklch_to_srgb_in_gamut(double lightness, double chroma, double hue_radians);
// Steps the OKLab lightness (up when dark) until the target contrast.
Rgb lift_lightness_to_contrast(Rgb colour, bool dark, double chroma_floor, Rgb bg, float target);
// The test the palette's search for a readable text step makes: `base`
// mixed step / 200 of the way towards white (else black), in 8 bits, reads
// at 4.5:1 or more on `background`; with that fraction.
struct ContrastStep {
  bool ok = false;
  double fraction = 0;
};
ContrastStep text_contrast_ok(int step, const Rgb& base, bool toward_white, const Rgb& background);
// Part of the shell's services: blends toward `target` in steps of 0.01,
// each quantized, until the contrast reaches `min` (threshold 0.04045).
Rgb mix_for_contrast(Rgb colour, Rgb target, Rgb bg, double min);

// The scheme's identity and optional role colours.
struct SchemeRoles {
  std::string id = "quorvel";
  std::optional<Rgb> coordinator, worker, team, subagent, session, warning;
};

// The kit theme's twelve roles and the mode.
struct ThemeInputs {
  Hsla background, sidebar, panel, border, hover, selection, text, muted_text, accent, agent,
      success, error;
  bool dark = true;
  static ThemeInputs from_kit(const ui::kit::Theme& t);
};

struct Palette {
  std::optional<float> accent_tint_alpha;
  std::optional<float> info_tint_alpha;
  Hsla background, sidebar, panel, border, hover, selection, text, muted_text, faint_text, accent,
      brand, info, agent, info_text, info_soft, success, warning_text, error, error_text,
      coordinator, worker, team, subagent;
  std::array<Hsla, 6> machine_colors;
  Hsla session;
  float sidebar_hover_strength = 0;
  bool dark = true;
};

// A6, A7.
std::array<Rgb, 5> tint_surfaces(bool dark, Rgb background, Rgb sidebar, Rgb panel, Rgb text);
std::optional<float> tint_search(const std::array<Rgb, 5>& surfaces, Rgb colour);
std::optional<float> min_tint_alpha(const Palette& p, const Hsla& colour);

// B: muted, faint, info, soft info, warning, error text.
std::array<Hsla, 6> readable_text_colors(const ThemeInputs& in);
Hsla sidebar_hover_color(const Palette& p);
Hsla readable_on(const Hsla& fg, const Hsla& target, const Hsla& bg);
// C: the palette (remembers its last inputs per thread).
Palette palette_of(const ThemeInputs& in, const SchemeRoles& scheme);
Palette app_palette(ui::App& app);
ui::Font terminal_font(const std::string& family, bool bold, bool italic);

// Derived palettes of surfaces.
Palette panel_palette(const Palette& p);
Hsla readable_over_hover(const Palette& p, const Hsla& colour, float ratio);
Hsla surface_tint(const Palette& p, unsigned level);
std::string name_or_fallback(const std::optional<std::string>& name, const std::string& fallback);

}  // namespace desktop::theme
