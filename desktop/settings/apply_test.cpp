// The update routine in an application: what it saves, installs, applies
// and redraws; and the theme it applies for each appearance and scheme.
#include "desktop/settings/apply.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/core/settings/settings_file.h"
#include "desktop/terminal/view/settings.h"
#include "desktop/ui/app.h"

namespace desktop::settings {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using records::Json;

// A parsed theme whose only interface colour is the accent, so that a test can tell what the
// accent alone decides.
core::CustomTheme accent_theme(const std::string& id, const std::string& accent) {
  Json t = {{"id", id}, {"name", id}};
  for (int n = 0; n < 16; ++n) t["Ansi " + std::to_string(n) + " Color"] = "#0a0b0c";
  t["Background Color"] = "#101010";
  t["Foreground Color"] = "#eeeeee";
  t["UI Accent Color"] = accent;
  auto theme = core::parse_custom_theme(t);
  EXPECT_TRUE(theme);
  return *theme;
}

// Points the program's home at a temporary directory, so `file` is the settings.json the routine
// writes. No window is opened: `redraws` counts runs of the routine, not windows drawn.
class Update : public ::testing::Test {
 protected:
  // The offscreen platform's palette is light; the tests choose.
  Update() { ui::override_system_appearance(ui::WindowAppearance::Dark); }
  // The override is not part of `app`, so it is cleared here lest it reach the next test.
  ~Update() override { ui::override_system_appearance(std::nullopt); }
  TempDir root;
  ScopedEnv home{"QUORVEL_HOME", root / "home"};
  std::string file = root / "home/desktop/settings.json";
  ui::App app;
};

TEST_F(Update, NoChangeSavesAppliesAndRedrawsNothing) {
  app.update([&](ui::App& a) { install_settings(a, core::default_settings()); });
  // Installing applies the theme once by itself, so the counts are compared with those taken after
  // it.
  ApplyCounters before = apply_counters(app);
  // Starts true, so the test cannot pass unless the first update runs and gives false; the second
  // is or-ed in so neither result is lost.
  bool changed = true;
  app.update([&](ui::App& a) {
    // The default is already true: the change runs on a copy that ends up equal, which counts as
    // no change.
    changed = update_settings(a, [](Settings& s) { s.sidebar_open = true; });
    changed |= update_settings(a, core::font_reset);
  });
  EXPECT_FALSE(changed);
  // Installing does not save either, so the file must not exist at all.
  EXPECT_FALSE(base::exists(file));
  EXPECT_EQ(apply_counters(app).theme_applied, before.theme_applied);
  EXPECT_EQ(apply_counters(app).redraws, before.redraws);
}

TEST_F(Update, AChangeIsSavedInstalledAppliedAndDrawnAndReachesTheTerminal) {
  app.update([&](ui::App& a) { install_settings(a, core::default_settings()); });
  int observed = 0;
  // Subscribed after the install, so it counts only the update. Two fields set in one change must
  // give one notification.
  auto sub = app.observe_global<Settings>([&](ui::App&) { ++observed; });
  ApplyCounters before = apply_counters(app);
  app.update([&](ui::App& a) {
    EXPECT_TRUE(update_settings(a, [](Settings& s) {
      s.scrollback = 10000;
      s.cursor = core::CursorShape::Beam;
    }));
  });
  EXPECT_EQ(observed, 1);
  EXPECT_EQ(apply_counters(app).theme_applied, before.theme_applied + 1);
  EXPECT_EQ(apply_counters(app).redraws, before.redraws + 1);
  auto text = base::read_file(file);
  ASSERT_TRUE(text);
  // The comma belongs to the check: without it 100000 would match as well.
  EXPECT_NE(text->find("\"scrollback\": 10000,"), std::string::npos);
  auto t = terminal::terminal_settings(app);
  EXPECT_EQ(t.scrollback, 10000u);
  EXPECT_EQ(t.cursor, "beam");
}

TEST_F(Update, ChangesUnderSaveDisabledTakeEffectButLeaveTheFile) {
  ASSERT_TRUE(base::make_dirs(root / "home/desktop", 0700));
  { std::ofstream(file) << "[1]"; }
  // The stream above is closed by the end of its block, so the text is on disk before it is read.
  // It is valid JSON but not an object, which turns saving off.
  Settings loaded = core::load_settings();
  ASSERT_TRUE(loaded.save_disabled);
  app.update([&](ui::App& a) { install_settings(a, loaded); });
  app.update([&](ui::App& a) {
    // The install took the file's stamp as it stands, so the update does not see an outside edit
    // and works on the settings in memory.
    EXPECT_TRUE(update_settings(a, [](Settings& s) { s.theme = "dracula"; }));
  });
  EXPECT_EQ(settings(app).theme, "dracula");
  EXPECT_EQ(std::string(terminal::current_scheme().id), "dracula");
  EXPECT_EQ(*base::read_file(file), "[1]");
}

TEST_F(Update, ThemeByAppearanceAndScheme) {
  struct Case {
    const char* name;
    std::string theme;
    core::Appearance appearance;
    ui::WindowAppearance system;
    std::string scheme;
    bool kit_dark;
  };
  using A = core::Appearance;
  using W = ui::WindowAppearance;
  // Only "quorvel" changes with the interface: "dracula" stays dark in a light one, and the kit
  // follows the scheme rather than the appearance. The system's look counts only under A::System,
  // and an unknown id falls back to "quorvel".
  std::vector<Case> cases = {
      {"quorvel, light", "quorvel", A::Light, W::Dark, "light", false},
      {"quorvel, dark", "quorvel", A::Dark, W::Light, "quorvel", true},
      {"dracula, light", "dracula", A::Light, W::Light, "dracula", true},
      {"quorvel follows a light system", "quorvel", A::System, W::VibrantLight, "light", false},
      {"quorvel follows a dark system", "quorvel", A::System, W::VibrantDark, "quorvel", true},
      {"an unknown theme", "custom-gone", A::Dark, W::Dark, "quorvel", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the install, which reads the system's look while applying the theme.
    ui::override_system_appearance(c.system);
    Settings s = core::default_settings();
    s.theme = c.theme;
    s.appearance = c.appearance;
    s.font_family = "Hack";
    app.update([&](ui::App& a) { install_settings(a, s); });
    EXPECT_EQ(std::string(terminal::current_scheme().id), c.scheme);
    const auto& kit = ui::kit::theme(app);
    EXPECT_EQ(kit.dark, c.kit_dark);
    EXPECT_EQ(kit.mono_font_family, "Hack");
    EXPECT_EQ(kit.font_family, "Geist");
    auto scheme = terminal::current_scheme();
    auto bg = scheme.ui[terminal::kUiBackground];
    ASSERT_TRUE(bg);
    // The kit takes the scheme's own background over its light or dark default; the bytes are
    // packed as 0xRRGGBB.
    EXPECT_EQ(kit.background, ui::rgb((uint32_t(bg->r) << 16) | (uint32_t(bg->g) << 8) | bg->b));
  }
}

// The text on the accent turns black above a lightness of 0.6, and the two accents lie on either
// side of it: 0.66 gives black, 0.57 white.
TEST_F(Update, ImportedThemesAreAppliedAndTheAccentPicksItsText) {
  app.update([&](ui::App& a) { install_settings(a, core::default_settings()); });
  struct Case {
    std::string accent;
    ui::Hsla text;
  };
  // #8a5cf5 has an HSL lightness about 0.66, #2382fe about 0.57.
  std::vector<Case> cases = {{"#8a5cf5", ui::black()}, {"#2382fe", ui::white()}};
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.accent);
    // Gives custom-accent0 and custom-accent1, so the second import does not share the first one's
    // id.
    std::string id = "custom-accent" + std::to_string(n++);
    app.update([&](ui::App& a) {
      update_settings(a, [&](Settings& s) {
        core::import_theme_into_settings(s, {accent_theme(id, c.accent)});
      });
    });
    // Importing also selects the theme, with no separate change of `theme`.
    EXPECT_EQ(std::string(terminal::current_scheme().id), id);
    const auto& kit = ui::kit::theme(app);
    EXPECT_EQ(kit.primary_foreground, c.text);
    // Drops the "#" and reads the rest as hexadecimal: "#8a5cf5" becomes 0x8a5cf5.
    EXPECT_EQ(kit.accent,
              ui::rgb(static_cast<uint32_t>(std::stoul(c.accent.substr(1), nullptr, 16))));
  }
  // Removing the theme in use brings the default scheme back.
  app.update([&](ui::App& a) {
    // custom-accent1 was imported last and is the one in use, so removing it has to change the
    // selection too.
    update_settings(a, [](Settings& s) { core::remove_custom_theme(s, "custom-accent1"); });
  });
  EXPECT_EQ(settings(app).theme, "quorvel");
  EXPECT_EQ(std::string(terminal::current_scheme().id), "quorvel");
}

}  // namespace
}  // namespace desktop::settings
