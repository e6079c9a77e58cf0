/*
 * Derives the program's full colour palette from the kit theme's colours and a scheme's optional
 * role colours, moving text, role and machine colours until they reach a contrast ratio. Two kinds
 * of search do the work: one mixes a colour toward the text colour, the other changes OKLCH
 * lightness while holding the hue. palette_of runs the steps in a fixed order, because the sidebar
 * hover strength decides the surface that later colours are measured on, and keeps its last result
 * per thread. Candidates are mostly rounded to 8 bits before they are measured, so the colour
 * tested is the colour returned. The searches are best effort: when no candidate passes they still
 * return a colour.
 */
#include "desktop/theme/palette.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "desktop/theme/bundled_fonts.h"
#include "desktop/ui/app.h"
#include "desktop/ui/kit.h"

namespace desktop::theme {
namespace {

float lin32(float c) {
  return c <= static_cast<float>(kThresholdF32) ? c / 12.92f
                                                : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
float lum32(const Rgb& c) {
  return 0.2126f * lin32(static_cast<float>(c.r)) + 0.7152f * lin32(static_cast<float>(c.g)) +
         0.0722f * lin32(static_cast<float>(c.b));
}
// The f32 test with the 0.03928 threshold used by every test but the push.
float contrast32(const Rgb& a, const Rgb& b) {
  // The order of the arguments does not matter. The result runs from 1 for equal colours to 21 for
  // black and white, (1 + 0.05) / (0 + 0.05); the 0.05 also keeps black from dividing by zero.
  float la = lum32(a), lb = lum32(b);
  return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

double lin64(double c) {
  return c <= kThresholdF64 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
// The inverse of lin64. Negative input takes the linear branch, so pow never sees a negative base.
double encode(double c) {
  return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

// Callers pass the theme's dark flag as white, so a raised surface gets lighter in a dark theme
// and darker in a light one.
Rgb toward(const Rgb& c, bool white, double f) {
  return mix(c, white ? Rgb{1, 1, 1} : Rgb{0, 0, 0}, f);
}

// Rounded before and after the mix, so the result is a whole 8-bit colour. In a dark theme a
// channel of 32 becomes 32 + 223 * 0.11 = 56.53, stored as 57.
Rgb raised_sidebar(const Rgb& sidebar, bool dark) {
  return round8(toward(round8(sidebar), dark, dark ? 0.11 : 0.08));
}

// Cubing undoes the cube roots taken in srgb_to_oklab. The result is linear light and may fall
// outside 0 to 1, which in_gamut checks for.
Rgb oklab_to_linear(double L, double a, double b) {
  double l_ = L + 0.3963377774 * a + 0.2158037573 * b;
  double m_ = L - 0.1055613458 * a - 0.0638541728 * b;
  double s_ = L - 0.0894841775 * a - 1.2914855480 * b;
  double l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
          -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
          -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

bool in_gamut(const Rgb& c) {
  // The small slack accepts rounding error from the matrices; without it a colour on the very
  // edge, such as white, could count as outside.
  auto ok = [](double v) { return v >= -0.000001 && v <= 1.000001; };
  return ok(c.r) && ok(c.g) && ok(c.b);
}

double chroma_of(const Rgb& c) {
  Oklab o = srgb_to_oklab(c);
  return std::hypot(o.a, o.b);
}

// Four pushes toward the text: against H, R, H, R.
Rgb four_passes(Rgb c, const Rgb& text, const Rgb& H, const Rgb& R, float ratio) {
  // A push against one surface can undo the contrast won on the other, so both get a second turn.
  // A colour that already passes comes back merely rounded to 8 bits, so the extra turns cost no
  // change.
  for (const Rgb* bg : {&H, &R, &H, &R}) c = push_toward_contrast(c, text, *bg, ratio);
  return c;
}

// Steps lightness by 0.002, up in a dark theme and down in a light one, with hue kept and chroma
// reduced only to fit the gamut. 500 steps cover the whole range from 0 to 1. If the search ends
// before done is satisfied, the last accepted colour is returned, so a caller cannot assume the
// goal was met.
Rgb lift_keeping(double L, double C, double h, Rgb cur, bool dark, double floor, const Rgb& bg,
                 float target, const std::function<bool(const Rgb&)>& done) {
  for (int i = 0; i < 500 && !done(cur); ++i) {
    L += dark ? 0.002 : -0.002;
    if (L < 0 || L > 1) break;
    Rgb cand = oklch_to_srgb_in_gamut(L, C, h);
    // Near white or black the gamut leaves little chroma, and this stops before the colour turns
    // grey. A floor of 0 switches the check off, since chroma is never negative.
    if (chroma_of(cand) < floor) break;
    cur = cand;
  }
  return cur;
}

}  // namespace

// Snaps to the nearest of the 256 byte values after clamping: 0.5 becomes 127.5, rounds to 128 and
// returns 128/255.
double round8(double c) {
  return std::round(std::clamp(c, 0.0, 1.0) * 255.0) / 255.0;
}
Rgb round8(Rgb c) {
  return {round8(c.r), round8(c.g), round8(c.b)};
}

// Alpha is dropped; a translucent colour must go through over first to get the colour seen on its
// surface.
Rgb rgb_of(const Hsla& c) {
  ui::Rgba r = ui::to_rgba(c);
  return {r.r, r.g, r.b};
}

Hsla hsla_of(const Rgb& c, float alpha) {
  return ui::to_hsla(
      {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b), alpha});
}

Rgb hex(uint32_t v) {
  return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0};
}

uint32_t to_hex(const Rgb& c) {
  auto ch = [](double v) {
    return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  return (ch(c.r) << 16) | (ch(c.g) << 8) | ch(c.b);
}

// f is not clamped: 0 gives a, 1 gives b, and values outside that range overshoot.
Rgb mix(const Rgb& a, const Rgb& b, double f) {
  return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

// The base counts as opaque. White at alpha 0.1 over black gives 0.1 in each channel.
Rgb over(const Rgb& base, const Hsla& top) {
  if (top.a >= 1) return rgb_of(top);
  if (top.a <= 0) return base;
  Rgb t = rgb_of(top);
  double a = top.a;
  auto ch = [&](double tc, double bc) { return std::clamp(tc * a + bc * (1 - a), 0.0, 1.0); };
  return {ch(t.r, base.r), ch(t.g, base.g), ch(t.b, base.b)};
}

double luminance(const Rgb& c, double t) {
  auto lin = [t](double v) { return v <= t ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

double contrast(const Rgb& a, const Rgb& b, double t) {
  double la = luminance(a, t), lb = luminance(b, t);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Tries fg first, then mixes in 1% steps toward target and returns the first candidate that
// reaches ratio. If none does, target comes back untested, so the ratio holds only when target
// itself reads on bg. All three colours are rounded to 8 bits first.
Rgb push_toward_contrast(Rgb fg, Rgb target, Rgb bg, float ratio) {
  fg = round8(fg);
  target = round8(target);
  bg = round8(bg);
  double lb = luminance(bg, kThresholdF64);
  Rgb f255{fg.r * 255, fg.g * 255, fg.b * 255},
      t255{target.r * 255, target.g * 255, target.b * 255};
  double f = 0;
  while (f < 1) {
    Rgb cand =
        round8(Rgb{(f255.r + (t255.r - f255.r) * f) / 255, (f255.g + (t255.g - f255.g) * f) / 255,
                   (f255.b + (t255.b - f255.b) * f) / 255});
    double lc = luminance(cand, kThresholdF64);
    double c = (std::max(lc, lb) + 0.05) / (std::min(lc, lb) + 0.05);
    if (c >= ratio) return cand;
    f = std::min(f + 0.01, 1.0);
  }
  return target;
}

// Measures the mix against a itself, not a separate background, and starts at the fraction start.
// Reaching b ends the search whatever the contrast; a start of 1 or more skips it altogether.
Hsla mix_until_contrast(uint32_t ap, uint32_t bp, float start, float ratio) {
  auto unpack = [](uint32_t v) {
    // Red is the low byte here, the reverse of hex: 0x0000ff is red in this function and blue
    // there.
    return Rgb{(v & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, ((v >> 16) & 0xff) / 255.0};
  };
  Rgb a = unpack(ap), b = unpack(bp);
  float f = start;
  if (start < 1) {
    while (true) {
      Rgb m = mix(a, b, f);
      if (contrast32(m, a) >= ratio) break;
      f = std::min(f + 0.01f, 1.f);
      if (f >= 1) break;
    }
  }
  return hsla_of(mix(a, b, f), 1);
}

Oklab srgb_to_oklab(const Rgb& c) {
  double r = lin64(c.r), g = lin64(c.g), b = lin64(c.b);
  double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// h is in radians. A colour outside sRGB keeps its lightness and hue and gives up chroma until it
// fits; the result is rounded to 8 bits.
Rgb oklch_to_srgb_in_gamut(double L, double C, double h) {
  Rgb lin = oklab_to_linear(L, C * std::cos(h), C * std::sin(h));
  if (!in_gamut(lin)) {
    // lo stays at a chroma that fits and hi at one that does not, so the final colour is taken
    // from lo. Thirty halvings shrink the gap to C / 2^30, far below one 8-bit step.
    double lo = 0, hi = C;
    for (int i = 0; i < 30; ++i) {
      double mid = (lo + hi) / 2;
      if (in_gamut(oklab_to_linear(L, mid * std::cos(h), mid * std::sin(h))))
        lo = mid;
      else
        hi = mid;
    }
    lin = oklab_to_linear(L, lo * std::cos(h), lo * std::sin(h));
  }
  auto enc = [](double v) { return round8(encode(std::clamp(v, 0.0, 1.0))); };
  return {enc(lin.r), enc(lin.g), enc(lin.b)};
}

// Keeps the hue of the colour, unlike push_toward_contrast, which drifts toward the target's. The
// result may still miss target when lightness runs out or chroma drops below floor.
Rgb lift_lightness_to_contrast(Rgb colour, bool dark, double floor, Rgb bg, float target) {
  Oklab o = srgb_to_oklab(colour);
  double C = std::hypot(o.a, o.b), h = std::atan2(o.b, o.a);
  // The search starts from the 8-bit colour, so that one that already reads
  // comes back quantized like every other result.
  return lift_keeping(o.l, C, h, round8(colour), dark, floor, bg, target,
                      [&](const Rgb& c) { return contrast32(c, bg) >= target; });
}

// A step is half a percent: 36 mixes 0.18 of the way. Steps outside 0 to 200 are clamped, and the
// fraction used is returned with the verdict.
ContrastStep text_contrast_ok(int step, const Rgb& base, bool toward_white, const Rgb& background) {
  double f = std::clamp(step, 0, 200) / 200.0;
  Rgb m = toward(base, toward_white, f);
  m = round8({std::clamp(m.r, 0.0, 1.0), std::clamp(m.g, 0.0, 1.0), std::clamp(m.b, 0.0, 1.0)});
  return {contrast32(m, background) >= 4.5f, f};
}

Rgb mix_for_contrast(Rgb colour, Rgb target, Rgb bg, double min) {
  Rgb cur = round8(colour);
  // Each step mixes from the original colour rather than from cur, so rounding errors do not add
  // up. Step 100 is target itself, returned even if it misses min.
  for (int step = 1; step <= 100 && contrast(cur, bg, kThresholdF64) < min; ++step)
    cur = round8(mix(colour, target, step / 100.0));
  return cur;
}

ThemeInputs ThemeInputs::from_kit(const ui::kit::Theme& t) {
  // The values are matched to the fields of ThemeInputs by position. Swapping two colours would
  // still compile, so keep this in step with the struct.
  return {t.background, t.sidebar,          t.popover, t.border, t.list_hover, t.selection,
          t.foreground, t.muted_foreground, t.accent,  t.agent,  t.success,    t.danger,
          t.dark};
}

// The five surfaces a tint may lie on: the sidebar, the sidebar raised, the panel, the panel with
// 8% text mixed in, and the background raised.
std::array<Rgb, 5> tint_surfaces(bool dark, Rgb background, Rgb sidebar, Rgb panel, Rgb text) {
  background = round8(background), sidebar = round8(sidebar), panel = round8(panel),
  text = round8(text);
  auto raise = [&](const Rgb& c) { return round8(toward(c, dark, dark ? 0.04 : 0.03)); };
  return {sidebar, raise(sidebar), panel, round8(mix(panel, text, 0.08)), raise(background)};
}

// Finds the lowest opacity, in hundredths, from which every higher one also keeps 3:1 between the
// tinted and the plain surface on all five. Going down from 0.99, a first failure at 0.42 gives
// 0.43. No value means that the solid colour fails or that only the solid colour passes.
std::optional<float> tint_search(const std::array<Rgb, 5>& surfaces, Rgb colour) {
  auto passes = [&](double a) {
    for (const auto& s : surfaces)
      if (contrast32(round8(mix(s, colour, a)), s) < 3.0f) return false;
    return true;
  };
  if (!passes(1.0)) return std::nullopt;
  for (int n = 99; n >= 0; --n) {
    if (!passes(n / 100.0)) {
      if (n == 99) return std::nullopt;
      return static_cast<float>(n + 1) / 100.f;
    }
  }
  return 0.f;
}

// Accent and info were searched when the palette was built, so they are recognised by equality and
// answered from it; other colours run the search on each call.
std::optional<float> min_tint_alpha(const Palette& p, const Hsla& colour) {
  if (colour == p.accent) return p.accent_tint_alpha;
  if (colour == p.info) return p.info_tint_alpha;
  return tint_search(tint_surfaces(p.dark, rgb_of(p.background), rgb_of(p.sidebar), rgb_of(p.panel),
                                   rgb_of(p.text)),
                     rgb_of(colour));
}

namespace {
Rgb info_colour(bool dark) {
  return oklch_to_srgb_in_gamut(dark ? 0.85 : 0.40, 0.08, 200 * std::numbers::pi / 180);
}
}  // namespace

// The order of the result is fixed: muted, faint, info, soft, warning, error. palette_of reads it
// by index. H is the hover colour laid over the background, R the raised sidebar.
std::array<Hsla, 6> readable_text_colors(const ThemeInputs& in) {
  Rgb bg = rgb_of(in.background);
  Rgb H = round8(over(bg, in.hover));
  Rgb R = raised_sidebar(rgb_of(in.sidebar), in.dark);
  Rgb T = rgb_of(in.text);
  Rgb muted_base = round8(over(bg, in.muted_text));
  Rgb muted = four_passes(muted_base, T, H, R, 4.5f);
  Rgb faint = four_passes(round8(mix(bg, muted_base, 0.85)), T, H, R, 3.5f);
  Rgb info = four_passes(info_colour(in.dark), T, H, R, 4.5f);
  // Soft starts from info after its pushes, so info must be settled first. Soft and error are
  // checked against H only.
  Rgb soft = push_toward_contrast(round8(mix(bg, info, 0.6)), T, H, 3.0f);
  Rgb warning = four_passes(over(bg, in.agent), T, H, R, 4.5f);
  Rgb error = push_toward_contrast(over(bg, in.error), T, H, 4.5f);
  return {hsla_of(muted), hsla_of(faint),   hsla_of(info),
          hsla_of(soft),  hsla_of(warning), hsla_of(error)};
}

// Needs sidebar, dark and sidebar_hover_strength set in the palette; palette_of calls it only
// after the strength is chosen.
Hsla sidebar_hover_color(const Palette& p) {
  Rgb raised = raised_sidebar(rgb_of(p.sidebar), p.dark);
  return hsla_of(round8(toward(raised, p.dark, p.sidebar_hover_strength)));
}

Hsla readable_on(const Hsla& fg, const Hsla& target, const Hsla& bg) {
  return hsla_of(push_toward_contrast(rgb_of(fg), rgb_of(target), rgb_of(bg), 4.5f));
}

Palette palette_of(const ThemeInputs& in, const SchemeRoles& scheme) {
  struct Memo {
    bool valid = false;
    ThemeInputs in;
    SchemeRoles scheme;
    Palette out;
  };
  // One entry per thread, so no lock is needed, and only repeated calls with the same inputs skip
  // the work.
  thread_local Memo memo;
  // These two comparisons must cover every field that affects the palette. A field added to either
  // struct but not compared here would let a stale palette be returned.
  auto same_scheme = [](const SchemeRoles& a, const SchemeRoles& b) {
    return a.id == b.id && a.coordinator == b.coordinator && a.worker == b.worker &&
           a.team == b.team && a.subagent == b.subagent && a.session == b.session &&
           a.warning == b.warning;
  };
  auto same_in = [](const ThemeInputs& a, const ThemeInputs& b) {
    return a.background == b.background && a.sidebar == b.sidebar && a.panel == b.panel &&
           a.border == b.border && a.hover == b.hover && a.selection == b.selection &&
           a.text == b.text && a.muted_text == b.muted_text && a.accent == b.accent &&
           a.agent == b.agent && a.success == b.success && a.error == b.error && a.dark == b.dark;
  };
  if (memo.valid && same_in(memo.in, in) && same_scheme(memo.scheme, scheme)) return memo.out;

  Palette p;
  p.background = in.background, p.sidebar = in.sidebar, p.panel = in.panel, p.border = in.border;
  p.hover = in.hover, p.selection = in.selection, p.text = in.text, p.accent = in.accent,
  p.agent = in.agent;
  p.success = in.success, p.error = in.error, p.dark = in.dark;
  auto rt = readable_text_colors(in);
  p.muted_text = rt[0], p.faint_text = rt[1], p.info_text = rt[2], p.info_soft = rt[3],
  p.warning_text = rt[4];
  p.error_text = rt[5];
  p.brand = scheme.id == "quorvel" ? hsla_of(hex(0x6ef6f4))
            : scheme.id == "light" ? hsla_of(hex(0x045553))
                                   : in.accent;
  p.info = hsla_of(info_colour(in.dark));

  // 1. Strength of the sidebar hover.
  Rgb raised = raised_sidebar(rgb_of(in.sidebar), in.dark);
  Rgb text8 = round8(rgb_of(in.text));
  // The strongest hover allowed: 36/200 = 0.18 in a dark theme, 28/200 = 0.14 in a light one. The
  // loop weakens it until text reads at 4.5 on it.
  int N = in.dark ? 36 : 28;
  std::optional<int> chosen;
  for (int n = N; n >= 1 && !chosen; --n)
    if (text_contrast_ok(n, raised, in.dark, text8).ok) chosen = n;
  // When no strength from N to 1 works, 0 is used if text reads on the raised sidebar without any
  // hover; otherwise weakening gains nothing and N stays.
  if (!chosen) chosen = text_contrast_ok(0, raised, in.dark, text8).ok ? 0 : N;
  p.sidebar_hover_strength = static_cast<float>(*chosen) / 200.f;

  // 2, 3. Role colours against the sidebar hover.
  Rgb S = round8(rgb_of(sidebar_hover_color(p)));
  auto role = [&](const std::optional<Rgb>& given, uint32_t dark_default, uint32_t light_default) {
    Rgb c = given ? *given : hex(in.dark ? dark_default : light_default);
    return lift_lightness_to_contrast(c, in.dark, 0, S, 4.5f);
  };
  Rgb coordinator = role(scheme.coordinator, 0xfecdd3, 0x5c1a3a);
  Rgb worker = role(scheme.worker, 0x4ade80, 0x15602f);
  Rgb team = role(scheme.team, 0xb4c0fd, 0x3730a3);
  // Only the default coordinator is moved away from worker, to a contrast of 1.2 and to the
  // lighter side in a dark theme or the darker side in a light one. The chroma floor of 0.03 keeps
  // it from fading to grey. A colour given by the scheme is left where role put it.
  if (!scheme.coordinator) {
    Oklab o = srgb_to_oklab(coordinator);
    double L = o.l;
    double wl = srgb_to_oklab(worker).l;
    coordinator = lift_keeping(L, std::hypot(o.a, o.b), std::atan2(o.b, o.a), coordinator, in.dark,
                               0.03, S, 0, [&](const Rgb& c) {
                                 double cl = srgb_to_oklab(c).l;
                                 bool wrong_side = in.dark ? cl < wl : cl > wl;
                                 return contrast32(c, worker) >= 1.2f && !wrong_side;
                               });
  }
  p.coordinator = hsla_of(coordinator), p.worker = hsla_of(worker), p.team = hsla_of(team);

  // 4. Scheme overrides.
  Rgb H = round8(over(rgb_of(in.background), in.hover));
  Rgb T = rgb_of(in.text);
  p.subagent =
      scheme.subagent ? hsla_of(four_passes(*scheme.subagent, T, H, raised, 4.5f)) : p.muted_text;
  p.session = scheme.session ? hsla_of(four_passes(*scheme.session, T, H, raised, 4.5f)) : in.text;
  // Replaces the warning derived from the agent colour, so it has to come after the text colours
  // are stored.
  if (scheme.warning) p.warning_text = hsla_of(four_passes(*scheme.warning, T, H, raised, 4.5f));

  // 5. Machine colours.
  const double hues[] = {45, 180, 295, 345, 230, 140};
  for (int i = 0; i < 6; ++i) {
    // The hues are degrees and are converted to radians here. Lightness and chroma start out equal
    // for all six, and then each is lifted to 3:1 on S.
    Rgb c = oklch_to_srgb_in_gamut(in.dark ? 0.78 : 0.52, 0.14, hues[i] * std::numbers::pi / 180);
    p.machine_colors[static_cast<size_t>(i)] =
        hsla_of(lift_lightness_to_contrast(c, in.dark, 0, S, 3.0f));
  }

  // 6. Tint opacities.
  auto surfaces = tint_surfaces(in.dark, rgb_of(in.background), rgb_of(in.sidebar),
                                rgb_of(in.panel), rgb_of(in.text));
  p.accent_tint_alpha = tint_search(surfaces, rgb_of(in.accent));
  // Searches with p.info, not the pushed info_text, because min_tint_alpha compares against
  // p.info.
  p.info_tint_alpha = tint_search(surfaces, rgb_of(p.info));

  memo = {true, in, scheme, p};
  return p;
}

// With no SchemeRoles global set, a default one is used, and the roles fall back to the built-in
// or theme colours.
Palette app_palette(ui::App& app) {
  SchemeRoles scheme;
  if (auto* s = app.try_global<SchemeRoles>()) scheme = *s;
  return palette_of(ThemeInputs::from_kit(ui::kit::theme(app)), scheme);
}

ui::Font terminal_font(const std::string& family, bool bold, bool italic) {
  // After the families named on every platform: the carried monospace and
  // symbols, then the system's monospace, so that a family missing glyphs
  // or missing altogether never leaves the grid to a proportional face.
  return {family,
          {"MesloLGS NF", "Malgun Gothic", "Consolas", "Segoe UI Emoji", "Segoe UI Symbol",
           std::string(kCarriedMonoFamily), std::string(kSymbolsFamily), "monospace"},
          bold ? 700.f : 400.f,
          italic ? ui::FontStyle::Italic : ui::FontStyle::Normal};
}

// The palette for text on the sidebar hover colour: the text colours are pushed again on that
// surface with the same ratios as before. Coordinator, worker and team are not touched, since
// palette_of already lifted them against it.
Palette panel_palette(const Palette& p) {
  Rgb S = round8(rgb_of(sidebar_hover_color(p)));
  Rgb T = rgb_of(p.text);
  Palette out = p;
  auto push = [&](const Hsla& c, float ratio) {
    return hsla_of(push_toward_contrast(rgb_of(c), T, S, ratio));
  };
  out.muted_text = push(p.muted_text, 4.5f);
  out.faint_text = push(p.faint_text, 3.5f);
  out.info_text = push(p.info_text, 4.5f);
  out.info_soft = push(p.info_soft, 3.0f);
  out.warning_text = push(p.warning_text, 4.5f);
  out.subagent = push(p.subagent, 4.5f);
  // A session colour equal to the text colour is already the end point of the push, so it is kept
  // exactly instead of being rounded.
  if (!(p.session == p.text)) out.session = push(p.session, 4.5f);
  return out;
}

// colour is laid over the plain background first, and only then measured against the hover colour.
Hsla readable_over_hover(const Palette& p, const Hsla& colour, float ratio) {
  Rgb bg = rgb_of(p.background);
  Rgb B = round8(over(bg, p.hover));
  Rgb F = round8(over(bg, colour));
  return hsla_of(push_toward_contrast(F, rgb_of(p.text), B, ratio));
}

Hsla surface_tint(const Palette& p, unsigned level) {
  // Levels 0 and 1 share step 0, and 3 and above share step 2. The test for 0 is needed because
  // level - 1 would wrap to a huge unsigned number and pick the strongest tint.
  unsigned step = level == 0 ? 0 : std::min(level - 1, 2u);
  Rgb base = round8(rgb_of(p.sidebar));
  // Dark themes get 0.04, 0.075 and 0.11, light ones 0.03, 0.055 and 0.08; the last of each equals
  // the strength used by raised_sidebar.
  double f = p.dark ? 0.04 + 0.035 * step : 0.03 + 0.025 * step;
  return hsla_of(round8(toward(base, p.dark, f)));
}

// Only a missing name falls back; a name that is present but empty is returned as it is.
std::string name_or_fallback(const std::optional<std::string>& name, const std::string& fallback) {
  return name ? *name : fallback;
}

}  // namespace desktop::theme
