#include "desktop/ui/appearance.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>

namespace desktop::ui {
namespace {

TEST(Appearance, ThePaletteDecidesUnlessOverridden) {
  EXPECT_TRUE(light_by_lightness(0.9f));
  EXPECT_FALSE(light_by_lightness(0.5f));
  EXPECT_FALSE(light_by_lightness(0.1f));

  QPalette old = QGuiApplication::palette();
  QPalette light = old;
  light.setColor(QPalette::Window, QColor(0xf0, 0xf0, 0xf0));
  QGuiApplication::setPalette(light);
  EXPECT_EQ(system_appearance(), WindowAppearance::Light);
  QPalette dark = old;
  dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  QGuiApplication::setPalette(dark);
  EXPECT_EQ(system_appearance(), WindowAppearance::Dark);

  override_system_appearance(WindowAppearance::VibrantLight);
  EXPECT_EQ(system_appearance(), WindowAppearance::VibrantLight);
  EXPECT_TRUE(is_light(system_appearance()));
  override_system_appearance(std::nullopt);
  EXPECT_EQ(system_appearance(), WindowAppearance::Dark);
  QGuiApplication::setPalette(old);
}

}  // namespace
}  // namespace desktop::ui
