#include "desktop/ui/appearance.h"

#include <QGuiApplication>
#include <QPalette>
#include <atomic>

namespace desktop::ui {

namespace {
// -1: none; else the override's value.
std::atomic<int> override_value{-1};
}  // namespace

bool light_by_lightness(float lightness) {
  return lightness > 0.5f;
}

WindowAppearance system_appearance() {
  if (int o = override_value.load(); o >= 0) return static_cast<WindowAppearance>(o);
  if (!QGuiApplication::instance()) return WindowAppearance::Dark;
  QColor window = QGuiApplication::palette().color(QPalette::Window);
  return light_by_lightness(static_cast<float>(window.lightnessF())) ? WindowAppearance::Light
                                                                     : WindowAppearance::Dark;
}

void override_system_appearance(std::optional<WindowAppearance> appearance) {
  override_value.store(appearance ? static_cast<int>(*appearance) : -1);
}

}  // namespace desktop::ui
