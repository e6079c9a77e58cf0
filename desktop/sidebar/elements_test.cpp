// The state dot's pulse and its still form, and the tree's guide lines.
#include "desktop/sidebar/elements.h"

#include <gtest/gtest.h>

#include "base/testing/testing.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/kit.h"

namespace desktop::sidebar {
namespace {

using namespace ui;

TEST(SidebarElements, PulseOpacityFollowsOnePhase) {
  EXPECT_FLOAT_EQ(pulse_opacity(0, 0.35f), 1);
  EXPECT_FLOAT_EQ(pulse_opacity(1600 * 7, 0.35f), 1);
  EXPECT_NEAR(pulse_opacity(800, 0.35f), 0.35f, 1e-6);
  EXPECT_NEAR(pulse_opacity(400, 0.35f), 0.675f, 1e-6);
  EXPECT_NEAR(pulse_opacity(800, -1), 0, 1e-6) << "the floor is clamped";
}

TEST(SidebarElements, ReducedMotionHoldsTheDotWithARing) {
  struct Case {
    std::optional<std::string> env;
    bool reduced;
  };
  Hsla c{0.5f, 0.5f, 0.5f, 1};
  for (const Case& k : std::vector<Case>{{std::nullopt, false},
                                         {"1", true},
                                         {"true", true},
                                         {"0", false},
                                         {"false", false},
                                         {"yes", false},
                                         {"TRUE", false}}) {
    base::testing::ScopedEnv env("QUORVEL_REDUCE_MOTION", k.env);
    EXPECT_EQ(motion_reduced(), k.reduced) << k.env.value_or("unset");
    Div d = div();
    d.shadow(BoxShadow{c, {1, 1}, 4, 0});
    Div dot = agent_state_dot(d, c, true);
    if (k.reduced) {
      ASSERT_EQ(dot.style.shadows.size(), 1u);
      EXPECT_FLOAT_EQ(dot.style.shadows[0].spread, 1.5f);
      EXPECT_FLOAT_EQ(dot.style.shadows[0].color.a, 0.35f);
      EXPECT_EQ(dot.style.background, c);
    }
  }
  // A dot that does not pulse is its colour, without a ring.
  Div idle = div();
  Div still = agent_state_dot(idle, c, false);
  EXPECT_TRUE(still.style.shadows.empty());
  EXPECT_EQ(still.style.background, c);
}

TEST(SidebarElements, TreeConnectorsDrawTheirElbow) {
  Hsla line{0, 0, 0.5f, 1};
  struct Case {
    float indent;
    bool tall, last;
    float elbow, top, height;
  };
  for (const Case& k : std::vector<Case>{{8, false, false, 1.5f, 12, 0},
                                         {16, false, true, 9.5f, 12, 13},
                                         {12, true, true, 5.5f, 17.5f, 18.5f}}) {
    Div row = div();
    row.id("row");
    Div box = tree_connector(std::move(row), k.indent, 2, k.last, k.tall, line);
    ASSERT_EQ(box.children.size(), 3u);
    EXPECT_EQ(box.children[2]->id, "row");
    const Element& v = *box.children[0];
    const Element& elbow = *box.children[1];
    EXPECT_EQ(elbow.style.width, px(k.elbow)) << k.indent;
    EXPECT_EQ(elbow.style.inset.top, px(k.top));
    if (k.last)
      EXPECT_EQ(v.style.height, px(k.height));
    else
      EXPECT_EQ(v.style.inset.bottom, px(0));
  }
  Div deep = div();
  deep.id("deep");
  Div same = tree_connector(std::move(deep), 16, 5, false, false, line);
  EXPECT_EQ(static_cast<const Element&>(same).id, "deep")
      << "rows below four levels stand as they are";
  EXPECT_TRUE(same.children.empty());
}

// The "?" takes white or black by WCAG contrast with the fill, not by its
// lightness: a light blue keeps white, a dark yellow takes black.
TEST(SidebarElements, TheQuestionMarkContrastsWithItsFill) {
  struct Case {
    const char* what;
    Hsla fill;
    bool white;
  } cases[] = {
      {"yellow", {1.f / 6, 1, 0.5f, 1}, false},
      {"dark yellow", {1.f / 6, 1, 0.4f, 1}, false},
      {"blue", {2.f / 3, 1, 0.5f, 1}, true},
      {"light blue", {2.f / 3, 1, 0.6f, 1}, true},
      // Around the tie: #757575 reads better in white, #767676 in black.
      {"grey 117", {0, 0, 117 / 255.f, 1}, true},
      {"grey 118", {0, 0, 118 / 255.f, 1}, false},
      {"black", {0, 0, 0, 1}, true},
      {"white", {0, 0, 1, 1}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(question_mark_color(c.fill), c.white ? white() : black()) << c.what;
  theme::Palette p;
  p.warning_text = {2.f / 3, 1, 0.6f, 1};
  Div badge = question_badge("ask", "Waiting", p);
  EXPECT_EQ(badge.style.background, p.warning_text);
  EXPECT_EQ(badge.style.text.color, std::optional<Hsla>(white()));
  EXPECT_EQ(badge.style.width, px(14));
}

// On a palette a working dot is at full opacity at t mod 1600 = 0 and at
// its colour's floor at 800; a colour too faint to keep a contrast of 3
// never pulses and gets the ring; QUORVEL_REDUCE_MOTION holds every dot.
TEST(SidebarElements, DotsPulseToTheirColoursFloor) {
  ui::App app;
  kit::init(app);
  theme::Palette p = theme::app_palette(app);
  base::testing::ScopedEnv motion("QUORVEL_REDUCE_MOTION", std::nullopt);
  auto floor = dot_pulse_floor(p, p.accent);
  ASSERT_TRUE(floor);
  EXPECT_EQ(floor, p.accent_tint_alpha) << "the palette's own answer";
  ASSERT_LT(*floor, 1);
  int64_t base = 1'700'000'000'000 - 1'700'000'000'000 % 1600;
  struct Case {
    int64_t t;
    float opacity;
  } cases[] = {{base, 1}, {base + 1600, 1}, {base + 800, *floor}, {base + 2400, *floor}};
  for (const auto& c : cases) {
    Div d = div();
    Div dot = agent_state_dot_at(d, p.accent, true, p, c.t);
    ASSERT_TRUE(dot.style.background);
    EXPECT_NEAR(dot.style.background->a, p.accent.a * c.opacity, 1e-5) << c.t % 1600;
    EXPECT_TRUE(dot.style.shadows.empty());
    EXPECT_EQ(last_pulse_ms(), c.t);
  }
  // The sidebar's own colour keeps no contrast on the sidebar.
  EXPECT_FALSE(dot_pulse_floor(p, p.sidebar));
  Div faint = div();
  Div ringed = agent_state_dot_at(faint, p.sidebar, true, p, base + 800);
  EXPECT_EQ(ringed.style.background, p.sidebar);
  ASSERT_EQ(ringed.style.shadows.size(), 1u);
  EXPECT_FLOAT_EQ(ringed.style.shadows[0].spread, 1.5f);
  // Reduced motion: the steady colour and the ring at any time.
  base::testing::ScopedEnv reduced("QUORVEL_REDUCE_MOTION", "true");
  Div d = div();
  Div still = agent_state_dot_at(d, p.accent, true, p, base + 800);
  EXPECT_EQ(still.style.background, p.accent);
  ASSERT_EQ(still.style.shadows.size(), 1u);
  EXPECT_FLOAT_EQ(still.style.shadows[0].color.a, p.accent.a * 0.35f);
}

}  // namespace
}  // namespace desktop::sidebar
