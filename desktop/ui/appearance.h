// The system's light or dark look. Qt 6.4 has no colour-scheme hint, so it
// is read from the application palette: a window colour lighter than middle
// grey is light. Linux gives no window a look of its own, so a window's
// appearance is the system's. Tests set it.
#pragma once

#include <optional>

namespace desktop::ui {

enum class WindowAppearance { Light, VibrantLight, Dark, VibrantDark };

inline bool is_light(WindowAppearance a) {
  return a == WindowAppearance::Light || a == WindowAppearance::VibrantLight;
}

WindowAppearance system_appearance();
// Whether a window colour of this HSL lightness (0 to 1) is a light look.
bool light_by_lightness(float lightness);
// Replaces what the system says until reset with none (tests).
void override_system_appearance(std::optional<WindowAppearance> appearance);

}  // namespace desktop::ui
