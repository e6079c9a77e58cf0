#include "desktop/theme/palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "desktop/ui/kit.h"

namespace desktop::theme {
namespace {

constexpr double kDeg = std::numbers::pi / 180;

TEST(Theme, ColourArithmeticTable) {
  // WCAG: black on white is 21, a colour against itself 1.
  EXPECT_NEAR(contrast(hex(0x000000), hex(0xffffff), kThresholdF64), 21.0, 1e-9);
  EXPECT_NEAR(contrast(hex(0x777777), hex(0x777777), kThresholdF64), 1.0, 1e-12);
  EXPECT_NEAR(contrast(hex(0x767676), hex(0xffffff), kThresholdF64), 4.54, 0.01);

  struct Oklch {
    double l, c, h_deg;
    uint32_t want;
  };
  const Oklch oklch[] = {
      {0.85, 0.08, 200, 0x8cdee2},  // the info colour, dark
      {0.40, 0.08, 200, 0x005256},  // and light
      {1.0, 0.0, 0, 0xffffff},
      {0.0, 0.0, 0, 0x000000},
  };
  for (const auto& c : oklch)
    EXPECT_EQ(to_hex(oklch_to_srgb_in_gamut(c.l, c.c, c.h_deg * kDeg)), c.want)
        << c.l << " " << c.h_deg;
  // Out of gamut: the chroma is searched down, the colour stays legal.
  Rgb wide = oklch_to_srgb_in_gamut(0.7, 0.5, 145 * kDeg);
  for (double v : {wide.r, wide.g, wide.b}) EXPECT_TRUE(v >= 0 && v <= 1);
  Oklab white = srgb_to_oklab(hex(0xffffff));
  EXPECT_NEAR(white.l, 1.0, 1e-4);
  EXPECT_NEAR(white.a, 0.0, 1e-4);

  struct Push {
    uint32_t fg, target, bg;
    float ratio;
    uint32_t want;
  };
  const Push pushes[] = {
      {0xffffff, 0x000000, 0x000000, 4.5f, 0xffffff},  // already passes: unchanged
      {0x222222, 0xeeeeee, 0x1e1e1e, 4.5f, 0x868686},  // pushed until it passes
      {0x777777, 0x808080, 0x7a7a7a, 4.5f, 0x808080},  // never passes: the target itself
  };
  for (const auto& p : pushes) {
    Rgb got = push_toward_contrast(hex(p.fg), hex(p.target), hex(p.bg), p.ratio);
    EXPECT_EQ(to_hex(got), p.want) << std::hex << p.fg;
    if (p.want != p.target) {
      EXPECT_GE(contrast(got, hex(p.bg), kThresholdF64), p.ratio);
    }
  }

  // mix_until_contrast: red in the lowest byte; measured against a.
  Hsla m = mix_until_contrast(0x000000, 0xffffff, 0, 3.0f);
  Rgb mr = rgb_of(m);
  EXPECT_GE(contrast(mr, hex(0x000000), kThresholdF32), 2.99);
  EXPECT_LT(mr.r, 0.5);
  EXPECT_EQ(to_hex(rgb_of(mix_until_contrast(0x0000ff, 0x00ff00, 1.0f, 21))), 0x00ff00u)
      << "start 1: b itself";

  // mix_for_contrast quantizes each step and stops at the target.
  Rgb mixed = mix_for_contrast(hex(0x444444), hex(0xffffff), hex(0x333333), 4.5);
  EXPECT_GE(contrast(mixed, hex(0x333333), kThresholdF64), 4.5);
  EXPECT_EQ(mixed, round8(mixed));

  // Lifting lightness keeps the hue and reaches the target.
  Rgb lifted = lift_lightness_to_contrast(hex(0x3730a3), true, 0, hex(0x202124), 4.5f);
  EXPECT_GE(contrast(lifted, hex(0x202124), kThresholdF32), 4.5);
}

// The lightness search: its stopping points, by contrast target and bounds.
// The readable-text step: step 0 tests the base itself, step 200 pure white
// or pure black; the fraction is step / 200.
TEST(Theme, TextContrastSteps) {
  const Rgb white{1, 1, 1}, black{0, 0, 0}, grey = hex(0x777777), dark = hex(0x1e1e1e);
  struct Case {
    int step;
    Rgb base;
    bool to_white;
    Rgb bg;
    bool ok;
    double fraction;
  };
  for (const Case& c : {
           Case{0, black, true, white, true, 0},     // the base itself: 21:1
           Case{0, grey, false, white, false, 0},    // #777 on white is 4.48:1
           Case{4, grey, false, white, true, 0.02},  // a little darker reads
           Case{200, grey, true, black, true, 1},    // pure white on black
           Case{200, grey, false, black, false, 1},  // pure black on black
           Case{100, dark, true, dark, true, 0.5},   // half way to white on #1e1e1e
           Case{20, dark, true, dark, false, 0.1},   // still too close
       }) {
    ContrastStep got = text_contrast_ok(c.step, c.base, c.to_white, c.bg);
    EXPECT_EQ(got.ok, c.ok) << c.step << " " << to_hex(c.base);
    EXPECT_DOUBLE_EQ(got.fraction, c.fraction) << c.step;
  }
}

TEST(Theme, LightnessSearchStops) {
  struct Case {
    const char* name;
    Rgb colour;
    bool lighten;
    Rgb bg;
    float target;
  };
  std::vector<Case> cases = {
      {"lighter on dark to 4.5", hex(0x3730a3), true, hex(0x202124), 4.5f},
      {"darker on light to 4.5", hex(0xb4c0fd), false, hex(0xffffff), 4.5f},
      {"to 3", hex(0x15602f), true, hex(0x101010), 3.0f},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rgb got = lift_lightness_to_contrast(c.colour, c.lighten, 0, c.bg, c.target);
    EXPECT_GE(contrast(got, c.bg, kThresholdF32), c.target - 1e-4);
    EXPECT_EQ(got, round8(got));
  }
  // A colour that already reads comes back only quantized.
  Rgb fine{0.9012, 0.9013, 0.1};
  EXPECT_EQ(lift_lightness_to_contrast(fine, true, 0, hex(0x000000), 3.0f), round8(fine));
  // No lightness reaches 21 on mid grey: the search ends at the bound, quantized.
  Rgb bound = lift_lightness_to_contrast(hex(0x777777), true, 0, hex(0x808080), 21.0f);
  EXPECT_EQ(bound, round8(bound));
  EXPECT_GT(bound.r, 0.99);
}

TEST(Theme, TintOpacityAndSurfaces) {
  auto surfaces = tint_surfaces(true, hex(0x1e1f22), hex(0x18191b), hex(0x2b2d31), hex(0xdfe1e5));
  EXPECT_EQ(surfaces[0], hex(0x18191b));
  // A colour that fails at full opacity has no tint opacity.
  EXPECT_FALSE(tint_search(surfaces, hex(0x202122)).has_value());
  auto a = tint_search(surfaces, hex(0xffffff));
  ASSERT_TRUE(a.has_value());
  EXPECT_GT(*a, 0.f);
  EXPECT_LT(*a, 1.f);
}

struct ThemeCase {
  const char* name;
  ui::kit::Theme theme;
};

TEST(Theme, DerivedPalettesKeepTheirContrastTargetsForTheBuiltInThemes) {
  const ThemeCase cases[] = {{"dark", ui::kit::Theme::dark_default()},
                             {"light", ui::kit::Theme::light_default()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThemeInputs in = ThemeInputs::from_kit(c.theme);
    Palette p = palette_of(in, SchemeRoles{});
    Rgb H = round8(over(rgb_of(in.background), in.hover));
    auto ok = [&](const Hsla& fg, const Rgb& bg, double ratio, const char* what) {
      EXPECT_GE(contrast(rgb_of(fg), bg, kThresholdF64), ratio - 0.02) << what;
    };
    ok(p.muted_text, H, 4.5, "muted text over hover");
    ok(p.faint_text, H, 3.5, "faint text over hover");
    ok(p.info_text, H, 4.5, "info text");
    ok(p.error_text, H, 4.5, "error text");
    ok(p.warning_text, H, 4.5, "warning text");
    Rgb S = round8(rgb_of(sidebar_hover_color(p)));
    ok(p.coordinator, S, 4.5, "coordinator");
    ok(p.worker, S, 4.5, "worker");
    ok(p.team, S, 4.5, "team");
    for (const auto& mc : p.machine_colors) ok(mc, S, 3.0, "machine colour");
    EXPECT_GE(contrast(rgb_of(p.coordinator), rgb_of(p.worker), kThresholdF32), 1.2 - 0.01);
    EXPECT_EQ(to_hex(rgb_of(p.brand)), 0x6ef6f4u);
    EXPECT_EQ(to_hex(rgb_of(p.info)), c.theme.dark ? 0x8cdee2u : 0x005256u);

    Palette panel = panel_palette(p);
    ok(panel.muted_text, S, 4.5, "panel muted");
    ok(panel.faint_text, S, 3.5, "panel faint");
    EXPECT_EQ(panel.session, p.text) << "a session colour equal to the text stays";
    ok(readable_over_hover(p, p.accent, 4.5f), H, 4.5, "accent over hover");
  }
}

TEST(Theme, BrandSchemeOverridesAndMemo) {
  ThemeInputs in = ThemeInputs::from_kit(ui::kit::Theme::light_default());
  SchemeRoles light;
  light.id = "light";
  EXPECT_EQ(to_hex(rgb_of(palette_of(in, light).brand)), 0x045553u);
  SchemeRoles other;
  other.id = "solarized";
  EXPECT_EQ(palette_of(in, other).brand, in.accent);
  other.session = hex(0xffff00);
  Palette p = palette_of(in, other);
  Rgb H = round8(over(rgb_of(in.background), in.hover));
  EXPECT_GE(contrast(rgb_of(p.session), H, kThresholdF64), 4.5);
  // Dark and light with the same colours give different strengths.
  ThemeInputs dark_in = in;
  dark_in.dark = true;
  EXPECT_NE(palette_of(dark_in, other).sidebar_hover_strength, p.sidebar_hover_strength);
}

TEST(Theme, SurfaceTintsLabelsAndFallbacks) {
  Palette p = palette_of(ThemeInputs::from_kit(ui::kit::Theme::dark_default()), SchemeRoles{});
  EXPECT_EQ(surface_tint(p, 0), surface_tint(p, 1));
  EXPECT_EQ(surface_tint(p, 3), surface_tint(p, 4));
  EXPECT_NE(surface_tint(p, 1), surface_tint(p, 2));
  EXPECT_EQ(name_or_fallback(std::nullopt, "Shell"), "Shell");
  EXPECT_EQ(name_or_fallback(std::string("x"), "Shell"), "x");
  auto f = terminal_font("MesloLGS NF", true, false);
  EXPECT_EQ(f.weight, 700);
  ASSERT_EQ(f.fallbacks.size(), 8u);
  EXPECT_EQ(f.fallbacks.back(), "monospace");
}

}  // namespace
}  // namespace desktop::theme
