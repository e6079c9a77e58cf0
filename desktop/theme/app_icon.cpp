#include "desktop/theme/app_icon.h"

#include "base/log.h"

extern "C" {
extern const char desktop_app_icon[];
extern const char desktop_app_icon_end[];
}

namespace desktop::theme {

std::string_view app_icon_png() {
  return {desktop_app_icon, static_cast<size_t>(desktop_app_icon_end - desktop_app_icon)};
}

std::shared_ptr<const ui::Image> app_icon_image() {
  static const std::shared_ptr<const ui::Image> image = [] {
    auto decoded = ui::Image::decode(app_icon_png());
    if (decoded) return *decoded;
    // Only a broken build gets here: an empty picture of the same size.
    base::log::error("quorvel_terminal::theme", "app icon: {}", decoded.error().text());
    return ui::Image::solid(128, 128, 0);
  }();
  return image;
}

}  // namespace desktop::theme
